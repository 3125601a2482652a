#include "platform/screen/mirror.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/cp437.h"
#include "platform/base/signals.h"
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

// The sysop's terminal gets at most one frame per interval: changes made
// within it wait for the frame that is due, which shows only how the screen
// stands then, and the end shows whatever still waits.
TEST(ScreenMirror, FramesAreDrawnAtMostOncePerIntervalAndTheLastIsNeverLost) {
  PipeTerminal t;
  TextScreen s(3, 2);
  std::int64_t now = 1000;
  ScreenMirror m(s, t.Fd(), -1, FramePacing{[&now] { return now; }, 100});
  s.SetObserver(&m);
  Write(s, "A", 0x07);
  s.Refresh();
  EXPECT_NE(t.Take(), "");
  Write(s, "x", 0x07);
  s.Refresh();
  s.GotoXY(2, 1);
  Write(s, "y", 0x07);
  s.Refresh();
  EXPECT_EQ(t.Take(), "");
  EXPECT_TRUE(m.Pending());
  EXPECT_EQ(m.DueAt(), 1100);
  now = 1099;
  m.ShowDue();
  EXPECT_EQ(t.Take(), "");
  now = 1100;
  m.ShowDue();
  // Only the cell that changed, as it stands now: "x" was never shown.
  EXPECT_EQ(t.Take(), "\x1b[1;2H\x1b[0;37;40my\x1b[1;3H");
  EXPECT_FALSE(m.Pending());
  m.ShowDue();
  EXPECT_EQ(t.Take(), "");
  // A change long after the last frame is drawn at once.
  now = 5000;
  Write(s, "z", 0x1E);
  s.Refresh();
  EXPECT_EQ(t.Take(), "\x1b[1;3H\x1b[0;93;44mz\x1b[2;1H");
  // One that waits is shown by Finish, whatever the clock says.
  s.GotoXY(1, 2);
  Write(s, "q", 0x07);
  s.Refresh();
  EXPECT_EQ(t.Take(), "");
  m.Finish();
  EXPECT_EQ(t.Take(), "\x1b[2;1H\x1b[0;37;40mq\x1b[2;2H\x1b[0m\x1b[3;1H\n");
}

bool Blocked(int signal) {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, signal) == 1;
}

bool PendingSignal(int signal) {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, signal) == 1;
}

// The mirror holds SIGPIPE back for as long as it runs, and nothing else: a
// host's SIGTERM still reaches the run's handler while the screen is shown.
TEST(ScreenMirror, HoldsBackOnlyThePipeSignalForItsLife) {
  ASSERT_FALSE(Blocked(SIGPIPE));
  {
    PipeTerminal t;
    TextScreen s(3, 2);
    ScreenMirror m(s, t.Fd(), -1);
    EXPECT_TRUE(Blocked(SIGPIPE));
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) EXPECT_FALSE(Blocked(signal)) << signal;
    CatchEndSignals();
    ::raise(SIGTERM);
    EXPECT_EQ(EndSignalCount(), 1);
    ReleaseEndSignals();
    ForgetEndSignals();
    // SIGPIPE at its default again: the signal a write to the closed
    // terminal raises must be gone before the mask is given back.
    t.CloseReader();
    s.WriteChar('x', 0x07);
    m.Refresh();
    EXPECT_FALSE(m.Active());
    EXPECT_FALSE(PendingSignal(SIGPIPE));
  }
  EXPECT_FALSE(Blocked(SIGPIPE));
}

