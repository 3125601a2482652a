// The driver for 8250-family chips: every slot of the DriverSlotTable, two
// rings per port filled and emptied by its own interrupt handler, hardware
// and XON/XOFF flow control. Up to eight ports, each served by one of eight
// interrupt entry points.
//
// Its units, by what they do to the chip:
//   uart_driver     the install, the module's start-up and the entry points' state
//   uart_open       opening and closing a port: the chip's saved state, its
//                   interrupt vector and its level at the 8259
//   uart_interrupt  the interrupt handler, the receive path into the ring and
//                   the transmit path out of it (the per-character work)
//   uart_line       rate and format, modem lines, status registers, break
//   uart_receive    the door's side of the receive ring
//   uart_flow       hardware and XON/XOFF flow control settings and states
#pragma once

#include <array>
#include <cstdint>

#include "comm/driver_table.h"
#include "platform/pc/machine.h"

namespace comm {

struct UartDriverState {
  // Indexed by entry point, 1 to 8 (0 unused), like OpenPortTable's UART
  // entries.
  std::array<bool, LastUartEntry + 1> HandlerInUse{};
  std::array<platform::FarPointer, LastUartEntry + 1> EntryPoints{};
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
