#include "door/output.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "console/ansi_emulator.h"
#include "door/flags.h"
#include "door/kit.h"
#include "hostfiles/records.h"
#include "platform/dos/runtime.h"
#include "platform/screen/text_screen.h"

namespace door {
namespace {

class Pipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetScreen(25);
    console::StartConsole();
    console::StartEmulator();
    StartDoorKit();
    Flags().CarrierWatch = 0;
    Flags().AnsiEnabled = 1;
    platform::SetSleepHook([this](std::uint32_t ms) { sleeps_.push_back(ms); });
  }
  void TearDown() override { platform::SetSleepHook(nullptr); }

  static std::string Row(int row, int from = 1, int count = 80) {
    std::string s;
    for (int c = from; c < from + count; ++c)
      s.push_back(static_cast<char>(Screen().At(c, row).ch));
    return s;
  }
  static platform::TextScreen& Screen() { return platform::Screen(); }
  static std::pair<int, int> Cursor() { return {Screen().WhereX(), Screen().WhereY()}; }

  std::vector<std::uint32_t> sleeps_;
};

TEST_F(Pipeline, EmptyTextShowsNothingAndAnEmptyLineIsALineEnd) {
  GotoXY(5, 3);
  SendText("");
  EXPECT_EQ(Cursor(), std::make_pair(5, 3));
  SendLine("");
  EXPECT_EQ(Cursor(), std::make_pair(1, 4));
  SendNewLine();
  EXPECT_EQ(Cursor(), std::make_pair(1, 5));
}

TEST_F(Pipeline, CursorMovesAreSentWhateverTheAnsiFlag) {
  Flags().AnsiEnabled = 0;
  GotoXY(57, 13);
  EXPECT_EQ(Cursor(), std::make_pair(57, 13));
  GotoXY(1, 1);
  EXPECT_EQ(Cursor(), std::make_pair(1, 1));
  SendText("xy");
  ClearScreen();
  EXPECT_EQ(Row(1, 1, 2), "  ");
  EXPECT_EQ(Cursor(), std::make_pair(1, 1));
}

TEST_F(Pipeline, SetColorSendsAPipePairEvenWithPipeCodesOff) {
  Flags().PipeCodesEnabled = 0;
  SetColor(14, 1);
  SendText("A|07B");  // the pipe pass stays off for texts of the door's own
  EXPECT_EQ(Flags().PipeCodesEnabled, 0);
  EXPECT_EQ(Row(1, 1, 5), "A|07B");
  EXPECT_EQ(Screen().At(1, 1).attr, 0x1E);
  SetColor(7, 0);
  SendText("C");
  EXPECT_EQ(Screen().At(6, 1).attr, 0x07);
}

TEST_F(Pipeline, SetColorSendsNothingWithoutAnsi) {
  SetColor(4, 2);  // red on green
  Flags().AnsiEnabled = 0;
  SetColor(14, 1);
  SendText("A");
  EXPECT_EQ(Screen().At(1, 1).attr, 0x24);
  EXPECT_EQ(Cursor(), std::make_pair(2, 1));
}

TEST_F(Pipeline, QuietModeTakesTheBellOut) {
  Flags().QuietMode = 1;
  SendText("A\aB");
  EXPECT_EQ(Row(1, 1, 3), "AB ");
  EXPECT_TRUE(sleeps_.empty());
  EXPECT_EQ(Screen().SpeakerHz(), 0);
  Flags().QuietMode = 0;
  SendText("\a");
  // The tones sound beside the text; the door does not wait for them.
  EXPECT_EQ(Screen().SpeakerHz(), 400);
  EXPECT_TRUE(sleeps_.empty());
  console::SilenceBell();
}

TEST_F(Pipeline, TheLineEndIsCutAt255) {
  const std::string text254(254, 'x');
  // 254 characters from column 1 end in column 15 of row 4; the CR that fits
  // takes the cursor back to column 1 of that row, with no line feed.
  SendLine(text254);
  EXPECT_EQ(Cursor(), std::make_pair(1, 4));
  GotoXY(1, 10);
  SendLine(std::string(255, 'y'));
  EXPECT_EQ(Cursor(), std::make_pair(16, 13));
  GotoXY(1, 20);
  SendLine("|15abc");  // translated first: 3 characters plus the line end
  EXPECT_EQ(Cursor(), std::make_pair(1, 21));
  EXPECT_EQ(Screen().At(1, 20).attr, 0x0F);
}

