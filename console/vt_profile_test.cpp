// The vt profile seen as the caller sees it: the same text acted out on the
// local screen by the console's emulator and sent through the profile to a
// VT terminal (libvterm), then compared cell by cell.
#include "console/vt_profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "console/ansi_emulator.h"
#include "console/vterm_fixture.h"
#include "platform/screen/text_screen.h"

namespace console {
namespace {

std::string Glyphs(int from, int to) {
  std::string s;
  for (int b = from; b <= to; ++b) {
    // The bytes the local screen acts on instead of showing.
    if (b == 7 || b == 8 || b == 10 || b == 12 || b == 13 || b == 27) continue;
    s.push_back(static_cast<char>(b));
  }
  return s;
}

// Every sequence and control code the local emulator knows, and the ways a
// sequence fails, with the local meanings that a VT terminal reads
// otherwise: ESC[K clearing the whole line, ESC[m turning bright on, a
// clear that homes, the wrap in column 80 and the scroll it causes.
std::string EverySequence() {
  std::string t;
  t += "Before the form feed\x0c";
  t += "\x1b[44;33mBlue\x1b[2J";  // the whole screen in the pen's colours
  t += "Top left\x1b[5;10HAt five ten\x1b[7;3fWith f\x1b[H!";
  t += "\x1b[10;10H\x1b[2AUp\x1b[BDown\x1b[3CRight\x1b[0DLeft\x1b[AUp\x1b[0BDown";
  t += "\x1b[200;1Hoff the screen\x1b[1;300H stays";
  for (int fg = 0; fg < 8; ++fg) {
    t += "\x1b[" + std::to_string(9 + fg) + ";1H";
    for (int bg = 0; bg < 8; ++bg) {
      t += "\x1b[0;3" + std::to_string(fg) + ";4" + std::to_string(bg) + "mx";
      t += "\x1b[1mB\x1b[5mK\x1b[0m.";
    }
  }
  t += "\x1b[17;1H\x1b[4mlow line\x1b[m bright after ESC[m\x1b[0m \x1b[6mblink\x1b[0m";
  t += " \x1b[7mreverse\x1b[27m back \x1b[8mhidden\x1b[0m \x1b[1;7;32mall\x1b[0m";
  t += "\x1b[18;1HErase to the end of the line\x1b[18;6H\x1b[0K";
  t += "\x1b[19;1HThe whole line goes\x1b[19;5H\x1b[K";
  t += "\x1b[20;1HThe start goes\x1b[20;6H\x1b[1K";
  t += "\x1b[21;1HAll of it\x1b[21;6H\x1b[2K";
  t += "\x1b[12;40H\x1b[1J";  // the screen's start to the cursor
  t += "\x1b[41m\x1b[14;60H\x1b[0J\x1b[0m";
  t += "\x1b[3;1H" + Glyphs(0, 31) + "\x7f";
  t += "\x1b[4;1H" + Glyphs(128, 191) + "\x1b[5;1H" + Glyphs(192, 255);
  t += "\x1b[s\x1b[22;1HSaved\x1b[uback";
  t += "\x1b[?7h\x1b[=3l\x1b[2h";  // modes: ignored
  t += "\x1b[22;10H\x1b[5z unknown \x1b[1;;2H broken \x1bX escape \x1b[123456789m long";
  t += "\x1b[23;1Habc\x08\x08X\rY";
  t += "\x1b[23;75H0123456789";         // wraps in column 80 at once
  t += "\x1b[45m\x1b[25;1HLast row\n";  // scrolls; the row scrolled in is black
  t += "\x1b[25;80HZ";                  // the last cell: the screen scrolls at once
  t += "\x1b[33mafter the scroll";
  t += "\x07\x1b[5\x07";  // a bell, and a bell ending a sequence
  return t;
}

// A text longer than the screen: every line scrolls the one before up.
std::string Scrolling() {
  std::string t = "\x1b[2J";
  for (int i = 1; i <= 40; ++i) {
    t += "\x1b[1;3" + std::to_string(i % 8) + "mLine " + std::to_string(i) + "\x1b[0m\r\n";
  }
  return t;
}

struct Case {
  const char* name;
  std::string text;
  std::uint8_t localRows;
  int terminalRows;
  std::string banner;  // on the terminal before the door's first byte
  bool windowKnown;    // the profile is told the terminal's size
  int compared;        // rows 1 to this are compared
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class VtPicture : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    SetBellClock([] { return std::uint64_t{0}; });
  }
  void TearDown() override { SetBellClock({}); }
};

TEST_P(VtPicture, EveryCellAsOnTheLocalScreen) {
  const Case& c = GetParam();
  platform::ResetScreen(c.localRows);
  StartConsole();
  StartEmulator();
  EmulateText(c.text);

  VtProfile profile(c.localRows);
  if (c.windowKnown) profile.CallerWindow(80, static_cast<std::uint16_t>(c.terminalRows));
  platform::LineBytes line;
  for (const char ch : c.text) profile.Put(static_cast<std::uint8_t>(ch), line);

  VtermScreen terminal(80, c.terminalRows);
  terminal.Write(c.banner);
  terminal.Write(line.View());
  const std::vector<std::string> wrong = terminal.Differences(platform::Screen(), c.compared);
  std::string shown;
  for (std::size_t i = 0; i < wrong.size() && i < 10; ++i) shown += wrong[i] + "\n";
  EXPECT_EQ(wrong.size(), 0u) << shown;
  // The caller's cursor stands where the local one does, when that is on
  // the caller's screen.
  const platform::TextScreen& local = platform::Screen();
  if (local.WhereY() <= c.compared) {
    EXPECT_EQ(terminal.Cursor(),
              std::make_pair(static_cast<int>(local.WhereX()), static_cast<int>(local.WhereY())));
  }
}

const std::string Banner =
    "Trying 127.0.0.1...\r\nConnected to localhost.\r\nEscape character is '^]'.\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, VtPicture,
    ::testing::Values(Case{"EverySequence80x25", EverySequence(), 25, 25, "", false, 25},
                      Case{"EverySequence80x24", EverySequence(), 25, 24, "", true, 24},
                      Case{"EverySequence80x40AfterABanner", EverySequence(), 25, 40, Banner, false,
                           25},
                      Case{"EverySequenceOn43Rows", EverySequence(), 43, 25, "", false, 25},
                      Case{"EverySequenceOn50Rows", EverySequence(), 50, 40, Banner, false, 25},
                      Case{"Scrolling80x25", Scrolling(), 25, 25, "", false, 25},
                      Case{"Scrolling80x24", Scrolling(), 25, 24, "", true, 24},
                      Case{"Scrolling80x40AfterABanner", Scrolling(), 25, 40, Banner, false, 25},
                      Case{"ScrollingOn50Rows", Scrolling(), 50, 25, "", false, 25}),
    [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

// Streams of every kind of byte a template or a caller's name can bring,
// mixed at random (a fixed seed per row): sequences whole, cut short and
// broken, control codes, glyphs, long runs that wrap and scroll.
std::string RandomStream(std::uint32_t seed, std::size_t size) {
  auto next = [&seed] {
    seed = seed * 1103515245U + 12345U;
    return (seed >> 16) & 0x7FFFU;
  };
  static const char* const Pieces[] = {
      "\x1b[", ";", "H", "f", "A",  "B",  "C",    "D",    "J",    "K",    "m", "s",   "u",
      "h",     "l", "?", "=", "\r", "\n", "\x08", "\x0c", "\x07", "\x1b", "z", "\r\n"};
  std::string s;
  while (s.size() < size) {
    switch (next() % 6) {
      case 0:
        s += Pieces[next() % (sizeof Pieces / sizeof Pieces[0])];
        break;
      case 1:
        s += std::to_string(next() % 60);
        break;
      case 2:
        s += static_cast<char>(next() % 256);
        break;
      case 3:
        s += "\x1b[" + std::to_string(next() % 27) + ";" + std::to_string(next() % 82) + "H";
        break;
      default:
        s += "Some words of text, long enough to reach the last column now and then. ";
        break;
    }
  }
  return s;
}

TEST(VtProfile, RandomStreamsShowAsOnTheLocalScreen) {
  SetBellClock([] { return std::uint64_t{0}; });
  for (const std::uint32_t seed : {1U, 2U, 3U, 4U, 5U, 6U, 7U, 8U}) {
    for (const std::uint8_t rows : {std::uint8_t{25}, std::uint8_t{50}}) {
      const std::string text = RandomStream(seed, 6000);
      platform::ResetScreen(rows);
      StartConsole();
      StartEmulator();
      EmulateText(text);
      VtProfile profile(rows);
      platform::LineBytes line;
      for (const char ch : text) profile.Put(static_cast<std::uint8_t>(ch), line);
      VtermScreen terminal(80, 25);
      terminal.Write(line.View());
      const std::vector<std::string> wrong = terminal.Differences(platform::Screen(), 25);
      EXPECT_EQ(wrong.size(), 0u) << "seed " << seed << " rows " << int{rows} << ": "
                                  << (wrong.empty() ? "" : wrong.front());
    }
  }
  SetBellClock({});
}

// A caller whose window grows while the door sends (the telnet client's
// report came late) sees the rows that came into view as the local screen
// has them, though the door never wrote them again: whatever the terminal
// had there is overwritten.
TEST(VtProfile, RowsComingIntoViewAreSent) {
  SetBellClock([] { return std::uint64_t{0}; });
  for (const std::uint32_t seed : {11U, 12U, 13U}) {
    const std::string text = RandomStream(seed, 6000);
    const std::size_t half = text.size() / 2;
    platform::ResetScreen(25);
    StartConsole();
    StartEmulator();
    EmulateText(text);
    VtProfile profile;
    profile.CallerWindow(80, 10);
    platform::LineBytes line;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (i == half) profile.CallerWindow(80, 25);
      profile.Put(static_cast<std::uint8_t>(text[i]), line);
    }
    VtermScreen terminal(80, 25);
    terminal.Write(std::string(std::size_t{25} * 80, 'x'));  // what the terminal had
    terminal.Write(line.View());
    const std::vector<std::string> wrong = terminal.Differences(platform::Screen(), 25);
    EXPECT_EQ(wrong.size(), 0u) << "seed " << seed << ": " << (wrong.empty() ? "" : wrong.front());
  }
  SetBellClock({});
}

TEST(VtProfile, BrightnessIsBothBoldAndTheBrightColour) {
  struct Row {
    std::uint8_t attr;
    const char* sgr;
  };
  for (const Row& row : {Row{0x07, "\x1b[0;37;40m"}, Row{0x1E, "\x1b[0;1;33;93;44m"},
                         Row{0x08, "\x1b[0;1;30;90;40m"}, Row{0xCF, "\x1b[0;1;5;37;97;41m"},
                         Row{0x70, "\x1b[0;30;47m"}}) {
    EXPECT_EQ(VtProfile::Sgr(row.attr), row.sgr) << int{row.attr};
  }
}

TEST(VtProfile, EachBellPassesThrough) {
  SetBellClock([] { return std::uint64_t{0}; });
  VtProfile profile;
  platform::LineBytes line;
  for (const char ch : std::string("a\x07\x07 b\x1b[\x07 c\x1b\x07")) {
    profile.Put(static_cast<std::uint8_t>(ch), line);
  }
  EXPECT_EQ(std::count(line.View().begin(), line.View().end(), '\a'), 4);
  SetBellClock({});
}

TEST(VtProfile, AGlyphGoesOutWithItsOwnByte) {
  VtProfile profile;
  platform::LineBytes line;
  profile.Put('A', line);
  EXPECT_EQ(line.View().back(), 'A');
  line.Clear();
  profile.Put(0xB0, line);
  EXPECT_EQ(line.View(), platform::Cp437Utf8(0xB0));
  line.Clear();
  for (const char ch : std::string("\x1b[3")) profile.Put(static_cast<std::uint8_t>(ch), line);
  EXPECT_EQ(line.View(), "");  // a sequence not yet ended shows nothing
  profile.Put('C', line);
  EXPECT_EQ(line.View(), "\x1b[1;6H");
}

}  // namespace
}  // namespace console
