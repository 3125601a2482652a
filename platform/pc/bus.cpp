#include "platform/pc/bus.h"

#include <algorithm>
#include <cstdlib>

namespace platform {

const PortOps ThroughDevice{
    [](Device& d, std::uint16_t port) { return d.In(port); },
    [](Device& d, std::uint16_t port, std::uint8_t value) { d.Out(port, value); }};

void PortBus::PowerOn() {
  ins_[0] = ThroughDevice.in;
  outs_[0] = ThroughDevice.out;
  slotDevices_[0] = &floatingBus_;
  Rebuild();
}

std::uint8_t PortBus::SlotFor(const PortOps& ops, Device* device) {
  for (std::size_t i = 1; i < slotCount_; ++i) {
    if (slotDevices_[i] == device && ins_[i] == ops.in && outs_[i] == ops.out) {
      return static_cast<std::uint8_t>(i);
    }
  }
  if (slotCount_ == MaxSlots) Rebuild();     // drop the slots nothing uses any more
  if (slotCount_ == MaxSlots) std::abort();  // more distinct port handlers than a PC has
  ins_[slotCount_] = ops.in;
  outs_[slotCount_] = ops.out;
  slotDevices_[slotCount_] = device;
  return static_cast<std::uint8_t>(slotCount_++);
}

void PortBus::Claim(std::uint16_t first, std::uint16_t count, Device* device, const PortOps* ops) {
  if (count == 0) return;
  const auto last = static_cast<std::uint16_t>(std::min<std::uint32_t>(first + count - 1u, 0xFFFF));
  claims_.push_back({first, last, device, ops});
  if (std::find(devices_.begin(), devices_.end(), device) == devices_.end()) {
    devices_.push_back(device);
  }
  // The newest claim wins: it simply overwrites its range.
  Lay(claims_.back());
  LayWired();
}

void PortBus::Unclaim(Device* device) {
  std::erase_if(claims_, [device](const Range& c) { return c.device == device; });
  std::erase(devices_, device);
  Rebuild();
}

void PortBus::Reclaim(Device* device, const PortOps* ops) {
  for (Range& c : claims_) {
    if (c.device != device || c.ops == nullptr) continue;
    c.ops = ops;
    Lay(c);
  }
  // A newer claim over the same ports still wins.
  bool newer = false;
  for (const Range& c : claims_) {
    if (newer) Lay(c);
    newer = newer || c.device == device;
  }
  LayWired();
}

void PortBus::Wire(std::uint16_t first, std::uint16_t count, Device* device, const PortOps* ops) {
  if (count == 0) return;
  const auto last = static_cast<std::uint16_t>(std::min<std::uint32_t>(first + count - 1u, 0xFFFF));
  wired_.push_back({first, last, device, ops});
  LayWired();
}

void PortBus::Lay(const Range& range) {
  for (std::uint32_t port = range.first; port <= range.last; ++port) {
    slotOf_[port] =
        SlotFor(range.ops != nullptr ? range.ops[port - range.first] : ThroughDevice, range.device);
  }
}

void PortBus::Rebuild() {
  // Older claims that the removed device covered answer again; the claims
  // are laid down oldest first, so the newest still wins.
  slotOf_.fill(0);
  slotCount_ = 1;
  for (const Range& c : claims_) Lay(c);
  LayWired();
}

void PortBus::LayWired() {
  for (const Range& w : wired_) Lay(w);
}

}  // namespace platform
