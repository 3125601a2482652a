#include "app/statistics_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/ansi_emulator.h"
#include "door/flags.h"
#include "door/kit.h"
#include "hostfiles/records.h"
#include "platform/dos/runtime.h"
#include "platform/screen/setup.h"
#include "platform/screen/text_screen.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using hostfiles::BoardTotalsRecord;
using hostfiles::NodeConfigRecord;

void WriteFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

template <typename Record>
void WriteRecord(const fs::path& path, const Record& record, std::size_t size = Record::Size) {
  const auto bytes = record.Bytes();
  WriteFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), size));
}

std::string Row(int row, int from = 1, int count = 80) {
  std::string s;
  for (int c = from; c < from + count; ++c) {
    s.push_back(static_cast<char>(platform::Screen().At(c, row).ch));
  }
  return s;
}

// A board in a temporary directory that is the current directory for the
// test: the door's two files and the statistics files in data/.
class Board : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kelvarin-run-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    previous_ = fs::current_path();
    fs::current_path(dir_);
    setenv("KELVARIN_SCREEN", "off", 1);
    unsetenv("KELVARIN_SCREEN_DUMP");
    unsetenv("KELVARIN_ROWS");

    WriteFile("kelvarin.ans", "\x1b[0m\r\nLine two\r\n");
    WriteFile("kelvarin.cfg", "data\\\r\n270\r\n0\r\n");
    auto config = config_.Data();
    hostfiles::WriteCounted(config, NodeConfigRecord::Offsets::BoardName, 30, "Night Owl");
    hostfiles::WriteCounted(config, NodeConfigRecord::Offsets::SysopName, 255, "Ann");
    hostfiles::WriteCounted(config, NodeConfigRecord::Offsets::BbsLocation, 255, "Leeds");
    auto totals = totals_.Data();
    hostfiles::WriteLongint(totals, BoardTotalsRecord::Offsets::TotalCalls, 48213);
    hostfiles::WriteWord(totals, BoardTotalsRecord::Offsets::CallsToday, 37);
    hostfiles::WriteWord(totals, BoardTotalsRecord::Offsets::CountA, 65535);
    hostfiles::WriteWord(totals, BoardTotalsRecord::Offsets::CountB, 12);
    hostfiles::WriteLongint(totals, BoardTotalsRecord::Offsets::TotalA, -7);
    hostfiles::WriteLongint(totals, BoardTotalsRecord::Offsets::TotalB, 2147483647);
    hostfiles::WriteInteger(totals, BoardTotalsRecord::Offsets::NumberA, -5);
    hostfiles::WriteInteger(totals, BoardTotalsRecord::Offsets::NumberB, 96);
    hostfiles::WriteCounted(totals, BoardTotalsRecord::Offsets::TextA, 30, "Eva");
    hostfiles::WriteCounted(totals, BoardTotalsRecord::Offsets::TextB, 30, "Tom");
    WriteStatistics();
  }
  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(dir_);
    unsetenv("KELVARIN_DRIVE_K");
    unsetenv("KELVARIN_SCREEN");
  }

  void WriteStatistics(const std::string& prefix = "data/") {
    WriteRecord(prefix + "Express.CF", config_);
    WriteRecord(prefix + "LASTCALL.DAT", hostfiles::LastCallerRecord{});
    WriteRecord(prefix + "bbs.dat", totals_);
  }

  // Runs a body as a whole program (module start-up included), so that a
  // run-time error ends it as it ends the door.
  static int RunBody(const std::function<void()>& body, std::vector<std::string> args = {}) {
    args.insert(args.begin(), "kelvarin");
    return platform::RunProgram(args, [&] {
      platform::ResetScreen(25);
      console::StartConsole();
      console::StartEmulator();
      door::StartDoorKit();
      Statistics() = StatisticsState{};
      door::Flags().CarrierWatch = 0;
      door::Flags().AnsiEnabled = 1;
      body();
    });
  }

  // The statistics run on its own, without the door kit's start-up and so
  // without its exit handler: a file fault ends it as the run time ends it.
  static int RunWithoutDoor() {
    return platform::RunProgram({"kelvarin"}, [] {
      platform::StartScreen(platform::ScreenSettings{});
      console::StartConsole();
      console::StartEmulator();
      door::StartDoorKit();
      Statistics() = StatisticsState{};
      door::Flags().CarrierWatch = 0;
      ShowStatistics();
    });
  }

  fs::path dir_;
  fs::path previous_;
  NodeConfigRecord config_;
  BoardTotalsRecord totals_;
};

