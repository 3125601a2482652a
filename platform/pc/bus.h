// The PC's I/O port bus: the devices that answer its 65536 ports and the
// decode that finds, for a port number, the code that answers it. The bus
// only routes; what an access means, and when interrupts are taken around
// it, is the machine's business.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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

}  // namespace platform
