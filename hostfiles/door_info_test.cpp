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

// Each setter a host uses writes its field at the offset the door reads it
// from, in the field's width, and touches no other byte.
struct SetterCase {
  const char* name;
  std::function<void(DoorInfoRecord&)> set;
  std::size_t offset;
  std::vector<std::uint8_t> bytes;
};

class DoorInfoSetterTest : public ::testing::TestWithParam<SetterCase> {};

TEST_P(DoorInfoSetterTest, WritesOnlyItsField) {
  const SetterCase& c = GetParam();
  DoorInfoRecord record;
  for (std::size_t i = 0; i < DoorInfoRecord::Size; ++i) {
    record.Data()[i] = static_cast<std::uint8_t>(i * 5 + 3);
  }
  const std::vector<std::uint8_t> before(record.Bytes().begin(), record.Bytes().end());
  c.set(record);
  for (std::size_t i = 0; i < DoorInfoRecord::Size; ++i) {
    const bool inField = i >= c.offset && i < c.offset + c.bytes.size();
    ASSERT_EQ(record.Bytes()[i], inField ? c.bytes[i - c.offset] : before[i]) << "offset " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Setters, DoorInfoSetterTest,
    ::testing::Values(
        SetterCase{"UserName", [](auto& r) { r.SetUserName("Jo"); }, 0, {2, 'J', 'o'}},
        SetterCase{"UserNameCutAt30", [](auto& r) { r.SetUserName(std::string(40, 'x')); }, 0,
                   [] {
                     std::vector<std::uint8_t> v(31, 'x');
                     v[0] = 30;
                     return v;
                   }()},
        SetterCase{"UserLocation", [](auto& r) { r.SetUserLocation("Ed"); }, 31, {2, 'E', 'd'}},
        SetterCase{
            "SecurityLevel", [](auto& r) { r.SetSecurityLevel(0x1234); }, 1143, {0x34, 0x12}},
        SetterCase{"ComPort", [](auto& r) { r.SetComPort(1); }, 1306, {1}},
        SetterCase{
            "BaudRate", [](auto& r) { r.SetBaudRate(115200); }, 1307, {0x00, 0xC2, 0x01, 0x00}},
        SetterCase{"NodeNr", [](auto& r) { r.SetNodeNr(7); }, 1316, {7}},
        SetterCase{"AnsiFlag", [](auto& r) { r.SetAnsiFlag(1); }, 1319, {1}},
        SetterCase{"LocalFlag", [](auto& r) { r.SetLocalFlag(1); }, 1383, {1}},
        SetterCase{"CommType", [](auto& r) { r.SetCommType(3); }, 1384, {3}}),
    [](const auto& test) { return std::string(test.param.name); });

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
