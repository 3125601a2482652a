// The UART's interrupt handler and the two paths it serves: characters from
// RBR into the receive ring, and characters from the transmit ring into
// THR. The door's side of the transmit ring is here too, so that the whole
// road of a sent character (TransmitChar, KickTransmitter, TransmitNext,
// WriteTransmitRegister, and the handler that calls TransmitNext again) is
// compiled as one unit.
#include "comm/uart_driver.h"
#include "comm/uart_ops.h"

namespace comm {

namespace uart {

namespace {

// ---- transmit path -----------------------------------------------------------------

// The rest of a wait for THRE, once a first LSR read found THR still
// full: a call of its own, since the ring's bytes are written only after
// the chip has said THR is empty (its interrupt, or an idle transmitter),
// so THR is found full only behind a byte that went past the ring (a flow
// character).
[[gnu::noinline]] void WaitForTransmitHoldingEmpty(Chip chip) {
  while ((chip.In(reg::Lsr) & lsr::Thre) == 0) {
  }
}

// THRE (LSR bit 5) says the holding register has passed its byte on to the
// shift register and can take the next; a byte written before would replace
// the one still waiting. Once the transmit interrupt is on, the byte
// written here is what it will report the end of, so the port is no longer
// idle: the interrupt, not the door, sends the next one.
[[gnu::always_inline]] inline void WriteTransmitRegister(Chip chip, PortRef p, std::uint8_t ch) {
  if (p->TxInterruptOn) p->TransmitterIdle = false;
  if ((chip.In(reg::Lsr) & lsr::Thre) == 0) WaitForTransmitHoldingEmpty(chip);
  chip.Out(reg::Thr, ch);
}

// Always entered with interrupts off: the handler and the door's side both
// come here, and each takes the tail and the count of the same ring.
void TransmitNext(PortRef p) {
  // A watched modem line (CTS, DSR) away from the level the remote asserts
  // when it can take data.
  if (((p->ModemStatus ^ p->HwSendLevel) & p->HwSendMask) != 0) {
    p->HoldReason = hold::FlowLines;
    return;
  }
  if (p->SoftFlowMode & software_flow::ObeyXoff) {
    p->HoldReason = hold::Xoff;
    if (p->XoffReceived) return;
  }
  // The transmit interrupt is switched on before the byte goes in, so that
  // the chip reports the moment THR is empty again: as soon as this byte
  // has moved on to the shift register, while the line is still busy with
  // it, and the next byte follows without a gap.
  const Chip chip(p);
  chip.Out(reg::Ier, IerAll);
  p->TxInterruptOn = true;
  WriteTransmitRegister(chip, p, *p->OutTail);
  p->HoldReason = hold::None;
  --p->OutCount;
  StepRing(p->OutTail, p->OutStart, p->OutEnd);
}

// ---- receive path ------------------------------------------------------------------

// XON and XOFF from the remote, on a port that obeys them, are signals to
// this side and never data: true when c was one of them.
bool ObeyFlowChar(PortRef p, std::uint8_t c) {
  if ((p->SoftFlowMode & software_flow::ObeyXoff) == 0) return false;
  if (c == p->XoffChar) {
    p->XoffReceived = true;
    return true;
  }
  if (c == p->XonChar) {
    p->XoffReceived = false;
    if (p->OutCount != 0) TransmitNext(p);
    return true;
  }
  return false;
}

// The remote is held before the ring is full, while there is still room for
// what it sends until it has heard: an XOFF put straight into THR ahead of
// the waiting data, and the receive-flow lines (DTR, RTS) toggled in MCR.
// The thresholds are compared with the count before this character.
void HoldRemoteWhenFilling(Chip chip, PortRef p) {
  if ((p->SoftFlowMode & software_flow::SendXoff) && p->InCount >= p->XoffAt && !p->XoffSent) {
    p->XoffSent = true;
    WriteTransmitRegister(chip, p, p->XoffChar);
  }
  if ((p->HwReceiveMask & (mcr::Dtr | mcr::Rts)) && p->InCount >= p->HwStopAt &&
      !p->HwReceiveHeld) {
    p->ModemControl ^= p->HwReceiveMask;
    p->HwReceiveHeld = true;
    chip.Out(reg::Mcr, p->ModemControl);
  }
}

// False when the ring is full: the character is lost, and counted for the
// next ReceiveChar to report.
bool StoreReceived(PortRef p, std::uint8_t c) {
  if (p->InCount >= p->InSize) {
    ++p->InOverflows;
    return false;
  }
  *p->InHead = c;
  ++p->InCount;
  StepRing(p->InHead, p->InStart, p->InEnd);
  return true;
}

// Reading RBR takes the character and clears the chip's received-data
// cause. A 16550A with its FIFO on (bits 7-6 of the IIR that started this
// pass) may hold up to 16 more: LSR's data-ready bit says whether another
// waits, so they are all taken in this one interrupt. That LSR read clears
// its error bits, so they are kept in LineStatus for ReceiveChar.
// Out of line: the handler runs for every character sent, and the transmit
// interrupt should not carry this loop's registers.
[[gnu::noinline]] void ReceiveCharacters(Chip chip, PortRef p, std::uint8_t passIir) {
  for (;;) {
    const std::uint8_t c = chip.In(reg::Rbr);
    p->LastReceived = c;
    if (!ObeyFlowChar(p, c)) {
      HoldRemoteWhenFilling(chip, p);
      if (!StoreReceived(p, c)) return;
    }
    if ((passIir & iir::FifoOn16550A) == 0) return;
    const std::uint8_t status = chip.In(reg::Lsr);
    p->LineStatus |= status;
    if ((status & lsr::DataReady) == 0) return;
  }
}

// THR has taken its byte: the next one from the ring, unless the ring is
// empty or sending is held. Then the transmit interrupt goes off (with THR
// empty it would be raised again by every IER write), and the port is idle
// until the door's side or a release sends again.
void TransmitEmptyInterrupt(Chip chip, PortRef p) {
  p->TransmitterIdle = true;
  p->LineStatus |= chip.In(reg::Lsr);
  if (p->OutCount != 0 && p->HoldReason == hold::None) {
    TransmitNext(p);
  } else {
    chip.Out(reg::Ier, IerNoTransmit);
    p->TxInterruptOn = false;
  }
}

// The eight entry points: a vector holds only an address, so each entry
// point carries its own number in front of the common handler.
template <std::uint8_t N>
void EntryPoint(platform::Registers&) {
  UartInterruptHandler(N);
}
constexpr platform::InterruptCode EntryCodes[LastUartEntry + 1] = {
    nullptr,       EntryPoint<1>, EntryPoint<2>, EntryPoint<3>, EntryPoint<4>,
    EntryPoint<5>, EntryPoint<6>, EntryPoint<7>, EntryPoint<8>};

}  // namespace

void SendFlowChar(PortRef p, std::uint8_t ch) {
  WriteTransmitRegister(Chip(p), p, ch);
}

platform::InterruptCode EntryCode(std::uint8_t entry) {
  return EntryCodes[entry];
}

// ---- the door's side of the transmit ring ------------------------------------

// When no transmit interrupt is coming, the door's side must start the
// ring itself; otherwise the handler sends on when THR empties.
void KickTransmitter(PortRef p) {
  if (p->TransmitterIdle) TransmitNext(p);
}

void TransmitChar(PortRef p, std::uint8_t ch) {
  AsyncError() = 0;
  if (p->OutCount < p->OutSize) {
    // The handler takes from the same ring: the store, the count and the
    // kick must not be cut in two by it.
    platform::InterruptsOff off;
    *p->OutHead = ch;
    ++p->OutCount;
    StepRing(p->OutHead, p->OutStart, p->OutEnd);
    KickTransmitter(p);
  } else {
    Report(p, async_error::Reported(async_error::RingFull));
  }
}

bool TransmitReady(PortRef p) {
  return p->OutSize > p->OutCount;
}

}  // namespace uart

// The handler, entered through entry point n with interrupts off. On the
// PC the 8259s take the UART's IRQ on its rising edge, and the chip keeps
// its line up while any enabled cause is pending: every cause must be
// served (IIR read until bit 0 says none is left) before the end of
// interrupt, or the line never falls and no later interrupt is seen.
void UartInterruptHandler(std::uint8_t entry) {
  using namespace uart;
  PortRef p =
      (entry >= FirstUartEntry && entry <= LastUartEntry) ? OpenPortTable()[entry] : nullptr;
  if (p == nullptr) {
    // An entry point whose port has gone: nothing to serve, but the
    // controllers must hear the end of the interrupt, or the level stays
    // blocked. Which one raised it is not known here; a non-specific end of
    // interrupt to a controller with nothing in service does nothing.
    platform::PortOut(pic_port::SlaveCommand, Eoi);
    platform::PortOut(pic_port::MasterCommand, Eoi);
    return;
  }
  const Chip chip(p);
  // IIR names the highest cause pending: line status, then received data,
  // then THR empty, then modem status.
  std::uint8_t id = chip.In(reg::Iir);
  while ((id & iir::NonePending) == 0) {
    switch (id & IirCause) {
      case iir::LineStatus:
        // The LSR read clears the error bits; they are kept for ReceiveChar.
        p->LineStatus |= chip.In(reg::Lsr);  // a break is only recorded
        break;
      case iir::ReceivedData:  // also the FIFO's character time-out (0Ch)
        ReceiveCharacters(chip, p, id);
        break;
      case iir::TransmitEmpty:
        TransmitEmptyInterrupt(chip, p);
        break;
      default:
        // The MSR read clears its change bits: DCTS, DDSR and DDCD stay in
        // ModemStatus until the door takes them (TakeModemStatus), while
        // TERI and the line states are fresh. A line that came back may let
        // a held ring go.
        p->ModemStatus = static_cast<std::uint8_t>(
            chip.In(reg::Msr) | (p->ModemStatus & (msr::Dcts | msr::Ddsr | msr::Ddcd)));
        if (p->OutCount != 0) TransmitNext(p);
        break;
    }
    id = chip.In(reg::Iir);
  }
  // An IRQ of the slave is in service at both controllers (the master saw
  // it on its cascade input): the slave's end first, then the master's.
  if (p->Options & option::SlaveIrq) chip.OutTo(pic_port::SlaveCommand, Eoi);
  chip.OutTo(pic_port::MasterCommand, Eoi);
  if (!p->OldUart) {
    // A cause that arrived after the last IIR read keeps the chip's line up
    // past the end of interrupt, with no new edge to be seen. IER off and on
    // again drops the line and raises it anew: a fresh edge, now that the
    // controllers take one. An early 8250's IER is left alone.
    const std::uint8_t enabled = chip.In(reg::Ier);
    chip.Out(reg::Ier, 0x00);
    chip.Out(reg::Ier, enabled);
  }
}

}  // namespace comm
