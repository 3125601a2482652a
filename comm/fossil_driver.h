// The driver that reaches the caller through a FOSSIL: a resident serial
// driver the host loaded, with buffers and an interrupt handler of its own,
// called through INT 14h with the port number in DX. This driver keeps no
// rings, installs no handler and touches no chip; each operation is at most
// two INT 14h calls.
#pragma once

#include <array>
#include <cstdint>

#include "comm/driver_table.h"
#include "platform/pc/fossil_abi.h"

namespace comm {

// The one register block of the driver: loaded before every INT 14h call,
// holding what the FOSSIL gave back afterwards. A call sets only the
// registers it needs; the others go in as the previous call left them.
struct FossilRegisters {
  std::uint16_t AX = 0;
  std::uint16_t BX = 0;
  std::uint16_t CX = 0;
  std::uint16_t DX = 0;
  std::uint16_t BP = 0;
  std::uint16_t SI = 0;
  std::uint16_t DI = 0;
  std::uint16_t DS = 0;
  std::uint16_t ES = 0;
  std::uint16_t Flags = 0;
};

// The buffer for the driver-information call (function 1Bh).
constexpr std::uint16_t FossilInfoSize = 21;
using FossilInfo = std::array<std::uint8_t, FossilInfoSize>;
namespace fossil_info = platform::fossil::info;

struct FossilDriverState {
  FossilRegisters Registers;
  FossilInfo Info{};
};
FossilDriverState& FossilDriver();

// Writes the FOSSIL operations into every slot but KickTransmitter, which
// keeps whatever it held.
void InstallFossilDriver();
// The FOSSIL module's start-up: a fresh register block, InstallFossilDriver.
void StartFossilDriver();

// The rate code (bits 7-5 of the line parameter byte) for a baud rate,
// chosen by the rate divided by 10; false when it has none.
bool FossilRateCode(std::int32_t baud, std::uint8_t& code);
// The baud rate a rate code stands for.
std::int32_t FossilRateOfCode(std::uint8_t code);

}  // namespace comm
