#include "platform/board/log.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "platform/base/settings_fixture.h"
#include "platform/board/board.h"
#include "platform/dos/runtime.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

Settings Read(std::map<std::string, std::string> env) {
  const SettingsRead read = ReadSettings(MapSettings(std::move(env)).lookup);
  EXPECT_FALSE(read.fault);
  return read.settings;
}

// Puts a descriptor in the place of 1 or 2 for a scope.
class Redirected {
 public:
  Redirected(int fd, int into) : into_(into), saved_(::dup(into)) { ::dup2(fd, into); }
  ~Redirected() {
    ::dup2(saved_, into_);
    ::close(saved_);
  }
  Redirected(const Redirected&) = delete;
  Redirected& operator=(const Redirected&) = delete;

 private:
  int into_;
  int saved_;
};

std::string ElseWhere() {
  struct stat st {};
  return ::stat("/dev/log", &st) == 0 ? "syslog" : "nowhere";
}

// Never where the caller or the sysop's mirrored screen would get the line.
TEST(LogTarget, FileElseStderrUnlessStderrIsTheScreenOrTheCallersLine) {
  const fs::path file = fs::temp_directory_path() / ("log_target_" + std::to_string(::getpid()));
  const int other = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(other, 0);
  const Redirected err(other, 2);
  ScreenStartOptions screen;
  EXPECT_EQ(PlanLogTarget(Read({{"KELVARIN_LOG", "/var/log/k.log"}}), screen).name,
            "the file /var/log/k.log");
  EXPECT_EQ(PlanLogTarget(Read({}), screen).fd, 2);
  EXPECT_EQ(PlanLogTarget(Read({{"KELVARIN_COM1", "loopback"}}), screen).name, "stderr");
  // stderr is the caller's line: the inherited descriptor, or stdio's stdout.
  EXPECT_EQ(PlanLogTarget(Read({{"KELVARIN_COM1", "fd:" + std::to_string(other)}}), screen)
                .name.substr(0, 7),
            ElseWhere());
  {
    const Redirected out(other, 1);
    EXPECT_EQ(PlanLogTarget(Read({{"KELVARIN_COM1", "stdio"}}), screen).name.substr(0, 7),
              ElseWhere());
    // stderr is the terminal the screen is mirrored on.
    screen.terminalFd = other;
    EXPECT_EQ(PlanLogTarget(Read({{"KELVARIN_SCREEN", "mirror"}}), screen).name.substr(0, 7),
              ElseWhere());
    EXPECT_EQ(PlanLogTarget(Read({{"KELVARIN_SCREEN", "off"}}), screen).name, "stderr");
  }
  ::close(other);
  fs::remove(file);
}

// Until the settings tell where the caller's line is, stderr counts as the
// caller's when it may be: a socket, or the open file standard input is.
TEST(LogTarget, UntilTheLineIsKnownStderrMayBeTheCallers) {
  const struct {
    const char* what;
    std::map<std::string, std::string> env;
    bool known;
  } reads[] = {
      {"a good COM port", {{"KELVARIN_COM1", "loopback"}}, true},
      {"another setting wrong", {{"KELVARIN_COM1", "loopback"}, {"KELVARIN_ROWS", "24"}}, true},
      {"a COM port's setting wrong", {{"KELVARIN_COM1", "fd:0,bogus"}}, false},
      {"COM1 left to a drop file", {{"KELVARIN_DROPFILE", "/bbs/door32.sys"}}, false},
      {"a drop file and COM1 given",
       {{"KELVARIN_DROPFILE", "x"}, {"KELVARIN_COM1", "loopback"}},
       true},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(LineKnown(ReadSettings(MapSettings(r.env).lookup)), r.known);
  }
  const fs::path file = fs::temp_directory_path() / ("log_line_" + std::to_string(::getpid()));
  const int plain = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const struct {
    const char* what;
    int in, err;
    bool callers;
  } fds[] = {
      {"stderr a socket", plain, pair[0], true},
      {"stderr standard input's file", plain, plain, true},
      {"stderr a file of its own", pair[1], plain, false},
  };
  for (const auto& f : fds) {
    SCOPED_TRACE(f.what);
    const Redirected in(f.in, 0);
    const Redirected err(f.err, 2);
    EXPECT_EQ(StderrIsCallersLine({}, false), f.callers);
    EXPECT_FALSE(StderrIsCallersLine({}, true));
    EXPECT_EQ(PlanLogTarget({}, ScreenStartOptions{}, false).name == "stderr", !f.callers);
  }
  ::close(pair[0]);
  ::close(pair[1]);
  ::close(plain);
  fs::remove(file);
}

TEST(LogTarget, ALogThatCannotBeOpenedStopsTheNodeNamingTheSetting) {
  const std::string path = "/nonexistent/kelvarin.log";
  EXPECT_EQ(RunProgram({"kelvarin"},
                       [&] {
                         StartLog(Read({{"KELVARIN_LOG", path}}), ScreenStartOptions{});
                       }),
            1);
}

TEST(LogTarget, TheWarningForAnUnknownSettingNamesTheKnownOnes) {
  const std::string warning = UnknownSettingsWarning({"KELVARIN_COMM1"});
  EXPECT_EQ(
      warning.rfind("unknown setting KELVARIN_COMM1 (known: KELVARIN_COM1 .. KELVARIN_COM8, ", 0),
      0u)
      << warning;
  EXPECT_NE(warning.find("KELVARIN_LOG_LEVEL, "), std::string::npos) << warning;
  EXPECT_TRUE(warning.ends_with(", " + std::string(KnownSettings.back().name) + ")")) << warning;
}

}  // namespace
}  // namespace platform
