#include "platform/screen/setup.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/dos/runtime.h"
#include "platform/screen/terminal_fixture.h"
#include "platform/screen/text_screen.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSettings[] = {"KELVARIN_ROWS", "KELVARIN_SCREEN", "KELVARIN_SCREEN_DUMP",
                                     "KELVARIN_COM1", "KELVARIN_COM3"};

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string RowText(int row) {
  std::string out;
  for (int c = 1; c <= Screen().Columns(); ++c) {
    out.push_back(static_cast<char>(Screen().At(c, row).ch));
  }
  return out;
}

std::string Padded(std::string s) {
  s.resize(80, ' ');
  return s;
}

class ScreenSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kSettings) {
      ::unsetenv(name);
    }
    std::string pattern = (fs::temp_directory_path() / "screen_setup_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (const char* name : kSettings) {
      ::unsetenv(name);
    }
    StopScreen();
    ResetScreen(25);
    fs::remove_all(dir_);
  }

  // Runs body as the program, with stderr captured into stderr_.
  int Run(const std::function<void()>& body) {
    std::fflush(stderr);
    const fs::path errPath = dir_ / "stderr";
    const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int saved = ::dup(2);
    ::dup2(errFd, 2);
    ::close(errFd);
    const int code = RunProgram({"kelvarin"}, body);
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    stderr_ = ReadFile(errPath);
    return code;
  }

  // "@" in a text stands for the test's directory.
  std::string Expand(std::string s) const {
    if (const auto at = s.find('@'); at != std::string::npos) {
      s.replace(at, 1, dir_.string());
    }
    return s;
  }

  fs::path dir_;
  std::string stderr_;
};

struct BadSetting {
  const char* name;
  const char* value;  // "@" stands for the test's directory
  const char* why;
};

class BadScreenSetting : public ScreenSetup, public ::testing::WithParamInterface<BadSetting> {};

TEST_P(BadScreenSetting, EndsWithExitCodeOneNamingTheSetting) {
  const std::string value = Expand(GetParam().value);
  std::ofstream(dir_ / "plainfile") << "x";
  ::setenv(GetParam().name, value.c_str(), 1);
  PipeTerminal t;
  bool doorStarted = false;
  const int code = Run([&] {
    StartScreen({nullptr, t.Fd()});
    doorStarted = true;
  });
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(doorStarted);
  EXPECT_EQ(stderr_, std::string("kelvarin: ") + GetParam().name + "=" + value + ": " +
                         Expand(GetParam().why) + "\n");
  EXPECT_EQ(t.Take(), "");
  EXPECT_FALSE(ScreenMirrored());
}

INSTANTIATE_TEST_SUITE_P(
    ScreenSetup, BadScreenSetting,
    ::testing::Values(BadSetting{"KELVARIN_ROWS", "24", "must be 25, 43 or 50"},
                      BadSetting{"KELVARIN_ROWS", "fifty", "must be 25, 43 or 50"},
                      BadSetting{"KELVARIN_ROWS", "43 ", "must be 25, 43 or 50"},
                      BadSetting{"KELVARIN_SCREEN", "on", "must be auto, mirror or off"},
                      BadSetting{"KELVARIN_SCREEN", "tty", "must be auto, mirror or off"},
                      BadSetting{"KELVARIN_SCREEN_DUMP", "@/screen.png",
                                 "the extension must be .txt, .attr, .ans or .html"},
                      BadSetting{"KELVARIN_SCREEN_DUMP", "@/screen",
                                 "the extension must be .txt, .attr, .ans or .html"},
                      BadSetting{"KELVARIN_SCREEN_DUMP", "@/missing/screen.txt",
                                 "the directory @/missing does not exist"},
                      BadSetting{"KELVARIN_SCREEN_DUMP", "@/plainfile/screen.ans",
                                 "the directory @/plainfile does not exist"}));

class ScreenRowsSetting : public ScreenSetup,
                          public ::testing::WithParamInterface<std::pair<const char*, int>> {};

TEST_P(ScreenRowsSetting, SizesTheScreen) {
  if (GetParam().first != nullptr) {
    ::setenv("KELVARIN_ROWS", GetParam().first, 1);
  }
  PipeTerminal t;
  int rows = 0;
  EXPECT_EQ(Run([&] {
              StartScreen({nullptr, t.Fd()});
              rows = Screen().Rows();
            }),
            0);
  EXPECT_EQ(rows, GetParam().second);
  EXPECT_EQ(stderr_, "");
}

