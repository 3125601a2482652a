// The PC under the door: the CPU's interrupt flag, the 256 interrupt vectors,
// the I/O port bus, the two 8259s, the BIOS data the door reads (tick count,
// model byte, system configuration table), software interrupts and the
// clock. One Machine is current at a time: the program's own, built by the
// start-up, or one a test builds fresh for itself.
//
// Interrupt delivery is deterministic. A pending, unmasked IRQ is taken
// only while the interrupt flag is on, and only at these moments: at the end
// of a port access, when the flag is restored to on, at idle points (the
// multitasker calls, tick-count reads, a poll that finds nothing changed),
// and when a device whose line the outside world moved (a test script, a
// link's news) says so while the CPU is not inside a port access or a
// handler. A handler runs with the flag off and is never interrupted itself.
//
// The port bus and the bookkeeping at the end of each access are bus.h, the
// two 8259s as the AT wires them pic8259.h; time, the idle points and the
// waits on the outside world are machine_time.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/links/clock.h"
#include "platform/pc/bios_data.h"
#include "platform/pc/bus.h"
#include "platform/pc/pic8259.h"
#include "platform/pc/port_trace_hash.h"
#include "platform/pc/vectors.h"

namespace platform {

class Machine {
 public:
  // A machine on the virtual clock (tests) unless another clock is given.
  explicit Machine(std::unique_ptr<Clock> clock = nullptr);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The machine that the free functions below and the door's code act on:
  // the most recently built one still alive. Code that runs without one
  // built for it (a tool, a test of an unrelated layer) acts on a bare
  // machine on the virtual clock, so there always is a current machine.
  // Every port access and every change of the interrupt flag starts here,
  // so this is one load: the bare machine is there before anything can ask
  // (constant-initialised, switched off), and it is switched on (its clock,
  // its BIOS, its bus) the first time anything uses more than the
  // interrupt flag.
  static Machine& Current() { return *current_; }
  // A machine that the program or a test built is current (not the bare one).
  static bool HasCurrent();
  // While the bare machine is current (nothing else built is alive), puts
  // a fresh one, switched off, in its place: a test that ran code on it
  // leaves nothing behind for the next.
  static void ResetBare();

  // The bare machine's own constructor: the state of a PC whose power is
  // not yet on, made without running any code.
  struct SwitchedOff {};
  constexpr explicit Machine(SwitchedOff) {}

  // ---- port bus (as PortBus describes it) ----
  void Claim(std::uint16_t first, std::uint16_t count, Device* device,
             const PortOps* ops = nullptr) {
    SwitchOn();
    bus_.Claim(first, count, device, ops);
  }
  void Unclaim(Device* device) { bus_.Unclaim(device); }
  void Reclaim(Device* device, const PortOps* ops) { bus_.Reclaim(device, ops); }
  // Inline at every call: an access is a few loads and a call through the
  // bus, which a call of its own would make a third dearer (a large
  // program's inliner otherwise leaves some of them out of line).
  [[gnu::always_inline]] inline std::uint8_t In(std::uint16_t port);
  [[gnu::always_inline]] inline void Out(std::uint16_t port, std::uint8_t value);
  // The machine keeps devices (and what they need) alive as long as itself.
  template <class T>
  T* Own(std::unique_ptr<T> thing) {
    T* raw = thing.get();
    owned_.push_back(std::shared_ptr<void>(std::move(thing)));
    return raw;
  }

  // ---- interrupt flag ----
  bool InterruptsEnabled() const { return interruptFlag_; }
  // CLI: the flag goes off; the result is the flag as it was (PUSHF; CLI).
  bool DisableInterrupts() {
    const bool was = interruptFlag_;
    interruptFlag_ = false;
    boundary_.SetInterruptDue(false);  // what Update works out with the flag off
    return was;
  }
  // POPF: the flag as saved; pending interrupts are taken when it is on.
  void RestoreInterrupts(bool saved) {
    interruptFlag_ = saved;
    Update();
    if (boundary_.InterruptDue()) DeliverInterrupts();
  }
  void EnableInterrupts() { RestoreInterrupts(true); }

