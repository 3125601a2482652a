#include "door/pipe_codes.h"

#include <gtest/gtest.h>

#include <string>

#include "door/flags.h"
#include "door/kit.h"

namespace door {
namespace {

class PipeCodes : public ::testing::Test {
 protected:
  void SetUp() override {
    StartDoorKit();
    Flags().AnsiEnabled = 1;
  }
  static std::string Translate(std::string_view in) {
    platform::Text text(in);
    TranslatePipeCodes(text);
    return text.Str();
  }
};

TEST_F(PipeCodes, TranslatesEveryKindOfCode) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Hello", "Hello"},
      {"|07Hello", "\x1b[0;37mHello"},
      {"|00|01|07", "\x1b[0;30m\x1b[0;34m\x1b[0;37m"},
      {"|09|14|15", "\x1b[0;1;34m\x1b[0;1;33m\x1b[0;1;37m"},
      {"|14|41", "\x1b[0;1;33m\x1b[44m"},
      {"|20", "\x1b[5;30m"},
      {"|21|35", "\x1b[5;34m\x1b[5;1;37m"},
      {"|40|41|46|47", "\x1b[40m\x1b[44m\x1b[43m\x1b[47m"},
      {"a|b", "a|b"},
      {"|6", "|6"},
      {"|60x", "|60x"},
      {"x|1", "x|1"},
      {"|", "|"},
      {"|1x", "|1x"},
      {"|17x", "x"},
      {"|16|19|36|39|48|50|55|59.", "."},
      {"||07", "|\x1b[0;37m"},
      {"|5|07", "|5\x1b[0;37m"},
      {"a|0", "a|0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Translate(c.in), c.out) << c.in;
}

TEST_F(PipeCodes, RemovesCodesWithoutAnsi) {
  Flags().AnsiEnabled = 0;
  EXPECT_EQ(Translate("|07Hello|41!"), "Hello!");
  EXPECT_EQ(Translate("|17x"), "x");
  EXPECT_EQ(Translate("|51a"), "a");
  EXPECT_EQ(Translate("||07|6"), "||6");
}

TEST_F(PipeCodes, InsertsTheHostColourStringsAsStored) {
  auto& config = KitNodeConfig();
  config.SetColourString1("\x1b[0;32m");
  config.SetColourString2("|07");  // a replacement is never scanned again
  config.SetColourString4("0123456789");
  EXPECT_EQ(Translate("a|51b|52c|53d|54"), "a\x1b[0;32mb|07cd0123456789");
}

TEST_F(PipeCodes, CutsTheGrownTextAt255) {
  std::string in;
  for (int i = 0; i < 85; ++i) in += "|15";
  ASSERT_EQ(in.size(), 255u);
  const std::string out = Translate(in);
  std::string expected;
  while (expected.size() < 255) expected += "\x1b[0;1;37m";
  EXPECT_EQ(out, expected.substr(0, 255));
}

TEST(ColourText, BuildsTheSequences) {
  EXPECT_EQ(ForegroundText(9), "\x1b[0;1;34");
  EXPECT_EQ(ForegroundText(7), "\x1b[0;37");
  EXPECT_EQ(ForegroundText(128 + 14), "\x1b[5;1;33");
  EXPECT_EQ(ForegroundText(128 + 4), "\x1b[5;31");
  EXPECT_EQ(BackgroundText(6), "\x1b[43");
  for (int c = 0; c < 8; ++c) {
    EXPECT_EQ(BackgroundText(static_cast<std::uint8_t>(c)).View().back(), AnsiColourDigits[c]);
  }
}

}  // namespace
}  // namespace door
