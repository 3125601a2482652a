#include "app/check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "app/check_figures.h"
#include "door/flags.h"
#include "door/host_file.h"
#include "host/bridge.h"
#include "hostfiles/board_totals.h"
#include "hostfiles/door_info.h"
#include "hostfiles/last_caller.h"
#include "hostfiles/node_config.h"
#include "platform/base/settings.h"
#include "platform/board/board.h"
#include "platform/board/log.h"
#include "platform/dos/counted_string.h"
#include "platform/dos/name.h"
#include "platform/dos/run_log.h"
#include "platform/dos/runtime.h"
#include "platform/dos/text_file.h"
#include "platform/screen/mirror.h"
#include "platform/screen/spy.h"

namespace app {

namespace {

// What the check found, as the sysop reads it.
struct Report {
  std::string text;
  std::vector<std::string> problems;
  std::vector<std::string> warnings;

  void Line(std::string_view line) {
    text += platform::EscapeControls(line);
    text += '\n';
  }
  void Problem(std::string_view what) {
    problems.emplace_back(what);
    Line("    problem: " + std::string(what));
  }
  void Warning(std::string_view what) {
    warnings.emplace_back(what);
    Line("    warning: " + std::string(what));
  }
};

// What the figures' check says, into the report.
void Tell(Report& report, const CheckSays& says) {
  for (const CheckSaid& said : says) {
    switch (said.kind) {
      case CheckSaid::Kind::Line:
        report.Line(said.text);
        break;
      case CheckSaid::Kind::Problem:
        report.Problem(said.text);
        break;
      case CheckSaid::Kind::Warning:
        report.Warning(said.text);
        break;
    }
  }
}

// A file the door would open, looked at without opening it for writing.
struct Looked {
  std::string path;
  bool found = false;
  std::uint64_t size = 0;
  bool readOnly = false;
};

Looked Look(Report& report, std::string_view label, std::string_view dosName) {
  std::uint16_t error = 0;
  Looked file;
  file.path = platform::ResolveDosName(dosName, error);
  // Named whole, so the sysop knows which directory was looked in.
  if (!file.path.empty()) file.path = std::filesystem::absolute(file.path).lexically_normal();
  struct stat st {};
  file.found = error == 0 && ::stat(file.path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  std::string line = "  " + std::string(label) + " " + std::string(dosName) + " -> " + file.path;
  if (file.found) {
    file.size = static_cast<std::uint64_t>(st.st_size);
    // DOS's read-only attribute is a file without write permission bits.
    file.readOnly = (st.st_mode & 0222) == 0;
    line += ": " + std::to_string(file.size) + " bytes";
  } else {
    line += error == 3 ? ": path not found" : ": not found";
  }
  report.Line(line);
  return file;
}

// A host file of records: the door reads its first record and writes host
// files back in place, so a short or read-only one is worth a word.
Looked LookRecord(Report& report, std::string_view label, std::string_view dosName,
                  std::size_t recordSize, bool writtenBack) {
  Looked file = Look(report, label, dosName);
  if (!file.found) return file;
  if (file.size < recordSize) {
    report.Problem(std::string(dosName) + " is " + std::to_string(file.size) +
                   " bytes, shorter than its record of " + std::to_string(recordSize));
  }
  if (file.readOnly) {
    report.Problem(std::string(dosName) + " is read-only: the door opens it for reading and " +
                   (writtenBack ? "writing it back" : "writing") + ", and would fail");
  }
  return file;
}

std::string HexWord(std::uint16_t v) {
  static constexpr char hex[] = "0123456789ABCDEF";
  return {hex[v >> 12], hex[(v >> 8) & 15], hex[(v >> 4) & 15], hex[v & 15], 'h'};
}

std::string ReadBytes(const std::string& path, std::size_t most) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(most, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(most));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// A text file written on Linux ends its lines with LF alone, which DOS reads
// as one long line.
void WarnOnLfOnly(Report& report, std::string_view dosName, const Looked& file) {
  const std::string bytes = ReadBytes(file.path, 65536);
  if (bytes.find('\n') != std::string::npos && bytes.find('\r') == std::string::npos) {
    report.Warning(std::string(dosName) +
                   " has LF-only line ends: the door reads it as one line (convert with unix2dos)");
  }
}

// What a run would do with the line, in the kind's own words; a kind
// without an argument has none to name.
std::string Describe(const platform::ComPortSetting& port) {
  return std::string(platform::LineKindOf(port.kind).check) + port.args;
}

// What the caller's terminal would be sent, and whether the screen would
// wait for the terminal to name its type first.
std::string DescribeTerminal(const platform::LinkOptions& link) {
  const std::string charset = link.utf8 ? "UTF-8" : "CP437";
  switch (link.term) {
    case platform::TermProfile::Vt:
      return "term=vt: rewritten for an xterm-class terminal, in UTF-8";
    case platform::TermProfile::Ansi:
      return "term=ansi: the door's bytes as they are, in " + charset;
    case platform::TermProfile::Auto:
      break;
  }
  if (!link.telnet) return "term=auto on a line without telnet: as term=ansi, in " + charset;
  if (link.charsetGiven) {
    return "term=auto with the charset given: the terminal is not asked, the door's bytes go as "
           "they are, in " +
           charset;
  }
  return "term=auto: the terminal is asked its type, up to " + std::to_string(link.typeWaitMs) +
         " ms before the screen starts; xterm-class types get term=vt, others and no answer "
         "term=ansi";
}

struct Switches {
  std::uint8_t node = 0;
  std::optional<char> nodeSuffix;  // the statistics run's own reading of the first parameter
  bool local = false;
  bool help = false;
  std::optional<std::string> bad;
};

// The door's two passes over its switches, as far as they decide what the
// run opens.
Switches ReadSwitches(const std::vector<std::string>& args) {
  Switches s;
  for (const std::string& p : args) {
    if (p.size() < 2 || (p[0] != '/' && p[0] != '-')) {
      s.bad = p;
      return s;
    }
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(p[1])));
    if (c == '?') s.help = true;
    if (c == 'L') s.local = true;
    if (c == 'N') {
      if (p.size() > 3) {
        s.bad = p;
        return s;
      }
      s.node =
          p.size() == 3 && p[2] >= '0' && p[2] <= '9' ? static_cast<std::uint8_t>(p[2] - '0') : 0;
    }
  }
  if (!args.empty() && args[0].size() == 3 && args[0][0] == '-' && args[0][1] == 'N' &&
      args[0][2] >= '0' && args[0][2] <= '9') {
    s.nodeSuffix = args[0][2];
  }
  return s;
}

// The local screen as a run would start it: the caller's line is standard
// output when a port says stdio (a descriptor named from a shell is the
// shell's).
platform::ScreenStartOptions ScreenOfARun(const platform::Settings& settings) {
  platform::ScreenStartOptions screen;
  screen.callerLineOnStdout = false;
  for (const auto& port : settings.com) {
    if (port && port->kind == platform::LineKind::Stdio) screen.callerLineOnStdout = true;
  }
  return screen;
}

void CheckSettings(Report& report, const platform::SettingSource& source,
                   const platform::SettingsRead& read) {
  report.Line("settings:");
  std::vector<std::string> names = source.names;
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    report.Line("  " + name + "=" + source.lookup(name).value_or(""));
  }
  if (names.empty()) report.Line("  (no KELVARIN_* setting is set)");
  const std::optional<std::string> pce = platform::EnvironmentSetting("PCEXPRESS");
  report.Line("  PCEXPRESS=" + pce.value_or("") +
              (pce ? "" : "  (not set: the host files are looked for in the current directory)"));
  if (read.fault) {
    report.Problem(read.fault->name + "=" + read.fault->value + ": " + read.fault->why +
                   " (a run would end with exit code 1)");
  }
  if (!read.unknown.empty()) report.Warning(platform::UnknownSettingsWarning(read.unknown));
  for (const std::string& warning :
       platform::OverriddenSettings(source, read.settings, ScreenOfARun(read.settings))) {
    report.Warning(warning);
  }
  report.Line("drives:");
  bool any = false;
  for (std::size_t d = 0; d < read.settings.drives.size(); ++d) {
    if (read.settings.drives[d].empty()) continue;
    any = true;
    report.Line("  " + std::string(1, static_cast<char>('A' + d)) +
                ": = " + read.settings.drives[d]);
  }
  if (!any) report.Line("  (no drive is mapped: a name with a drive letter is not found)");
}

