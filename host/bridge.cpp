#include "host/bridge.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>

#include "hostfiles/node_config.h"
#include "platform/base/line_kinds.h"
#include "platform/dos/run_log.h"
#include "platform/dos/runtime.h"

namespace host {

namespace {

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool IsSocket(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

bool IsOpen(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0;
}

// A line of the given kind, with the sysop's options for the bridge's line.
struct LineMaker {
  std::string options;
  std::string operator()(platform::LineKind kind, const std::string& args = "") const {
    std::string line(platform::LineKindName(kind));
    if (!args.empty()) line += ":" + args;
    return options.empty() ? line : line + "," + options;
  }
};

// For --check, run from a shell: the connection a socket service or host
// hands over with the caller is not there, so the handle the drop file names
// is taken as that socket (a terminal there at run time makes the line
// stdio instead), and a handle of -1 as the caller on standard input and
// output.
void ChooseHandedOverLine(BridgePlan& plan, const LineMaker& line) {
  const DropFile& drop = *plan.drop;
  if (drop.handle >= 0 && drop.handle <= std::numeric_limits<int>::max()) {
    const int fd = static_cast<int>(drop.handle);
    plan.line = line(platform::LineKind::Fd, std::to_string(fd));
    plan.lineWhy = "the socket the drop file names";
    if (!IsSocket(fd)) {
      plan.handedOver = "descriptor " + std::to_string(fd) +
                        " is not a socket: a run gets it from the host with the caller (a "
                        "terminal there makes the line stdio)";
    }
    return;
  }
  plan.line = line(platform::LineKind::Stdio);
  plan.lineWhy = std::string(platform::LineKindName(platform::LineKind::Stdio)) +
                 ": the drop file's socket handle is -1";
  if (!IsSocket(0) && ::isatty(0) != 1) {
    plan.handedOver =
        "standard input is neither a socket nor a terminal: a run gets the caller there from "
        "the host";
  }
}

// The line of a socket connection: the descriptor the drop file names, or
// standard input and output where hosts put the caller instead.
void ChooseSocketLine(BridgePlan& plan, const LineMaker& line) {
  const DropFile& drop = *plan.drop;
  const std::string stdio(platform::LineKindName(platform::LineKind::Stdio));
  // Some hosts name the door's own standard input or output as the handle,
  // a terminal there: that is the caller on stdio.
  if ((drop.handle == 0 || drop.handle == 1) && ::isatty(static_cast<int>(drop.handle)) == 1) {
    plan.line = line(platform::LineKind::Stdio);
    plan.lineWhy = stdio + ": the drop file's handle is the terminal on standard input or output";
    return;
  }
  if (drop.handle >= 0) {
    const bool fits = drop.handle <= std::numeric_limits<int>::max();
    const int fd = fits ? static_cast<int>(drop.handle) : -1;
    if (!fits || !IsSocket(fd)) {
      plan.fault = DropFault{plan.dropPath, 2,
                             "expected the descriptor of an open socket, found " +
                                 std::to_string(drop.handle) + " (" +
                                 (fits && IsOpen(fd) ? "not a socket" : "not open") + ")"};
      return;
    }
    plan.line = line(platform::LineKind::Fd, std::to_string(fd));
    plan.lineWhy = "the socket the drop file names";
    return;
  }
  // A known fault of some hosts: telnet with handle -1, the caller on
  // standard input and output instead.
  if (IsSocket(0) || ::isatty(0) == 1) {
    plan.line = line(platform::LineKind::Stdio);
    plan.lineWhy = stdio + ": the drop file's socket handle is -1";
    return;
  }
  plan.fault = DropFault{plan.dropPath, 2,
                         "the socket handle is -1 and standard input is neither a socket "
                         "nor a terminal: the host handed over no connection"};
}

// The connection the drop file hands over, as a COM port setting; a fault
// when what it names is not there.
void ChooseLine(BridgePlan& plan, const platform::Settings& settings, BridgeUse use) {
  LineMaker line{settings.host.lineOptions};
  // The sysop's cp437 goes on the line too: a telnet line's term=auto then
  // keeps to it instead of choosing a profile that sends UTF-8.
  if (settings.host.utf8 == false) line.options += line.options.empty() ? "cp437" : ",cp437";
  if (settings.com[0]) {
    plan.lineWhy = "KELVARIN_COM1 as set";
    return;
  }
  switch (plan.drop->connection) {
    case Connection::Local:
      plan.lineWhy = "local: the drop file says so";
      return;
    case Connection::Serial:
      plan.fault = DropFault{plan.dropPath, 1,
                             "comm type 1 is a serial port: name its device with "
                             "KELVARIN_COM1=" +
                                 platform::LineKindTerm(platform::LineKind::Tty)};
      return;
    case Connection::Socket:
      if (use == BridgeUse::Check) {
        ChooseHandedOverLine(plan, line);
      } else {
        ChooseSocketLine(plan, line);
      }
      return;
    case Connection::Line:
      plan.line = line(platform::LineKind::Stdio);
      plan.lineWhy = std::string(platform::LineKindName(platform::LineKind::Stdio)) +
                     ": the drop file names no handle";
      return;
  }
}

// What the sysop set that this run cannot use: the host's line options
// when an explicit COM1 stands instead of the drop file's connection, and
// the old host's directory, which the run's own stands in for.
void NoteOverridden(BridgePlan& plan, const platform::SettingSource& source,
                    const platform::Settings& settings) {
  const auto given = [&source](std::string_view name) {
    const std::optional<std::string> value = source.lookup(name);
    return value && !value->empty();
  };
  if (settings.com[0] && given("KELVARIN_HOST_LINE")) {
    plan.warnings.emplace_back(
        "KELVARIN_HOST_LINE is not used: KELVARIN_COM1 is set, and it wins over the connection "
        "the drop file hands over (put the options on KELVARIN_COM1)");
  }
  if (given("PCEXPRESS")) {
    plan.warnings.emplace_back(
        "PCEXPRESS is not used: a run from a drop file has a host directory made for it, and "
        "the board's files come from KELVARIN_HOST_DIR");
  }
}

// An entry of dir whose name is name in any letter case, the exact name
// first, as DOS would find it.
std::optional<std::string> FindInDirectory(const std::string& dir, std::string_view name) {
  struct stat st {};
  if (::lstat((dir + "/" + std::string(name)).c_str(), &st) == 0) return std::string(name);
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return std::nullopt;
  const std::string wanted = Upper(name);
  while (const dirent* e = ::readdir(d.get())) {
    if (Upper(e->d_name) == wanted) return std::string(e->d_name);
  }
  return std::nullopt;
}

// The run's directory under its base, as StartBridge names it (the node is
// one digit, the X's are mkdtemp's).
constexpr std::string_view RunDirectoryName = "/kelvarin-node0-XXXXXX";

// Where the per-run directories go: TMPDIR when it is a plain absolute path
// short enough, else /tmp. The door looks for its files by DOS names of at
// most 79 characters: the run's directory, a backslash and PCEDOOR.DA<n> (or
// EXPRESS.CF<n>, as long) must fit, or the record is never found and the
// caller gets a local run.
std::string TemporaryBase() {
  constexpr std::size_t dosNameRoom = 79;
  constexpr std::size_t longest = dosNameRoom - RunDirectoryName.size() - 1 -
                                  hostfiles::DoorInfoRecord::FileNameBase.size() - 1;
  static_assert(hostfiles::NodeConfigRecord::FileNameBase.size() ==
                hostfiles::DoorInfoRecord::FileNameBase.size());
  const char* t = std::getenv("TMPDIR");
  const std::string_view dir = t == nullptr ? "" : t;
  if (dir.starts_with('/') && dir.size() <= longest && dir.find('\\') == std::string_view::npos) {
    return std::string(dir);
  }
  return "/tmp";
}

// The record into a file of the new directory: created, never through
// anything planted at the name (the directory is ours alone anyway), and
// written whole and flushed before the door may read it.
std::string WriteRecord(const std::string& path, const hostfiles::DoorInfoRecord& record) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::strerror(errno);
  const auto bytes = record.Bytes();
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool whole = done == bytes.size() && ::fsync(fd) == 0;
  std::string why = whole ? "" : std::strerror(errno != 0 ? errno : EIO);
  ::close(fd);
  return why;
}

// What the run made, for its end.
struct RunDirectory {
  std::string path;
  std::vector<std::string> names;  // every entry the bridge put there
  std::string recordName;
  std::optional<std::string> pcexpress;  // as it was before the run
};

void EndRun(const RunDirectory& run) {
  const std::string record = run.path + "/" + run.recordName;
  const int fd = ::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    hostfiles::DoorInfoRecord back;
    const ssize_t n = ::read(fd, back.Data().data(), back.Data().size());
    ::close(fd);
    if (n == static_cast<ssize_t>(hostfiles::DoorInfoRecord::Size)) {
      platform::NoteRun("time-left", std::to_string(back.TimeLeft()));
    }
  }
  // Last made, first removed: a directory of the run's after its files.
  for (auto name = run.names.rbegin(); name != run.names.rend(); ++name) {
    const std::string path = run.path + "/" + *name;
    if (::unlink(path.c_str()) != 0 && errno == EISDIR) ::rmdir(path.c_str());
  }
  if (::rmdir(run.path.c_str()) != 0) {
    platform::NoteRunWarning("the run's host directory " + run.path +
                             " was not removed: " + std::strerror(errno));
  }
  if (run.pcexpress) {
    ::setenv("PCEXPRESS", run.pcexpress->c_str(), 1);
  } else {
    ::unsetenv("PCEXPRESS");
  }
}

// A remote caller needs the door to work remotely, and the door does so
// only with the node's configuration: without one it would run locally and
// send the caller nothing, which no exit code tells the host. A figures
// source makes one for the run when the board has none.
std::optional<platform::SettingFault> NodeConfigFault(const BridgePlan& plan) {
  if (plan.fault || plan.figures || !plan.hostDir || plan.drop->connection == Connection::Local) {
    return {};
  }
  if (BoardNodeConfig(*plan.hostDir, plan.node)) return {};
  const std::string base(hostfiles::NodeConfigRecord::FileNameBase);
  return platform::SettingFault{
      "KELVARIN_HOST_DIR", *plan.hostDir,
      "holds neither " + base + std::to_string(plan.node) + " nor " + base +
          " (in any letter case): the door would run locally and the remote caller get nothing"};
}

// The log names the host's own files, not the run's directory of links,
// which is gone by the time anybody reads the line: each entry as the
// board's file it links (the record as the drop file it was made from), and
// any other name there as the host directory's.
void ShowHostNames(const RunDirectory& run, const std::string& hostDir,
                   const std::vector<std::pair<std::string, std::string>>& linked,
                   const std::string& dropPath) {
  for (const auto& [name, target] : linked) {
    for (const char* slash : {"/", "\\"}) platform::ShowNameAs(run.path + slash + name, target);
  }
  for (const char* slash : {"/", "\\"}) {
    platform::ShowNameAs(run.path + slash + run.recordName, dropPath);
  }
  // What the bridge made from a figures source is no file of the host's.
  for (const std::string& name : run.names) {
    const bool isLink = std::any_of(linked.begin(), linked.end(),
                                    [&name](const auto& link) { return link.first == name; });
    if (isLink || name == run.recordName) continue;
    for (const char* slash : {"/", "\\"}) {
      platform::ShowNameAs(run.path + slash + name, "(made from KELVARIN_FIGURES) " + name);
    }
  }
  if (hostDir.empty()) return;
  for (const char* slash : {"/", "\\"}) platform::ShowNameAs(run.path + slash, hostDir + "/");
}

// The board's own files are its live ones, linked, not copied: the door
// reads the host's figures as they stand, and its write-back of the node
// configuration lands on the host's file. The names are the door's own;
// only the directory comes from a setting, never from the drop file. What
// the board has no file for, a figures source makes.
void LinkBoardFiles(const BridgePlan& plan, RunDirectory& run) {
  std::error_code failed;
  const std::string hostDir =
      plan.hostDir ? std::filesystem::absolute(*plan.hostDir, failed).string() : "";
  const std::string configName =
      std::string(hostfiles::NodeConfigRecord::FileNameBase) + std::to_string(plan.node);
  const auto found = [&plan, &hostDir](std::string_view name) {
    return plan.hostDir ? FindInDirectory(hostDir, name) : std::nullopt;
  };
  const std::optional<std::string> config =
      plan.hostDir ? BoardNodeConfig(hostDir, plan.node) : std::nullopt;
  const std::optional<std::string> totals = found("BBS.DAT");
  if (plan.figures) {
    WriteMissingHostFiles(*plan.figures, run.path, configName, config.has_value(),
                          totals.has_value(), run.names);
  } else if (!config) {
    platform::NoteRunWarning("no " + configName + " or EXPRESS.CF in " + hostDir +
                             ": the door runs locally");
  }
  const std::pair<std::string, std::optional<std::string>> links[] = {
      {configName, config},
      {"BBS.DAT", totals},
      {"CONFER.CFG", found("CONFER.CFG")},
  };
  std::vector<std::pair<std::string, std::string>> linked;
  for (const auto& [name, target] : links) {
    if (!target) continue;
    if (::symlink((hostDir + "/" + *target).c_str(), (run.path + "/" + name).c_str()) != 0) {
      platform::NoteRunWarning("cannot link " + name +
                               " into the run's host directory: " + std::strerror(errno));
      continue;
    }
    run.names.push_back(name);
    linked.emplace_back(name, hostDir + "/" + *target);
  }
  ShowHostNames(run, hostDir, linked, plan.dropPath);
}

[[noreturn]] void DropFileError(const DropFault& fault) {
  platform::NoteRun("end", "dropfile-error");
  platform::NoteRun("problem", FaultText(fault));
  platform::SysopMessage(FaultText(fault));
  platform::Halt(1);
}

}  // namespace

