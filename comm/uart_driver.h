// The driver for 8250-family chips: every slot of the DriverSlotTable, two
// rings per port filled and emptied by its own interrupt handler, hardware
// and XON/XOFF flow control. Up to eight ports, each served by one of eight
// interrupt entry points.
#pragma once

#include <array>
#include <cstdint>

#include "comm/driver_table.h"
#include "platform/pc/machine.h"

namespace comm {

struct UartDriverState {
  std::array<bool, 9> HandlerInUse{};  // entries 1 to 8
  std::array<platform::FarPointer, 9> EntryPoints{};
};
UartDriverState& UartDriver();

// Writes the 29 UART operations into the DriverSlotTable.
void InstallUartDriver();
// The UART module's start-up: InstallUartDriver, the eight entry points in
// the current machine, every HandlerInUse false, the address tables as
// initialised.
void StartUartDriver();

// The common part of the eight entry points: entry n serves OpenPortTable
// entry n.
void UartInterruptHandler(std::uint8_t entry);

}  // namespace comm
