#include "platform/dos/run_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "platform/dos/runtime.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class RunLog : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "run_log_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    FinishRunLog(0);
    fs::remove_all(dir_);
  }
  std::string Read(const fs::path& p) const {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // A program run whose line goes to the file log.
  int Run(const std::function<void()>& body) {
    std::string why;
    const int fd = OpenLogFile((dir_ / "log").string(), why);
    EXPECT_GE(fd, 0) << why;
    return RunProgram({"kelvarin"}, [&] {
      StartRunLog({fd, true, false, false, "the file"});
      body();
    });
  }
  fs::path dir_;
};

TEST(LogValue, QuotesWhatHasASpaceAndEscapesControlBytes) {
  const struct {
    const char* value;
    const char* shown;
  } rows[] = {
      {"normal", "normal"},
      {"Jo Caller", "\"Jo Caller\""},
      {"", "\"\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\BBS\\", "\"C:\\\\BBS\\\\\""},
      {"\x1b[2Jname", "\\x1b[2Jname"},
      {"two\nlines here", "\"two\\x0alines here\""},
  };
  for (const auto& row : rows) EXPECT_EQ(LogValue(row.value), row.shown) << row.value;
}

// The line names the run's fields in a fixed order whatever order they were
// noted in, a field noted again keeps its place, and the exit code and the
// duration end it.
TEST_F(RunLog, OneLineInAFixedOrderWrittenWhenTheProgramEnds) {
  EXPECT_EQ(Run([] {
              NoteRun("end", "lost carrier");
              NoteRun("node", "3");
              NoteRun("extra", "last");
              NoteRun("mode", "local");
              NoteRun("end", "normal");
              Halt(7);
            }),
            7);
  const std::string log = Read(dir_ / "log");
  const std::regex line(
      "kelvarin: time=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d "
      "node=3 mode=local end=normal extra=last exit=7 duration=\\d+\\.\\d{3}s\n");
  EXPECT_TRUE(std::regex_match(log, line)) << log;
  EXPECT_FALSE(RunLogStarted());
}

// Appended, never truncated: nodes share one log.
TEST_F(RunLog, RunsAppendToTheLog) {
  std::ofstream(dir_ / "log") << "an earlier line\n";
  fs::permissions(dir_ / "log", fs::perms::owner_read | fs::perms::owner_write);
  Run([] { NoteRun("node", "1"); });
  Run([] { NoteRun("node", "2"); });
  const std::string log = Read(dir_ / "log");
  EXPECT_EQ(log.rfind("an earlier line\nkelvarin: ", 0), 0u) << log;
  EXPECT_NE(log.find(" node=1 "), std::string::npos);
  EXPECT_NE(log.find(" node=2 "), std::string::npos);
  EXPECT_LT(log.find(" node=1 "), log.find(" node=2 "));
}

TEST_F(RunLog, NothingIsWrittenWithoutAStartAndDebugLinesOnlyAtDebug) {
  NoteRun("node", "9");  // no run log: nothing kept
  EXPECT_EQ(RunNote("node"), "");
  std::string why;
  const int fd = OpenLogFile((dir_ / "log").string(), why);
  ASSERT_GE(fd, 0) << why;
  RunProgram({"kelvarin"}, [&] {
    StartRunLog({fd, true, false, true, "the file"});
    NoteRunDebug("open C:\\X \x1b");
  });
  const std::string log = Read(dir_ / "log");
  EXPECT_EQ(log.rfind("kelvarin: debug open C:\\X \\x1b\nkelvarin: time=", 0), 0u) << log;
}

// The log is never written on a FIFO that would hold the node, nor on a
// device.
TEST_F(RunLog, AFifoOrADeviceIsRefused) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  const struct {
    fs::path path;
    const char* why;
  } rows[] = {{dir_ / "fifo", "is not a regular file"},
              {"/dev/null", "is not a regular file"},
              {dir_ / "missing" / "log", "cannot be opened: No such file or directory"}};
  for (const auto& row : rows) {
    std::string why;
    EXPECT_EQ(OpenLogFile(row.path.string(), why), -1) << row.path;
    EXPECT_EQ(why, row.why) << row.path;
  }
  std::string why;
  const int fd = OpenLogFile((dir_ / "new.log").string(), why);
  ASSERT_GE(fd, 0);
  ::close(fd);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "new.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);  // owner-only
}

