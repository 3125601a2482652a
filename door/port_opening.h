// Connecting the door to the caller's line: the driver the door information
// file asks for, the node's own port address, the FIFO, the open itself,
// the carrier, and the modem lines the host must find still up afterwards.
#pragma once

#include <array>
#include <cstdint>

namespace door {

// The interrupt vector of an IRQ line; 0 where the line has none a serial
// port can use (IRQ 0 and 1 belong to the timer and the keyboard).
inline constexpr std::array<std::uint8_t, 16> IrqVectorTable = {
    0x00, 0x00, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77};

struct PortOpeningState {
  bool UartChosen = false;
};
PortOpeningState& PortOpening();
void ResetPortOpening();

// Returns with DoorPort open and carrier present, or ends the program
// through FatalExit.
void OpenDoorPort();

// The door's flow-control thresholds (the ring sizes are door flags).
inline constexpr std::uint16_t FlowStopAt = 4000;
inline constexpr std::uint16_t FlowResumeAt = 500;
inline constexpr std::uint16_t FlowRtsCts = 0x0A;  // RTS holds the caller, CTS holds us

}  // namespace door
