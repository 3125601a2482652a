#include "tools/record_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "hostfiles/board_totals.h"
#include "hostfiles/door_info.h"
#include "hostfiles/node_config.h"

namespace tools {
namespace {

using hostfiles::BoardTotalsRecord;
using hostfiles::DoorInfoRecord;
using hostfiles::NodeConfigRecord;

template <typename Record>
Record Load(const std::vector<std::uint8_t>& bytes) {
  Record record;
  EXPECT_EQ(bytes.size(), Record::Size);
  std::copy_n(bytes.begin(), std::min(bytes.size(), Record::Size), record.Data().begin());
  return record;
}

const char* const BoardTotalsDescription = R"(# the board's figures
TotalCalls = -2
CallsToday = 17
CountA = 65535
CountB = 0x10
TotalA = 2147483647
TotalB = -2147483648

NumberA = -5
NumberB = 32767   # a comment after a number
TextA = "Eva \"the\" Hale"
TextB = "\x1b[0m\\\xC9"   # and after a text
)";

TEST(RecordText, MakesBoardTotalsThatTheRecordReadsBack) {
  const MadeRecord made = MakeRecord(RecordKind::BoardTotals, BoardTotalsDescription);
  ASSERT_TRUE(made.Ok()) << made.errors.front().line << ": " << made.errors.front().message;
  const auto record = Load<BoardTotalsRecord>(made.bytes);
  EXPECT_EQ(record.TotalCalls(), -2);
  EXPECT_EQ(record.CallsToday(), 17);
  EXPECT_EQ(record.CountA(), 65535);
  EXPECT_EQ(record.CountB(), 16);
  EXPECT_EQ(record.TotalA(), 2147483647);
  EXPECT_EQ(record.TotalB(), -2147483647 - 1);
  EXPECT_EQ(record.NumberA(), -5);
  EXPECT_EQ(record.NumberB(), 32767);
  EXPECT_EQ(record.TextA().Str(), "Eva \"the\" Hale");
  EXPECT_EQ(record.TextB().Str(), "\x1b[0m\\\xC9");
  // Bytes no field covers stay zero.
  EXPECT_EQ(made.bytes[4], 0);
  EXPECT_EQ(made.bytes[35], 0);
}

TEST(RecordText, DumpsBoardTotalsByName) {
  const MadeRecord made = MakeRecord(RecordKind::BoardTotals, BoardTotalsDescription);
  ASSERT_TRUE(made.Ok());
  EXPECT_EQ(DumpRecord(RecordKind::BoardTotals, made.bytes),
            "# board-totals record, 139 bytes\n"
            "TotalCalls = -2\n"
            "CallsToday = 17\n"
            "CountA = 65535\n"
            "CountB = 16\n"
            "TotalA = 2147483647\n"
            "TotalB = -2147483648\n"
            "NumberA = -5\n"
            "NumberB = 32767\n"
            "TextA = \"Eva \\x22the\\x22 Hale\"\n"
            "TextB = \"\\x1B[0m\\x5C\\xC9\"\n");
}

struct RoundTripCase {
  RecordKind kind;
  const char* description;
};

class RoundTripTest : public testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTripTest, DumpOfAMadeRecordMakesTheSameBytes) {
  const MadeRecord first = MakeRecord(GetParam().kind, GetParam().description);
  ASSERT_TRUE(first.Ok()) << first.errors.front().line << ": " << first.errors.front().message;
  const std::string dump = DumpRecord(GetParam().kind, first.bytes);
  const MadeRecord second = MakeRecord(GetParam().kind, dump);
  ASSERT_TRUE(second.Ok()) << dump;
  EXPECT_EQ(second.bytes, first.bytes) << dump;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RoundTripTest,
    testing::Values(RoundTripCase{RecordKind::BoardTotals, BoardTotalsDescription},
                    RoundTripCase{RecordKind::LastCaller, "# nothing to give\n"},
                    RoundTripCase{RecordKind::NodeConfig,
                                  "BoardName = \"The Lighthouse at Kelvarin Bay\"\n"
                                  "SysopName = \"Ann Marsh\"\n"
                                  "ComputerTypeNames[0] = \"IBM PC\"\n"
                                  "ComputerTypeNames[42] = \"Other\"\n"
                                  "ColourString1 = \"\\x1b[0;1;33m\"\n"
                                  "ComIrq = 4\n"
                                  "ComBaseAddress = 0x3F8\n"
                                  "BbsLocation = \"Harwich, Essex\"\n"},
                    RoundTripCase{
                        RecordKind::DoorInfo,
                        "UserName = \"Eva Hale\"\nUserLocation = \"York\"\n"
                        "PhoneNumber = \"555-0142\"\nLastCallTime = \"23:59\"\n"
                        "LastCallDate = \"01-02-95\"\nMessagesPosted = 1\nMessagesReceived = 2\n"
                        "SecurityLevel = 3\nLastConference = 4\nCallCount = 5\nUploadCount = 6\n"
                        "DownloadCount = 7\nRatio = 8\nRatioType = 3\nComputerType = 5\n"
                        "TimePerDay = 60\nDownloadBytesDay = 100000\nUploadKilobytes = 11\n"
                        "DownloadKilobytes = 12\nTopUploadCps = 3000\nTopDownloadCps = 6000\n"
                        "ComPort = 2\nBaudRate = 38400\nConference = 1\nNodeNr = 3\n"
                        "TimeLeft = -3\nAnsiFlag = 2\nLocalFlag = 1\nCommType = 3\n"}));

