#include "platform/pc/machine.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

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
  // boundary_.due is kept by Update with every change of what it depends on.
  while (boundary_.due) {
    std::uint8_t level = master_.Acknowledge();
    std::uint8_t vector = static_cast<std::uint8_t>(master_.VectorBase() + level);
    // The master's IR2 is the slave asking: the slave names the level.
    const bool cascade = level == 2;
    if (cascade) {
      level = slave_.Acknowledge();
      vector = static_cast<std::uint8_t>(slave_.VectorBase() + level);
    }
    ++delivered_;
    // The CPU pushes the flags, clears IF and calls through the vector; the
    // IRET at the end restores the flag as it was (on).
    interruptFlag_ = false;
    inHandler_ = true;
    cascade ? UpdateThroughSlave() : Update();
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

// ---- time ---------------------------------------------------------------------------

std::int32_t Machine::TickCount() {
  SwitchOn();
  return TicksAt((clock_->DayOffset() + clock_->Now()) % NsPerDay);
}

TimeNs Machine::NextEvent() {
  SwitchOn();
  TimeNs next = Never;
  for (const Device* d : bus_.Devices()) next = std::min(next, d->NextEvent());
  const TimeNs now = clock_->Now();
  const TimeNs day = (clock_->DayOffset() + now) % NsPerDay;
  const TimeNs tick = TickStart(std::int64_t{TicksAt(day)} + 1);
  return std::min(next, now + (tick - day));
}

void Machine::AdvanceTo(TimeNs when) {
  SwitchOn();
  if (virtualClock_ == nullptr) return;
  for (;;) {
    TimeNs next = Never;
    for (const Device* d : bus_.Devices()) next = std::min(next, d->NextEvent());
    if (next > when) break;
    MoveVirtualClock(next);
    ForDevices([next](Device* d) { d->Advance(next); });
    if (interruptFlag_ && !inHandler_) DeliverInterrupts();
  }
  MoveVirtualClock(when);
  ForDevices([when](Device* d) { d->Advance(when); });
  if (interruptFlag_ && !inHandler_) DeliverInterrupts();
}

void Machine::AdvanceTime(TimeNs delta) {
  AdvanceTo(Now() + delta);
}

void Machine::SpinAgain() {
  SwitchOn();
  if (virtualClock_ != nullptr) {
    ForDevices([](Device* d) { d->Poll(); });
    if (!clockMoved_) AdvanceTo(NextEvent());
  } else {
    // On the real clock time moves by itself: a poll that repeats catches
    // up with what came due, and looks at the outside world (a system
    // call) once in MinimumWait, however fast the program spins.
    const TimeNs now = clock_->Now();
    if (lookedOutside_ == Never || now - lookedOutside_ >= MinimumWait) {
      LookOutside(0);
    } else {
      // What comes due goes to the links' queues, to leave with the next
      // look outside.
      CatchUp(now);
      ForDevices([now](Device* d) { d->Advance(now); });
    }
  }
  clockMoved_ = false;
}

void Machine::Idle() {
  SwitchOn();
  if (idleWork_) idleWork_();
  if (virtualClock_ != nullptr) {
    // The program gives its time away: on the virtual clock it sleeps until
    // something happens.
    ForDevices([](Device* d) { d->Poll(); });
    AdvanceTo(NextEvent());
    spinKey_ = NoSpin;
  } else {
    // Waking for every character of a paced line would cost a wake-up and
    // a write per character; the catch-up keeps the line time, so the
    // program sleeps as long as the devices allow (some characters' time)
    // and hands the links their bytes in one write each.
    TimeNs lateness = Never;
    for (const Device* d : bus_.Devices()) {
      if (d->NextEvent() != Never) lateness = std::min(lateness, d->Lateness());
    }
    if (lateness == Never) lateness = 0;
    // What is queued goes out before the program sleeps (in the middle of
    // a paced stream it waits for the wake, and leaves with what comes due
    // meanwhile), and what the links brought is served first: the program
    // has work and should not sleep over it.
    if (lateness == 0) ForDevices([](Device* d) { d->Poll(); });
    const std::uint32_t before = delivered_;
    if (interruptFlag_ && !inHandler_) DeliverInterrupts();
    // A program that gives its time away twice in a row (the door asks
    // both multitaskers it knows of) has not yet looked at what the first
    // call brought: the second does not sleep over it.
    const bool news = newsFromIdle_;
    newsFromIdle_ = delivered_ != before;
    if (newsFromIdle_ || news) return;
    const TimeNs now = Now();
    const TimeNs next = NextEvent();
    LookOutside(next > now ? std::max({next - now, lateness, MinimumWait}) : 0);
    if (interruptFlag_ && !inHandler_) DeliverInterrupts();
    newsFromIdle_ = delivered_ != before;
    return;
  }
  if (interruptFlag_ && !inHandler_) DeliverInterrupts();
}

void Machine::LookOutside(TimeNs wait) {
  WaitOutside(wait);
  // The devices poll their links after the catch-up: what it handed them
  // leaves in one write with what was queued before, and what arrived is
  // taken in as of now.
  const TimeNs now = clock_->Now();
  lookedOutside_ = now;
  CatchUp(now);
  ForDevices([](Device* d) { d->Poll(); });
  ForDevices([now](Device* d) { d->Advance(now); });
}

void Machine::CatchUp(TimeNs until) {
  for (;;) {
    TimeNs next = Never;
    for (const Device* d : bus_.Devices()) next = std::min(next, d->NextEvent());
    if (next > until) break;
    catchUp_ = next;
    ForDevices([next](Device* d) { d->Advance(next); });
    if (interruptFlag_ && !inHandler_) DeliverInterrupts();
  }
  catchUp_ = Never;
}

void Machine::WaitOutside(TimeNs duration) {
  waits_.clear();
  waitStarts_.clear();
  for (WaitSource* s : waitSources_) {
    waitStarts_.push_back(waits_.size());
    s->AddWaits(waits_);
  }
  if (waitSources_.empty()) {
    // Nothing to wake us but time: a millisecond at most, so that devices
    // without descriptors are still looked at often.
    if (duration > 0) {
      std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<TimeNs>(duration, 1'000'000)));
    }
    return;
  }
  // The next device event is never further than the next BIOS tick. A
  // signal ends the wait early (its handler is installed without
  // SA_RESTART), and the program sees it at the idle point that follows.
  const timespec timeout{static_cast<time_t>(duration / NsPerSecond),
                         static_cast<long>(duration % NsPerSecond)};
  if (::ppoll(waits_.data(), waits_.size(), &timeout, nullptr) < 0) return;
  for (std::size_t i = 0; i < waitSources_.size(); ++i) {
    const std::size_t end = i + 1 < waitSources_.size() ? waitStarts_[i + 1] : waits_.size();
    waitSources_[i]->WaitAnswered(waits_.data() + waitStarts_[i], end - waitStarts_[i]);
  }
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