void CheckLog(Report& report, const platform::Settings& settings) {
  const platform::LogTarget target = platform::PlanLogTarget(settings, ScreenOfARun(settings));
  report.Line("log: " + target.name);
  if (target.fd < 0 && !target.syslog && !settings.log.path) {
    report.Warning("no run would leave a word anywhere: set KELVARIN_LOG");
  }
  if (!settings.log.path) return;
  const std::string& path = *settings.log.path;
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (const auto why = platform::LogFileProblem(path)) {
      report.Problem("KELVARIN_LOG=" + path + " " + *why + ": every node would stop");
    }
  } else if (::access(dir.c_str(), W_OK) != 0) {
    report.Problem("KELVARIN_LOG=" + path + ": the directory " + dir +
                   " cannot be written: every node would stop");
  }
}

// The live view's socket: whether a run could make it where the setting
// says. A run goes on without it, with a warning.
void CheckSpy(Report& report, const platform::Settings& settings) {
  if (!settings.screen.spyPath) return;
  const std::string& path = *settings.screen.spyPath;
  report.Line("live view: KELVARIN_SPY=" + path);
  if (const auto why = platform::SpyPlaceProblem(path)) {
    report.Warning("KELVARIN_SPY=" + path + ": " + *why +
                   ": the screen would not be served; the run would go on without it");
    return;
  }
  switch (platform::LookAtSpyPath(path)) {
    case platform::SpyPathUse::Free:
      report.Line("    the directory is usable: the socket is made there, owner-only");
      break;
    case platform::SpyPathUse::Stale:
      report.Line(
          "    a socket nobody answers on is there (an earlier run's): it would be replaced");
      break;
    case platform::SpyPathUse::Answered:
      report.Warning(
          "another program answers on the socket there: this node's screen would not "
          "be served (give each node a path of its own)");
      break;
    case platform::SpyPathUse::Other:
      report.Warning(
          "something that is not a socket is there: it would be left alone and the "
          "screen not served");
      break;
  }
}

