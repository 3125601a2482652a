#include "platform/pc/machine.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace platform {

namespace {

// A device without ops of its own, through its virtual In and Out.
constexpr PortOps ThroughDevice{
    [](Device& d, std::uint16_t port) { return d.In(port); },
    [](Device& d, std::uint16_t port, std::uint8_t value) { d.Out(port, value); }};

// Microseconds keep the product inside 64 bits: a day has 8.64e10 of them,
// times 1573040 is about 1.4e17.
std::int32_t TicksAt(TimeNs dayNs) {
  const std::uint64_t us = dayNs / 1000;
  return static_cast<std::int32_t>(us * static_cast<std::uint64_t>(TicksPerDay) /
                                   (NsPerDay / 1000));
}

// The first moment (ns after midnight) at which the count reads tick.
TimeNs TickStart(std::int64_t tick) {
  if (tick >= TicksPerDay) return NsPerDay;
  const std::uint64_t usPerDay = NsPerDay / 1000;
  const auto t = static_cast<std::uint64_t>(tick);
  const std::uint64_t us = (t * usPerDay + TicksPerDay - 1) / TicksPerDay;
  return us * 1000;
}

}  // namespace

// ---- construction and the BIOS --------------------------------------------

Machine::Machine(std::unique_ptr<Clock> clock) : clock_(std::move(clock)) {
  floatingPage_.fill({ThroughDevice, &floatingBus_});
  if (!clock_) clock_ = std::make_unique<VirtualClock>();
  virtualClock_ = clock_->IsVirtual() ? static_cast<VirtualClock*>(clock_.get()) : nullptr;
  RebuildDecode();
  previous_ = current_;
  current_ = this;
  InstallBios();
}

Machine::~Machine() {
  // Newest first: a chip goes before the link it was given.
  while (!owned_.empty()) owned_.pop_back();
  if (current_ == this) current_ = previous_;
}

Machine* Machine::current_ = nullptr;
Machine* Machine::fallback_ = nullptr;

// The bare machine is built before any other static object of the program
// (and so goes after all of them), so that whatever runs at start-up or at
// exit finds a current machine.
struct FallbackMachine {
  Machine machine;
  FallbackMachine() { Machine::fallback_ = &machine; }
};
[[gnu::init_priority(101)]] FallbackMachine fallbackMachine;

void Machine::InstallBios() {
  // The BIOS's default for an IRQ that nobody claimed: end the interrupt at
  // the controller(s) that raised it, so one stray edge does not block its
  // level and everything below it for good.
  auto eoi = [this](bool slave) {
    return [this, slave](Registers&) {
      if (slave) Out(0xA0, pic::NonSpecificEoi);
      Out(0x20, pic::NonSpecificEoi);
    };
  };
  auto bios = [this](std::string_view name, std::uint16_t offset, InterruptHandler h) {
    Registered r;
    r.name = std::string(name);
    r.pointer = FarPointer{offset, 0xF000};
    r.code = std::make_unique<Code>();
    r.code->handler = std::move(h);
    registry_.push_back(std::move(r));
    return registry_.back().pointer;
  };
  const FarPointer iret = bios("bios.iret", 0xFF53, [](Registers&) {});
  const FarPointer irqMaster = bios("bios.irq_master", 0xFEA5, eoi(false));
  const FarPointer irqSlave = bios("bios.irq_slave", 0xE990, eoi(true));
  const FarPointer int15 = bios("bios.int15", 0xF859, [this](Registers& r) {
    const auto ah = static_cast<std::uint8_t>(r.ax >> 8);
    if (ah == 0xC0 && model_.hasConfigTable) {
      r.es = ConfigTableAddress.segment;
      r.bx = ConfigTableAddress.offset;
      r.ax &= 0x00FF;
      r.carry = false;
    } else if (r.ax == 0x1000) {
      Idle();  // a multitasker's "give up the time slice"; the BIOS ignores it
    } else {
      r.ax = static_cast<std::uint16_t>((r.ax & 0x00FF) | 0x8600);  // function not supported
      r.carry = true;
    }
  });
  const FarPointer int2f = bios("bios.int2f", 0xF841, [this](Registers& r) {
    if (r.ax == 0x1680) Idle();  // release time slice: nobody answers under plain DOS
  });
  for (int i = 0; i < 256; ++i) biosVectors_[i] = iret;
  for (int i = 0x08; i <= 0x0F; ++i) biosVectors_[i] = irqMaster;
  for (int i = 0x70; i <= 0x77; ++i) biosVectors_[i] = irqSlave;
  biosVectors_[0x15] = int15;
  biosVectors_[0x2F] = int2f;
  for (int i = 0; i < 256; ++i) SetVector(static_cast<std::uint8_t>(i), biosVectors_[i]);
  // The BIOS left every IRQ but the timer, keyboard, cascade and (on the
  // slave) the clock and disk masked.
  master_.Write(1, 0xB8);
  slave_.Write(1, 0xBE);
  Settle();
}

