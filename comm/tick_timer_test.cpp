#include "comm/tick_timer.h"

#include <gtest/gtest.h>

#include "platform/pc/machine.h"

namespace comm {
namespace {

// The moment (ns after midnight) at which the count reads tick.
platform::TimeNs AtTick(std::int64_t tick) {
  const std::uint64_t usPerDay = platform::NsPerDay / 1000;
  return (static_cast<std::uint64_t>(tick) * usPerDay + TicksPerDay - 1) / TicksPerDay * 1000;
}

struct ExpiryCase {
  std::int32_t start;
  std::int32_t ticks;
  std::int32_t now;
  bool expired;
};
class TimerExpiry : public ::testing::TestWithParam<ExpiryCase> {};

TEST_P(TimerExpiry, AllowsForMidnight) {
  TickTimer t;
  {
    platform::Machine at(std::make_unique<platform::VirtualClock>(AtTick(GetParam().start)));
    StartTimer(t, GetParam().ticks);
    EXPECT_EQ(t.StartTick, GetParam().start);
  }
  platform::Machine later(std::make_unique<platform::VirtualClock>(AtTick(GetParam().now)));
  ASSERT_EQ(later.TickCount(), GetParam().now);
  EXPECT_EQ(TimerExpired(t), GetParam().expired);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimerExpiry,
    ::testing::Values(ExpiryCase{500, 0, 500, false}, ExpiryCase{500, 0, 501, true},
                      ExpiryCase{500, 10, 510, false}, ExpiryCase{500, 10, 511, true},
                      ExpiryCase{1573000, 100, 1573039, false}, ExpiryCase{1573000, 100, 0, false},
                      ExpiryCase{1573000, 100, 60, false}, ExpiryCase{1573000, 100, 61, true},
                      ExpiryCase{1573039, 1, 0, false}, ExpiryCase{1573039, 1, 1, true},
                      ExpiryCase{10, 2000000, 9, false}, ExpiryCase{10, 2000000, 1000000, false}));

TEST(TickTimer, LongDurationIsCutToADay) {
  platform::Machine m(std::make_unique<platform::VirtualClock>(AtTick(1000)));
  TickTimer t;
  StartTimer(t, 2000000);
  EXPECT_EQ(t.EndTick, 1000 + TicksPerDay);
}

TEST(TickTimer, NeverExpiresBeforeItsEndOnTheSameDay) {
  TickTimer t{1000, 1100};
  for (std::int32_t now = 1000; now <= 1100; now += 7) {
    platform::Machine m(std::make_unique<platform::VirtualClock>(AtTick(now)));
    EXPECT_FALSE(TimerExpired(t)) << now;
  }
}

}  // namespace
}  // namespace comm
