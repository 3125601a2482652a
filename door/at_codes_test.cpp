#include "door/at_codes.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>

#include "door/flags.h"
#include "door/kit.h"

namespace door {
namespace {

class AtCodes : public ::testing::Test {
 protected:
  void SetUp() override {
    StartDoorKit();
    Flags().AnsiEnabled = 1;
  }
  static std::string Translate(std::string_view in) {
    platform::Text text(in);
    TranslateAtCodes(text);
    return text.Str();
  }
};

struct Row {
  const char* code;
  const char* entry;
};

// The rows the table's rule is checked by, and a few more worked out by hand
// from the same rule, one or more for each of its forms.
const Row TableRows[] = {
    {"00", "\x1b[0m\x1b[0;30m"},
    {"07", "\x1b[0m\x1b[0;37m"},
    {"09", "\x1b[0m\x1b[1;34m"},
    {"0F", "\x1b[0m\x1b[1;37m"},
    {"10", "\x1b[0;30;44m"},
    {"14", "\x1b[0;31;44m"},
    {"1E", "\x1b[1;33;44m"},
    {"1F", "\x1b[0;1;44m"},
    {"47", "\x1b[0;37;41m"},
    {"7F", "\x1b[0;1;47m"},
    {"80", "\x1b[0;30m\x1b[5m"},
    {"8C", "\x1b[0;31m\x1b[5m"},
    // worked out from the rule
    {"01", "\x1b[0m\x1b[0;34m"},
    {"06", "\x1b[0m\x1b[0;33m"},
    {"08", "\x1b[0m\x1b[1;30m"},
    {"0C", "\x1b[0m\x1b[1;31m"},
    {"2A", "\x1b[1;32;42m"},
    {"3B", "\x1b[1;36;46m"},
    {"4E", "\x1b[1;33;41m"},
    {"58", "\x1b[1;30;45m"},
    {"61", "\x1b[0;34;43m"},
    {"6F", "\x1b[0;1;43m"},
    {"70", "\x1b[0;30;47m"},
    {"7E", "\x1b[1;33;47m"},
    {"84", "\x1b[0;31m\x1b[5m"},
    {"87", "\x1b[0;37m\x1b[5m"},
    {"88", "\x1b[1;30m\x1b[5m"},
    {"89", "\x1b[0;34m\x1b[5m"},
    {"8F", "\x1b[0;37m\x1b[5m"},
    {"90", "\x1b[00m"},
};

TEST_F(AtCodes, TableFollowsTheRule) {
  for (const Row& r : TableRows) {
    const auto entry = AtCodeEntry(r.code[0], r.code[1]);
    ASSERT_TRUE(entry.has_value()) << r.code;
    EXPECT_EQ(entry->Str(), r.entry) << r.code;
    EXPECT_EQ(Translate(std::string("@X") + r.code), r.entry) << r.code;
  }
}

TEST_F(AtCodes, TableHoldsExactlyTheUpperCaseCodes) {
  std::size_t entries = 0;
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const char first = static_cast<char>(a);
      const char second = static_cast<char>(b);
      if (!AtCodeEntry(first, second).has_value()) {
        continue;
      }
      ++entries;
      const std::string_view hex = "0123456789ABCDEF";
      EXPECT_TRUE(first >= '0' && first <= '9') << a;
      EXPECT_NE(hex.find(second), std::string_view::npos) << b;
    }
  }
  EXPECT_EQ(entries, AtCodeEntryCount);
  EXPECT_EQ(entries, 149u);
}

TEST_F(AtCodes, BlinkingBrightCodesBlinkInTheDarkColour) {
  for (char f = '1'; f <= '7'; ++f) {
    const char bright = static_cast<char>("9ABCDEF"[f - '1']);
    EXPECT_EQ(AtCodeEntry('8', bright)->Str(), AtCodeEntry('8', f)->Str()) << bright;
  }
}

