// The platform's own options, taken off the front of the command line
// before the door sees its parameters (so its first one is still the node
// switch), and the help that lists them with the settings, the caller
// line's kinds and their options, all made from the tables that the code
// reads them by.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace app {

enum class PlatformOption : std::uint8_t { Check, DropFile, Help, Version };

struct PlatformOptionInfo {
  PlatformOption option;
  std::string_view name;
  std::string_view argument;     // the parameter after it; empty when it takes none
  std::string_view description;  // one line, for --help
};

inline constexpr std::array<PlatformOptionInfo, 4> PlatformOptions = {{
    {PlatformOption::Check, "--check", "",
     "read the settings and host files as a run would, open nothing for writing, send "
     "nothing, and say whether this node would work (exit code 0) or what is wrong (exit "
     "code 1)"},
    {PlatformOption::DropFile, "--dropfile", "PATH",
     "a drop file of today's hosts (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF, CHAIN.TXT) to run the "
     "door from; as KELVARIN_DROPFILE"},
    {PlatformOption::Help, "--help", "", "this text"},
    {PlatformOption::Version, "--version", "", "the version and the build"},
}};

// The option a parameter is; nothing for any other parameter.
const PlatformOptionInfo* PlatformOptionNamed(std::string_view name);

// An option as the command line writes it: "--dropfile PATH".
std::string PlatformOptionTerm(const PlatformOptionInfo& option);

// What --help prints.
std::string HelpText();

}  // namespace app