// The screen dump: whether a run could write it where the setting says.
void CheckDump(Report& report, const platform::Settings& settings) {
  if (!settings.screen.dumpPath) return;
  if (const auto why = platform::DumpPlaceProblem(*settings.screen.dumpPath)) {
    report.Warning("KELVARIN_SCREEN_DUMP=" + *settings.screen.dumpPath + ": " + *why +
                   ": the screen would not be written; the run would go on without it");
  }
}

// The drop file a run would convert: what the bridge finds in it and the
// line it would attach. True when a run would go on to start the door.
bool CheckDropFile(Report& report, const host::BridgePlan& plan) {
  report.Line("drop file: " + plan.dropPath);
  for (const std::string& warning : plan.warnings) report.Warning(warning);
  if (plan.fault) {
    report.Problem(host::FaultText(*plan.fault) + " (a run would end with exit code 1)");
    return false;
  }
  const host::DropFile& drop = *plan.drop;
  report.Line("    format: " + std::string(host::FormatName(drop.format)));
  report.Line("    caller: " + drop.userName + (drop.location.empty() ? "" : ", " + drop.location) +
              ", " + std::to_string(drop.minutesLeft) + " minutes left, " +
              (drop.ansi ? "ANSI" : "no ANSI") + ", security " +
              std::to_string(drop.securityLevel));
  if (drop.node) {
    report.Line("    host's node: " + std::to_string(*drop.node));
    if (*drop.node != plan.node) {
      report.Warning("the drop file is for node " + std::to_string(*drop.node) +
                     ", the door would run as node " + std::to_string(plan.node) + " (-N)");
    }
  }
  report.Line("    line: " + (plan.line ? "COM1=" + *plan.line + ", " + plan.lineWhy +
                                              "; charset " + (plan.utf8 ? "utf8" : "cp437")
                                        : plan.lineWhy));
  if (!plan.handedOver.empty()) report.Line("    now: " + plan.handedOver);
  if (!plan.hostDir && !plan.figures) {
    report.Problem(
        "KELVARIN_HOST_DIR is not set: a run from a drop file needs the board's host "
        "directory, or KELVARIN_FIGURES (a run would end with exit code 1)");
    return false;
  }
  if (const auto& fault = plan.settingFault) {
    report.Problem(fault->name + "=" + fault->value + ": " + fault->why +
                   " (a run would end with exit code 1)");
    return false;
  }
  return true;
}

