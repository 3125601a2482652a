#include "platform/dos/val.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

struct ValCase {
  const char* text;
  std::optional<std::int32_t> value;
};

TEST(Val, ConvertsWithTheRunTimeRules) {
  const ValCase cases[] = {
      {"12", 12},
      {"  7", 7},
      {"+5", 5},
      {"-12", -12},
      {"$1F", 31},
      {"-$10", -16},
      {"$FFFFFFFF", -1},
      {"$7fffFFFF", 2147483647},
      {"-$FFFFFFFF", 1},
      {"$80000000", INT32_MIN},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"99999999999", std::nullopt},
      {"$100000000", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"$", std::nullopt},
      {"1a", std::nullopt},
      {"7 ", std::nullopt},
      {"$1G", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Val(c.text), c.value) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace platform
