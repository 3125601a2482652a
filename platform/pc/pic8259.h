// The 8259A programmable interrupt controller, as the PC/AT wires two of
// them: the master at 20h-21h (IRQ 0-7, vectors 08h-0Fh) and the slave at
// A0h-A1h (IRQ 8-15, vectors 70h-77h) with its output on the master's IR2.
//
// The BIOS has initialised both before any program runs: edge-triggered,
// fully nested, normal (not automatic) end of interrupt. What a program does
// after that is mask (OCW1), end interrupts (OCW2) and read IRR/ISR (OCW3);
// a fresh ICW1 sequence is accepted too.
#pragma once

#include <cstdint>

namespace platform {

namespace pic {
constexpr std::uint8_t NonSpecificEoi = 0x20;
constexpr std::uint8_t SpecificEoi = 0x60;  // low three bits name the level
constexpr std::uint8_t ReadIrr = 0x0A;
constexpr std::uint8_t ReadIsr = 0x0B;
constexpr std::uint8_t Icw1 = 0x10;  // bit 4 of a command write starts initialisation
}  // namespace pic

class Pic8259 {
 public:
  // As the BIOS left it: its vectors from vectorBase, the levels in mask
  // masked, nothing requested or in service.
  constexpr Pic8259(std::uint8_t vectorBase, std::uint8_t mask)
      : imr_(mask), vectorBase_(vectorBase), allowed_(static_cast<std::uint8_t>(~mask)) {}
  constexpr explicit Pic8259(std::uint8_t vectorBase) : Pic8259(vectorBase, 0) {}

  // Port access: offset 0 (20h/A0h) command and IRR/ISR read, offset 1
  // (21h/A1h) the mask register and the initialisation words.
  std::uint8_t Read(std::uint8_t offset) const;
  void Write(std::uint8_t offset, std::uint8_t value) {
    // The handler's end of interrupt comes once per interrupt, and is taken
    // before the rest of the command decode.
    if (offset == 0 && value == pic::NonSpecificEoi) {
      EndOfInterrupt();
    } else {
      WriteRegister(offset, value);
    }
    Update();
  }

  // The level of input line ir. In edge mode a rising edge sets the request
  // bit, and it stays set (while masked, while the CPU has interrupts off,
  // even when the line drops again) until the CPU acknowledges it.
  void SetLine(std::uint8_t ir, bool level) {
    const auto bit = static_cast<std::uint8_t>(1u << (ir & 7));
    if (level) {
      RaiseInput(bit);
    } else {
      LowerInput(bit);
    }
  }
  // The same, one level at a time, for the input in bit (1 << ir). A rising
  // edge is a new request (the result says whether there was one); the line
  // falling changes nothing but the line, since the request it made stays
  // latched.
  bool RaiseInput(std::uint8_t bit) {
    if (lines_ & bit) return false;
    lines_ |= bit;
    irr_ |= bit;
    Update(Change::Request, bit);
    return true;
  }
  void LowerInput(std::uint8_t bit) { lines_ = static_cast<std::uint8_t>(lines_ & ~bit); }

  // The highest-priority request that may interrupt now (unmasked and above
  // everything in service), or -1.
  int PendingLevel() const;
  // The INT output. It changes only when IRR, ISR or IMR do, so it is worked
  // out then, and the CPU's test before every instruction boundary the
  // machine models is one load.
  bool Output() const { return output_; }

  // The CPU's interrupt acknowledge: the request moves to in-service.
  // Returns the level taken.
  std::uint8_t Acknowledge() {
    const unsigned request = irr_ & allowed_;
    if (request == 0) return 7;  // a spurious request answers as level 7
    const unsigned bit = request & (0u - request);
    irr_ = static_cast<std::uint8_t>(irr_ & ~bit);
    isr_ = static_cast<std::uint8_t>(isr_ | bit);
    Update(Change::Acknowledge, bit);
    return static_cast<std::uint8_t>(__builtin_ctz(bit));  // bit is not 0
  }

  std::uint8_t Irr() const { return irr_; }
  std::uint8_t Isr() const { return isr_; }
  std::uint8_t Imr() const { return imr_; }
  std::uint8_t VectorBase() const { return vectorBase_; }

 private:
  // What changed since the output was last worked out.
  enum class Change : std::uint8_t {
    Registers,    // IMR, ISR or IRR through the ports
    Request,      // a new request in IRR, nothing else
    Acknowledge,  // the highest allowed request moved to in-service
  };

  void WriteRegister(std::uint8_t offset, std::uint8_t value);
  // The highest level in service (the lowest bit) is done: what a
  // non-specific end of interrupt means, however it is written.
  void EndOfInterrupt() { isr_ = static_cast<std::uint8_t>(isr_ & (isr_ - 1u)); }

