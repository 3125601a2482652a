// The built program, run as a sysop runs it: in a directory of its own, with
// the sample board made by the host-file tool.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/ansi_emulator.h"
#include "host/figures_boards_fixture.h"
#include "host/figures_fixture.h"
#include "platform/dos/held_elsewhere_fixture.h"
#include "platform/dos/record_file.h"
#include "platform/dos/runtime.h"
#include "platform/screen/dump.h"
#include "platform/screen/text_screen.h"

namespace {

namespace fs = std::filesystem;

struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a program in dir with extra environment entries; stdout and stderr go
// to files so a large output cannot block the child.
Result RunIn(const fs::path& dir, const std::vector<std::string>& args,
             const std::vector<std::string>& env = {}) {
  const fs::path out = dir / ".stdout";
  const fs::path err = dir / ".stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    unsetenv("KELVARIN_SCREEN");
    unsetenv("KELVARIN_SCREEN_DUMP");
    unsetenv("KELVARIN_ROWS");
    // The run's log line goes to a file of the test's, so that stderr holds
    // only the door's own texts; a test that wants it on stderr sets
    // KELVARIN_LOG= (empty: not set).
    setenv("KELVARIN_LOG", (dir / ".log").c_str(), 1);
    unsetenv("KELVARIN_LOG_LEVEL");
    for (const auto& kv : env) putenv(const_cast<char*>(kv.c_str()));
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Result r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = ReadAll(out);
  r.err = ReadAll(err);
  return r;
}

using platform::HeldElsewhere;

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kelvarin-e2e-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    // Made from inside, so that the run's .stdout and .stderr go with it.
    fs::create_directories(dir_);
    const Result made =
        RunIn(dir_, {"/bin/bash", std::string(KELVARIN_SOURCE_DIR) + "/examples/make-board",
                     KELVARIN_TOOL, dir_.string()});
    ASSERT_EQ(made.code, 0) << made.err;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Row r (from 1) of the screen dump.
  std::vector<std::string> DumpRows(const fs::path& dump) {
    std::vector<std::string> rows;
    std::istringstream in(ReadAll(dump));
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    return rows;
  }

  Result RunDoor(const std::vector<std::string>& extraArgs = {},
                 std::vector<std::string> env = {}) {
    std::vector<std::string> args{KELVARIN_PROGRAM};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    env.push_back("KELVARIN_SCREEN_DUMP=" + (dir_ / "screen.txt").string());
    return RunIn(dir_, args, env);
  }

  fs::path dir_;
};

TEST_F(Program, ShowsTheSampleBoard) {
  const Result r = RunDoor();
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const auto rows = DumpRows(dir_ / "screen.txt");
  ASSERT_EQ(rows.size(), 25u);
  // The figures and names stand at their columns (counted from 1).
  EXPECT_NE(rows[11].find("Kelvarin"), std::string::npos) << rows[11];
  EXPECT_TRUE(r.err.empty()) << r.err;
  // Without a mirror, nothing but the program's own texts reach stdout.
  EXPECT_TRUE(r.out.empty()) << r.out;
}

// The door's exit handler reports a run-time error in its own words and the
// program ends with 0; the run time says nothing of its own.
TEST_F(Program, ReportsARunTimeErrorWithItsNumber) {
  fs::remove(dir_ / "data" / "bbs.dat");
  const Result r = RunDoor();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.find("Runtime error"), std::string::npos) << r.out;
  const auto rows = DumpRows(dir_ / "screen.txt");
  bool shown = false;
  for (const auto& row : rows) shown |= row.find("  I/O ERROR: File not open at 0001:0186") == 0;
  EXPECT_TRUE(shown);
}

TEST_F(Program, RefusesABadSetting) {
  const Result r = RunDoor({}, {"KELVARIN_ROWS=37"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("KELVARIN_ROWS"), std::string::npos) << r.err;
}

// Another door process holds the board totals with all sharing denied: the
// open is refused, so the record cannot be read.
TEST_F(Program, CannotLoadAFileAnotherProcessHoldsDenyingAll) {
  HeldElsewhere holder(dir_ / "data" / "bbs.dat", 0x12);
  ASSERT_TRUE(holder.Holding());
  const Result held = RunDoor();
  holder.Release();
  EXPECT_EQ(held.code, 0);
  EXPECT_NE(ReadAll(dir_ / "screen.txt").find("  I/O ERROR: File not open at 0001:0186"),
            std::string::npos);
  // Once the other process has let go, the door reads the file.
  EXPECT_EQ(RunDoor().code, 0);
}

// Another node holds the board totals for a moment: the door waits the
// refusal out as DOS does, and the caller sees the statistics, not the error
// box. The holder lets go once the door's log shows it waiting, so the test
// does not depend on how fast either process runs.
TEST_F(Program, WaitsOutAFileAnotherProcessHoldsForAMoment) {
  HeldElsewhere holder(dir_ / "data" / "bbs.dat", 0x12);
  ASSERT_TRUE(holder.Holding());
  Result r;
  std::thread door([&] { r = RunDoor({}, {"KELVARIN_LOG_LEVEL=debug"}); });
  bool waited = false;
  for (int i = 0; i < 2000 && !waited; ++i) {
    waited = ReadAll(dir_ / ".log").find("sharing wait") != std::string::npos;
    if (!waited) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  holder.Release();
  door.join();
  EXPECT_TRUE(waited);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ReadAll(dir_ / "screen.txt").find("I/O ERROR"), std::string::npos);
  const std::string log = ReadAll(dir_ / ".log");
  EXPECT_NE(log.find("sharing_waits=1 sharing_waited=\"DATA\\\\bbs.dat\""), std::string::npos)
      << log;
}

// The host-file tool does not write over a file a door holds open: it
// refuses, and the file stays as the door has it.
TEST_F(Program, TheToolRefusesAFileADoorHolds) {
  const fs::path file = dir_ / "data" / "bbs.dat";
  const std::string before = ReadAll(file);
  HeldElsewhere holder(file, 0x22);  // as a door reads a host file
  ASSERT_TRUE(holder.Holding());
  const std::string make = std::string(KELVARIN_TOOL);
  const std::string description = std::string(KELVARIN_SOURCE_DIR) + "/examples/bbs.dat.txt";
  const Result refused = RunIn(dir_, {make, "make", "board-totals", description, file.string()});
  holder.Release();
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("in use by another program"), std::string::npos) << refused.err;
  EXPECT_EQ(ReadAll(file), before);
  EXPECT_EQ(RunIn(dir_, {make, "make", "board-totals", description, file.string()}).code, 0);
}

