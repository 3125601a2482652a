#include "platform/pc/uart16550.h"

namespace platform {

namespace {
constexpr std::uint8_t Triggers[4] = {1, 4, 8, 14};
}

Uart16550::Uart16550(Machine& machine, const UartConfig& config, Link* link)
    : machine_(machine), config_(config), irqInput_(machine.IrqInputFor(config.irq)), link_(link) {
  machine_.Claim(config_.base, 8, this, Ports);
  if (link_ != nullptr) {
    link_->SetListener(this);
    msr_ = static_cast<std::uint8_t>(link_->ModemLines() & msr::Lines);
    FormatChanged();
    link_->SetModemControl(false, false);
  }
  Rewire();
  Update();
}

Uart16550::~Uart16550() {
  if (link_ != nullptr) link_->SetListener(nullptr);
  machine_.Unclaim(this);
}

// ---- register access ----------------------------------------------------------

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

const PortOps Uart16550::Ports[8] = {{PortRead<0>, PortWrite<0>}, {PortRead<1>, PortWrite<1>},
                                     {PortRead<2>, PortWrite<2>}, {PortRead<3>, PortWrite<3>},
                                     {PortRead<4>, PortWrite<4>}, {PortRead<5>, PortWrite<5>},
                                     {PortRead<6>, PortWrite<6>}, {PortRead<7>, PortWrite<7>}};

const PortOps Uart16550::SlowPorts[8] = {
    {PortReadSlow<0>, PortWriteSlow<0>}, {PortReadSlow<1>, PortWriteSlow<1>},
    {PortReadSlow<2>, PortWriteSlow<2>}, {PortReadSlow<3>, PortWriteSlow<3>},
    {PortReadSlow<4>, PortWriteSlow<4>}, {PortReadSlow<5>, PortWriteSlow<5>},
    {PortReadSlow<6>, PortWriteSlow<6>}, {PortReadSlow<7>, PortWriteSlow<7>}};

std::uint8_t Uart16550::In(std::uint16_t port) {
  const auto reg = static_cast<std::uint8_t>((port - config_.base) & 7);
  return (slow_ ? SlowPorts : Ports)[reg].in(*this, port);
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

std::uint8_t Uart16550::ReadRegister(std::uint8_t reg) {
  // RBR and MSR reads look at the link, which may answer with news.
  const Machine::DeviceWork work(machine_);
  switch (reg) {
    case uart_reg::Rbr: {
      if (lcr_ & lcr::Dlab) return dll_;
      if (!rx_.Empty()) lastRbr_ = rx_.Pop();
      // An empty receiver answers the last character again.
      if (RealFifo()) {
        timeoutPending_ = false;
        lastReceiveActivity_ = machine_.Now();
      }
      if (!config_.paced) StartReceive(machine_.Now());
      Update();
      return lastRbr_;
    }
    case uart_reg::Ier:
      return dlm_;  // DLAB set
    case uart_reg::Lcr:
      return lcr_;
    case uart_reg::Mcr:
      return mcr_;  // bits 5-7 read 0
    case uart_reg::Msr: {
      SyncModemLines();
      const std::uint8_t v = msr_;
      msr_ &= msr::Lines;
      Update();
      NotePoll(uart_reg::Msr);
      return v;
    }
    default:
      // The first 8250 has no scratch register: nothing drives the bus.
      return config_.variant == UartVariant::Uart8250 ? 0xFF : scr_;
  }
}

void Uart16550::Out(std::uint16_t port, std::uint8_t value) {
  const auto reg = static_cast<std::uint8_t>((port - config_.base) & 7);
  (slow_ ? SlowPorts : Ports)[reg].out(*this, port, value);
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

void Uart16550::WriteTransmitHoldingThroughFifo(std::uint8_t value) {
  const Machine::DeviceWork work(machine_);
  Trace("thr", value, 0);
  causes_ = static_cast<std::uint8_t>(causes_ & ~cause::TransmitEmpty);
  if (tx_.Count() < TransmitRoom()) {
    tx_.Push(value);
  } else if (!RealFifo()) {
    // Writing a full THR replaces the character waiting in it.
    tx_.ReplaceFront(value);
  }
  StartTransmit(machine_.Now());
  Update();
}

void Uart16550::WriteRegister(std::uint8_t reg, std::uint8_t value) {
  // LCR, MCR and the divisor reach the link, which may answer with news.
  const Machine::DeviceWork work(machine_);
  switch (reg) {
    case uart_reg::Dll:  // DLAB set
      dll_ = value;
      FormatChanged();
      return;
    case uart_reg::Dlm:  // DLAB set
      dlm_ = value;
      FormatChanged();
      return;
    case uart_reg::Fcr: {
      if (config_.variant == UartVariant::Uart8250 || config_.variant == UartVariant::Uart16450) {
        return;  // no FCR: the write goes nowhere
      }
      Trace("fcr", value, 0);
      const bool on = (value & fcr::Enable) != 0;
      if (on != fifoOn_) {
        // Switching the FIFOs on or off empties both.
        ClearReceive();
        ClearTransmit();
        fifoOn_ = on;
        realFifo_ = on && config_.variant == UartVariant::Uart16550A;
        fifoIdBits_ = !on                                          ? std::uint8_t{0}
                      : config_.variant == UartVariant::Uart16550A ? iir::FifoOn16550A
                                                                   : iir::FifoOn16550;
      }
      if (on) {
        if (value & fcr::ClearReceive) ClearReceive();
        if (value & fcr::ClearTransmit) ClearTransmit();
        trigger_ = Triggers[value >> 6];
      }
      if (!config_.paced) StartReceive(machine_.Now());
      Update();
      return;
    }
    case uart_reg::Lcr: {
      Trace("lcr", value, 0);
      const bool breakChange = ((lcr_ ^ value) & lcr::Break) != 0;
      lcr_ = value;
      if (breakChange && link_ != nullptr) link_->SetBreak((value & lcr::Break) != 0);
      Rewire();
      FormatChanged();
      return;
    }
    case uart_reg::Mcr: {
      Trace("mcr", value, 0);
      const std::uint8_t old = mcr_;
      mcr_ = static_cast<std::uint8_t>(value & 0x1F);
      if (link_ != nullptr && ((old ^ mcr_) & (mcr::Dtr | mcr::Rts | mcr::Loop))) {
        // In loop mode the chip's outputs are held inactive on the line.
        const bool loop = (mcr_ & mcr::Loop) != 0;
        link_->SetModemControl(!loop && (mcr_ & mcr::Dtr), !loop && (mcr_ & mcr::Rts));
      }
      if ((old ^ mcr_) & (mcr::Loop | mcr::Dtr | mcr::Rts | mcr::Out1 | mcr::Out2)) {
        SyncModemLines();
      }
      Rewire();
      Update();
      return;
    }
    case uart_reg::Scr:
      if (config_.variant != UartVariant::Uart8250) scr_ = value;
      return;
    default:
      return;  // LSR and MSR writes are the factory's test mode
  }
}

// ---- interrupt identification ----------------------------------------------------

std::uint8_t Uart16550::IdentifyCauses(unsigned enabledCauses) {
  // IIR bits 0-3 for every set of enabled pending causes, by the chip's
  // priorities: line status, received data, character time-out, transmit
  // empty, modem status.
  static constexpr std::array<std::uint8_t, 32> Priority = [] {
    std::array<std::uint8_t, 32> t{};
    for (unsigned c = 0; c < t.size(); ++c) {
      t[c] = (c & cause::LineStatus)      ? iir::LineStatus
             : (c & cause::ReceivedData)  ? iir::ReceivedData
             : (c & cause::CharTimeout)   ? iir::CharTimeout
             : (c & cause::TransmitEmpty) ? iir::TransmitEmpty
             : (c & cause::ModemStatus)   ? iir::ModemStatus
                                          : iir::NonePending;
    }
    return t;
  }();
  return Priority[enabledCauses & 0x1F];
}

std::uint8_t Uart16550::CausesFromState() const {
  std::uint8_t c = 0;
  if (lsrErrors_ & lsr::Errors) c |= cause::LineStatus;
  if (!rx_.Empty()) {
    // With a working FIFO, data below the trigger level is no cause until
    // the time-out says it has waited four character times.
    if (!realFifo_ || rx_.Count() >= trigger_) {
      c |= cause::ReceivedData;
    } else if (timeoutPending_) {
      c |= cause::CharTimeout;
    }
  }
  if (msr_ & msr::Deltas) c |= cause::ModemStatus;
  return c;
}

Uart16550::Status Uart16550::Derived() const {
  // The identification by the datasheet's priority chain, straight from the
  // enables and the state behind each cause.
  const bool thrEmpty = (causes_ & cause::TransmitEmpty) != 0;
  std::uint8_t id = iir::NonePending;
  if ((ier_ & ier::LineStatus) && (lsrErrors_ & lsr::Errors)) {
    id = iir::LineStatus;
  } else if ((ier_ & ier::ReceivedData) && !rx_.Empty() &&
             (!realFifo_ || rx_.Count() >= trigger_)) {
    id = iir::ReceivedData;
  } else if ((ier_ & ier::ReceivedData) && !rx_.Empty() && timeoutPending_) {
    id = iir::CharTimeout;
  } else if ((ier_ & ier::TransmitEmpty) && thrEmpty) {
    id = iir::TransmitEmpty;
  } else if ((ier_ & ier::ModemStatus) && (msr_ & msr::Deltas)) {
    id = iir::ModemStatus;
  }
  const bool irq = (mcr_ & (mcr::Out2 | mcr::Loop)) == mcr::Out2 && id != iir::NonePending;
  return {static_cast<std::uint8_t>(id | fifoIdBits_), LineStatusFromState(), irq,
          TimedFromState()};
}

void Uart16550::Rewire() {
  // On the PC the INTR pin reaches the bus only through the OUT2 gate; in
  // loop mode OUT2 is cut off from the pin.
  gateOpen_ = (mcr_ & (mcr::Out2 | mcr::Loop)) == mcr::Out2;
  direct_ = !config_.paced && link_ != nullptr && !(mcr_ & mcr::Loop) && !(lcr_ & lcr::Break) &&
            trace_ == nullptr;
  // In loop mode nothing goes to the line, and with a break held the chip
  // shifts into the void: the line's queue does not matter then (a break
  // is timed by TEMT with interrupts off, and must not wait on a caller).
  lineQueues_ = link_ != nullptr && !(mcr_ & mcr::Loop) && !(lcr_ & lcr::Break) && link_->Queues();
  // Such a line takes the general path, so that with a line that holds
  // nothing (a loopback) the fast path's LSR read stays a load.
  slowPath_ = (lcr_ & lcr::Dlab) || trace_ != nullptr || lineQueues_;
  SetSlow(SlowNeeded());
}

std::uint8_t Uart16550::LineStatusFromState() const {
  std::uint8_t v = lsrErrors_;
  if (!rx_.Empty()) v |= lsr::DataReady;
  if (tx_.Empty()) v |= lsr::Thre;
  if (tx_.Empty() && !tsrBusy_) v |= lsr::Temt;
  // The 16550A's FIFO error bit: a parity, framing or break error waits.
  // (The chip ties errors to their characters in the FIFO; the model keeps
  // them together until the next LSR read, which is all a driver can see.)
  if (RealFifo() && (lsrErrors_ & (lsr::Parity | lsr::Framing | lsr::Break))) {
    v |= lsr::FifoError;
  }
  return v;
}

void Uart16550::IrqChangedTraced(bool level) {
  irqLevel_ = level;
  TraceLine(level ? "irq up" : "irq down", config_.irq, 0);
  machine_.DriveIrq(irqInput_, level);
}

}  // namespace platform