// ---- port bus ---------------------------------------------------------------

void Machine::Claim(std::uint16_t first, std::uint16_t count, Device* device, const PortOps* ops) {
  if (count == 0) return;
  const auto last = static_cast<std::uint16_t>(std::min<std::uint32_t>(first + count - 1u, 0xFFFF));
  claims_.push_back({first, last, device, ops});
  if (std::find(devices_.begin(), devices_.end(), device) == devices_.end()) {
    devices_.push_back(device);
  }
  // The newest claim wins: it simply overwrites its range.
  Lay(first, last, device, ops);
  LayPicPorts();
}

void Machine::Unclaim(Device* device) {
  std::erase_if(claims_, [device](const Claim_& c) { return c.device == device; });
  std::erase(devices_, device);
  RebuildDecode();
}

void Machine::Lay(std::uint32_t first, std::uint32_t last, Device* device, const PortOps* ops) {
  for (std::uint32_t port = first; port <= last; ++port) {
    const std::uint32_t page = port >> 8;
    if (!ownPages_[page]) {
      ownPages_[page] = std::make_unique<DecodePage>(floatingPage_);
      pages_[page] = ownPages_[page].get();
    }
    (*ownPages_[page])[port & 0xFF] = {ops != nullptr ? ops[port - first] : ThroughDevice, device};
  }
}

void Machine::RebuildDecode() {
  // Older claims that the removed device covered answer again; the claims
  // are laid down oldest first, so the newest still wins.
  pages_.fill(&floatingPage_);
  for (auto& page : ownPages_) page.reset();
  for (const Claim_& c : claims_) Lay(c.first, c.last, c.device, c.ops);
  LayPicPorts();
}

void Machine::LayPicPorts() {
  static constexpr PortOps MasterCommand{ThroughDevice.in, PicPorts::OutMasterCommand};
  Lay(0x20, 0x20, &picPorts_, &MasterCommand);
  for (const std::uint32_t port : {0x21u, 0xA0u, 0xA1u}) Lay(port, port, &picPorts_, nullptr);
}

void Machine::PicOut(std::uint16_t port, std::uint8_t value) {
  if (port & 0x80) {
    slave_.Write(static_cast<std::uint8_t>(port & 1), value);
    UpdateCascade();
  } else {
    // The slave's output, the master's IR2, is as it was.
    master_.Write(static_cast<std::uint8_t>(port & 1), value);
  }
  Settle();
}

// ---- interrupts ---------------------------------------------------------------

void Machine::DeliverInterrupts() {
  while (interruptFlag_ && !inHandler_ && master_.Output()) {
    std::uint8_t level = master_.Acknowledge();
    std::uint8_t vector = static_cast<std::uint8_t>(master_.VectorBase() + level);
    if (level == 2) {
      level = slave_.Acknowledge();
      vector = static_cast<std::uint8_t>(slave_.VectorBase() + level);
      UpdateCascade();
    }
    ++delivered_;
    // The CPU pushes the flags, clears IF and calls through the vector; the
    // IRET at the end restores the flag as it was (on).
    interruptFlag_ = false;
    inHandler_ = true;
    due_ = false;
    if (const InterruptCode plain = plainCode_[vector]) {
      plain(scratch_);
    } else if (const Code* c = vectors_[vector].code) {
      Registers regs;
      c->handler(regs);
    }
    inHandler_ = false;
    interruptFlag_ = true;
  }
  Settle();
}

// ---- vectors -------------------------------------------------------------------

const Machine::Code* Machine::Lookup(FarPointer pointer) const {
  for (const auto& r : registry_) {
    if (r.pointer == pointer) return r.code.get();
  }
  return nullptr;
}

void Machine::SetVector(std::uint8_t number, FarPointer pointer) {
  vectors_[number].pointer = pointer;
  vectors_[number].code = Lookup(pointer);
  plainCode_[number] = vectors_[number].code != nullptr ? vectors_[number].code->code : nullptr;
}

