#include "console/ansi_emulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/runtime.h"
#include "platform/screen/text_screen.h"

namespace console {
namespace {

using platform::Screen;

struct Position {
  int column;
  int row;
};

// Rows first..last each read text (trailing blanks dropped).
struct RowsRead {
  int first;
  int last;
  std::string text;
};

struct CellIs {
  int column;
  int row;
  char ch;
  std::uint8_t attr;
};

// One script: the texts are handed to EmulateText one by one, then the
// screen, the cursor and the attribute are compared.
struct Script {
  const char* name;
  std::vector<std::string> texts;
  Position cursor;
  int attribute = -1;  // -1: not compared
  std::vector<RowsRead> rows = {};
  std::vector<CellIs> cells = {};
  bool filled = false;  // every cell starts as 'x' in 07h
  std::uint8_t screenRows = 25;
};

void PrintTo(const Script& s, std::ostream* os) {
  *os << s.name;
}

std::string Xs(int n) {
  return std::string(static_cast<std::size_t>(n), 'x');
}
std::string Blanks(int n) {
  return std::string(static_cast<std::size_t>(n), ' ');
}
const std::string Full = Xs(80);

std::string RowText(int row) {
  std::string s;
  for (int c = 1; c <= Screen().Columns(); ++c) {
    s += static_cast<char>(Screen().At(c, row).ch);
  }
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

void Fill() {
  for (int r = 1; r <= Screen().Rows(); ++r) {
    for (int c = 1; c <= Screen().Columns(); ++c) {
      Screen().At(c, r) = platform::Cell{'x', 0x07};
    }
  }
}

class Emulator : public ::testing::Test {
 protected:
  void Start(std::uint8_t rows) {
    platform::ResetScreen(rows);
    StartConsole();
    StartEmulator();
  }
  void SetUp() override { Start(25); }
};

class EmulatorScript : public Emulator, public ::testing::WithParamInterface<Script> {};

TEST_P(EmulatorScript, Plays) {
  const Script& s = GetParam();
  Start(s.screenRows);
  if (s.filled) {
    Fill();
  }
  for (const std::string& t : s.texts) {
    EmulateText(t);
  }
  EXPECT_EQ(Screen().WhereX(), s.cursor.column) << "cursor column";
  EXPECT_EQ(Screen().WhereY(), s.cursor.row) << "cursor row";
  if (s.attribute >= 0) {
    EXPECT_EQ(static_cast<int>(CurrentAttribute()), s.attribute) << "attribute";
  }
  for (const RowsRead& r : s.rows) {
    for (int row = r.first; row <= r.last; ++row) {
      EXPECT_EQ(RowText(row), r.text) << "row " << row;
    }
  }
  for (const CellIs& c : s.cells) {
    const platform::Cell& cell = Screen().At(c.column, c.row);
    EXPECT_EQ(cell.ch, static_cast<std::uint8_t>(c.ch)) << "cell " << c.column << "," << c.row;
    EXPECT_EQ(static_cast<int>(cell.attr), static_cast<int>(c.attr))
        << "attribute of cell " << c.column << "," << c.row;
  }
}

std::string ScriptName(const ::testing::TestParamInfo<Script>& info) {
  return info.param.name;
}

// ---- clearing and erasing ---------------------------------------------------

const Script Erases[] = {
    {.name = "ClearScreen2J",
     .texts = {"\x1b[5;5H\x1b[44m\x1b[2J"},
     .cursor = {1, 1},
     .rows = {{1, 25, ""}},
     .cells = {{1, 1, ' ', 0x17}, {80, 25, ' ', 0x17}},
     .filled = true},
    {.name = "JWithoutParameterClears",
     .texts = {"\x1b[5;5H\x1b[J"},
     .cursor = {1, 1},
     .rows = {{1, 25, ""}},
     .filled = true},
    {.name = "ZeroJFromCursorToRow25",
     .texts = {"\x1b[3;5H\x1b[0J"},
     .cursor = {5, 3},
     .rows = {{1, 2, Full}, {3, 3, "xxxx"}, {4, 25, ""}},
     .filled = true},
    {.name = "ZeroJAtHome",
     .texts = {"\x1b[0J"},
     .cursor = {1, 1},
     .rows = {{1, 25, ""}},
     .filled = true},
    {.name = "ZeroJAtBottomRightCell",
     .texts = {"\x1b[25;80H\x1b[0J"},
     .cursor = {80, 25},
     .rows = {{1, 24, Full}, {25, 25, Xs(79)}},
     .filled = true},
    {.name = "OneJFromTopToCursor",
     .texts = {"\x1b[3;5H\x1b[1J"},
     .cursor = {5, 3},
     .rows = {{1, 2, ""}, {3, 3, Blanks(5) + Xs(75)}, {4, 25, Full}},
     .filled = true},
    {.name = "OneJInLastColumn",
     .texts = {"\x1b[3;80H\x1b[1J"},
     .cursor = {80, 3},
     .rows = {{1, 3, ""}, {4, 25, Full}},
     .filled = true},
    {.name = "OneJAtHomeErasesOneCell",
     .texts = {"\x1b[1J"},
     .cursor = {1, 1},
     .rows = {{1, 1, " " + Xs(79)}, {2, 25, Full}},
     .filled = true},
    {.name = "OtherJDoesNothing",
     .texts = {"\x1b[3;5H\x1b[3J"},
     .cursor = {5, 3},
     .rows = {{1, 25, Full}},
     .filled = true},
    {.name = "KWithoutParameterErasesWholeRow",
     .texts = {"\x1b[3;5H\x1b[K"},
     .cursor = {5, 3},
     .rows = {{1, 2, Full}, {3, 3, ""}, {4, 25, Full}},
     .filled = true},
    {.name = "ZeroKToEndOfRow",
     .texts = {"\x1b[3;5H\x1b[0K"},
     .cursor = {5, 3},
     .rows = {{2, 2, Full}, {3, 3, "xxxx"}, {4, 4, Full}},
     .filled = true},
    {.name = "OneKFromColumnOneToCursor",
     .texts = {"\x1b[3;5H\x1b[1K"},
     .cursor = {5, 3},
     .rows = {{2, 2, Full}, {3, 3, Blanks(5) + Xs(75)}, {4, 4, Full}},
     .filled = true},
    {.name = "OneKInLastColumn",
     .texts = {"\x1b[3;80H\x1b[1K"},
     .cursor = {80, 3},
     .rows = {{2, 2, Full}, {3, 3, ""}, {4, 4, Full}},
     .filled = true},
    {.name = "OneKInColumn79KeepsLastCell",
     .texts = {"\x1b[3;79H\x1b[1K"},
     .cursor = {79, 3},
     .rows = {{2, 2, Full}, {3, 3, Blanks(79) + "x"}, {4, 4, Full}},
     .filled = true},
    {.name = "OneJInColumn79KeepsLastCell",
     .texts = {"\x1b[3;79H\x1b[1J"},
     .cursor = {79, 3},
     .rows = {{1, 2, ""}, {3, 3, Blanks(79) + "x"}, {4, 25, Full}},
     .filled = true},
    {.name = "TwoKErasesWholeRow",
     .texts = {"\x1b[3;5H\x1b[2K"},
     .cursor = {5, 3},
     .rows = {{2, 2, Full}, {3, 3, ""}, {4, 4, Full}},
     .filled = true},
    {.name = "OtherKDoesNothing",
     .texts = {"\x1b[3;5H\x1b[9K"},
     .cursor = {5, 3},
     .rows = {{1, 25, Full}},
     .filled = true},
    {.name = "ErasesUseTheAttribute",
     .texts = {"\x1b[44m\x1b[3;5H\x1b[1K\x1b[20;5H\x1b[0J"},
     .cursor = {5, 20},
     .attribute = 0x17,
     .cells = {{1, 3, ' ', 0x17},
               {5, 3, ' ', 0x17},
               {6, 3, 'x', 0x07},
               {4, 20, 'x', 0x07},
               {5, 20, ' ', 0x17},
               {80, 25, ' ', 0x17}},
     .filled = true},
    {.name = "FormFeedClearsInTheAttribute",
     .texts = {"abc\x1b[44m\fde"},
     .cursor = {3, 1},
     .rows = {{1, 1, "de"}, {2, 25, ""}},
     .cells = {{3, 1, ' ', 0x17}, {80, 25, ' ', 0x17}},
     .filled = true},
};
INSTANTIATE_TEST_SUITE_P(Erase, EmulatorScript, ::testing::ValuesIn(Erases), ScriptName);

// ---- attributes --------------------------------------------------------------

const Script Attributes[] = {
    {.name = "MissingParameterIsHighIntensity",
     .texts = {"\x1b[m"},
     .cursor = {1, 1},
     .attribute = 0x0F},
    {.name = "BoldYellowOnBlue", .texts = {"\x1b[1;33;44m"}, .cursor = {1, 1}, .attribute = 0x1E},
    {.name = "ReverseMovesBoldIntoBlink",
     .texts = {"\x1b[1;33;44m", "\x1b[7m"},
     .cursor = {1, 1},
     .attribute = 0xE9},
    {.name = "ReverseOffAfterBoldReverse",
     .texts = {"\x1b[1;33;44m\x1b[7m\x1b[27m"},
     .cursor = {1, 1},
     .attribute = 0x9E},
    {.name = "ZeroResetsAllModes",
     .texts = {"\x1b[1;5;7;33;44m\x1b[0m"},
     .cursor = {1, 1},
     .attribute = 0x07},
    {.name = "ZeroThenColourHasNoModesLeft",
     .texts = {"\x1b[1;5;7;33;44m\x1b[0m\x1b[31m"},
     .cursor = {1, 1},
     .attribute = 0x04},
    {.name = "UnderlineIsHighIntensity", .texts = {"\x1b[4m"}, .cursor = {1, 1}, .attribute = 0x0F},
    {.name = "FiveIsBlink", .texts = {"\x1b[5m"}, .cursor = {1, 1}, .attribute = 0x87},
    {.name = "SixIsBlink", .texts = {"\x1b[6m"}, .cursor = {1, 1}, .attribute = 0x87},
    {.name = "ConcealIsBlackOnBlack", .texts = {"\x1b[44;8m"}, .cursor = {1, 1}, .attribute = 0x00},
    {.name = "ConcealKeepsBold", .texts = {"\x1b[1m\x1b[8m"}, .cursor = {1, 1}, .attribute = 0x08},
    {.name = "ColourUnderReverse",
     .texts = {"\x1b[7m\x1b[31m"},
     .cursor = {1, 1},
     .attribute = 0x40},
    {.name = "ReverseOffUndoesTheSwap",
     .texts = {"\x1b[7m\x1b[27m\x1b[31m"},
     .cursor = {1, 1},
     .attribute = 0x04},
    {.name = "RedOnGreen", .texts = {"\x1b[31;42m"}, .cursor = {1, 1}, .attribute = 0x24},
    {.name = "BlackOnWhite", .texts = {"\x1b[30;47m"}, .cursor = {1, 1}, .attribute = 0x70},
    {.name = "MagentaOnCyan", .texts = {"\x1b[35;46m"}, .cursor = {1, 1}, .attribute = 0x35},
    {.name = "GreenOnYellow", .texts = {"\x1b[32;43m"}, .cursor = {1, 1}, .attribute = 0x62},
    {.name = "CyanKeepsBackground",
     .texts = {"\x1b[41m\x1b[36m"},
     .cursor = {1, 1},
     .attribute = 0x43},
    {.name = "FiveParametersAllApply",
     .texts = {"\x1b[2;3;4;5;1m"},
     .cursor = {1, 1},
     .attribute = 0x8F},
    {.name = "UnknownValuesChangeNothing",
     .texts = {"\x1b[38;48;99;2;40000m"},
     .cursor = {1, 1},
     .attribute = 0x07},
    {.name = "TextTakesTheAttribute",
     .texts = {"\x1b[1;31mA\x1b[0mB"},
     .cursor = {3, 1},
     .attribute = 0x07,
     .cells = {{1, 1, 'A', 0x0C}, {2, 1, 'B', 0x07}}},
    {.name = "ModeChangesAreIgnored",
     .texts = {"\x1b[?7h\x1b[=3l\x1b[7l"},
     .cursor = {1, 1},
     .attribute = 0x07,
     .rows = {{1, 1, ""}}},
};
INSTANTIATE_TEST_SUITE_P(Attribute, EmulatorScript, ::testing::ValuesIn(Attributes), ScriptName);

// ---- cursor movement -----------------------------------------------------------

const Script Moves[] = {
    {.name = "HWithoutParametersHomes", .texts = {"\x1b[5;10H\x1b[H"}, .cursor = {1, 1}},
    {.name = "MissingRowIsOne", .texts = {"\x1b[5;5H\x1b[;10H"}, .cursor = {10, 1}},
    {.name = "ZeroesAreOne", .texts = {"\x1b[5;10H\x1b[0;0H"}, .cursor = {1, 1}},
    {.name = "FMovesLikeH", .texts = {"\x1b[12;40f"}, .cursor = {40, 12}},
    {.name = "RowOnly", .texts = {"\x1b[5;10H\x1b[7H"}, .cursor = {1, 7}},
    {.name = "RowBelowScreenIgnored", .texts = {"\x1b[5;10H\x1b[26;1H"}, .cursor = {10, 5}},
    {.name = "ColumnBeyondScreenIgnored", .texts = {"\x1b[5;10H\x1b[1;81H"}, .cursor = {10, 5}},
    {.name = "Row300StaysOffScreen", .texts = {"\x1b[5;10H\x1b[300;5H"}, .cursor = {10, 5}},
    {.name = "Column257StaysOffScreen", .texts = {"\x1b[5;10H\x1b[3;257H"}, .cursor = {10, 5}},
    {.name = "UpOne", .texts = {"\x1b[5;10H\x1b[A"}, .cursor = {10, 4}},
    {.name = "UpZeroIsUpOne", .texts = {"\x1b[5;10H\x1b[0A"}, .cursor = {10, 4}},
    {.name = "UpThree", .texts = {"\x1b[5;10H\x1b[3A"}, .cursor = {10, 2}},
    {.name = "UpPastTopStopsAtRowOne", .texts = {"\x1b[5;10H\x1b[9A"}, .cursor = {10, 1}},
    {.name = "UpOnTopRowStays", .texts = {"\x1b[1;10H\x1b[A"}, .cursor = {10, 1}},
    {.name = "DownOne", .texts = {"\x1b[5;10H\x1b[B"}, .cursor = {10, 6}},
    {.name = "DownZeroIsDownOne", .texts = {"\x1b[5;10H\x1b[0B"}, .cursor = {10, 6}},
    {.name = "DownOnBottomRowStays", .texts = {"\x1b[25;10H\x1b[B"}, .cursor = {10, 25}},
    {.name = "RightOffScreenStays", .texts = {"\x1b[5;76H\x1b[5C"}, .cursor = {76, 5}},
    {.name = "RightToLastColumn", .texts = {"\x1b[5;76H\x1b[4C"}, .cursor = {80, 5}},
    {.name = "LeftOne", .texts = {"\x1b[5;10H\x1b[D"}, .cursor = {9, 5}},
    {.name = "LeftPastColumnOneStopsThere", .texts = {"\x1b[5;10H\x1b[20D"}, .cursor = {1, 5}},
    // Parameters above 32767 keep their low 16 bits as a signed number.
    {.name = "RightByNegativeReachesColumnOne",
     .texts = {"\x1b[5;50H\x1b[40000C"},
     .cursor = {1, 5}},
    {.name = "LeftByNegativeIsOffScreen", .texts = {"\x1b[5;50H\x1b[40000D"}, .cursor = {50, 5}},
    {.name = "DownByNegativeReachesRowOne", .texts = {"\x1b[5;50H\x1b[99999B"}, .cursor = {50, 1}},
    {.name = "RowMinus32768IsRowOne", .texts = {"\x1b[5;50H\x1b[32768;7H"}, .cursor = {7, 1}},
    {.name = "Row65546WrapsToTen", .texts = {"\x1b[5;50H\x1b[65546;7H"}, .cursor = {7, 10}},
    {.name = "DigitsBeyondFifthDropped", .texts = {"\x1b[000012;000034H"}, .cursor = {3, 1}},
    {.name = "SixDigitMoveIsOffScreen",
     .texts = {"\x1b[123456C"},
     .cursor = {1, 1},
     .rows = {{1, 1, ""}}},
    {.name = "SaveAndRestore",
     .texts = {"\x1b[5;50H\x1b[s", "xyz\x1b[20;1H", "\x1b[u"},
     .cursor = {50, 5},
     .rows = {{5, 5, Blanks(49) + "xyz"}}},
    {.name = "RestoreWithoutSaveHomes", .texts = {"\x1b[5;50H\x1b[u"}, .cursor = {1, 1}},
};
INSTANTIATE_TEST_SUITE_P(Move, EmulatorScript, ::testing::ValuesIn(Moves), ScriptName);

// ---- sequences shown as text -----------------------------------------------------

const Script Shown[] = {
    {.name = "UnknownFinalShown", .texts = {"\x1b[6n"}, .cursor = {4, 1}, .rows = {{1, 1, "[6n"}}},
    {.name = "TwoSeparatorsAbandon",
     .texts = {"\x1b[;;H"},
     .cursor = {5, 1},
     .rows = {{1, 1, "[;;H"}}},
    {.name = "NoMusicSequence",
     .texts = {"\x1b[Mabc"},
     .cursor = {6, 1},
     .rows = {{1, 1, "[Mabc"}}},
    {.name = "NoBracketShowsTheCharacter",
     .texts = {"\x1b"
               "c"},
     .cursor = {2, 1},
     .rows = {{1, 1, "c"}}},
    {.name = "SixthParameterAbandons",
     .texts = {"\x1b[1;2;3;4;5;6m"},
     .cursor = {13, 1},
     .attribute = 0x07,
     .rows = {{1, 1, "[1;2;3;4;56m"}}},
    {.name = "OnlyTenBytesShown",
     .texts = {"\x1b[1;2;3;4;5x"},
     .cursor = {11, 1},
     .rows = {{1, 1, "[1;2;3;4;5"}}},
    {.name = "LongSequenceLosesTheRest",
     .texts = {"\x1b[12345678901234xAB"},
     .cursor = {13, 1},
     .rows = {{1, 1, "[123456789AB"}}},
    {.name = "EscapeAfterEscapeShownAsGlyph",
     .texts = {"\x1b\x1b[31m"},
     .cursor = {6, 1},
     .attribute = 0x07,
     .rows = {{1, 1, "\x1b[31m"}}},
    {.name = "EscapeAsFinalShown",
     .texts = {"\x1b[1\x1bm"},
     .cursor = {5, 1},
     .attribute = 0x07,
     .rows = {{1, 1, "[1\x1bm"}}},
    {.name = "AbandonShowsFormFeedAsGlyph",
     .texts = {"\x1b\f"},
     .cursor = {2, 1},
     .rows = {{1, 1, "\f"}}},
    {.name = "UnknownFinalFormFeedClears",
     .texts = {"abc\x1b[\fQ"},
     .cursor = {2, 1},
     .rows = {{1, 1, "Q"}, {2, 25, ""}},
     .filled = true},
    {.name = "AbandonedLineFeedKeepsBackground",
     .texts = {"\x1b[44m\x1b[25;1H\x1b\n"},
     .cursor = {1, 25},
     .attribute = 0x17,
     .cells = {{1, 25, ' ', 0x17}, {80, 25, ' ', 0x17}}},
    {.name = "SplitAcrossTwoTexts",
     .texts = {"abc\x1b[3", "1mX"},
     .cursor = {5, 1},
     .attribute = 0x04,
     .rows = {{1, 1, "abcX"}},
     .cells = {{4, 1, 'X', 0x04}}},
    {.name = "SplitAcrossThreeTexts",
     .texts = {"\x1b", "[1;3", "3;44mY"},
     .cursor = {2, 1},
     .attribute = 0x1E,
     .cells = {{1, 1, 'Y', 0x1E}}},
    {.name = "SplitAbandon",
     .texts = {"\x1b[1;", ";Z"},
     .cursor = {6, 1},
     .rows = {{1, 1, "[1;;Z"}}},
};
INSTANTIATE_TEST_SUITE_P(Show, EmulatorScript, ::testing::ValuesIn(Shown), ScriptName);

// ---- ordinary text -------------------------------------------------------------

const Script Texts[] = {
    {.name = "CarriageReturn", .texts = {"abc\rX"}, .cursor = {2, 1}, .rows = {{1, 1, "Xbc"}}},
    {.name = "Backspace", .texts = {"abc\bX"}, .cursor = {4, 1}, .rows = {{1, 1, "abX"}}},
    {.name = "BackspaceInColumnOne", .texts = {"\bX"}, .cursor = {2, 1}, .rows = {{1, 1, "X"}}},
    {.name = "ControlsShownAsGlyphs",
     .texts = {"a\tb\x01\x1a\xdb"},
     .cursor = {7, 1},
     .rows = {{1, 1, "a\tb\x01\x1a\xdb"}}},
    {.name = "LineFeedKeepsColumn",
     .texts = {"ab\ncd"},
     .cursor = {5, 2},
     .rows = {{1, 1, "ab"}, {2, 2, "  cd"}}},
    {.name = "LineFeedRestoresAttribute",
     .texts = {"\x1b[44m\nA"},
     .cursor = {2, 2},
     .attribute = 0x17,
     .cells = {{1, 2, 'A', 0x17}}},
    {.name = "LineFeedOnBottomScrollsInBlack",
     .texts = {"\x1b[44m\x1b[25;1HA\n"},
     .cursor = {2, 25},
     .attribute = 0x17,
     .rows = {{24, 24, "A"}, {25, 25, ""}},
     .cells = {{1, 24, 'A', 0x17}, {1, 25, ' ', 0x07}, {80, 25, ' ', 0x07}}},
    {.name = "WrapOnBottomScrollsInBackground",
     .texts = {"\x1b[44m\x1b[25;80HAB"},
     .cursor = {2, 25},
     .attribute = 0x17,
     .rows = {{24, 24, Blanks(79) + "A"}, {25, 25, "B"}},
     .cells = {{80, 24, 'A', 0x17}, {1, 25, 'B', 0x17}, {2, 25, ' ', 0x17}, {80, 25, ' ', 0x17}}},
    {.name = "BottomRightCellScrollsAtOnce",
     .texts = {"\x1b[25;80HZ"},
     .cursor = {1, 25},
     .rows = {{24, 24, Blanks(79) + "Z"}, {25, 25, ""}}},
    {.name = "BottomRightThenNewLineLeavesEmptyRow",
     .texts = {"\x1b[25;80HZ", "\r\n"},
     .cursor = {1, 25},
     .rows = {{23, 23, Blanks(79) + "Z"}, {24, 25, ""}}},
    {.name = "WrapMidScreen",
     .texts = {"\x1b[3;80HAB"},
     .cursor = {2, 4},
     .rows = {{3, 3, Blanks(79) + "A"}, {4, 4, "B"}}},
};
INSTANTIATE_TEST_SUITE_P(Text, EmulatorScript, ::testing::ValuesIn(Texts), ScriptName);

// ---- a screen of 50 rows -----------------------------------------------------------

const Script TallScreen[] = {
    {.name = "ZeroJAbovePageEndStopsAtRow25",
     .texts = {"\x1b[10;10H\x1b[0J"},
     .cursor = {10, 10},
     .rows = {{1, 9, Full}, {10, 10, Xs(9)}, {11, 25, ""}, {26, 50, Full}},
     .filled = true,
     .screenRows = 50},
    {.name = "ZeroJBelowPageRunsToScreenEnd",
     .texts = {"\x1b[30;10H\x1b[0J"},
     .cursor = {10, 30},
     .rows = {{1, 29, Full}, {30, 30, Xs(9)}, {31, 50, ""}},
     .filled = true,
     .screenRows = 50},
    {.name = "OneJBelowPage",
     .texts = {"\x1b[40;5H\x1b[1J"},
     .cursor = {5, 40},
     .rows = {{1, 39, ""}, {40, 40, Blanks(5) + Xs(75)}, {41, 50, Full}},
     .filled = true,
     .screenRows = 50},
    {.name = "MovesUseTheRealSize",
     .texts = {"\x1b[40;5H\x1b[10B"},
     .cursor = {5, 50},
     .screenRows = 50},
    {.name = "DownOnRow50Stays",
     .texts = {"\x1b[50;5H\x1b[B"},
     .cursor = {5, 50},
     .screenRows = 50},
};
INSTANTIATE_TEST_SUITE_P(Tall, EmulatorScript, ::testing::ValuesIn(TallScreen), ScriptName);

// ---- the bell and the mirror -------------------------------------------------------

class Recorder : public platform::ScreenObserver {
 public:
  void Refresh() override { ++refreshes; }
  void Speaker(std::uint16_t hz) override { events.push_back("tone " + std::to_string(hz)); }
  int refreshes = 0;
  std::vector<std::string> events;
};

class EmulatorBell : public Emulator {
 protected:
  void SetUp() override {
    Emulator::SetUp();
    Screen().SetObserver(&recorder);
    // Any wait is a finding: the bell must never hold the door.
    platform::SetSleepHook(
        [this](std::uint32_t ms) { recorder.events.push_back("sleep " + std::to_string(ms)); });
    console::SetBellClock([this] { return nowMs; });
  }
  void TearDown() override {
    console::SilenceBell();
    console::SetBellClock(nullptr);
    platform::SetSleepHook(nullptr);
    Screen().SetObserver(nullptr);
  }
  // Time passes for the bell, and the door comes back to it.
  void After(std::uint64_t ms) {
    nowMs += ms;
    console::TendBell();
  }
  Recorder recorder;
  std::uint64_t nowMs = 1000;
};

// The tones as they start: the high one at once, the rest as time passes.
const std::vector<std::string> TwoTones = {"tone 400"};
const std::vector<std::string> ConsoleBeep = {"tone 800", "tone 0"};

struct BellCase {
  const char* name;
  const char* text;
  std::vector<std::string> events;
  std::string row1;
};

const BellCase BellCases[] = {
    {"BelInText", "a\ab", TwoTones, "ab"},
    {"BelAsUnknownFinal", "\x1b[\a", TwoTones, "["},
    {"BelEchoedByAbandonIsConsoleBeep", "\x1b\a", ConsoleBeep, ""},
    {"BelAfterAbandonInText", "\x1b[;;\a", TwoTones, "[;;"},
};

void PrintTo(const BellCase& c, std::ostream* os) {
  *os << c.name;
}

std::string BellName(const ::testing::TestParamInfo<BellCase>& info) {
  return info.param.name;
}

class EmulatorBellCase : public EmulatorBell, public ::testing::WithParamInterface<BellCase> {};

TEST_P(EmulatorBellCase, Sounds) {
  EmulateText(GetParam().text);
  EXPECT_EQ(recorder.events, GetParam().events);
  EXPECT_EQ(RowText(1), GetParam().row1);
  After(250);
  EXPECT_EQ(Screen().SpeakerHz(), 0) << "the speaker is silent afterwards";
}

// The two falling tones run beside the text: 400 Hz, after 150 ms 300 Hz,
// after 250 ms silence; bells that come meanwhile join the tones sounding.
struct ToneStep {
  std::uint64_t afterMs;  // time passing before the text
  const char* text;       // nullptr: the door only comes back to the bell
  std::vector<std::string> events;
  std::uint16_t speaker;
};

struct ToneCase {
  const char* name;
  std::vector<ToneStep> steps;
};

const ToneCase ToneCases[] = {
    {"TwoFallingTones",
     {{0, "\a", {"tone 400"}, 400},
      {149, nullptr, {}, 400},
      {1, nullptr, {"tone 300"}, 300},
      {50, nullptr, {}, 300},
      {50, nullptr, {"tone 0"}, 0}}},
    {"ARunOfBellsIsOneTone",
     {{0, "\a\a\a\a\a\a\a\a\a\a\a\a\a\a\a\a\a\a\a\a\a", {"tone 400"}, 400},
      {250, nullptr, {"tone 0"}, 0}}},
    {"ABellWhileTheLowToneSoundsJoinsIt",
     {{0, "\a", {"tone 400"}, 400},
      {200, "x\ay", {"tone 300"}, 300},
      {50, nullptr, {"tone 0"}, 0}}},
    {"ABellAfterTheTonesStartsThemAgain",
     {{0, "\a", {"tone 400"}, 400}, {300, "\a", {"tone 0", "tone 400"}, 400}}},
};

std::string ToneName(const ::testing::TestParamInfo<ToneCase>& info) {
  return info.param.name;
}

class EmulatorTones : public EmulatorBell, public ::testing::WithParamInterface<ToneCase> {};

TEST_P(EmulatorTones, RunBesideTheText) {
  for (const auto& step : GetParam().steps) {
    recorder.events.clear();
    nowMs += step.afterMs;
    if (step.text == nullptr) {
      console::TendBell();
    } else {
      EmulateText(step.text);
    }
    EXPECT_EQ(recorder.events, step.events) << "at " << nowMs;
    EXPECT_EQ(Screen().SpeakerHz(), step.speaker) << "at " << nowMs;
  }
}
INSTANTIATE_TEST_SUITE_P(Bell, EmulatorTones, ::testing::ValuesIn(ToneCases), ToneName);
INSTANTIATE_TEST_SUITE_P(Bell, EmulatorBellCase, ::testing::ValuesIn(BellCases), BellName);

TEST_F(EmulatorBell, OneRefreshPerText) {
  EmulateText("abc\x1b[2Jdef\x1b[31m\r\nghi");
  EXPECT_EQ(recorder.refreshes, 1);
  EmulateText("");
  EXPECT_EQ(recorder.refreshes, 1) << "an empty text changes nothing";
  for (const char c : std::string("xyz")) {
    EmulateChar(static_cast<std::uint8_t>(c));
  }
  EXPECT_EQ(recorder.refreshes, 1) << "single characters are not refreshed";
  EXPECT_EQ(RowText(2), "ghixyz");
  EmulateText("!");
  EXPECT_EQ(recorder.refreshes, 2);
}

// ---- start-up and the parser's state ---------------------------------------------

TEST_F(Emulator, StartConsoleTakesAttributeUnderCursorWithoutBlink) {
  Screen().GotoXY(3, 4);
  Screen().At(3, 4).attr = 0x9E;
  StartConsole();
  EXPECT_EQ(CurrentAttribute(), 0x1E);
}

TEST_F(Emulator, StartEmulatorForgetsModesSequenceAndSavedCursor) {
  EmulateText("\x1b[5;5H\x1b[s\x1b[1;5;7m\x1b[3");
  const std::uint8_t attr = CurrentAttribute();
  StartEmulator();
  EXPECT_EQ(CurrentAttribute(), attr) << "the attribute belongs to the console";
  EXPECT_FALSE(Console().ReverseOn);
  EXPECT_FALSE(Console().BoldOn);
  EXPECT_FALSE(Console().BlinkOn);
  EmulateText("1m");
  EXPECT_EQ(RowText(5), "    1m") << "the pending sequence is gone";
  CurrentAttribute() = 0x07;
  EmulateText("\x1b[31m\x1b[u");
  EXPECT_EQ(CurrentAttribute(), 0x04) << "no reverse, bold or blink left over";
  EXPECT_EQ(Screen().WhereX(), 1);
  EXPECT_EQ(Screen().WhereY(), 1);
}

struct ParserStep {
  const char* text;
  ParserState state;
  int paramIndex;
  std::string echo;
};

TEST_F(Emulator, ParserFollowsTheSequence) {
  const ParserStep steps[] = {
      {"\x1b", ParserState::Escape, 1, ""},      {"[", ParserState::Bracket, 1, "["},
      {"?", ParserState::Bracket, 1, "[?"},      {"12", ParserState::Number, 1, "[?12"},
      {";", ParserState::Separator, 2, "[?12;"}, {"3", ParserState::Number, 2, "[?12;3"},
      {"h", ParserState::Text, 1, ""},
  };
  for (const ParserStep& step : steps) {
    EmulateText(step.text);
    EXPECT_EQ(Console().EmulatorState, step.state) << "after " << step.text;
    EXPECT_EQ(Console().ParamIndex, step.paramIndex) << "after " << step.text;
    EXPECT_EQ(Console().EchoBuffer.View(), step.echo) << "after " << step.text;
  }
  EXPECT_EQ(RowText(1), "") << "an accepted mode change shows nothing";
}

TEST_F(Emulator, ResetSequenceEmptiesParameters) {
  EmulateText("\x1b[12;345");
  ResetSequence();
  EXPECT_EQ(Console().EmulatorState, ParserState::Text);
  EXPECT_EQ(Console().ParamIndex, 1);
  EXPECT_TRUE(Console().EchoBuffer.Empty());
  for (const SequenceParam& p : Console().SequenceParams) {
    EXPECT_EQ(p.Digits, 0);
    EXPECT_EQ(p.Value, 0);
  }
}

// ---- the same bytes however they come in texts -----------------------------------

// What a run of texts leaves: every cell, the cursor, the attribute, the
// speaker and the parser with its echo bytes.
struct Outcome {
  std::vector<platform::Cell> cells;
  int column = 0;
  int row = 0;
  int attribute = 0;
  int speakerHz = 0;
  ParserState state = ParserState::Text;
  int paramIndex = 0;
  std::string echo;
};

bool operator==(const Outcome& a, const Outcome& b) {
  const auto sameCell = [](const platform::Cell& x, const platform::Cell& y) {
    return x.ch == y.ch && x.attr == y.attr;
  };
  return std::equal(a.cells.begin(), a.cells.end(), b.cells.begin(), b.cells.end(), sameCell) &&
         a.column == b.column && a.row == b.row && a.attribute == b.attribute &&
         a.speakerHz == b.speakerHz && a.state == b.state && a.paramIndex == b.paramIndex &&
         a.echo == b.echo;
}

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "cursor " << o.column << "," << o.row << " attribute " << o.attribute << " state "
      << static_cast<int>(o.state) << " echo \"" << o.echo << "\"";
}

class EmulatorCuts : public Emulator {
 protected:
  void SetUp() override {
    console::SetBellClock([] { return std::uint64_t{0}; });
  }
  void TearDown() override {
    console::SilenceBell();
    console::SetBellClock(nullptr);
  }
  // The bytes as texts cut at the given places; byByte hands them over one
  // at a time instead.
  Outcome Play(std::string_view bytes, const std::vector<std::size_t>& cuts, bool byByte = false) {
    Start(25);
    CurrentAttribute() = 0x1E;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
      const std::size_t to = i < cuts.size() ? cuts[i] : bytes.size();
      const std::string_view text = bytes.substr(from, to - from);
      if (byByte) {
        for (const char c : text) EmulateChar(static_cast<std::uint8_t>(c));
      } else {
        EmulateText(text);
      }
      from = to;
    }
    return {Screen().Cells(),     Screen().WhereX(),         Screen().WhereY(),
            CurrentAttribute(),   Screen().SpeakerHz(),      Console().EmulatorState,
            Console().ParamIndex, Console().EchoBuffer.Str()};
  }
};

// A sequence may straddle texts, with its echo bytes kept between them: one
// text, the bytes one by one, and every cut into two texts come out alike.
TEST_F(EmulatorCuts, AnyCutGivesTheSameScreen) {
  std::vector<std::string> inputs = {
      "ab\x1b[12345678901234xAB\x1b[1;2;3;4;5;6mCD",
      "\x1b[1;;2H\x1b\x1b[31mX\x1b[?7h\x1b[=3;1mY\x1b[1\x1bm",
      "\x1b[5;5H\x1b[s\x1b[2J\x1b[uZ\x1b[\f\aQ\x1b\f\x1b[;5H",
      "\x1b[0;1;5;7;33;44mAB\x1b[27mC\x1b[8mD\x1b[0m\x1b[99999;70000HE\x1b[65535C",
      "\x1b[44m\x1b[25;78HABCD\n\x1b[3D\x1b[1K\x1b[J\x1b[2;3r\x1b[12;3",
      "\x1b[1;2;3;4;5x\x1b[1;2;3;4;5;\x1bx\x1b[00000000012C!\x1b[",
  };
  // The committed fuzz inputs of the emulator and of the pipeline.
  for (const char* dir : {"/fuzz/corpus/emulator", "/fuzz/corpus/pipeline"}) {
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(KELVARIN_SOURCE_DIR) + dir)) {
      std::ifstream file(entry.path(), std::ios::binary);
      inputs.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
  }
  for (const std::string& bytes : inputs) {
    SCOPED_TRACE(bytes.substr(0, 40));
    const Outcome whole = Play(bytes, {});
    EXPECT_EQ(Play(bytes, {}, true), whole) << "byte by byte";
    for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
      ASSERT_EQ(Play(bytes, {cut}), whole) << "cut at " << cut;
    }
    // Three texts, the middle one a few bytes, so a sequence spans all three.
    for (std::size_t cut = 1; cut + 3 < bytes.size(); cut += 7) {
      ASSERT_EQ(Play(bytes, {cut, cut + 3}), whole) << "cut at " << cut << " and " << cut + 3;
    }
  }
}

