#include "platform/pc/machine.h"

#include <memory>

namespace platform {

// ---- the current machine ------------------------------------------------------

namespace {

// The machine module's state: the bare machine that is current when nothing
// else is built. It is made at compile time, switched off, so no code runs
// for it before main and it goes after every object the program built at
// start-up: whatever runs at start-up or at exit finds a current machine.
struct MachineState {
  Machine bare{Machine::SwitchedOff{}};
};
constinit MachineState state;

}  // namespace

constinit Machine* Machine::current_ = &state.bare;

bool Machine::HasCurrent() {
  return current_ != &state.bare;
}

void Machine::ResetBare() {
  if (current_ != &state.bare) return;
  std::destroy_at(&state.bare);
  std::construct_at(&state.bare, SwitchedOff{});
  current_ = &state.bare;
}

// ---- construction and power-on ---------------------------------------------

Machine::Machine(std::unique_ptr<Clock> clock) : clock_(std::move(clock)) {
  previous_ = current_;
  current_ = this;
  PowerOn();
}

Machine::~Machine() {
  // Newest first: a chip goes before the link it was given.
  while (!owned_.empty()) owned_.pop_back();
  if (current_ == this) current_ = previous_;
}

void Machine::PowerOn() {
  on_ = true;
  if (!clock_) clock_ = std::make_unique<VirtualClock>();
  virtualClock_ = clock_->IsVirtual() ? static_cast<VirtualClock*>(clock_.get()) : nullptr;
  static constexpr PortOps MasterPorts[2] = {{PicPorts::InPort, PicPorts::OutPort<0x20>},
                                             {PicPorts::InPort, PicPorts::OutPort<0x21>}};
  static constexpr PortOps SlavePorts[2] = {{PicPorts::InPort, PicPorts::OutPort<0xA0>},
                                            {PicPorts::InPort, PicPorts::OutPort<0xA1>}};
  bus_.PowerOn();
  bus_.Wire(0x20, 2, &picPorts_, MasterPorts);
  bus_.Wire(0xA0, 2, &picPorts_, SlavePorts);
  InstallSystemBios(*this, vectors_);
  Update();
}

std::uint8_t Machine::PicPorts::WakeIn(Device& d, std::uint16_t port) {
  Machine& m = static_cast<PicPorts&>(d).m_;
  m.PowerOn();
  return m.bus_.In(port);
}

void Machine::PicPorts::WakeOut(Device& d, std::uint16_t port, std::uint8_t value) {
  Machine& m = static_cast<PicPorts&>(d).m_;
  m.PowerOn();
  m.bus_.Out(port, value);
}

TimeNs Machine::ClockNow() {
  SwitchOn();
  if (virtualClock_ != nullptr) return virtualClock_->Now();
  return catchUp_ != Never ? catchUp_ : clock_->Now();
}

// ---- interrupts ---------------------------------------------------------------

void Machine::DeliverInterrupts() {
  // Whether an interrupt is due is kept by Update with every change of what
  // it depends on.
  while (boundary_.InterruptDue()) {
    const std::uint8_t vector = pics_.Acknowledge();
    ++delivered_;
    // The CPU pushes the flags, clears IF and calls through the vector; the
    // IRET at the end restores the flag as it was (on).
    interruptFlag_ = false;
    inHandler_ = true;
    Update();
    vectors_.RunHardware(vector, scratch_);
    inHandler_ = false;
    interruptFlag_ = true;
    Update();
  }
}

// ---- memory ----------------------------------------------------------------------

std::uint8_t Machine::PeekByte(std::uint16_t segment, std::uint16_t offset) {
  SwitchOn();
  const std::uint32_t linear = (std::uint32_t{segment} << 4) + offset;
  if (linear < 0x400) {
    const std::uint32_t v = vectors_.Get(static_cast<std::uint8_t>(linear / 4)).Packed();
    const unsigned byte = linear % 4;  // offset low, offset high, segment low, segment high
    return static_cast<std::uint8_t>(v >> (byte == 0 ? 0 : byte == 1 ? 8 : byte == 2 ? 16 : 24));
  }
  if (linear >= TickCountAddress && linear < TickCountAddress + 4) {
    // The low byte starts every read of the count.
    if (linear == TickCountAddress) Spin(TickSpin);
    // The halves of one read of the count come from one moment: the second
    // half of a read that the first started answers from the same value.
    std::int32_t ticks = 0;
    if (linear == TickCountAddress) {
      ticks = TickCount();
      tickLatch_ = ticks;
      tickLatchAt_ = Now();
    } else {
      ticks = (tickLatchAt_ == Now()) ? tickLatch_ : TickCount();
    }
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(ticks) >>
                                     (8 * (linear - TickCountAddress)));
  }
  return RomByte(linear, model_);
}

std::uint16_t Machine::PeekWord(std::uint16_t segment, std::uint16_t offset) {
  const std::uint8_t lo = PeekByte(segment, offset);
  const std::uint8_t hi = PeekByte(segment, static_cast<std::uint16_t>(offset + 1));
  return static_cast<std::uint16_t>(hi << 8 | lo);
}

// ---- free functions ----------------------------------------------------------------

FarPointer GetIntVec(std::uint8_t number) {
  return Machine::Current().GetVector(number);
}
void SetIntVec(std::uint8_t number, FarPointer pointer) {
  Machine::Current().SetVector(number, pointer);
}
void Intr(std::uint8_t number, Registers& regs) {
  Machine::Current().Interrupt(number, regs);
}
std::uint8_t PeekByte(std::uint16_t segment, std::uint16_t offset) {
  return Machine::Current().PeekByte(segment, offset);
}
std::uint16_t PeekWord(std::uint16_t segment, std::uint16_t offset) {
  return Machine::Current().PeekWord(segment, offset);
}
FarPointer DataAddress(void* block, std::uint16_t size) {
  return Machine::Current().DataAddress(block, size);
}

}  // namespace platform