TEST(RecordText, DoorInfoFieldsLandWhereTheRecordReadsThem) {
  const MadeRecord made = MakeRecord(RecordKind::DoorInfo,
                                     "UserName = \"Eva Hale\"\nComputerType = 5\nBaudRate = 38400\n"
                                     "TimeLeft = -3\nCommType = 3\nLastCallDate = \"01-02-95\"\n");
  ASSERT_TRUE(made.Ok());
  const auto record = Load<DoorInfoRecord>(made.bytes);
  EXPECT_EQ(record.UserName().Str(), "Eva Hale");
  EXPECT_EQ(record.ComputerType(), 5);
  EXPECT_EQ(record.BaudRate(), 38400);
  EXPECT_EQ(record.TimeLeft(), -3);
  EXPECT_EQ(record.CommType(), 3);
  EXPECT_EQ(record.LastCallDate().Str(), "01-02-95");
}

TEST(RecordText, NodeConfigFieldsLandWhereTheRecordReadsThem) {
  const MadeRecord made = MakeRecord(RecordKind::NodeConfig,
                                     "BoardName = \"Kelvarin\"\nComputerTypeNames[3] = \"Amiga\"\n"
                                     "ColourString4 = \"x\"\nComBaseAddress = 0x2F8\nComIrq = 3\n"
                                     "BbsLocation = \"Harwich\"\nSysopName = \"Ann\"\n");
  ASSERT_TRUE(made.Ok());
  const auto record = Load<NodeConfigRecord>(made.bytes);
  EXPECT_EQ(record.BoardName().Str(), "Kelvarin");
  EXPECT_EQ(record.SysopName().Str(), "Ann");
  EXPECT_EQ(record.ComputerTypeNames(3).Str(), "Amiga");
  EXPECT_EQ(record.ColourString4().Str(), "x");
  EXPECT_EQ(record.ComBaseAddress(), 0x2F8);
  EXPECT_EQ(record.ComIrq(), 3);
  EXPECT_EQ(record.BbsLocation().Str(), "Harwich");
}

struct ErrorCase {
  RecordKind kind;
  const char* description;
  std::size_t line;
  const char* message;  // a part of the message
};

class DescriptionErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(DescriptionErrorTest, NamesTheLineAndMakesNothing) {
  const ErrorCase& c = GetParam();
  const MadeRecord made = MakeRecord(c.kind, c.description);
  ASSERT_EQ(made.errors.size(), 1u) << c.description;
  EXPECT_EQ(made.errors[0].line, c.line);
  EXPECT_NE(made.errors[0].message.find(c.message), std::string::npos) << made.errors[0].message;
  EXPECT_TRUE(made.bytes.empty());
}

constexpr auto BT = RecordKind::BoardTotals;
constexpr auto NC = RecordKind::NodeConfig;
constexpr auto DI = RecordKind::DoorInfo;

INSTANTIATE_TEST_SUITE_P(
    Cases, DescriptionErrorTest,
    testing::Values(ErrorCase{BT, "# c\n\nTotalCals = 1\n", 3, "unknown field 'TotalCals'"},
                    ErrorCase{RecordKind::LastCaller, "TotalCalls = 1\n", 1, "unknown field"},
                    ErrorCase{BT, "CountA = 12x\n", 1, "'12x' is not a number"},
                    ErrorCase{BT, "CountA =\n", 1, "a number is missing"},
                    ErrorCase{BT, "CountA = \"12\"\n", 1, "is not a number"},
                    ErrorCase{BT, "CountA = -1\n", 1, "out of range for a word (0 to 65535)"},
                    ErrorCase{BT, "CountA = 65536\n", 1, "out of range"},
                    ErrorCase{BT, "NumberA = 32768\n", 1, "out of range for an integer"},
                    ErrorCase{BT, "NumberA = -32769\n", 1, "out of range"},
                    ErrorCase{BT, "TotalCalls = 2147483648\n", 1, "out of range for a longint"},
                    ErrorCase{BT, "TotalCalls = 99999999999999999999999\n", 1, "out of range"},
                    ErrorCase{DI, "ComPort = 256\n", 1, "out of range for a byte"},
                    ErrorCase{NC, "BoardName = \"The Lighthouse at Kelvarin Bay!\"\n", 1,
                              "31 characters, the field has room for 30"},
                    ErrorCase{NC, "ColourString1 = \"\\x1b[0;1;33m..\"\n", 1, "room for 10"},
                    ErrorCase{BT, "TextA = Eva\n", 1, "double quotes"},
                    ErrorCase{BT, "TextA = \"Eva\n", 1, "no closing double quote"},
                    ErrorCase{BT, "TextA = \"a\\qb\"\n", 1, "unknown escape"},
                    ErrorCase{BT, "TextA = \"a\\x4\"\n", 1, "unknown escape"},
                    ErrorCase{BT, "TextA = \"a\" b\n", 1, "after the closing quote"},
                    ErrorCase{BT, "TextA = \"Jos\xC3\xA9\"\n", 1, "outside printable ASCII"},
                    ErrorCase{BT, "TextA = \"a\tb\"\n", 1, "outside printable ASCII"},
                    ErrorCase{BT, "CountA = 1\nCountA = 2\n", 2, "given twice (first on line 1)"},
                    ErrorCase{BT, "CountA 1\n", 1, "expected Name = value"}));

TEST(RecordText, ReportsEveryBadLine) {
  const MadeRecord made = MakeRecord(BT, "CountA = x\nCountB = 1\nTextA = 1\n");
  ASSERT_EQ(made.errors.size(), 2u);
  EXPECT_EQ(made.errors[0].line, 1u);
  EXPECT_EQ(made.errors[1].line, 3u);
}

