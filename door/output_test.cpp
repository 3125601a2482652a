#include "door/output.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "console/ansi_emulator.h"
#include "door/flags.h"
#include "platform/text_screen.h"

namespace door {
namespace {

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