// ---- emulators side by side -------------------------------------------------------

// Everything an emulator holds and shows: its variables, and its screen's
// cells, cursor and speaker.
struct Whole {
  EmulatorVariables vars;
  std::vector<platform::Cell> cells;
  int column = 0;
  int row = 0;
  int speakerHz = 0;
};

Whole WholeOf(const EmulatorVariables& vars, const platform::TextScreen& screen) {
  return {vars, screen.Cells(), screen.WhereX(), screen.WhereY(), screen.SpeakerHz()};
}

bool operator==(const Whole& a, const Whole& b) {
  const auto sameCell = [](const platform::Cell& x, const platform::Cell& y) {
    return x.ch == y.ch && x.attr == y.attr;
  };
  const auto sameParam = [](const SequenceParam& x, const SequenceParam& y) {
    return x.Value == y.Value && x.Digits == y.Digits;
  };
  const EmulatorVariables& v = a.vars;
  const EmulatorVariables& w = b.vars;
  return std::equal(a.cells.begin(), a.cells.end(), b.cells.begin(), b.cells.end(), sameCell) &&
         a.column == b.column && a.row == b.row && a.speakerHz == b.speakerHz &&
         v.CurrentAttribute == w.CurrentAttribute && v.EmulatorState == w.EmulatorState &&
         std::equal(v.SequenceParams.begin(), v.SequenceParams.end(), w.SequenceParams.begin(),
                    sameParam) &&
         v.ParamIndex == w.ParamIndex && v.EchoBuffer == w.EchoBuffer &&
         v.ReverseOn == w.ReverseOn && v.BoldOn == w.BoldOn && v.BlinkOn == w.BlinkOn &&
         v.SavedCursor.Column == w.SavedCursor.Column && v.SavedCursor.Row == w.SavedCursor.Row;
}

