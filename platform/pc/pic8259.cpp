#include "platform/pc/pic8259.h"

#include <bit>

namespace platform {

namespace {
// Priority is fixed: level 0 highest. The lowest set bit of a mask.
int LowestBit(std::uint8_t bits) {
  return bits == 0 ? -1 : std::countr_zero(bits);
}
}  // namespace

std::uint8_t Pic8259::Read(std::uint8_t offset) const {
  if (offset & 1) return imr_;
  return readIsr_ ? isr_ : irr_;
}

void Pic8259::WriteRegister(std::uint8_t offset, std::uint8_t value) {
  if (offset & 1) {
    switch (initStep_) {
      case 2:
        vectorBase_ = static_cast<std::uint8_t>(value & 0xF8);
        initStep_ = single_ ? (needIcw4_ ? 4 : 0) : 3;
        return;
      case 3:
        initStep_ = needIcw4_ ? 4 : 0;
        return;
      case 4:
        initStep_ = 0;
        return;
      default:
        imr_ = value;
        return;
    }
  }
  if (value & pic::Icw1) {
    // ICW1 clears the mask and the in-service state and waits for ICW2..4.
    imr_ = 0;
    isr_ = 0;
    irr_ = 0;
    readIsr_ = false;
    needIcw4_ = (value & 0x01) != 0;
    single_ = (value & 0x02) != 0;
    initStep_ = 2;
    return;
  }
  if ((value & 0x18) == 0x08) {  // OCW3
    if ((value & 0x02) != 0) readIsr_ = (value & 0x01) != 0;
    return;
  }
  // OCW2: only the end-of-interrupt forms matter; rotation is not used on
  // the PC and is treated as the plain end of interrupt it includes.
  const std::uint8_t command = static_cast<std::uint8_t>(value & 0xE0);
  if (command == 0x20 || command == 0xA0) {
    EndOfInterrupt();
  } else if (command == 0x60 || command == 0xE0) {
    isr_ = static_cast<std::uint8_t>(isr_ & ~(1u << (value & 7)));
  }
}

int Pic8259::PendingLevel() const {
  const int request = LowestBit(static_cast<std::uint8_t>(irr_ & ~imr_));
  if (request < 0) return -1;
  const int inService = LowestBit(isr_);
  if (inService >= 0 && inService <= request) return -1;
  return request;
}

}  // namespace platform