// The callers' names go into the log: a file there must be the door's
// user's own, written by nobody else, and a link at the name is followed
// only when it and the file it leads to are the door's user's (a link
// planted by anybody else is refused).
TEST_F(RunLog, OnlyAFileOfTheDoorsUserOwnIsTheLog) {
  const auto make = [this](const char* name, fs::perms perms) {
    std::ofstream(dir_ / name) << "keep";
    fs::permissions(dir_ / name, perms);
    return dir_ / name;
  };
  const fs::perms own = fs::perms::owner_read | fs::perms::owner_write;
  make("mine", own);
  make("open", own | fs::perms::others_write | fs::perms::others_read);
  make("group", own | fs::perms::group_write);
  fs::create_symlink(dir_ / "mine", dir_ / "to-mine");
  fs::create_symlink(dir_ / "open", dir_ / "to-open");
  fs::create_symlink(dir_ / "nothing", dir_ / "to-nothing");
  const bool root = ::geteuid() == 0;
  if (root) {
    // Another user's file, and another user's link to the door's own.
    make("theirs", own);
    ASSERT_EQ(::chown((dir_ / "theirs").c_str(), 65534, 65534), 0);
    fs::create_symlink(dir_ / "theirs", dir_ / "to-theirs");
    fs::create_symlink(dir_ / "mine", dir_ / "planted");
    ASSERT_EQ(::lchown((dir_ / "planted").c_str(), 65534, 65534), 0);
  }
  struct Row {
    const char* name;
    const char* why;  // nullptr: it is the log
  };
  std::vector<Row> rows = {
      {"mine", nullptr},
      {"to-mine", nullptr},
      {"open", "can be written by group or others (chmod go-w)"},
      {"group", "can be written by group or others (chmod go-w)"},
      {"to-open",
       "is a symbolic link to a file that can be written by group or others (chmod go-w)"},
      {"to-nothing", "is a symbolic link to nothing: No such file or directory"},
  };
  if (root) {
    rows.push_back({"theirs", "belongs to another user (uid 65534) than the door's"});
    rows.push_back(
        {"to-theirs",
         "is a symbolic link to a file that belongs to another user (uid 65534) than the door's"});
    rows.push_back({"planted", "is a symbolic link of another user (uid 65534) than the door's"});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string why;
    const int fd = OpenLogFile((dir_ / row.name).string(), why);
    EXPECT_EQ(LogFileProblem((dir_ / row.name).string()).value_or(""), row.why ? row.why : "");
    if (row.why == nullptr) {
      EXPECT_GE(fd, 0) << why;
      if (fd >= 0) ::close(fd);
    } else {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(why, row.why);
    }
  }
  for (const char* name : {"open", "group"}) EXPECT_EQ(Read(dir_ / name), "keep");
  if (root) {
    EXPECT_EQ(Read(dir_ / "theirs"), "keep");
  }
  EXPECT_FALSE(fs::exists(dir_ / "nothing"));
}

// A line that cannot be written (a full disk, a file-size limit) is told
// once on stderr, however many lines are lost.
TEST_F(RunLog, ALineThatCannotBeWrittenIsToldOnce) {
  std::ofstream(dir_ / "log") << "";
  const int readOnly = ::open((dir_ / "log").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(readOnly, 0);
  const int err = ::open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int savedErr = ::dup(2);
  ::dup2(err, 2);
  RunProgram({"kelvarin"}, [&] {
    StartRunLog({readOnly, true, false, true, "the file log"});
    NoteRunDebug("one");
    NoteRunDebug("two");
  });
  ::dup2(savedErr, 2);
  ::close(savedErr);
  ::close(err);
  const std::string told = Read(dir_ / "stderr");
  EXPECT_EQ(told.rfind("kelvarin: the log line could not be written to the file log: ", 0), 0u)
      << told;
  EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
}

}  // namespace
}  // namespace platform
