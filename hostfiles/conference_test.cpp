#include "hostfiles/conference.h"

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

struct FieldCase {
  const char* field;
  std::size_t offset;
  std::vector<std::uint8_t> stored;
  std::function<std::string(const ConferenceRecord&)> read;
  std::string expected;
};

class ConferenceFieldTest : public testing::TestWithParam<FieldCase> {};

TEST_P(ConferenceFieldTest, ReadsAtItsOffset) {
  const FieldCase& c = GetParam();
  ConferenceRecord record;
  std::fill(record.Data().begin(), record.Data().end(), std::uint8_t{'z'});
  Put(record, c.offset, c.stored);
  EXPECT_EQ(c.read(record), c.expected) << c.field;
}

std::string Name(const ConferenceRecord& r) {
  return r.ConferenceName().Str();
}
std::string Path(const ConferenceRecord& r) {
  return r.ConferencePath().Str();
}
std::string Flag(const ConferenceRecord& r) {
  return std::to_string(r.MessageBaseFlag());
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ConferenceFieldTest,
    testing::Values(
        FieldCase{"ConferenceName", 0, {7, 'G', 'e', 'n', 'e', 'r', 'a', 'l'}, Name, "General"},
        FieldCase{"ConferenceName empty", 0, {0}, Name, ""},
        FieldCase{"ConferencePath",
                  17,
                  {13, 'C', ':', '\\', 'B', 'B', 'S', '\\', 'C', 'O', 'N', 'F', '1', '\\'},
                  Path,
                  "C:\\BBS\\CONF1\\"},
        // A Pascal string is read by its length byte: a name claiming 20
        // characters runs on into the path's bytes.
        FieldCase{"ConferenceName past its room", 0, {20}, Name, std::string(20, 'z')},
        FieldCase{"ConferencePath claiming 255", 17, {255}, Path, std::string(255, 'z')},
        FieldCase{"MessageBaseFlag", 691, {1}, Flag, "1"},
        FieldCase{"MessageBaseFlag any byte", 691, {0xA5}, Flag, "165"}));

TEST(ConferenceRecord, StartsZeroFilled) {
  const ConferenceRecord record;
  EXPECT_EQ(ConferenceRecord::Size, 718u);
  EXPECT_TRUE(std::all_of(record.Bytes().begin(), record.Bytes().end(),
                          [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(record.ConferenceName().Empty());
  EXPECT_TRUE(record.ConferencePath().Empty());
  EXPECT_EQ(record.MessageBaseFlag(), 0);
}

}  // namespace
}  // namespace hostfiles
