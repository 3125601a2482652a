#include "host/bridge.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "console/text_utils.h"
#include "host/figures_boards_fixture.h"
#include "host/figures_fixture.h"
#include "platform/base/settings_fixture.h"
#include "platform/dos/name.h"
#include "platform/dos/run_log.h"
#include "platform/dos/runtime.h"

namespace host {
namespace {

namespace fs = std::filesystem;

TEST(DoorNode, TakesTheDigitOfTheNodeSwitchAsTheDoorDoes) {
  EXPECT_EQ(DoorNode({}), 0);
  EXPECT_EQ(DoorNode({"-N3"}), 3);
  EXPECT_EQ(DoorNode({"-L", "/n7"}), 7);
  EXPECT_EQ(DoorNode({"-Nx"}), 0);
  EXPECT_EQ(DoorNode({"-A"}), 0);
}

struct RecordCase {
  const char* name;
  DropFile drop;
  bool fossil;
  std::int16_t timeLeft;
  std::uint8_t ansi, local, commType;
  std::int32_t baud;
  std::string user;
};
void PrintTo(const RecordCase& c, std::ostream* os) {
  *os << c.name;
}

DropFile Drop(std::int64_t minutes, bool ansi, Connection connection, std::int64_t baud,
              std::string user = "Ella Tester") {
  DropFile d;
  d.userName = std::move(user);
  d.location = "Gdansk";
  d.minutesLeft = minutes;
  d.ansi = ansi;
  d.connection = connection;
  d.baud = baud;
  d.securityLevel = 50;
  return d;
}

class BuildDoorInfoTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(BuildDoorInfoTest, FillsTheFieldsTheDoorReads) {
  const RecordCase& c = GetParam();
  const hostfiles::DoorInfoRecord r = BuildDoorInfo(c.drop, 4, c.fossil);
  EXPECT_EQ(std::string(r.UserName().View()), c.user);
  EXPECT_EQ(std::string(r.UserLocation().View()), "Gdansk");
  EXPECT_EQ(r.TimeLeft(), c.timeLeft);
  EXPECT_EQ(r.AnsiFlag(), c.ansi);
  EXPECT_EQ(r.LocalFlag(), c.local);
  EXPECT_EQ(r.CommType(), c.commType);
  EXPECT_EQ(r.BaudRate(), c.baud);
  EXPECT_EQ(r.ComPort(), 1);
  EXPECT_EQ(r.NodeNr(), 4);
  EXPECT_EQ(r.SecurityLevel(), 50);
}

INSTANTIATE_TEST_SUITE_P(
    Drops, BuildDoorInfoTest,
    ::testing::Values(
        RecordCase{"Remote", Drop(42, true, Connection::Socket, 38400), false, 42, 1, 0, 0, 38400,
                   "Ella Tester"},
        RecordCase{"LocalNoAnsi", Drop(5, false, Connection::Local, 0), false, 5, 0, 1, 0, 0,
                   "Ella Tester"},
        RecordCase{"UnlimitedTimeClamped", Drop(INT64_MAX, true, Connection::Line, 9600), false,
                   32767, 1, 0, 0, 9600, "Ella Tester"},
        RecordCase{"NegativeTimeClamped", Drop(-100000, true, Connection::Line, 9600), false,
                   -32768, 1, 0, 0, 9600, "Ella Tester"},
        RecordCase{"FossilServesCom1", Drop(1, true, Connection::Line, 9600), true, 1, 1, 0, 3,
                   9600, "Ella Tester"},
        RecordCase{"NameInCp437CutToItsRoom",
                   Drop(1, true, Connection::Line, 9600, "J\xC3\xBCrgen " + std::string(40, 'x')),
                   false, 1, 1, 0, 0, 9600, "J\x81rgen " + std::string(23, 'x')}),
    [](const auto& test) { return std::string(test.param.name); });

// A board's host directory and a drop file beside it, and settings of the
// test's own instead of the environment.
class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kelvarin-bridge-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "board");
    std::ofstream(dir_ / "board" / "Express.CF") << "config";
    std::ofstream(dir_ / "board" / "bbs.dat") << "totals";
    settings_["KELVARIN_HOST_DIR"] = (dir_ / "board").string();
    // A run ends with PCEXPRESS as it found it: here, not set.
    ::unsetenv("PCEXPRESS");
  }
  void TearDown() override { fs::remove_all(dir_); }

  void WriteDoor32(const std::string& comm, const std::string& handle) {
    const fs::path path = dir_ / "door32.sys";
    std::ofstream(path) << comm << "\r\n"
                        << handle << "\r\n38400\r\nBBS\r\n1\r\nElla Tester\r\nELLA\r\n50\r\n"
                        << "42\r\n1\r\n3\r\n";
    settings_["KELVARIN_DROPFILE"] = path.string();
  }

  platform::SettingSource Source() const { return platform::MapSettings(settings_); }

  fs::path dir_;
  std::map<std::string, std::string> settings_;
};