// A pty of a size the test sets, standing in for the sysop's terminal: the
// mirror writes to Fd(), Take() reads what came through at the far side.
class PtyTerminal {
 public:
  PtyTerminal(std::uint16_t columns, std::uint16_t rows) {
    winsize size{rows, columns, 0, 0};
    EXPECT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
    // Raw, so a newline arrives as the mirror wrote it.
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
  }
  ~PtyTerminal() {
    ::close(slave_);
    ::close(master_);
  }
  PtyTerminal(const PtyTerminal&) = delete;
  PtyTerminal& operator=(const PtyTerminal&) = delete;
  int Fd() const { return slave_; }
  // What the window manager does when the sysop drags the window's edge.
  void Resize(std::uint16_t columns, std::uint16_t rows) {
    winsize size{rows, columns, 0, 0};
    EXPECT_EQ(::ioctl(master_, TIOCSWINSZ, &size), 0);
  }
  // The pty hands bytes to the other side a moment after they were written:
  // a marker the mirror never writes (it sends no control code but ESC, BEL
  // and LF) goes behind them, and everything up to it is what was written.
  std::string Take() {
    constexpr char kMarker = '\x01';
    EXPECT_EQ(::write(slave_, &kMarker, 1), 1);
    std::string out;
    char buf[4096];
    while (out.empty() || out.back() != kMarker) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 10000) != 1) {
        ADD_FAILURE() << "the marker never came through";
        return out;
      }
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) {
        ADD_FAILURE() << "the pty closed";
        return out;
      }
      out.append(buf, static_cast<std::size_t>(n));
    }
    out.pop_back();
    return out;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

// What a terminal of a given size shows after a stream of bytes, as the
// VT100 family does with automatic margins: a glyph in the last column
// leaves the cursor on it, and only a further glyph wraps. Counts what
// would spoil the mirror's picture: a wrap, a move off the terminal, a
// scroll.
class TerminalPicture {
 public:
  TerminalPicture(int columns, int rows)
      : columns_(columns), rows_(rows), cells_(static_cast<std::size_t>(columns * rows), " ") {}

  void Feed(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      if (b == 0x1b && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        std::size_t end = i + 2;
        while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7E)) ++end;
        ASSERT_LT(end, bytes.size()) << "a sequence cut short";
        Csi(bytes.substr(i + 2, end - i - 2), bytes[end]);
        i = end + 1;
      } else if (b == '\n') {
        pendingWrap_ = false;
        LineFeed();
        ++i;
      } else if (b == '\a') {
        ++i;
      } else {
        ASSERT_GE(b, 0x20) << "a control code on the terminal";
        const std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        Put(bytes.substr(i, length));
        i += length;
      }
    }
  }

  const std::string& At(int column, int row) const {
    return cells_[static_cast<std::size_t>((row - 1) * columns_ + column - 1)];
  }
  int Row() const { return row_; }
  int Column() const { return column_; }
  int wraps = 0;
  int scrolls = 0;
  int movesOff = 0;

 private:
  void Csi(std::string_view params, char final) {
    if (final == 'H') {
      int row = 1;
      int column = 1;
      std::sscanf(std::string(params).c_str(), "%d;%d", &row, &column);
      if (row > rows_ || column > columns_) ++movesOff;
      row_ = std::min(row, rows_);
      column_ = std::min(column, columns_);
      pendingWrap_ = false;
    } else if (final == 'J' && params == "2") {
      std::fill(cells_.begin(), cells_.end(), " ");
    }
    // Colours and the cursor's visibility move nothing.
  }
  void LineFeed() {
    if (row_ == rows_) {
      ++scrolls;
    } else {
      ++row_;
    }
  }
  void Put(std::string_view glyph) {
    if (pendingWrap_) {
      ++wraps;
      pendingWrap_ = false;
      column_ = 1;
      LineFeed();
    }
    cells_[static_cast<std::size_t>((row_ - 1) * columns_ + column_ - 1)] = glyph;
    if (column_ == columns_) {
      pendingWrap_ = true;
    } else {
      ++column_;
    }
  }

  int columns_;
  int rows_;
  std::vector<std::string> cells_;
  int row_ = 1;
  int column_ = 1;
  bool pendingWrap_ = false;
};

// A screen where every cell tells where it is: a picture moved by one
// column or one row does not match.
std::string Pattern(int column, int row) {
  return std::string(1, static_cast<char>('!' + (column * 7 + row * 11) % 90));
}