TEST(RecordText, DumpOfAShortFileShowsOnlyWhatIsThere) {
  std::vector<std::uint8_t> bytes(80, 0);
  bytes[23] = 0xFF;  // CountA
  bytes[24] = 0xFF;
  bytes[77] = 1;  // TextA needs bytes 77 and 78; the last byte of the file is 79
  bytes[78] = 'Q';
  EXPECT_EQ(DumpRecord(BT, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 24)),
            "# board-totals record, 139 bytes\n"
            "TotalCalls = 0\n"
            "CallsToday = 0\n"
            "# CountA: not in the file (needs bytes 23 to 24)\n"
            "# CountB: not in the file (needs bytes 25 to 26)\n"
            "# TotalA: not in the file (needs bytes 27 to 30)\n"
            "# TotalB: not in the file (needs bytes 31 to 34)\n"
            "# NumberA: not in the file (needs bytes 73 to 74)\n"
            "# NumberB: not in the file (needs bytes 75 to 76)\n"
            "# TextA: not in the file (needs bytes 77 to 77)\n"
            "# TextB: not in the file (needs bytes 108 to 108)\n");
  const std::string dump = DumpRecord(BT, bytes);
  EXPECT_NE(dump.find("CountA = 65535\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("TextA = \"Q\"\n"), std::string::npos) << dump;
  bytes[77] = 3;  // now the third character lies past the end of the file
  EXPECT_NE(DumpRecord(BT, bytes).find("# TextA: not in the file (needs bytes 77 to 80)\n"),
            std::string::npos);
}

TEST(RecordText, DumpShowsALengthByteBeyondTheRoomAsTheDoorReadsIt) {
  std::vector<std::uint8_t> bytes(BoardTotalsRecord::Size, 'z');
  bytes[77] = 255;
  const std::string dump = DumpRecord(BT, bytes);
  EXPECT_NE(dump.find("# TextA: the length byte says 255, more than the room of 30\n"
                      "TextA = \"" +
                      std::string(61, 'z') + "\"\n"),
            std::string::npos)
      << dump;
}

TEST(RecordText, DumpOfAWholeNodeConfigNamesEveryField) {
  const std::vector<std::uint8_t> zero(NodeConfigRecord::Size, 0);
  const std::string dump = DumpRecord(NC, zero);
  for (const char* line :
       {"BoardName = \"\"\n", "ComputerTypeNames[0] = \"\"\n", "ComputerTypeNames[42] = \"\"\n",
        "ComBaseAddress = 0x0000\n", "BbsLocation = \"\"\n"}) {
    EXPECT_NE(dump.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(dump.find("ComputerTypeNames[43]"), std::string::npos);
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 1 + 2 + 43 + 4 + 3);
}

struct FileNameCase {
  const char* path;
  std::optional<RecordKind> kind;
};

class KindFromFileNameTest : public testing::TestWithParam<FileNameCase> {};

TEST_P(KindFromFileNameTest, TakesTheKindFromTheName) {
  EXPECT_EQ(KindFromFileName(GetParam().path), GetParam().kind) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(Names, KindFromFileNameTest,
                         testing::Values(FileNameCase{"PCEDOOR.DA0", RecordKind::DoorInfo},
                                         FileNameCase{"/bbs/node1/pcedoor.da1",
                                                      RecordKind::DoorInfo},
                                         FileNameCase{"Express.CF", RecordKind::NodeConfig},
                                         FileNameCase{"data/EXPRESS.CF3", RecordKind::NodeConfig},
                                         FileNameCase{"LastCall.Dat", RecordKind::LastCaller},
                                         FileNameCase{"bbs.dat", RecordKind::BoardTotals},
                                         FileNameCase{"C:\\BBS\\BBS.DAT", RecordKind::BoardTotals},
                                         FileNameCase{"bbs.dat.bak", std::nullopt},
                                         FileNameCase{"bbs.dat/notes.txt", std::nullopt},
                                         FileNameCase{"kelvarin.cfg", std::nullopt}));

TEST(RecordText, KindNamesGoBothWays) {
  for (RecordKind kind : {RecordKind::DoorInfo, RecordKind::NodeConfig, RecordKind::LastCaller,
                          RecordKind::BoardTotals}) {
    EXPECT_EQ(KindFromName(KindName(kind)), kind);
  }
  EXPECT_EQ(KindFromName("bbs"), std::nullopt);
  EXPECT_EQ(RecordSize(RecordKind::NodeConfig), 15211u);
  EXPECT_EQ(RecordSize(RecordKind::LastCaller), 124u);
}

}  // namespace
}  // namespace tools
