#include "door/output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/ansi_emulator.h"
#include "door/flags.h"
#include "platform/runtime.h"
#include "platform/text_screen.h"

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
    for (int c = from; c < from + count; ++c) s.push_back(static_cast<char>(Screen().At(c, row).ch));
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
  Flags().QuietMode = 0;
  SendText("\a");
  EXPECT_EQ(sleeps_, (std::vector<std::uint32_t>{150, 100}));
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

TEST(TwoDigitText, PadsOneDigitOnly) {
  const struct {
    std::uint16_t n;
    const char* text;
  } cases[] = {{0, "00"}, {7, "07"}, {14, "14"}, {40, "40"}, {295, "295"}, {65535, "6553"}};
  for (const auto& c : cases) EXPECT_EQ(TwoDigitText(c.n), c.text) << c.n;
}

}  // namespace
}  // namespace door