void Machine::PointersChanged(FarPointer pointer, const Code* code) {
  for (std::size_t i = 0; i < vectors_.size(); ++i) {
    if (vectors_[i].pointer == pointer) {
      vectors_[i].code = code;
      plainCode_[i] = code->code;
    }
  }
}

FarPointer Machine::RegisterHandler(std::string_view name, InterruptHandler handler) {
  Code code;
  code.handler = std::move(handler);
  return Register(name, std::move(code));
}

FarPointer Machine::InstallAdapterBios(std::uint8_t number, FarPointer at, std::string_view name,
                                       InterruptHandler handler) {
  Registered r;
  r.name = std::string(name);
  r.pointer = at;
  r.code = std::make_unique<Code>();
  r.code->handler = std::move(handler);
  registry_.push_back(std::move(r));
  const Registered& installed = registry_.back();
  PointersChanged(installed.pointer, installed.code.get());
  biosVectors_[number] = installed.pointer;
  SetVector(number, installed.pointer);
  return installed.pointer;
}

FarPointer Machine::RegisterEntryPoint(std::string_view name, InterruptCode code) {
  Code c;
  c.code = code;
  return Register(name, std::move(c));
}

FarPointer Machine::Register(std::string_view name, Code code) {
  for (auto& r : registry_) {
    if (r.name == name) {
      *r.code = std::move(code);
      PointersChanged(r.pointer, r.code.get());
      return r.pointer;
    }
  }
  // The program's own code lives in one segment; every entry point gets
  // 16 bytes of it.
  Registered r;
  r.name = std::string(name);
  r.pointer = FarPointer{nextCodeOffset_, 0x1000};
  nextCodeOffset_ = static_cast<std::uint16_t>(nextCodeOffset_ + 0x10);
  r.code = std::make_unique<Code>(std::move(code));
  registry_.push_back(std::move(r));
  const FarPointer p = registry_.back().pointer;
  // A vector that pointed at this address before it was registered now
  // reaches the code.
  PointersChanged(p, registry_.back().code.get());
  return p;
}

std::string Machine::HandlerName(FarPointer pointer) const {
  for (const auto& r : registry_) {
    if (r.pointer == pointer) return r.name;
  }
  return {};
}

void Machine::Interrupt(std::uint8_t number, Registers& regs) {
  if (const Code* c = vectors_[number].code) c->Run(regs);
}

// ---- memory ----------------------------------------------------------------------

std::uint8_t Machine::PeekByte(std::uint16_t segment, std::uint16_t offset) {
  const std::uint32_t linear = (std::uint32_t{segment} << 4) + offset;
  if (linear < 0x400) {
    const std::uint32_t v = vectors_[linear / 4].pointer.Packed();
    const unsigned byte = linear % 4;  // offset low, offset high, segment low, segment high
    return static_cast<std::uint8_t>(v >> (byte == 0 ? 0 : byte == 1 ? 8 : byte == 2 ? 16 : 24));
  }
  if (linear >= 0x46C && linear < 0x470) {
    if (linear == 0x46C) Spin(TickSpin);  // the low byte starts every read of the count
    // The halves of one read of the count come from one moment: the second
    // half of a read that the first started answers from the same value.
    std::int32_t ticks = 0;
    if (linear == 0x46C) {
      ticks = TickCount();
      tickLatch_ = ticks;
      tickLatchAt_ = Now();
    } else {
      ticks = (tickLatchAt_ == Now()) ? tickLatch_ : TickCount();
    }
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(ticks) >> (8 * (linear - 0x46C)));
  }
  if (linear == 0xFFFFE) return model_.model;
  const std::uint32_t table =
      (std::uint32_t{ConfigTableAddress.segment} << 4) + ConfigTableAddress.offset;
  if (linear >= table && linear < table + 10) {
    const std::uint8_t bytes[10] = {
        8, 0, model_.model, model_.submodel, model_.biosRevision, model_.feature1, 0, 0, 0, 0};
    return bytes[linear - table];
  }
  return 0;
}

std::uint16_t Machine::PeekWord(std::uint16_t segment, std::uint16_t offset) {
  const std::uint8_t lo = PeekByte(segment, offset);
  const std::uint8_t hi = PeekByte(segment, static_cast<std::uint16_t>(offset + 1));
  return static_cast<std::uint16_t>(hi << 8 | lo);
}

