#include "platform/screen/text_screen.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace {

// What the screen told its observer, in order: "R" for a refresh, "S<hz>"
// for the speaker.
class RecordingObserver : public ScreenObserver {
 public:
  void Refresh() override { events.push_back("R"); }
  void Speaker(std::uint16_t hz) override { events.push_back("S" + std::to_string(hz)); }
  std::vector<std::string> events;
};

void Write(TextScreen& s, std::string_view text, std::uint8_t attr = 0x07) {
  for (char c : text) {
    s.WriteChar(static_cast<std::uint8_t>(c), attr);
  }
}

// The characters of one row, as bytes.
std::string RowText(const TextScreen& s, int row) {
  std::string out;
  for (int c = 1; c <= s.Columns(); ++c) {
    out.push_back(static_cast<char>(s.At(c, row).ch));
  }
  return out;
}

struct CellCheck {
  int column, row;
  std::uint8_t ch, attr;
};

struct ConsoleCase {
  const char* name;
  std::function<void(TextScreen&)> act;
  int cursorColumn, cursorRow;
  std::vector<CellCheck> cells;
};

class ConsoleOperations : public ::testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleOperations, LeaveCellsAndCursorAsThePcDoes) {
  const ConsoleCase& c = GetParam();
  TextScreen s;
  c.act(s);
  EXPECT_EQ(s.WhereX(), c.cursorColumn);
  EXPECT_EQ(s.WhereY(), c.cursorRow);
  for (const CellCheck& cell : c.cells) {
    SCOPED_TRACE("cell " + std::to_string(cell.column) + "," + std::to_string(cell.row));
    EXPECT_EQ(s.At(cell.column, cell.row).ch, cell.ch);
    EXPECT_EQ(s.At(cell.column, cell.row).attr, cell.attr);
  }
}

