#include "hostfiles/door_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hostfiles/last_caller.h"

#include "hostfiles/record_fixture.h"

namespace hostfiles {
namespace {

using fixture::Put;

using NumberCase = fixture::NumberCase<DoorInfoRecord>;

class DoorInfoNumberTest : public testing::TestWithParam<NumberCase> {};

TEST_P(DoorInfoNumberTest, ReadsAtItsOffset) {
  const NumberCase& c = GetParam();
  DoorInfoRecord record;
  Put(record, c.offset, c.stored);
  EXPECT_EQ(c.read(record), c.expected) << c.field;
}

#define FIELD(name) [](const DoorInfoRecord& r) -> std::int64_t { return r.name(); }

INSTANTIATE_TEST_SUITE_P(
    Fields, DoorInfoNumberTest,
    testing::Values(
        NumberCase{"MessagesPosted", 1139, {0x01, 0x02}, FIELD(MessagesPosted), 0x0201},
        NumberCase{"MessagesReceived", 1141, {0x03, 0x00}, FIELD(MessagesReceived), 3},
        NumberCase{"SecurityLevel", 1143, {0xFF, 0xFF}, FIELD(SecurityLevel), 65535},
        NumberCase{"LastConference", 1145, {0x05, 0x00}, FIELD(LastConference), 5},
        NumberCase{"CallCount", 1147, {0x2C, 0x01}, FIELD(CallCount), 300},
        NumberCase{"UploadCount", 1149, {0x07, 0x00}, FIELD(UploadCount), 7},
        NumberCase{"DownloadCount", 1151, {0x08, 0x01}, FIELD(DownloadCount), 264},
        NumberCase{"Ratio", 1153, {0x0A, 0x00}, FIELD(Ratio), 10},
        NumberCase{"RatioType", 1155, {0x03, 0x00}, FIELD(RatioType), 3},
        NumberCase{"ComputerType", 1159, {0x05, 0x00}, FIELD(ComputerType), 5},
        NumberCase{"TimePerDay", 1161, {0x3C, 0x00}, FIELD(TimePerDay), 60},
        NumberCase{
            "DownloadBytesDay", 1165, {0x00, 0x00, 0x10, 0x00}, FIELD(DownloadBytesDay), 0x100000},
        NumberCase{"UploadKilobytes", 1173, {0xFF, 0xFF, 0xFF, 0xFF}, FIELD(UploadKilobytes), -1},
        NumberCase{
            "DownloadKilobytes", 1177, {0x01, 0x00, 0x00, 0x00}, FIELD(DownloadKilobytes), 1},
        NumberCase{"TopUploadCps", 1260, {0xB8, 0x0B}, FIELD(TopUploadCps), 3000},
        NumberCase{"TopDownloadCps", 1262, {0x70, 0x17}, FIELD(TopDownloadCps), 6000},
        NumberCase{"ComPort", 1306, {0x02}, FIELD(ComPort), 2},
        NumberCase{"BaudRate", 1307, {0x00, 0x96, 0x00, 0x00}, FIELD(BaudRate), 38400},
        NumberCase{"Conference", 1315, {0xC8}, FIELD(Conference), 200},
        NumberCase{"NodeNr", 1316, {0x03}, FIELD(NodeNr), 3},
        NumberCase{"TimeLeft -3", 1317, {0xFD, 0xFF}, FIELD(TimeLeft), -3},
        NumberCase{"AnsiFlag 2", 1319, {0x02}, FIELD(AnsiFlag), 2},
        NumberCase{"LocalFlag", 1383, {0x01}, FIELD(LocalFlag), 1},
        NumberCase{"CommType", 1384, {0x03}, FIELD(CommType), 3}));

#undef FIELD

using TextCase = fixture::TextCase<DoorInfoRecord>;

class DoorInfoTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(DoorInfoTextTest, ReadsAtItsOffset) {
  const TextCase& c = GetParam();
  DoorInfoRecord record;
  std::fill(record.Data().begin(), record.Data().end(), std::uint8_t{'z'});
  Put(record, c.offset, c.stored);
  EXPECT_EQ(c.read(record).Str(), c.expected) << c.field;
}

INSTANTIATE_TEST_SUITE_P(
    Fields, DoorInfoTextTest,
    testing::Values(
        TextCase{
            "UserName", 0, {3, 'E', 'v', 'a'}, [](const auto& r) { return r.UserName(); }, "Eva"},
        TextCase{"UserLocation",
                 31,
                 {2, 'Y', 'k'},
                 [](const auto& r) { return r.UserLocation(); },
                 "Yk"},
        TextCase{"PhoneNumber",
                 78,
                 {3, '5', '5', '5'},
                 [](const auto& r) { return r.PhoneNumber(); },
                 "555"},
        TextCase{"LastCallTime",
                 94,
                 {5, '2', '3', ':', '5', '9'},
                 [](const auto& r) { return r.LastCallTime(); },
                 "23:59"},
        TextCase{"LastCallDate",
                 103,
                 {8, '0', '1', '-', '0', '2', '-', '9', '5'},
                 [](const auto& r) { return r.LastCallDate(); },
                 "01-02-95"},
        TextCase{"LastCallDate of 255",
                 103,
                 {255},
                 [](const auto& r) { return r.LastCallDate(); },
                 std::string(255, 'z')},
        TextCase{"UserName empty", 0, {0}, [](const auto& r) { return r.UserName(); }, ""}));

TEST(DoorInfoRecord, SetTimeLeftChangesOnlyItsTwoBytes) {
  DoorInfoRecord record;
  for (std::size_t i = 0; i < DoorInfoRecord::Size; ++i) {
    record.Data()[i] = static_cast<std::uint8_t>(i * 7 + 1);
  }
  const std::vector<std::uint8_t> before(record.Bytes().begin(), record.Bytes().end());
  record.SetTimeLeft(-3);
  EXPECT_EQ(record.TimeLeft(), -3);
  EXPECT_EQ(record.Bytes()[1317], 0xFD);
  EXPECT_EQ(record.Bytes()[1318], 0xFF);
  for (std::size_t i = 0; i < DoorInfoRecord::Size; ++i) {
    if (i != 1317 && i != 1318) {
      ASSERT_EQ(record.Bytes()[i], before[i]) << "offset " << i;
    }
  }
}

TEST(DoorInfoRecord, RecordsStartZeroFilled) {
  const DoorInfoRecord info;
  const LastCallerRecord caller;
  EXPECT_EQ(DoorInfoRecord::Size, 1704u);
  EXPECT_EQ(LastCallerRecord::Size, 124u);
  const auto zero = [](std::uint8_t b) { return b == 0; };
  EXPECT_TRUE(std::all_of(info.Bytes().begin(), info.Bytes().end(), zero));
  EXPECT_TRUE(std::all_of(caller.Bytes().begin(), caller.Bytes().end(), zero));
  EXPECT_EQ(info.TimeLeft(), 0);
  EXPECT_TRUE(info.UserName().Empty());
}

}  // namespace
}  // namespace hostfiles
