// The UART's line: its rate and format (the divisor latch and LCR), the
// modem lines (MCR), the status registers and the break.
#include "comm/uart_ops.h"

namespace comm::uart {

namespace {

// LCR's parity bits for none, odd, even, mark, space: stick parity with
// odd is a 1 in every parity bit, with even a 0.
constexpr std::uint8_t ParityBits[5] = {0x00, lcr::ParityOn, lcr::ParityOn | lcr::EvenParity,
                                        lcr::ParityOn | lcr::StickParity,
                                        lcr::ParityOn | lcr::EvenParity | lcr::StickParity};

// How long GetLineParams waits for the transmitter to empty, in LSR reads.
constexpr int TransmitterWaitReads = 30000;

// The parity number (0 to 4) of LCR bits 5-3: odd values have parity on;
// bit 4 even parity, bit 5 stick parity. Parity off is none, whatever the
// other two bits hold.
std::uint8_t ParityOfFormat(std::uint8_t format) {
  switch ((format >> 3) & 7) {
    case 1:
      return 1;
    case 3:
      return 2;
    case 5:
      return 3;
    case 7:
      return 4;
    default:
      return 0;
  }
}

}  // namespace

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
    // With DLAB set, offsets 0 and 1 are the divisor latch, and the handler
    // would read DLL for RBR and write DLM for IER: the interrupts wait.
    platform::InterruptsOff off;
    // LCR is not rewritten while the host's last character is still being
    // shifted out; but a transmitter that never empties (a held line, no
    // chip behind the port) must not hang the open, so the wait is bounded.
    for (int i = 0; i < TransmitterWaitReads && (In(p, reg::Lsr) & lsr::Temt) == 0; ++i) {
    }
    format = In(p, reg::Lcr);
    Out(p, reg::Lcr, lcr::Dlab);
    const std::uint8_t lo = In(p, reg::Dll);
    const std::uint8_t hi = In(p, reg::Dlm);
    Out(p, reg::Lcr, format);
    divisor = static_cast<std::uint16_t>(hi << 8 | lo);
  }
  // A divisor of 0 is a chip nobody has programmed: it is read as the
  // fastest rate.
  baud = divisor == 0 ? DivisorClock : DivisorClock / divisor;
  dataBits = static_cast<std::uint8_t>((format & lcr::WordLength) + 5);
  stopBits = (format & lcr::TwoStopBits) ? 2 : 1;
  parity = ParityOfFormat(format);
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
    if (baud < 10 || baud > DivisorClock) {
      Report(p, async_error::BadBaud);
      return;
    }
    const auto divisor = static_cast<std::uint16_t>(DivisorClock / baud);
    {
      // The divisor latch with interrupts off (see GetLineParams); LCR goes
      // back to the record's format, the new one follows below.
      platform::InterruptsOff off;
      Out(p, reg::Lcr, lcr::Dlab);
      Out(p, reg::Dll, static_cast<std::uint8_t>(divisor & 0xFF));
      Out(p, reg::Dlm, static_cast<std::uint8_t>(divisor >> 8));
      Out(p, reg::Lcr, p->LineControl);
    }
    p->Baud = baud;
  }
  // Data bits 5 to 8 are 0 to 3 in LCR's word-length bits.
  p->LineControl = static_cast<std::uint8_t>(ParityBits[parity] | (dataBits - 5) |
                                             (stopBits == 2 ? lcr::TwoStopBits : 0x00));
  Out(p, reg::Lcr, p->LineControl);
  p->Parity = parity;
  p->DataBits = dataBits;
  p->StopBits = stopBits;
  // Whatever arrived while the rate was changing is garbled: its errors and
  // the character itself are cleared away.
  if (baud != 0) TakeFreshStatus(p);
}

void SetModemLines(PortRef p, bool dtr, bool rts) {
  AsyncError() = 0;
  // OUT2 stays on: it is the chip's interrupt line.
  p->ModemControl =
      static_cast<std::uint8_t>(mcr::Out2 | (dtr ? mcr::Dtr : 0) | (rts ? mcr::Rts : 0));
  Out(p, reg::Mcr, p->ModemControl);
}

void GetModemLines(PortRef p, bool& dtr, bool& rts) {
  AsyncError() = 0;
  p->ModemControl = In(p, reg::Mcr);
  dtr = (p->ModemControl & mcr::Dtr) != 0;
  rts = (p->ModemControl & mcr::Rts) != 0;
}

std::uint8_t ReadLineStatus(PortRef p) {
  p->LineStatus = In(p, reg::Lsr);
  return p->LineStatus;
}

// Not MSR itself: reading it clears the change bits the handler collects
// for the door. The handler keeps ModemStatus up to date on every modem
// status interrupt.
std::uint8_t ReadModemStatus(PortRef p) {
  return p->ModemStatus;
}

// A break is the line held at space for longer than a character. LCR's
// break bit forces the output to space at once, so the chip is first given
// a NUL and let empty its holding register (the NUL is then shifting out);
// the break is on while the NUL goes, and off once the shift register is
// empty too: a break of one character's time. All with interrupts off, so
// that the handler puts no byte of the ring into THR meanwhile.
void SendBreak(PortRef p) {
  AsyncError() = 0;
  const std::uint8_t format = In(p, reg::Lcr);
  platform::InterruptsOff off;
  while ((In(p, reg::Lsr) & lsr::Thre) == 0) {
  }
  Out(p, reg::Thr, 0x00);
  while ((In(p, reg::Lsr) & lsr::Thre) == 0) {
  }
  Out(p, reg::Lcr, static_cast<std::uint8_t>(format | lcr::Break));
  while ((In(p, reg::Lsr) & lsr::Temt) == 0) {
  }
  Out(p, reg::Lcr, format);
}

}  // namespace comm::uart