const ConsoleCase kConsoleCases[] = {
    {"TextAdvancesTheCursor",
     [](TextScreen& s) { Write(s, "AB", 0x1E); },
     3,
     1,
     {{1, 1, 'A', 0x1E}, {2, 1, 'B', 0x1E}, {3, 1, ' ', 0x07}}},
    {"LastColumnWrapsAtOnce",
     [](TextScreen& s) {
       s.GotoXY(79, 3);
       Write(s, "xy");
     },
     1,
     4,
     {{79, 3, 'x', 0x07}, {80, 3, 'y', 0x07}, {1, 4, ' ', 0x07}}},
    {"WrapContinuesOnTheNextRow",
     [](TextScreen& s) {
       s.GotoXY(80, 1);
       Write(s, "ab", 0x02);
     },
     2,
     2,
     {{80, 1, 'a', 0x02}, {1, 2, 'b', 0x02}}},
    {"BottomRightCellScrollsAtOnce",
     [](TextScreen& s) {
       Write(s, "top");
       s.GotoXY(80, 25);
       s.WriteChar('Z', 0x1F);
     },
     1,
     25,
     // "top" has left the screen; Z stands one row up; the new row is
     // blank in the attribute of the character that scrolled it in.
     {{1, 1, ' ', 0x07}, {80, 24, 'Z', 0x1F}, {1, 25, ' ', 0x1F}, {80, 25, ' ', 0x1F}}},
    {"LineFeedOnTheBottomRowScrollsInTheGivenAttribute",
     [](TextScreen& s) {
       Write(s, "one\r\ntwo");
       s.GotoXY(5, 25);
       Write(s, "end");
       s.WriteChar(10, 0x40);
     },
     8,
     25,
     {{1, 1, 't', 0x07}, {5, 24, 'e', 0x07}, {1, 25, ' ', 0x40}, {80, 25, ' ', 0x40}}},
    {"CarriageReturnGoesToColumnOne",
     [](TextScreen& s) {
       s.GotoXY(40, 7);
       s.WriteChar(13, 0x07);
     },
     1,
     7,
     {{40, 7, ' ', 0x07}}},
    {"LineFeedKeepsTheColumn",
     [](TextScreen& s) {
       s.GotoXY(40, 7);
       s.WriteChar(10, 0x07);
     },
     40,
     8,
     {{40, 7, ' ', 0x07}}},
    {"BackspaceMovesLeftWithoutErasing",
     [](TextScreen& s) {
       Write(s, "abc");
       s.WriteChar(8, 0x07);
     },
     3,
     1,
     {{3, 1, 'c', 0x07}}},
    {"BackspaceStaysInColumnOne",
     [](TextScreen& s) {
       s.GotoXY(1, 5);
       s.WriteChar(8, 0x07);
     },
     1,
     5,
     {}},
    {"BackspaceDoesNotGoBackAcrossRows",
     [](TextScreen& s) {
       s.GotoXY(80, 5);
       Write(s, "x\b");
     },
     1,
     6,
     {{80, 5, 'x', 0x07}}},
    {"BelLeavesCellsAndCursor", [](TextScreen& s) { Write(s, "a\a"); }, 2, 1, {{2, 1, ' ', 0x07}}},
    {"OtherControlCodesAreGlyphs",
     [](TextScreen& s) {
       for (int ch : {0, 1, 9, 11, 12, 26, 27, 127, 255}) {
         s.WriteChar(static_cast<std::uint8_t>(ch), 0x0C);
       }
     },
     10,
     1,
     {{1, 1, 0, 0x0C},
      {2, 1, 1, 0x0C},
      {3, 1, 9, 0x0C},
      {4, 1, 11, 0x0C},
      {5, 1, 12, 0x0C},
      {6, 1, 26, 0x0C},
      {7, 1, 27, 0x0C},
      {8, 1, 127, 0x0C},
      {9, 1, 255, 0x0C}}},
    {"ClearScreenBlanksInTheAttributeAndHomes",
     [](TextScreen& s) {
       Write(s, "text");
       s.GotoXY(50, 20);
       s.ClearScreen(0x17);
     },
     1,
     1,
     {{1, 1, ' ', 0x17}, {50, 20, ' ', 0x17}, {80, 25, ' ', 0x17}}},
    {"ClearToEndOfLineKeepsTheCursor",
     [](TextScreen& s) {
       Write(s, "abcdef\r\nnext");
       s.GotoXY(3, 1);
       s.ClearToEndOfLine(0x20);
     },
     3,
     1,
     {{2, 1, 'b', 0x07},
      {3, 1, ' ', 0x20},
      {6, 1, ' ', 0x20},
      {80, 1, ' ', 0x20},
      {1, 2, 'n', 0x07}}},
    {"ClearToEndOfLineInTheLastColumn",
     [](TextScreen& s) {
       s.GotoXY(80, 2);
       s.ClearToEndOfLine(0x30);
     },
     80,
     2,
     {{79, 2, ' ', 0x07}, {80, 2, ' ', 0x30}, {1, 3, ' ', 0x07}}},
};