void Fill(TextScreen& s) {
  for (int r = 1; r <= s.Rows(); ++r) {
    for (int c = 1; c <= s.Columns(); ++c) {
      s.At(c, r) = Cell{static_cast<std::uint8_t>(Pattern(c, r)[0]), 0x1E};
    }
  }
}

// Shows that the picture has the screen in its top-left columns by rows, and
// the terminal's own blank beyond.
void ExpectShown(const TerminalPicture& p, int terminalColumns, int terminalRows, int columns,
                 int rows) {
  for (int r = 1; r <= terminalRows; ++r) {
    for (int c = 1; c <= terminalColumns; ++c) {
      ASSERT_EQ(p.At(c, r), c <= columns && r <= rows ? Pattern(c, r) : " ")
          << "column " << c << " row " << r;
    }
  }
  EXPECT_EQ(p.wraps, 0);
  EXPECT_EQ(p.scrolls, 0);
  EXPECT_EQ(p.movesOff, 0);
}

std::string TooSmall(int columns, int rows, int screenRows) {
  return "kelvarin: the terminal is " + std::to_string(columns) + "x" + std::to_string(rows) +
         ", the local screen needs 80x" + std::to_string(screenRows) + ": showing what fits\n";
}

struct FitCase {
  std::uint16_t columns;  // the terminal's
  std::uint16_t rows;
  std::uint8_t screenRows;
  int shownColumns;
  int shownRows;
  bool tooSmall;
  int finishRow;  // where Finish leaves the cursor, before its newline
};

class MirrorFitTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(MirrorFitTest, ShowsTheTopLeftOfTheScreenThatFitsAndNothingBeyond) {
  const FitCase& k = GetParam();
  PtyTerminal t(k.columns, k.rows);
  PipeTerminal notes;
  TextScreen s(k.screenRows);
  Fill(s);
  s.GotoXY(80, k.screenRows);  // the far corner, beyond a small terminal's edge
  ScreenMirror m(s, t.Fd(), notes.Fd());
  s.SetObserver(&m);
  s.Refresh();
  TerminalPicture p(k.columns, k.rows);
  p.Feed(t.Take());
  ExpectShown(p, k.columns, k.rows, k.shownColumns, k.shownRows);
  EXPECT_EQ(p.Column(), k.shownColumns);
  EXPECT_EQ(p.Row(), k.shownRows);
  EXPECT_EQ(notes.Take(), k.tooSmall ? TooSmall(k.columns, k.rows, k.screenRows) : "");

  // Changes all over the screen: those in view are shown, in their place.
  for (int r = 1; r <= s.Rows(); r += 3) {
    for (int c = 1; c <= s.Columns(); ++c) {
      s.At(c, r) = Cell{'#', 0x4F};
    }
  }
  s.GotoXY(1, 1);
  s.Refresh();
  p.Feed(t.Take());
  for (int r = 1; r <= k.shownRows; ++r) {
    for (int c = 1; c <= k.shownColumns; ++c) {
      ASSERT_EQ(p.At(c, r), r % 3 == 1 ? "#" : Pattern(c, r)) << "column " << c << " row " << r;
    }
  }
  EXPECT_EQ(p.wraps + p.scrolls + p.movesOff, 0);

  m.Finish();
  const std::string end = t.Take();
  const std::string last = "\x1b[" + std::to_string(k.finishRow) + ";1H\n";
  ASSERT_GE(end.size(), last.size());
  EXPECT_EQ(end.substr(end.size() - last.size()), last);
  p.Feed(end);
  EXPECT_EQ(p.movesOff, 0);
  // Only a newline on the last row scrolls, to give the prompt a line.
  EXPECT_EQ(p.scrolls, k.finishRow == k.rows ? 1 : 0);
  EXPECT_EQ(notes.Take(), "");  // said once, at the first frame
}

