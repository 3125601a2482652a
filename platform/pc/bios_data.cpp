#include "platform/pc/bios_data.h"

#include <algorithm>

namespace platform {

// Microseconds keep the product inside 64 bits: a day has 8.64e10 of them,
// times 1573040 is about 1.4e17.
std::int32_t TicksAt(TimeNs dayNs) {
  const std::uint64_t us = dayNs / 1000;
  return static_cast<std::int32_t>(us * static_cast<std::uint64_t>(TicksPerDay) /
                                   (NsPerDay / 1000));
}

TimeNs TickStart(std::int64_t tick) {
  if (tick >= TicksPerDay) return NsPerDay;
  const std::uint64_t usPerDay = NsPerDay / 1000;
  const auto t = static_cast<std::uint64_t>(tick);
  const std::uint64_t us = (t * usPerDay + TicksPerDay - 1) / TicksPerDay;
  return us * 1000;
}

std::uint8_t RomByte(std::uint32_t linear, const MachineModel& model) {
  if (linear == ModelByteAddress) return model.model;
  const std::uint32_t table =
      (std::uint32_t{ConfigTableAddress.segment} << 4) + ConfigTableAddress.offset;
  if (linear >= table && linear < table + 10) {
    const std::uint8_t bytes[10] = {
        8, 0, model.model, model.submodel, model.biosRevision, model.feature1, 0, 0, 0, 0};
    return bytes[linear - table];
  }
  return 0;
}

FarPointer DataAddresses::Of(void* block, std::uint16_t size) {
  auto* bytes = static_cast<std::uint8_t*>(block);
  for (auto& d : blocks_) {
    if (d.bytes == bytes && size <= d.size) return d.at;
  }
  // Each block starts a segment of its own, so that its offsets are 0 up.
  const FarPointer at{0, nextSegment_};
  nextSegment_ = static_cast<std::uint16_t>(nextSegment_ + (size + 15u) / 16u + 1u);
  std::erase_if(blocks_, [bytes](const Block& d) { return d.bytes == bytes; });
  blocks_.push_back({bytes, size, at});
  return at;
}

std::uint8_t* DataAddresses::At(FarPointer pointer, std::uint16_t count) const {
  const std::uint32_t linear = (std::uint32_t{pointer.segment} << 4) + pointer.offset;
  for (const auto& d : blocks_) {
    const std::uint32_t start = std::uint32_t{d.at.segment} << 4;
    if (linear >= start && linear + count <= start + d.size) return d.bytes + (linear - start);
  }
  return nullptr;
}

}  // namespace platform
