#include "hostfiles/node_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hostfiles/record_fixture.h"

namespace hostfiles {
namespace {

// A counted string as the host stores it: the length byte, then the text.
std::vector<std::uint8_t> Counted(std::uint8_t length, const std::string& text) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  bytes.insert(bytes.begin(), length);
  return bytes;
}

using fixture::Put;

using TextCase = fixture::TextCase<NodeConfigRecord>;

class NodeConfigTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(NodeConfigTextTest, ReadsAtItsOffset) {
  const TextCase& c = GetParam();
  NodeConfigRecord record;
  Put(record, c.offset, c.stored);
  EXPECT_EQ(c.read(record).Str(), c.expected) << c.field;
}

const std::string Name30 = "The Lighthouse at Kelvarin Bay";  // exactly 30 characters
const std::string Long = std::string(255, 'L');

INSTANTIATE_TEST_SUITE_P(
    Fields, NodeConfigTextTest,
    testing::Values(TextCase{"BoardName of 30 shown whole", 501, Counted(30, Name30),
                             [](const auto& r) { return r.BoardName(); }, Name30},
                    TextCase{"SysopName", 532, Counted(9, "Ann Marsh"),
                             [](const auto& r) { return r.SysopName(); }, "Ann Marsh"},
                    TextCase{"SysopName of 255", 532, Counted(255, Long),
                             [](const auto& r) { return r.SysopName(); }, Long},
                    TextCase{"BbsLocation", 5271, Counted(7, "Harwich"),
                             [](const auto& r) { return r.BbsLocation(); }, "Harwich"},
                    TextCase{"ColourString1", 1920, Counted(2, "\x1b["),
                             [](const auto& r) { return r.ColourString1(); }, "\x1b["},
                    TextCase{"ColourString2", 1931, Counted(3, "abc"),
                             [](const auto& r) { return r.ColourString2(); }, "abc"},
                    TextCase{"ColourString3", 1942, Counted(3, "def"),
                             [](const auto& r) { return r.ColourString3(); }, "def"},
                    TextCase{"ColourString4", 1953, Counted(10, "0123456789"),
                             [](const auto& r) { return r.ColourString4(); }, "0123456789"},
                    TextCase{"ComputerTypeNames 0", 1232, Counted(6, "IBM PC"),
                             [](const auto& r) { return r.ComputerTypeNames(0); }, "IBM PC"},
                    TextCase{"ComputerTypeNames 3", 1280, Counted(5, "Amiga"),
                             [](const auto& r) { return r.ComputerTypeNames(3); }, "Amiga"},
                    TextCase{"ComputerTypeNames 42, the last", 1904, Counted(5, "Other"),
                             [](const auto& r) { return r.ComputerTypeNames(42); }, "Other"},
                    // Where entry 43 would lie, ColourString1 begins; it is not a name.
                    TextCase{"ComputerTypeNames 43 names nothing", 1920, Counted(3, "abc"),
                             [](const auto& r) { return r.ComputerTypeNames(43); }, ""},
                    TextCase{"ComputerTypeNames far past the table", 1920, Counted(3, "abc"),
                             [](const auto& r) { return r.ComputerTypeNames(65535); }, ""},
                    // The length byte is trusted as stored, past the room of 30.
                    TextCase{"BoardName claiming 40", 501, Counted(40, Name30 + "|" + "Ann Marsh"),
                             [](const auto& r) { return r.BoardName(); }, Name30 + "|Ann Marsh"}));

TEST(NodeConfigRecord, NumbersAtTheirOffsets) {
  NodeConfigRecord record;
  Put(record, 5053, {0x04, 0xF8, 0x03});
  EXPECT_EQ(record.ComIrq(), 4);
  EXPECT_EQ(record.ComBaseAddress(), 0x3F8);
  Put(record, 5053, {0xFF, 0xFF, 0xFF});
  EXPECT_EQ(record.ComIrq(), 255);
  EXPECT_EQ(record.ComBaseAddress(), 65535);
}

TEST(NodeConfigRecord, StartsZeroFilled) {
  const NodeConfigRecord record;
  EXPECT_EQ(NodeConfigRecord::Size, 15211u);
  EXPECT_TRUE(std::all_of(record.Bytes().begin(), record.Bytes().end(),
                          [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(record.ComBaseAddress(), 0);
  EXPECT_TRUE(record.BoardName().Empty());
}

TEST(NodeConfigRecord, ColourSettersCutToTenAndTouchNothingElse) {
  NodeConfigRecord record;
  std::fill(record.Data().begin(), record.Data().end(), std::uint8_t{0xAA});
  const std::vector<std::uint8_t> before(record.Bytes().begin(), record.Bytes().end());
  record.SetColourString1("\x1b[0;1;33m--");  // 12 characters
  record.SetColourString2("b");
  record.SetColourString3("");
  record.SetColourString4("dddd");
  EXPECT_EQ(record.ColourString1().Str(), "\x1b[0;1;33m-");
  EXPECT_EQ(record.ColourString2().Str(), "b");
  EXPECT_EQ(record.ColourString3().Str(), "");
  EXPECT_EQ(record.ColourString4().Str(), "dddd");
  // Only the length bytes and the characters of the four strings changed.
  for (std::size_t i = 0; i < NodeConfigRecord::Size; ++i) {
    const bool written = (i >= 1920 && i <= 1930) || (i >= 1931 && i <= 1932) || i == 1942 ||
                         (i >= 1953 && i <= 1957);
    if (!written) {
      ASSERT_EQ(record.Bytes()[i], before[i]) << "offset " << i;
    }
  }
}

TEST(NodeConfigRecord, NameSettersCutToTheirRoomAndTouchNothingElse) {
  NodeConfigRecord record;
  std::fill(record.Data().begin(), record.Data().end(), std::uint8_t{0xAA});
  const std::vector<std::uint8_t> before(record.Bytes().begin(), record.Bytes().end());
  record.SetBoardName(std::string(31, 'B'));  // one more than the room of 30
  record.SetSysopName("Ann Marsh");
  record.SetBbsLocation(std::string(300, 'L'));
  EXPECT_EQ(record.BoardName().Str(), std::string(30, 'B'));
  EXPECT_EQ(record.SysopName().Str(), "Ann Marsh");
  EXPECT_EQ(record.BbsLocation().Str(), std::string(255, 'L'));
  for (std::size_t i = 0; i < NodeConfigRecord::Size; ++i) {
    const bool written =
        (i >= 501 && i <= 531) || (i >= 532 && i <= 541) || (i >= 5271 && i <= 5526);
    if (!written) {
      ASSERT_EQ(record.Bytes()[i], before[i]) << "offset " << i;
    }
  }
}

}  // namespace
}  // namespace hostfiles
