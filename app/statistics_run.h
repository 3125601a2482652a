// The statistics door: sends the board's statistics screen (the template,
// then the board's name, sysop, location and figures placed over it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hostfiles/board_totals.h"
#include "hostfiles/last_caller.h"
#include "hostfiles/node_config.h"
#include "platform/dos/counted_string.h"

namespace app {

struct StatisticsState {
  platform::CountedString<20> DataDirectory;
  std::int16_t FigureColour = 0;
  std::int16_t UnusedNumber = 0;
  std::optional<char> NodeSuffix;
  hostfiles::NodeConfigRecord NodeConfig;
  hostfiles::LastCallerRecord LastCaller;
  hostfiles::BoardTotalsRecord BoardTotals;
  platform::Text Figures[8];
};

StatisticsState& Statistics();

void ShowTemplate(const platform::Text& fileName);
void ReadSettings();
void ReadNodeSwitch();
void LoadNodeConfig();
void LoadLastCaller();
void LoadBoardTotals();
void FormatFigures();
void PlaceFields();
// The statistics run proper, after the door's start-up: ANSI on, then every
// step above in order.
void ShowStatistics();

// The title sent at column 1, row 1 over the template.
inline constexpr const char* TitleText =
    "|15|41 kelvarin |07|40 |14Board statistics|07 - every figure fresh from the host";

// The whole program: the platform's options (--check, --dropfile PATH,
// --help, --version) taken off the front of the command line, then module
// start-up, the statistics run, program end. Returns the exit code.
int RunKelvarin(const std::vector<std::string>& args);

// What --version prints: the version and how the program was built.
std::string VersionText();

// What --help prints.
inline constexpr const char* HelpText =
    "usage: kelvarin [--check] [--dropfile PATH] [door switches]\n"
    "       kelvarin --help | --version\n"
    "\n"
    "The statistics door for one caller on one node. The door's own switches\n"
    "(-N<node>, -L local, -C, -A, -T, -Q, ...) are listed by: kelvarin -?\n"
    "\n"
    "Options (before the door's switches):\n"
    "  --check    read the settings and host files as a run would, open nothing\n"
    "             for writing, send nothing, and say whether this node would work\n"
    "             (exit code 0) or what is wrong (exit code 1)\n"
    "  --dropfile PATH  a drop file of today's hosts (DOOR32.SYS, DOOR.SYS,\n"
    "             DORINFOn.DEF, CHAIN.TXT) to run the door from; as KELVARIN_DROPFILE\n"
    "  --help     this text\n"
    "  --version  the version and the build\n"
    "\n"
    "Settings (environment):\n"
    "  PCEXPRESS             the host's directory (drop file PCEDOOR.DA<n>, EXPRESS.CF<n>)\n"
    "  KELVARIN_DRIVE_<X>    the Linux directory DOS drive X: stands for\n"
    "  KELVARIN_COM1 .. 8    what is attached to that COM port (loopback, tcp-listen:HOST:PORT,\n"
    "                        tcp:HOST:PORT, fd:N, stdio, tty:PATH, with ,options)\n"
    "  KELVARIN_FOSSIL       the COM ports a FOSSIL driver serves (1, 1,2)\n"
    "  KELVARIN_SCREEN       auto, mirror or off: the local screen on this terminal\n"
    "  KELVARIN_SCREEN_DUMP  a file (.txt, .attr, .ans, .html) that gets the screen at the end\n"
    "  KELVARIN_ROWS         25, 43 or 50 screen rows\n"
    "  KELVARIN_SPY          a Unix socket the local screen is served on for kelvarin-spy\n"
    "  KELVARIN_LOCK_DIR     where the serial ports' lock files are (default /var/lock)\n"
    "  KELVARIN_LOG          the file each run appends its log line to\n"
    "  KELVARIN_LOG_LEVEL    info or debug\n"
    "  KELVARIN_DROPFILE     a host's drop file, converted for this run (as --dropfile)\n"
    "  KELVARIN_HOST_DIR     the board's host files (EXPRESS.CF<n>, BBS.DAT, CONFER.CFG)\n"
    "                        for a run from a drop file\n"
    "  KELVARIN_HOST_LINE    link options for the connection the drop file hands over\n"
    "                        (telnet, utf8 or cp437, stall=SECONDS, ...)\n"
    "\n"
    "See the README for the link options, the exit codes and the log line.\n";

}  // namespace app