std::string CaseName(const ::testing::TestParamInfo<ConsoleCase>& param) {
  return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(TextScreen, ConsoleOperations, ::testing::ValuesIn(kConsoleCases),
                         CaseName);

struct GotoCase {
  int rows, column, row;
  bool moves;
};

class GotoXY : public ::testing::TestWithParam<GotoCase> {};

TEST_P(GotoXY, MovesOnlyInsideTheScreen) {
  const GotoCase& c = GetParam();
  TextScreen s(static_cast<std::uint8_t>(c.rows));
  s.GotoXY(10, 5);
  s.GotoXY(c.column, c.row);
  EXPECT_EQ(s.WhereX(), c.moves ? c.column : 10);
  EXPECT_EQ(s.WhereY(), c.moves ? c.row : 5);
}

INSTANTIATE_TEST_SUITE_P(TextScreen, GotoXY,
                         ::testing::Values(GotoCase{25, 1, 1, true}, GotoCase{25, 80, 25, true},
                                           GotoCase{25, 0, 1, false}, GotoCase{25, 81, 1, false},
                                           GotoCase{25, 1, 0, false}, GotoCase{25, 1, 26, false},
                                           GotoCase{25, -1, -1, false},
                                           GotoCase{25, 256 + 5, 3, false},
                                           GotoCase{43, 1, 43, true}, GotoCase{43, 1, 44, false},
                                           GotoCase{50, 80, 50, true},
                                           GotoCase{50, 80, 51, false}));

struct RowsCase {
  std::uint8_t rows;
  std::uint16_t mode;
};

class ScreenRows : public ::testing::TestWithParam<RowsCase> {};

TEST_P(ScreenRows, TallScreensUseTheFontModeAndScrollAtTheirBottom) {
  const RowsCase& c = GetParam();
  TextScreen s(c.rows);
  EXPECT_EQ(s.Rows(), c.rows);
  EXPECT_EQ(s.Columns(), 80);
  EXPECT_EQ(s.VideoMode(), c.mode);
  EXPECT_EQ(s.Cells().size(), 80u * c.rows);
  Write(s, "first");
  s.GotoXY(1, c.rows);
  Write(s, "last\n", 0x07);
  EXPECT_EQ(s.WhereY(), c.rows);
  // One scroll has taken the first row off the screen.
  EXPECT_EQ(RowText(s, 1).substr(0, 5), "     ");
  EXPECT_EQ(RowText(s, c.rows - 1).substr(0, 4), "last");
}

INSTANTIATE_TEST_SUITE_P(TextScreen, ScreenRows,
                         ::testing::Values(RowsCase{25, TextModeCo80},
                                           RowsCase{43, TextModeCo80 | TextModeFont8x8},
                                           RowsCase{50, TextModeCo80 | TextModeFont8x8}));

struct ModeCase {
  std::uint8_t startRows;
  std::uint16_t mode;
  std::uint8_t rows;
};

class SetTextMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(SetTextMode, ClearsToGreyOnBlackHomesAndSizesTheScreen) {
  const ModeCase& c = GetParam();
  TextScreen s(c.startRows);
  Write(s, "old text", 0x4F);
  s.GotoXY(30, 20);
  s.SetCursorShape(0x2000);
  s.SetTextMode(c.mode);
  EXPECT_EQ(s.VideoMode(), c.mode);
  EXPECT_EQ(s.Rows(), c.rows);
  EXPECT_EQ(s.Cells().size(), 80u * c.rows);
  EXPECT_EQ(s.WhereX(), 1);
  EXPECT_EQ(s.WhereY(), 1);
  EXPECT_EQ(s.CursorShape(), DefaultCursorShape);
  for (const Cell& cell : s.Cells()) {
    ASSERT_EQ(cell.ch, ' ');
    ASSERT_EQ(cell.attr, 0x07);
  }
}

INSTANTIATE_TEST_SUITE_P(TextScreen, SetTextMode,
                         ::testing::Values(ModeCase{25, TextModeCo80, 25},
                                           ModeCase{50, TextModeCo80, 25},
                                           ModeCase{43, TextModeCo80, 25},
                                           ModeCase{25, TextModeCo80 | TextModeFont8x8, 50},
                                           ModeCase{43, TextModeCo80 | TextModeFont8x8, 43},
                                           // The monochrome mode is 80 by 25 as well.
                                           ModeCase{50, 7, 25}));

TEST(TextScreen, SmallScreenKeepsItsSizeAndWrapsAtItsOwnEdge) {
  TextScreen s(3, 2);
  EXPECT_EQ(s.Columns(), 3);
  EXPECT_EQ(s.Rows(), 2);
  Write(s, "abcdefg");
  EXPECT_EQ(RowText(s, 1), "def");
  EXPECT_EQ(RowText(s, 2), "g  ");
  EXPECT_EQ(s.WhereX(), 2);
  EXPECT_EQ(s.WhereY(), 2);
  s.SetTextMode(TextModeCo80);
  EXPECT_EQ(s.Rows(), 2);
}

TEST(TextScreen, RefreshReachesTheObserverOnlyAfterAChange) {
  TextScreen s;
  RecordingObserver o;
  s.Refresh();  // no observer yet: nothing to tell
  s.SetObserver(&o);
  s.Refresh();  // a new observer sees the screen once
  s.Refresh();
  Write(s, "x");
  s.Refresh();
  s.Refresh();
  s.GotoXY(5, 5);
  s.Refresh();
  s.GotoXY(500, 5);  // ignored, but the screen need not know that it changed nothing
  EXPECT_EQ(o.events, (std::vector<std::string>{"R", "R", "R"}));
}

TEST(TextScreen, SpeakerChangesReachTheObserverAtOnce) {
  TextScreen s;
  RecordingObserver o;
  s.SetObserver(&o);
  s.Sound(400);
  EXPECT_EQ(s.SpeakerHz(), 400);
  s.Sound(300);
  s.NoSound();
  EXPECT_EQ(s.SpeakerHz(), 0);
  s.WriteChar(7, 0x07);  // the BIOS beep switches the speaker on and off by itself
  EXPECT_EQ(o.events, (std::vector<std::string>{"S400", "S300", "S0", "S800", "S0"}));
}

TEST(TextScreen, ResetScreenBuildsTheMachineScreenAfresh) {
  ResetScreen(43);
  Screen().WriteChar('q', 0x07);
  EXPECT_EQ(Screen().Rows(), 43);
  ResetScreen(25);
  EXPECT_EQ(Screen().Rows(), 25);
  EXPECT_EQ(Screen().At(1, 1).ch, ' ');
  EXPECT_EQ(Screen().WhereX(), 1);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// A run written in one piece leaves the screen exactly as the same bytes
// written one by one: across the last column, the bottom-right cell and a
// scroll, from every starting column of the bottom rows.
TEST(TextScreen, GlyphRunsWriteAsSingleCharactersDo) {
  std::string run;
  for (int i = 0; i < 200; ++i) run.push_back(static_cast<char>(0x20 + (i * 7) % 0xDF));
  for (const int column : {1, 2, 40, 79, 80}) {
    for (const std::size_t length :
         {std::size_t{1}, std::size_t{80}, std::size_t{81}, run.size()}) {
      TextScreen one(4, 3);
      TextScreen many(4, 3);
      TextScreen wideOne;
      TextScreen wideMany;
      for (TextScreen* s : {&one, &many, &wideOne, &wideMany}) {
        s->GotoXY(std::min(column, static_cast<int>(s->Columns())), s->Rows());
      }
      for (std::size_t i = 0; i < length; ++i) {
        one.WriteChar(static_cast<std::uint8_t>(run[i]), 0x1E);
        wideOne.WriteChar(static_cast<std::uint8_t>(run[i]), 0x1E);
      }
      many.WriteGlyphs(run.data(), length, 0x1E);
      wideMany.WriteGlyphs(run.data(), length, 0x1E);
      for (const auto& [a, b] : {std::pair{&one, &many}, std::pair{&wideOne, &wideMany}}) {
        ASSERT_EQ(a->WhereX(), b->WhereX()) << column << " " << length;
        ASSERT_EQ(a->WhereY(), b->WhereY()) << column << " " << length;
        for (std::size_t i = 0; i < a->Cells().size(); ++i) {
          ASSERT_EQ(a->Cells()[i].ch, b->Cells()[i].ch) << column << " " << length << " " << i;
          ASSERT_EQ(a->Cells()[i].attr, b->Cells()[i].attr);
        }
      }
    }
  }
}

// Written up to each code that halts the run, that code itself through
// WriteChar, a run leaves the screen as the same bytes written one by one;
// it halts exactly at the codes that act and at those asked for, and codes
// below 32 that do neither are glyphs.
TEST(TextScreen, RunsHaltAtTheirControlCodes) {
  constexpr std::uint32_t stops = (1U << 27) | (1U << 12);
  const auto halts = [](std::uint8_t ch) {
    return ch < 32 && (((stops | TextScreen::ActingCodes) >> ch) & 1U) != 0;
  };
  std::string run;
  for (int i = 0; i < 400; ++i) {
    // Long stretches of glyphs with control codes of every kind between.
    run.push_back(static_cast<char>(i % 23 == 5 ? (i / 23) % 32 : 0x20 + (i * 13) % 0xDF));
  }
  run += "\x1b\x1b\r\n\b\a\f\t\x1a";
  for (const int column : {1, 2, 40, 79, 80}) {
    TextScreen one(4, 3);
    TextScreen many(4, 3);
    TextScreen wideOne;
    TextScreen wideMany;
    for (TextScreen* s : {&one, &many, &wideOne, &wideMany}) {
      s->GotoXY(std::min(column, static_cast<int>(s->Columns())), s->Rows());
    }
    std::vector<std::size_t> expected;
    for (std::size_t i = 0; i < run.size(); ++i) {
      const auto ch = static_cast<std::uint8_t>(run[i]);
      if (halts(ch)) expected.push_back(i);
      one.WriteChar(ch, 0x1E);
      wideOne.WriteChar(ch, 0x1E);
    }
    for (TextScreen* s : {&many, &wideMany}) {
      std::vector<std::size_t> halted;
      const char* p = run.data();
      const char* const end = run.data() + run.size();
      while (p < end) {
        p = s->WriteGlyphsUntil(p, end, 0x1E, stops);
        if (p == end) break;
        halted.push_back(static_cast<std::size_t>(p - run.data()));
        s->WriteChar(static_cast<std::uint8_t>(*p++), 0x1E);
      }
      EXPECT_EQ(halted, expected) << column;
    }
    for (const auto& [a, b] : {std::pair{&one, &many}, std::pair{&wideOne, &wideMany}}) {
      ASSERT_EQ(a->WhereX(), b->WhereX()) << column;
      ASSERT_EQ(a->WhereY(), b->WhereY()) << column;
      for (std::size_t i = 0; i < a->Cells().size(); ++i) {
        ASSERT_EQ(a->Cells()[i].ch, b->Cells()[i].ch) << column << " " << i;
        ASSERT_EQ(a->Cells()[i].attr, b->Cells()[i].attr) << column << " " << i;
      }
    }
  }
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// A screen that keeps its damage names exactly the cells an operation
// wrote, cleared or moved by a scroll; one that does not names none.
TEST(TextScreen, DamageNamesTheCellsAnOperationTouched) {
  const auto glyph = [](TextScreen& s) { s.WriteChar('x', 0x07); };
  const auto lineFeed = [](TextScreen& s) { s.WriteChar('\n', 0x07); };
  struct Case {
    const char* what;
    std::pair<int, int> cursor;  // column and row before
    std::function<void(TextScreen&)> act;
    CellRange damage;
  };
  const std::size_t all = std::size_t{80} * 25;
  const Case cases[] = {
      {"a glyph", {5, 2}, glyph, {84, 85}},
      {"a glyph in the last column wraps", {80, 1}, glyph, {79, 80}},
      {"a run across the end of a row",
       {79, 1},
       [](TextScreen& s) { s.WriteGlyphs("abcd", 4, 0x1E); },
       {78, 82}},
      {"a run up to a carriage return",
       {3, 4},
       [](TextScreen& s) {
         const std::string text = "ab\rc";
         s.WriteGlyphsUntil(text.data(), text.data() + text.size(), 0x07, 0);
       },
       {242, 244}},
      {"the glyph in the bottom right cell scrolls", {80, 25}, glyph, {0, all}},
      {"a line feed on the bottom row scrolls", {1, 25}, lineFeed, {0, all}},
      {"a line feed above it moves only the cursor", {1, 24}, lineFeed, {}},
      {"carriage return, backspace and bell",
       {10, 3},
       [](TextScreen& s) {
         for (const int ch : {13, 8, 7}) s.WriteChar(static_cast<std::uint8_t>(ch), 0x07);
       },
       {}},
      {"a cursor move", {10, 3}, [](TextScreen& s) { s.GotoXY(70, 20); }, {}},
      {"a clear to the end of the line",
       {10, 3},
       [](TextScreen& s) { s.ClearToEndOfLine(0x17); },
       {169, 240}},
      {"a clear of the screen", {10, 3}, [](TextScreen& s) { s.ClearScreen(0x17); }, {0, all}},
      {"a new text mode", {10, 3}, [](TextScreen& s) { s.SetTextMode(TextModeCo80); }, {0, all}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool keep : {true, false}) {
      TextScreen s;
      if (keep) {
        s.KeepDamage();
        // The screen as it stands is news to the one who keeps damage.
        const CellRange first = s.TakeDamage();
        EXPECT_EQ(first.from, 0u);
        EXPECT_EQ(first.to, all);
      }
      s.GotoXY(c.cursor.first, c.cursor.second);
      c.act(s);
      const CellRange damage = s.TakeDamage();
      const CellRange expected = keep ? c.damage : CellRange{};
      EXPECT_EQ(damage.Empty(), expected.Empty()) << keep;
      if (!expected.Empty()) {
        EXPECT_EQ(damage.from, expected.from);
        EXPECT_EQ(damage.to, expected.to);
      }
      EXPECT_TRUE(s.TakeDamage().Empty());  // taken, it is forgotten
    }
  }
}

// Whatever the operations, no cell changes outside the damage they report.
TEST(TextScreen, NoCellChangesOutsideTheDamage) {
  std::uint32_t seed = 7;
  auto next = [&seed] {
    seed = seed * 1103515245U + 12345U;
    return (seed >> 16) & 0x7FFFU;
  };
  for (const std::uint8_t rows : {std::uint8_t{25}, std::uint8_t{50}}) {
    TextScreen s(rows);
    s.KeepDamage();
    (void)s.TakeDamage();
    for (int step = 0; step < 20000; ++step) {
      const std::vector<Cell> before = s.Cells();
      const auto attr = static_cast<std::uint8_t>(next());
      switch (next() % 16) {
        case 0:
          s.GotoXY(static_cast<int>(1 + next() % 80), static_cast<int>(1 + next() % rows));
          break;
        case 1:
          s.ClearToEndOfLine(attr);
          break;
        case 2:
          if (next() % 50 == 0) s.ClearScreen(attr);
          break;
        case 3: {
          std::string run;
          for (std::uint32_t n = next() % 200; n > 0; --n) run += static_cast<char>(next());
          const char* p = run.data();
          const char* const end = run.data() + run.size();
          while (p < end) {
            p = s.WriteGlyphsUntil(p, end, attr, 1U << 27);
            if (p < end) s.WriteChar(static_cast<std::uint8_t>(*p++), attr);
          }
          break;
        }
        default:
          s.WriteChar(static_cast<std::uint8_t>(next() % 3 == 0 ? next() % 32 : next()), attr);
          break;
      }
      const CellRange damage = s.TakeDamage();
      for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i].ch == s.Cells()[i].ch && before[i].attr == s.Cells()[i].attr) continue;
        ASSERT_TRUE(i >= damage.from && i < damage.to)
            << "step " << step << ": cell " << i << " changed outside " << damage.from << "-"
            << damage.to;
      }
    }
  }
}

}  // namespace
}  // namespace platform