  // ---- interrupt controllers and IRQ lines ----
  // What the controllers hold; only the machine changes them (through the
  // bus, the IRQ lines and the CPU's acknowledge), so that it always knows
  // whether an interrupt is due.
  const Pic8259& MasterPic() const { return pics_.Master(); }
  const Pic8259& SlavePic() const { return pics_.Slave(); }
  // A device's IRQ output. On the AT, IRQ 2 on the bus is wired to the slave's
  // IR1 (IRQ 9); the master's IR2 is the cascade. The interrupt it may make
  // due is taken at the next boundary (the end of the port access or the
  // device callback under way), never here in the middle of one.
  void SetIrqLine(std::uint8_t irq, bool level) { DriveIrq(IrqInputFor(irq), level); }
  // The controller input an IRQ line reaches, worked out once by a device
  // that drives its line for every character.
  using IrqInput = InterruptControllers::Input;
  IrqInput IrqInputFor(std::uint8_t irq) {
    // A line that can raise an interrupt needs the BIOS's handlers behind it.
    SwitchOn();
    return pics_.InputFor(irq);
  }
  void DriveIrq(IrqInput in, bool level) { level ? RaiseIrq(in) : LowerIrq(in); }
  // The same for a level known at the call, with nothing but the edge's
  // own work: a device that drives its line for every character calls
  // these inline.
  void RaiseIrq(IrqInput in) {
    if (pics_.Raise(in)) Update();
  }
  void LowerIrq(IrqInput in) { pics_.Lower(in); }
  // A device whose line the outside world moved (news from its link, a test
  // script) calls this when it has made the change: the interrupt is taken
  // now, unless the news came while the CPU is inside a port access or a
  // device callback (a link answering the byte it was just given), which
  // take it when they end.
  void DeliverOutsideAccess() {
    if (boundary_.InterruptDue() && deviceWork_ == 0) DeliverInterrupts();
  }
  // A device's link changed (bytes came, a modem line moved, the last
  // byte left): an idle point on the real clock that saw it does not sleep
  // over it, interrupt or not.
  void NoteOutsideNews() { ++outsideNews_; }
  std::uint32_t OutsideNews() const { return outsideNews_; }
  // Held by a device around work that may call out to the outside world
  // (its link, and through it a test's script) while a port access or a
  // device callback is under way, so that such news waits for the boundary.
  // The port accesses themselves need no such mark: the machine checks for
  // a due interrupt only after the device has returned.
  class DeviceWork {
   public:
    explicit DeviceWork(Machine& m) : m_(m) { ++m_.deviceWork_; }
    ~DeviceWork() { --m_.deviceWork_; }
    DeviceWork(const DeviceWork&) = delete;
    DeviceWork& operator=(const DeviceWork&) = delete;

   private:
    Machine& m_;
  };
  // Takes every interrupt that is due now, when the flag allows it.
  void DeliverInterrupts();
  // Real clock: a device with timed work is about to answer an access. The
  // device events that came due since the machine last looked happen
  // first, in their order and with their interrupts taken, as the CPU
  // would have taken them before this instruction (see CatchUp).
  void CatchUpBeforeAccess() {
    if (virtualClock_ == nullptr && catchUp_ == Never) CatchUp(clock_->Now());
  }
  std::uint32_t InterruptsDelivered() const { return delivered_; }

