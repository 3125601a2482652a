// An 8250-family UART on the port bus: the 8250 (no scratch register), the
// 8250A/16450, the 16550 (FIFO bits present, FIFO unusable) and the 16550A
// (working 16-byte FIFOs). Its line side is a Link.
//
// Timing runs on the machine's clock. Paced, the transmitter shifts one
// character per character time at the programmed divisor and format, and the
// receiver takes one character per character time from the link (so a slow
// reader gets overruns, as on the PC). Unpaced (the default), a character is
// on the line as soon as the link takes it and the receiver fills whenever
// it has room; the 16550A's character time-out still waits four character
// times on the clock.
//
// The ports as the bus reaches them (the per-register tables and the paths
// a driver takes for every character) are uart16550_ports.cpp, the rest of
// the register side (the other registers, the interrupt identification)
// uart16550.cpp, the line side (time, the shift registers and FIFOs, the
// modem lines, the trace) uart16550_line.cpp.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

#include "platform/base/ring.h"
#include "platform/base/settings.h"
#include "platform/base/uart_registers.h"
#include "platform/links/link.h"
#include "platform/pc/machine.h"

namespace platform {

class Uart16550 final : public Device, public LinkListener {
 public:
  // Claims base .. base + 7 on the machine's bus. The link may be null (a
  // chip with nothing plugged in: no modem lines, nothing arrives).
  Uart16550(Machine& machine, const UartConfig& config, Link* link);
  ~Uart16550() override;
  Uart16550(const Uart16550&) = delete;
  Uart16550& operator=(const Uart16550&) = delete;

  std::uint8_t In(std::uint16_t port) override;
  void Out(std::uint16_t port, std::uint8_t value) override;
  TimeNs NextEvent() const override;
  // Paced, the characters that come due while the program sleeps are
  // caught up with and leave together: in the middle of a stream of them,
  // some characters' time late (at most a fiftieth of a second, below what
  // a caller notices) is only a delay at the caller's end. The first
  // character after a quiet line, and the last ones a driver has handed
  // over (it has switched the transmit interrupt off: nothing follows),
  // are met on time, so that a screen takes its line time at the caller
  // to the character and an echo is not held back.
  TimeNs Lateness() const override {
    if (!config_.paced || !continuing_ || !(ier_ & ier::TransmitEmpty)) return 0;
    return std::min<TimeNs>(24 * CharTime(), NsPerSecond / 50);
  }
  void Advance(TimeNs now) override;
  void Poll() override;
  void LinkChanged() override;
  void LinkHolding(bool holding) override;

  // ---- what a test may look at without touching a register ----
  const UartConfig& Config() const { return config_; }
  std::uint32_t Divisor() const;  // 1 to 65536
  std::uint8_t LineControl() const { return lcr_; }
  std::uint8_t ModemControl() const { return mcr_; }
  std::uint8_t InterruptEnable() const { return ier_; }
  bool FifoEnabled() const { return fifoOn_; }
  std::uint8_t ReceiveTrigger() const { return trigger_; }
  std::size_t ReceiveCount() const { return rx_.Count(); }
  bool IrqLevel() const { return irqLevel_; }
  // One character on the line at the programmed divisor and format.
  TimeNs CharTime() const;
  // Characters the line has taken from the transmitter (not those the
  // chip's loop-back mode kept inside).
  std::uint64_t BytesSent() const { return sent_; }
  // Whether the bus sends every access through the general path (a trace,
  // DLAB, timed work or line errors need it); a line that only holds bytes
  // of its own does not.
  bool OnGeneralPath() const { return slow_; }

  // What the chip would answer and drive, the way the registers see it:
  // kept up to date with every change (Held), or worked out afresh from
  // the FIFOs, the shift registers and the enables (Derived). The two must
  // always agree; a test holds the chip to that.
  struct Status {
    std::uint8_t iir;
    std::uint8_t lsr;
    bool irq;
    bool timed;  // something will happen by itself as time goes on
    friend bool operator==(const Status&, const Status&) = default;
  };
  Status Held() const { return {iir_, lsr_, irqLevel_, timed_}; }
  Status Derived() const;

  // Register writes, interrupts and line traffic, one line each, stamped
  // with the machine's time; null switches the trace off.
  void SetTrace(std::FILE* out) {
    trace_ = out;
    Rewire();
  }