INSTANTIATE_TEST_SUITE_P(ScreenSetup, ScreenRowsSetting,
                         ::testing::Values(std::pair<const char*, int>{nullptr, 25},
                                           std::pair<const char*, int>{"", 25},
                                           std::pair<const char*, int>{"25", 25},
                                           std::pair<const char*, int>{"43", 43},
                                           std::pair<const char*, int>{"50", 50}));

// With the caller's line on stdio, stdout belongs to the caller: whatever
// KELVARIN_SCREEN asks, no mirror runs there and plain texts go to stderr.
TEST_F(ScreenSetup, CallerOnStdioKeepsTheScreenOffStdout) {
  struct Case {
    const char* mode;
    bool callerOnStdout;
  };
  const Case cases[] = {{"mirror", true}, {"auto", true}, {nullptr, true}, {"mirror", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode != nullptr ? c.mode : "(unset)") +
                 (c.callerOnStdout ? " caller on stdout" : ""));
    for (const char* name : kSettings) {
      ::unsetenv(name);
    }
    if (c.mode != nullptr) {
      ::setenv("KELVARIN_SCREEN", c.mode, 1);
    }
    PipeTerminal t;
    bool mirrored = false;
    EXPECT_EQ(Run([&] {
                StartScreen({nullptr, t.Fd(), c.callerOnStdout});
                mirrored = ScreenMirrored();
                WriteStandardOutput("Hello\r\n");
              }),
              0);
    EXPECT_EQ(mirrored, !c.callerOnStdout);
    const std::string terminal = t.Take();
    if (c.callerOnStdout) {
      EXPECT_EQ(terminal, "");
      EXPECT_EQ(stderr_, "Hello\r\n");
    } else {
      EXPECT_NE(terminal.find("Hello"), std::string::npos);
      EXPECT_EQ(stderr_, "");
    }
    EXPECT_EQ(RowText(1), Padded("Hello"));
  }
}

TEST_F(ScreenSetup, WithoutAMirrorStandardOutputGoesToScreenAndTerminalAsItIs) {
  PipeTerminal t;
  for (const char* mode : std::initializer_list<const char*>{"off", "OFF", "auto", nullptr}) {
    SCOPED_TRACE(mode == nullptr ? "unset" : mode);
    if (mode != nullptr) {
      ::setenv("KELVARIN_SCREEN", mode, 1);
    }
    EXPECT_EQ(Run([&] {
                StartScreen({nullptr, t.Fd()});
                EXPECT_FALSE(ScreenMirrored());
                WriteStandardOutput("Hello\r\n\x1b[2J");
              }),
              0);
    EXPECT_EQ(t.Take(), "Hello\r\n\x1b[2J");
    EXPECT_EQ(RowText(1), Padded("Hello"));
    EXPECT_EQ(Screen().At(1, 2).ch, 27);  // the local screen shows the ESC's glyph
    EXPECT_EQ(Screen().At(1, 2).attr, 0x07);
  }
}

TEST_F(ScreenSetup, StandardOutputUsesTheConsolesAttribute) {
  PipeTerminal t;
  ::setenv("KELVARIN_SCREEN", "off", 1);
  std::uint8_t attr = 0x1E;
  Run([&] {
    StartScreen({[&] { return attr; }, t.Fd()});
    WriteStandardOutput("ab");
    attr = 0x4F;
    WriteStandardOutput("c");
  });
  EXPECT_EQ(Screen().At(1, 1).attr, 0x1E);
  EXPECT_EQ(Screen().At(2, 1).attr, 0x1E);
  EXPECT_EQ(Screen().At(3, 1).attr, 0x4F);
}

TEST_F(ScreenSetup, TheMirrorDrawsTheScreenAndFinishesAtProgramEnd) {
  PipeTerminal t;
  ::setenv("KELVARIN_SCREEN", "Mirror", 1);
  ::setenv("KELVARIN_ROWS", "43", 1);
  EXPECT_EQ(Run([&] {
              StartScreen({nullptr, t.Fd()});
              EXPECT_TRUE(ScreenMirrored());
              WriteStandardOutput("Hi\x1b");
              Screen().WriteChar('!', 0x0E);  // the console's own writes show at the next frame
              Halt(42);
            }),
            42);
  const std::string out = t.Take();
  EXPECT_EQ(out.rfind("\x1b[0m\x1b[2J\x1b[1;1H\x1b[0;37;40mHi\xe2\x86\x90 ", 0), 0u);
  EXPECT_EQ(out.find("Hi\x1b\x1b"), std::string::npos);
  EXPECT_NE(out.find("\x1b[1;4H\x1b[0;93;40m!\x1b[1;5H"), std::string::npos);
  // The last bytes: colours reset, the cursor below the 43 rows, a newline.
  const std::string end = "\x1b[0m\x1b[44;1H\n";
  ASSERT_GE(out.size(), end.size());
  EXPECT_EQ(out.substr(out.size() - end.size()), end);
  EXPECT_EQ(Screen().Observer(), nullptr);
}