TEST_F(Board, PlacesEveryFieldInTheFigureColour) {
  ASSERT_EQ(RunKelvarin({"kelvarin"}), 0);
  EXPECT_EQ(Row(2, 1, 8), "Line two");
  const struct {
    int column, row;
    const char* text;
  } fields[] = {
      {20, 12, "Night Owl"}, {20, 13, "Ann"},   {57, 12, "Leeds"}, {20, 15, "48213"},
      {20, 16, "37"},        {20, 19, "65535"}, {20, 18, "12"},    {36, 18, "2147483647"},
      {36, 19, "-7"},        {20, 21, "-5"},    {20, 22, "96"},    {29, 21, "Eva"},
      {29, 22, "Tom"},
  };
  for (const auto& f : fields) {
    const std::string text = f.text;
    EXPECT_EQ(Row(f.row, f.column, static_cast<int>(text.size())), text) << f.text;
    // Colour 270 keeps its low 8 bits: 14, yellow on black.
    EXPECT_EQ(platform::Screen().At(f.column, f.row).attr, 0x0E) << f.text;
    // Nothing is sent after a value: the cell after it is still the template's.
    EXPECT_EQ(platform::Screen().At(f.column + static_cast<int>(text.size()), f.row).ch, ' ');
  }
  // The title at the top left, its pipe codes translated.
  EXPECT_EQ(Row(1, 1, 10), " kelvarin ");
  EXPECT_EQ(platform::Screen().At(2, 1).attr, 0x1F);  // |15|41: white on blue
  // Two line ends after the last field.
  EXPECT_EQ(platform::Screen().WhereY(), 24);
  EXPECT_EQ(platform::Screen().WhereX(), 1);
}

TEST_F(Board, AnEmptyBoardNameStillMovesAndColours) {
  hostfiles::WriteCounted(config_.Data(), NodeConfigRecord::Offsets::BoardName, 30, "");
  WriteStatistics();
  ASSERT_EQ(RunKelvarin({"kelvarin"}), 0);
  EXPECT_EQ(Row(12, 20, 3), "   ");
  EXPECT_EQ(Row(13, 20, 3), "Ann");
}

struct FailureCase {
  const char* what;
  std::function<void()> damage;
  int number;
  std::uint16_t offset;
  bool templateShown;
};

TEST_F(Board, FileFaultsEndTheRunWithTheirRunTimeErrors) {
  const FailureCase cases[] = {
      {"template missing", [] { fs::remove("kelvarin.ans"); }, 103, 0x0041, false},
      {"settings missing", [] { fs::remove("kelvarin.cfg"); }, 2, 0x0041, true},
      {"colour not a number", [] { WriteFile("kelvarin.cfg", "data\\\r\n1x\r\n0\r\n"); }, 106,
       0x0067, true},
      {"third not a number", [] { WriteFile("kelvarin.cfg", "data\\\r\n7\r\nabc\r\n"); }, 106,
       0x008D, true},
      {"node configuration missing", [] { fs::remove("data/Express.CF"); }, 103, 0x00E2, true},
      {"caller log short",
       [] { WriteRecord("data/LASTCALL.DAT", hostfiles::LastCallerRecord{}, 123); }, 100, 0x0134,
       true},
      {"totals missing", [] { fs::remove("data/bbs.dat"); }, 103, 0x0186, true},
      {"totals read-only", [] { chmod("data/bbs.dat", 0444); }, 103, 0x0186, true},
      {"totals short", [this] { WriteRecord("data/bbs.dat", totals_, 138); }, 100, 0x0186, true},
  };
  for (const auto& c : cases) {
    TearDown();  // a fresh board for each case
    SetUp();
    c.damage();
    EXPECT_EQ(RunWithoutDoor(), c.number) << c.what;
    const auto& error = platform::ErrorState();
    EXPECT_TRUE(error.addressSet) << c.what;
    EXPECT_EQ(error.address, (platform::CodeAddress{0x0001, c.offset})) << c.what;
    // No figure was placed, and the template was shown only when it could be.
    EXPECT_EQ(Row(12, 20, 5), "     ") << c.what;
    EXPECT_EQ(Row(2, 1, 8) == "Line two", c.templateShown) << c.what;
    char message[64];
    std::snprintf(message, sizeof message, "Runtime error %d at 0001:%04X.", c.number, c.offset);
    bool shown = false;
    for (int r = 1; r <= 25; ++r) shown |= Row(r).rfind(message, 0) == 0;
    EXPECT_TRUE(shown) << c.what;
  }
}