// The passes run in order on the text as the pass before left it: a macro's
// value is coloured by the @X pass, never by the pipe pass.
TEST_F(Pipeline, MacroValuesGoThroughTheAtPassOnly) {
  hostfiles::WriteCounted(KitDoorInfo().Data(), hostfiles::DoorInfoRecord::Offsets::UserName, 30,
                          "@X1EAnn|04");
  SendText("@USERNAME@!");
  EXPECT_EQ(Row(1, 1, 7), "Ann|04!");
  EXPECT_EQ(Screen().At(1, 1).attr, 0x1E);
  EXPECT_EQ(Screen().At(7, 1).attr, 0x1E);
}

TEST(TwoDigitText, PadsOneDigitOnly) {
  const struct {
    std::uint16_t n;
    const char* text;
  } cases[] = {{0, "00"}, {7, "07"}, {14, "14"}, {40, "40"}, {295, "295"}, {65535, "6553"}};
  for (const auto& c : cases) EXPECT_EQ(TwoDigitText(c.n), c.text) << c.n;
}

using platform::Screen;

struct CellIs {
  int column;
  char ch;
  std::uint8_t attr;
};

// One text sent in local mode onto a fresh screen (light grey on black),
// then the first row's cells compared.
struct OrderCase {
  const char* name;
  const char* text;
  std::vector<CellIs> cells;
  std::uint8_t ansi = 1;
  std::uint8_t atCodes = 1;
  const char* colourString1 = "";
};

void PrintTo(const OrderCase& c, std::ostream* os) {
  *os << c.name;
}

class PipelineOrderAtCodes : public ::testing::TestWithParam<OrderCase> {
 protected:
  void SetUp() override {
    platform::ResetScreen(25);
    console::StartConsole();
    console::StartEmulator();
    StartDoorKit();
    Flags().CarrierWatch = 0;  // local mode: no port whose carrier could be watched
    Flags().AnsiEnabled = 1;
  }
};

TEST_P(PipelineOrderAtCodes, ShowsTheTranslatedText) {
  const OrderCase& c = GetParam();
  Flags().AnsiEnabled = c.ansi;
  Flags().AtCodesEnabled = c.atCodes;
  KitNodeConfig().SetColourString1(c.colourString1);
  SendText(c.text);
  for (const CellIs& cell : c.cells) {
    EXPECT_EQ(static_cast<char>(Screen().At(cell.column, 1).ch), cell.ch)
        << "column " << cell.column;
    EXPECT_EQ(Screen().At(cell.column, 1).attr, cell.attr) << "column " << cell.column;
  }
}

INSTANTIATE_TEST_SUITE_P(
    , PipelineOrderAtCodes,
    ::testing::Values(
        OrderCase{"BrightWhiteOnBlue", "@X1FHi", {{1, 'H', 0x1F}, {2, 'i', 0x1F}, {3, ' ', 0x07}}},
        OrderCase{"YellowOnRed", "@X4EA", {{1, 'A', 0x4E}}},
        // The blinking codes blink in the dark form of a bright colour.
        OrderCase{"BlinkingRed", "@X8CA", {{1, 'A', 0x84}}},
        OrderCase{"LowerCaseX", "@x70A", {{1, 'A', 0x70}}},
        OrderCase{"WithoutEntryRemoved", "@X0aA", {{1, 'A', 0x07}, {2, ' ', 0x07}}},
        OrderCase{"MalformedShown", "@X9", {{1, '@', 0x07}, {2, 'X', 0x07}, {3, '9', 0x07}}},
        OrderCase{"AtCodesOff", "@X1FA", {{1, '@', 0x07}, {5, 'A', 0x07}}, 1, 0},
        OrderCase{"AnsiOff", "@X1FA", {{1, 'A', 0x07}, {2, ' ', 0x07}}, 0},
        // Pipe codes go first, the @X codes after them.
        OrderCase{"PipeThenAt", "|14@X1FA", {{1, 'A', 0x1F}}},
        OrderCase{"AtThenPipe", "@X1F|14A", {{1, 'A', 0x0E}}},
        // A host colour string put in by a pipe code still has its @X code
        // translated; one put in by an @X code is never pipe-translated.
        OrderCase{"PipeInsertsAtCode", "|51A", {{1, 'A', 0x1F}}, 1, 1, "@X1F"},
        OrderCase{"AtInsertsPipeCode",
                  "@X91A",
                  {{1, '|', 0x07}, {2, '1', 0x07}, {3, '4', 0x07}, {4, 'A', 0x07}},
                  1,
                  1,
                  "|14"}),
    [](const ::testing::TestParamInfo<OrderCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace door
