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

}  // namespace app