FarPointer Machine::DataAddress(void* block, std::uint16_t size) {
  auto* bytes = static_cast<std::uint8_t*>(block);
  for (auto& d : data_) {
    if (d.bytes == bytes && size <= d.size) return d.at;
  }
  // Each block starts a segment of its own, so that its offsets are 0 up.
  const FarPointer at{0, nextDataSegment_};
  nextDataSegment_ = static_cast<std::uint16_t>(nextDataSegment_ + (size + 15u) / 16u + 1u);
  std::erase_if(data_, [bytes](const DataBlock& d) { return d.bytes == bytes; });
  data_.push_back({bytes, size, at});
  return at;
}

std::uint8_t* Machine::DataAt(FarPointer pointer, std::uint16_t count) {
  const std::uint32_t linear = (std::uint32_t{pointer.segment} << 4) + pointer.offset;
  for (const auto& d : data_) {
    const std::uint32_t start = std::uint32_t{d.at.segment} << 4;
    if (linear >= start && linear + count <= start + d.size) return d.bytes + (linear - start);
  }
  return nullptr;
}

// ---- time ---------------------------------------------------------------------------

std::int32_t Machine::TickCount() const {
  return TicksAt((clock_->DayOffset() + clock_->Now()) % NsPerDay);
}

TimeNs Machine::NextEvent() const {
  TimeNs next = Never;
  for (const Device* d : devices_) next = std::min(next, d->NextEvent());
  const TimeNs now = clock_->Now();
  const TimeNs day = (clock_->DayOffset() + now) % NsPerDay;
  const TimeNs tick = TickStart(std::int64_t{TicksAt(day)} + 1);
  return std::min(next, now + (tick - day));
}

void Machine::AdvanceTo(TimeNs when) {
  if (virtualClock_ == nullptr) return;
  for (;;) {
    TimeNs next = Never;
    for (const Device* d : devices_) next = std::min(next, d->NextEvent());
    if (next > when) break;
    virtualClock_->Set(next);
    ForDevices([next](Device* d) { d->Advance(next); });
    if (interruptFlag_ && !inHandler_) DeliverInterrupts();
  }
  virtualClock_->Set(when);
  ForDevices([when](Device* d) { d->Advance(when); });
  if (interruptFlag_ && !inHandler_) DeliverInterrupts();
}

void Machine::AdvanceTime(TimeNs delta) {
  AdvanceTo(Now() + delta);
}

void Machine::SpinAgain() {
  ForDevices([](Device* d) { d->Poll(); });
  if (virtualClock_ != nullptr) {
    if (Now() == spinAt_) AdvanceTo(NextEvent());
  } else {
    const TimeNs now = Now();
    ForDevices([now](Device* d) { d->Advance(now); });
  }
  spinAt_ = Now();
}

void Machine::Idle() {
  if (virtualClock_ != nullptr) {
    // The program gives its time away: on the virtual clock it sleeps until
    // something happens.
    ForDevices([](Device* d) { d->Poll(); });
    AdvanceTo(NextEvent());
    spinKey_ = NoSpin;
  } else {
    ForDevices([](Device* d) { d->Poll(); });
    // What the links brought is served first: the program has work and
    // should not sleep over it.
    const std::uint32_t before = delivered_;
    if (interruptFlag_ && !inHandler_) DeliverInterrupts();
    if (delivered_ != before) return;
    const TimeNs now = Now();
    const TimeNs next = NextEvent();
    if (next > now) WaitOutside(next - now);
    ForDevices([](Device* d) { d->Poll(); });
    const TimeNs later = Now();
    ForDevices([later](Device* d) { d->Advance(later); });
  }
  if (interruptFlag_ && !inHandler_) DeliverInterrupts();
}

void Machine::WaitOutside(TimeNs duration) {
  waits_.clear();
  for (WaitSource* s : waitSources_) s->AddWaits(waits_);
  if (waitSources_.empty()) {
    // Nothing to wake us but time: a millisecond at most, so that devices
    // without descriptors are still looked at often.
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<TimeNs>(duration, 1'000'000)));
    return;
  }
  // The next device event is never further than the next BIOS tick.
  const timespec timeout{static_cast<time_t>(duration / NsPerSecond),
                         static_cast<long>(duration % NsPerSecond)};
  ::ppoll(waits_.data(), waits_.size(), &timeout, nullptr);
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