TEST_F(Board, TemplateLinesFollowTheTextFileRules) {
  const struct {
    const char* what;
    std::string bytes;
    std::vector<std::string> rows;  // from row 1, each compared over its length
    int cursorRow;
  } cases[] = {
      {"CR, CR LF and a last line without an end", "A\rB\r\nC", {"A", "B", "C"}, 4},
      {"a lone LF is part of the line", "ab\ncd\r\nE", {"ab", "  cd", "E"}, 4},
      {"Ctrl-Z ends the file",
       "one\r\ntw\x1a"
       "after\r\nmore",
       {"one", "tw", "  "},
       3},
      {"an empty line is a line", "\r\n\r\nx", {" ", " ", "x"}, 4},
  };
  for (const auto& c : cases) {
    WriteFile("kelvarin.ans", c.bytes);
    ASSERT_EQ(RunBody([] { ShowTemplate("kelvarin.ans"); }), 0) << c.what;
    for (std::size_t r = 0; r < c.rows.size(); ++r) {
      EXPECT_EQ(Row(static_cast<int>(r) + 1, 1, static_cast<int>(c.rows[r].size())), c.rows[r])
          << c.what << " row " << r + 1;
    }
    EXPECT_EQ(platform::Screen().WhereY(), c.cursorRow) << c.what;
    EXPECT_EQ(platform::Screen().WhereX(), 1) << c.what;
  }
}

TEST_F(Board, ALongTemplateLineIsCutAt255) {
  std::string line(300, 'a');
  for (std::size_t i = 255; i < line.size(); ++i) line[i] = 'z';
  WriteFile("kelvarin.ans", line + "\r\nnext\r\n");
  ASSERT_EQ(RunBody([] { ShowTemplate("kelvarin.ans"); }), 0);
  // 255 characters fill rows 1 to 3 and 15 cells of row 4.
  EXPECT_EQ(Row(4, 1, 16), std::string(15, 'a') + " ");
  EXPECT_EQ(Row(5, 1, 4), "next");
}

TEST_F(Board, SettingsFileRules) {
  const struct {
    const char* what;
    std::string bytes;
    const char* directory;
    std::int16_t colour;
  } cases[] = {
      {"a long directory keeps 20 characters", "C:\\BBS\\DATA\\STATISTICS\\\r\n3\r\n0\r\n",
       "C:\\BBS\\DATA\\STATISTI", 3},
      {"blank lines before a number", "x\\\r\n\r\n\r\n  \t 12 trailing\r\n\r\n4\r\n", "x\\", 12},
      {"an empty file", "", "", 0},
      {"the low 16 bits", "\r\n65550\r\n", "", 14},
      {"a negative colour", "d\\\r\n-1\r\n", "d\\", -1},
  };
  for (const auto& c : cases) {
    WriteFile("kelvarin.cfg", c.bytes);
    ASSERT_EQ(RunBody([] { ReadSettings(); }), 0) << c.what;
    EXPECT_EQ(Statistics().DataDirectory, c.directory) << c.what;
    EXPECT_EQ(Statistics().FigureColour, c.colour) << c.what;
  }
}

TEST_F(Board, TheNodeSwitchIsTheFirstParameterExactly) {
  const struct {
    std::vector<std::string> args;
    std::optional<char> suffix;
  } cases[] = {
      {{}, std::nullopt},
      {{"-N3"}, '3'},
      {{"-n3"}, std::nullopt},
      {{"-N3", "-L"}, '3'},
      {{"-L", "-N3"}, std::nullopt},
      {{"-N0"}, '0'},
      {{"-N9"}, '9'},
      {{"-N"}, std::nullopt},
      {{"-N3x"}, std::nullopt},
      {{"/N3"}, std::nullopt},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(RunBody([] { ReadNodeSwitch(); }, c.args), 0);
    EXPECT_EQ(Statistics().NodeSuffix, c.suffix) << (c.args.empty() ? "" : c.args[0]);
  }
}

TEST_F(Board, TheNodeSuffixNamesTheNodeConfiguration) {
  hostfiles::WriteCounted(config_.Data(), NodeConfigRecord::Offsets::BoardName, 30, "Node Three");
  WriteRecord("data/Express.CF3", config_);
  ASSERT_EQ(RunKelvarin({"kelvarin", "-N3"}), 0);
  EXPECT_EQ(Row(12, 20, 10), "Node Three");
  ASSERT_EQ(RunKelvarin({"kelvarin", "-n3"}), 0);
  EXPECT_EQ(Row(12, 20, 10), "Night Owl ");
}

// A data directory written the DOS way, with a drive letter and backslashes,
// finds its files whatever their letter case on disk.
TEST_F(Board, DosNamesFindTheFilesWhateverTheirCase) {
  fs::create_directories(dir_ / "Stats");
  WriteRecord(dir_ / "Stats" / "EXPRESS.CF", config_);
  WriteRecord(dir_ / "Stats" / "lastcall.dat", hostfiles::LastCallerRecord{});
  WriteRecord(dir_ / "Stats" / "BBS.DAT", totals_);
  fs::remove_all(dir_ / "data");
  WriteFile("kelvarin.cfg", "k:\\STATS\\\r\n7\r\n0\r\n");
  setenv("KELVARIN_DRIVE_K", dir_.c_str(), 1);
  ASSERT_EQ(RunKelvarin({"kelvarin"}), 0);
  EXPECT_EQ(Row(12, 20, 9), "Night Owl");
}

}  // namespace
}  // namespace app
