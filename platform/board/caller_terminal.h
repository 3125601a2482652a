// The caller's terminal on a line that was left to choose (term=auto): on a
// telnet line the caller's terminal is asked what it is before the door's
// first byte, and the profile follows its answer; the run's log line says
// what was chosen and why, and what the caller's window was.
#pragma once

#include "platform/links/stream.h"

namespace platform {

// Once the caller is on the line, before the door's first byte: for a
// telnet line left to term=auto, waits (at most the line's ttype-wait) for
// the caller's terminal type and selects the profile it asks for, unless
// the sysop fixed the charset to cp437, which the vt profile would not
// keep, or the program has no vt profile (haveVt). Notes term=, term-why=, charset= and the window
// at connect. The wait is in real time whatever the machine's clock: the caller's terminal answers
// in it.
void ChooseCallerTerminal(StreamLink& line, bool haveVt);

// At the end of the run, for a telnet line: the window the caller reported
// first, the one it ended with when it was resized, and the first one
// smaller than the door's screen, with when it came.
void NoteCallerWindow(const StreamLink& line);

}  // namespace platform
