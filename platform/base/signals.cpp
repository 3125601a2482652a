#include "platform/base/signals.h"

#include <signal.h>

#include <atomic>

namespace platform {

namespace {

constexpr int Caught[] = {SIGHUP, SIGTERM, SIGINT};

struct SignalState {
  bool installed = false;
  struct sigaction before[3] = {};
  struct sigaction pipeBefore = {};
};
SignalState signals;

// Written by the handler: lock-free atomics are safe to touch there.
std::atomic<int> count{0};
std::atomic<int> first{0};

void Note(int number) {
  int none = 0;
  first.compare_exchange_strong(none, number);
  count.fetch_add(1);
}

}  // namespace

void CatchEndSignals() {
  ReleaseEndSignals();
  ForgetEndSignals();
  struct sigaction note {};
  note.sa_handler = Note;
  sigemptyset(&note.sa_mask);
  // No SA_RESTART: a wait in poll or a blocking call comes back with EINTR,
  // so the program looks at the flag at once instead of after the wait.
  note.sa_flags = 0;
  for (int i = 0; i < 3; ++i) ::sigaction(Caught[i], &note, &signals.before[i]);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &signals.pipeBefore);
  signals.installed = true;
}

void ForgetEndSignals() {
  count = 0;
  first = 0;
}

void ReleaseEndSignals() {
  if (!signals.installed) return;
  for (int i = 0; i < 3; ++i) ::sigaction(Caught[i], &signals.before[i], nullptr);
  ::sigaction(SIGPIPE, &signals.pipeBefore, nullptr);
  signals.installed = false;
}

int EndSignalCount() {
  return count.load(std::memory_order_relaxed);
}

std::string EndSignalName() {
  switch (first.load(std::memory_order_relaxed)) {
    case SIGHUP:
      return "SIGHUP";
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    default:
      return {};
  }
}

}  // namespace platform
