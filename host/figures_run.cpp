#include "host/figures_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "door/pipe_codes.h"
#include "hostfiles/board_totals.h"
#include "hostfiles/description.h"
#include "hostfiles/last_caller.h"
#include "platform/dos/name.h"
#include "platform/dos/own_files.h"
#include "platform/dos/run_log.h"
#include "platform/dos/runtime.h"

namespace host {

namespace {

constexpr std::string_view Setting = "KELVARIN_FIGURES";

std::string DriveSetting() {
  return std::string("KELVARIN_DRIVE_") + FiguresDrive;
}

[[noreturn]] void CannotMake(const std::string& path, const std::string& why) {
  platform::NoteRun("end", "host-directory-error");
  platform::NoteRun("problem", "cannot make " + path + ": " + why);
  platform::SysopMessage("cannot make " + path + ": " + why);
  platform::Halt(1);
}

template <std::size_t N>
std::string_view Bytes(const std::span<const std::uint8_t, N> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A record as a new file of a directory the run made: written whole under
// a temporary name and renamed, so the name holds the whole record or
// nothing, and never a link.
void WriteNew(const std::string& dir, const std::string& name, std::string_view bytes,
              std::vector<std::string>& made, const std::string& prefix = "") {
  const std::string path = dir + "/" + name;
  const std::string why = platform::WriteWholeFile(path, bytes);
  if (!why.empty()) CannotMake(path, why);
  made.push_back(prefix + name);
}

// The first line of kelvarin.cfg as the statistics screen reads it: up to
// its CR (a LF alone is a character of the line), Ctrl-Z ending the file,
// cut to the 20 characters of the data directory. Nothing when there is no
// such file to read; the screen reports that in its own way.
std::optional<std::string> DataDirectoryLine() {
  std::uint16_t error = 0;
  const std::string path = platform::ResolveDosName("kelvarin.cfg", error);
  if (error != 0) return std::nullopt;
  // The door's own file, but a FIFO at the name must not hold the run.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string bytes(256, '\0');
  ssize_t n = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = ::read(fd, bytes.data(), bytes.size());
  ::close(fd);
  if (n < 0) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(n));
  const std::size_t end = bytes.find_first_of("\r\x1a");
  bytes.resize(std::min<std::size_t>(end == std::string::npos ? bytes.size() : end, 20));
  return bytes;
}

}  // namespace

std::optional<char> StatisticsNodeSuffix(const std::vector<std::string>& doorArgs) {
  if (doorArgs.empty()) return std::nullopt;
  const std::string& first = doorArgs.front();
  if (first.size() == 3 && first[0] == '-' && first[1] == 'N' && first[2] >= '0' &&
      first[2] <= '9') {
    return first[2];
  }
  return std::nullopt;
}

std::array<std::string, 3> StatisticsFileNames(std::optional<char> suffix) {
  std::string config = "Express.CF";
  if (suffix) config += *suffix;
  return {config, std::string(hostfiles::LastCallerRecord::FileName), "bbs.dat"};
}

bool OnFiguresDrive(std::string_view dataDirectory) {
  if (dataDirectory.size() < 2 || dataDirectory[1] != ':') return false;
  const char drive = dataDirectory[0];
  if (drive != FiguresDrive && drive != FiguresDrive - 'A' + 'a') return false;
  std::string_view rest = dataDirectory.substr(2);
  // The name the screen makes is the rest with the file's name right after
  // it: only separators and "." parts may come between.
  if (!rest.empty() && rest.back() != '\\' && rest.back() != '/') return false;
  while (!rest.empty()) {
    const std::size_t cut = rest.find_first_of("\\/");
    const std::string_view part = rest.substr(0, cut);
    if (!part.empty() && part != ".") return false;
    rest.remove_prefix(cut + 1);
  }
  return true;
}

std::optional<FiguresPlan> PlanFigures(const platform::Settings& settings,
                                       const std::vector<std::string>& doorArgs, bool read) {
  if (!settings.host.figures) return std::nullopt;
  FiguresPlan plan;
  plan.value = *settings.host.figures;
  plan.suffix = StatisticsNodeSuffix(doorArgs);
  FiguresSourceRead parsed = ParseFiguresSource(plan.value);
  plan.source = std::move(parsed.source);
  plan.problem = std::move(parsed.problem);
  const std::string& drive = settings.drives[static_cast<std::size_t>(FiguresDrive - 'A')];
  if (!drive.empty()) plan.driveTaken = drive;
  if (read && plan.source && !plan.driveTaken) {
    plan.figures = ReadFigures(*plan.source, platform::GetDate());
    plan.read = true;
  }
  return plan;
}

std::optional<FiguresProblem> ProblemOf(const FiguresPlan& plan) {
  if (!plan.source) return FiguresProblem{std::string(Setting), plan.value, plan.problem, false};
  if (plan.driveTaken) {
    return FiguresProblem{DriveSetting(), *plan.driveTaken,
                          std::string("is the drive the board's figures go on while ") +
                              std::string(Setting) +
                              " is set: map the board's directory to another letter",
                          false};
  }
  if (plan.figures.fault) {
    return FiguresProblem{std::string(Setting), plan.value, FaultText(*plan.figures.fault), true};
  }
  return std::nullopt;
}

hostfiles::NodeConfigRecord KitNodeConfig(const BoardFigures& figures) {
  hostfiles::NodeConfigRecord config = BuildFigureRecords(figures).nodeConfig;
  // The colours the door's start-up gives |51 .. |54 when it reads no node
  // configuration (grey, light blue, white, blue), with the closing "m" it
  // stores them with: a board without colours of its own looks as it would
  // without the file.
  const auto colour = [](std::uint8_t c) {
    std::string text(door::ForegroundText(c).View());
    return text + "m";
  };
  config.SetColourString1(colour(7));
  config.SetColourString2(colour(9));
  config.SetColourString3(colour(15));
  config.SetColourString4(colour(1));
  return config;
}

void RequireFigures(const FiguresPlan& plan) {
  const std::optional<FiguresProblem> problem = ProblemOf(plan);
  if (!problem) return;
  if (!problem->source) platform::SettingError(problem->setting, problem->value, problem->problem);
  platform::NoteRun("end", "figures-error");
  platform::NoteRun("setting", problem->setting);
  platform::NoteRun("value", problem->value);
  platform::NoteRun("problem", problem->problem);
  platform::SysopMessage(problem->setting + "=" + problem->value + ": " + problem->problem);
  platform::Halt(1);
}

void WriteFigures(const FiguresPlan& plan, const std::string& runDir,
                  std::vector<std::string>& made) {
  const BoardFigures& figures = *plan.figures.figures;
  const std::string dir = runDir + "/" + std::string(FiguresDirectoryName);
  if (::mkdir(dir.c_str(), 0700) != 0) CannotMake(dir, std::strerror(errno));
  made.emplace_back(FiguresDirectoryName);
  const FigureRecords records = BuildFigureRecords(figures);
  const std::array<std::string, 3> names = StatisticsFileNames(plan.suffix);
  const std::string prefix = std::string(FiguresDirectoryName) + "/";
  WriteNew(dir, names[0], Bytes(records.nodeConfig.Bytes()), made, prefix);
  WriteNew(dir, names[1], Bytes(records.lastCaller.Bytes()), made, prefix);
  WriteNew(dir, names[2], Bytes(records.boardTotals.Bytes()), made, prefix);
  platform::SetDriveRoot(FiguresDrive, dir);
  // The drive stands for nothing once the directory is gone.
  platform::AtProgramEnd([] { platform::SetDriveRoot(FiguresDrive, ""); });

  platform::NoteRun("figures", plan.value);
  std::string clamped;
  for (const std::string& field : figures.clamped) clamped += (clamped.empty() ? "" : ",") + field;
  if (!clamped.empty()) platform::NoteRun("figures-clamped", clamped);
  const std::optional<std::string> data = DataDirectoryLine();
  if (data && !OnFiguresDrive(*data)) {
    platform::NoteRunWarning(std::string(Setting) +
                             " is set, but kelvarin.cfg's data directory is '" + *data + "', not " +
                             FiguresDrive + ":\\: the screen does not show these figures");
  }
}

void WriteMissingHostFiles(const FiguresPlan& plan, const std::string& runDir,
                           const std::string& configName, bool config, bool totals,
                           std::vector<std::string>& made) {
  const BoardFigures& figures = *plan.figures.figures;
  if (!config) WriteNew(runDir, configName, Bytes(KitNodeConfig(figures).Bytes()), made);
  if (!totals) {
    const FigureRecords records = BuildFigureRecords(figures);
    WriteNew(runDir, std::string(hostfiles::BoardTotalsRecord::FileName),
             Bytes(records.boardTotals.Bytes()), made);
  }
}

void NoteFiguresUnused(const FiguresPlan& plan) {
  if (!plan.source) platform::SettingError(Setting, plan.value, plan.problem);
  platform::NoteRunWarning(
      std::string(Setting) +
      " is set, but the run is not from a host's drop file: the figures are not read");
}

std::string FiguresText(const BoardFigures& figures) {
  const auto number = [](std::string_view name, std::int64_t value) {
    return std::string(name) + " = " + std::to_string(value) + "\n";
  };
  const auto text = [](std::string_view name, const std::string& value) {
    return std::string(name) + " = " + hostfiles::QuoteDescriptionText(value) + "\n";
  };
  return number("TotalCalls", figures.totalCalls) + number("CallsToday", figures.callsToday) +
         number("CountA", figures.countA) + number("CountB", figures.countB) +
         number("TotalA", figures.totalA) + number("TotalB", figures.totalB) +
         number("NumberA", figures.numberA) + number("NumberB", figures.numberB) +
         text("TextA", figures.textA) + text("TextB", figures.textB) +
         text("BoardName", figures.boardName) + text("SysopName", figures.sysopName) +
         text("BbsLocation", figures.bbsLocation);
}

}  // namespace host
