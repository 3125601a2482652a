#include "platform/base/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace platform {
namespace {

struct GlyphCase {
  int code;
  char32_t glyph;
  const char* utf8;
};

class Cp437Glyphs : public ::testing::TestWithParam<GlyphCase> {};

TEST_P(Cp437Glyphs, ShowTheCharacterGeneratorsGlyph) {
  const GlyphCase& c = GetParam();
  EXPECT_EQ(Cp437Glyph(static_cast<std::uint8_t>(c.code)), c.glyph);
  EXPECT_EQ(Cp437Utf8(static_cast<std::uint8_t>(c.code)), c.utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Cp437, Cp437Glyphs,
    ::testing::Values(GlyphCase{0x00, U' ', " "},            // an empty cell
                      GlyphCase{0x01, U'\u263A', "\u263A"},  // ☺
                      GlyphCase{0x02, U'\u263B', "\u263B"},  // ☻
                      GlyphCase{0x07, U'\u2022', "\u2022"},  // • (BEL)
                      GlyphCase{0x0A, U'\u25D9', "\u25D9"},  // ◙ (LF)
                      GlyphCase{0x0D, U'\u266A', "\u266A"},  // ♪ (CR)
                      GlyphCase{0x1B, U'\u2190', "\u2190"},  // ← (ESC)
                      GlyphCase{0x1F, U'\u25BC', "\u25BC"},  // ▼
                      GlyphCase{0x20, U' ', " "}, GlyphCase{0x41, U'A', "A"},
                      GlyphCase{0x7E, U'~', "~"}, GlyphCase{0x7F, U'\u2302', "\u2302"},  // ⌂
                      GlyphCase{0x80, U'\u00C7', "\u00C7"},                              // Ç
                      GlyphCase{0x9B, U'\u00A2', "\u00A2"},  // ¢, never the C1 CSI
                      GlyphCase{0x9E, U'\u20A7', "\u20A7"},  // ₧
                      GlyphCase{0xB0, U'\u2591', "\u2591"},  // ░
                      GlyphCase{0xC4, U'\u2500', "\u2500"},  // ─
                      GlyphCase{0xC9, U'\u2554', "\u2554"},  // ╔
                      GlyphCase{0xDB, U'\u2588', "\u2588"},  // █
                      GlyphCase{0xE1, U'\u00DF', "\u00DF"},  // ß
                      GlyphCase{0xE6, U'\u00B5', "\u00B5"},  // µ
                      GlyphCase{0xF9, U'\u2219', "\u2219"},  // ∙
                      GlyphCase{0xFE, U'\u25A0', "\u25A0"},  // ■
                      GlyphCase{0xFF, U'\u00A0', "\u00A0"}   // no-break space
                      ));

TEST(Cp437, NoCodeBecomesAControlCharacterAndOnlyZeroSharesAGlyph) {
  std::set<char32_t> seen;
  for (int code = 0; code < 256; ++code) {
    const char32_t g = Cp437Glyph(static_cast<std::uint8_t>(code));
    EXPECT_FALSE(g < 0x20 || (g >= 0x7F && g <= 0x9F)) << "code " << code;
    if (code >= 0x20 && code <= 0x7E) {
      EXPECT_EQ(g, static_cast<char32_t>(code));
    }
    if (code != 0) {
      EXPECT_TRUE(seen.insert(g).second) << "code " << code;
    }
  }
  EXPECT_EQ(seen.size(), 255u);
}

struct Utf8Case {
  char32_t codePoint;
  const char* bytes;
};

class Utf8Encoder : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Encoder, EncodesEachLength) {
  std::string out = "x";
  AppendUtf8(out, GetParam().codePoint);
  EXPECT_EQ(out, std::string("x") + GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cp437, Utf8Encoder,
    ::testing::Values(Utf8Case{0x41, "A"}, Utf8Case{0x7F, "\x7f"}, Utf8Case{0x80, "\xc2\x80"},
                      Utf8Case{0xA0, "\xc2\xa0"}, Utf8Case{0x7FF, "\xdf\xbf"},
                      Utf8Case{0x800, "\xe0\xa0\x80"}, Utf8Case{0x2190, "\xe2\x86\x90"},
                      Utf8Case{0xFFFD, "\xef\xbf\xbd"}, Utf8Case{0x10000, "\xf0\x90\x80\x80"},
                      Utf8Case{0x10FFFF, "\xf4\x8f\xbf\xbf"},
                      Utf8Case{0xD800, "\xef\xbf\xbd"},  // a surrogate
                      Utf8Case{0xDFFF, "\xef\xbf\xbd"}, Utf8Case{0x110000, "\xef\xbf\xbd"}));

}  // namespace
}  // namespace platform