std::uint8_t DoorNode(const std::vector<std::string>& doorArgs) {
  std::uint8_t node = 0;
  for (const std::string& a : doorArgs) {
    if (a.size() < 2 || (a[0] != '-' && a[0] != '/') || (a[1] != 'N' && a[1] != 'n')) continue;
    node = a.size() == 3 && a[2] >= '0' && a[2] <= '9' ? static_cast<std::uint8_t>(a[2] - '0') : 0;
  }
  return node;
}

std::optional<std::string> BoardNodeConfig(const std::string& hostDir, std::uint8_t node) {
  const std::string base(hostfiles::NodeConfigRecord::FileNameBase);
  std::optional<std::string> found = FindInDirectory(hostDir, base + std::to_string(node));
  return found ? found : FindInDirectory(hostDir, base);
}

hostfiles::DoorInfoRecord BuildDoorInfo(const DropFile& drop, std::uint8_t node, bool fossil) {
  hostfiles::DoorInfoRecord record;
  record.SetUserName(ToCp437(drop.userName));
  record.SetUserLocation(ToCp437(drop.location));
  record.SetSecurityLevel(drop.securityLevel);
  record.SetTimeLeft(static_cast<std::int16_t>(
      std::clamp<std::int64_t>(drop.minutesLeft, std::numeric_limits<std::int16_t>::min(),
                               std::numeric_limits<std::int16_t>::max())));
  record.SetAnsiFlag(drop.ansi ? 1 : 0);
  record.SetLocalFlag(drop.connection == Connection::Local ? 1 : 0);
  record.SetBaudRate(static_cast<std::int32_t>(
      std::clamp<std::int64_t>(drop.baud, 0, std::numeric_limits<std::int32_t>::max())));
  record.SetComPort(1);
  // 3 is the door's FOSSIL; any other value drives the UART directly.
  record.SetCommType(fossil ? 3 : 0);
  record.SetNodeNr(node);
  return record;
}