  // ---- vectors and handlers ----
  FarPointer GetVector(std::uint8_t number) {
    SwitchOn();
    return vectors_.Get(number);
  }
  void SetVector(std::uint8_t number, FarPointer pointer) {
    SwitchOn();
    vectors_.Set(number, pointer);
  }
  // The vectors and the registry as VectorTable describes them; the BIOS's
  // own defaults are registered first, when the machine is switched on.
  FarPointer RegisterHandler(std::string_view name, InterruptHandler handler) {
    SwitchOn();
    return vectors_.RegisterHandler(name, std::move(handler));
  }
  FarPointer RegisterEntryPoint(std::string_view name, InterruptCode code) {
    SwitchOn();
    return vectors_.RegisterEntryPoint(name, code);
  }
  std::string HandlerName(FarPointer pointer) {
    SwitchOn();
    return vectors_.HandlerName(pointer);
  }
  FarPointer BiosDefaultVector(std::uint8_t number) {
    SwitchOn();
    return vectors_.BiosDefault(number);
  }
  FarPointer InstallAdapterBios(std::uint8_t number, FarPointer at, std::string_view name,
                                InterruptHandler handler) {
    SwitchOn();
    return vectors_.InstallAdapterBios(number, at, name, std::move(handler));
  }

  // INT n.
  void Interrupt(std::uint8_t number, Registers& regs) {
    SwitchOn();
    vectors_.Run(number, regs);
  }

  // ---- memory the door reads ----
  // The vector table (0000:0000-03FF), the BIOS tick count (0040:006C-006F),
  // the model byte (F000:FFFE) and the configuration table; other addresses
  // read 0. A read of the tick count is an idle point.
  std::uint8_t PeekByte(std::uint16_t segment, std::uint16_t offset);
  std::uint16_t PeekWord(std::uint16_t segment, std::uint16_t offset);
  void SetModel(const MachineModel& model) { model_ = model; }
  const MachineModel& Model() const { return model_; }

  // ---- the program's own data at far addresses (DataAddresses) ----
  // A block must live as long as the machine, as module state does.
  FarPointer DataAddress(void* block, std::uint16_t size) { return data_.Of(block, size); }
  std::uint8_t* DataAt(FarPointer pointer, std::uint16_t count) { return data_.At(pointer, count); }

  // ---- time ----
  Clock& GetClock() {
    SwitchOn();
    return *clock_;
  }
  TimeNs Now() { return virtualClock_ != nullptr ? virtualClock_->Now() : ClockNow(); }
  // The BIOS tick count for the present moment.
  std::int32_t TickCount();
  // Virtual clock only: moves time on by delta, letting every device event
  // on the way happen in order (and its interrupts be taken).
  void AdvanceTime(TimeNs delta);
  void AdvanceTo(TimeNs when);
  // The next moment anything on the machine changes (device event or BIOS
  // tick).
  TimeNs NextEvent();
  // A poll point: a driver spinning on a status register (key: the port,
  // or the tick count). On the virtual clock, the same poll twice in a row
  // at the same moment, with no other port access between, means nothing
  // can change until time moves, so time moves on to the next event.
  static constexpr std::uint32_t NoSpin = AccessBoundary::NoSpin;
  static constexpr std::uint32_t TickSpin = AccessBoundary::TickSpin;
  void Spin(std::uint32_t key) {
    if (boundary_.Repeats(key)) SpinAgain();
  }
  // A device marks the register read under way as a poll (a status register
  // that drivers spin on, at port: the key of the poll); a poll that
  // repeats spins once the read is done.
  void NotePoll(std::uint16_t port) { boundary_.NotePoll(port); }
  // An idle point (multitasker call): devices look at their links, pending
  // interrupts are taken, and time moves on to the next event. On the real
  // clock the program sleeps until that event or until a wait source's
  // descriptor is ready (with no wait source: a millisecond at most), but
  // never less than MinimumWait: the device events that came due while it
  // slept then happen in their order, each at its own moment and with its
  // interrupts taken (see CatchUp), so a paced line keeps its line time
  // however late the program wakes.
  void Idle();
  // Idle points for a while: the program waits (a DOS sharing retry, a
  // delay), and meanwhile the devices are served and their interrupts taken
  // as at any idle point, so a chip goes on sending what its driver holds.
  // Ends when duration has passed on the machine's clock, or at once when a
  // signal to end comes (the real clock's waits wake for it).
  void IdleFor(TimeNs duration);
  // Work of the board's other wings at every idle point (the local screen's
  // waiting frame), done first.
  void SetIdleWork(void (*work)()) { idleWork_ = work; }
  static constexpr TimeNs MinimumWait = 1'000'000;
  // The sources stay registered until removed or the machine ends.
  void AddWaitSource(WaitSource* source) { waitSources_.push_back(source); }
  void RemoveWaitSource(WaitSource* source) { std::erase(waitSources_, source); }

