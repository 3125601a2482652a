#include "platform/links/clock.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace platform {

namespace {

std::int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

RealClock::RealClock() : start_(SteadyNs()) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  const auto sub =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() %
      static_cast<std::int64_t>(NsPerSecond);
  dayOffset_ = (static_cast<TimeNs>(tm.tm_hour) * 3600 + static_cast<TimeNs>(tm.tm_min) * 60 +
                static_cast<TimeNs>(std::min(tm.tm_sec, 59))) *
                   NsPerSecond +
               static_cast<TimeNs>(sub);
}

TimeNs RealClock::Now() const {
  return static_cast<TimeNs>(SteadyNs() - start_);
}

}  // namespace platform