TEST_F(Bridge, WithoutADropFileNothingChanges) {
  const BridgePlan plan = PlanBridge(Source(), {});
  EXPECT_FALSE(plan.active);
  EXPECT_FALSE(WithBridgeLine(Source(), plan).lookup("KELVARIN_COM1"));
}

TEST_F(Bridge, ASocketHandedOverBecomesTheLineWithTheSysopsOptions) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  WriteDoor32("2", std::to_string(pair[1]));
  settings_["KELVARIN_HOST_LINE"] = "telnet,stall=30";
  const BridgePlan plan = PlanBridge(Source(), {"-N3"});
  close(pair[0]);
  close(pair[1]);
  ASSERT_FALSE(plan.fault) << FaultText(*plan.fault);
  EXPECT_EQ(plan.line, "fd:" + std::to_string(pair[1]) + ",telnet,stall=30");
  const platform::SettingSource wrapped = WithBridgeLine(Source(), plan);
  EXPECT_EQ(wrapped.lookup("KELVARIN_COM1"), plan.line);
  EXPECT_EQ(wrapped.lookup("KELVARIN_HOST_DIR"), settings_["KELVARIN_HOST_DIR"]);
  EXPECT_NE(std::find(wrapped.names.begin(), wrapped.names.end(), "KELVARIN_COM1"),
            wrapped.names.end());
  EXPECT_EQ(plan.node, 3);
  EXPECT_EQ(plan.record.TimeLeft(), 42);
}

TEST_F(Bridge, AnExplicitComPortWins) {
  WriteDoor32("2", "999");
  settings_["KELVARIN_COM1"] = "loopback";
  const BridgePlan plan = PlanBridge(Source(), {});
  EXPECT_FALSE(plan.fault);
  EXPECT_FALSE(plan.line);
  EXPECT_EQ(WithBridgeLine(Source(), plan).lookup("KELVARIN_COM1"), "loopback");
}