TEST_F(AtCodes, TranslatesAndLeavesText) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Hello", "Hello"},
      {"@X1FHello", "\x1b[0;1;44mHello"},
      {"@x07", "\x1b[0m\x1b[0;37m"},
      {"@x1e", ""},  // the X may be lower case, a letter digit may not
      {"a@X0a.", "a."},
      {"@X95", ""},
      {"@X9F@X9A", ""},
      {"A@XYZ", "A@XYZ"},
      {"a@b", "a@b"},
      {"@X9", "@X9"},
      {"@X", "@X"},
      {"@", "@"},
      {"x@X0", "x@X0"},
      {"@XA0", "@XA0"},  // the first digit is decimal
      {"@X0G", "@X0G"},
      {"@X0g", "@X0g"},
      {"@Y07", "@Y07"},
      {"@ X07", "@ X07"},
      {"@X0712", "\x1b[0m\x1b[0;37m12"},
      {"@@X07", "@\x1b[0m\x1b[0;37m"},
      {"@X@X07", "@X\x1b[0m\x1b[0;37m"},
      {"@X1F@X47!", "\x1b[0;1;44m\x1b[0;37;41m!"},
      {"@USER@X10", "@USER\x1b[0;30;44m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Translate(c.in), c.out) << c.in;
  }
}

TEST_F(AtCodes, RemovesCodesWithoutAnsi) {
  Flags().AnsiEnabled = 0;
  KitNodeConfig().SetColourString1("\x1b[0;32m");
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"@X1FHello", "Hello"},
      {"@x07a@X0ab@X95c@X91d", "abcd"},
      {"A@XYZ@X9", "A@XYZ@X9"},
      {"@@X0712", "@12"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Translate(c.in), c.out) << c.in;
  }
}

TEST_F(AtCodes, InsertsTheHostColourStringsAsStored) {
  auto& config = KitNodeConfig();
  config.SetColourString1("\x1b[0;32m");
  config.SetColourString2("@X1F");  // a replacement is never scanned again
  config.SetColourString4("0123456789");
  EXPECT_EQ(Translate("a@X91b@X92c@X93d@X94"), "a\x1b[0;32mb@X1Fcd0123456789");
  // The strings are read when used, not when the table was built.
  config.SetColourString3("|07");
  EXPECT_EQ(Translate("@X93"), "|07");
}

TEST_F(AtCodes, CutsTheGrownTextAt255) {
  std::string in;
  for (int i = 0; i < 63; ++i) {
    in += "@X07";
  }
  in += "end";
  ASSERT_EQ(in.size(), 255u);
  std::string expected;
  while (expected.size() < 255) {
    expected += "\x1b[0m\x1b[0;37m";
  }
  EXPECT_EQ(Translate(in), expected.substr(0, 255));
}

TEST_F(AtCodes, KeepsTextAfterCodesThatShrink) {
  // 255 characters in, every code shorter than its sequence is gone: the
  // text after the last code is all there.
  std::string in;
  for (int i = 0; i < 60; ++i) {
    in += "@X95";
  }
  in += std::string(15, 'z');
  ASSERT_EQ(in.size(), 255u);
  EXPECT_EQ(Translate(in), std::string(15, 'z'));
}

// Any bytes at all: the result stays within its room, and without ANSI it is
// the text with some characters taken out, never anything added.
TEST_F(AtCodes, RandomTextsStayInsideTheirBuffer) {
  std::mt19937 random(20240601);
  const std::string_view alphabet = "@@@@Xx0123456789ABCDEFabcdefG \x1b|";
  for (int round = 0; round < 2000; ++round) {
    std::string in(random() % 256, ' ');
    for (char& c : in) {
      c = random() % 4 == 0 ? static_cast<char>(random() % 256)
                            : alphabet[random() % alphabet.size()];
    }
    Flags().AnsiEnabled = static_cast<std::uint8_t>(round % 2);
    const std::string out = Translate(in);
    ASSERT_LE(out.size(), 255u);
    if (Flags().AnsiEnabled == 0) {
      std::size_t i = 0;
      for (const char c : out) {
        while (i < in.size() && in[i] != c) {
          ++i;
        }
        ASSERT_LT(i, in.size()) << "not taken from the input: " << in;
        ++i;
      }
    }
  }
}

}  // namespace
}  // namespace door