INSTANTIATE_TEST_SUITE_P(
    ScreenMirror, MirrorFitTest,
    ::testing::Values(FitCase{60, 20, 25, 60, 20, true, 20},    //
                      FitCase{80, 24, 25, 80, 24, true, 24},    // one row short
                      FitCase{79, 25, 25, 79, 25, true, 25},    // one column short
                      FitCase{120, 10, 25, 80, 10, true, 10},   // wide enough, too low
                      FitCase{40, 60, 25, 40, 25, true, 26},    // high enough, too narrow
                      FitCase{80, 25, 25, 80, 25, false, 25},   // just right
                      FitCase{100, 30, 25, 80, 25, false, 26},  // room to spare
                      FitCase{80, 50, 50, 80, 50, false, 50},   // KELVARIN_ROWS=50
                      FitCase{132, 60, 50, 80, 50, false, 51},  //
                      FitCase{80, 25, 50, 80, 25, true, 25},    // 50 rows on 25
                      FitCase{80, 43, 43, 80, 43, false, 43}));

// A pty that nobody gave a size says 0x0; like a pipe, it gets every cell.
// Fewer frames change nothing of how the screen ends on the terminal: a
// scrolling screen shown at its pace leaves the picture that a mirror
// drawing every change leaves, and that is the screen's own.
TEST(ScreenMirror, APacedMirrorEndsOnThePictureOfOneThatDrawsEveryChange) {
  TextScreen s(10, 4);
  PipeTerminal everyPipe;
  PipeTerminal pacedPipe;
  std::int64_t now = 0;
  ScreenMirror every(s, everyPipe.Fd(), -1);
  ScreenMirror paced(s, pacedPipe.Fd(), -1, FramePacing{[&now] { return now; }, 100});
  TerminalPicture everyPicture(10, 4);
  TerminalPicture pacedPicture(10, 4);
  int pacedFrames = 0;
  for (int line = 0; line < 60; ++line) {
    Write(s, "line " + std::to_string(line * 37), static_cast<std::uint8_t>(line));
    if (line % 3 != 0) Write(s, "\r\n", 0x07);
    every.Refresh();
    paced.Refresh();
    everyPicture.Feed(everyPipe.Take());
    const std::string frame = pacedPipe.Take();
    pacedFrames += frame.empty() ? 0 : 1;
    pacedPicture.Feed(frame);
    now += 7;
  }
  every.Finish();
  paced.Finish();
  everyPicture.Feed(everyPipe.Take());
  pacedPicture.Feed(pacedPipe.Take());
  EXPECT_LT(pacedFrames, 10);
  for (int row = 1; row <= 4; ++row) {
    for (int column = 1; column <= 10; ++column) {
      EXPECT_EQ(pacedPicture.At(column, row), everyPicture.At(column, row)) << column << "," << row;
      std::string glyph;
      AppendUtf8(glyph, Cp437Glyph(s.At(column, row).ch));
      EXPECT_EQ(pacedPicture.At(column, row), glyph) << column << "," << row;
    }
  }
  EXPECT_EQ(pacedPicture.Row(), everyPicture.Row());
}

TEST(ScreenMirror, ATerminalWithoutASizeGetsTheWholeScreenAsAPipeDoes) {
  PtyTerminal t(0, 0);
  PipeTerminal pipe;
  PipeTerminal notes;
  TextScreen s;
  Fill(s);
  s.GotoXY(80, 25);
  ScreenMirror onPty(s, t.Fd(), notes.Fd());
  ScreenMirror onPipe(s, pipe.Fd(), notes.Fd());
  onPty.Refresh();
  onPipe.Refresh();
  onPty.Finish();
  onPipe.Finish();
  const std::string shown = t.Take();
  EXPECT_EQ(shown, pipe.Take());
  EXPECT_NE(shown.find("\x1b[25;80H"), std::string::npos);
  EXPECT_EQ(notes.Take(), "");
}