// The door's switches as a run would take them.
Switches CheckSwitches(Report& report, const std::vector<std::string>& doorArgs) {
  Switches switches = ReadSwitches(doorArgs);
  report.Line("switches:" + std::string(doorArgs.empty() ? " (none)" : ""));
  for (const std::string& a : doorArgs) report.Line("  " + a);
  if (switches.bad)
    report.Problem("the switch " + *switches.bad +
                   " is not valid: the door would end with command-line error 2");
  if (switches.help) report.Line("  -? shows the door's switches and ends the run");
  return switches;
}

// The host's two files as the door's start-up would find them.
struct HostFiles {
  std::string infoName;
  std::string configName;
  Looked info;
  Looked config;
  hostfiles::DoorInfoRecord infoRecord;
  hostfiles::NodeConfigRecord configRecord;
};

// The host's files, named as the door's start-up names them.
HostFiles LookAtHostFiles(Report& report, const host::BridgePlan& plan, const Switches& switches) {
  auto& flags = door::Flags();
  door::ResetFlags();
  // From a drop file the door reads its record from the run's own directory
  // and the node configuration from the board's: the check looks at the
  // board's, with the record the bridge would write.
  const bool bridged = plan.active && !plan.fault && (plan.hostDir || plan.figures);
  std::string directory =
      bridged ? plan.hostDir.value_or("") : platform::EnvironmentSetting("PCEXPRESS").value_or("");
  if (!directory.empty() && directory.back() != '\\') directory += '\\';
  flags.BbsDirectory = platform::CountedString<79>(directory);
  flags.NodeNumber = switches.node;
  report.Line("host files (node " + std::to_string(switches.node) + "):");
  HostFiles files;
  files.infoName = std::string(door::DoorInfoFileName().View());
  files.configName = std::string(door::NodeConfigFileName().View());
  if (bridged) {
    // The run links the board's EXPRESS.CF when the node has no file of its own.
    const auto found =
        plan.hostDir ? host::BoardNodeConfig(*plan.hostDir, switches.node) : std::nullopt;
    if (found) files.configName = *plan.hostDir + "/" + *found;
    files.info.found = true;
    files.info.path = "(written by the bridge from " + plan.dropPath + ")";
    report.Line("  door information: " + std::string(hostfiles::DoorInfoRecord::FileNameBase) +
                std::to_string(switches.node) + " " + files.info.path);
    files.infoRecord = plan.record;
  } else {
    files.info =
        LookRecord(report, "drop file", files.infoName, hostfiles::DoorInfoRecord::Size, true);
    if (files.info.found) {
      const std::string bytes = ReadBytes(files.info.path, hostfiles::DoorInfoRecord::Size);
      std::copy(bytes.begin(), bytes.end(), files.infoRecord.Data().begin());
    }
  }
  // Where the board has none, the run's is made from the figures.
  const std::optional<hostfiles::NodeConfigRecord> made = FiguresNodeConfig(plan);
  if (made) {
    files.configName =
        std::string(hostfiles::NodeConfigRecord::FileNameBase) + std::to_string(switches.node);
    files.config.found = true;
    files.config.path = "(made by the bridge from the figures)";
    files.configRecord = *made;
    report.Line("  node configuration: " + files.configName + " " + files.config.path);
  } else {
    files.config = LookRecord(report, "node configuration", files.configName,
                              hostfiles::NodeConfigRecord::Size, true);
  }
  if (files.info.found) {
    const hostfiles::DoorInfoRecord& record = files.infoRecord;
    report.Line("    caller: " + std::string(record.UserName().View()) + ", COM" +
                std::to_string(record.ComPort()) +
                (record.CommType() == 3 ? " through a FOSSIL" : "") + ", " +
                std::to_string(record.TimeLeft()) + " minutes left");
  }
  if (files.config.found && !made) {
    const std::string bytes = ReadBytes(files.config.path, hostfiles::NodeConfigRecord::Size);
    std::copy(bytes.begin(), bytes.end(), files.configRecord.Data().begin());
  }
  return files;
}

