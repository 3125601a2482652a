// Time-outs in BIOS clock ticks, counted from the tick count at 0040:006C,
// allowing for its return to 0 at midnight. The BIOS's timer interrupt
// (IRQ 0, from the 8253's channel 0 dividing 1.19 MHz by 65536) adds one
// about 18.2 times a second; nothing in the serial layer writes it.
#pragma once

#include <cstdint>

#include "platform/pc/bios_data.h"

namespace comm {

// The BIOS's own count from one midnight to the next.
using platform::TicksPerDay;

struct TickTimer {
  std::int32_t StartTick = 0;
  std::int32_t EndTick = 0;  // may pass TicksPerDay
};

// The count as one consistent 32-bit value: both halves read with
// interrupts off, so no carry between them can be seen half done.
std::int32_t BiosTickCounter();

// A timer of n ticks expires from the (n + 1)-th tick after its start:
// between n and n + 1 tick periods later, since the start falls anywhere
// within a tick. Longer than a day is cut to a day.
void StartTimer(TickTimer& timer, std::int32_t ticks);
bool TimerExpired(TickTimer timer);

// The timer module's start-up (it keeps no state of its own).
void StartTickTimer();

}  // namespace comm
