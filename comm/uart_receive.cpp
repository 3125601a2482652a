// The door's side of the UART's receive ring: taking and peeking at what
// the handler stored, letting a held remote go again as the ring drains,
// flushing, and the rings' counts.
#include "comm/uart_ops.h"

namespace comm::uart {

namespace {

// The line errors the handler collected from LSR since the last report,
// as one code (overrun first: a lost character outweighs a bad one), and
// cleared; else a ring overflow; else 0.
std::uint16_t TakeReceiveError(PortRef p) {
  std::uint16_t error = 0;
  if (p->LineStatus & lsr::Overrun) {
    error = async_error::LineOverrun;
  } else if (p->LineStatus & lsr::Parity) {
    error = async_error::LineParity;
  } else if (p->LineStatus & lsr::Framing) {
    error = async_error::LineFraming;
  }
  if (error != 0) p->LineStatus &= ~(lsr::Overrun | lsr::Parity | lsr::Framing) & 0xFF;
  if (error == 0 && p->InOverflows > 0) {
    error = async_error::RingFull;
    p->InOverflows = 0;
  }
  return error;
}

void ReportNothingWaiting(PortRef p, std::uint8_t& ch) {
  ch = NoCharacter;
  Report(p, async_error::Reported(async_error::NothingWaiting));
  AsyncError() = async_error::NothingWaiting;
}

}  // namespace

// The ring is read without turning interrupts off: the handler never moves
// InTail, and the count's decrement is one read-modify-write, as the
// handler's increment is.
void ReceiveChar(PortRef p, std::uint8_t& ch) {
  AsyncError() = 0;
  if (p->InCount == 0) {
    ReportNothingWaiting(p, ch);
    return;
  }
  ch = *p->InTail;
  StepRing(p->InTail, p->InStart, p->InEnd);
  --p->InCount;
  // The errors are not tied to this character: the character is delivered
  // all the same.
  const std::uint16_t error = TakeReceiveError(p);
  if (error != 0) Report(p, async_error::Reported(error));
  // The ring has drained below the resume mark: the receive-flow lines back
  // to their asserted level, and XON to a remote this side has stopped.
  if (p->HwReceiveMask != 0 && p->HwReceiveHeld && p->InCount < p->HwResumeAt) {
    p->ModemControl ^= p->HwReceiveMask;
    Out(p, reg::Mcr, p->ModemControl);
    p->HwReceiveHeld = false;
  }
  if (p->SoftFlowMode != 0 && p->XoffSent && p->InCount < p->XonAt) {
    p->XoffSent = false;
    // Like every other THR write, with interrupts off: the handler must not
    // slip a character in between the LSR test and the write.
    platform::InterruptsOff off;
    SendFlowChar(p, p->XonChar);
  }
}

void PeekChar(PortRef p, std::uint8_t& ch, std::uint16_t position) {
  AsyncError() = 0;
  if (position == 0) {
    ch = NoCharacter;
    Report(p, async_error::BadArgument);
    return;
  }
  if (p->InCount < position) {
    ReportNothingWaiting(p, ch);
    return;
  }
  // Wrapped as an index, so no pointer ever points past the ring.
  std::size_t at = static_cast<std::size_t>(p->InTail - p->InStart) + (position - 1);
  if (at >= p->InSize) at -= p->InSize;
  ch = p->InStart[at];
}

bool CharAvailable(PortRef p) {
  return p->InCount > 0;
}

void FlushBuffers(PortRef p, bool receive, bool transmit) {
  if (receive) {
    {
      platform::InterruptsOff off;
      p->InTail = p->InHead;
      p->InCount = 0;
    }
    // An empty ring holds nobody back: each receive-flow line goes to its
    // asserted level, and a remote stopped by XOFF gets its XON (through
    // the ring, behind what waits there).
    if (p->HwReceiveHeld) {
      p->HwReceiveHeld = false;
      if (p->HwReceiveMask & mcr::Dtr) {
        SetModemLines(p, (p->HwReceiveLevel & mcr::Dtr) != 0, (p->ModemControl & mcr::Rts) != 0);
      }
      if (p->HwReceiveMask & mcr::Rts) {
        SetModemLines(p, (p->ModemControl & mcr::Dtr) != 0, (p->HwReceiveLevel & mcr::Rts) != 0);
      }
    }
    if (p->SoftFlowMode != 0 && p->XoffSent) {
      p->XoffSent = false;
      TransmitChar(p, p->XonChar);
    }
  }
  if (transmit) {
    platform::InterruptsOff off;
    p->OutTail = p->OutHead;
    p->OutCount = 0;
  }
}

void BufferStatus(PortRef p, std::uint16_t& receiveFree, std::uint16_t& transmitFree,
                  std::uint16_t& receiveUsed, std::uint16_t& transmitUsed) {
  receiveFree = static_cast<std::uint16_t>(p->InSize - p->InCount);
  transmitFree = static_cast<std::uint16_t>(p->OutSize - p->OutCount);
  receiveUsed = p->InCount;
  transmitUsed = p->OutCount;
}

}  // namespace comm::uart
