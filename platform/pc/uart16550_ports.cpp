// The register side of the 16550 model as the bus reaches it: a read and a
// write of its own for each of the eight ports, in two tables, and the
// paths a driver takes for every character (LSR and IIR reads, the IER and
// THR writes). The rest of the register side, and what the registers show,
// is uart16550.cpp; the line side uart16550_line.cpp.
#include <array>

#include "platform/pc/uart16550.h"

namespace platform {

inline std::uint8_t Uart16550::ReadLineStatus() {
  // The read clears the error bits; with none waiting it changes nothing
  // that could move the IRQ (a driver polls LSR in a loop).
  if (lsrErrors_ != 0) [[unlikely]]
    return ReadLineStatusClearingErrors();
  NotePoll(uart_reg::Lsr);
  return lsr_;
}

inline std::uint8_t Uart16550::ReadInterruptId() {
  // Reading the identification of a transmit-empty cause is what
  // acknowledges it; no other cause is cleared by an IIR read.
  if ((iir_ & 0x0F) == iir::TransmitEmpty) return AcknowledgeTransmitEmpty();
  return iir_;
}

// The registers a driver touches for every character (LSR, IIR, IER, THR)
// are taken first; the rest go to ReadRegister and WriteRegister. LSR and
// IIR are held as the chip would answer them, so their reads are loads.
// A read or write that finds timed work waiting (a paced shift register, a
// FIFO time-out to come) first lets it happen, and one with DLAB set or a
// trace on, or line errors that an LSR read is to clear, takes the general
// decode: the bus sends those to SlowPorts.
// Every other access goes straight to the register, without a call that
// needs a stack frame.
template <std::uint8_t Reg>
std::uint8_t Uart16550::Read([[maybe_unused]] std::uint16_t port) {
  if constexpr (Reg == uart_reg::Lsr) {
    // Errors waiting to be cleared send the chip down the general path.
    machine_.NotePoll(port);
    return lsr_;
  } else if constexpr (Reg == uart_reg::Iir) {
    return ReadInterruptId();
  } else if constexpr (Reg == uart_reg::Ier) {
    return ier_;
  } else {
    return ReadRegister(Reg);
  }
}

template <std::uint8_t Reg>
void Uart16550::Write(std::uint8_t value) {
  if constexpr (Reg == uart_reg::Thr) {
    WriteTransmitHolding(value);
  } else if constexpr (Reg == uart_reg::Ier) {
    WriteInterruptEnable(value);
  } else {
    WriteRegister(Reg, value);
  }
}

constexpr std::array<PortOps, 8> Uart16550::FastPorts(PortReadFn lsrRead) {
  return {{{PortRead<0>, PortWrite<0>},
           {PortRead<1>, PortWrite<1>},
           {PortRead<2>, PortWrite<2>},
           {PortRead<3>, PortWrite<3>},
           {PortRead<4>, PortWrite<4>},
           {lsrRead, PortWrite<5>},
           {PortRead<6>, PortWrite<6>},
           {PortRead<7>, PortWrite<7>}}};
}

constinit const std::array<PortOps, 8> Uart16550::Ports = FastPorts(PortRead<5>);

const PortOps Uart16550::SlowPorts[8] = {
    {PortReadSlow<0>, PortWriteSlow<0>}, {PortReadSlow<1>, PortWriteSlow<1>},
    {PortReadSlow<2>, PortWriteSlow<2>}, {PortReadSlow<3>, PortWriteSlow<3>},
    {PortReadSlow<4>, PortWriteSlow<4>}, {PortReadSlow<5>, PortWriteSlow<5>},
    {PortReadSlow<6>, PortWriteSlow<6>}, {PortReadSlow<7>, PortWriteSlow<7>}};

constinit const std::array<PortOps, 8> Uart16550::LinePorts =
    FastPorts(PortReadLineStatusOfTheLine);

std::uint8_t Uart16550::ReadLineStatusOfTheLine(std::uint16_t port) {
  // No errors wait here (they send the chip down the general path).
  machine_.NotePoll(port);
  return WithTheLine(lsr_);
}

constinit const std::array<PortOps, 8> Uart16550::HeldLinePorts =
    FastPorts(PortReadLineStatusOfAHeldLine);

std::uint8_t Uart16550::ReadLineStatusOfAHeldLine(std::uint16_t port) {
  // No errors wait here either. TEMT is what the line's holding clears.
  machine_.NotePoll(port);
  const std::uint8_t v = lsr_;
  heldReads_ |= v;
  return static_cast<std::uint8_t>(v & ~lsr::Temt);
}

std::uint8_t Uart16550::In(std::uint16_t port) {
  const auto reg = static_cast<std::uint8_t>((port - config_.base) & 7);
  return table_[reg].in(*this, port);
}

std::uint8_t Uart16550::InSlow(std::uint8_t reg) {
  if (timed_) machine_.CatchUpBeforeAccess();
  const Machine::DeviceWork work(machine_);
  if (timed_) Advance(machine_.Now());
  return ReadNow(reg);
}

inline std::uint8_t Uart16550::ReadNow(std::uint8_t reg) {
  if (reg == uart_reg::Lsr) {
    if (lineQueues_ && lsrErrors_ == 0) return WithTheLine(ReadLineStatus());
    return ReadLineStatus();
  }
  if (reg == uart_reg::Iir) return ReadInterruptId();
  if (reg == uart_reg::Ier && !(lcr_ & lcr::Dlab)) return ier_;  // bits 4-7 read 0
  return ReadRegister(reg);
}

std::uint8_t Uart16550::ReadLineStatusClearingErrors() {
  const std::uint8_t v = lineQueues_ ? WithTheLine(lsr_) : lsr_;
  lsrErrors_ = 0;
  Update();
  NotePoll(uart_reg::Lsr);
  return v;
}

std::uint8_t Uart16550::WithTheLine(std::uint8_t v) {
  // The door takes an empty transmitter for "the caller has it": on a
  // serial line that is so once the stop bit is out. A socket or a
  // terminal still holds what the chip gave it, so the transmitter counts
  // as empty only when the line has passed that on as well, and a caller
  // who hangs up before then is seen to have missed it.
  if ((v & lsr::Temt) && !link_->Drained()) v = static_cast<std::uint8_t>(v & ~lsr::Temt);
  return v;
}

inline std::uint8_t Uart16550::AcknowledgeTransmitEmpty() {
  const std::uint8_t id = iir_;
  causes_ = static_cast<std::uint8_t>(causes_ & ~cause::TransmitEmpty);
  // Transmit empty comes below every other cause but modem status: what
  // is left is usually nothing, and then IIR and the line follow without
  // the identification (a driver acknowledges once per character).
  if ((causes_ & enabled_) != 0) [[unlikely]]
    return UpdateCauses(id);
  pending_ = 0;
  iir_ = static_cast<std::uint8_t>(iir::NonePending | fifoIdBits_);
  if (irqLevel_) {
    if (trace_ != nullptr) [[unlikely]]
      return IrqFellTraced(id);
    irqLevel_ = false;
    machine_.LowerIrq(irqInput_);
  }
  return id;
}

std::uint8_t Uart16550::UpdateCauses(std::uint8_t id) {
  Update(Change::Causes);
  return id;
}

std::uint8_t Uart16550::IrqFellTraced(std::uint8_t id) {
  IrqChangedTraced(false);
  return id;
}

void Uart16550::Out(std::uint16_t port, std::uint8_t value) {
  const auto reg = static_cast<std::uint8_t>((port - config_.base) & 7);
  table_[reg].out(*this, port, value);
}

void Uart16550::OutSlow(std::uint8_t reg, std::uint8_t value) {
  if (timed_) machine_.CatchUpBeforeAccess();
  const Machine::DeviceWork work(machine_);
  if (timed_) Advance(machine_.Now());
  WriteNow(reg, value);
}

inline void Uart16550::WriteNow(std::uint8_t reg, std::uint8_t value) {
  if (!(lcr_ & lcr::Dlab)) {
    if (reg == uart_reg::Thr) return WriteTransmitHolding(value);
    if (reg == uart_reg::Ier) {
      if (trace_ != nullptr) [[unlikely]]
        return WriteInterruptEnableTraced(value);
      return WriteInterruptEnable(value);
    }
  }
  WriteRegister(reg, value);
}

void Uart16550::WriteInterruptEnableTraced(std::uint8_t value) {
  TraceLine("ier", value, 0);
  WriteInterruptEnable(value);
}

inline void Uart16550::WriteInterruptEnable(std::uint8_t value) {
  // The enables in the bits of the causes they let through: the 16550A's
  // character time-out answers to the received-data enable.
  static constexpr std::array<std::uint8_t, 16> Enables = [] {
    std::array<std::uint8_t, 16> t{};
    for (unsigned v = 0; v < t.size(); ++v) {
      t[v] = static_cast<std::uint8_t>(v | (v & ier::ReceivedData) << 4);
    }
    return t;
  }();
  const auto newIer = static_cast<std::uint8_t>(value & 0x0F);
  ier_ = newIer;
  enabled_ = Enables[newIer];
  // Enabling the transmit interrupt while THR is empty raises it at once,
  // and so does every rewrite with the bit set: drivers rely on it to
  // restart transmission and to get a fresh edge.
  if ((newIer & ier::TransmitEmpty) && (lsr_ & lsr::Thre)) causes_ |= cause::TransmitEmpty;
  Update(Change::MaybeCauses);
}

void Uart16550::WriteTransmitHolding(std::uint8_t value) {
  if (!direct_ || !(lsr_ & lsr::Temt)) return WriteTransmitHoldingThroughFifo(value);
  // THR and the shift register are both empty and the line is unpaced: the
  // character falls through THR into the shift register at once (THR is
  // empty again, which is a transmit-empty cause) and goes to the link.
  causes_ |= cause::TransmitEmpty;
  tsr_ = value;
  tsrBusy_ = true;
  Update(Change::ShiftRegister);
  // The link may answer with news (a script lowering CTS) and so look at
  // the chip while the character is still in the shift register.
  bool taken = false;
  {
    const Machine::DeviceWork work(machine_);
    heldReads_ = 0;
    taken = link_->Transmit(value);
  }
  if (taken) {
    ++sent_;
    tsrBusy_ = false;
    Update(Change::ShiftRegister);
  }
  // Otherwise the line is full: the character waits for the next poll.
  Update(Change::MaybeCauses);
}

}  // namespace platform
