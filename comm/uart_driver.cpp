#include "comm/uart_driver.h"

#include <new>
#include <string>

#include "comm/uart_detect.h"
#include "platform/base/uart_registers.h"

namespace comm {

namespace {

UartDriverState driver;

using platform::uart_reg::Rbr, platform::uart_reg::Thr, platform::uart_reg::Dll,
    platform::uart_reg::Ier, platform::uart_reg::Dlm, platform::uart_reg::Iir,
    platform::uart_reg::Lcr, platform::uart_reg::Mcr, platform::uart_reg::Lsr,
    platform::uart_reg::Msr;
namespace ier = platform::ier;
namespace iir = platform::iir;
namespace lcr = platform::lcr;
namespace lsr = platform::lsr;
namespace mcr = platform::mcr;
namespace msr = platform::msr;

constexpr std::uint8_t IerNoTransmit = ier::ReceivedData | ier::LineStatus | ier::ModemStatus;
constexpr std::uint8_t IerAll = IerNoTransmit | ier::TransmitEmpty;
constexpr std::uint8_t Eoi = platform::pic::NonSpecificEoi;

// None, odd, even, mark, space.
constexpr std::uint8_t ParityBits[5] = {0x00, lcr::ParityOn, lcr::ParityOn | lcr::EvenParity,
                                        lcr::ParityOn | lcr::StickParity,
                                        lcr::ParityOn | lcr::EvenParity | lcr::StickParity};

std::uint8_t In(PortRef p, std::uint16_t reg) {
  return platform::PortIn(static_cast<std::uint16_t>(p->BaseAddress + reg));
}
void Out(PortRef p, std::uint16_t reg, std::uint8_t v) {
  platform::PortOut(static_cast<std::uint16_t>(p->BaseAddress + reg), v);
}

platform::FarPointer SavedVector(PortRef p) {
  const auto& s = p->SavedState;
  return {static_cast<std::uint16_t>(s[9] << 8 | s[8]),
          static_cast<std::uint16_t>(s[11] << 8 | s[10])};
}

void ReadPending(PortRef p) {
  In(p, Lsr);
  In(p, Msr);
  In(p, Rbr);
  In(p, Iir);
}

void Report(PortRef p, std::uint16_t code) {
  Drivers().ReportPortError(p, code);
}

// ---- record and rings ---------------------------------------------------------

void ReleaseRings(PortRef p) {
  void* in = p->InStart;
  void* out = p->OutStart;
  ReleaseAndClear(in, p->InSize);
  ReleaseAndClear(out, p->OutSize);
  p->InStart = p->OutStart = nullptr;
}

// ---- transmit side ----------------------------------------------------------------

void WriteTransmitRegister(PortRef p, std::uint8_t ch) {
  if (p->TxInterruptOn) p->TransmitterIdle = false;
  while ((In(p, Lsr) & lsr::Thre) == 0) {
  }
  Out(p, Thr, ch);
}

// Flow characters go out ahead of everything waiting in the ring.
void SendFlowChar(PortRef p, std::uint8_t ch) {
  WriteTransmitRegister(p, ch);
}

// Always entered with interrupts off.
void TransmitNext(PortRef p) {
  if (((p->ModemStatus ^ p->HwSendLevel) & p->HwSendMask) != 0) {
    p->HoldReason = 1;
    return;
  }
  if (p->SoftFlowMode & 0x02) {
    p->HoldReason = 2;
    if (p->XoffReceived) return;
  }
  Out(p, Ier, IerAll);
  p->TxInterruptOn = true;
  WriteTransmitRegister(p, *p->OutTail);
  p->HoldReason = 0;
  --p->OutCount;
  if (++p->OutTail == p->OutEnd) p->OutTail = p->OutStart;
}

void KickTransmitter(PortRef p) {
  if (p->TransmitterIdle) TransmitNext(p);
}

void TransmitChar(PortRef p, std::uint8_t ch) {
  AsyncError() = 0;
  if (p->OutCount < p->OutSize) {
    platform::InterruptsOff off;
    *p->OutHead = ch;
    ++p->OutCount;
    if (++p->OutHead == p->OutEnd) p->OutHead = p->OutStart;
    KickTransmitter(p);
  } else {
    Report(p, async_error::Reported(async_error::RingFull));
  }
}

bool TransmitReady(PortRef p) {
  return p->OutSize > p->OutCount;
}
bool CharAvailable(PortRef p) {
  return p->InCount > 0;
}

// ---- interrupt handler --------------------------------------------------------------

// Received characters, from step 3 on: one, or (with a FIFO) every one the
// chip holds.
void ReceiveCharacters(PortRef p, std::uint8_t passIir) {
  for (;;) {
    const std::uint8_t c = In(p, Rbr);
    p->LastReceived = c;
    bool flowChar = false;
    if ((p->SoftFlowMode & 0x02) && c == p->XoffChar) {
      p->XoffReceived = true;
      flowChar = true;
    } else if ((p->SoftFlowMode & 0x02) && c == p->XonChar) {
      p->XoffReceived = false;
      if (p->OutCount != 0) TransmitNext(p);
      flowChar = true;
    }
    if (!flowChar) {
      // The thresholds are compared with the count before this character.
      if ((p->SoftFlowMode & 0x01) && p->InCount >= p->XoffAt && !p->XoffSent) {
        p->XoffSent = true;
        WriteTransmitRegister(p, p->XoffChar);
      }
      if ((p->HwReceiveMask & (mcr::Dtr | mcr::Rts)) && p->InCount >= p->HwStopAt &&
          !p->HwReceiveHeld) {
        p->ModemControl ^= p->HwReceiveMask;
        p->HwReceiveHeld = true;
        Out(p, Mcr, p->ModemControl);
      }
      if (p->InCount < p->InSize) {
        *p->InHead = c;
        ++p->InCount;
        if (++p->InHead == p->InEnd) p->InHead = p->InStart;
      } else {
        ++p->InOverflows;
        return;
      }
    }
    if ((passIir & iir::FifoOn16550A) == 0) return;
    const std::uint8_t status = In(p, Lsr);
    p->LineStatus |= status;
    if ((status & lsr::DataReady) == 0) return;
  }
}

void TransmitEmptyInterrupt(PortRef p) {
  p->TransmitterIdle = true;
  p->LineStatus |= In(p, Lsr);
  if (p->OutCount != 0 && p->HoldReason == 0) {
    TransmitNext(p);
  } else {
    Out(p, Ier, IerNoTransmit);
    p->TxInterruptOn = false;
  }
}

}  // namespace

void UartInterruptHandler(std::uint8_t entry) {
  PortRef p = (entry >= 1 && entry <= 8) ? OpenPortTable()[entry] : nullptr;
  if (p == nullptr) {
    // An entry point whose port has gone: nothing to serve, but the
    // controllers must hear the end of the interrupt, or the level stays
    // blocked. Which one raised it is not known here; a non-specific end of
    // interrupt to a controller with nothing in service does nothing.
    platform::PortOut(0xA0, Eoi);
    platform::PortOut(0x20, Eoi);
    return;
  }
  std::uint8_t id = In(p, Iir);
  while ((id & iir::NonePending) == 0) {
    switch (id & 0x06) {
      case iir::LineStatus:
        p->LineStatus |= In(p, Lsr);  // a break is only recorded
        break;
      case iir::ReceivedData:  // also the FIFO's character time-out (0Ch)
        ReceiveCharacters(p, id);
        break;
      case iir::TransmitEmpty:
        TransmitEmptyInterrupt(p);
        break;
      default:
        // The change bits stay until the door takes them; TERI and the line
        // states are fresh.
        p->ModemStatus = static_cast<std::uint8_t>(
            In(p, Msr) | (p->ModemStatus & (msr::Dcts | msr::Ddsr | msr::Ddcd)));
        if (p->OutCount != 0) TransmitNext(p);
        break;
    }
    id = In(p, Iir);
  }
  if (p->Options & option::SlaveIrq) platform::PortOut(0xA0, Eoi);
  platform::PortOut(0x20, Eoi);
  if (!p->OldUart) {
    // IER off and on again: a cause still pending gives the 8259 a fresh edge.
    const std::uint8_t ier = In(p, Ier);
    Out(p, Ier, 0x00);
    Out(p, Ier, ier);
  }
}

namespace {

// ---- activation --------------------------------------------------------------------

struct MaskLine {
  std::uint16_t port;
  std::uint8_t bit;
};

MaskLine MaskFor(std::uint8_t irq) {
  if (irq < 8) return {0x21, static_cast<std::uint8_t>(1u << irq)};
  return {0xA1, static_cast<std::uint8_t>(1u << (irq - 8))};
}

void ActivatePort(PortRef p, bool installHandler) {
  platform::InterruptsOff off;
  p->IerValue = IerNoTransmit;
  Out(p, Ier, 0x00);
  Out(p, Ier, IerNoTransmit);
  p->LineStatus = In(p, Lsr);
  p->ModemStatus = In(p, Msr);
  In(p, Rbr);
  In(p, Iir);
  p->Irq = EffectiveIrq(UartChip().ComIrqTable[p->PortIndex]);
  const MaskLine mask = MaskFor(p->Irq);
  if (p->Irq < 8) {
    p->Options = static_cast<std::uint16_t>(p->Options & ~option::SlaveIrq);
  } else {
    p->Options = static_cast<std::uint16_t>(p->Options | option::SlaveIrq);
  }
  if (installHandler) platform::SetIntVec(p->IntVector, driver.EntryPoints[p->HandlerIndex]);
  platform::PortOut(mask.port, static_cast<std::uint8_t>(platform::PortIn(mask.port) & ~mask.bit));
  if (p->Irq >= 8)
    platform::PortOut(0x21, static_cast<std::uint8_t>(platform::PortIn(0x21) & ~0x04));
  p->ModemControl = static_cast<std::uint8_t>(In(p, Mcr) | mcr::Out2);
  Out(p, Mcr, p->ModemControl);
  p->TransmitterIdle = true;
  p->TxInterruptOn = false;
}

void DeactivatePort(PortRef p, bool restoreVector) {
  platform::InterruptsOff off;
  p->ModemControl = static_cast<std::uint8_t>(p->ModemControl & ~mcr::Out2);
  Out(p, Mcr, p->ModemControl);
  Out(p, Ier, 0x00);
  ReadPending(p);
  // Irq is never 2 here (it became 9 at open), so the cascade is never masked.
  const MaskLine mask = MaskFor(p->Irq);
  platform::PortOut(mask.port, static_cast<std::uint8_t>(platform::PortIn(mask.port) | mask.bit));
  if (restoreVector) platform::SetIntVec(p->IntVector, SavedVector(p));
}

// ---- line -------------------------------------------------------------------------------

void GetLineParams(PortRef p, std::int32_t& baud, std::uint8_t& parity, std::uint8_t& dataBits,
                   std::uint8_t& stopBits, bool fromDevice) {
  AsyncError() = 0;
  if (!fromDevice) {
    baud = p->Baud;
    parity = p->Parity;
    dataBits = p->DataBits;
    stopBits = p->StopBits;
    return;
  }
  std::uint8_t format = 0;
  std::uint16_t divisor = 0;
  {
    platform::InterruptsOff off;
    for (int i = 0; i < 30000 && (In(p, Lsr) & lsr::Temt) == 0; ++i) {
    }
    format = In(p, Lcr);
    Out(p, Lcr, lcr::Dlab);
    const std::uint8_t lo = In(p, Dll);
    const std::uint8_t hi = In(p, Dlm);
    Out(p, Lcr, format);
    divisor = static_cast<std::uint16_t>(hi << 8 | lo);
  }
  baud = divisor == 0 ? 115200 : 115200 / divisor;
  dataBits = static_cast<std::uint8_t>((format & lcr::WordLength) + 5);
  stopBits = (format & lcr::TwoStopBits) ? 2 : 1;
  switch ((format >> 3) & 7) {
    case 1:
      parity = 1;
      break;
    case 3:
      parity = 2;
      break;
    case 5:
      parity = 3;
      break;
    case 7:
      parity = 4;
      break;
    default:
      parity = 0;
      break;
  }
  p->Baud = baud;
  p->Parity = parity;
  p->DataBits = dataBits;
  p->StopBits = stopBits;
}

void SetLineParams(PortRef p, std::int32_t baud, std::uint8_t parity, std::uint8_t dataBits,
                   std::uint8_t stopBits) {
  AsyncError() = 0;
  // The format values index the LCR tables: anything outside them is refused
  // before the line is touched.
  if (parity > 4 || dataBits < 5 || dataBits > 8 || stopBits < 1 || stopBits > 2) {
    Report(p, async_error::BadArgument);
    return;
  }
  if (baud != 0) {
    if (baud < 10 || baud > 115200) {
      Report(p, async_error::BadBaud);
      return;
    }
    const auto divisor = static_cast<std::uint16_t>(115200 / baud);
    {
      platform::InterruptsOff off;
      Out(p, Lcr, lcr::Dlab);
      Out(p, Dll, static_cast<std::uint8_t>(divisor & 0xFF));
      Out(p, Dlm, static_cast<std::uint8_t>(divisor >> 8));
      Out(p, Lcr, p->LineControl);
    }
    p->Baud = baud;
  }
  p->LineControl = static_cast<std::uint8_t>(ParityBits[parity] | (dataBits - 5) |
                                             (stopBits == 2 ? lcr::TwoStopBits : 0x00));
  Out(p, Lcr, p->LineControl);
  p->Parity = parity;
  p->DataBits = dataBits;
  p->StopBits = stopBits;
  if (baud != 0) {
    p->LineStatus = In(p, Lsr);
    p->ModemStatus = In(p, Msr);
    In(p, Rbr);
    In(p, Iir);
  }
}

void SetModemLines(PortRef p, bool dtr, bool rts) {
  AsyncError() = 0;
  // OUT2 stays on: it is the chip's interrupt line.
  p->ModemControl =
      static_cast<std::uint8_t>(mcr::Out2 | (dtr ? mcr::Dtr : 0) | (rts ? mcr::Rts : 0));
  Out(p, Mcr, p->ModemControl);
}

void GetModemLines(PortRef p, bool& dtr, bool& rts) {
  AsyncError() = 0;
  p->ModemControl = In(p, Mcr);
  dtr = (p->ModemControl & mcr::Dtr) != 0;
  rts = (p->ModemControl & mcr::Rts) != 0;
}

std::uint8_t ReadLineStatus(PortRef p) {
  p->LineStatus = In(p, Lsr);
  return p->LineStatus;
}

std::uint8_t ReadModemStatus(PortRef p) {
  return p->ModemStatus;
}

void SendBreak(PortRef p) {
  AsyncError() = 0;
  const std::uint8_t format = In(p, Lcr);
  platform::InterruptsOff off;
  while ((In(p, Lsr) & lsr::Thre) == 0) {
  }
  Out(p, Thr, 0x00);
  while ((In(p, Lsr) & lsr::Thre) == 0) {
  }
  Out(p, Lcr, static_cast<std::uint8_t>(format | lcr::Break));
  while ((In(p, Lsr) & lsr::Temt) == 0) {
  }
  Out(p, Lcr, format);
}

// ---- receive side -----------------------------------------------------------------------

void ReceiveChar(PortRef p, std::uint8_t& ch) {
  AsyncError() = 0;
  if (p->InCount == 0) {
    ch = 0xFF;
    Report(p, async_error::Reported(async_error::NothingWaiting));
    AsyncError() = async_error::NothingWaiting;
    return;
  }
  ch = *p->InTail;
  if (++p->InTail == p->InEnd) p->InTail = p->InStart;
  --p->InCount;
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
  if (error != 0) Report(p, async_error::Reported(error));
  if (p->HwReceiveMask != 0 && p->HwReceiveHeld && p->InCount < p->HwResumeAt) {
    p->ModemControl ^= p->HwReceiveMask;
    Out(p, Mcr, p->ModemControl);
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
    ch = 0xFF;
    Report(p, async_error::BadArgument);
    return;
  }
  if (p->InCount < position) {
    ch = 0xFF;
    Report(p, async_error::Reported(async_error::NothingWaiting));
    AsyncError() = async_error::NothingWaiting;
    return;
  }
  // Wrapped as an index, so no pointer ever points past the ring.
  std::size_t at = static_cast<std::size_t>(p->InTail - p->InStart) + (position - 1);
  if (at >= p->InSize) at -= p->InSize;
  ch = p->InStart[at];
}

void FlushBuffers(PortRef p, bool receive, bool transmit) {
  if (receive) {
    {
      platform::InterruptsOff off;
      p->InTail = p->InHead;
      p->InCount = 0;
    }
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

// ---- flow control ------------------------------------------------------------------------

void SetHardwareFlow(PortRef p, bool enable, std::uint16_t stopAt, std::uint16_t resumeAt,
                     std::uint16_t options) {
  AsyncError() = 0;
  if (!enable) {
    p->HwReceiveMask = 0;
    p->HwSendMask = 0;
    return;
  }
  if (options == 0) {
    Report(p, async_error::BadArgument);
    return;
  }
  if ((options & 0x03) && !(InRange(stopAt, 10, p->InSize) && InRange(resumeAt, 10, stopAt))) {
    Report(p, async_error::BadThresholds);
    return;
  }
  p->HwSendLevel = 0;
  p->HwSendMask = 0;
  if (options & 0x04) {
    p->HwSendMask = msr::Dsr;
    if (!(options & 0x40)) p->HwSendLevel |= msr::Dsr;
  }
  if (options & 0x08) {
    p->HwSendMask |= msr::Cts;
    if (!(options & 0x80)) p->HwSendLevel |= msr::Cts;
  }
  p->HwReceiveLevel = 0;
  p->HwReceiveMask = 0;
  if (options & 0x01) {
    p->HwReceiveMask = mcr::Dtr;
    if (!(options & 0x10)) p->HwReceiveLevel |= mcr::Dtr;
  }
  if (options & 0x02) {
    p->HwReceiveMask |= mcr::Rts;
    if (!(options & 0x20)) p->HwReceiveLevel |= mcr::Rts;
  }
  p->HwStopAt = stopAt;
  p->HwResumeAt = resumeAt;
}

std::uint8_t HardwareFlowState(PortRef p) {
  if (p->HwReceiveMask == 0 && p->HwSendMask == 0) return 0;
  if (p->HwReceiveHeld && p->HoldReason == 1) return 4;
  if (p->HoldReason == 1) return 2;
  if (p->HwReceiveHeld) return 3;
  return 1;
}

void SetSoftwareFlow(PortRef p, bool enable, std::uint16_t xoffAt, std::uint16_t xonAt,
                     std::uint8_t options) {
  AsyncError() = 0;
  if (!enable) {
    p->SoftFlowMode = 0;
    return;
  }
  if ((options & 0x01) && !(InRange(xoffAt, 10, p->InSize) && InRange(xonAt, 10, xoffAt))) {
    Report(p, async_error::BadThresholds);
    return;
  }
  p->SoftFlowMode = options;
  p->XoffAt = xoffAt;
  p->XonAt = xonAt;
  p->XoffReceived = false;
  p->XoffSent = false;
}

std::uint8_t SoftwareFlowState(PortRef p) {
  if (p->SoftFlowMode == 0) return 0;
  if (p->XoffSent && p->XoffReceived) return 4;
  if (p->XoffSent) return 3;
  if (p->XoffReceived) return 2;
  return 1;
}

void SetFlowChars(PortRef p, std::uint8_t xonChar, std::uint8_t xoffChar, bool release) {
  if (release && p->XoffReceived) {
    p->XoffReceived = false;
    if (p->OutCount > 0) {
      platform::InterruptsOff off;
      KickTransmitter(p);
    }
  }
  if (xonChar != xoffChar) {
    p->XonChar = xonChar;
    p->XoffChar = xoffChar;
  }
}

// ---- state -------------------------------------------------------------------------------

void SaveHardwareState(PortRef p, SavedStateBytes& state) {
  SaveUartState(p->BaseAddress, p->IntVector, state);
}

void RestoreHardwareState(PortRef p, SavedStateBytes& state) {
  RestoreUartState(p->BaseAddress, p->IntVector, state);
  p->LineStatus = In(p, Lsr);
  p->ModemStatus = In(p, Msr);
  In(p, Rbr);
  In(p, Iir);
}

void ReportPortError(PortRef p, std::uint16_t code) {
  ReportThroughHook(p, code, false);
}

// ---- open and close ----------------------------------------------------------------------

void ClosePort(PortRef& port);

void OpenPort(PortRef& port, std::uint8_t n, std::uint16_t inSize, std::uint16_t outSize) {
  AsyncError() = 0;
  port = nullptr;
  if (!InRange(inSize, 10, 65521) || !InRange(outSize, 10, 65521)) {
    AsyncError() = async_error::BadBufferSize;
    return;
  }
  // There is no ninth COM port: no UART can answer for it.
  if (n > 7) {
    AsyncError() = async_error::NoUart;
    return;
  }
  PortRef p = AllocatePortRecord();
  if (p == nullptr) {
    AsyncError() = async_error::NoMemory;
    return;
  }
  void* in = nullptr;
  void* out = nullptr;
  AllocateOrNull(in, inSize);
  AllocateOrNull(out, outSize);
  p->InStart = static_cast<std::uint8_t*>(in);
  p->OutStart = static_cast<std::uint8_t*>(out);
  p->InSize = inSize;
  p->OutSize = outSize;
  auto fail = [&](std::uint16_t code) {
    ReleaseRings(p);
    ReleasePortRecord(p);
    AsyncError() = code;
  };
  if (in == nullptr || out == nullptr) return fail(async_error::NoMemory);
  ApplyCom34AddressMode(n);
  const UartChipState& tables = UartChip();
  p->BaseAddress = tables.ComBaseTable[n];
  p->IntVector = EffectiveVector(tables.ComVectorTable[n]);
  p->PortIndex = n;
  if (!(UartPresent(p->BaseAddress) && UartIerTest(p->BaseAddress)))
    return fail(async_error::NoUart);
  SaveUartState(p->BaseAddress, p->IntVector, p->SavedState);
  std::uint8_t slot = 0;
  for (std::uint8_t i = 1; i <= 8 && slot == 0; ++i) {
    if (OpenPortTable()[i] == nullptr && !driver.HandlerInUse[i]) slot = i;
  }
  if (slot == 0) return fail(async_error::NoFreeEntry);
  driver.HandlerInUse[slot] = true;
  p->TableSlot = slot;
  p->HandlerIndex = slot;
  OpenPortTable()[slot] = p;
  p->SoftFlowMode = 0;
  p->XoffReceived = p->XoffSent = false;
  p->HwReceiveMask = p->HwSendMask = 0;
  p->HwReceiveHeld = false;
  p->HoldReason = 0;
  p->XonChar = 0x11;
  p->XoffChar = 0x13;
  p->InCount = p->OutCount = p->InOverflows = 0;
  p->InHead = p->InTail = p->InStart;
  p->InEnd = p->InStart + inSize;
  p->OutHead = p->OutTail = p->OutStart;
  p->OutEnd = p->OutStart + outSize;
  p->Options = 0x0077;
  p->TransmitterIdle = true;
  p->Buffered = true;
  p->TxInterruptOn = false;
  p->CloseProc = ClosePort;
  p->ErrorHook = NoErrorHook;
  p->ErrorHookData = nullptr;
  p->AbortCheck = NeverAbort;
  p->ReduceErrorCodes = false;
  p->OldUart = DetectUartType(p->BaseAddress, false) == uart_type::Uart8250;
  std::int32_t baud = 0;
  std::uint8_t parity = 0, dataBits = 0, stopBits = 0;
  GetLineParams(p, baud, parity, dataBits, stopBits, true);
  p->LineControl = 0;
  bool dtr = false, rts = false;
  GetModemLines(p, dtr, rts);
  p->Irq = EffectiveIrq(tables.ComIrqTable[n]);
  DeactivatePort(p, false);
  ActivatePort(p, true);
  AsyncError() = 0;
  port = p;
}

void ClosePort(PortRef& port) {
  AsyncError() = 0;
  if (port == nullptr) return;
  PortRef p = port;
  DeactivatePort(p, false);
  if (p->Options & option::RestoreState) {
    RestoreUartState(p->BaseAddress, p->IntVector, p->SavedState);
  } else {
    platform::SetIntVec(p->IntVector, SavedVector(p));
    p->ModemControl = static_cast<std::uint8_t>(p->ModemControl & ~mcr::Out2);
    Out(p, Mcr, p->ModemControl);
  }
  if (p->Options & option::DropLinesAtClose) Out(p, Mcr, 0x00);
  ReadPending(p);
  // Both numbers are taken before the record goes.
  const std::uint8_t slot = p->TableSlot;
  const std::uint8_t handler = p->HandlerIndex;
  ReleaseRings(p);
  if (handler >= 1 && handler <= 8) driver.HandlerInUse[handler] = false;
  ReleasePortRecord(p);
  port = nullptr;
  if (slot >= 1 && slot <= OpenPortEntries) OpenPortTable()[slot] = nullptr;
}

void OpenPortConfigured(PortRef& port, std::uint8_t n, std::int32_t baud, std::uint8_t parity,
                        std::uint8_t dataBits, std::uint8_t stopBits, std::uint16_t inSize,
                        std::uint16_t outSize, std::uint16_t options) {
  OpenPort(port, n, inSize, outSize);
  if (port == nullptr) return;
  PortRef p = port;
  SetLineParams(p, baud, parity, dataBits, stopBits);
  if (AsyncError() != 0) {
    const std::uint16_t failure = AsyncError();
    DeactivatePort(p, true);
    const std::uint8_t slot = p->TableSlot;
    const std::uint8_t handler = p->HandlerIndex;
    OpenPortTable()[slot] = nullptr;
    driver.HandlerInUse[handler] = false;
    ReleaseRings(p);
    ReleasePortRecord(p);
    port = nullptr;
    AsyncError() = failure;
    return;
  }
  p->Options = static_cast<std::uint16_t>(options | (p->Options & option::SlaveIrq));
  const bool on = (p->Options & option::RaiseLinesAtOpen) != 0;
  if (on) p->ModemControl |= mcr::Dtr | mcr::Rts;
  SetModemLines(p, on, on);
}

}  // namespace

UartDriverState& UartDriver() {
  return driver;
}

void InstallUartDriver() {
  DriverSlotTable& t = Drivers();
  t.OpenPortConfigured = OpenPortConfigured;
  t.OpenPort = OpenPort;
  t.ClosePort = ClosePort;
  t.SetLineParams = SetLineParams;
  t.GetLineParams = GetLineParams;
  t.SetModemLines = SetModemLines;
  t.GetModemLines = GetModemLines;
  t.ReceiveChar = ReceiveChar;
  t.PeekChar = PeekChar;
  t.TransmitChar = TransmitChar;
  t.KickTransmitter = KickTransmitter;
  t.CharAvailable = CharAvailable;
  t.TransmitReady = TransmitReady;
  t.SendBreak = SendBreak;
  t.ActivatePort = ActivatePort;
  t.DeactivatePort = DeactivatePort;
  t.SaveHardwareState = SaveHardwareState;
  t.RestoreHardwareState = RestoreHardwareState;
  t.ReportPortError = ReportPortError;
  t.ReadLineStatus = ReadLineStatus;
  t.ReadModemStatus = ReadModemStatus;
  t.SetHardwareFlow = SetHardwareFlow;
  t.HardwareFlowState = HardwareFlowState;
  t.SetSoftwareFlow = SetSoftwareFlow;
  t.SoftwareFlowState = SoftwareFlowState;
  t.SetFlowChars = SetFlowChars;
  t.BufferStatus = BufferStatus;
  t.FlushBuffers = FlushBuffers;
  t.SetPortResources = SetPortResources;
}

namespace {

// The eight entry points: a vector holds only an address, so each entry
// point carries its own number in front of the common handler.
template <std::uint8_t N>
void EntryPoint(platform::Registers&) {
  UartInterruptHandler(N);
}
constexpr platform::InterruptCode EntryCode[9] = {nullptr,       EntryPoint<1>, EntryPoint<2>,
                                                  EntryPoint<3>, EntryPoint<4>, EntryPoint<5>,
                                                  EntryPoint<6>, EntryPoint<7>, EntryPoint<8>};

}  // namespace

void StartUartDriver() {
  driver = UartDriverState{};
  ResetUartChipTables();
  InstallUartDriver();
  platform::Machine& m = platform::Machine::Current();
  for (std::uint8_t n = 1; n <= 8; ++n) {
    driver.EntryPoints[n] =
        m.RegisterEntryPoint("comm.uart_entry" + std::to_string(n), EntryCode[n]);
  }
}

}  // namespace comm