TEST_F(Bridge, AHandleThatIsNoOpenSocketIsAFaultOnLine2) {
  const int file = ::open((dir_ / "board" / "bbs.dat").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  const struct {
    std::string handle;
    std::string why;
  } cases[] = {{std::to_string(file), "(not a socket)"}, {"987", "(not open)"}};
  for (const auto& c : cases) {
    WriteDoor32("2", c.handle);
    const BridgePlan plan = PlanBridge(Source(), {});
    ASSERT_TRUE(plan.fault) << c.handle;
    EXPECT_EQ(plan.fault->line, 2);
    EXPECT_NE(plan.fault->problem.find(c.why), std::string::npos) << plan.fault->problem;
    EXPECT_FALSE(WithBridgeLine(Source(), plan).lookup("KELVARIN_COM1"));
  }
  close(file);
}

// --check from a shell has no caller: the handle is the socket to come, and
// the plan says it is not there now.
TEST_F(Bridge, ACheckTakesTheHandleAsTheSocketTheHostWillHandOver) {
  settings_["KELVARIN_HOST_LINE"] = "telnet";
  const int file = ::open((dir_ / "board" / "bbs.dat").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  for (const std::string& handle : {std::to_string(file), std::string("987")}) {
    WriteDoor32("2", handle);
    const BridgePlan plan = PlanBridge(Source(), {}, BridgeUse::Check);
    ASSERT_FALSE(plan.fault) << FaultText(*plan.fault);
    EXPECT_EQ(plan.line, "fd:" + handle + ",telnet");
    EXPECT_NE(plan.handedOver.find("descriptor " + handle + " is not a socket"), std::string::npos)
        << plan.handedOver;
  }
  close(file);
}

TEST_F(Bridge, SerialWithoutItsDeviceIsAFault) {
  WriteDoor32("1", "1");
  const BridgePlan plan = PlanBridge(Source(), {});
  ASSERT_TRUE(plan.fault);
  EXPECT_EQ(plan.fault->line, 1);
  EXPECT_NE(plan.fault->problem.find("KELVARIN_COM1=tty:PATH"), std::string::npos);
}

TEST_F(Bridge, LocalNeedsNoLine) {
  WriteDoor32("0", "0");
  const BridgePlan plan = PlanBridge(Source(), {});
  EXPECT_FALSE(plan.fault);
  EXPECT_FALSE(plan.line);
  EXPECT_EQ(plan.record.LocalFlag(), 1);
}

// A remote caller's door works remotely only with the node's configuration:
// a host directory without one is the setting's fault, found before the run
// makes anything; a local caller needs none.
TEST_F(Bridge, ARemoteCallerNeedsTheNodesConfiguration) {
  fs::remove(dir_ / "board" / "Express.CF");
  const struct {
    const char* what;
    std::string comm;
    const char* file;  // in the board's directory; nullptr for none
    bool fault;
  } cases[] = {
      {"remote, none", "2", nullptr, true},
      {"remote, the node's own", "2", "express.cf3", false},
      {"remote, the board's", "2", "EXPRESS.CF", false},
      {"local, none", "0", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : fs::directory_iterator(dir_ / "board")) fs::remove(entry.path());
    if (c.file != nullptr) std::ofstream(dir_ / "board" / c.file) << "config";
    WriteDoor32(c.comm, "0");
    settings_["KELVARIN_COM1"] = "loopback";
    const BridgePlan plan = PlanBridge(Source(), {"-N3"});
    ASSERT_FALSE(plan.fault);
    ASSERT_EQ(plan.settingFault.has_value(), c.fault);
    if (!c.fault) continue;
    EXPECT_EQ(plan.settingFault->name, "KELVARIN_HOST_DIR");
    EXPECT_EQ(plan.settingFault->value, (dir_ / "board").string());
    EXPECT_NE(plan.settingFault->why.find("holds neither EXPRESS.CF3 nor EXPRESS.CF"),
              std::string::npos)
        << plan.settingFault->why;
    const int code = platform::RunProgram({"kelvarin"}, [&] { StartBridge(plan); });
    EXPECT_EQ(code, 1);
    EXPECT_EQ(std::getenv("PCEXPRESS"), nullptr);
  }
}

TEST_F(Bridge, TheRunsDirectoryHoldsTheRecordAndLinksAndGoesAtTheEnd) {
  WriteDoor32("0", "0");
  const BridgePlan plan = PlanBridge(Source(), {"-N2"});
  ASSERT_FALSE(plan.fault);
  std::string during;
  const int code = platform::RunProgram({"kelvarin"}, [&] {
    StartBridge(plan);
    during = platform::GetEnv("PCEXPRESS").View();
    const fs::path run(during);
    struct stat st {};
    ASSERT_EQ(::stat(run.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(fs::file_size(run / "PCEDOOR.DA2"), hostfiles::DoorInfoRecord::Size);
    // The board's own files, live: the node's falls back to EXPRESS.CF.
    EXPECT_EQ(fs::read_symlink(run / "EXPRESS.CF2"), dir_ / "board" / "Express.CF");
    EXPECT_EQ(fs::read_symlink(run / "BBS.DAT"), dir_ / "board" / "bbs.dat");
    EXPECT_FALSE(fs::exists(fs::symlink_status(run / "CONFER.CFG")));
  });
  EXPECT_EQ(code, 0);
  ASSERT_FALSE(during.empty());
  EXPECT_FALSE(fs::exists(during));
  EXPECT_EQ(std::getenv("PCEXPRESS"), nullptr);
}

// The door finds its record by a DOS name of at most 79 characters: a
// TMPDIR too long for that is passed over for /tmp, whatever its length.
TEST_F(Bridge, TheRunsDirectoryIsAlwaysShortEnoughForTheDoorsNames) {
  WriteDoor32("0", "0");
  const BridgePlan plan = PlanBridge(Source(), {"-N2"});
  ASSERT_FALSE(plan.fault);
  const char* before = std::getenv("TMPDIR");
  const std::string saved = before == nullptr ? "" : before;
  // Short enough to grow from: the test's own directory may be long.
  const fs::path base = "/tmp/kb" + std::to_string(getpid());
  for (std::size_t length = 40; length <= 52; ++length) {
    fs::path tmp = base / "t";
    tmp += std::string(length - tmp.string().size(), 'x');
    fs::create_directories(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    std::string during;
    bool found = false;
    platform::RunProgram({"kelvarin"}, [&] {
      StartBridge(plan);
      during = platform::GetEnv("PCEXPRESS").View();
      found = console::FileExists(during + "\\PCEDOOR.DA2") &&
              console::FileExists(during + "\\EXPRESS.CF2");
    });
    EXPECT_TRUE(found) << "TMPDIR of " << length << ": " << during;
  }
  fs::remove_all(base);
  if (before == nullptr) {
    ::unsetenv("TMPDIR");
  } else {
    ::setenv("TMPDIR", saved.c_str(), 1);
  }
}

TEST_F(Bridge, WithoutTheBoardsDirectoryTheRunEndsWithExitCode1) {
  WriteDoor32("0", "0");
  settings_.erase("KELVARIN_HOST_DIR");
  const BridgePlan plan = PlanBridge(Source(), {});
  ASSERT_FALSE(plan.fault);
  const int code = platform::RunProgram({"kelvarin"}, [&] { StartBridge(plan); });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(std::getenv("PCEXPRESS"), nullptr);
}

TEST_F(Bridge, AFaultEndsTheRunWithExitCode1AndMakesNoDirectory) {
  WriteDoor32("2", "not-a-number");
  const BridgePlan plan = PlanBridge(Source(), {});
  ASSERT_TRUE(plan.fault);
  const int code = platform::RunProgram({"kelvarin"}, [&] { StartBridge(plan); });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(std::getenv("PCEXPRESS"), nullptr);
}

// ---- the figures of a host of today -------------------------------------------------

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

template <std::size_t N>
std::string AsString(std::span<const std::uint8_t, N> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// A run of the bridge with the run's log line kept in a file of the test's.
int RunBridge(const BridgePlan& plan, const fs::path& log, const std::function<void()>& during) {
  std::string why;
  const int fd = platform::OpenLogFile(log.string(), why);
  EXPECT_GE(fd, 0) << why;
  return platform::RunProgram({"kelvarin"}, [&] {
    platform::StartRunLog({fd, true, false, false, "the file"});
    StartBridge(plan);
    if (during) during();
  });
}

// The statistics screen's three records, in a directory of the run's own
// on drive H: under the names the screen computes; what the board's own
// directory lacks for the kit is made beside the record; the board's own
// files stay linked. All of it goes at the end.
TEST_F(Bridge, TheFiguresGoOnDriveHAndWhatTheBoardLacksIsMadeFromThem) {
  const fixture::HostTree host;
  fixture::synchronet::MakeBoard(host);
  settings_["KELVARIN_FIGURES"] = "synchronet:" + host.Root();
  WriteDoor32("0", "0");
  for (const bool boardDir : {true, false}) {
    SCOPED_TRACE(boardDir ? "with the board's directory" : "without it");
    if (!boardDir) settings_.erase("KELVARIN_HOST_DIR");
    const BridgePlan plan = PlanBridge(Source(), {"-N3"});
    ASSERT_FALSE(plan.fault);
    ASSERT_TRUE(plan.figures && plan.figures->figures.figures);
    const FigureRecords records = BuildFigureRecords(*plan.figures->figures.figures);
    std::string during;
    const int code = RunBridge(plan, dir_ / "log", [&] {
      during = platform::GetEnv("PCEXPRESS").View();
      const fs::path figures = fs::path(during) / "FIGURES";
      struct stat st {};
      ASSERT_EQ(::lstat(figures.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      EXPECT_EQ(Names(figures), (std::set<std::string>{"Express.CF3", "LASTCALL.DAT", "bbs.dat"}));
      for (const auto& name : Names(figures)) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(figures / name))) << name;
      }
      EXPECT_EQ(ReadFile(figures / "Express.CF3"), AsString(records.nodeConfig.Bytes()));
      EXPECT_EQ(ReadFile(figures / "LASTCALL.DAT"), AsString(records.lastCaller.Bytes()));
      EXPECT_EQ(ReadFile(figures / "bbs.dat"), AsString(records.boardTotals.Bytes()));
      // The screen's data directory H:\ is that directory.
      std::uint16_t error = 1;
      EXPECT_EQ(platform::ResolveDosName("H:\\bbs.dat", error), (figures / "bbs.dat").string());
      EXPECT_EQ(error, 0);
      const fs::path run(during);
      if (boardDir) {
        EXPECT_EQ(fs::read_symlink(run / "EXPRESS.CF3"), dir_ / "board" / "Express.CF");
        EXPECT_EQ(fs::read_symlink(run / "BBS.DAT"), dir_ / "board" / "bbs.dat");
      } else {
        EXPECT_EQ(Names(run),
                  (std::set<std::string>{"PCEDOOR.DA3", "FIGURES", "EXPRESS.CF3", "BBS.DAT"}));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(run / "EXPRESS.CF3")));
        EXPECT_EQ(ReadFile(run / "EXPRESS.CF3"),
                  AsString(KitNodeConfig(*plan.figures->figures.figures).Bytes()));
        EXPECT_EQ(ReadFile(run / "BBS.DAT"), AsString(records.boardTotals.Bytes()));
      }
    });
    EXPECT_EQ(code, 0);
    ASSERT_FALSE(during.empty());
    EXPECT_FALSE(fs::exists(during));
    std::uint16_t error = 0;
    platform::ResolveDosName("H:\\bbs.dat", error);
    EXPECT_EQ(error, 3) << "H: still stands for the run's directory";
    const std::string log = ReadFile(dir_ / "log");
    EXPECT_NE(log.find(" figures=synchronet:" + host.Root() + " "), std::string::npos) << log;
    EXPECT_EQ(log.find("figures-clamped"), std::string::npos) << log;
    EXPECT_EQ(log.find("warning="), std::string::npos) << log;
    fs::remove(dir_ / "log");
  }
}

TEST_F(Bridge, TheLogSaysWhichFiguresWereClampedAndWhenTheScreenLooksElsewhere) {
  const fixture::HostTree host;
  host.Write("figures.txt", "TotalCalls = 99999999999\nTextA = \"" + std::string(31, 'x') +
                                "\"\nCountA = 65535\n");
  settings_["KELVARIN_FIGURES"] = "text:" + host.Path("figures.txt");
  WriteDoor32("0", "0");
  // The door's own settings, in the current directory, with the sample
  // board's data directory.
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  std::ofstream(dir_ / "kelvarin.cfg", std::ios::binary) << "DATA\\\r\n14\r\n0\r\n";
  const int code = RunBridge(PlanBridge(Source(), {}), dir_ / "log", nullptr);
  fs::current_path(before);
  EXPECT_EQ(code, 0);
  const std::string log = ReadFile(dir_ / "log");
  EXPECT_NE(log.find(" figures-clamped=TotalCalls,TextA "), std::string::npos) << log;
  EXPECT_NE(log.find("KELVARIN_FIGURES is set, but kelvarin.cfg's data directory is 'DATA\\\\', "
                     "not H:\\\\: the screen does not show these figures"),
            std::string::npos)
      << log;
}

// A source that cannot serve ends the run before anything is made, with a
// message naming the setting, the file and what was wrong.
TEST_F(Bridge, AFiguresSourceThatCannotServeEndsTheRunWithExitCode1) {
  const fixture::HostTree host;
  host.Write("figures.txt", "TotalCalls = 1\nCallsToday = x\n");
  const std::string bad = "text:" + host.Path("figures.txt");
  const struct {
    const char* what;
    std::map<std::string, std::string> extra;
    std::string message;
    const char* end;
  } cases[] = {
      {"a bad source",
       {{"KELVARIN_FIGURES", bad}},
       "kelvarin: KELVARIN_FIGURES=" + bad + ": " + host.Path("figures.txt") +
           " line 2: CallsToday: 'x' is not a number\n",
       "end=figures-error"},
      {"a source of no kind",
       {{"KELVARIN_FIGURES", "pcboard:/pcb"}},
       "kelvarin: KELVARIN_FIGURES=pcboard:/pcb: has the kind 'pcboard'; the kinds are text, "
       "synchronet, enigma or mystic\n",
       "end=setting-error"},
      {"the drive taken",
       {{"KELVARIN_FIGURES", "mystic:/m"}, {"KELVARIN_DRIVE_H", dir_.string()}},
       "kelvarin: KELVARIN_DRIVE_H=" + dir_.string() +
           ": is the drive the board's figures go on while KELVARIN_FIGURES is set: map the "
           "board's directory to another letter\n",
       "end=setting-error"},
  };
  WriteDoor32("0", "0");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::string> settings = settings_;
    settings.insert(c.extra.begin(), c.extra.end());
    const BridgePlan plan = PlanBridge(platform::MapSettings(settings), {});
    ASSERT_FALSE(plan.fault);
    testing::internal::CaptureStderr();
    const int code = RunBridge(plan, dir_ / "log", [] { ADD_FAILURE() << "the run went on"; });
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 1);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(std::getenv("PCEXPRESS"), nullptr);
    EXPECT_NE(ReadFile(dir_ / "log").find(c.end), std::string::npos) << ReadFile(dir_ / "log");
    fs::remove(dir_ / "log");
  }
}

// Without a drop file the figures are not read at all: a good value is a
// warning, a bad one still a fault.
TEST_F(Bridge, FiguresWithoutADropFileAreNotRead) {
  settings_["KELVARIN_FIGURES"] = "enigma:/nowhere";
  const BridgePlan plan = PlanBridge(Source(), {});
  ASSERT_TRUE(plan.figures);
  EXPECT_FALSE(plan.figures->read);
  EXPECT_EQ(RunBridge(plan, dir_ / "log", nullptr), 0);
  EXPECT_NE(ReadFile(dir_ / "log")
                .find("KELVARIN_FIGURES is set, but the run is not from a "
                      "host's drop file: the figures are not read"),
            std::string::npos);
  settings_["KELVARIN_FIGURES"] = "enigma";
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunBridge(PlanBridge(Source(), {}), dir_ / "log", nullptr), 1);
  EXPECT_NE(
      testing::internal::GetCapturedStderr().find("KELVARIN_FIGURES=enigma: is not KIND:PATH"),
      std::string::npos);
}

}  // namespace
}  // namespace host
