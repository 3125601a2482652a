// What the door reads of the PC's memory besides the vector table: the BIOS
// tick count at 0040:006C, the model byte at F000:FFFE and the INT 15h C0h
// configuration table in the ROM, and the program's own data blocks at the
// far addresses it hands to software interrupts; and the system BIOS's own
// interrupt code.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/links/clock.h"
#include "platform/pc/vectors.h"

namespace platform {

// The BIOS timer ticks 1573040 (1800B0h) times from one midnight to the next,
// about 18.2 times a second, and the count at 0040:006C starts again at 0.
constexpr std::int32_t TicksPerDay = 1573040;

// The count for a moment of the day (ns after local midnight), and the first
// moment at which the count reads tick (a whole day for a tick past the
// last one).
std::int32_t TicksAt(TimeNs dayNs);
TimeNs TickStart(std::int64_t tick);

// Linear addresses of the BIOS data the door reads.
constexpr std::uint32_t TickCountAddress = 0x46C;  // 0040:006C, four bytes
constexpr std::uint32_t ModelByteAddress = 0xFFFFE;

// The machine model byte at F000:FFFE and the INT 15h C0h table.
struct MachineModel {
  std::uint8_t model = 0xFC;  // PC/AT
  std::uint8_t submodel = 0x01;
  std::uint8_t biosRevision = 0x00;
  std::uint8_t feature1 = 0x70;  // slave 8259, real-time clock, INT 15h 4Fh
  bool hasConfigTable = true;    // INT 15h C0h answers (later AT BIOSes and every PS/2)
};

// Where INT 15h C0h points ES:BX.
constexpr FarPointer ConfigTableAddress{0xE6F5, 0xF000};

// A byte of the system ROM as the model has it: the model byte, the
// configuration table, 0 elsewhere.
std::uint8_t RomByte(std::uint32_t linear, const MachineModel& model);

class Machine;

// The system BIOS's own code at its ROM addresses, and the vectors it sets
// at power-on: an IRET for every vector, the IRQ defaults that end a stray
// interrupt, INT 15h (the configuration table, the idle call) and INT 2Fh
// (the idle call).
void InstallSystemBios(Machine& machine, VectorTable& vectors);

// A DOS program hands a software interrupt a buffer as Seg(x):Ofs(x) in
// registers (ES:DI). Our program's data is host memory: a block that is
// to be handed over so gets a far address here (the same one each time it
// asks), and the code behind the interrupt finds the bytes by it.
class DataAddresses {
 public:
  FarPointer Of(void* block, std::uint16_t size);
  // The count bytes from pointer on, when one block given an address holds
  // them all; else null (memory nobody handed over).
  std::uint8_t* At(FarPointer pointer, std::uint16_t count) const;

 private:
  struct Block {
    std::uint8_t* bytes;
    std::uint16_t size;
    FarPointer at;
  };
  std::vector<Block> blocks_;
  std::uint16_t nextSegment_ = 0x2000;
};

}  // namespace platform
