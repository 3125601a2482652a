#include "comm/tick_timer.h"

#include "platform/pc/machine.h"

namespace comm {

std::int32_t BiosTickCounter() {
  platform::InterruptsOff off;
  const std::uint16_t low = platform::PeekWord(0x0040, 0x006C);
  const std::uint16_t high = platform::PeekWord(0x0040, 0x006E);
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
  // Midnight has passed since the start: the count began again at 0.
  if (now < timer.StartTick) return now + TicksPerDay > timer.EndTick;
  return false;
}

void StartTickTimer() {}

}  // namespace comm
