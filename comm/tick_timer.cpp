#include "comm/tick_timer.h"

#include "platform/pc/machine.h"

namespace comm {

// The count is two words in the BIOS data area, low then high. The timer
// interrupt carries from the low word into the high one at any moment: with
// interrupts on, a read could take the low word before a carry and the high
// word after it.
std::int32_t BiosTickCounter() {
  constexpr std::uint16_t biosData = 0x0040;
  constexpr std::uint16_t countLow = 0x006C;
  constexpr std::uint16_t countHigh = 0x006E;
  platform::InterruptsOff off;
  const std::uint16_t low = platform::PeekWord(biosData, countLow);
  const std::uint16_t high = platform::PeekWord(biosData, countHigh);
  return static_cast<std::int32_t>(std::uint32_t{high} << 16 | low);
}

void StartTimer(TickTimer& timer, std::int32_t ticks) {
  if (ticks > TicksPerDay) ticks = TicksPerDay;
  timer.StartTick = BiosTickCounter();
  timer.EndTick = timer.StartTick + ticks;
}

bool TimerExpired(TickTimer timer) {
  const std::int32_t now = BiosTickCounter();
  if (now > timer.EndTick) return true;
  // Midnight has passed since the start: the count began again at 0, and
  // the end is measured on from the day before. A timer of TicksPerDay - 1
  // ticks or more never expires: the count comes back to its start before
  // it passes the end.
  if (now < timer.StartTick) return now + TicksPerDay > timer.EndTick;
  return false;
}

void StartTickTimer() {}

}  // namespace comm
