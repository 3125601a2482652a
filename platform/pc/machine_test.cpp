#include "platform/pc/machine.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

#include "platform/base/signals.h"

namespace platform {
namespace {

// A device that records its port traffic and raises an IRQ at a moment set
// by the test (or at once).
class ProbeDevice : public Device {
 public:
  ProbeDevice(Machine& m, std::uint8_t irq) : m_(m), irq_(irq) {}
  std::uint8_t In(std::uint16_t port) override {
    reads.push_back(port);
    return static_cast<std::uint8_t>(port & 0xFF);
  }
  void Out(std::uint16_t port, std::uint8_t value) override {
    writes.push_back({port, value});
    if (value == 0x01) m_.SetIrqLine(irq_, true);
    if (value == 0x00) m_.SetIrqLine(irq_, false);
  }
  TimeNs NextEvent() const override { return eventAt; }
  void Advance(TimeNs now) override {
    if (now >= eventAt) {
      eventAt = Never;
      firedAt = now;
      m_.SetIrqLine(irq_, false);
      m_.SetIrqLine(irq_, true);
    }
  }
  std::vector<std::uint16_t> reads;
  std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;
  TimeNs eventAt = Never;
  TimeNs firedAt = Never;

 private:
  Machine& m_;
  std::uint8_t irq_;
};

class MachineTest : public ::testing::Test {
 protected:
  // Points a vector at a handler that logs its entry and the flag it ran
  // with, then ends the interrupt like a driver's handler does.
  void Hook(std::uint8_t vector, bool slave) {
    m.SetVector(vector, m.RegisterHandler("test." + std::to_string(vector),
                                          [this, vector, slave](Registers&) {
                                            log.push_back(vector);
                                            flagInHandler = m.InterruptsEnabled();
                                            if (slave) m.Out(0xA0, pic::NonSpecificEoi);
                                            m.Out(0x20, pic::NonSpecificEoi);
                                          }));
  }
  Machine m;
  std::vector<int> log;
  bool flagInHandler = true;
};

TEST_F(MachineTest, UnclaimedPortsFloatHigh) {
  EXPECT_EQ(m.In(0x3F8), 0xFF);
  m.Out(0x3F8, 0x12);  // goes nowhere
  ProbeDevice d(m, 4);
  m.Claim(0x3F8, 8, &d);
  EXPECT_EQ(m.In(0x3FD), 0xFD);
  EXPECT_EQ(m.In(0x400), 0xFF);
  EXPECT_EQ(m.In(0x3F7), 0xFF);
  m.Unclaim(&d);
  EXPECT_EQ(m.In(0x3FD), 0xFF);
}

TEST_F(MachineTest, DisableReturnsTheSavedFlagAndRestorePutsItBack) {
  EXPECT_TRUE(m.InterruptsEnabled());
  const bool outer = m.DisableInterrupts();
  EXPECT_TRUE(outer);
  const bool inner = m.DisableInterrupts();
  EXPECT_FALSE(inner);
  m.RestoreInterrupts(inner);
  EXPECT_FALSE(m.InterruptsEnabled());  // the inner section must not turn them on
  m.RestoreInterrupts(outer);
  EXPECT_TRUE(m.InterruptsEnabled());
}

TEST_F(MachineTest, IrqWaitsForTheFlagAndRunsWithItOff) {
  ProbeDevice d(m, 4);
  m.Claim(0x3F8, 8, &d);
  Hook(0x0C, false);
  m.Out(0x21, static_cast<std::uint8_t>(m.In(0x21) & ~0x10));
  const bool saved = m.DisableInterrupts();
  m.Out(0x3F8, 0x01);  // raises IRQ 4 while the flag is off
  EXPECT_TRUE(log.empty());
  m.RestoreInterrupts(saved);
  EXPECT_EQ(log, std::vector<int>{0x0C});
  EXPECT_FALSE(flagInHandler);
  EXPECT_TRUE(m.InterruptsEnabled());
}

TEST_F(MachineTest, MaskedEdgeIsTakenWhenTheMaskOpens) {
  ProbeDevice d(m, 3);
  m.Claim(0x2F8, 8, &d);
  Hook(0x0B, false);
  m.Out(0x2F8, 0x01);
  m.Out(0x2F8, 0x00);  // the line is low again
  EXPECT_TRUE(log.empty());
  m.Out(0x21, static_cast<std::uint8_t>(m.In(0x21) & ~0x08));
  EXPECT_EQ(log, std::vector<int>{0x0B});
}

TEST_F(MachineTest, CascadeDeliversSlaveVectorsAndIrq2IsWiredToIrq9) {
  ProbeDevice d10(m, 10);
  ProbeDevice d2(m, 2);
  m.Claim(0x100, 1, &d10);
  m.Claim(0x200, 1, &d2);
  Hook(0x72, true);
  Hook(0x71, true);
  m.Out(0xA1, 0x00);
  m.Out(0x100, 0x01);
  m.Out(0x200, 0x01);
  EXPECT_EQ(log, (std::vector<int>{0x72, 0x71}));
  EXPECT_EQ(m.SlavePic().Isr(), 0);
  EXPECT_EQ(m.MasterPic().Isr(), 0);
}

TEST_F(MachineTest, MaskingTheCascadeHoldsEverySlaveIrq) {
  ProbeDevice d(m, 11);
  m.Claim(0x100, 1, &d);
  Hook(0x73, true);
  m.Out(0xA1, 0x00);
  m.Out(0x21, static_cast<std::uint8_t>(m.In(0x21) | 0x04));
  m.Out(0x100, 0x01);
  EXPECT_TRUE(log.empty());
  m.Out(0x21, static_cast<std::uint8_t>(m.In(0x21) & ~0x04));
  EXPECT_EQ(log, std::vector<int>{0x73});
}

TEST_F(MachineTest, BiosDefaultHandlerEndsAStrayInterrupt) {
  ProbeDevice d(m, 10);
  m.Claim(0x100, 1, &d);
  m.Out(0xA1, 0x00);
  m.Out(0x100, 0x01);
  EXPECT_EQ(m.InterruptsDelivered(), 1u);
  EXPECT_EQ(m.SlavePic().Isr(), 0);
  EXPECT_EQ(m.MasterPic().Isr(), 0);
}

TEST_F(MachineTest, VectorsAreFarPointersInLowMemory) {
  const FarPointer p = m.RegisterHandler("test.entry", [](Registers&) {});
  const FarPointer old = m.GetVector(0x0C);
  EXPECT_EQ(m.HandlerName(old), "bios.irq_master");
  m.SetVector(0x0C, p);
  EXPECT_EQ(m.PeekWord(0, 0x0C * 4), p.offset);
  EXPECT_EQ(m.PeekWord(0, 0x0C * 4 + 2), p.segment);
  EXPECT_EQ(m.HandlerName(p), "test.entry");
  EXPECT_EQ(m.RegisterHandler("test.entry", [](Registers&) {}), p);
}

TEST_F(MachineTest, SoftwareInterruptRunsTheRegisteredCode) {
  int calls = 0;
  m.SetVector(0x14, m.RegisterHandler("test.int14", [&calls](Registers& r) {
    ++calls;
    r.ax = 0x1954;
  }));
  Registers r;
  r.ax = 0x0400;
  m.Interrupt(0x14, r);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(r.ax, 0x1954);
  Registers none;
  none.ax = 0x0400;
  m.Interrupt(0x60, none);  // an IRET
  EXPECT_EQ(none.ax, 0x0400);
}

// A device that answers every port with its own tag.
class TagDevice : public Device {
 public:
  explicit TagDevice(std::uint8_t tag) : tag_(tag) {}
  std::uint8_t In(std::uint16_t) override { return tag_; }
  void Out(std::uint16_t port, std::uint8_t) override { written.push_back(port); }
  std::vector<std::uint16_t> written;

