#include "platform/screen/mirror.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>

#include "platform/base/cp437.h"
#include "platform/screen/terminal_fixture.h"

namespace platform {
namespace {

void Write(TextScreen& s, std::string_view text, std::uint8_t attr) {
  for (char c : text) {
    s.WriteChar(static_cast<std::uint8_t>(c), attr);
  }
}

// A 3 by 2 screen: "AB" in yellow on blue, an ESC cell in grey, the cursor in
// column 2 of row 2.
struct Fixture {
  Fixture() : screen(3, 2), mirror(screen, terminal.Fd()) {
    screen.SetObserver(&mirror);
    Write(screen, "AB", 0x1E);
    screen.WriteChar(27, 0x07);
    screen.GotoXY(2, 2);
  }
  PipeTerminal terminal;
  TextScreen screen;
  ScreenMirror mirror;
};

TEST(ScreenMirror, FirstFrameClearsTheTerminalAndDrawsEveryCell) {
  Fixture f;
  f.screen.Refresh();
  EXPECT_EQ(f.terminal.Take(),
            "\x1b[0m\x1b[2J"
            "\x1b[1;1H\x1b[0;93;44mAB\x1b[0;37;40m\xe2\x86\x90"
            "\x1b[2;1H   "
            "\x1b[2;2H");
}

TEST(ScreenMirror, LaterFramesRedrawOnlyWhatChanged) {
  Fixture f;
  f.screen.Refresh();
  f.terminal.Take();
  f.screen.At(2, 1) = Cell{0xDB, 0x4F};  // a full block, white on red
  f.screen.GotoXY(3, 2);
  f.screen.Refresh();
  EXPECT_EQ(f.terminal.Take(), "\x1b[1;2H\x1b[0;97;41m\xe2\x96\x88\x1b[2;3H");

  // Nothing changed: nothing is written.
  f.mirror.Refresh();
  EXPECT_EQ(f.terminal.Take(), "");
  // Only the cursor moved.
  f.screen.GotoXY(1, 1);
  f.screen.Refresh();
  EXPECT_EQ(f.terminal.Take(), "\x1b[1;1H");
  // Two changed cells side by side share one move; a cell written again with
  // what it held is not sent.
  Write(f.screen, "AB", 0x1E);
  f.screen.GotoXY(1, 2);
  Write(f.screen, "xy", 0x07);
  f.screen.Refresh();
  EXPECT_EQ(f.terminal.Take(), "\x1b[1;2H\x1b[0;93;44mB\x1b[2;1H\x1b[0;37;40mxy\x1b[2;3H");
}

TEST(ScreenMirror, AScreenOfAnotherSizeIsDrawnAfresh) {
  PipeTerminal t;
  TextScreen s;
  ScreenMirror m(s, t.Fd());
  m.Refresh();
  t.Take();
  s.SetTextMode(TextModeCo80 | TextModeFont8x8);
  m.Refresh();
  const std::string frame = t.Take();
  EXPECT_EQ(frame.rfind("\x1b[0m\x1b[2J\x1b[1;1H\x1b[0;37;40m ", 0), 0u);
  EXPECT_NE(frame.find("\x1b[50;1H"), std::string::npos);
}

struct SgrCase {
  std::uint8_t attr;
  const char* sgr;
};

class TerminalSgrTest : public ::testing::TestWithParam<SgrCase> {};

TEST_P(TerminalSgrTest, ShowsThePcColourOnTheTerminal) {
  EXPECT_EQ(TerminalSgr(GetParam().attr), GetParam().sgr);
}

INSTANTIATE_TEST_SUITE_P(
    ScreenMirror, TerminalSgrTest,
    ::testing::Values(SgrCase{0x07, "\x1b[0;37;40m"}, SgrCase{0x00, "\x1b[0;30;40m"},
                      SgrCase{0x08, "\x1b[0;90;40m"},  // dark grey
                      SgrCase{0x1E, "\x1b[0;93;44m"},  // yellow on blue
                      SgrCase{0x0C, "\x1b[0;91;40m"},  // light red
                      SgrCase{0x36, "\x1b[0;33;46m"},  // brown on cyan
                      SgrCase{0x51, "\x1b[0;34;45m"},  // blue on magenta
                      SgrCase{0x4F, "\x1b[0;97;41m"}, SgrCase{0x70, "\x1b[0;30;47m"},
                      SgrCase{0x9A, "\x1b[0;92;44;5m"}, SgrCase{0xFF, "\x1b[0;97;47;5m"}));

// Our own sequences taken out, what is left of a frame must be the glyphs
// alone: no byte of a cell reaches the terminal as a control code.
TEST(ScreenMirror, EveryCodeIsShownAsItsGlyphNeverAsAControlCode) {
  PipeTerminal t;
  TextScreen s(16, 16);
  std::string glyphs;
  for (int code = 0; code < 256; ++code) {
    s.At(code % 16 + 1, code / 16 + 1) = Cell{static_cast<std::uint8_t>(code), 0x07};
    AppendUtf8(glyphs, Cp437Glyph(static_cast<std::uint8_t>(code)));
  }
  ScreenMirror m(s, t.Fd());
  m.Refresh();
  const std::string frame = t.Take();
  const std::string text =
      std::regex_replace(frame, std::regex("\x1b\\[[0-9;?]*[A-Za-z]"), std::string());
  EXPECT_EQ(text, glyphs);
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    ASSERT_TRUE(b >= 0x20 && b != 0x7F) << "control byte " << int(b);
  }
  // The ESC cell in particular is the arrow.
  EXPECT_NE(frame.find("\xe2\x86\x90"), std::string::npos);
}

TEST(ScreenMirror, TheSpeakerComingOnRingsTheBellOnce) {
  Fixture f;
  f.screen.Refresh();
  f.terminal.Take();
  f.screen.Sound(400);
  EXPECT_EQ(f.terminal.Take(), "\a");
  f.screen.Sound(300);  // still sounding: the second tone of a chime
  EXPECT_EQ(f.terminal.Take(), "");
  f.screen.NoSound();
  EXPECT_EQ(f.terminal.Take(), "");
  // The BIOS beep of a BEL written amid text: the text before it is shown
  // first, then the bell, in one write.
  Write(f.screen, "Z\a", 0x07);
  EXPECT_EQ(f.terminal.Take(), "\x1b[2;2H\x1b[0;37;40mZ\x1b[2;3H\a");
  f.screen.Refresh();
  EXPECT_EQ(f.terminal.Take(), "");
}

TEST(ScreenMirror, FinishLeavesTheTerminalBelowTheScreenInPlainColours) {
  Fixture f;
  f.screen.Refresh();
  f.terminal.Take();
  f.screen.WriteChar('q', 0x07);
  f.mirror.Finish();  // shows what is pending first
  EXPECT_EQ(f.terminal.Take(), "\x1b[2;2H\x1b[0;37;40mq\x1b[2;3H\x1b[0m\x1b[3;1H\n");
  EXPECT_FALSE(f.mirror.Active());
  f.screen.WriteChar('r', 0x07);
  f.screen.Refresh();
  f.screen.Sound(400);
  f.mirror.Finish();
  EXPECT_EQ(f.terminal.Take(), "");
}

TEST(ScreenMirror, AHiddenCursorIsHiddenOnTheTerminalAndShownAgainAtTheEnd) {
  Fixture f;
  f.screen.Refresh();
  f.terminal.Take();
  f.screen.SetCursorShape(0x2000);
  f.screen.Refresh();
  EXPECT_EQ(f.terminal.Take(), "\x1b[?25l\x1b[2;2H");
  f.mirror.Finish();
  EXPECT_EQ(f.terminal.Take(), "\x1b[?25h\x1b[0m\x1b[3;1H\n");
}

TEST(ScreenMirror, ATerminalThatWentAwayEndsMirroringSilently) {
  Fixture f;
  f.terminal.CloseReader();
  // With SIGPIPE at its default this would end the test program.
  f.screen.Refresh();
  EXPECT_FALSE(f.mirror.Active());
  f.screen.WriteChar('x', 0x07);
  f.screen.Refresh();
  f.screen.Sound(400);
  f.mirror.Finish();
  EXPECT_FALSE(f.mirror.Active());
}

// A terminal stopped with Ctrl-S takes nothing: the mirror does not hold
// the door, and once the terminal takes bytes again the screen is drawn
// whole, whatever part of a frame went out before.
TEST(ScreenMirror, AStoppedTerminalIsSkippedAndRedrawnWholeAfterwards) {
  Fixture f;
  ::fcntl(f.terminal.Fd(), F_SETFL, O_NONBLOCK);
  f.screen.Refresh();
  f.terminal.Take();
  const std::string filler(4096, 'x');
  while (::write(f.terminal.Fd(), filler.data(), filler.size()) > 0) {
  }
  f.screen.WriteChar('C', 0x1E);
  f.screen.Refresh();  // the pipe is full: the frame is given up on
  EXPECT_TRUE(f.mirror.Active());
  f.terminal.Take();
  f.screen.GotoXY(1, 2);
  f.screen.Refresh();
  const std::string frame = f.terminal.Take();
  EXPECT_EQ(frame.rfind("\x1b[0m\x1b[2J", 0), 0u) << frame;
}

TEST(WriteAll, DeliversEverythingThroughPartialWritesToANonBlockingPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  std::string sent;
  for (int i = 0; i < 100000; ++i) {
    sent.push_back(static_cast<char>('a' + i % 26));
  }
  std::string received;
  std::thread reader([&] {
    char buf[1000];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
      received.append(buf, static_cast<std::size_t>(n));
    }
  });
  EXPECT_TRUE(WriteAll(fds[1], sent));
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(received, sent);
}

TEST(WriteAll, ReportsAClosedPipeWithoutTheSignal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  EXPECT_FALSE(WriteAll(fds[1], "lost"));
  EXPECT_FALSE(WriteAll(fds[1], "lost again"));
  ::close(fds[1]);
}

}  // namespace
}  // namespace platform
