#include "hostfiles/records.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace hostfiles {
namespace {

TEST(RecordNumbers, LittleEndianAndSigned) {
  const std::array<std::uint8_t, 6> bytes{0x34, 0x12, 0xFB, 0xFF, 0x00, 0x80};
  EXPECT_EQ(ReadByte(bytes, 2), 0xFB);
  EXPECT_EQ(ReadWord(bytes, 0), 0x1234);
  EXPECT_EQ(ReadWord(bytes, 2), 0xFFFB);
  EXPECT_EQ(ReadInteger(bytes, 2), -5);
  EXPECT_EQ(ReadLongint(bytes, 2), static_cast<std::int32_t>(0x8000FFFB));
  EXPECT_EQ(ReadLongint(bytes, 0), static_cast<std::int32_t>(0xFFFB1234));
}

TEST(RecordNumbers, BytesPastTheRecordReadAsZeroAndAreNotWritten) {
  std::array<std::uint8_t, 3> bytes{0xFF, 0xFF, 0xFF};
  EXPECT_EQ(ReadLongint(bytes, 1), 0xFFFF);
  EXPECT_EQ(ReadWord(bytes, 3), 0);
  WriteLongint(bytes, 2, -1);  // only the byte inside the record is stored
  WriteWord(bytes, 3, 0x1234);
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 3>{0xFF, 0xFF, 0xFF}));
  WriteInteger(bytes, 0, -2);
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 3>{0xFE, 0xFF, 0xFF}));
}

struct CountedCase {
  const char* what;
  std::vector<std::uint8_t> record;
  std::size_t offset;
  std::string expected;
};

class ReadCountedTest : public testing::TestWithParam<CountedCase> {};

TEST_P(ReadCountedTest, TakesOnlyWhatTheRecordHolds) {
  const CountedCase& c = GetParam();
  EXPECT_EQ(ReadCounted<255>(c.record, c.offset).Str(), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadCountedTest,
    testing::Values(CountedCase{"length byte trusted", {'x', 3, 'a', 'b', 'c', 'd'}, 1, "abc"},
                    CountedCase{"empty", {0, 'a'}, 0, ""},
                    CountedCase{"claims more than the record holds", {200, 'a', 'b'}, 0, "ab"},
                    CountedCase{"length byte is the last byte", {'a', 'b', 9}, 2, ""},
                    CountedCase{"offset past the record", {1, 'a'}, 2, ""},
                    CountedCase{"CP437 bytes are characters", {2, 0xC9, 0x00}, 0, "\xC9\x00"s}));

TEST(ReadCounted, CutsToTheRoomOfTheResult) {
  const std::array<std::uint8_t, 6> bytes{5, 'a', 'b', 'c', 'd', 'e'};
  EXPECT_EQ(ReadCounted<3>(bytes, 0).Str(), "abc");
}

TEST(WriteCounted, CutsToRoomAndRecordAndKeepsTheBytesAfterTheText) {
  std::array<std::uint8_t, 6> bytes{9, '1', '2', '3', '4', '5'};
  WriteCounted(bytes, 0, 3, "abcdef");
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 6>{3, 'a', 'b', 'c', '4', '5'}));
  WriteCounted(bytes, 3, 30, "xyz");  // room 30 but only 2 bytes left after the length byte
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 6>{3, 'a', 'b', 2, 'x', 'y'}));
  WriteCounted(bytes, 6, 30, "past the end");
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 6>{3, 'a', 'b', 2, 'x', 'y'}));
}

}  // namespace
}  // namespace hostfiles