 private:
  // The two 8259s as the bus sees them: wired on the board at 20h-21h and
  // A0h-A1h, whatever else claims those ports. Each port's write goes
  // straight to PicOut (every handler ends with its end of interrupt at 20h).
  class PicPorts final : public Device {
   public:
    constexpr explicit PicPorts(Machine& m) : m_(m) {}
    std::uint8_t In(std::uint16_t port) override { return m_.PicIn(port); }
    void Out(std::uint16_t port, std::uint8_t value) override { m_.PicOut(port, value); }
    static std::uint8_t InPort(Device& d, std::uint16_t port) {
      return static_cast<PicPorts&>(d).m_.PicIn(port);
    }
    template <std::uint16_t Port>
    static void OutPort(Device& d, std::uint16_t, std::uint8_t value) {
      static_cast<PicPorts&>(d).m_.PicOut(Port, value);
    }
    // Any port of a machine not yet switched on: the power goes on, and
    // the access goes to whatever answers it then.
    static std::uint8_t WakeIn(Device& d, std::uint16_t port);
    static void WakeOut(Device& d, std::uint16_t port, std::uint8_t value);

   private:
    Machine& m_;
  };
  std::uint8_t PicIn(std::uint16_t port) const { return pics_.Read(port); }
  // The one way a program's write reaches a controller.
  void PicOut(std::uint16_t port, std::uint8_t value) {
    pics_.Write(port, value);
    Update();
  }
  // After any change of the controllers, the flag or the handler state: the
  // one place that works out whether the CPU would take an interrupt at the
  // next boundary, kept so that the test at the end of every port access is
  // one load.
  void Update() { boundary_.SetInterruptDue(interruptFlag_ && !inHandler_ && pics_.Output()); }
  void SpinAgain();
  // Device callbacks are work under way: news a link brings during them
  // is taken after them, never in the middle of one.
  template <class F>
  void ForDevices(F f) {
    const DeviceWork work(*this);
    const std::vector<Device*>& devices = bus_.Devices();
    for (std::size_t i = 0; i < devices.size(); ++i) f(devices[i]);
  }
  // An idle point that does not wait past until.
  void IdleUntil(TimeNs until);
  void IdleOnRealClock(TimeNs until);
  // Real clock: waits up to duration (0: only looks) for a wait source's
  // descriptor, and tells each source what its descriptors showed.
  // whole: a wait the program asked for by its length (IdleFor), slept
  // whole even without a wait source to wake it; a signal still does.
  void WaitOutside(TimeNs duration, bool whole = false);
  // Real clock: the outside world is looked at (waiting up to wait for it),
  // the device events due by now happen in order, and what they handed
  // the links goes out.
  void LookOutside(TimeNs wait, bool whole = false);
  // Real clock: every device event due by until happens at its own moment
  // (Now() answers that moment meanwhile), with the interrupts it raises
  // taken before the next one, as they would have been had the program
  // been there to take them. A transmitter refilled by its handler starts
  // the next character when the last one ended, not when the program woke.
  void CatchUp(TimeNs until);
  void MoveVirtualClock(TimeNs to) {
    if (to > virtualClock_->Now()) boundary_.ClockMoved();
    virtualClock_->Set(to);
  }

  // The power-on: the clock, the bus with the 8259s wired on it, the BIOS.
  // A machine that is built is switched on at once; the bare one when it is
  // first used.
  void SwitchOn() {
    if (!on_) [[unlikely]]
      PowerOn();
  }
  void PowerOn();
  // The clock's time when it is not the virtual clock (or not yet there).
  TimeNs ClockNow();

  static Machine* current_;