// Local or remote, and why; true for remote. -L asks for a local run, with
// or without the host's files.
bool CheckMode(Report& report, const HostFiles& files, const Switches& switches) {
  std::string mode;
  bool asTheHostSays = true;
  if (switches.local) {
    mode = "local: -L was given";
  } else if (!files.info.found) {
    mode = "local: " + files.infoName + " not found at " + files.info.path;
    asTheHostSays = false;
  } else if (!files.config.found) {
    mode = "local: " + files.configName + " not found at " + files.config.path;
    asTheHostSays = false;
  } else if (files.infoRecord.LocalFlag() != 0) {
    mode = "local: the drop file says so (LocalFlag)";
  } else {
    mode = "remote";
  }
  report.Line("mode: " + mode);
  if (!asTheHostSays) report.Problem("the caller would get nothing: " + mode);
  return mode == "remote";
}

// What answers at the door's port.
void CheckPort(Report& report, const platform::Settings& settings, const HostFiles& files) {
  const hostfiles::DoorInfoRecord& info = files.infoRecord;
  const auto n = static_cast<std::uint8_t>(info.ComPort() - 1);
  if (n > 7) {
    report.Problem("the drop file names COM" + std::to_string(info.ComPort()) +
                   ": the door would end with \"Failed to open port...\"");
    return;
  }
  const hostfiles::NodeConfigRecord& config = files.configRecord;
  const std::uint16_t base = config.ComBaseAddress() != 0 && config.ComIrq() != 0
                                 ? config.ComBaseAddress()
                                 : platform::StandardComBase[n];
  const std::string com = "COM" + std::to_string(n + 1);
  const platform::ComPortSetting* chip = nullptr;
  for (const auto& port : settings.com) {
    if (port && port->uart.base == base) chip = &*port;
  }
  if (chip == nullptr) {
    report.Problem("nothing answers at " + com + " (I/O address " + HexWord(base) +
                   "): the door would end with 202; set KELVARIN_" + com);
  } else {
    report.Line("port: " + com + ": " + Describe(*chip));
    if (platform::LineKindOf(chip->kind).opening == platform::LineOpening::Stream)
      report.Line("    caller's terminal: " + DescribeTerminal(chip->link));
  }
  const bool fossil = info.CommType() == 3;
  if (fossil && std::find(settings.fossilPorts.begin(), settings.fossilPorts.end(), n) ==
                    settings.fossilPorts.end()) {
    report.Problem("the drop file asks for a FOSSIL on " + com +
                   " and none serves it: the door would end with 134; set KELVARIN_FOSSIL=" +
                   std::to_string(n + 1));
  }
}

// kelvarin.cfg as the statistics run reads it, and the board files it names.
void CheckStatisticsFiles(Report& report, const Switches& switches, const Looked& cfg,
                          const host::BridgePlan& plan) {
  WarnOnLfOnly(report, "kelvarin.cfg", cfg);
  platform::IOResult();
  platform::TextFile file;
  file.Assign("kelvarin.cfg");
  file.Reset();
  platform::CountedString<20> dataDirectory;
  file.ReadLine(dataDirectory);
  std::int16_t colour = 0;
  const std::uint16_t first = platform::IOResult();
  file.ReadIntegerLine(colour);
  const std::uint16_t second = platform::IOResult();
  file.Close();
  platform::IOResult();
  if (first != 0 || second != 0) {
    report.Problem(
        "kelvarin.cfg cannot be read as the door reads it (its second line must be "
        "a whole number): the run would end with a run-time error");
  }
  report.Line("    data directory: " + std::string(dataDirectory.View()));
  const std::string data(dataDirectory.View());
  std::string nodeConfig = data + "Express.CF";
  if (switches.nodeSuffix) nodeConfig += *switches.nodeSuffix;
  report.Line("board files:");
  if (FiguresShown(plan)) {
    Tell(report, CheckFiguresFiles(plan, data));
    return;
  }
  const struct {
    std::string name;
    std::size_t size;
  } boardFiles[] = {{nodeConfig, hostfiles::NodeConfigRecord::Size},
                    {data + "LASTCALL.DAT", hostfiles::LastCallerRecord::Size},
                    {data + "bbs.dat", hostfiles::BoardTotalsRecord::Size}};
  for (const auto& f : boardFiles) {
    const Looked looked = LookRecord(report, "board file", f.name, f.size, false);
    if (!looked.found) {
      report.Problem(f.name + " is missing: the caller would get an error report");
    }
  }
}

