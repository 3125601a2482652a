#include "platform/pc/uart16550.h"

#include <array>

namespace platform {

namespace {
constexpr std::uint8_t Triggers[4] = {1, 4, 8, 14};
}

Uart16550::Uart16550(Machine& machine, const UartConfig& config, Link* link)
    : machine_(machine), config_(config), irqInput_(machine.IrqInputFor(config.irq)), link_(link) {
  machine_.Claim(config_.base, 8, this, Ports.data());
  if (link_ != nullptr) {
    link_->SetListener(this);
    lineHolds_ = link_->Holding();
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
    case uart_reg::Fcr:
      return WriteFifoControl(value);
    case uart_reg::Lcr:
      return WriteLineControl(value);
    case uart_reg::Mcr:
      return WriteModemControl(value);
    case uart_reg::Scr:
      if (config_.variant != UartVariant::Uart8250) scr_ = value;
      return;
    default:
      return;  // LSR and MSR writes are the factory's test mode
  }
}

void Uart16550::WriteFifoControl(std::uint8_t value) {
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
}

void Uart16550::WriteLineControl(std::uint8_t value) {
  Trace("lcr", value, 0);
  const bool breakChange = ((lcr_ ^ value) & lcr::Break) != 0;
  lcr_ = value;
  if (breakChange && link_ != nullptr) link_->SetBreak((value & lcr::Break) != 0);
  Rewire();
  FormatChanged();
}

void Uart16550::WriteModemControl(std::uint8_t value) {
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
}

// ---- interrupt identification ----------------------------------------------------

// IIR bits 0-3 for a set of enabled pending causes, by the chip's
// priorities: line status, received data, character time-out, transmit
// empty, modem status.
constexpr std::uint8_t Uart16550::HighestCause(unsigned causes) {
  if (causes & cause::LineStatus) return iir::LineStatus;
  if (causes & cause::ReceivedData) return iir::ReceivedData;
  if (causes & cause::CharTimeout) return iir::CharTimeout;
  if (causes & cause::TransmitEmpty) return iir::TransmitEmpty;
  if (causes & cause::ModemStatus) return iir::ModemStatus;
  return iir::NonePending;
}

std::uint8_t Uart16550::IdentifyCauses(unsigned enabledCauses) {
  // Worked out once for every set, so that an update looks it up.
  static constexpr std::array<std::uint8_t, 32> Priority = [] {
    std::array<std::uint8_t, 32> t{};
    for (unsigned c = 0; c < t.size(); ++c) t[c] = HighestCause(c);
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
  // Such a line's LSR read asks the link (LinePorts), so that with a line
  // that holds nothing (a loopback) the fast path's LSR read stays a load.
  slowPath_ = (lcr_ & lcr::Dlab) || trace_ != nullptr;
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