BridgePlan PlanBridge(const platform::SettingSource& source,
                      const std::vector<std::string>& doorArgs, BridgeUse use) {
  BridgePlan plan;
  const platform::SettingsRead read = platform::ReadSettings(source.lookup, source.names);
  // A bad setting is the board's to report, before any drop file.
  if (read.fault) return plan;
  const platform::Settings& settings = read.settings;
  plan.figures = PlanFigures(settings, doorArgs, settings.host.dropFile.has_value());
  if (!settings.host.dropFile) return plan;
  plan.active = true;
  plan.dropPath = *settings.host.dropFile;
  plan.node = DoorNode(doorArgs);
  plan.hostDir = settings.host.hostDir;
  plan.utf8 = settings.host.utf8.value_or(false);
  DropRead read2 = ReadDropFile(plan.dropPath);
  if (read2.fault) {
    plan.fault = std::move(read2.fault);
    return plan;
  }
  plan.drop = std::move(read2.file);
  ChooseLine(plan, settings, use);
  NoteOverridden(plan, source, settings);
  const bool fossil = std::find(settings.fossilPorts.begin(), settings.fossilPorts.end(), 0) !=
                      settings.fossilPorts.end();
  plan.record = BuildDoorInfo(*plan.drop, plan.node, fossil);
  plan.settingFault = NodeConfigFault(plan);
  return plan;
}