TEST(ScreenMirror, AResizedTerminalIsDrawnWholeAtTheNextFrame) {
  PtyTerminal t(60, 20);
  PipeTerminal notes;
  TextScreen s;
  Fill(s);
  ScreenMirror m(s, t.Fd(), notes.Fd());
  m.Refresh();
  t.Take();
  EXPECT_EQ(notes.Take(), TooSmall(60, 20, 25));

  // The kernel tells the terminal's foreground process group; the test's pty
  // has none, so the test sends the signal itself.
  t.Resize(80, 25);
  ASSERT_EQ(::raise(SIGWINCH), 0);
  m.Refresh();  // the screen is as it was; the terminal is not
  std::string frame = t.Take();
  EXPECT_EQ(frame.rfind("\x1b[0m\x1b[2J", 0), 0u);
  TerminalPicture grown(80, 25);
  grown.Feed(frame);
  ExpectShown(grown, 80, 25, 80, 25);
  m.Refresh();
  EXPECT_EQ(t.Take(), "");

  // Small again: cut again, and the sysop is not told twice.
  t.Resize(70, 22);
  ASSERT_EQ(::raise(SIGWINCH), 0);
  m.Refresh();
  frame = t.Take();
  EXPECT_EQ(frame.rfind("\x1b[0m\x1b[2J", 0), 0u);
  TerminalPicture shrunk(70, 22);
  shrunk.Feed(frame);
  ExpectShown(shrunk, 70, 22, 70, 22);
  m.Finish();
  EXPECT_EQ(notes.Take(), "");
}

// With stderr on the mirror's own terminal the next frame would wipe the
// note out: it is said after the last one, below the screen.
TEST(ScreenMirror, ANoteForItsOwnTerminalWaitsForTheEnd) {
  PtyTerminal t(60, 20);
  TextScreen s;
  const int err = ::open(::ttyname(t.Fd()), O_WRONLY | O_NOCTTY);
  ASSERT_GE(err, 0);
  ScreenMirror m(s, t.Fd(), err);
  m.Refresh();
  EXPECT_EQ(t.Take().find("kelvarin"), std::string::npos);
  m.Finish();
  const std::string end = "\x1b[20;1H\n" + TooSmall(60, 20, 25);
  const std::string out = t.Take();
  ASSERT_GE(out.size(), end.size());
  EXPECT_EQ(out.substr(out.size() - end.size()), end);
  ::close(err);
}

void SomeoneElsesHandler(int) {}

sighandler_t ResizeHandler() {
  struct sigaction now {};
  ::sigaction(SIGWINCH, nullptr, &now);
  return now.sa_handler;
}

TEST(ScreenMirror, FollowsResizesOnlyWhileItRuns) {
  struct sigaction theirs {};
  theirs.sa_handler = SomeoneElsesHandler;
  sigemptyset(&theirs.sa_mask);
  struct sigaction saved {};
  ASSERT_EQ(::sigaction(SIGWINCH, &theirs, &saved), 0);
  PtyTerminal t(80, 25);
  PipeTerminal pipe;
  TextScreen s;
  {
    ScreenMirror onPipe(s, pipe.Fd());  // a pipe has no window to follow
    EXPECT_EQ(ResizeHandler(), SomeoneElsesHandler);
    ScreenMirror m(s, t.Fd());
    struct sigaction ours {};
    ::sigaction(SIGWINCH, nullptr, &ours);
    EXPECT_NE(ours.sa_handler, SomeoneElsesHandler);
    EXPECT_NE(ours.sa_flags & SA_RESTART, 0);
    m.Finish();
    EXPECT_EQ(ResizeHandler(), SomeoneElsesHandler);
  }
  {
    // Two at once: the first to end leaves the other following; dropped
    // without Finish, the last one still gives the handler back.
    ScreenMirror a(s, t.Fd());
    ScreenMirror b(s, t.Fd());
    a.Finish();
    EXPECT_NE(ResizeHandler(), SomeoneElsesHandler);
  }
  EXPECT_EQ(ResizeHandler(), SomeoneElsesHandler);
  t.Take();
  ::sigaction(SIGWINCH, &saved, nullptr);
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
