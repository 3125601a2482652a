// kelvarin --check [door switches]: would this node work? Reads the settings
// and the host files as a run would, opens nothing for writing, sends
// nothing, listens on nothing and opens no serial device (it says what it
// would open), and prints what a run would do. Exit code 0 when a run would
// go as the host files say (remote, or local because the drop file says so)
// and every file is found; otherwise 1, with the reasons.
#pragma once

#include <string>
#include <vector>

#include "platform/base/settings.h"

namespace app {

// doorArgs: the parameters the door would get (its switches), without the
// program's name; source: the settings (the environment, with --dropfile
// standing for KELVARIN_DROPFILE). With a drop file it also says what the
// bridge finds in it and which line it would attach. overridden: settings
// the program's options stand in for, as warnings.
int RunCheck(const std::vector<std::string>& doorArgs,
             const platform::SettingSource& source = platform::EnvironmentSettings(),
             const std::vector<std::string>& overridden = {});

}  // namespace app
