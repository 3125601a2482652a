#include "hostfiles/description.h"

#include <gtest/gtest.h>

#include <string>

namespace hostfiles {
namespace {

TEST(DescriptionEntries, SkipsCommentsAndBlanksAndKeepsLineNumbers) {
  const auto entries =
      DescriptionEntries("# head\n\nTotalCalls = 5  # five\r\n  TextA=\"x\"\nno equals here\n");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].line, 3u);
  EXPECT_EQ(entries[0].name, "TotalCalls");
  EXPECT_EQ(entries[0].value, "5  # five");
  EXPECT_EQ(entries[1].line, 4u);
  EXPECT_EQ(entries[1].name, "TextA");
  EXPECT_EQ(entries[1].value, "\"x\"");
  EXPECT_EQ(entries[2].line, 5u);
  EXPECT_FALSE(entries[2].hasEquals);
}

struct ValueCase {
  const char* value;
  bool ok;
  std::int64_t number;  // numbers
  std::string text;     // texts
};

class DescriptionNumberTest : public testing::TestWithParam<ValueCase> {};

TEST_P(DescriptionNumberTest, ReadsOrRefuses) {
  std::int64_t number = -99;
  const auto error = ParseDescriptionNumber(GetParam().value, number);
  EXPECT_EQ(!error, GetParam().ok) << GetParam().value;
  if (GetParam().ok) {
    EXPECT_EQ(number, GetParam().number);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, DescriptionNumberTest,
    testing::Values(ValueCase{"48213", true, 48213, ""}, ValueCase{"-5 # a comment", true, -5, ""},
                    ValueCase{"0x3F8", true, 0x3F8, ""},
                    ValueCase{"+1099511627776", true, 1099511627776, ""},
                    ValueCase{"1099511627777", false, 0, ""}, ValueCase{"12a", false, 0, ""},
                    ValueCase{"", false, 0, ""}, ValueCase{"0x", false, 0, ""}));

class DescriptionTextTest : public testing::TestWithParam<ValueCase> {};

TEST_P(DescriptionTextTest, ReadsOrRefuses) {
  std::string text;
  const auto error = ParseDescriptionText(GetParam().value, text);
  EXPECT_EQ(!error, GetParam().ok) << GetParam().value;
  if (GetParam().ok) {
    EXPECT_EQ(text, GetParam().text);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, DescriptionTextTest,
    testing::Values(ValueCase{"\"Eva Hale\"", true, 0, "Eva Hale"},
                    ValueCase{"\"\\x1b[0m\\\\\\\"\" # colour", true, 0, "\x1b[0m\\\""},
                    ValueCase{"\"\"", true, 0, ""}, ValueCase{"Eva", false, 0, ""},
                    ValueCase{"\"open", false, 0, ""}, ValueCase{"\"a\\q\"", false, 0, ""},
                    ValueCase{"\"tab\there\"", false, 0, ""}, ValueCase{"\"x\" y", false, 0, ""}));

// Every byte written as a text is read back as it was.
TEST(DescriptionText, QuotedIsReadBackAsItWas) {
  std::string every;
  for (int b = 0; b < 256; ++b) every.push_back(static_cast<char>(b));
  for (const std::string& text : {std::string("Eva Hale"), std::string("\"\\"), every}) {
    const std::string quoted = QuoteDescriptionText(text);
    std::string back;
    const auto error = ParseDescriptionText(quoted, back);
    ASSERT_FALSE(error) << *error << " in " << quoted;
    EXPECT_EQ(back, text);
  }
  EXPECT_EQ(QuoteDescriptionText("Zo\x89 \x1b[0m\""), "\"Zo\\x89 \\x1B[0m\\x22\"");
}

}  // namespace
}  // namespace hostfiles