// A host file the tool rewrites stays the file it was: the same inode, its
// mode and owner, only the record new. A new one is made owner-only.
TEST_F(Program, TheToolRewritesAHostFileInPlace) {
  const std::string make = std::string(KELVARIN_TOOL);
  const std::string description = std::string(KELVARIN_SOURCE_DIR) + "/examples/bbs.dat.txt";
  const fs::path made = dir_ / "made.dat";
  ASSERT_EQ(RunIn(dir_, {make, "make", "board-totals", description, made.string()}).code, 0);
  const std::string record = ReadAll(made);
  struct Case {
    const char* what;
    mode_t mode;  // 0: no file there before
    std::string before;
  };
  const Case cases[] = {
      {"owner only", 0600, std::string(record.size(), 'x')},
      {"group readable", 0640, "short"},
      {"new", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = dir_ / (std::string(c.what) + ".dat");
    struct stat before {};
    if (c.mode != 0) {
      std::ofstream(file, std::ios::binary) << c.before;
      ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
      ASSERT_EQ(stat(file.c_str(), &before), 0);
    }
    const Result r = RunIn(dir_, {make, "make", "board-totals", description, file.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadAll(file), record);
    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, c.mode != 0 ? c.mode : 0600u);
    if (c.mode != 0) {
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
  }
  // Nothing else is left beside them.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().string().find(".dat."), std::string::npos) << entry.path();
  }
}

// A FIFO at OUT is refused at once; nothing waits for a reader.
TEST_F(Program, TheToolRefusesAFifo) {
  const fs::path fifo = dir_ / "fifo.dat";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string description = std::string(KELVARIN_SOURCE_DIR) + "/examples/bbs.dat.txt";
  const Result r =
      RunIn(dir_, {std::string(KELVARIN_TOOL), "make", "board-totals", description, fifo.string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("is not a regular file"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// dump: one FILE, its kind from its name (any letter case) or from --kind;
// a file that is not one whole record is said to be so, and the door's
// view of it given; a bad command line is a usage error.
TEST_F(Program, TheToolDumpsOneFileOfAKnownKind) {
  const std::string record = ReadAll(dir_ / "data" / "bbs.dat");
  std::ofstream(dir_ / "short", std::ios::binary) << record.substr(0, 10);
  std::ofstream(dir_ / "LONG.DAT", std::ios::binary) << record << "more";
  struct Case {
    std::vector<std::string> args;  // after "dump"
    int code;
    std::string out;  // what stdout holds; "" for nothing there
    std::string err;  // what stderr holds; "" for nothing there
  };
  const Case cases[] = {
      {{"data/bbs.dat"}, 0, "# data/bbs.dat: 139 bytes\n# board-totals record", ""},
      {{"--kind", "board-totals", "short"},
       1,
       "# shorter than one record",
       "short: the file has 10 bytes, less than one board-totals record (139 bytes)"},
      {{"--kind=board-totals", "LONG.DAT"}, 0, "# the door reads only the first record", ""},
      {{"-", "--kind", "door-info"}, 1, "", "-: cannot read: "},
      {{"--kind", "board-totals", "data"}, 1, "", "data: cannot read: is a directory"},
      {{"--kind", "board-totals", "nothing"}, 1, "", "nothing: cannot read: "},
      {{"data/LASTCALL.DAT", "--kind", "door-info", "--kind", "last-caller"},
       0,
       "# last-caller record",
       ""},
      {{}, 2, "", "dump needs a FILE"},
      {{"data/bbs.dat", "--kind"}, 2, "", "--kind needs a KIND"},
      {{"--kind=callers", "data/bbs.dat"}, 2, "", "unknown KIND 'callers'"},
      {{"-k", "data/bbs.dat"}, 2, "", "unknown option '-k'"},
      {{"data/bbs.dat", "short"}, 2, "", "dump takes one FILE"},
      {{"kelvarin.cfg"}, 2, "", "cannot tell the kind of record from the name 'kelvarin.cfg'"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{KELVARIN_TOOL, "dump"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string line;
    for (const auto& a : c.args) line += " " + a;
    SCOPED_TRACE("dump" + line);
    const Result r = RunIn(dir_, args);
    EXPECT_EQ(r.code, c.code);
    for (const auto& [got, want] : {std::pair{r.out, c.out}, std::pair{r.err, c.err}}) {
      if (want.empty()) {
        EXPECT_EQ(got, "");
      } else {
        EXPECT_NE(got.find(want), std::string::npos) << got;
      }
    }
  }
}

// ---- the door on a node ----------------------------------------------------------

class Node : public Program {
 protected:
  void WriteDropFile(std::string extra = "") {
    std::ofstream d(dir_ / "door.txt");
    d << "ComPort = 1\nTimeLeft = 60\nAnsiFlag = 1\nBaudRate = 38400\n" << extra;
    d.close();
    const Result made =
        RunIn(dir_, {KELVARIN_TOOL, "make", "door-info", (dir_ / "door.txt").string(),
                     (dir_ / "PCEDOOR.DA0").string()});
    ASSERT_EQ(made.code, 0) << made.err;
    fs::copy_file(dir_ / "data" / "Express.CF", dir_ / "EXPRESS.CF0",
                  fs::copy_options::overwrite_existing);
  }
  // A drop file as a host of today writes it, in the node's directory.
  void DropFile(const std::string& text) {
    fs::create_directories(dir_ / "node");
    std::ofstream(dir_ / "node" / "door32.sys", std::ios::binary) << text;
  }
  std::string Com1(const std::string& options = "") {
    return "KELVARIN_COM1=loopback,record=" + (dir_ / "line.bin").string() +
           ",lines=" + (dir_ / "lines.txt").string() + options;
  }
};

struct EndCase {
  const char* what;
  std::vector<std::string> args;
  std::string com1;  // "" no UART; else the options after the record/lines
  std::string dropExtra;
  int code;
  const char* out;
};

TEST_F(Node, EveryEndOfTheExitCodeTable) {
  const char* report =
      "\r\nZELTRA 2.67: Abnormal termination.\r\nERROR #2 Invalid or missing value in -N:x. "
      "\"x\" should be 0..9\r\n\r\nUse /? or -? for help with command line switches...\r\n\r\n";
  const EndCase cases[] = {
      {"completed", {}, ",", "", 0, ""},
      {"help", {"-?"}, ",", "", 0, " -?  This help screen switch\r\n"},
      {"bare 5", {"5"}, ",", "", 2, report},
      {"lone -", {"-"}, ",", "", 2, report},
      {"-N12", {"-N12"}, ",", "", 2, report},
      {"no carrier at open",
       {},
       ",carrier=off",
       "",
       99,
       "\r\nNo carrier...\x07\r\nError code: 99\r\n"},
      {"carrier drops while sending",
       {},
       ",hangup=100",
       "",
       99,
       "No carrier..., Exiting with error level 99.\r\n"},
      {"no UART", {}, "", "", 202, "\r\nFailed to open port...\x07\r\nError code: 202\r\n"},
      {"no FOSSIL",
       {},
       ",",
       "CommType = 3\n",
       134,
       "\r\nFailed to open port...\x07\r\nError code: 134\r\n"},
  };
  for (const auto& c : cases) {
    WriteDropFile(c.dropExtra);
    std::vector<std::string> env;
    if (!c.com1.empty()) env.push_back(Com1(c.com1 == "," ? "" : c.com1));
    const Result r = RunDoor(c.args, env);
    EXPECT_EQ(r.code, c.code) << c.what << r.out << r.err;
    if (std::string(c.out).empty()) {
      EXPECT_EQ(r.out, "") << c.what;
    } else {
      EXPECT_NE(r.out.find(c.out), std::string::npos) << c.what << ": " << r.out;
    }
  }
}

// Remote on the loopback line, through the UART driver and through the
// FOSSIL the platform loads, as the drop file's CommType says.
TEST_F(Node, RemoteRunSendsTheScreenThroughBothDriversAndLeavesTheLinesUp) {
  const struct {
    const char* driver;
    const char* drop;
    std::vector<std::string> env;
  } drivers[] = {
      {"UART", "", {}},
      {"FOSSIL", "CommType = 3\n", {"KELVARIN_FOSSIL=1"}},
  };
  for (const auto& d : drivers) {
    SCOPED_TRACE(d.driver);
    WriteDropFile(d.drop);
    std::vector<std::string> env = d.env;
    env.push_back(Com1());
    const Result r = RunDoor({}, env);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::string line = ReadAll(dir_ / "line.bin");
    // The whole screen reached the caller, the title and the figures too.
    EXPECT_NE(line.find("Kelvarin Point BBS"), std::string::npos);
    EXPECT_NE(line.find(" kelvarin "), std::string::npos);
    ASSERT_GE(line.size(), 4u);
    EXPECT_EQ(line.substr(line.size() - 4), "\r\n\r\n");
    // DTR and RTS as the host left them, never dropped, at the close neither.
    EXPECT_EQ(ReadAll(dir_ / "lines.txt"), "DTR=1 RTS=1 after 0\n");
    // What the caller received, acted out by an ANSI screen of its own, is
    // the local screen cell for cell.
    platform::ResetScreen(25);
    console::StartConsole();
    console::StartEmulator();
    for (std::size_t at = 0; at < line.size(); at += 255) {
      console::EmulateText(std::string_view(line).substr(at, 255));
    }
    EXPECT_EQ(platform::RenderScreenDump(platform::Screen(), platform::DumpFormat::Txt),
              ReadAll(dir_ / "screen.txt"));
  }
}

TEST_F(Node, RunTimeErrorReportedToTheCallerAndEndsWith0) {
  WriteDropFile();
  fs::remove(dir_ / "data" / "bbs.dat");
  const Result r = RunDoor({}, {Com1()});
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(ReadAll(dir_ / "line.bin").find("  I/O ERROR: File not open at 0001:0186\r\n"),
            std::string::npos);
}

// The disk refuses the write-back (a file-size limit stands in for a full
// disk): the run time's own number and message, and the node configuration
// is not reached.
TEST_F(Node, AFailingWriteBackEndsWithTheRunTimesNumber) {
  WriteDropFile();
  const std::string script = "ulimit -f 1; trap '' XFSZ; exec " + std::string(KELVARIN_PROGRAM);
  const Result r = RunIn(dir_, {"/bin/bash", "-c", script}, {Com1(), "KELVARIN_SCREEN=off"});
  EXPECT_EQ(r.code, 101) << r.out << r.err;
  EXPECT_NE(r.out.find("Runtime error 101 at 0002:0310."), std::string::npos) << r.out;
}

// What a file another program holds for good costs a run, per kind of file,
// as the sysop's guide gives it: each open that is refused for sharing
// waits 20 ms ten times (DOS's retries), and the kit's own opens of the
// drop file, the node configuration and the host files the macros read try
// 21 times. The log counts the waits.
TEST_F(Node, TheLockBudgetPerKindOfFile) {
  struct Case {
    const char* what;
    fs::path held;      // from the start; empty: the drop file, once the start-up has read it
    std::string extra;  // added to the template
    int waits;
    std::string says;   // in the log line
    std::string guide;  // the first cell of the guide's row for it
  };
  // The guide's table of the budget: the waits its row gives for a file.
  const std::string guide = ReadAll(fs::path(KELVARIN_SOURCE_DIR) / "docs" / "sysop-guide.md");
  const auto guideWaits = [&guide](const std::string& row) {
    const std::size_t at = guide.find("\n| " + row + " | ");
    if (at == std::string::npos) return -1;
    const std::size_t cell = at + row.size() + 6;
    const std::string waits = guide.substr(cell, guide.find(" |", cell) - cell);
    return waits == "21 x 10" ? 210 : std::atoi(waits.c_str());
  };
  const std::string many = [] {
    std::string lines;
    for (int i = 0; i < 100; ++i)
      lines += "|07Line " + std::to_string(i) + std::string(70, '.') + "\r\n";
    return lines;
  }();
  const Case cases[] = {
      {"the drop file at the start", "PCEDOOR.DA0", "", 210,
       " mode=local why=\"PCEDOOR.DA0 could not be opened at ",
       "the drop file `PCEDOOR.DA<n>` or the node configuration `EXPRESS.CF<n>`, at the start"},
      {"the node configuration at the start", "EXPRESS.CF0", "", 210,
       " mode=local why=\"EXPRESS.CF0 could not be opened at ",
       "the drop file `PCEDOOR.DA<n>` or the node configuration `EXPRESS.CF<n>`, at the start"},
      {"a statistics file", "data/bbs.dat", "", 10,
       " end=\"run-time error\" error=103 text=\"File not open\" at=0001:0186 ",
       "`kelvarin.ans`, `kelvarin.cfg` or a statistics file (`Express.CF<n>`, `LASTCALL.DAT`, "
       "`bbs.dat` in the data directory)"},
      {"the template", "kelvarin.ans", "", 10,
       " end=\"run-time error\" error=103 text=\"File not open\" at=0001:0041 ",
       "`kelvarin.ans`, `kelvarin.cfg` or a statistics file (`Express.CF<n>`, `LASTCALL.DAT`, "
       "`bbs.dat` in the data directory)"},
      {"the settings file", "kelvarin.cfg", "", 10,
       " end=\"run-time error\" error=5 text=\"File access denied\" at=0001:0041 ",
       "`kelvarin.ans`, `kelvarin.cfg` or a statistics file (`Express.CF<n>`, `LASTCALL.DAT`, "
       "`bbs.dat` in the data directory)"},
      {"a host file a macro reads", "BBS.DAT", "@TOTALSCALLS@\r\n", 210,
       " end=\"run-time error\" error=103 text=\"File not open\" at=0002:0200 ",
       "the host's `BBS.DAT`, for a macro"},
      {"the drop file at the write-back", "", many, 210,
       " dropfile=\"not written: refused 21 opens, held by another program (",
       "the drop file or the node configuration, at the write-back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    WriteDropFile();
    fs::copy_file(dir_ / "data" / "bbs.dat", dir_ / "BBS.DAT");
    std::ofstream(dir_ / "kelvarin.ans", std::ios::binary | std::ios::app) << c.extra;
    std::optional<HeldElsewhere> holder;
    if (!c.held.empty()) {
      holder.emplace(dir_ / c.held, 0x12);
      ASSERT_TRUE(holder->Holding());
    }
    // On a line that takes its time, so that the end is still to come when
    // the start-up has read the drop file.
    Result r;
    std::thread door([&] {
      r = RunDoor({}, {"KELVARIN_COM1=loopback,paced,baud=38400", "KELVARIN_LOG_LEVEL=debug"});
    });
    if (c.held.empty()) {
      bool read = false;
      for (int i = 0; i < 6000 && !read; ++i) {
        read = ReadAll(dir_ / ".log").find("debug open EXPRESS.CF0 ") != std::string::npos;
        if (!read) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_TRUE(read);
      while (!holder || !holder->Holding()) holder.emplace(dir_ / "PCEDOOR.DA0", 0x12);
    }
    door.join();
    holder.reset();
    const std::string log = ReadAll(dir_ / ".log");
    const std::string last = log.substr(log.rfind("kelvarin: time="));
    EXPECT_EQ(r.code, 0) << last;
    EXPECT_NE(last.find(" sharing_waits=" + std::to_string(c.waits) + " "), std::string::npos)
        << last;
    EXPECT_NE(last.find(c.says), std::string::npos) << last;
    EXPECT_EQ(guideWaits(c.guide), c.waits) << c.guide;
  }
}

// ---- the run's log line -----------------------------------------------------------

// Run headless, each way a node can go wrong ends with a log line that says
// what happened and which file or setting to fix.
TEST_F(Node, EveryRunEndsWithALogLineThatSaysWhatHappened) {
  struct Case {
    const char* what;
    std::function<void()> spoil;
    std::vector<std::string> env;  // beside the recording COM1 unless it names KELVARIN_COM1
    int code;
    std::vector<std::string> says;  // "@" stands for the board's directory
    bool recordingCom1 = true;
  };

  const Case cases[] = {
      {"a normal remote run",
       nullptr,
       {},
       0,
       {" node=0 caller=\"Jo Caller\" mode=remote ", " link=COM1:loopback,record=", " end=normal ",
        " dropfile=written config=written sent=", " exit=0 duration="}},
      {"no settings file",
       [this] { fs::remove(dir_ / "kelvarin.cfg"); },
       {},
       0,
       {" end=\"run-time error\" error=2 text=\"File not found\" at=0001:0041 file=kelvarin.cfg "
        "path=@/kelvarin.cfg ",
        " dropfile=written ", " exit=0 "}},
      {"no template",
       [this] { fs::remove(dir_ / "kelvarin.ans"); },
       {},
       0,
       {" end=\"run-time error\" error=103 ", " file=kelvarin.ans path=@/kelvarin.ans "}},
      {"a settings file written on Linux",
       [this] { std::ofstream(dir_ / "kelvarin.cfg") << "DATA\\\n7\n0\n"; },
       {},
       0,
       {" end=\"run-time error\" error=103 ", " at=0001:00E2 file=\"DATA\\\\\\x0a7\\x0a0"}},
      {"a bad drive",
       nullptr,
       {"KELVARIN_DRIVE_C=/nonexistent"},
       1,
       {" end=setting-error setting=KELVARIN_DRIVE_C value=/nonexistent "}},
      {"a bad COM setting",
       nullptr,
       {"KELVARIN_COM1=loopback,irq=99"},
       1,
       {" end=setting-error setting=KELVARIN_COM1 value=loopback,irq=99 "
        "problem=\"irq must be 1 to 15\" exit=1 "}},
      {"no COM setting",
       nullptr,
       {"KELVARIN_COM1="},
       1,
       {" setting=KELVARIN_COM1 value=\"\" problem=\"is set but empty"}},
      {"no chip at the door's port",
       nullptr,
       {"KELVARIN_COM2=loopback"},
       202,
       {" mode=remote ", " link=COM2:loopback ", " end=\"Failed to open port\" ", " exit=202 "},
       false},
      {"no COM setting at all",
       nullptr,
       {},
       202,
       {" link=\"none (no KELVARIN_COM1 .. KELVARIN_COM8 is set)\" end=\"Failed to open port\" "},
       false},
      {"a read-only drop file",
       [this] { fs::permissions(dir_ / "PCEDOOR.DA0", fs::perms::owner_read); },
       {},
       0,
       {" mode=local why=\"PCEDOOR.DA0 could not be opened at @/PCEDOOR.DA0\" "}},
      {"carrier lost while sending",
       nullptr,
       {"@hangup"},
       99,
       {" end=\"lost carrier\" ", " dropfile=written config=written ", " exit=99 "}},
      {"a typo in a setting",
       nullptr,
       {"KELVARIN_ROW=50"},
       0,
       {" end=normal ", " warning=\"unknown setting KELVARIN_ROW (known: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    WriteDropFile("UserName = \"Jo Caller\"\n");
    if (c.spoil) c.spoil();
    std::vector<std::string> env;
    bool ownCom1 = !c.recordingCom1;
    for (const std::string& e : c.env) ownCom1 |= e.rfind("KELVARIN_COM1=", 0) == 0;
    if (!ownCom1)
      env.push_back(Com1(c.env == std::vector<std::string>{"@hangup"} ? ",hangup=100" : ""));
    for (const std::string& e : c.env) {
      if (e != "@hangup") env.push_back(e);
    }
    const Result r = RunDoor({}, env);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    const std::string log = ReadAll(dir_ / ".log");
    ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_EQ(log.rfind("kelvarin: time=", 0), 0u) << log;
    for (std::string says : c.says) {
      if (const auto at = says.find('@'); at != std::string::npos)
        says.replace(at, 1, dir_.string());
      EXPECT_NE(log.find(says), std::string::npos) << "wanted " << says << "\nin " << log;
    }
  }
}

// A run from a host's drop file for a remote caller whose host directory
// holds no node configuration would run locally and send the caller
// nothing: it is refused as a bad KELVARIN_HOST_DIR before anything starts.
// A run that goes on names the host's own files in its log, never the run's
// directory of links (gone by the time anybody reads the line).
TEST_F(Node, ARunFromADropFileTellsOfTheHostsFilesNeverOfItsOwnDirectory) {
  const std::string remote = "2\r\n5\r\n38400\r\nBBS\r\n1\r\nJo\r\nJO\r\n9\r\n42\r\n1\r\n0\r\n";
  const std::string local = "0" + remote.substr(1);
  const fs::path host = dir_ / "host";
  struct Case {
    const char* what;
    std::string drop;
    bool config;           // the host directory holds the board's Express.CF
    bool held;             // another node holds it with all sharing denied
    std::string ansExtra;  // added to the template
    int code;
    std::vector<std::string> says;  // in the log; "@" stands for the host directory
  };
  const Case cases[] = {
      {"remote, no node configuration",
       remote,
       false,
       false,
       "",
       1,
       {" end=setting-error setting=KELVARIN_HOST_DIR value=@ problem=\"holds neither "
        "EXPRESS.CF0 nor EXPRESS.CF (in any letter case): the door would run locally and the "
        "remote caller get nothing\" "}},
      {"local, no node configuration",
       local,
       false,
       false,
       "",
       0,
       {" mode=local ", " end=normal ", "no EXPRESS.CF0 or EXPRESS.CF in @"}},
      {"a run-time error at a host file",
       remote,
       true,
       false,
       "@TOTALSCALLS@\r\n",
       0,
       {" mode=remote ", " end=\"run-time error\" error=103 ",
        " at=0002:0200 file=@/BBS.DAT path=@/BBS.DAT "}},
      {"the node configuration held by another node",
       remote,
       true,
       true,
       "",
       0,
       {" mode=local why=\"@/Express.CF could not be opened at @/Express.CF\" ",
        " sharing_waited=@/Express.CF "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    DropFile(c.drop);
    fs::create_directories(host);
    fs::create_directories(dir_ / "tmp");
    if (c.config) fs::copy_file(dir_ / "data" / "Express.CF", host / "Express.CF");
    if (!c.ansExtra.empty()) {
      std::ofstream(dir_ / "kelvarin.ans", std::ios::binary | std::ios::app) << c.ansExtra;
    }
    std::optional<HeldElsewhere> holder;
    if (c.held) {
      holder.emplace(host / "Express.CF", 0x12);
      ASSERT_TRUE(holder->Holding());
    }
    const Result r =
        RunDoor({}, {Com1(), "KELVARIN_DROPFILE=" + (dir_ / "node" / "door32.sys").string(),
                     "KELVARIN_HOST_DIR=" + host.string(), "TMPDIR=" + (dir_ / "tmp").string()});
    if (holder) holder->Release();
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    const std::string log = ReadAll(dir_ / ".log");
    for (std::string says : c.says) {
      for (std::size_t at; (at = says.find('@')) != std::string::npos;) {
        says.replace(at, 1, host.string());
      }
      EXPECT_NE(log.find(says), std::string::npos) << "wanted " << says << "\nin " << log;
    }
    EXPECT_EQ(log.find((dir_ / "tmp").string()), std::string::npos) << log;
    if (c.code == 1) {
      EXPECT_NE(r.err.find("kelvarin: KELVARIN_HOST_DIR=" + host.string() +
                           ": holds neither "
                           "EXPRESS.CF0 nor EXPRESS.CF"),
                std::string::npos)
          << r.err;
      EXPECT_FALSE(fs::exists(dir_ / "line.bin"));  // nothing was sent, no line was opened
      EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));      // and no run directory made
    }
  }
}

// The sysop's optional parts (the live view, the screen dump, a chip's
// trace, a loopback's record and lines) never stop a node: a well-formed
// setting whose target fails when the run comes to it is a warning, on
// stderr and in the log, and the caller is served all the same. A value
// that does not parse is still a bad setting.
TEST_F(Node, OptionalPartsNeverStopANode) {
  const std::string gone = (dir_ / "gone").string();
  struct Case {
    const char* what;
    std::vector<std::string> env;
    int code;
    std::string says;          // on stderr
    std::string logSays = {};  // in the log; "": as on stderr
  };
  const Case cases[] = {
      {"a live view in a directory that is not there",
       {Com1(), "KELVARIN_SPY=" + gone + "/node0.spy"},
       0,
       "KELVARIN_SPY=" + gone + "/node0.spy: the screen is not served: the socket cannot be made",
       " spy=\"not served: the socket cannot be made: No such file or directory\" "},
      {"a screen dump in a directory that is not there",
       {Com1(), "KELVARIN_SCREEN_DUMP=" + gone + "/screen.txt"},
       0,
       "KELVARIN_SCREEN_DUMP=" + gone + "/screen.txt: the screen could not be written: "},
      {"a trace in a directory that is not there",
       {Com1(",trace=" + gone + "/trace.txt")},
       0,
       ",trace=" + gone + "/trace.txt: no trace: cannot write " + gone + "/trace.txt: "},
      {"a record in a directory that is not there",
       {"KELVARIN_COM1=loopback,record=" + gone + "/line.bin"},
       0,
       "KELVARIN_COM1=loopback,record=" + gone + "/line.bin: cannot write " + gone + "/line.bin"},
      {"the lines written to a directory",
       {"KELVARIN_COM1=loopback,lines=" + dir_.string()},
       0,
       "KELVARIN_COM1=loopback,lines=" + dir_.string() + ": cannot write " + dir_.string()},
      {"a dump that names no format",
       {Com1(), "KELVARIN_SCREEN_DUMP=screen.png"},
       1,
       "KELVARIN_SCREEN_DUMP=screen.png: the extension must be .txt, .attr, .ans or .html",
       " end=setting-error setting=KELVARIN_SCREEN_DUMP value=screen.png "},
      {"a live view that names a directory",
       {Com1(), "KELVARIN_SPY=" + gone + "/"},
       1,
       "KELVARIN_SPY=" + gone + "/: names a directory, not the socket in it",
       " end=setting-error setting=KELVARIN_SPY "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    WriteDropFile();
    const Result r = RunIn(dir_, {KELVARIN_PROGRAM}, c.env);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find("kelvarin: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    const std::string log = ReadAll(dir_ / ".log");
    EXPECT_NE(log.find(c.logSays.empty() ? c.says : c.logSays), std::string::npos) << log;
    if (c.code != 0) continue;
    EXPECT_NE(log.find(" end=normal "), std::string::npos) << log;
    if (fs::exists(dir_ / "line.bin")) {
      EXPECT_NE(ReadAll(dir_ / "line.bin").find("Kelvarin Point BBS"), std::string::npos);
    }
  }
}

// The callers' names go into the log: a file there that is not the door's
// user's own, or that others may write, is refused with a message naming
// KELVARIN_LOG and stays as it was. A line that cannot be written (here a
// file-size limit stands in for a full disk) is told once on stderr.
TEST_F(Node, TheLogIsTheDoorsUsersOwnAndALostLineIsTold) {
  const fs::path log = dir_ / "node.log";
  struct Case {
    const char* what;
    fs::perms perms;
    bool theirs;  // owned by another user (needs root to make)
    std::string says;
  };
  const Case cases[] = {
      {"another user's log", fs::perms::owner_read | fs::perms::owner_write, true,
       ": belongs to another user (uid 65534) than the door's"},
      {"a log others may write", fs::perms::all, false,
       ": can be written by group or others (chmod go-w)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.theirs && ::geteuid() != 0) continue;  // only root can give a file away
    std::ofstream(log) << "their lines\n";
    fs::permissions(log, c.perms);
    if (c.theirs) {
      ASSERT_EQ(::chown(log.c_str(), 65534, 65534), 0);
    }
    const Result r = RunIn(dir_, {KELVARIN_PROGRAM, "-L"}, {"KELVARIN_LOG=" + log.string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("kelvarin: KELVARIN_LOG=" + log.string() + c.says), std::string::npos)
        << r.err;
    EXPECT_EQ(ReadAll(log), "their lines\n");
    fs::remove(log);
  }
  // The log is past the limit before the run: every line of it is lost.
  fs::remove(dir_ / "PCEDOOR.DA0");  // nothing else to write in the run
  std::ofstream(log) << std::string(4096, '.') << "\n";
  fs::permissions(log, fs::perms::owner_read | fs::perms::owner_write);
  const std::string script = "ulimit -f 1; trap '' XFSZ; exec " + std::string(KELVARIN_PROGRAM);
  const Result r = RunIn(dir_, {"/bin/bash", "-c", script},
                         {"KELVARIN_LOG=" + log.string(), "KELVARIN_LOG_LEVEL=debug"});
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string told =
      "kelvarin: the log line could not be written to the file " + log.string() + ": ";
  EXPECT_EQ(r.err.rfind(told, 0), 0u) << r.err;
  EXPECT_EQ(r.err.find(told, 1), std::string::npos) << r.err;
}

// At level debug the log also has a line per setting taken and per file
// opened, with its Linux path and what came of it.
TEST_F(Node, AtDebugTheLogTellsEverySettingAndFileOpened) {
  WriteDropFile();
  const Result r = RunDoor({}, {Com1(), "KELVARIN_LOG_LEVEL=debug"});
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string log = ReadAll(dir_ / ".log");
  for (const std::string says :
       {"kelvarin: debug setting KELVARIN_LOG_LEVEL=debug\n",
        "kelvarin: debug open PCEDOOR.DA0 -> PCEDOOR.DA0 read-write sharing=2 ok\n",
        "kelvarin: debug open DATA\\bbs.dat -> data/bbs.dat read-write sharing=2 ok\n",
        " end=normal "}) {
    EXPECT_NE(log.find(says), std::string::npos) << "wanted " << says << "\nin " << log;
  }
  // Every byte the caller's line took, as the recording loopback kept them.
  const std::string sent = " sent=" + std::to_string(ReadAll(dir_ / "line.bin").size()) + " ";
  EXPECT_NE(log.find(sent), std::string::npos) << "wanted " << sent << "\nin " << log;
}

// ---- would this node work? ---------------------------------------------------------

// --check finds each broken node before a caller does, and a good one says
// so; it writes nothing (not even the log the settings name).
TEST_F(Node, CheckFindsEveryBrokenVariantBeforeACallerDoes) {
  struct Case {
    const char* what;
    std::function<void()> spoil;
    std::vector<std::string> env;
    int code;
    const char* says;
  };
  const Case cases[] = {
      {"a good remote node", nullptr, {}, 0, "mode: remote"},
      {"local because the drop file says so",
       [this] { WriteDropFile("LocalFlag = 1\n"); },
       {},
       0,
       "mode: local: the drop file says so"},
      {"no drop file",
       [this] { fs::remove(dir_ / "PCEDOOR.DA0"); },
       {},
       1,
       "mode: local: PCEDOOR.DA0 not found at "},
      {"nothing at the port", nullptr, {"KELVARIN_COM1="}, 1, "KELVARIN_COM1=: is set but empty"},
      {"a telnet caller's terminal asked its type",
       nullptr,
       {"KELVARIN_COM1=tcp-listen:127.0.0.1:0,telnet,ttype-wait=300"},
       0,
       "    caller's terminal: term=auto: the terminal is asked its type, up to 300 ms"},
      {"a vt caller",
       nullptr,
       {"KELVARIN_COM1=stdio,term=vt"},
       0,
       "    caller's terminal: term=vt: rewritten for an xterm-class terminal, in UTF-8"},
      {"the port's chip elsewhere",
       nullptr,
       {"KELVARIN_COM1=loopback,base=2F8"},
       1,
       "nothing answers at COM1 (I/O address 03F8h): the door would end with 202"},
      {"no settings file",
       [this] { fs::remove(dir_ / "kelvarin.cfg"); },
       {},
       1,
       "kelvarin.cfg is missing"},
      {"no template",
       [this] { fs::remove(dir_ / "kelvarin.ans"); },
       {},
       1,
       "kelvarin.ans is missing"},
      {"a settings file written on Linux",
       [this] { std::ofstream(dir_ / "kelvarin.cfg") << "DATA\\\n7\n0\n"; },
       {},
       1,
       "LF-only line ends: the door reads it as one line (convert with unix2dos)"},
      {"a bad drive",
       nullptr,
       {"KELVARIN_DRIVE_C=/nonexistent"},
       1,
       "KELVARIN_DRIVE_C=/nonexistent: the directory cannot be found"},
      {"a read-only drop file",
       [this] { fs::permissions(dir_ / "PCEDOOR.DA0", fs::perms::owner_read); },
       {},
       1,
       "PCEDOOR.DA0 is read-only"},
      {"a host's drop file, converted",
       [this] { DropFile("2\r\n999\r\n38400\r\nBBS\r\n1\r\nJo\r\nJO\r\n9\r\n42\r\n1\r\n0\r\n"); },
       {"KELVARIN_DROPFILE=" + (dir_ / "node" / "door32.sys").string(),
        "KELVARIN_HOST_DIR=" + dir_.string()},
       0,
       "    format: DOOR32.SYS\n    caller: Jo, 42 minutes left, ANSI, security 9\n"},
      {"a host's drop file with a bad field",
       [this] { DropFile("2\r\nsock\r\n"); },
       {"KELVARIN_DROPFILE=" + (dir_ / "node" / "door32.sys").string(),
        "KELVARIN_HOST_DIR=" + dir_.string()},
       1,
       "door32.sys line 3: the file ends after 2 lines; DOOR32.SYS has at least 11"},
      {"a host's drop file for a remote caller, and no node configuration",
       [this] {
         DropFile("2\r\n999\r\n38400\r\nBBS\r\n1\r\nJo\r\nJO\r\n9\r\n42\r\n1\r\n0\r\n");
         fs::create_directories(dir_ / "empty");
       },
       {"KELVARIN_DROPFILE=" + (dir_ / "node" / "door32.sys").string(),
        "KELVARIN_HOST_DIR=" + (dir_ / "empty").string()},
       1,
       "/empty: holds neither EXPRESS.CF0 nor EXPRESS.CF (in any letter case): the door would "
       "run locally and the remote caller get nothing (a run would end with exit code 1)"},
      {"a host's drop file without the board's directory",
       [this] { DropFile("0\r\n0\r\n0\r\nBBS\r\n1\r\nJo\r\nJO\r\n9\r\n42\r\n1\r\n0\r\n"); },
       {"KELVARIN_DROPFILE=" + (dir_ / "node" / "door32.sys").string()},
       1,
       "KELVARIN_HOST_DIR is not set"},
      {"a live view",
       nullptr,
       {"KELVARIN_SPY=" + (dir_ / "node1.spy").string()},
       0,
       "node1.spy\n    the directory is usable: the socket is made there, owner-only\n"},
      {"a live view in a directory that is not there",
       nullptr,
       {"KELVARIN_SPY=" + (dir_ / "gone" / "node1.spy").string()},
       0,
       "node1.spy: the directory "},
      {"a live view where a file is",
       [this] { std::ofstream(dir_ / "node1.spy") << "notes"; },
       {"KELVARIN_SPY=" + (dir_ / "node1.spy").string()},
       0,
       "warning: something that is not a socket is there: it would be left alone"},
      {"a short board totals file",
       [this] { fs::resize_file(dir_ / "data" / "bbs.dat", 100); },
       {},
       1,
       "DATA\\bbs.dat is 100 bytes, shorter than its record of 139"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    WriteDropFile();
    if (c.spoil) c.spoil();
    std::vector<std::string> env = {Com1(), "KELVARIN_LOG=" + (dir_ / "node.log").string()};
    env.insert(env.end(), c.env.begin(), c.env.end());
    const Result r = RunIn(dir_, {KELVARIN_PROGRAM, "--check"}, env);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.code == 0 ? "\nok: " : "\nwould not work: "), std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(dir_ / "node.log"));
    EXPECT_FALSE(fs::exists(dir_ / "line.bin"));  // no line was opened
  }
}

// A setting another one overrides is never passed over in silence: the
// run's log line warns about it, and so does --check, in the same words.
TEST_F(Node, ASettingAnotherOverridesIsWarnedAboutInTheLogAndByCheck) {
  const std::string drop = (dir_ / "node" / "door32.sys").string();
  const std::string host = "KELVARIN_HOST_DIR=" + dir_.string();
  struct Case {
    const char* what;
    std::vector<std::string> env;
    std::vector<std::string> args;
    const char* warning;
  };
  const Case cases[] = {
      {"the host's line options under an explicit COM1",
       {"KELVARIN_DROPFILE=" + drop, host, "KELVARIN_HOST_LINE=telnet"},
       {},
       "KELVARIN_HOST_LINE is not used: KELVARIN_COM1 is set, and it wins over the connection "
       "the drop file hands over"},
      {"the old host's directory under a drop file",
       {"KELVARIN_DROPFILE=" + drop, host, "PCEXPRESS=C:\\PCE"},
       {},
       "PCEXPRESS is not used: a run from a drop file has a host directory made for it"},
      {"the drop file setting under --dropfile",
       {"KELVARIN_DROPFILE=" + (dir_ / "elsewhere.sys").string(), host},
       {"--dropfile", drop},
       "KELVARIN_DROPFILE is not used: --dropfile names the drop file"},
      {"the host directory without a drop file",
       {host},
       {},
       "KELVARIN_HOST_DIR is not used: it is read only for a run from a host's drop file"},
      {"the host's line options without a drop file",
       {"KELVARIN_HOST_LINE=telnet"},
       {},
       "KELVARIN_HOST_LINE is not used: it is read only for a run from a host's drop file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    WriteDropFile();
    // A remote caller on a socket handle the explicit COM1 stands in for.
    DropFile("2\r\n999\r\n38400\r\nBBS\r\n1\r\nJo\r\nJO\r\n9\r\n42\r\n1\r\n0\r\n");
    std::vector<std::string> env = {Com1()};
    env.insert(env.end(), c.env.begin(), c.env.end());
    std::vector<std::string> args = {KELVARIN_PROGRAM};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result run = RunIn(dir_, args, env);
    EXPECT_EQ(run.code, 0) << run.err;
    const std::string log = ReadAll(dir_ / ".log");
    EXPECT_NE(log.find(" warning="), std::string::npos) << log;
    EXPECT_NE(log.find(c.warning), std::string::npos) << log;
    args.insert(args.begin() + 1, "--check");
    const Result check = RunIn(dir_, args, env);
    EXPECT_NE(check.out.find("    warning: " + std::string(c.warning)), std::string::npos)
        << check.out;
  }
}

TEST_F(Program, PlatformOptionsComeOffTheFrontOfTheCommandLine) {
  // --dropfile and its path come off too, and stand for KELVARIN_DROPFILE.
  const Result drop =
      RunIn(dir_, {KELVARIN_PROGRAM, "--check", "--dropfile", "missing.sys", "-N1"});
  EXPECT_NE(drop.out.find("drop file: missing.sys\n"), std::string::npos) << drop.out;
  EXPECT_NE(drop.out.find("switches:\n  -N1\n"), std::string::npos) << drop.out;
  EXPECT_EQ(RunIn(dir_, {KELVARIN_PROGRAM, "--dropfile"}).code, 1);
  const Result version = RunIn(dir_, {KELVARIN_PROGRAM, "--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out.rfind("kelvarin 1.", 0), 0u) << version.out;
  const Result help = RunIn(dir_, {KELVARIN_PROGRAM, "--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("kelvarin -?"), std::string::npos) << help.out;
  // After the platform's options, the rest is the door's: -? is its help.
  const Result door = RunIn(dir_, {KELVARIN_PROGRAM, "--check", "-?"});
  EXPECT_NE(door.out.find("-? shows the door's switches"), std::string::npos) << door.out;
}

// ---- the record a host's drop file becomes ----------------------------------------

std::string CrLfLines(std::vector<std::string> lines, std::size_t count = 0) {
  lines.resize(std::max(lines.size(), count), "0");
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

// What the door reads when it runs from each host's drop file, as the
// host-file tool shows it: the same record the run's directory gets.
TEST_F(Program, EachDropFileBecomesTheRecordTheDoorReads) {
  const struct {
    const char* name;
    std::string file;
    std::string text;
    std::vector<std::string> fields;
  } cases[] = {
      {"DOOR32.SYS of a telnet caller with unlimited time",
       "door32.sys",
       CrLfLines(
           {"2", "5", "115200", "BBS", "7", "J\xC3\xBCrgen", "JUE", "50", "9999999999", "1", "2"}),
       {"UserName = \"J\\x81rgen\"", "SecurityLevel = 50", "ComPort = 1", "BaudRate = 115200",
        "NodeNr = 3", "TimeLeft = 32767", "AnsiFlag = 1", "LocalFlag = 0", "CommType = 0"}},
      {"DOOR32.SYS of the sysop at the console, ASCII",
       "DOOR32.SYS",
       CrLfLines({"0", "0", "0", "BBS", "1", "", "SYSOP", "255", "60", "0", "1"}),
       {"UserName = \"SYSOP\"", "TimeLeft = 60", "AnsiFlag = 0", "LocalFlag = 1"}},
      {"DOOR.SYS in mixed case",
       "Door.Sys",
       [] {
         std::vector<std::string> l(52, "0");
         l[0] = "COM1:";
         l[1] = "38400";
         l[9] = "Jo Caller";
         l[10] = "Gdansk, PL";
         l[14] = "20";
         l[18] = "25";
         l[19] = "NG";
         return CrLfLines(l);
       }(),
       {"UserName = \"Jo Caller\"", "UserLocation = \"Gdansk, PL\"", "SecurityLevel = 20",
        "TimeLeft = 25", "AnsiFlag = 0", "LocalFlag = 0"}},
      {"DORINFO1.DEF",
       "DORINFO1.DEF",
       CrLfLines({"BBS", "Sy", "Sop", "COM1", "9600 BAUD,N,8,1", "0", "JO", "CALLER", "Oslo", "1",
                  "30", "-5", "-1"}),
       {"UserName = \"JO CALLER\"", "UserLocation = \"Oslo\"", "BaudRate = 9600", "TimeLeft = -5",
        "AnsiFlag = 1"}},
      {"CHAIN.TXT of a local caller",
       "chain.txt",
       [] {
         std::vector<std::string> l(31, "0");
         l[1] = "ZED";
         l[2] = "Zed Zulu";
         l[13] = "1";
         l[15] = "119";  // seconds: the part of a minute is not given
         l[20] = "KB";
         return CrLfLines(l);
       }(),
       {"UserName = \"Zed Zulu\"", "TimeLeft = 1", "LocalFlag = 1", "BaudRate = 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    { std::ofstream(dir_ / c.file, std::ios::binary) << c.text; }
    const Result made =
        RunIn(dir_, {KELVARIN_TOOL, "convert", (dir_ / c.file).string(), "record", "3"});
    ASSERT_EQ(made.code, 0) << made.err;
    const Result dump = RunIn(dir_, {KELVARIN_TOOL, "dump", "--kind", "door-info", "record"});
    ASSERT_EQ(dump.code, 0) << dump.err;
    for (const std::string& field : c.fields) {
      EXPECT_NE(dump.out.find("\n" + field + "\n"), std::string::npos) << field << "\n" << dump.out;
    }
  }
  // A field that is not a number is named with its file and line.
  { std::ofstream(dir_ / "DOOR32.SYS", std::ios::binary) << CrLfLines({"2", "five"}, 11); }
  const Result bad = RunIn(dir_, {KELVARIN_TOOL, "convert", (dir_ / "DOOR32.SYS").string(), "x"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.err.find("DOOR32.SYS line 2: expected the comm or socket handle, a number, "
                         "found \"five\""),
            std::string::npos)
      << bad.err;
  EXPECT_FALSE(fs::exists(dir_ / "x"));
}

// ---- the figures of a host of today -------------------------------------------------

std::string FakeTimeLibrary() {
  for (const char* p :
       {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
        "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
        "/usr/lib/faketime/libfaketime.so.1", "/usr/local/lib/faketime/libfaketime.so.1"}) {
    if (fs::exists(p)) return p;
  }
  return "";
}

// Every file below dir with its bytes: what a run must leave as it found.
std::map<std::string, std::string> Tree(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    files[fs::relative(e.path(), dir).string()] = e.is_regular_file() ? ReadAll(e.path()) : "";
  }
  return files;
}

// One host of today's board, laid out by its own definition.
struct HostBoard {
  const char* kind;
  std::function<void(const host::fixture::HostTree&)> make;
  std::string path;  // below the tree: the directory, or the text file
  // What the caller's screen shows, CP437: name, sysop, location (empty
  // when the host keeps none), then the figures by row.
  std::string name, sysop, location;
  std::string totalCalls, callsToday, countB, totalB, countA, totalA, numberA, textA, numberB,
      textB;
};

std::vector<HostBoard> HostBoards() {
  namespace fx = host::fixture;
  return {
      {"text", fx::text::MakeBoard, "figures.txt", "Kelvarin Point BBS", "Ann Marsh",
       "Harwich \xaf Essex", "48213", "37", "1204", "389120", "5873", "1654032", "412", "Eva Hale",
       "-5", "Tom \"TB\" Beck"},
      {"synchronet", fx::synchronet::MakeBoard, "", "Kelvarin Point BBS", "Ann Marsh",
       "Harwich, Essex", "48213", "37", "1204", "389120", "5873", "1654031", "412", "Eva Hale",
       "96", "Tom Beck"},
      {"enigma", [](const fx::HostTree& t) { fx::enigma::MakeBoard(t); }, "", "Kelvarin Point BBS",
       "Ann Marsh", "Harwich, Essex", "48213", "3", "1204", "389120", "5873", "1654031", "412",
       "Eva Hale", "96", "Tom Beck"},
      {"mystic", fx::mystic::MakeBoard, "", "Kelvarin Point BBS", "Ann Marsh", "", "48213", "37",
       "1204", "389120", "5873", "1654032", "412", "Eva Hale", "96", "Tom Beck"},
  };
}

class HostFigures : public Node {
 protected:
  void SetUp() override {
    Node::SetUp();
    // No record of the board made by hand anywhere: the sample's data
    // directory goes, and the screen reads the figures' drive.
    fs::remove_all(dir_ / "data");
    std::ofstream(dir_ / "kelvarin.cfg", std::ios::binary) << "H:\\\r\n14\r\n0\r\n";
    // A telnet caller on node 1, the host's socket stood in for by the
    // recording loopback.
    DropFile(CrLf(
        {"2", "999", "38400", "Kelvarin Point BBS", "7", "Jo Caller", "JO", "50", "42", "1", "1"}));
  }
  static std::string CrLf(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    return text;
  }
  // A run from the drop file with the figures from source, on the day the
  // boards' "today" is.
  Result RunWithFigures(const std::string& source) {
    std::vector<std::string> env = OnTheBoardsDay();
    env.push_back(Com1());
    env.push_back("KELVARIN_DROPFILE=" + (dir_ / "node" / "door32.sys").string());
    env.push_back("KELVARIN_FIGURES=" + source);
    return RunDoor({"-N1"}, env);
  }
  // The clock of a program run with these, faked by libfaketime.
  static std::vector<std::string> OnTheBoardsDay() {
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    return {"LD_PRELOAD=" + FakeTimeLibrary(), "FAKETIME=@2026-03-14 12:00:00",
            "FAKETIME_DONT_FAKE_MONOTONIC=1", "TZ=UTC",
            // The preloaded library comes before the sanitizer's run time.
            "ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0"};
  }
  // The caller's screen: what the line carried, acted out by an ANSI screen
  // of its own.
  const platform::TextScreen& CallersScreen() {
    const std::string line = ReadAll(dir_ / "line.bin");
    platform::ResetScreen(25);
    console::StartConsole();
    console::StartEmulator();
    for (std::size_t at = 0; at < line.size(); at += 255) {
      console::EmulateText(std::string_view(line).substr(at, 255));
    }
    return platform::Screen();
  }
  static std::string At(const platform::TextScreen& screen, int column, int row,
                        std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
      text += static_cast<char>(screen.At(column + static_cast<int>(i), row).ch);
    }
    return text;
  }
};

// For each host, a run from its drop file shows the caller that host's
// figures, name, sysop and location, read from the host's own files, and
// leaves those files as they were.
TEST_F(HostFigures, EachHostsFiguresReachTheCallersScreen) {
  if (FakeTimeLibrary().empty()) GTEST_SKIP() << "libfaketime is needed (Debian package faketime)";
  for (const HostBoard& b : HostBoards()) {
    SCOPED_TRACE(b.kind);
    fs::remove(dir_ / "line.bin");
    const host::fixture::HostTree tree;
    b.make(tree);
    const std::map<std::string, std::string> before = Tree(tree.Root());
    const std::string source =
        std::string(b.kind) + ":" + (b.path.empty() ? tree.Root() : tree.Path(b.path));
    const Result r = RunWithFigures(source);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(Tree(tree.Root()), before) << "the host's files changed";
    const std::string log = ReadAll(dir_ / ".log");
    EXPECT_NE(log.find(" mode=remote "), std::string::npos) << log;
    EXPECT_NE(log.find(" figures=" + source + " "), std::string::npos) << log;
    EXPECT_EQ(log.find("warning="), std::string::npos) << log;
    const platform::TextScreen& screen = CallersScreen();
    const struct {
      int column, row;
      const std::string& text;
    } fields[] = {
        {20, 12, b.name},       {20, 13, b.sysop},   {57, 12, b.location}, {20, 15, b.totalCalls},
        {20, 16, b.callsToday}, {20, 18, b.countB},  {36, 18, b.totalB},   {20, 19, b.countA},
        {36, 19, b.totalA},     {20, 21, b.numberA}, {29, 21, b.textA},    {20, 22, b.numberB},
        {29, 22, b.textB},
    };
    for (const auto& f : fields) {
      EXPECT_EQ(At(screen, f.column, f.row, f.text.size()), f.text)
          << "at column " << f.column << ", row " << f.row;
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "data"));
}

// A source that cannot be read, or is not what its kind defines, is named
// with the setting and the file, and the caller is sent nothing.
TEST_F(HostFigures, ABadSourceIsNamedAndNothingIsSent) {
  namespace fx = host::fixture;
  const struct {
    const char* kind;
    std::function<void(const fx::HostTree&)> spoil;
    std::string path;
    std::string says;  // after the setting: the file below the tree and what was wrong
  } cases[] = {
      {"text", [](const fx::HostTree& t) { t.Write("figures.txt", "TotalCalls = 12\nCallsTo"); },
       "figures.txt", "figures.txt line 2: expected Name = value"},
      {"synchronet",
       [](const fx::HostTree& t) {
         fx::synchronet::MakeBoard(t);
         t.Write("ctrl/dsts.ini", "[Total]\nDnloads = lots\n");
       },
       "", "ctrl/dsts.ini line 2: [total] dnloads is 'lots', not a number"},
      {"enigma",
       [](const fx::HostTree& t) {
         fx::enigma::MakeBoard(t);
         t.Write("db/user.sqlite3", std::string(4096, 'x'));
       },
       "", "db/user.sqlite3: is not an SQLite database"},
      {"mystic",
       [](const fx::HostTree& t) {
         t.Write("mystic.dat", fx::mystic::Config("/m/", "/m/data/", "1.12 A43"));
       },
       "", "mystic.dat: holds data of layout '1.12 A43'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const fx::HostTree tree;
    c.spoil(tree);
    const std::string source =
        std::string(c.kind) + ":" + (c.path.empty() ? tree.Root() : tree.Path(c.path));
    const Result r = RunWithFigures(source);
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    const std::string says =
        "kelvarin: KELVARIN_FIGURES=" + source + ": " + tree.Root() + "/" + c.says;
    EXPECT_NE(r.err.find(says), std::string::npos) << "wanted " << says << "\nin " << r.err;
    EXPECT_NE(ReadAll(dir_ / ".log").find(" end=figures-error "), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "line.bin")) << "a line was opened";
    EXPECT_EQ(r.out, "");
  }
}

// --check says where the figures would come from and what they are, and
// fails where the screen would not show them.
TEST_F(HostFigures, CheckSaysWhereTheFiguresComeFromAndWhatTheyAre) {
  namespace fx = host::fixture;
  const fx::HostTree board;
  fx::synchronet::MakeBoard(board);
  const fx::HostTree text;
  text.Write("figures.txt", "TotalCalls = 5\nTextA = \"x\" y\n");
  const std::string source = "synchronet:" + board.Root();
  const struct {
    const char* what;
    std::string figures;
    std::vector<std::string> env;
    const char* cfg;
    int code;
    std::vector<std::string> says;
  } cases[] = {
      {"a good board",
       source,
       {},
       "H:\\\r\n14\r\n0\r\n",
       0,
       {"figures: KELVARIN_FIGURES=" + source + "\n    from: " + board.Root() +
            ": Synchronet's ctrl/main.ini, ctrl/dsts.ini and its user base data/user/user.tab\n",
        "\n      TotalCalls = 48213\n      CallsToday = ",
        "\n      TextB = \"Tom Beck\"\n      BoardName = \"Kelvarin Point BBS\"\n",
        "\n  node configuration: EXPRESS.CF1 (made by the bridge from the figures)\n",
        "\nmode: remote\n", "\n  board file H:\\Express.CF1: made by the bridge from the figures\n",
        "\n  board file H:\\bbs.dat: made by the bridge from the figures\n"}},
      {"the screen's data directory elsewhere",
       source,
       {},
       "DATA\\\r\n14\r\n0\r\n",
       1,
       {"problem: kelvarin.cfg's data directory is 'DATA\\', not H:\\: the screen would not show "
        "the figures of KELVARIN_FIGURES (make H:\\ its first line)\n"}},
      {"the sysop's own drive H:",
       source,
       {"KELVARIN_DRIVE_H=" + board.Root()},
       "H:\\\r\n14\r\n0\r\n",
       1,
       {"problem: KELVARIN_DRIVE_H=" + board.Root() +
        ": is the drive the board's figures go on while KELVARIN_FIGURES is set: map the "
        "board's directory to another letter (a run would end with exit code 1)\n"}},
      {"a bad source",
       "text:" + text.Path("figures.txt"),
       {},
       "H:\\\r\n14\r\n0\r\n",
       1,
       {"problem: " + text.Path("figures.txt") +
        " line 2: TextA: unexpected characters after the closing quote (a run would end with "
        "exit code 1)\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(dir_ / "kelvarin.cfg", std::ios::binary) << c.cfg;
    std::vector<std::string> env = {Com1(),
                                    "KELVARIN_DROPFILE=" + (dir_ / "node" / "door32.sys").string(),
                                    "KELVARIN_FIGURES=" + c.figures};
    env.insert(env.end(), c.env.begin(), c.env.end());
    const Result r = RunIn(dir_, {KELVARIN_PROGRAM, "--check", "-N1"}, env);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    for (const std::string& says : c.says) {
      EXPECT_NE(r.out.find(says), std::string::npos) << "wanted " << says << "\nin " << r.out;
    }
    EXPECT_FALSE(fs::exists(dir_ / "line.bin"));
  }
}

// The tool shows what a run would show, and writes it as a text: source
// that gives the caller the very same screen.
TEST_F(HostFigures, TheToolShowsTheFiguresAndWritesThemAsATextSource) {
  if (FakeTimeLibrary().empty()) GTEST_SKIP() << "libfaketime is needed (Debian package faketime)";
  namespace fx = host::fixture;
  const fx::HostTree board;
  fx::enigma::MakeBoard(board);
  const std::string source = "enigma:" + board.Root();
  // Whatever stands at the name is replaced, never written through.
  { std::ofstream(dir_ / "victim") << "keep"; }
  fs::create_symlink(dir_ / "victim", dir_ / "figures.txt");
  const Result shown =
      RunIn(dir_, {KELVARIN_TOOL, "figures", source, "--write", (dir_ / "figures.txt").string()},
            OnTheBoardsDay());
  ASSERT_EQ(shown.code, 0) << shown.err;
  EXPECT_EQ(shown.out.rfind("# The board's figures as a run shows them, read from " + source +
                                " on 2026-03-14.\nTotalCalls = 48213\nCallsToday = 3\n",
                            0),
            0u)
      << shown.out;
  EXPECT_NE(shown.out.find("\nTextA = \"Eva Hale\"\n"), std::string::npos) << shown.out;
  EXPECT_EQ(ReadAll(dir_ / "figures.txt"), shown.out);
  EXPECT_EQ(ReadAll(dir_ / "victim"), "keep");
  const fs::file_status written = fs::symlink_status(dir_ / "figures.txt");
  EXPECT_TRUE(fs::is_regular_file(written));
  EXPECT_EQ(written.permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);

  ASSERT_EQ(RunWithFigures(source).code, 0);
  const std::string fromHost = ReadAll(dir_ / "line.bin");
  fs::remove(dir_ / "line.bin");
  ASSERT_EQ(RunWithFigures("text:" + (dir_ / "figures.txt").string()).code, 0);
  EXPECT_FALSE(fromHost.empty());
  EXPECT_EQ(ReadAll(dir_ / "line.bin"), fromHost);

  // A source that cannot be read is named, and nothing is written.
  const Result missing = RunIn(dir_, {KELVARIN_TOOL, "figures", "mystic:" + board.Path("none"),
                                      "--write", (dir_ / "other.txt").string()});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("kelvarin-hostfile: " + board.Path("none") + ": cannot be opened"),
            std::string::npos)
      << missing.err;
  EXPECT_EQ(missing.out, "");
  EXPECT_FALSE(fs::exists(dir_ / "other.txt"));
  const Result bad = RunIn(dir_, {KELVARIN_TOOL, "figures", "/sbbs"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.err.find("KIND:PATH '/sbbs' is not KIND:PATH"), std::string::npos) << bad.err;
}

}  // namespace
