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
    std::string pattern = (fs::temp_directory_path() / "screen_setup_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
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

  fs::path dir_;
  std::string stderr_;
  ScreenSettings settings_;
};

// With the caller's line on stdio, stdout belongs to the caller: whatever
// KELVARIN_SCREEN asks, no mirror runs there and plain texts go to stderr.
TEST_F(ScreenSetup, CallerOnStdioKeepsTheScreenOffStdout) {
  struct Case {
    MirrorMode mode;
    bool callerOnStdout;
  };
  const Case cases[] = {
      {MirrorMode::Mirror, true}, {MirrorMode::Auto, true}, {MirrorMode::Mirror, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode == MirrorMode::Mirror ? "mirror" : "auto") +
                 (c.callerOnStdout ? ", caller on stdout" : ""));
    settings_.mirror = c.mode;
    PipeTerminal t;
    bool mirrored = false;
    EXPECT_EQ(Run([&] {
                StartScreen(settings_, {nullptr, t.Fd(), c.callerOnStdout});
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
  for (const MirrorMode mode : {MirrorMode::Off, MirrorMode::Auto}) {
    SCOPED_TRACE(mode == MirrorMode::Off ? "off" : "auto");
    settings_.mirror = mode;
    EXPECT_EQ(Run([&] {
                StartScreen(settings_, {nullptr, t.Fd()});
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
  settings_.mirror = MirrorMode::Off;
  std::uint8_t attr = 0x1E;
  Run([&] {
    StartScreen(settings_, {[&] { return attr; }, t.Fd()});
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
  settings_.mirror = MirrorMode::Mirror;
  settings_.rows = 43;
  EXPECT_EQ(Run([&] {
              StartScreen(settings_, {nullptr, t.Fd()});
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
    StartScreen(settings_, {nullptr, slave});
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
  settings_.mirror = MirrorMode::Off;
  settings_.dumpPath = (dir_ / "NODE1.TXT").string();
  EXPECT_EQ(Run([&] {
              StartScreen(settings_, {nullptr, t.Fd()});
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
  settings_.mirror = MirrorMode::Off;
  settings_.dumpPath = path;
  EXPECT_EQ(Run([&] {
              StartScreen(settings_, {nullptr, t.Fd()});
              fs::remove(dir_ / "gone");
              Halt(7);
            }),
            7);
  EXPECT_EQ(stderr_, "kelvarin: KELVARIN_SCREEN_DUMP=" + path +
                         ": the screen could not be written: No such file or directory\n");
}

TEST_F(ScreenSetup, StopScreenDetachesEverything) {
  PipeTerminal t;
  settings_.mirror = MirrorMode::Mirror;
  settings_.dumpPath = (dir_ / "s.ans").string();
  std::string written;
  Run([&] {
    StartScreen(settings_, {nullptr, t.Fd()});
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
  settings_.mirror = MirrorMode::Off;
  settings_.rows = 50;
  Run([&] {
    StartScreen(settings_, {nullptr, t.Fd()});
    WriteStandardOutput("first run");
  });
  settings_.rows = 25;
  settings_.dumpPath = (dir_ / "s.attr").string();
  Run([&] { StartScreen(settings_, {nullptr, t.Fd()}); });
  EXPECT_EQ(Screen().Rows(), 25);
  EXPECT_EQ(RowText(1), Padded(""));
  EXPECT_EQ(ReadFile(dir_ / "s.attr").size(), 25u * 161u);
}

}  // namespace
}  // namespace platform
