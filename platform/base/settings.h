// The emulated PC's own settings, read from the environment the way a PC has
// jumpers and a BIOS setup. Every KELVARIN_* setting is read here, once, into
// one value that the board builds the PC from, handing each wing its part.
// A bad value is never ignored: the reader names the setting, its value and
// what is wrong, and the program reports it and ends with exit code 1 before
// the door starts. One COM port's value is described in com_setting.h.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/com_setting.h"

namespace platform {

// ---- where the values come from ---------------------------------------------

// A setting's value as it was given (empty when set to nothing), or nothing
// when it is not set at all.
using SettingLookup = std::function<std::optional<std::string>(std::string_view)>;

// The process environment.
std::optional<std::string> EnvironmentSetting(std::string_view name);
// The names of every KELVARIN_* variable in the environment, set or empty.
std::vector<std::string> EnvironmentSettingNames();

// Where a program's settings come from: the values, and the KELVARIN_*
// names that are set at all (so that a misspelt one can be told).
struct SettingSource {
  SettingLookup lookup;
  std::vector<std::string> names;
};
SettingSource EnvironmentSettings();

// Which names a row of KnownSettings stands for.
enum class SettingNames : std::uint8_t {
  One,       // its own name
  ComPorts,  // KELVARIN_COM1 .. KELVARIN_COM8
  Drives,    // KELVARIN_DRIVE_A .. KELVARIN_DRIVE_Z
  Door,      // read by the door itself, not by this reader
};

struct SettingInfo {
  std::string_view name;  // the name, or the range of names the row stands for
  SettingNames names;
  std::string_view value;        // the value's form
  std::string_view description;  // one line, for --help
};

// Every setting the program knows, each described once; --help is made
// from it and a test holds the manual page to it.
inline constexpr std::array<SettingInfo, 16> KnownSettings = {{
    {"PCEXPRESS", SettingNames::Door, "DIR",
     "the host's directory, as a DOS path: the drop file PCEDOOR.DA<n> and the node "
     "configuration EXPRESS.CF<n> (unset: the current directory)"},
    {"KELVARIN_COM1 .. KELVARIN_COM8", SettingNames::ComPorts, "KIND[:ARGS][,OPTION...]",
     "what is plugged into that COM port: a UART at its address, its line one of the kinds "
     "below (unset: no chip answers)"},
    {"KELVARIN_DRIVE_A .. KELVARIN_DRIVE_Z", SettingNames::Drives, "DIR",
     "the Linux directory the DOS drive of that letter stands for"},
    {"KELVARIN_FOSSIL", SettingNames::One, "PORTS",
     "the COM ports a FOSSIL driver serves (1, 1,2), each with its KELVARIN_COMn"},
    {"KELVARIN_SCREEN", SettingNames::One, "auto|mirror|off",
     "the local screen on this terminal: when standard output is one (the default), always, "
     "or never"},
    {"KELVARIN_SCREEN_DUMP", SettingNames::One, "FILE",
     "a file (.txt, .attr, .ans, .html) that gets the local screen at the end"},
    {"KELVARIN_ROWS", SettingNames::One, "25|43|50", "the local screen's rows (default 25)"},
    {"KELVARIN_LOCK_DIR", SettingNames::One, "DIR",
     "where the serial ports' lock files are (default /var/lock)"},
    {"KELVARIN_LOG", SettingNames::One, "FILE", "the file each run appends its log line to"},
    {"KELVARIN_LOG_LEVEL", SettingNames::One, "info|debug",
     "debug: a line per file opened and per setting taken, before the log line"},
    {"KELVARIN_DROPFILE", SettingNames::One, "PATH",
     "a host's drop file (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF, CHAIN.TXT), converted for this "
     "run; as --dropfile"},
    {"KELVARIN_HOST_DIR", SettingNames::One, "DIR",
     "the board's host files (EXPRESS.CF<n>, BBS.DAT, CONFER.CFG) for a run from a drop file"},
    {"KELVARIN_HOST_LINE", SettingNames::One, "OPTION[,OPTION...]",
     "line options for the connection a drop file hands over (telnet, utf8 or cp437, "
     "stall=SECONDS, ...)"},
    {"KELVARIN_FIGURES", SettingNames::One, "KIND:PATH",
     "the board's figures, name, sysop and location for a run from a drop file, read afresh "
     "from the host's own files: text:FILE, synchronet:DIR, enigma:DIR or mystic:DIR; "
     "kelvarin.cfg's data directory is then H:\\"},
    {"KELVARIN_SPY", SettingNames::One, "PATH",
     "a Unix socket the local screen is served on for kelvarin-spy"},
    {"KELVARIN_HOLD", SettingNames::One, "SECONDS",
     "at the end, hold the caller's screen until a key or SECONDS (1 to 3600) have passed, "
     "for a host that redraws its menu at once (unset or 0: no hold)"},
}};

// Whether name is a setting of KnownSettings (KELVARIN_COM3, KELVARIN_LOG).
bool IsKnownSetting(std::string_view name);

// A value as a message may show it: control bytes (C0, DEL and the C1
// controls written in UTF-8) and bytes that are not whole UTF-8 characters
// as \xHH, so that a bad value can never drive the terminal the message is
// read on.
std::string EscapeControls(std::string_view text);

// A setting's words (kinds, options, modes, a dump file's extension) are
// read without regard to case: s with A-Z in lower case.
std::string LowerAscii(std::string_view s);

// ---- the parts a wing is built from -----------------------------------------

enum class MirrorMode { Auto, Mirror, Off };

enum class DumpFormat {
  Txt,   // .txt: one line per row, the glyphs as UTF-8
  Attr,  // .attr: one line per row, two upper-case hex digits per cell
  Ans,   // .ans: CP437 bytes with SGR colour and cursor moves
  Html,  // .html: a standalone page with the screen in its colours
};

// KELVARIN_ROWS, KELVARIN_SCREEN, KELVARIN_SCREEN_DUMP and KELVARIN_SPY.
struct ScreenSettings {
  std::uint8_t rows = 25;
  MirrorMode mirror = MirrorMode::Auto;
  std::optional<std::string> dumpPath;
  // The Unix socket the local screen is served on for viewers.
  std::optional<std::string> spyPath;
};

// KELVARIN_LOG and KELVARIN_LOG_LEVEL.
struct LogSettings {
  std::optional<std::string> path;  // the file the run's line is appended to
  bool debug = false;               // a line per file opened and per setting taken
};

// KELVARIN_DROPFILE, KELVARIN_HOST_DIR, KELVARIN_HOST_LINE and
// KELVARIN_FIGURES: a drop file of today's hosts, converted into the door's
// own record for the run, and where the board's figures come from.
struct HostSettings {
  std::optional<std::string> dropFile;  // the host's drop file, a Linux path
  std::optional<std::string> hostDir;   // the board's live host files
  // Link options for the line the drop file hands over ("telnet,stall=60"),
  // with a charset word taken out: checked, as given otherwise.
  std::string lineOptions;
  // Set when the options name the caller's charset (utf8 or cp437): that
  // choice is the sysop's and comes before the drop file's.
  std::optional<bool> utf8;
  // KELVARIN_FIGURES as given (KIND:PATH): where a run from a drop file
  // takes the board's figures from. Its kinds are the bridge's, which reads
  // the value and reports a bad one as this setting's fault.
  std::optional<std::string> figures;
};

// ---- the reader ---------------------------------------------------------------

struct Settings {
  LogSettings log;
  ScreenSettings screen;
  // COM1 .. COM8; nothing where no chip answers.
  std::array<std::optional<ComPortSetting>, 8> com;
  // KELVARIN_FOSSIL: the ports the FOSSIL service serves (0 for COM1), in
  // the order given; empty when no service is loaded. Each has its line in
  // com, except COM1 with a drop file, whose line the bridge gives it (none
  // for a local caller).
  std::vector<std::uint8_t> fossilPorts;
  // KELVARIN_DRIVE_A .. KELVARIN_DRIVE_Z: the Linux directory each DOS
  // drive stands for; empty where the drive is not mapped.
  std::array<std::string, 26> drives;
  HostSettings host;
  // KELVARIN_HOLD: the longest the caller's screen is held at the end for a
  // key, in seconds; 0 for no hold.
  std::uint16_t holdSeconds = 0;
};

// A setting that is wrong: its name, its value and what is wrong with it.
struct SettingFault {
  std::string name;
  std::string value;
  std::string why;
};

struct SettingsRead {
  Settings settings;
  std::optional<SettingFault> fault;  // the first setting found wrong
  // Every COM port's setting was read: a bad one leaves its port, and the
  // ports after it, not known.
  bool portsRead = true;
  // KELVARIN_* names that are no setting of the program (a typo, most
  // likely): not an error, but the log says so.
  std::vector<std::string> unknown;
};

// Reads and checks every setting through lookup: the log's first, then in
// the order the PC meets them: the screen's, the COM ports (each value, then
// against the ports before it: two chips at one address, two lines on
// standard input and output), the FOSSIL service (each port it lists must
// have a chip), the drives (each must be a directory the program can read).
// Then the bridge from a host's drop file (a host directory must be a
// directory the program can read; the line options must be options of an
// fd: line). An empty value counts as not set, except for a COM port or a
// drive.
// names are the KELVARIN_* names that are set at all (from the environment:
// EnvironmentSettingNames()); a COM port past COM8 among them is a fault,
// any other unknown name is listed in unknown.
SettingsRead ReadSettings(const SettingLookup& lookup, const std::vector<std::string>& names = {});

// The pieces of the reader, for the tools and tests that look at one value.
// On a bad value, nothing and the reason in why.
std::optional<std::vector<std::uint8_t>> ParseFossilSetting(std::string_view value,
                                                            std::string& why);
// Why KELVARIN_SPY's value cannot name a socket (a name too long for one,
// a name that ends in /): a bad setting. Nothing when it can.
std::optional<std::string> SpyPathFault(const std::string& path);
// Why the socket cannot be made where a good value says (the directory is
// missing or cannot be written), or a screen dump written: the run goes on
// without it, with a warning. Nothing when it can, as far as can be told
// before the run.
std::optional<std::string> SpyPlaceProblem(const std::string& path);
std::optional<std::string> DumpPlaceProblem(const std::string& path);
// The format a path's extension names; nothing for any other extension.
std::optional<DumpFormat> DumpFormatFor(std::string_view path);

}  // namespace platform