  bool on_ = false;
  std::unique_ptr<Clock> clock_;
  VirtualClock* virtualClock_ = nullptr;
  Machine* previous_ = nullptr;
  // Until the power is on every port wakes the machine (through the 8259s'
  // device, which knows it).
  PortBus bus_{{{PicPorts::WakeIn, PicPorts::WakeOut}, &picPorts_}};
  PicPorts picPorts_{*this};
  std::vector<std::shared_ptr<void>> owned_;
  InterruptControllers pics_;
  bool interruptFlag_ = true;
  // Device work under way that news from outside must not interrupt.
  int deviceWork_ = 0;
  bool inHandler_ = false;
  // What the end of a port access must see to (kept by Update and the
  // devices' polls).
  AccessBoundary boundary_;
  void AfterNotedAccess() {
    if (boundary_.TakeNotedPoll()) SpinAgain();
    if (boundary_.InterruptDue()) DeliverInterrupts();
  }
  std::uint32_t delivered_ = 0;
  // What plain interrupt code gets: a hardware interrupt's registers are
  // the handler's to use, whatever they hold.
  Registers scratch_;
  VectorTable vectors_;
  std::int32_t tickLatch_ = 0;
  TimeNs tickLatchAt_ = Never;
  MachineModel model_;
  DataAddresses data_;
  std::vector<WaitSource*> waitSources_;
  void (*idleWork_)() = nullptr;
  std::vector<pollfd> waits_;
  // Where each wait source's entries start in waits_.
  std::vector<std::size_t> waitStarts_;
  // The moment of the device event being caught up with, or Never.
  TimeNs catchUp_ = Never;
  // When the real clock's waits last looked at the outside world.
  TimeNs lookedOutside_ = Never;
  // The last idle point on the real clock took interrupts.
  bool newsFromIdle_ = false;
  std::uint32_t outsideNews_ = 0;
};

// Every port access ends at an instruction boundary: a poll the device
// noted is counted, and an interrupt that is due is taken (only here, after
// the device has returned, so never in the middle of the access).
inline std::uint8_t Machine::In(std::uint16_t port) {
  const std::uint8_t value = bus_.In(port);
#ifdef KELVARIN_PORT_TRACE_HASH
  port_hash::running.NoteIn(port, value);
#endif
  if (boundary_.ReadDone()) [[unlikely]]
    AfterNotedAccess();
  return value;
}

inline void Machine::Out(std::uint16_t port, std::uint8_t value) {
#ifdef KELVARIN_PORT_TRACE_HASH
  port_hash::running.NoteOut(port, value);
#endif
  bus_.Out(port, value);
  if (boundary_.WriteDone()) [[unlikely]]
    DeliverInterrupts();
}

// ---- the door's view of the current machine --------------------------------

inline std::uint8_t PortIn(std::uint16_t port) {
  return Machine::Current().In(port);
}
inline void PortOut(std::uint16_t port, std::uint8_t value) {
  Machine::Current().Out(port, value);
}
inline bool DisableInterrupts() {
  return Machine::Current().DisableInterrupts();
}
inline void RestoreInterrupts(bool saved) {
  Machine::Current().RestoreInterrupts(saved);
}
FarPointer GetIntVec(std::uint8_t number);
void SetIntVec(std::uint8_t number, FarPointer pointer);
void Intr(std::uint8_t number, Registers& regs);
std::uint8_t PeekByte(std::uint16_t segment, std::uint16_t offset);
std::uint16_t PeekWord(std::uint16_t segment, std::uint16_t offset);
FarPointer DataAddress(void* block, std::uint16_t size);

// Holds the interrupt flag off for a scope and restores it as it was.
class InterruptsOff {
 public:
  InterruptsOff() : saved_(DisableInterrupts()) {}
  ~InterruptsOff() { RestoreInterrupts(saved_); }
  InterruptsOff(const InterruptsOff&) = delete;
  InterruptsOff& operator=(const InterruptsOff&) = delete;

 private:
  bool saved_;
};

}  // namespace platform
