#include "platform/dos/run_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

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

// The log is never written through a link planted at its name, nor on a
// FIFO that would hold the node, nor on a device.
TEST_F(RunLog, ALinkAFifoOrADeviceIsRefused) {
  std::ofstream(dir_ / "victim") << "keep";
  fs::create_symlink(dir_ / "victim", dir_ / "link");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  const struct {
    fs::path path;
    const char* why;
  } rows[] = {{dir_ / "link", "is a symbolic link"},
              {dir_ / "fifo", "is not a regular file"},
              {"/dev/null", "is not a regular file"},
              {dir_ / "missing" / "log", "cannot be opened: No such file or directory"}};
  for (const auto& row : rows) {
    std::string why;
    EXPECT_EQ(OpenLogFile(row.path.string(), why), -1) << row.path;
    EXPECT_EQ(why, row.why) << row.path;
  }
  EXPECT_EQ(Read(dir_ / "victim"), "keep");
  std::string why;
  const int fd = OpenLogFile((dir_ / "new.log").string(), why);
  ASSERT_GE(fd, 0);
  ::close(fd);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "new.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);  // owner-only
}

}  // namespace
}  // namespace platform