void PrintTo(const Whole& w, std::ostream* os) {
  *os << "cursor " << w.column << "," << w.row << " speaker " << w.speakerHz << " attribute "
      << int{w.vars.CurrentAttribute} << " state " << static_cast<int>(w.vars.EmulatorState)
      << " echo \"" << w.vars.EchoBuffer.Str() << "\"";
}

class TwoEmulators : public Emulator {
 protected:
  void SetUp() override {
    Emulator::SetUp();
    first.SetBellClock([this] { return firstNowMs; });
    second.SetBellClock([this] { return secondNowMs; });
    console::SetBellClock([] { return std::uint64_t{0}; });
    // Each starts with a pen, a cursor and a saved cursor of its own.
    second.EmulateText("\x1b[1;33;44m\x1b[10;20H\x1b[s\x1b[5m");
    EmulateText("\x1b[32mlocal\x1b[3;3H");
  }
  void TearDown() override {
    console::SilenceBell();
    console::SetBellClock(nullptr);
  }
  Whole LocalWhole() const { return WholeOf(Console(), Screen()); }

  platform::TextScreen firstScreen;
  platform::TextScreen secondScreen;
  AnsiEmulator first{firstScreen};
  AnsiEmulator second{secondScreen};
  std::uint64_t firstNowMs = 1000;
  std::uint64_t secondNowMs = 5000;
};

