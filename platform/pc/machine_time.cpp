// The machine's time: the virtual clock moved on by hand and by polls that
// spin, and the idle points, where on the real clock the program sleeps on
// the outside world and then catches up with the device events that came
// due meanwhile. The rest of the machine is machine.cpp.
#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/base/signals.h"
#include "platform/pc/machine.h"

namespace platform {

std::int32_t Machine::TickCount() {
  SwitchOn();
  return TicksAt((clock_->DayOffset() + clock_->Now()) % NsPerDay);
}

TimeNs Machine::NextEvent() {
  SwitchOn();
  TimeNs next = Never;
  for (const Device* d : bus_.Devices()) next = std::min(next, d->NextEvent());
  const TimeNs now = clock_->Now();
  const TimeNs day = (clock_->DayOffset() + now) % NsPerDay;
  const TimeNs tick = TickStart(std::int64_t{TicksAt(day)} + 1);
  return std::min(next, now + (tick - day));
}

void Machine::AdvanceTo(TimeNs when) {
  SwitchOn();
  if (virtualClock_ == nullptr) return;
  for (;;) {
    TimeNs next = Never;
    for (const Device* d : bus_.Devices()) next = std::min(next, d->NextEvent());
    if (next > when) break;
    MoveVirtualClock(next);
    ForDevices([next](Device* d) { d->Advance(next); });
    if (interruptFlag_ && !inHandler_) DeliverInterrupts();
  }
  MoveVirtualClock(when);
  ForDevices([when](Device* d) { d->Advance(when); });
  if (interruptFlag_ && !inHandler_) DeliverInterrupts();
}

void Machine::AdvanceTime(TimeNs delta) {
  AdvanceTo(Now() + delta);
}

void Machine::SpinAgain() {
  SwitchOn();
  if (virtualClock_ != nullptr) {
    ForDevices([](Device* d) { d->Poll(); });
    if (!boundary_.ClockHasMoved()) AdvanceTo(NextEvent());
  } else {
    // On the real clock time moves by itself: a poll that repeats catches
    // up with what came due, and looks at the outside world (a system
    // call) once in MinimumWait, however fast the program spins.
    const TimeNs now = clock_->Now();
    if (lookedOutside_ == Never || now - lookedOutside_ >= MinimumWait) {
      LookOutside(0);
    } else {
      // What comes due goes to the links' queues, to leave with the next
      // look outside.
      CatchUp(now);
      ForDevices([now](Device* d) { d->Advance(now); });
    }
  }
  boundary_.SpinDone();
}

void Machine::Idle() {
  IdleUntil(Never);
}

void Machine::IdleFor(TimeNs duration) {
  const TimeNs until = Now() + duration;
  const int signals = EndSignalCount();
  while (Now() < until && EndSignalCount() == signals) IdleUntil(until);
}

void Machine::IdleUntil(TimeNs until) {
  SwitchOn();
  if (idleWork_) idleWork_();
  if (virtualClock_ == nullptr) {
    IdleOnRealClock(until);
    return;
  }
  // The program gives its time away: on the virtual clock it sleeps until
  // something happens.
  ForDevices([](Device* d) { d->Poll(); });
  AdvanceTo(std::min(NextEvent(), until));
  boundary_.ForgetPolls();
  if (interruptFlag_ && !inHandler_) DeliverInterrupts();
}

void Machine::IdleOnRealClock(TimeNs until) {
  // Waking for every character of a paced line would cost a wake-up and
  // a write per character; the catch-up keeps the line time, so the
  // program sleeps as long as the devices allow (some characters' time)
  // and hands the links their bytes in one write each.
  TimeNs lateness = Never;
  for (const Device* d : bus_.Devices()) {
    if (d->NextEvent() != Never) lateness = std::min(lateness, d->Lateness());
  }
  if (lateness == Never) lateness = 0;
  // What is queued goes out before the program sleeps (in the middle of
  // a paced stream it waits for the wake, and leaves with what comes due
  // meanwhile), and what the links brought is served first: the program
  // has work and should not sleep over it.
  const std::uint32_t newsBefore = outsideNews_;
  if (lateness == 0) ForDevices([](Device* d) { d->Poll(); });
  const std::uint32_t before = delivered_;
  if (interruptFlag_ && !inHandler_) DeliverInterrupts();
  // A program that gives its time away twice in a row (the door asks
  // both multitaskers it knows of) has not yet looked at what the first
  // call brought: the second does not sleep over it.
  // A line whose state changed in that poll (the last of what the program
  // waits on left) is news as well, whether or not it interrupts.
  const bool news = newsFromIdle_;
  newsFromIdle_ = delivered_ != before || outsideNews_ != newsBefore;
  if (newsFromIdle_ || news) return;
  const TimeNs now = Now();
  const TimeNs next = NextEvent();
  const TimeNs wait = next > now ? std::max({next - now, lateness, MinimumWait}) : 0;
  if (until == Never) {
    LookOutside(wait);
  } else {
    LookOutside(std::clamp<TimeNs>(until - now, 0, wait), true);
  }
  if (interruptFlag_ && !inHandler_) DeliverInterrupts();
  newsFromIdle_ = delivered_ != before || outsideNews_ != newsBefore;
}

void Machine::LookOutside(TimeNs wait, bool whole) {
  WaitOutside(wait, whole);
  // The devices poll their links after the catch-up: what it handed them
  // leaves in one write with what was queued before, and what arrived is
  // taken in as of now.
  const TimeNs now = clock_->Now();
  lookedOutside_ = now;
  CatchUp(now);
  ForDevices([](Device* d) { d->Poll(); });
  ForDevices([now](Device* d) { d->Advance(now); });
}

void Machine::CatchUp(TimeNs until) {
  for (;;) {
    TimeNs next = Never;
    for (const Device* d : bus_.Devices()) next = std::min(next, d->NextEvent());
    if (next > until) break;
    catchUp_ = next;
    ForDevices([next](Device* d) { d->Advance(next); });
    if (interruptFlag_ && !inHandler_) DeliverInterrupts();
  }
  catchUp_ = Never;
}

void Machine::WaitOutside(TimeNs duration, bool whole) {
  waits_.clear();
  waitStarts_.clear();
  for (WaitSource* s : waitSources_) {
    waitStarts_.push_back(waits_.size());
    s->AddWaits(waits_);
  }
  // The next device event is never further than the next BIOS tick. A
  // signal ends the wait early (its handler is installed without
  // SA_RESTART), and the program sees it at the idle point that follows.
  for (WaitSource* s : waitSources_) duration = std::min(duration, s->LookAgainWithin());
  const timespec timeout{static_cast<time_t>(duration / NsPerSecond),
                         static_cast<long>(duration % NsPerSecond)};
  if (waitSources_.empty()) {
    if (whole) {
      if (duration > 0) ::ppoll(nullptr, 0, &timeout, nullptr);
      return;
    }
    // Nothing to wake us but time: a millisecond at most, so that devices
    // without descriptors are still looked at often.
    if (duration > 0) {
      std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<TimeNs>(duration, 1'000'000)));
    }
    return;
  }
  if (::ppoll(waits_.data(), waits_.size(), &timeout, nullptr) < 0) return;
  for (std::size_t i = 0; i < waitSources_.size(); ++i) {
    const std::size_t end = i + 1 < waitSources_.size() ? waitStarts_[i + 1] : waits_.size();
    waitSources_[i]->WaitAnswered(waits_.data() + waitStarts_[i], end - waitStarts_[i]);
  }
}

}  // namespace platform