// The statistics run's own files.
void CheckDoorFiles(Report& report, const Switches& switches, const host::BridgePlan& plan) {
  report.Line("door files:");
  const Looked ans = Look(report, "template", "kelvarin.ans");
  if (!ans.found) report.Problem("kelvarin.ans is missing: the caller would get an error report");
  const Looked cfg = Look(report, "settings", "kelvarin.cfg");
  if (!cfg.found) {
    report.Problem("kelvarin.cfg is missing: the run would end with a run-time error at 0001:0041");
    return;
  }
  CheckStatisticsFiles(report, switches, cfg, plan);
}

// What a run does after the settings, as far as it gets: each step is
// looked at only when a run would reach it, so a problem is named once and
// not again through what it causes (a bad setting ends the run before the
// door starts; a drop file that cannot serve, before the door looks for its
// host's files; a bad switch, before the door reads anything).
void CheckTheRun(Report& report, const host::BridgePlan& plan, const platform::SettingsRead& read,
                 const std::vector<std::string>& doorArgs) {
  if (read.fault) {
    report.Line("the rest is not looked at: a run would end at the setting above");
    return;
  }
  const bool bridgeServes = !plan.active || CheckDropFile(report, plan);
  const CheckSays figures = CheckFigures(plan);
  Tell(report, figures);
  const bool figuresServe = std::none_of(figures.begin(), figures.end(), [](const CheckSaid& said) {
    return said.kind == CheckSaid::Kind::Problem;
  });
  const Switches switches = CheckSwitches(report, doorArgs);
  if (switches.bad) {
    report.Line("the rest is not looked at: the door would end at the switch above");
    return;
  }
  if (!bridgeServes) {
    report.Line("host files: not looked at: the run would end at the drop file above");
  } else if (!figuresServe) {
    report.Line("host files: not looked at: the run would end at the figures above");
  } else {
    const HostFiles files = LookAtHostFiles(report, plan, switches);
    if (CheckMode(report, files, switches)) CheckPort(report, read.settings, files);
  }
  CheckDoorFiles(report, switches, plan);
}

}  // namespace

int RunCheck(const std::vector<std::string>& doorArgs, const platform::SettingSource& given,
             const std::vector<std::string>& overridden) {
  Report report;
  report.Line("kelvarin --check: what a run of this node would do");
  const host::BridgePlan plan = host::PlanBridge(given, doorArgs, host::BridgeUse::Check);
  const platform::SettingSource source = host::WithBridgeLine(given, plan);
  const platform::SettingsRead read = platform::ReadSettings(source.lookup, source.names);
  CheckSettings(report, source, read);
  for (const std::string& warning : overridden) report.Warning(warning);
  platform::SetDriveRoots(read.settings.drives);
  CheckLog(report, read.settings);
  CheckSpy(report, read.settings);
  CheckDump(report, read.settings);
  CheckTheRun(report, plan, read, doorArgs);
  report.Line(report.problems.empty()
                  ? "ok: a run would go as the host files say"
                  : "would not work: " + std::to_string(report.problems.size()) + " problem" +
                        (report.problems.size() == 1 ? "" : "s"));
  platform::WriteAll(1, report.text);
  return report.problems.empty() ? 0 : 1;
}

}  // namespace app
