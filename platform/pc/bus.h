// The PC's I/O port bus: the devices that answer its 65536 ports, the
// decode that finds, for a port number, the code that answers it, and what
// the end of an access must see to. The bus only routes and keeps count;
// what an access means, and when interrupts are taken around it, is the
// machine's business.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/links/clock.h"

namespace platform {

class Device {
 public:
  virtual ~Device() = default;
  virtual std::uint8_t In(std::uint16_t port) = 0;
  virtual void Out(std::uint16_t port, std::uint8_t value) = 0;
  // The next moment at which the device changes by itself (Never: none).
  virtual TimeNs NextEvent() const { return Never; }
  // How late the program may come to NextEvent on the real clock without
  // the outside world seeing more than a delay of that much: the events
  // are caught up with in their order (Machine::CatchUp), so only their
  // news to the outside waits. 0: the event is to be met on time, within
  // Machine::MinimumWait.
  virtual TimeNs Lateness() const { return 0; }
  // Catch up with time: everything due up to now happens.
  virtual void Advance(TimeNs /*now*/) {}
  // An idle point: look at the outside world (links) for news.
  virtual void Poll() {}
};

// What the bus runs for a read and a write of one port: plain functions of
// the device that answers it. A device whose registers a driver touches for
// every character gives a pair for each of its ports, so that an access goes
// straight to the register's own code (the I/O handler table of a PC
// emulator); any other device is reached through its In and Out.
struct PortOps {
  std::uint8_t (*in)(Device& device, std::uint16_t port);
  void (*out)(Device& device, std::uint16_t port, std::uint8_t value);
};

// A device without ops of its own, through its virtual In and Out.
extern const PortOps ThroughDevice;

class PortBus {
 public:
  // What answers a port: its read, its write and the device they are for.
  struct Slot {
    PortOps ops;
    Device* device;
  };

  // Until PowerOn every port answers through dormant: a machine that is
  // not yet switched on wakes with its first port access. Nothing here
  // needs running code, so a bus can be part of a constant-initialised
  // object.
  constexpr explicit PortBus(Slot dormant)
      : ins_{dormant.ops.in}, outs_{dormant.ops.out}, slotDevices_{dormant.device}, slotCount_(1) {}
  PortBus(const PortBus&) = delete;
  PortBus& operator=(const PortBus&) = delete;
  // From now on an unclaimed port is the floating bus.
  void PowerOn();

  // The device answers ports first .. first + count - 1: through ops[i] for
  // port first + i when ops are given, else through its In and Out. A later
  // claim of the same port wins; an unclaimed port reads FFh and ignores
  // writes.
  void Claim(std::uint16_t first, std::uint16_t count, Device* device,
             const PortOps* ops = nullptr);
  void Unclaim(Device* device);
  // The ports the device claimed with ops answer through these from now
  // on (ops[i] for the claim's first port + i): a device that has a slow
  // way and a fast way for its registers swaps them here, so that no
  // access needs to test which way applies.
  void Reclaim(Device* device, const PortOps* ops);
  // Ports wired on the board itself (the 8259s): they answer whatever a
  // card claims over them. The device is not one of Devices().
  void Wire(std::uint16_t first, std::uint16_t count, Device* device, const PortOps* ops);

  // An access to whatever answers the port: a wired port, a claimed device
  // or the floating bus.
  std::uint8_t In(std::uint16_t port) const {
    const std::size_t slot = slotOf_[port];
    return ins_[slot](*slotDevices_[slot], port);
  }
  void Out(std::uint16_t port, std::uint8_t value) const {
    const std::size_t slot = slotOf_[port];
    outs_[slot](*slotDevices_[slot], port, value);
  }
  // The devices that claimed ports, in the order they first did.
  const std::vector<Device*>& Devices() const { return devices_; }

 private:
  struct Range {
    std::uint16_t first;
    std::uint16_t last;
    Device* device;
    const PortOps* ops;
  };
  // A port that nobody answers: the bus floats high and a write goes nowhere.
  class FloatingBus final : public Device {
   public:
    std::uint8_t In(std::uint16_t) override { return 0xFF; }
    void Out(std::uint16_t, std::uint8_t) override {}
  };
  void Rebuild();
  // Sets what answers every port from first to last: ops[port - first], or
  // the device's In and Out when ops is null.
  void Lay(const Range& range);
  void LayWired();
  // The slot that holds ops and device, added if there is none yet.
  std::uint8_t SlotFor(const PortOps& ops, Device* device);