// Bytes into one emulator change nothing of another's variables or screen,
// whether the other is in ordinary text, inside a sequence or sounding its
// bell, and whether the other is the local screen's own.
TEST_F(TwoEmulators, ShareNothing) {
  const Whole secondBefore = WholeOf(second.Variables(), secondScreen);
  const Whole localBefore = LocalWhole();
  // The first one's pen, modes, saved cursor, a bell and a sequence left
  // open: none of it reaches the others.
  for (const char* text : {"\x1b[7m\x1b[5;5HAB\x1b[s", "\a", "\x1b[2J\x1b[3", "1;", "4"}) {
    first.EmulateText(text);
    EXPECT_EQ(WholeOf(second.Variables(), secondScreen), secondBefore) << "after " << text;
    EXPECT_EQ(LocalWhole(), localBefore) << "after " << text;
  }
  EXPECT_EQ(first.Variables().EmulatorState, ParserState::Number);
  EXPECT_EQ(first.Variables().EchoBuffer.View(), "[31;4");
  EXPECT_EQ(firstScreen.SpeakerHz(), 400);

  // Meanwhile the second one goes on from its own state: no sequence is
  // open there, and its bell is its own.
  const Whole firstBefore = WholeOf(first.Variables(), firstScreen);
  second.EmulateText("1mX\x1b[u\a");
  EXPECT_EQ(WholeOf(first.Variables(), firstScreen), firstBefore);
  EXPECT_EQ(RowText(1), "local") << "the local screen is not drawn on";
  EXPECT_EQ(secondScreen.At(20, 10).ch, '1');
  EXPECT_EQ(secondScreen.At(22, 10).ch, 'X');
  EXPECT_EQ(secondScreen.At(22, 10).attr, 0x9E);
  EXPECT_EQ(secondScreen.WhereX(), 20) << "back to its own saved cursor";
  EXPECT_EQ(secondScreen.WhereY(), 10);
  EXPECT_EQ(secondScreen.SpeakerHz(), 400);

  // Each bell runs on its own clock.
  firstNowMs += 250;
  first.TendBell();
  EXPECT_EQ(firstScreen.SpeakerHz(), 0);
  EXPECT_EQ(secondScreen.SpeakerHz(), 400);
  // The open sequence ends in the first one alone: red on blue, in the
  // reverse video it set before.
  first.EmulateText("4mY");
  EXPECT_EQ(first.Variables().EmulatorState, ParserState::Text);
  EXPECT_EQ(firstScreen.At(1, 1).ch, 'Y');
  EXPECT_EQ(firstScreen.At(1, 1).attr, 0x41);
  EXPECT_EQ(second.Variables().CurrentAttribute, 0x9E);

  // The local emulator's bytes, mid-sequence and with a bell, stay local.
  const Whole firstAfter = WholeOf(first.Variables(), firstScreen);
  const Whole secondAfter = WholeOf(second.Variables(), secondScreen);
  EmulateText("\a\x1b[44;3");
  EXPECT_EQ(Console().EmulatorState, ParserState::Number);
  EXPECT_EQ(Screen().SpeakerHz(), 400);
  EXPECT_EQ(WholeOf(first.Variables(), firstScreen), firstAfter);
  EXPECT_EQ(WholeOf(second.Variables(), secondScreen), secondAfter);
}

// The board builds the machine's screen afresh for every run (its rows
// come from the settings); the console's start-up moves the local emulator
// onto the new one.
TEST_F(Emulator, TheLocalEmulatorFollowsARebuiltScreen) {
  EmulateText("\x1b[44mbefore\x1b[3");
  platform::ResetScreen(43);
  Screen().At(1, 1).attr = 0x1E;
  StartConsole();
  StartEmulator();
  EXPECT_EQ(CurrentAttribute(), 0x1E) << "read from the new screen";
  EmulateText("\x1b[43;1HLast row\x1b[1;1H\x1b[0J");
  EXPECT_EQ(RowText(43), "Last row");
  EXPECT_EQ(Screen().At(80, 25).attr, 0x1E) << "the page erased on the new screen";
  EXPECT_EQ(Screen().WhereX(), 1);
  EXPECT_EQ(Screen().WhereY(), 1);
}

}  // namespace
}  // namespace console