 private:
  std::uint8_t tag_;
};

TEST_F(MachineTest, NewestClaimWinsAndUnclaimUncoversTheOlder) {
  TagDevice a(0xA0), b(0xB0), c(0xC0);
  m.Claim(0x100, 16, &a);
  m.Claim(0x104, 2, &b);
  m.Claim(0xFFFE, 8, &c);  // runs off the top of the bus: stops at FFFFh
  struct Probe {
    std::uint16_t port;
    std::uint8_t value;
  };
  auto check = [this](std::initializer_list<Probe> probes) {
    for (const Probe& p : probes) EXPECT_EQ(m.In(p.port), p.value) << std::hex << p.port;
  };
  check({{0x0FF, 0xFF},
         {0x100, 0xA0},
         {0x103, 0xA0},
         {0x104, 0xB0},
         {0x105, 0xB0},
         {0x106, 0xA0},
         {0x10F, 0xA0},
         {0x110, 0xFF},
         {0xFFFD, 0xFF},
         {0xFFFE, 0xC0},
         {0xFFFF, 0xC0},
         {0x0000, 0xFF}});
  m.Out(0x104, 1);
  m.Out(0x106, 1);
  EXPECT_EQ(b.written, std::vector<std::uint16_t>{0x104});
  EXPECT_EQ(a.written, std::vector<std::uint16_t>{0x106});
  m.Unclaim(&b);
  check({{0x104, 0xA0}, {0x105, 0xA0}, {0xFFFF, 0xC0}});
  m.Claim(0x108, 1, &b);  // a device may come back with a new claim
  m.Unclaim(&a);
  check({{0x100, 0xFF}, {0x108, 0xB0}, {0x109, 0xFF}, {0xFFFE, 0xC0}});
  m.Unclaim(&c);
  check({{0xFFFE, 0xFF}, {0x108, 0xB0}});
}

// A device swaps the code behind its ports (a fast way and a slow way):
// its own ports change, a newer claim over them still wins, and an
// Unclaim forgets the swapped ops with the claim.
TEST_F(MachineTest, ReclaimSwapsADevicesOpsUnderANewerClaim) {
  TagDevice a(0xA0), b(0xB0);
  static const PortOps Ones[4] = {{[](Device&, std::uint16_t) -> std::uint8_t { return 0x11; },
                                   [](Device&, std::uint16_t, std::uint8_t) {}},
                                  {[](Device&, std::uint16_t) -> std::uint8_t { return 0x12; },
                                   [](Device&, std::uint16_t, std::uint8_t) {}},
                                  {[](Device&, std::uint16_t) -> std::uint8_t { return 0x13; },
                                   [](Device&, std::uint16_t, std::uint8_t) {}},
                                  {[](Device&, std::uint16_t) -> std::uint8_t { return 0x14; },
                                   [](Device&, std::uint16_t, std::uint8_t) {}}};
  static const PortOps Twos[4] = {{[](Device&, std::uint16_t) -> std::uint8_t { return 0x21; },
                                   [](Device&, std::uint16_t, std::uint8_t) {}},
                                  {[](Device&, std::uint16_t) -> std::uint8_t { return 0x22; },
                                   [](Device&, std::uint16_t, std::uint8_t) {}},
                                  {[](Device&, std::uint16_t) -> std::uint8_t { return 0x23; },
                                   [](Device&, std::uint16_t, std::uint8_t) {}},
                                  {[](Device&, std::uint16_t) -> std::uint8_t { return 0x24; },
                                   [](Device&, std::uint16_t, std::uint8_t) {}}};
  m.Claim(0x200, 4, &a, Ones);
  m.Claim(0x202, 1, &b);
  EXPECT_EQ(m.In(0x201), 0x12);
  m.Reclaim(&a, Twos);
  EXPECT_EQ(m.In(0x200), 0x21);
  EXPECT_EQ(m.In(0x201), 0x22);
  EXPECT_EQ(m.In(0x202), 0xB0);  // the newer claim
  EXPECT_EQ(m.In(0x203), 0x24);
  m.Unclaim(&b);
  EXPECT_EQ(m.In(0x202), 0x23);
  m.Reclaim(&a, Ones);
  EXPECT_EQ(m.In(0x202), 0x13);
  m.Unclaim(&a);
  EXPECT_EQ(m.In(0x202), 0xFF);
}

void CountEntry(Registers& r) {
  ++r.cx;
}

TEST_F(MachineTest, EntryPointIsPlainCodeBehindItsOwnAddress) {
  const FarPointer p = m.RegisterEntryPoint("test.plain", CountEntry);
  EXPECT_EQ(m.HandlerName(p), "test.plain");
  m.SetVector(0x61, p);
  Registers r;
  m.Interrupt(0x61, r);
  m.Interrupt(0x61, r);
  EXPECT_EQ(r.cx, 2);
  // The same name keeps its address and takes the new code, of either kind.
  int calls = 0;
  EXPECT_EQ(m.RegisterHandler("test.plain", [&calls](Registers&) { ++calls; }), p);
  m.Interrupt(0x61, r);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(r.cx, 2);
  EXPECT_EQ(m.RegisterEntryPoint("test.plain", CountEntry), p);
  m.Interrupt(0x61, r);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(r.cx, 3);
}

TEST_F(MachineTest, IrqReachesAnEntryPoint) {
  static int entered = 0;
  static bool flagOff = false;
  entered = 0;
  m.SetVector(0x0C, m.RegisterEntryPoint("test.irq4", [](Registers&) {
    ++entered;
    flagOff = !Machine::Current().InterruptsEnabled();
    Machine::Current().Out(0x20, pic::NonSpecificEoi);
  }));
  ProbeDevice d(m, 4);
  m.Claim(0x3F8, 8, &d);
  m.Out(0x21, 0x00);
  m.Out(0x3F8, 0x01);
  EXPECT_EQ(entered, 1);
  EXPECT_TRUE(flagOff);
  EXPECT_EQ(m.MasterPic().Isr(), 0);
}

// An IRQ reaches whatever code its address holds now: new code registered
// under the same name, of either kind, takes over the vector.
TEST_F(MachineTest, IrqReachesTheCodeLastRegisteredAtItsAddress) {
  static int plainEntries = 0;
  plainEntries = 0;
  int handlerEntries = 0;
  const InterruptCode plain = [](Registers&) {
    ++plainEntries;
    Machine::Current().Out(0x20, pic::NonSpecificEoi);
  };
  const FarPointer p = m.RegisterEntryPoint("test.irq4", plain);
  m.SetVector(0x0C, p);
  ProbeDevice d(m, 4);
  m.Claim(0x3F8, 8, &d);
  m.Out(0x21, 0x00);
  auto edge = [&] {
    m.Out(0x3F8, 0x00);
    m.Out(0x3F8, 0x01);
  };
  edge();
  EXPECT_EQ(m.RegisterHandler("test.irq4",
                              [&](Registers&) {
                                ++handlerEntries;
                                m.Out(0x20, pic::NonSpecificEoi);
                              }),
            p);
  edge();
  EXPECT_EQ(m.RegisterEntryPoint("test.irq4", plain), p);
  edge();
  EXPECT_EQ(plainEntries, 2);
  EXPECT_EQ(handlerEntries, 1);
  EXPECT_EQ(m.InterruptsDelivered(), 3u);
}

struct TickCase {
  TimeNs dayNs;
  std::int32_t ticks;
};
class TickCount : public ::testing::TestWithParam<TickCase> {};

TEST_P(TickCount, CountsFromLocalMidnight) {
  Machine m(std::make_unique<VirtualClock>(GetParam().dayNs));
  EXPECT_EQ(m.TickCount(), GetParam().ticks);
  const auto lo = m.PeekWord(0x40, 0x6C);
  const auto hi = m.PeekWord(0x40, 0x6E);
  EXPECT_EQ(std::int32_t{hi} << 16 | lo, GetParam().ticks);
}

INSTANTIATE_TEST_SUITE_P(Cases, TickCount,
                         ::testing::Values(TickCase{0, 0}, TickCase{54'925'000, 0},
                                           TickCase{54'926'000, 1},
                                           TickCase{3600 * NsPerSecond, 65543},
                                           TickCase{12 * 3600 * NsPerSecond, 786520},
                                           TickCase{NsPerDay - 1, TicksPerDay - 1}));

TEST(MachineTime, TickCountWrapsAtMidnight) {
  Machine m(std::make_unique<VirtualClock>(NsPerDay - 2 * NsPerSecond));
  EXPECT_EQ(m.TickCount(), TicksPerDay - 37);
  m.AdvanceTime(2 * NsPerSecond);
  EXPECT_EQ(m.TickCount(), 0);
  m.AdvanceTime(NsPerSecond);
  EXPECT_EQ(m.TickCount(), 18);
}

TEST(MachineTime, SpinningWithNothingToDoMovesToTheNextTick) {
  Machine m;
  m.Spin(Machine::TickSpin);
  EXPECT_EQ(m.TickCount(), 0);
  m.Spin(Machine::TickSpin);  // the same moment again: time moves on
  EXPECT_EQ(m.TickCount(), 1);
  m.Spin(Machine::TickSpin);
  EXPECT_EQ(m.TickCount(), 2);
}

TEST_F(MachineTest, AdvanceLetsDeviceEventsHappenInOrder) {
  ProbeDevice d(m, 4);
  m.Claim(0x3F8, 8, &d);
  Hook(0x0C, false);
  m.Out(0x21, static_cast<std::uint8_t>(m.In(0x21) & ~0x10));
  d.eventAt = 5000;
  m.AdvanceTime(4999);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(m.NextEvent(), 5000u);
  m.AdvanceTime(10);
  EXPECT_EQ(d.firedAt, 5000u);
  EXPECT_EQ(log, std::vector<int>{0x0C});
  EXPECT_EQ(m.Now(), 5009u);
}

// The program waits (a DOS sharing retry): the devices' events in that
// time happen with their interrupts taken, as at any idle point, and the
// wait ends when its time is up, not at the next event after it.
TEST_F(MachineTest, IdlingForAWhileServesTheDevicesAndStopsOnTime) {
  ProbeDevice d(m, 4);
  m.Claim(0x3F8, 8, &d);
  Hook(0x0C, false);
  m.Out(0x21, static_cast<std::uint8_t>(m.In(0x21) & ~0x10));
  const TimeNs start = m.Now();
  d.eventAt = start + 3 * 1'000'000;
  m.IdleFor(20 * 1'000'000);
  EXPECT_EQ(d.firedAt, start + 3 * 1'000'000);
  EXPECT_EQ(log, std::vector<int>{0x0C});
  EXPECT_EQ(m.Now(), start + 20 * 1'000'000);
}

// On the real clock, a long wait with nothing to wake it but time is slept
// whole (no waking every millisecond to look) and still ends when an ending
// signal comes; as in the run time's own test, the signal is sent until
// the wait has returned, and a wait blind to it would sit out its ten
// minutes and fail by the test time-out.
TEST(MachineTime, ARealWaitWakesForASignal) {
  Machine m(std::make_unique<RealClock>());
  CatchEndSignals();
  std::atomic<bool> returned{false};
  const pthread_t waiter = pthread_self();
  std::thread sender([&] {
    while (!returned) {
      pthread_kill(waiter, SIGTERM);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  m.IdleFor(600 * NsPerSecond);
  returned = true;
  sender.join();
  EXPECT_GE(EndSignalCount(), 1);
  ReleaseEndSignals();
  ForgetEndSignals();
}

struct ModelCase {
  MachineModel model;
  bool carry;
  std::uint8_t tableModel;
  std::uint8_t tableSubmodel;
};
class MachineModelTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(MachineModelTest, ModelByteAndConfigurationTable) {
  Machine m;
  m.SetModel(GetParam().model);
  EXPECT_EQ(m.PeekByte(0xF000, 0xFFFE), GetParam().model.model);
  Registers r;
  r.ax = 0xC000;
  m.Interrupt(0x15, r);
  EXPECT_EQ(r.carry, GetParam().carry);
  if (!r.carry) {
    EXPECT_EQ(m.PeekWord(r.es, r.bx), 8);
    EXPECT_EQ(m.PeekByte(r.es, static_cast<std::uint16_t>(r.bx + 2)), GetParam().tableModel);
    EXPECT_EQ(m.PeekByte(r.es, static_cast<std::uint16_t>(r.bx + 3)), GetParam().tableSubmodel);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MachineModelTest,
    ::testing::Values(ModelCase{MachineModel{}, false, 0xFC, 0x01},
                      ModelCase{MachineModel{0xF8, 0x00, 0, 0x70, true}, false, 0xF8, 0x00},
                      ModelCase{MachineModel{0xFC, 0x04, 0, 0x70, true}, false, 0xFC, 0x04},
                      ModelCase{MachineModel{0xFE, 0x00, 0, 0, false}, true, 0, 0}));

TEST(MachineCurrent, TheNewestMachineIsCurrentAndTheOldReturns) {
  Machine outer;
  EXPECT_EQ(&Machine::Current(), &outer);
  {
    Machine inner;
    EXPECT_EQ(&Machine::Current(), &inner);
    PortOut(0x21, 0x5A);
    EXPECT_EQ(inner.MasterPic().Imr(), 0x5A);
  }
  EXPECT_EQ(&Machine::Current(), &outer);
  EXPECT_NE(outer.MasterPic().Imr(), 0x5A);
}

TEST(MachineCurrent, TheBareMachineSwitchesOnAtItsFirstUseKeepingTheFlag) {
  Machine::ResetBare();
  ASSERT_FALSE(Machine::HasCurrent());
  const bool was = DisableInterrupts();
  EXPECT_TRUE(was);
  EXPECT_EQ(Machine::Current().HandlerName(GetIntVec(0x08)), "bios.irq_master");
  EXPECT_FALSE(Machine::Current().InterruptsEnabled());
  RestoreInterrupts(was);
  EXPECT_TRUE(Machine::Current().InterruptsEnabled());
}

TEST(MachineCurrent, ResetBarePutsAFreshBareMachineInPlaceOfTheUsedOne) {
  ASSERT_FALSE(Machine::HasCurrent());
  SetIntVec(0x60, FarPointer{0x1234, 0x5678});
  PortOut(0x21, 0x5A);
  Machine::ResetBare();
  EXPECT_FALSE(Machine::HasCurrent());
  EXPECT_EQ(GetIntVec(0x60), Machine::Current().BiosDefaultVector(0x60));
  EXPECT_EQ(PortIn(0x21), 0xB8);  // the BIOS's masks again
  {
    // A machine that was built is never replaced.
    Machine built;
    Machine::ResetBare();
    EXPECT_EQ(&Machine::Current(), &built);
    EXPECT_TRUE(Machine::HasCurrent());
  }
  EXPECT_FALSE(Machine::HasCurrent());
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(MachineData, ABlockKeepsItsFarAddressAndIsFoundWhole) {
  Machine m;
  std::array<std::uint8_t, 21> a{};
  std::array<std::uint8_t, 4> b{};
  const FarPointer pa = m.DataAddress(a.data(), 21);
  const FarPointer pb = m.DataAddress(b.data(), 4);
  EXPECT_EQ(m.DataAddress(a.data(), 21), pa);
  EXPECT_NE(pa, pb);
  EXPECT_EQ(m.DataAt(pa, 21), a.data());
  EXPECT_EQ(m.DataAt(FarPointer{5, pa.segment}, 16), a.data() + 5);
  // The same byte by another segment:offset.
  EXPECT_EQ(m.DataAt(FarPointer{0x15, static_cast<std::uint16_t>(pa.segment - 1)}, 1),
            a.data() + 5);
  EXPECT_EQ(m.DataAt(pa, 22), nullptr);  // runs past the block
  EXPECT_EQ(m.DataAt(pb, 5), nullptr);
  EXPECT_EQ(m.DataAt(FarPointer{0, 0x9000}, 1), nullptr);
}

}  // namespace
}  // namespace platform
