#include "platform/pc/bios_data.h"

#include <algorithm>

#include "platform/pc/machine.h"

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

void InstallSystemBios(Machine& m, VectorTable& vectors) {
  // The BIOS's default for an IRQ that nobody claimed: end the interrupt at
  // the controller(s) that raised it, so one stray edge does not block its
  // level and everything below it for good.
  auto eoi = [&m](bool slave) {
    return [&m, slave](Registers&) {
      if (slave) m.Out(0xA0, pic::NonSpecificEoi);
      m.Out(0x20, pic::NonSpecificEoi);
    };
  };
  const FarPointer iret = vectors.RegisterBios("bios.iret", 0xFF53, [](Registers&) {});
  const FarPointer irqMaster = vectors.RegisterBios("bios.irq_master", 0xFEA5, eoi(false));
  const FarPointer irqSlave = vectors.RegisterBios("bios.irq_slave", 0xE990, eoi(true));
  const FarPointer int15 = vectors.RegisterBios("bios.int15", 0xF859, [&m](Registers& r) {
    const auto ah = static_cast<std::uint8_t>(r.ax >> 8);
    if (ah == 0xC0 && m.Model().hasConfigTable) {
      r.es = ConfigTableAddress.segment;
      r.bx = ConfigTableAddress.offset;
      r.ax &= 0x00FF;
      r.carry = false;
    } else if (r.ax == 0x1000) {
      m.Idle();  // a multitasker's "give up the time slice"; the BIOS ignores it
    } else {
      r.ax = static_cast<std::uint16_t>((r.ax & 0x00FF) | 0x8600);  // function not supported
      r.carry = true;
    }
  });
  const FarPointer int2f = vectors.RegisterBios("bios.int2f", 0xF841, [&m](Registers& r) {
    if (r.ax == 0x1680) m.Idle();  // release time slice: nobody answers under plain DOS
  });
  for (int i = 0; i < 256; ++i) {
    FarPointer v = iret;
    if (i >= 0x08 && i <= 0x0F) v = irqMaster;
    if (i >= 0x70 && i <= 0x77) v = irqSlave;
    if (i == 0x15) v = int15;
    if (i == 0x2F) v = int2f;
    vectors.SetBiosDefault(static_cast<std::uint8_t>(i), v);
  }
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
