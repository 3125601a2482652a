// The door's end, however it comes: the records back to the host with the
// caller's time brought up to date, a run-time error reported in the kit's
// own words, the port drained and closed, the local screen put back.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/dos/counted_string.h"
#include "platform/dos/runtime.h"

namespace door {

// The run time calls it as the first exit step; never called directly.
void DoorExitHandler();
// Shows the message and the code on the local screen, then ends the
// program with the code.
[[noreturn]] void FatalExit(std::string_view message, std::uint8_t code);
// The caller's minutes left now.
std::int16_t MinutesLeft();
// Sends the one-line description of a run-time error with its address.
void RuntimeErrorLine(std::uint8_t number);

// The hold at the end, beside the kit's own steps and off unless asked for:
// with seconds not 0, the exit handler keeps the caller's screen up after
// the port has drained, until the caller sends a byte, a key is pressed on
// the local keyboard, the seconds have passed, the caller hangs up or a
// signal comes. The kit's start turns it off.
void SetEndHold(std::uint16_t seconds);

// The error tests of the write-back.
namespace exit_address {
constexpr platform::CodeAddress DoorInfoWrite{0x0002, 0x0310};
constexpr platform::CodeAddress DoorInfoClose{0x0002, 0x0318};
constexpr platform::CodeAddress NodeConfigWrite{0x0002, 0x0330};
constexpr platform::CodeAddress NodeConfigClose{0x0002, 0x0338};
}  // namespace exit_address

// Ticks the drain at exit waits with nothing leaving the port before it
// gives up on a line that no longer moves.
inline constexpr std::int32_t DrainIdleTicks = 10;
// Ticks the drain at exit gives what is queued after a signal to end, moving
// or not (about a second).
inline constexpr std::int32_t SignalDrainTicks = 18;

}  // namespace door
