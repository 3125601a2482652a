#include "host/figures_synchronet.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/figures_boards_fixture.h"
#include "host/figures_fixture.h"

namespace host {
namespace {

using fixture::HostTree;

using namespace fixture::synchronet;

constexpr platform::DosDate Today = fixture::BoardsToday;

TEST(SynchronetFigures, ReadsTheBoard) {
  const HostTree tree;
  MakeBoard(tree);
  const FiguresRead read = ReadSynchronetFigures(tree.Root(), Today);
  ASSERT_TRUE(read.figures) << FaultText(*read.fault);
  const BoardFigures& f = *read.figures;
  EXPECT_EQ(f.totalCalls, 48213);
  EXPECT_EQ(f.callsToday, 37);
  EXPECT_EQ(f.countB, 1204);
  EXPECT_EQ(f.totalB, 389120);  // 380M
  EXPECT_EQ(f.countA, 5873);
  EXPECT_EQ(f.totalA, 1654031);
  EXPECT_EQ(f.textA, "Eva Hale");
  EXPECT_EQ(f.numberA, 412);
  EXPECT_EQ(f.textB, "Tom Beck");
  EXPECT_EQ(f.numberB, 96);
  EXPECT_EQ(f.boardName, "Kelvarin Point BBS");
  EXPECT_EQ(f.sysopName, "Ann Marsh");
  EXPECT_EQ(f.bbsLocation, "Harwich, Essex");
}

TEST(SynchronetFigures, YesterdaysTodayIsNoCallToday) {
  HostFigures host;
  ASSERT_FALSE(ReadSynchronetStats("dsts.ini", StatsIni, platform::DosDate{2026, 3, 15, 0}, host));
  EXPECT_EQ(host.callsToday, 0);
  EXPECT_EQ(host.totalCalls, 48213);
}

TEST(SynchronetFigures, ANewBoardHasNoStatisticsOrUsersYet) {
  const HostTree tree;
  tree.Write("ctrl/main.ini", MainIni);
  const FiguresRead read = ReadSynchronetFigures(tree.Root(), Today);
  ASSERT_TRUE(read.figures) << FaultText(*read.fault);
  EXPECT_EQ(read.figures->totalCalls, 0);
  EXPECT_EQ(read.figures->textA, "");
}

struct IniCase {
  const char* name;
  std::string text;
  std::int64_t totalCalls;
  std::int64_t uploadKilobytes;
  std::int64_t callsToday;
};

class SynchronetIniTest : public testing::TestWithParam<IniCase> {};

TEST_P(SynchronetIniTest, ReadsAsTheHostReadsIt) {
  HostFigures host;
  const auto fault = ReadSynchronetStats("dsts.ini", GetParam().text, Today, host);
  ASSERT_FALSE(fault) << FaultText(*fault);
  EXPECT_EQ(host.totalCalls, GetParam().totalCalls) << GetParam().name;
  EXPECT_EQ(host.uploadKilobytes, GetParam().uploadKilobytes) << GetParam().name;
  EXPECT_EQ(host.callsToday, GetParam().callsToday) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, SynchronetIniTest,
    testing::Values(
        IniCase{"keys in any case, CR LF", "[TOTAL]\r\nlogons=12\r\nUPLOADB = 2G\r\n", 12, 2097152,
                0},
        IniCase{"the first of a key counts", "[Total]\nLogons = 1\nLogons = 2\n", 1, 0, 0},
        IniCase{"hex and octal as strtoul", "[Total]\nLogons = 0x10\n[Today]\nLogons = 010\n", 16,
                0, 8},
        IniCase{"a literal value", "[Total]\nLogons : \"77\"\nUploadB : 1.5K\n", 77, 1, 0},
        IniCase{"comments and !eof", "; note\n[Total]\n;Logons = 5\nLogons = 6\n!EOF\nLogons=7\n",
                6, 0, 0},
        IniCase{"no date: today as it stands", "[Today]\nLogons = 4\n", 0, 0, 4}));

struct BadCase {
  const char* name;
  std::function<void(const HostTree&)> make;
  const char* file;
  int line;
  const char* problem;
};

class BadSynchronetTest : public testing::TestWithParam<BadCase> {};

TEST_P(BadSynchronetTest, IsAFaultNamingTheFile) {
  const BadCase& c = GetParam();
  const HostTree tree;
  MakeBoard(tree);
  c.make(tree);
  const FiguresRead read = ReadSynchronetFigures(tree.Root(), Today);
  ASSERT_TRUE(read.fault) << c.name;
  EXPECT_EQ(read.fault->file, tree.Path(c.file)) << c.name;
  EXPECT_EQ(read.fault->line, c.line) << c.name;
  EXPECT_NE(read.fault->problem.find(c.problem), std::string::npos)
      << c.name << ": " << read.fault->problem;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadSynchronetTest,
    testing::Values(
        BadCase{"no main.ini",
                [](const HostTree& tree) { std::filesystem::remove(tree.Path("ctrl/main.ini")); },
                "ctrl/main.ini", 0, "top directory"},
        BadCase{"a board from before 3.20",
                [](const HostTree& tree) {
                  std::filesystem::remove(tree.Path("ctrl/main.ini"));
                  tree.Write("ctrl/main.cnf", std::string(64, '\0'));
                },
                "ctrl/main.ini", 0, "before 3.20"},
        BadCase{"no main.ini of Synchronet's",
                [](const HostTree& tree) { tree.Write("ctrl/main.ini", "[other]\nx = 1\n"); },
                "ctrl/main.ini", 0, "no name"},
        BadCase{"a data directory outside",
                [](const HostTree& tree) {
                  tree.Write("ctrl/main.ini", "name = X\n[dir]\ndata = ../../elsewhere/\n");
                },
                "ctrl/main.ini", 0, "outside"},
        BadCase{"statistics from before 3.20",
                [](const HostTree& tree) {
                  std::filesystem::remove(tree.Path("ctrl/dsts.ini"));
                  tree.Write("ctrl/dsts.dab", std::string(50, '\0'));
                },
                "ctrl/dsts.ini", 0, "before 3.20"},
        BadCase{"a count that is no number",
                [](const HostTree& tree) {
                  tree.Write("ctrl/dsts.ini", "[Total]\nLogons = 5\nDnloads = lots\n");
                },
                "ctrl/dsts.ini", 3, "[total] dnloads is 'lots', not a number"},
        BadCase{
            "a byte count with a strange unit",
            [](const HostTree& tree) { tree.Write("ctrl/dsts.ini", "[Total]\nUploadB = 5Q\n"); },
            "ctrl/dsts.ini", 2, "not a byte count"},
        BadCase{"a date in no form of Synchronet's",
                [](const HostTree& tree) {
                  tree.Write("ctrl/dsts.ini", "Date = yesterday-ish\n[Today]\nLogons = 1\n");
                },
                "ctrl/dsts.ini", 1, "Mon DD YYYY"},
        BadCase{"a user record that is not one",
                [](const HostTree& tree) {
                  tree.Write("data/user/user.tab",
                             UserTable() + UserRecord("Bad Count", "0", "12x", "0"));
                },
                "data/user/user.tab", 8, "logons is not a number"},
        BadCase{"the user base through a link",
                [](const HostTree& tree) {
                  std::filesystem::rename(tree.Path("data/user"), tree.Path("users"));
                  tree.Link("data/user", tree.Path("users"));
                },
                "data/user", 0, "symbolic link"}));

TEST(SynchronetFigures, AnAbsoluteDataDirectoryInsideIsFollowed) {
  const HostTree tree;
  MakeBoard(tree);
  tree.Write("ctrl/main.ini", "name = K\n[dir]\ndata = " + tree.Path("data/") + "\n");
  const FiguresRead read = ReadSynchronetFigures(tree.Root(), Today);
  ASSERT_TRUE(read.figures) << FaultText(*read.fault);
  EXPECT_EQ(read.figures->textA, "Eva Hale");
}

}  // namespace
}  // namespace host
