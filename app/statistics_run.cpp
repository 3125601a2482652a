#include "app/statistics_run.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/check.h"
#include "app/error_sites.h"
#include "app/options.h"
#include "comm/startup.h"
#include "console/ansi_emulator.h"
#include "console/text_utils.h"
#include "console/vt_profile.h"
#include "door/exit_handler.h"
#include "door/flags.h"
#include "door/kit.h"
#include "door/output.h"
#include "door/startup.h"
#include "host/bridge.h"
#include "platform/board/board.h"
#include "platform/board/log.h"
#include "platform/dos/record_file.h"
#include "platform/dos/run_log.h"
#include "platform/dos/runtime.h"
#include "platform/dos/text_file.h"
#include "platform/screen/mirror.h"

namespace app {

namespace {

StatisticsState state;

// The first record of a host file, read whole. The open asks for the access
// and sharing of the DOS open mode the kit set last.
void LoadRecord(const platform::Text& name, std::span<std::uint8_t> record,
                platform::CodeAddress readSite, platform::CodeAddress closeSite) {
  platform::RecordFile file;
  file.Assign(name.View());
  file.Reset(record.size());
  file.Read(record);
  platform::CheckIO(readSite);
  file.Close();
  platform::CheckIO(closeSite);
}

platform::Text InDataDirectory(std::string_view name) {
  platform::Text path(state.DataDirectory);
  path.Append(name);
  return path;
}

// overridden: settings the program's options stand in for, as warnings.
void MainSequence(const platform::SettingSource& source, const std::vector<std::string>& doorArgs,
                  const std::vector<std::string>& overridden) {
  // The run time's own start-up on this platform: the PC, its screen and
  // what is plugged into its COM ports. A bad setting, or a host's drop file
  // that cannot serve, ends the program here, before the door starts.
  platform::ScreenStartOptions screen;
  screen.currentAttribute = [] { return console::CurrentAttribute(); };
  const host::BridgePlan bridge = host::PlanBridge(source, doorArgs);
  std::uint16_t holdSeconds = 0;
  platform::StartBoard(
      screen, host::WithBridgeLine(source, bridge),
      [&bridge, &overridden, &holdSeconds](const platform::Settings& settings) {
        for (const std::string& warning : overridden) platform::NoteRunWarning(warning);
        holdSeconds = settings.holdSeconds;
        host::StartBridge(bridge);
      },
      console::MakeVtProfile);
  console::StartConsole();
  console::StartEmulator();
  comm::StartSerialLayer();
  door::StartDoorKit();
  door::SetEndHold(holdSeconds);
  state = StatisticsState{};

  door::DoorStartUp();
  ShowStatistics();
  platform::NoteRun("end", "normal");
  platform::Halt(0);
}

}  // namespace

void ShowStatistics() {
  door::Flags().AnsiEnabled = 1;
  ShowTemplate("kelvarin.ans");
  ReadSettings();
  ReadNodeSwitch();
  LoadNodeConfig();
  LoadLastCaller();
  LoadBoardTotals();
  FormatFigures();
  PlaceFields();
}

StatisticsState& Statistics() {
  return state;
}

void ShowTemplate(const platform::Text& fileName) {
  // Not error-tested: a template that did not open leaves its code pending,
  // and the settings file's first error test reports it.
  platform::TextFile file;
  file.Assign(fileName.View());
  file.Reset();
  while (!file.Eof()) {
    platform::Text line;
    file.ReadLine(line);
    door::SendText(line);
    door::SendLine("");
  }
  file.Close();
}

void ReadSettings() {
  platform::TextFile file;
  file.Assign("kelvarin.cfg");
  file.Reset();
  file.ReadLine(state.DataDirectory);
  platform::CheckIO(site::SettingsDirectoryRead);
  file.ReadIntegerLine(state.FigureColour);
  platform::CheckIO(site::SettingsColourRead);
  file.ReadIntegerLine(state.UnusedNumber);
  platform::CheckIO(site::SettingsThirdRead);
  file.Close();
  platform::CheckIO(site::SettingsClose);
}

void ReadNodeSwitch() {
  const platform::Text first = platform::ParamStr(1);
  for (char digit = '0'; digit <= '9'; ++digit) {
    const char node[] = {'-', 'N', digit, '\0'};
    if (first == node) state.NodeSuffix = digit;
  }
}

void LoadNodeConfig() {
  platform::Text name = InDataDirectory("Express.CF");
  if (state.NodeSuffix) name.Append(*state.NodeSuffix);
  LoadRecord(name, state.NodeConfig.Data(), site::NodeConfigRead, site::NodeConfigClose);
}

void LoadLastCaller() {
  LoadRecord(InDataDirectory("LASTCALL.DAT"), state.LastCaller.Data(), site::LastCallerRead,
             site::LastCallerClose);
}

void LoadBoardTotals() {
  LoadRecord(InDataDirectory("bbs.dat"), state.BoardTotals.Data(), site::BoardTotalsRead,
             site::BoardTotalsClose);
}

void FormatFigures() {
  const auto& totals = state.BoardTotals;
  const std::int32_t values[8] = {totals.TotalCalls(), totals.CallsToday(), totals.CountA(),
                                  totals.CountB(),     totals.TotalA(),     totals.TotalB(),
                                  totals.NumberA(),    totals.NumberB()};
  for (int i = 0; i < 8; ++i) state.Figures[i] = console::NumberText(values[i], 0);
}

void PlaceFields() {
  door::GotoXY(1, 1);
  door::SendText(TitleText);
  const auto& config = state.NodeConfig;
  const auto& totals = state.BoardTotals;
  const struct {
    std::uint8_t column, row;
    platform::Text value;
  } fields[] = {
      {20, 12, config.BoardName()}, {20, 13, config.SysopName()}, {57, 12, config.BbsLocation()},
      {20, 15, state.Figures[0]},   {20, 16, state.Figures[1]},   {20, 19, state.Figures[2]},
      {20, 18, state.Figures[3]},   {36, 18, state.Figures[5]},   {36, 19, state.Figures[4]},
      {20, 21, state.Figures[6]},   {20, 22, state.Figures[7]},   {29, 21, totals.TextA()},
      {29, 22, totals.TextB()},
  };
  const auto colour = static_cast<std::uint8_t>(state.FigureColour & 0xFF);
  for (const auto& field : fields) {
    door::GotoXY(field.column, field.row);
    door::SetColor(colour, 0);
    door::SendText(field.value);
  }
  door::SendNewLine();
  door::SendNewLine();
}

int RunKelvarin(const std::vector<std::string>& args) {
  // The platform's own options come off the front; every other parameter
  // is the door's, untouched, so its first one is still the node switch.
  std::vector<std::string> door = args;
  bool check = false;
  std::optional<std::string> dropFile;
  while (door.size() > 1) {
    const PlatformOptionInfo* option = PlatformOptionNamed(door[1]);
    if (option == nullptr) break;
    switch (option->option) {
      case PlatformOption::Check:
        check = true;
        break;
      case PlatformOption::DropFile:
        if (door.size() < 3 || door[2].empty()) {
          // Nothing is known of the caller's line yet: stderr may be it.
          platform::SetStderrIsCallersLine(platform::StderrIsCallersLine({}, false));
          platform::SysopMessage("--dropfile needs the drop file's path");
          return 1;
        }
        dropFile = door[2];
        door.erase(door.begin() + 1);
        break;
      case PlatformOption::Help:
        platform::WriteAll(1, HelpText());
        return 0;
      case PlatformOption::Version:
        platform::WriteAll(1, VersionText());
        return 0;
    }
    door.erase(door.begin() + 1);
  }
  // The option stands for the setting, and before it: the host that names
  // the file on the command line means this run's file.
  platform::SettingSource source = platform::EnvironmentSettings();
  std::vector<std::string> overridden;
  if (dropFile) {
    const std::optional<std::string> set = source.lookup("KELVARIN_DROPFILE");
    if (set && !set->empty() && *set != *dropFile) {
      overridden.emplace_back("KELVARIN_DROPFILE is not used: --dropfile names the drop file");
    }
    const platform::SettingLookup environment = source.lookup;
    source.lookup = [environment, dropFile](std::string_view name) {
      return name == "KELVARIN_DROPFILE" ? dropFile : environment(name);
    };
  }
  const std::vector<std::string> doorArgs(door.begin() + 1, door.end());
  if (check) {
    return platform::RunProgram(door, [&doorArgs, &source, &overridden] {
      platform::Halt(static_cast<std::uint16_t>(RunCheck(doorArgs, source, overridden)));
    });
  }
  return platform::RunProgram(
      door, [&doorArgs, &source, &overridden] { MainSequence(source, doorArgs, overridden); });
}

std::string VersionText() {
  return std::string("kelvarin ") + KELVARIN_VERSION + " (built with " + KELVARIN_COMPILER + ", " +
         KELVARIN_BUILD_TYPE + ")\n";
}

}  // namespace app
