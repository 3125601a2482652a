// Where the run's log line goes, decided from the settings and the PC the
// board builds: the file KELVARIN_LOG names; else stderr, when stderr is
// neither the terminal the local screen is mirrored on nor the caller's
// line; else syslog, when /dev/log is there; else nowhere. Never to the
// caller.
#pragma once

#include <string>
#include <vector>

#include "platform/base/settings.h"
#include "platform/dos/run_log.h"
#include "platform/screen/setup.h"

namespace platform {

// Whether the settings read tell where the caller's line is: every COM
// port's setting was good, and none is still to come from a host's drop
// file (KELVARIN_DROPFILE with COM1 left to it, which a drop file that
// cannot serve never gives).
bool LineKnown(const SettingsRead& read);

// Whether stderr is the caller's line, so that a byte written there would
// reach the caller: a COM port's line reaches it. Until the line is known,
// stderr counts as the caller's when it may be: a socket, or the same open
// file or terminal as standard input (an inetd-style start hands the
// caller's connection over as all three).
bool StderrIsCallersLine(const Settings& settings, bool lineKnown = true);

// Where the line would go, in words and as a target, without opening
// anything (a file is named, not opened: fd stays -1).
LogTarget PlanLogTarget(const Settings& settings, const ScreenStartOptions& screen,
                        bool lineKnown = true);

// Starts the run's log line where PlanLogTarget says, and tells the
// program's messages whether stderr is the caller's. A log file that
// cannot be opened ends the program through SettingError naming
// KELVARIN_LOG: a node must not run without its account.
void StartLog(const Settings& settings, const ScreenStartOptions& screen, bool lineKnown = true);

// Notes what the settings put on the machine (the COM ports' lines) and, at
// level debug, every setting taken.
void NoteSettings(const SettingSource& source, const Settings& settings);

// The warning for KELVARIN_* names the program does not know, naming the
// ones it does.
std::string UnknownSettingsWarning(const std::vector<std::string>& unknown);

}  // namespace platform
