// The emulated PC's own settings, read from the environment the way a PC has
// jumpers and a BIOS setup. A bad value is never ignored: it is reported on
// stderr with the setting's name and value, and the program ends with exit
// code 1 before the door starts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The value of a setting, or nothing when it is not set (an empty value
// counts as not set).
std::optional<std::string> Setting(std::string_view name);

// Reports "kelvarin: NAME=VALUE: WHY" on stderr and ends the program with
// exit code 1 (through Halt, so the exit steps still run).
[[noreturn]] void SettingError(std::string_view name, std::string_view value, std::string_view why);

// A setting's words (kinds, options, modes, a dump file's extension) are
// read without regard to case: s with A-Z in lower case.
std::string LowerAscii(std::string_view s);

}  // namespace platform
