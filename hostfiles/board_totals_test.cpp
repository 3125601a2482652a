#include "hostfiles/board_totals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hostfiles/record_fixture.h"

namespace hostfiles {
namespace {

using fixture::Put;

using NumberCase = fixture::NumberCase<BoardTotalsRecord>;

class BoardTotalsNumberTest : public testing::TestWithParam<NumberCase> {};

TEST_P(BoardTotalsNumberTest, ReadsAtItsOffset) {
  const NumberCase& c = GetParam();
  BoardTotalsRecord record;
  Put(record, c.offset, c.stored);
  EXPECT_EQ(c.read(record), c.expected) << c.field;
}

INSTANTIATE_TEST_SUITE_P(
    Fields, BoardTotalsNumberTest,
    testing::Values(
        NumberCase{"TotalCalls",
                   0,
                   {0x39, 0x30, 0x00, 0x00},
                   [](const auto& r) { return r.TotalCalls(); },
                   12345},
        NumberCase{"TotalCalls negative",
                   0,
                   {0xFE, 0xFF, 0xFF, 0xFF},
                   [](const auto& r) { return r.TotalCalls(); },
                   -2},
        NumberCase{"TotalCalls lowest",
                   0,
                   {0x00, 0x00, 0x00, 0x80},
                   [](const auto& r) { return r.TotalCalls(); },
                   -2147483648LL},
        NumberCase{
            "CallsToday", 17, {0x2A, 0x01}, [](const auto& r) { return r.CallsToday(); }, 298},
        NumberCase{"CountA 65535 is unsigned",
                   23,
                   {0xFF, 0xFF},
                   [](const auto& r) { return r.CountA(); },
                   65535},
        NumberCase{"CountB", 25, {0x10, 0x27}, [](const auto& r) { return r.CountB(); }, 10000},
        NumberCase{"TotalA",
                   27,
                   {0x40, 0x42, 0x0F, 0x00},
                   [](const auto& r) { return r.TotalA(); },
                   1000000},
        NumberCase{"TotalB",
                   31,
                   {0xFF, 0xFF, 0xFF, 0x7F},
                   [](const auto& r) { return r.TotalB(); },
                   2147483647},
        NumberCase{"NumberA -5", 73, {0xFB, 0xFF}, [](const auto& r) { return r.NumberA(); }, -5},
        NumberCase{"NumberB", 75, {0xFF, 0x7F}, [](const auto& r) { return r.NumberB(); }, 32767}));

using TextCase = fixture::TextCase<BoardTotalsRecord>;

class BoardTotalsTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(BoardTotalsTextTest, ReadsAtItsOffset) {
  const TextCase& c = GetParam();
  BoardTotalsRecord record;
  std::fill(record.Data().begin(), record.Data().end(), std::uint8_t{'z'});
  Put(record, c.offset, c.stored);
  EXPECT_EQ(c.read(record).Str(), c.expected) << c.field;
}

INSTANTIATE_TEST_SUITE_P(
    Fields, BoardTotalsTextTest,
    testing::Values(
        TextCase{
            "TextA", 77, {4, 'E', 'v', 'a', ' '}, [](const auto& r) { return r.TextA(); }, "Eva "},
        TextCase{"TextB", 108, {3, 'T', 'o', 'm'}, [](const auto& r) { return r.TextB(); }, "Tom"},
        TextCase{"TextB empty", 108, {0}, [](const auto& r) { return r.TextB(); }, ""},
        // 255 claimed at offset 77: the record has 61 characters after the
        // length byte (offsets 78 to 138), and those are all it gives.
        TextCase{"TextA claiming 255",
                 77,
                 {255},
                 [](const auto& r) { return r.TextA(); },
                 std::string(61, 'z')},
        TextCase{"TextB claiming 255",
                 108,
                 {255},
                 [](const auto& r) { return r.TextB(); },
                 std::string(30, 'z')}));

TEST(BoardTotalsRecord, StartsZeroFilled) {
  const BoardTotalsRecord record;
  EXPECT_EQ(BoardTotalsRecord::Size, 139u);
  EXPECT_TRUE(std::all_of(record.Bytes().begin(), record.Bytes().end(),
                          [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(record.TotalCalls(), 0);
  EXPECT_TRUE(record.TextA().Empty());
}

// Each setter stores its field at the documented offset, little-endian, and
// no byte outside the field changes: the rest is the host's.
TEST(BoardTotalsRecord, SettersWriteTheirFieldAndNothingElse) {
  BoardTotalsRecord record;
  std::fill(record.Data().begin(), record.Data().end(), std::uint8_t{0xEE});
  std::vector<std::uint8_t> expected(record.Bytes().begin(), record.Bytes().end());
  const auto at = [&expected](std::size_t offset, std::vector<std::uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(offset));
  };
  record.SetTotalCalls(-2);
  at(0, {0xFE, 0xFF, 0xFF, 0xFF});
  record.SetCallsToday(298);
  at(17, {0x2A, 0x01});
  record.SetCountA(65535);
  at(23, {0xFF, 0xFF});
  record.SetCountB(10000);
  at(25, {0x10, 0x27});
  record.SetTotalA(1000000);
  at(27, {0x40, 0x42, 0x0F, 0x00});
  record.SetTotalB(0x01020304);
  at(31, {0x04, 0x03, 0x02, 0x01});
  record.SetNumberA(-5);
  at(73, {0xFB, 0xFF});
  record.SetNumberB(412);
  at(75, {0x9C, 0x01});
  record.SetTextA("Eva");
  at(77, {3, 'E', 'v', 'a'});
  // 31 characters: the room is 30, so the last one never lands on TextB.
  record.SetTextB(std::string(30, 'T') + "!");
  at(108, {30});
  at(109, std::vector<std::uint8_t>(30, 'T'));
  EXPECT_EQ(std::vector<std::uint8_t>(record.Bytes().begin(), record.Bytes().end()), expected);
  EXPECT_EQ(record.TextA().View(), "Eva");
  EXPECT_EQ(record.NumberA(), -5);
}

}  // namespace
}  // namespace hostfiles