platform::SettingSource WithBridgeLine(const platform::SettingSource& source,
                                       const BridgePlan& plan) {
  if (!plan.line || plan.fault) return source;
  platform::SettingSource wrapped = source;
  const std::string line = *plan.line;
  const platform::SettingLookup inner = source.lookup;
  wrapped.lookup = [inner, line](std::string_view name) -> std::optional<std::string> {
    if (name == "KELVARIN_COM1") return line;
    return inner(name);
  };
  if (std::find(wrapped.names.begin(), wrapped.names.end(), "KELVARIN_COM1") ==
      wrapped.names.end()) {
    wrapped.names.emplace_back("KELVARIN_COM1");
  }
  return wrapped;
}

void StartBridge(const BridgePlan& plan) {
  if (!plan.active) {
    if (plan.figures) NoteFiguresUnused(*plan.figures);
    return;
  }
  platform::NoteRun("dropfile-path", plan.dropPath);
  for (const std::string& warning : plan.warnings) platform::NoteRunWarning(warning);
  if (plan.fault) DropFileError(*plan.fault);
  if (plan.figures) RequireFigures(*plan.figures);
  const DropFile& drop = *plan.drop;
  platform::NoteRun("dropfile-format", FormatName(drop.format));
  if (drop.node) {
    platform::NoteRun("dropfile-node", std::to_string(*drop.node));
    if (*drop.node != plan.node) {
      platform::NoteRunWarning("the drop file is for node " + std::to_string(*drop.node) +
                               ", the door runs as node " + std::to_string(plan.node) + " (-N)");
    }
  }
  platform::NoteRun("dropfile-line", plan.lineWhy);
  // With the sysop's own KELVARIN_COM1 the charset is that setting's. On a
  // telnet line left to term=auto, the board notes it again once the
  // caller's terminal has been asked.
  if (plan.line) platform::NoteRun("charset", plan.utf8 ? "utf8" : "cp437");
  // The figures' source makes what the board's directory would have held.
  if (!plan.hostDir && !plan.figures) {
    platform::SettingError("KELVARIN_HOST_DIR", "",
                           "is not set: with a drop file it names the board's host directory "
                           "(EXPRESS.CF<n>, BBS.DAT, CONFER.CFG)");
  }
  if (const auto& fault = plan.settingFault) {
    platform::SettingError(fault->name, fault->value, fault->why);
  }

  std::string pattern = TemporaryBase() + "/kelvarin-node" + std::to_string(plan.node) + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    const std::string why = std::strerror(errno);
    platform::NoteRun("end", "host-directory-error");
    platform::NoteRun("problem", "cannot make the run's host directory: " + why);
    platform::SysopMessage("cannot make the run's host directory " + pattern + ": " + why);
    platform::Halt(1);
  }
  auto run = std::make_shared<RunDirectory>();
  run->path = pattern;
  run->recordName =
      std::string(hostfiles::DoorInfoRecord::FileNameBase) + std::to_string(plan.node);
  if (const char* before = std::getenv("PCEXPRESS")) run->pcexpress = std::string(before);
  // From here on the directory goes away however the run ends.
  platform::AtProgramEnd([run] { EndRun(*run); });

  const std::string why = WriteRecord(run->path + "/" + run->recordName, plan.record);
  run->names.push_back(run->recordName);
  if (!why.empty()) {
    platform::NoteRun("end", "host-directory-error");
    platform::NoteRun("problem", "cannot write " + run->recordName + ": " + why);
    platform::SysopMessage("cannot write " + run->path + "/" + run->recordName + ": " + why);
    platform::Halt(1);
  }

  if (plan.figures) WriteFigures(*plan.figures, run->path, run->names);
  LinkBoardFiles(plan, *run);
  ::setenv("PCEXPRESS", run->path.c_str(), 1);
}

}  // namespace host
