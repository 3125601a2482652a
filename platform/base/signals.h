// The signals a host or a terminal sends a door: SIGHUP (the caller's
// terminal hung up), SIGTERM (the host's time-out, a shutdown), SIGINT (the
// sysop's Ctrl-C). None of them kills the program where it stands: the first
// is noted, and the door ends at its next idle point as it does when the
// carrier is lost, writing the host's records back and putting the
// terminal as it was; a second one tells the waits at the end (drains,
// sharing retries) not to wait. SIGPIPE is ignored: a peer that went away
// is seen as an error of the write, never as the end of the program.
#pragma once

#include <string>

namespace platform {

// Installs the handlers and forgets any signal of an earlier run. The
// handlers only note the signal (async-signal-safe).
void CatchEndSignals();
// Puts back what was there before CatchEndSignals. What came is still
// known (the run's log line is written after the handlers are gone).
void ReleaseEndSignals();
// Forgets what came, for a process that runs the door again (the tests).
void ForgetEndSignals();

// How many ending signals came since CatchEndSignals (0: none).
int EndSignalCount();
// The first one, as "SIGTERM", or "" when none came.
std::string EndSignalName();

}  // namespace platform
