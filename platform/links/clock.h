// Time as the platform keeps it, and what a wait for the outside world
// wakes up on. A link needs no more of the PC than this: the moment it is
// (to pace a line, to notice a caller who takes nothing) and the
// descriptors an idle wait on the real clock must watch.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

using TimeNs = std::uint64_t;
constexpr TimeNs Never = ~TimeNs{0};
constexpr TimeNs NsPerSecond = 1'000'000'000;
constexpr TimeNs NsPerDay = 86'400 * NsPerSecond;

class Clock {
 public:
  virtual ~Clock() = default;
  // Nanoseconds since the clock was made; never goes back.
  virtual TimeNs Now() const = 0;
  virtual bool IsVirtual() const = 0;
  // Time of day at Now() == 0, in nanoseconds after local midnight.
  virtual TimeNs DayOffset() const = 0;
};

// Time as the wall clock has it: steady time, and the local time of day read
// once when the clock is made.
class RealClock final : public Clock {
 public:
  RealClock();
  TimeNs Now() const override;
  bool IsVirtual() const override { return false; }
  TimeNs DayOffset() const override { return dayOffset_; }

 private:
  std::int64_t start_;
  TimeNs dayOffset_;
};

// Time that moves only when it is moved: tests step it by hand, and a poll
// that spins on the virtual clock moves it on to the next event.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(TimeNs dayOffset = 0) : dayOffset_(dayOffset % NsPerDay) {}
  TimeNs Now() const override { return now_; }
  bool IsVirtual() const override { return true; }
  TimeNs DayOffset() const override { return dayOffset_; }
  void Set(TimeNs t) {
    if (t > now_) now_ = t;
  }

 private:
  TimeNs now_ = 0;
  TimeNs dayOffset_;
};

// Something outside the PC that an idle wait on the real clock must wake up
// for: the descriptors of a caller's line, with the readiness it waits on.
class WaitSource {
 public:
  virtual ~WaitSource() = default;
  virtual void AddWaits(std::vector<pollfd>& fds) = 0;
  // The wait is over: the entries this source added, in the order it added
  // them, with what the kernel found ready. A source that has been answered
  // reads only what a wait found ready, never on the chance of finding
  // something.
  virtual void WaitAnswered(const pollfd* /*fds*/, std::size_t /*count*/) {}
  // The longest the wait may last before this source must look again, for
  // news that no descriptor announces (a kernel's send queue running dry
  // raises no readiness of its own); Never when the descriptors say it all.
  virtual TimeNs LookAgainWithin() { return Never; }
};

}  // namespace platform