 private:
  // The interrupt causes that are pending, enabled or not, each in the bit
  // of the IER enable that lets it through; the 16550A's character time-out
  // answers to the received-data enable.
  struct cause {
    static constexpr std::uint8_t ReceivedData = ier::ReceivedData;
    static constexpr std::uint8_t TransmitEmpty = ier::TransmitEmpty;
    static constexpr std::uint8_t LineStatus = ier::LineStatus;
    static constexpr std::uint8_t ModemStatus = ier::ModemStatus;
    static constexpr std::uint8_t CharTimeout = 0x10;
  };

  // Each register has its own read and write on the bus (Ports), so an
  // access needs no decoding; the per-character registers are handled
  // inline there, and everything that needs more than a load and a store is
  // a call of its own, so that the common accesses need no stack frame.
  template <std::uint8_t Reg>
  std::uint8_t Read(std::uint16_t port);
  template <std::uint8_t Reg>
  void Write(std::uint8_t value);
  template <std::uint8_t Reg>
  static std::uint8_t PortRead(Device& d, std::uint16_t port) {
    return static_cast<Uart16550&>(d).Read<Reg>(port);
  }
  template <std::uint8_t Reg>
  static void PortWrite(Device& d, std::uint16_t, std::uint8_t value) {
    static_cast<Uart16550&>(d).Write<Reg>(value);
  }
  // The table of those reads and writes, with this read of LSR (the
  // chip's own, or one that also asks the line).
  using PortReadFn = std::uint8_t (*)(Device&, std::uint16_t);
  static constexpr std::array<PortOps, 8> FastPorts(PortReadFn lsrRead);
  static const std::array<PortOps, 8> Ports;
  // Every register through the general path (InSlow, OutSlow): the bus
  // answers the chip's ports through these while slow_ holds.
  template <std::uint8_t Reg>
  static std::uint8_t PortReadSlow(Device& d, std::uint16_t) {
    return static_cast<Uart16550&>(d).InSlow(Reg);
  }
  template <std::uint8_t Reg>
  static void PortWriteSlow(Device& d, std::uint16_t, std::uint8_t value) {
    static_cast<Uart16550&>(d).OutSlow(Reg, value);
  }
  static const PortOps SlowPorts[8];
  // Ports but for LSR, whose read asks a link that holds bytes of its own
  // whether the caller has them (TEMT waits for the line too).
  static std::uint8_t PortReadLineStatusOfTheLine(Device& d, std::uint16_t port) {
    return static_cast<Uart16550&>(d).ReadLineStatusOfTheLine(port);
  }
  static const std::array<PortOps, 8> LinePorts;
  // Ports but for LSR, whose read clears TEMT: the link holds bytes of
  // its own (it says when it starts and stops), so the caller has not got
  // them all yet.
  static std::uint8_t PortReadLineStatusOfAHeldLine(Device& d, std::uint16_t port) {
    return static_cast<Uart16550&>(d).ReadLineStatusOfAHeldLine(port);
  }
  static const std::array<PortOps, 8> HeldLinePorts;
  bool SlowNeeded() const { return timed_ || slowPath_ || lsrErrors_ != 0; }
  // The one place slow_ changes: the bus is told which table answers.
  void SetSlow(bool slow) {
    slow_ = slow;
    const PortOps* table = slow           ? SlowPorts
                           : !lineQueues_ ? Ports.data()
                           : lineHolds_   ? HeldLinePorts.data()
                                          : LinePorts.data();
    if (table == table_) return;
    table_ = table;
    machine_.Reclaim(this, table);
  }
  std::uint8_t ReadLineStatusOfTheLine(std::uint16_t port);
  std::uint8_t ReadLineStatusOfAHeldLine(std::uint16_t port);
  [[gnu::noinline]] std::uint8_t InSlow(std::uint8_t reg);
  [[gnu::noinline]] void OutSlow(std::uint8_t reg, std::uint8_t value);
  std::uint8_t ReadNow(std::uint8_t reg);
  // The read of a status register under way is a poll (the port is reg's).
  void NotePoll(std::uint8_t reg) {
    machine_.NotePoll(static_cast<std::uint16_t>(config_.base + reg));
  }
  std::uint8_t ReadLineStatus();
  std::uint8_t ReadInterruptId();
  void WriteNow(std::uint8_t reg, std::uint8_t value);
  [[gnu::noinline]] std::uint8_t ReadLineStatusClearingErrors();
  [[gnu::noinline]] std::uint8_t WithTheLine(std::uint8_t v);
  std::uint8_t AcknowledgeTransmitEmpty();
  // The rarer ends of an acknowledge, out of line (they answer id): an
  // Update after a change of the pending causes alone, a traced IRQ edge.
  [[gnu::noinline]] std::uint8_t UpdateCauses(std::uint8_t id);
  [[gnu::noinline]] std::uint8_t IrqFellTraced(std::uint8_t id);
  [[gnu::noinline]] std::uint8_t ReadRegister(std::uint8_t reg);
  [[gnu::noinline]] void WriteRegister(std::uint8_t reg, std::uint8_t value);
  void WriteFifoControl(std::uint8_t value);
  void WriteLineControl(std::uint8_t value);
  void WriteModemControl(std::uint8_t value);
  void WriteInterruptEnable(std::uint8_t value);
  [[gnu::noinline]] void WriteInterruptEnableTraced(std::uint8_t value);
  [[gnu::noinline]] void WriteTransmitHolding(std::uint8_t value);
  [[gnu::noinline]] void WriteTransmitHoldingThroughFifo(std::uint8_t value);
  bool RealFifo() const { return realFifo_; }
  std::size_t ReceiveRoom() const { return RealFifo() ? 16 : 1; }
  std::size_t TransmitRoom() const { return RealFifo() ? 16 : 1; }
  // Worked out from scratch, by the chip's priorities.
  std::uint8_t CausesFromState() const;
  std::uint8_t LineStatusFromState() const;
  bool TimedFromState() const {
    if (config_.paced && ((tsrBusy_ && !tsrBlocked_) || rsrBusy_)) return true;
    return realFifo_ && !rx_.Empty() && !timeoutPending_;
  }
  // What changed since the registers' view was last worked out.
  enum class Change : std::uint8_t {
    // The FIFOs, the shift registers, the line errors, the modem status,
    // the FIFO mode or the OUT2 gate: everything is worked out again.
    State,
    // Only the enabled pending causes, and they did change.
    Causes,
    // Only the enables, or a cause raised that may already have been
    // pending: perhaps nothing changed.
    MaybeCauses,
    // Only the transmit shift register filled or emptied, unpaced, with THR
    // empty: nothing but TEMT can follow from it.
    ShiftRegister,
  };
  // The one place that works out what the registers show (LSR, IIR) and
  // the IRQ output, after every change; the machine hears only a new
  // level.
  [[gnu::always_inline]] void Update(Change change = Change::State) {
    if (change == Change::ShiftRegister) {
      lsr_ = static_cast<std::uint8_t>(tsrBusy_ ? lsr_ & ~lsr::Temt : lsr_ | lsr::Temt);
      return;
    }
    if (change == Change::State) {
      lsr_ = LineStatusFromState();
      timed_ = TimedFromState();
      SetSlow(SlowNeeded());
      causes_ = static_cast<std::uint8_t>(CausesFromState() | (causes_ & cause::TransmitEmpty));
    }
    const auto pending = static_cast<std::uint8_t>(causes_ & enabled_);
    // IIR and the IRQ output follow the enabled pending causes alone, once
    // the state behind them is as it was: a handler's IER off and on again,
    // or a transmit-empty cause raised again while it is pending, changes
    // nothing else.
    if (change == Change::MaybeCauses && pending == pending_) return;
    pending_ = pending;
    const std::uint8_t id = IdentifyCauses(pending);
    iir_ = static_cast<std::uint8_t>(id | fifoIdBits_);
    const bool level = gateOpen_ && id != iir::NonePending;
    if (level != irqLevel_) IrqChanged(level);
  }
  static std::uint8_t IdentifyCauses(unsigned enabledCauses);
  static constexpr std::uint8_t HighestCause(unsigned causes);
  // The IRQ output moves to level (a change): the machine hears the edge.
  [[gnu::always_inline]] void IrqChanged(bool level) {
    if (trace_ != nullptr) [[unlikely]]
      return IrqChangedTraced(level);
    irqLevel_ = level;
    level ? machine_.RaiseIrq(irqInput_) : machine_.LowerIrq(irqInput_);
  }
  [[gnu::noinline]] void IrqChangedTraced(bool level);
  // Works out the conditions the fast transmit path and the IRQ gate need
  // after a change of MCR, LCR or tracing.
  void Rewire();
  void StartTransmit(TimeNs at);
  bool PutOnLine(std::uint8_t byte);
  void StartReceive(TimeNs at);
  void Received(std::uint8_t byte, std::uint8_t errors, TimeNs at);
  void ClearReceive();
  void ClearTransmit();
  void SyncModemLines();
  void FormatChanged();
  void Trace(const char* what, unsigned a, unsigned b) {
    if (trace_ != nullptr) [[unlikely]]
      TraceLine(what, a, b);
  }
  [[gnu::cold]] void TraceLine(const char* what, unsigned a, unsigned b);