  std::uint8_t irr_ = 0;
  std::uint8_t isr_ = 0;
  std::uint8_t imr_ = 0;
  std::uint8_t lines_ = 0;
  std::uint8_t vectorBase_;
  bool readIsr_ = false;
  // Initialisation: which ICW the next data-port write is (0: none).
  std::uint8_t initStep_ = 0;
  bool needIcw4_ = false;
  bool single_ = false;
  bool output_ = false;
  // The levels that may interrupt now: unmasked and above everything in
  // service. It changes with IMR and ISR only, so a new request is tested
  // against it with one AND.
  std::uint8_t allowed_ = 0xFF;

  // A request interrupts when it is unmasked and of higher priority (a lower
  // level) than the highest level in service: below the lowest ISR bit.
  static unsigned Below(unsigned isr) { return isr == 0 ? 0xFFu : (isr & (0u - isr)) - 1u; }
  // The one place the INT output is worked out, after every change of IRR,
  // ISR or IMR; bit is the level a request or an acknowledge concerns.
  void Update(Change change = Change::Registers, unsigned bit = 0) {
    switch (change) {
      case Change::Request:
        // IMR and ISR are as they were, and so are the levels allowed: a new
        // request can only raise the output.
        if (bit & allowed_) output_ = true;
        return;
      case Change::Acknowledge:
        // The level taken was the highest request allowed, and it is now the
        // highest in service: only the levels above it may interrupt it, and
        // nothing above it is left to ask, so the output falls.
        allowed_ = static_cast<std::uint8_t>(~unsigned{imr_} & (bit - 1u));
        output_ = false;
        return;
      case Change::Registers:
        allowed_ = static_cast<std::uint8_t>(~unsigned{imr_} & Below(isr_));
        output_ = (irr_ & allowed_) != 0;
        return;
    }
  }
};

// The pair as the AT wires it: the slave's output is the master's IR2 (the
// cascade), IRQ 2 on the bus reaches the slave's IR1 (IRQ 9), and the ports
// 20h-21h and A0h-A1h reach them by bit 7 (which controller) and bit 0
// (which register). The BIOS left every IRQ but the timer, keyboard,
// cascade and (on the slave) the clock and disk masked.
class InterruptControllers {
 public:
  // The controller input an IRQ line reaches, worked out once by a device
  // that drives its line for every character.
  class Input {
   private:
    friend class InterruptControllers;
    Pic8259* pic = nullptr;  // for a line that goes nowhere: the spare controller
    std::uint8_t bit = 0;    // 1 << the controller input
    bool slave = false;
  };
  Input InputFor(std::uint8_t irq) {
    Input in;
    in.pic = &nowhere_;
    if (irq < 8 && irq != 2) {
      in.pic = &master_;
      in.bit = static_cast<std::uint8_t>(1u << irq);
    } else if (irq < 16) {
      in.pic = &slave_;
      in.bit = static_cast<std::uint8_t>(1u << (irq == 2 ? 1 : irq - 8));
      in.slave = true;
    }
    return in;
  }
  // A rising edge on the line: the result says whether it was a new request
  // (after which the master's output may have risen).
  bool Raise(Input in) {
    if (!in.pic->RaiseInput(in.bit)) return false;
    if (in.slave) Cascade();
    return true;
  }
  // Edge-triggered: the request stays, and so do both outputs.
  void Lower(Input in) { in.pic->LowerInput(in.bit); }

  std::uint8_t Read(std::uint16_t port) const {
    return (port & 0x80 ? slave_ : master_).Read(static_cast<std::uint8_t>(port & 1));
  }
  void Write(std::uint16_t port, std::uint8_t value) {
    if (port & 0x80) {
      slave_.Write(static_cast<std::uint8_t>(port & 1), value);
      Cascade();
    } else {
      master_.Write(static_cast<std::uint8_t>(port & 1), value);
    }
  }

  // The master's INT output, the CPU's interrupt line.
  bool Output() const { return master_.Output(); }
  // The CPU's interrupt acknowledge: the vector of the level taken. The
  // master's IR2 is the slave asking: the slave then names the level.
  std::uint8_t Acknowledge() {
    const std::uint8_t level = master_.Acknowledge();
    if (level != 2) return static_cast<std::uint8_t>(master_.VectorBase() + level);
    const std::uint8_t slaveLevel = slave_.Acknowledge();
    Cascade();
    return static_cast<std::uint8_t>(slave_.VectorBase() + slaveLevel);
  }

  const Pic8259& Master() const { return master_; }
  const Pic8259& Slave() const { return slave_; }

 private:
  // After a change that reached the slave: its output, the master's IR2,
  // moves. (A master line leaves the cascade as it was.)
  void Cascade() { master_.SetLine(2, slave_.Output()); }

  Pic8259 master_{0x08, 0xB8};
  Pic8259 slave_{0x70, 0xBE};
  // What a line that reaches no controller drives (an IRQ number the AT
  // does not have): nothing reads it, so the edges need no test.
  Pic8259 nowhere_{0x00, 0xFF};
};

}  // namespace platform
