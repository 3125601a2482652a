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

// Where the line would go, in words and as a target, without opening
// anything (a file is named, not opened: fd stays -1).
LogTarget PlanLogTarget(const Settings& settings, const ScreenStartOptions& screen);

// Starts the run's log line where PlanLogTarget says. A log file that
// cannot be opened ends the program through SettingError naming
// KELVARIN_LOG: a node must not run without its account.
void StartLog(const Settings& settings, const ScreenStartOptions& screen);

// Notes what the settings put on the machine (the COM ports' lines) and, at
// level debug, every setting taken.
void NoteSettings(const SettingSource& source, const Settings& settings);

// The warning for KELVARIN_* names the program does not know, naming the
// ones it does.
std::string UnknownSettingsWarning(const std::vector<std::string>& unknown);

}  // namespace platform
