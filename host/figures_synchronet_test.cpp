#include "host/figures_synchronet.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/figures_fixture.h"

namespace host {
namespace {

using fixture::HostTree;

constexpr platform::DosDate Today{2026, 3, 14, 6};

// ctrl/main.ini as Synchronet 3.20's configuration program writes it.
constexpr const char* MainIni =
    "name = Kelvarin Point BBS\n"
    "operator = Ann Marsh\n"
    "qwk_id = KELVARIN\n"
    "location = Harwich, Essex\n"
    "timezone = 0\n"
    "\n"
    "[dir]\n"
    "\tdata = ../data/\n"
    "\texec = ../exec/\n";

// ctrl/dsts.ini as getstats.c writes it (ini_style: a tab before each key).
constexpr const char* StatsIni =
    "Date = Mar 14 2026\n"
    "LastWrite = Sat Mar 14 12:01:02 2026 by putstats\n"
    "\n"
    "[Today]\n"
    "\tLogons = 37\n"
    "\tTimeon = 812\n"
    "\tUploads = 3\n"
    "\tUploadB = 1.5M\n"
    "[Total]\n"
    "\tLogons = 48213\n"
    "\tTimeon = 931044\n"
    "\tUploads = 1204\n"
    "\tUploadB = 380M\n"
    "\tDnloads = 5873\n"
    "\tDnloadB = 1693728767\n"
    "\tPosts = 20\n";

// One user.tab record: the fields at their enum user_field places
// (userfields.h), tab-separated, padded with tabs to 999 bytes and a LF.
std::string UserRecord(const std::string& alias, const std::string& misc, const std::string& logons,
                       const std::string& uploads) {
  std::vector<std::string> fields(66, "");
  fields[0] = "0";
  fields[1] = alias;
  fields[2] = alias + " Real";
  fields[16] = misc;
  fields[32] = logons;
  fields[42] = "123456";  // ULB
  fields[43] = uploads;
  std::string record;
  for (const std::string& f : fields) record += f + "\t";
  record.resize(999, '\t');
  return record + "\n";
}

std::string UserTable() {
  return UserRecord("Ann Marsh", "0", "50", "2") + UserRecord("Eva Hale", "c", "412", "12") +
         UserRecord("Gone Away", "1", "9999", "9999") +  // deleted
         UserRecord("Tom Beck", "0", "0x2a", "96") +
         UserRecord("Idle Slot", "40", "5000", "5000") +  // inactive
         UserRecord("", "0", "", "") +                    // never used
         UserRecord("Zo\xc3\xab", "0", "412", "96");      // ties lose to the earlier user
}

void MakeBoard(const HostTree& tree) {
  tree.Write("ctrl/main.ini", MainIni);
  tree.Write("ctrl/dsts.ini", StatsIni);
  tree.Write("data/user/user.tab", UserTable());
}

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
