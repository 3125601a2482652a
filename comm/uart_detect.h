// Routines on an 8250-family chip at an I/O base address, without a port
// record: presence, type, FIFO, the chip state saved at open and restored at
// close; and the address tables of the eight COM ports.
#pragma once

#include <array>
#include <cstdint>

#include "comm/port.h"
#include "platform/pc/vectors.h"

namespace comm {

// Chip types as DetectUartType answers.
namespace uart_type {
constexpr std::uint8_t None = 0;
constexpr std::uint8_t Uart8250 = 1;   // no scratch register
constexpr std::uint8_t Uart16450 = 2;  // 8250A or 16450: no FIFO
constexpr std::uint8_t Uart16550 = 3;  // FIFO present but unusable
constexpr std::uint8_t Uart16550A = 4;
}  // namespace uart_type

// Port numbers index the tables: 0 is COM1.
constexpr std::uint8_t ComPorts = 8;
// COM3 and COM4 have two homes: on the PS/2 at 3220h and 3228h, both on
// IRQ 3; on the AT and its kin at 3E8h (IRQ 4) and 2E8h (IRQ 3).
constexpr std::uint8_t Com3 = 2;
constexpr std::uint8_t Com4 = 3;

struct UartChipState {
  std::array<std::uint16_t, ComPorts> ComBaseTable = {0x03F8, 0x02F8, 0x03E8, 0x02E8,
                                                      0x4220, 0x4228, 0x5220, 0x5228};
  std::array<std::uint8_t, ComPorts> ComIrqTable = {4, 3, 4, 3, 3, 3, 3, 3};
  // The vectors of those IRQs: IRQ n of the master at 08h + n.
  std::array<std::uint8_t, ComPorts> ComVectorTable = {0x0C, 0x0B, 0x0C, 0x0B,
                                                       0x0B, 0x0B, 0x0B, 0x0B};
  // 0 the PS/2 addresses for COM3/COM4, 1 the AT addresses, 2 by machine, 3
  // leave the tables alone.
  std::uint8_t Com34AddressMode = 2;
};
UartChipState& UartChip();
// Back to the initial tables (part of the UART module's start-up).
void ResetUartChipTables();

bool UartPresent(std::uint16_t base);
bool UartIerTest(std::uint16_t base);
std::uint8_t DetectUartType(std::uint16_t base, bool fullTest);
void SetUartFifo(std::uint16_t base, bool enable, std::uint8_t trigger);
bool UartFifoEnabled(std::uint16_t base);
// The vector saved and restored is the port's own, never one looked up by
// base address: two table entries may share a base.
void SaveUartState(std::uint16_t base, std::uint8_t vector, SavedStateBytes& state);
void RestoreUartState(std::uint16_t base, std::uint8_t vector, const SavedStateBytes& state);
// The interrupt vector kept in a saved state, and its storing there.
platform::FarPointer SavedVector(const SavedStateBytes& state);
void StoreSavedVector(SavedStateBytes& state, platform::FarPointer vector);
bool IsPs2Machine();
// Applies Com34AddressMode to the tables for port 2 or 3.
void ApplyCom34AddressMode(std::uint8_t portNumber);
void SetPortResources(std::uint8_t portNumber, std::uint16_t base, std::uint8_t irq,
                      std::uint8_t vector);

// On the AT, IRQ 2 of the bus arrives as IRQ 9; the master's IRQ 2 is the
// cascade and must never be used (or masked) for a port.
std::uint8_t EffectiveIrq(std::uint8_t irq);
std::uint8_t EffectiveVector(std::uint8_t vector);

}  // namespace comm