  Machine& machine_;
  UartConfig config_;
  Machine::IrqInput irqInput_;
  Link* link_;
  std::FILE* trace_ = nullptr;

  std::uint8_t ier_ = 0;
  std::uint8_t lcr_ = 0;
  std::uint8_t mcr_ = 0;
  std::uint8_t scr_ = 0;
  std::uint8_t dll_ = 0x0C;
  std::uint8_t dlm_ = 0x00;
  std::uint8_t lsrErrors_ = 0;  // OE, PE, FE, BI since the last LSR read
  std::uint8_t msr_ = 0;
  std::uint8_t lastRbr_ = 0;
  bool fifoOn_ = false;
  // Follow fifoOn_: the FIFOs really work (a 16550A), and IIR bits 6-7.
  bool realFifo_ = false;
  std::uint8_t fifoIdBits_ = 0;
  std::uint8_t trigger_ = 1;
  bool timeoutPending_ = false;
  TimeNs lastReceiveActivity_ = 0;
  bool advancing_ = false;

  // What the registers show, kept by Update: the pending causes (transmit
  // empty is set and cleared only where it happens, the others follow the
  // state), the enables in the same bits, IIR, LSR, the IRQ output and
  // whether time has work for the chip.
  std::uint8_t causes_ = 0;
  std::uint8_t enabled_ = 0;
  // The enabled pending causes that IIR and the IRQ output were last
  // worked out from.
  std::uint8_t pending_ = 0;
  std::uint8_t iir_ = iir::NonePending;
  std::uint8_t lsr_ = lsr::Thre | lsr::Temt;
  bool irqLevel_ = false;
  bool timed_ = false;
  // An access must take the general path: timed work is waiting, DLAB is
  // set (registers 0 and 1 are the divisor), a trace is on, the link
  // or line errors wait for the LSR read that clears them; slowPath_ is
  // the part of it that only LCR and tracing change. The bus then answers
  // the chip's ports through SlowPorts; else through Ports, or for a link
  // that can hold bytes of its own LinePorts (its LSR read asks the link)
  // and, while the link says it holds some, HeldLinePorts.
  bool slow_ = false;
  bool slowPath_ = false;
  // The table the bus answers the chip's ports through.
  const PortOps* table_ = Ports.data();
  // OUT2 on and loop mode off: the chip's INTR reaches the IRQ line.
  bool gateOpen_ = false;
  // A THR write into an empty transmitter may go straight to the link:
  // unpaced, a link plugged in, neither loop mode nor a break, no trace.
  bool direct_ = false;
  // The link can hold bytes after the chip is done with them (a socket, a
  // terminal): TEMT waits for the link too.
  bool lineQueues_ = false;
  // It holds some now, as it last said.
  bool lineHolds_ = false;
  // The LSR values read while it held them, ORed, since the chip last
  // handed it a byte: a read that found TEMT set there is a question to
  // the line whether the caller has everything, put to it at the next
  // poll (then it reports when it has emptied).
  std::uint8_t heldReads_ = 0;

  // The FIFOs; without a working FIFO only their first byte is used (RBR
  // and THR).
  ByteRing<16> rx_;
  ByteRing<16> tx_;

  // The transmit shift register.
  bool tsrBusy_ = false;
  std::uint64_t sent_ = 0;
  bool tsrBlocked_ = false;  // shifted out, but the link has not taken it yet
  std::uint8_t tsr_ = 0;
  TimeNs tsrDone_ = 0;
  // The character in the shift register started as the one before it
  // ended: the line has not been quiet since.
  bool continuing_ = false;
  // The receive shift register (paced only).
  bool rsrBusy_ = false;
  std::uint8_t rsr_ = 0;
  std::uint8_t rsrErrors_ = 0;
  TimeNs rsrDone_ = 0;
};

}  // namespace platform