  std::vector<Range> claims_;
  std::vector<Range> wired_;
  std::vector<Device*> devices_;
  FloatingBus floatingBus_;
  // Port number -> the slot that answers it, in one step: a byte per port
  // into the few distinct slots a PC has (slot 0: an unclaimed port), so
  // the table is 64 KiB of zeros until something is claimed. A slot's read,
  // write and device are kept in tables of their own, each entry a pointer,
  // so that an access finds its code and its device with one indexed load
  // each.
  static constexpr std::size_t MaxSlots = 256;
  std::array<decltype(PortOps::in), MaxSlots> ins_;
  std::array<decltype(PortOps::out), MaxSlots> outs_;
  std::array<Device*, MaxSlots> slotDevices_;
  std::size_t slotCount_;
  std::array<std::uint8_t, 0x10000> slotOf_{};
};

// Every port access ends at an instruction boundary: the CPU takes an
// interrupt there when one is due (the machine works out whether one is),
// and a read that its device noted as a poll (a status register that
// drivers spin on) is counted. Only a poll that repeats is spinning: the
// same key as the last poll (a port, or the tick count), with no port
// access between. A single status read (the handler looking at LSR once)
// costs nothing more than the read. The moment matters only on the virtual
// clock, where a repeat at the same moment moves time on: the machine says
// when the clock moves, so no clock is read for it.
class AccessBoundary {
 public:
  static constexpr std::uint32_t NoSpin = ~0u;
  static constexpr std::uint32_t TickSpin = 0x10000;

  // The flag is on, no handler runs and the master 8259's output is up.
  bool InterruptDue() const { return flags_.due; }
  void SetInterruptDue(bool due) { flags_.due = due; }

  // A read is done: whether an interrupt is due or the read was noted as a
  // poll, tested as one word, since the common read has neither.
  bool ReadDone() {
    ++accesses_;
    std::uint16_t word = 0;
    std::memcpy(&word, &flags_, sizeof word);
    return word != 0;
  }
  // A write is done: no device notes a write as a poll.
  bool WriteDone() {
    ++accesses_;
    return flags_.due;
  }

  // A poll of key between port accesses: whether it repeats.
  bool Repeats(std::uint32_t key) { return Repeats(key, accesses_); }
  // The read under way is a poll of key: whether it repeats is taken once
  // the read is done (TakeNotedPoll).
  void NotePoll(std::uint32_t key) {
    if (Repeats(key, accesses_ + 1)) [[unlikely]]
      flags_.pollNoted = true;
  }
  bool TakeNotedPoll() {
    const bool noted = flags_.pollNoted;
    flags_.pollNoted = false;
    return noted;
  }
  // The virtual clock moved on; whether it did since the poll that repeats
  // (then the spin has already moved time), forgotten once the spin is done.
  void ClockMoved() { clockMoved_ = true; }
  bool ClockHasMoved() const { return clockMoved_; }
  void SpinDone() { clockMoved_ = false; }
  // The next poll is a first one, whatever it polls (after an idle point).
  void ForgetPolls() { spinKey_ = NoSpin; }

 private:
  // next: the count of accesses once this poll is done. The count is
  // tested first: a driver reads the same status register again and again
  // with other accesses between (LSR before every THR write, and in the
  // handler), and the count is what tells those apart from a spin.
  bool Repeats(std::uint32_t key, std::uint64_t next) {
    const bool again = accesses_ == spinNext_ && key == spinKey_;
    spinKey_ = key;
    spinNext_ = next;
    if (!again) clockMoved_ = false;
    return again;
  }

  // Side by side, so that a read with neither tests them as one word.
  struct Flags {
    bool due = false;
    bool pollNoted = false;
  };
  static_assert(sizeof(Flags) == sizeof(std::uint16_t));
  Flags flags_;
  std::uint32_t spinKey_ = NoSpin;
  // Port accesses made so far, and their count when the poll that
  // spinKey_ names was done.
  std::uint64_t accesses_ = 0;
  std::uint64_t spinNext_ = 0;
  // The virtual clock has moved since the poll that spinKey_ names.
  bool clockMoved_ = false;
};

}  // namespace platform