TEST_F(ScreenSetup, AutoMirrorsWhenTheTerminalIsATerminal) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  std::string received;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(master, buf, sizeof buf)) > 0) {
      received.append(buf, static_cast<std::size_t>(n));
    }
  });
  bool mirrored = false;
  Run([&] {
    StartScreen({nullptr, slave});
    mirrored = ScreenMirrored();
    WriteStandardOutput("on the tty");
  });
  ::close(slave);
  reader.join();
  ::close(master);
  EXPECT_TRUE(mirrored);
  EXPECT_EQ(received.rfind("\x1b[0m\x1b[2J", 0), 0u);
  EXPECT_NE(received.find("on the tty"), std::string::npos);
}

TEST_F(ScreenSetup, TheDumpIsWrittenAtProgramEndEvenAfterARunTimeError) {
  PipeTerminal t;
  ::setenv("KELVARIN_SCREEN", "off", 1);
  ::setenv("KELVARIN_SCREEN_DUMP", (dir_ / "NODE1.TXT").c_str(), 1);
  EXPECT_EQ(Run([&] {
              StartScreen({nullptr, t.Fd()});
              WriteStandardOutput("hello\r\n");
              RunError(103, CodeAddress{0x0001, 0x0203});
            }),
            103);
  const std::string dump = ReadFile(dir_ / "NODE1.TXT");
  ASSERT_EQ(dump.size(), 25u * 81u);
  EXPECT_EQ(dump.substr(0, 81), Padded("hello") + "\n");
  // The run time's own report reached the screen before the dump was taken.
  EXPECT_EQ(dump.substr(81, 81), Padded("Runtime error 103 at 0001:0203.") + "\n");
  EXPECT_EQ(stderr_, "");
}

TEST_F(ScreenSetup, ADumpThatCannotBeWrittenIsReportedAndTheExitCodeStands) {
  PipeTerminal t;
  fs::create_directory(dir_ / "gone");
  const std::string path = (dir_ / "gone" / "screen.attr").string();
  ::setenv("KELVARIN_SCREEN", "off", 1);
  ::setenv("KELVARIN_SCREEN_DUMP", path.c_str(), 1);
  EXPECT_EQ(Run([&] {
              StartScreen({nullptr, t.Fd()});
              fs::remove(dir_ / "gone");
              Halt(7);
            }),
            7);
  EXPECT_EQ(stderr_, "kelvarin: KELVARIN_SCREEN_DUMP=" + path +
                         ": the screen could not be written: No such file or directory\n");
}

TEST_F(ScreenSetup, StopScreenDetachesEverything) {
  PipeTerminal t;
  ::setenv("KELVARIN_SCREEN", "mirror", 1);
  ::setenv("KELVARIN_SCREEN_DUMP", (dir_ / "s.ans").c_str(), 1);
  std::string written;
  Run([&] {
    StartScreen({nullptr, t.Fd()});
    StopScreen();
    SetStandardOutput([&](std::string_view s) { written += s; });
    WriteStandardOutput("elsewhere");
  });
  EXPECT_FALSE(ScreenMirrored());
  EXPECT_EQ(Screen().Observer(), nullptr);
  EXPECT_EQ(written, "elsewhere");
  EXPECT_EQ(RowText(1), Padded(""));
  EXPECT_EQ(t.Take(), "");
  EXPECT_FALSE(fs::exists(dir_ / "s.ans"));
}

TEST_F(ScreenSetup, EachRunStartsAfresh) {
  PipeTerminal t;
  ::setenv("KELVARIN_SCREEN", "off", 1);
  ::setenv("KELVARIN_ROWS", "50", 1);
  Run([&] {
    StartScreen({nullptr, t.Fd()});
    WriteStandardOutput("first run");
  });
  ::unsetenv("KELVARIN_ROWS");
  ::setenv("KELVARIN_SCREEN_DUMP", (dir_ / "s.attr").c_str(), 1);
  Run([&] { StartScreen({nullptr, t.Fd()}); });
  EXPECT_EQ(Screen().Rows(), 25);
  EXPECT_EQ(RowText(1), Padded(""));
  EXPECT_EQ(ReadFile(dir_ / "s.attr").size(), 25u * 161u);
}

}  // namespace
}  // namespace platform
