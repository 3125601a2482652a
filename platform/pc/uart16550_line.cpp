// The line side of the 16550 model: the transmitter and receiver shift
// registers and FIFOs as time moves them, the modem lines and the format
// the link is told, and the trace. The register side is uart16550.cpp.
#include <algorithm>
#include <cstdio>

#include "platform/pc/uart16550.h"

namespace platform {

std::uint32_t Uart16550::Divisor() const {
  const std::uint32_t d = std::uint32_t{dlm_} << 8 | dll_;
  return d == 0 ? 65536 : d;  // the baud generator counts a divisor of 0 as 65536
}

TimeNs Uart16550::CharTime() const {
  // In half bits: start bit, data bits, parity bit, then one stop bit, or
  // two (one and a half with five data bits) when LCR bit 2 is set.
  const unsigned data = 5u + (lcr_ & lcr::WordLength);
  const unsigned parity = (lcr_ & lcr::ParityOn) ? 1u : 0u;
  const unsigned stopHalves = (lcr_ & lcr::TwoStopBits) ? (data == 5 ? 3u : 4u) : 2u;
  const TimeNs halves = 2u * (1u + data + parity) + stopHalves;
  return halves * Divisor() * NsPerSecond / (TimeNs{2} * 115200u);
}

// ---- time ---------------------------------------------------------------------------

TimeNs Uart16550::NextEvent() const {
  TimeNs next = Never;
  if (config_.paced && tsrBusy_ && !tsrBlocked_) next = std::min(next, tsrDone_);
  if (config_.paced && rsrBusy_) next = std::min(next, rsrDone_);
  if (RealFifo() && !rx_.Empty() && !timeoutPending_) {
    next = std::min(next, lastReceiveActivity_ + 4 * CharTime());
  }
  return next;
}

void Uart16550::Advance(TimeNs now) {
  // A link may answer a byte with news at once (a test's script lowering
  // CTS): that news must not re-enter the event it came from.
  if (advancing_) return;
  advancing_ = true;
  for (;;) {
    const TimeNs next = NextEvent();
    if (next > now) break;
    if (config_.paced && tsrBusy_ && !tsrBlocked_ && tsrDone_ == next) {
      if (PutOnLine(tsr_)) {
        tsrBusy_ = false;
        StartTransmit(next);
      } else {
        tsrBlocked_ = true;
      }
    } else if (config_.paced && rsrBusy_ && rsrDone_ == next) {
      rsrBusy_ = false;
      Received(rsr_, rsrErrors_, next);
      StartReceive(next);
    } else {
      // Four character times with characters in the FIFO and none moved.
      timeoutPending_ = true;
    }
    Update();
  }
  advancing_ = false;
}

void Uart16550::Poll() {
  if (link_ != nullptr) {
    // The question the LSR reads put while the line held bytes, asked
    // before the line looks at its descriptors.
    if (heldReads_ & lsr::Temt) link_->Drained();
    heldReads_ = 0;
    link_->Poll();
  }
  SyncModemLines();
  if (tsrBlocked_ && PutOnLine(tsr_)) {
    tsrBlocked_ = false;
    tsrBusy_ = false;
    StartTransmit(machine_.Now());
  } else if (!config_.paced && tsrBusy_ && PutOnLine(tsr_)) {
    tsrBusy_ = false;
    StartTransmit(machine_.Now());
  }
  StartReceive(machine_.Now());
  Update();
}

void Uart16550::LinkHolding(bool holding) {
  lineHolds_ = holding;
  SetSlow(slow_);
}

void Uart16550::LinkChanged() {
  {
    const Machine::DeviceWork work(machine_);
    if (timed_) Advance(machine_.Now());
    SyncModemLines();
    StartReceive(machine_.Now());
    Update();
  }
  machine_.NoteOutsideNews();
  machine_.DeliverOutsideAccess();
}

// ---- transmitter ----------------------------------------------------------------------

void Uart16550::StartTransmit(TimeNs at) {
  while (!tsrBusy_ && !tx_.Empty()) {
    tsr_ = tx_.Pop();
    tsrBusy_ = true;
    // THR (or the transmit FIFO) has just emptied into the shift register.
    if (tx_.Empty()) causes_ |= cause::TransmitEmpty;
    if (config_.paced) {
      continuing_ = tsrDone_ == at;
      tsrDone_ = at + CharTime();
      return;
    }
    if (!PutOnLine(tsr_)) return;  // the line is full: try again at the next poll
    tsrBusy_ = false;
  }
}

bool Uart16550::PutOnLine(std::uint8_t byte) {
  if (mcr_ & mcr::Loop) {
    Received(byte, 0, machine_.Now());
    return true;
  }
  if (lcr_ & lcr::Break) return true;  // the line is held spacing: the character is lost in it
  Trace("sent", byte, 0);
  if (link_ == nullptr) return true;
  heldReads_ = 0;
  const bool taken = link_->Transmit(byte);
  if (taken) ++sent_;
  return taken;
}

// ---- receiver ---------------------------------------------------------------------------

void Uart16550::StartReceive(TimeNs at) {
  if (link_ == nullptr || (mcr_ & mcr::Loop)) return;
  std::uint8_t byte = 0;
  std::uint8_t errors = 0;
  if (config_.paced) {
    if (rsrBusy_ || !link_->Receive(byte, errors)) return;
    rsrBusy_ = true;
    rsr_ = byte;
    rsrErrors_ = errors;
    rsrDone_ = at + CharTime();
    return;
  }
  // Unpaced, the far end waits while the receiver is full: nothing is lost.
  while (rx_.Count() < ReceiveRoom() && link_->Receive(byte, errors)) Received(byte, errors, at);
}

void Uart16550::Received(std::uint8_t byte, std::uint8_t errors, TimeNs at) {
  Trace("received", byte, errors);
  if (rx_.Count() >= ReceiveRoom()) {
    // Overrun: the 8250's RBR takes the new character over the old one; the
    // 16550A keeps its full FIFO and loses the one in the shift register.
    lsrErrors_ |= lsr::Overrun;
    if (!RealFifo()) rx_.ReplaceFront(byte);
  } else {
    rx_.Push(byte);
    lsrErrors_ |= static_cast<std::uint8_t>(errors & (lsr::Parity | lsr::Framing | lsr::Break));
  }
  if (RealFifo()) {
    timeoutPending_ = false;
    lastReceiveActivity_ = at;
  }
}

void Uart16550::ClearReceive() {
  rx_.Clear();
  timeoutPending_ = false;
}

void Uart16550::ClearTransmit() {
  if (!tx_.Empty()) causes_ |= cause::TransmitEmpty;
  tx_.Clear();
}

// ---- modem lines and format ---------------------------------------------------------------

void Uart16550::SyncModemLines() {
  std::uint8_t lines = 0;
  if (mcr_ & mcr::Loop) {
    // Loop mode wires the outputs back to the inputs inside the chip.
    if (mcr_ & mcr::Rts) lines |= msr::Cts;
    if (mcr_ & mcr::Dtr) lines |= msr::Dsr;
    if (mcr_ & mcr::Out1) lines |= msr::Ri;
    if (mcr_ & mcr::Out2) lines |= msr::Dcd;
  } else if (link_ != nullptr) {
    lines = static_cast<std::uint8_t>(link_->ModemLines() & msr::Lines);
  }
  const std::uint8_t old = msr_ & msr::Lines;
  const std::uint8_t changed = old ^ lines;
  std::uint8_t deltas = msr_ & msr::Deltas;
  if (changed & msr::Cts) deltas |= msr::Dcts;
  if (changed & msr::Dsr) deltas |= msr::Ddsr;
  if (changed & msr::Dcd) deltas |= msr::Ddcd;
  if ((old & msr::Ri) && !(lines & msr::Ri)) deltas |= msr::Teri;  // trailing edge only
  if (changed) Trace("msr", lines, deltas);
  msr_ = static_cast<std::uint8_t>(lines | deltas);
}

void Uart16550::FormatChanged() {
  if (link_ != nullptr)
    link_->SetLineFormat(Divisor(), static_cast<std::uint8_t>(lcr_ & lcr::Format));
}

void Uart16550::TraceLine(const char* what, unsigned a, unsigned b) {
  std::fprintf(trace_, "[%12.6f] uart %04X %s %02X %02X\n",
               static_cast<double>(machine_.Now()) / static_cast<double>(NsPerSecond), config_.base,
               what, a, b);
}

}  // namespace platform
