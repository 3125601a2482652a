#include "host/figures_mystic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "host/figures_boards_fixture.h"
#include "host/figures_fixture.h"

namespace host {
namespace {

using fixture::HostTree;

using namespace fixture::mystic;

constexpr platform::DosDate Today = fixture::BoardsToday;

TEST(MysticFigures, ReadsTheBoard) {
  const HostTree tree;
  MakeBoard(tree);
  const FiguresRead read = ReadMysticFigures(tree.Root(), Today);
  ASSERT_TRUE(read.figures) << FaultText(*read.fault);
  const BoardFigures& f = *read.figures;
  EXPECT_EQ(f.totalCalls, 48213);
  EXPECT_EQ(f.callsToday, 37);
  EXPECT_EQ(f.countB, 1204);
  EXPECT_EQ(f.totalB, 389120);
  EXPECT_EQ(f.countA, 5873);
  EXPECT_EQ(f.totalA, 1654032);
  EXPECT_EQ(f.textA, "Eva Hale");
  EXPECT_EQ(f.numberA, 412);
  EXPECT_EQ(f.textB, "Tom Beck");
  EXPECT_EQ(f.numberB, 96);
  EXPECT_EQ(f.boardName, "Kelvarin Point BBS");
  EXPECT_EQ(f.sysopName, "Ann Marsh");
  EXPECT_EQ(f.bbsLocation, "");
}

struct PathCase {
  const char* name;
  const char* systemPath;
  const char* dataPath;
  const char* dataDir;  // where the test puts the files, below the tree
};

class MysticDataPathTest : public testing::TestWithParam<PathCase> {};

TEST_P(MysticDataPathTest, FindsTheDataBelowDir) {
  const PathCase& c = GetParam();
  const HostTree tree;
  tree.Write("mystic.dat", Config(c.systemPath, c.dataPath));
  tree.Write(std::string(c.dataDir) + "history.dat", Histories());
  tree.Write(std::string(c.dataDir) + "users.dat", Users());
  const FiguresRead read = ReadMysticFigures(tree.Root(), Today);
  ASSERT_TRUE(read.figures) << c.name << ": " << FaultText(*read.fault);
  EXPECT_EQ(read.figures->textA, "Eva Hale") << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, MysticDataPathTest,
    testing::Values(PathCase{"Linux", "/home/bbs/mystic/", "/home/bbs/mystic/data/", "data/"},
                    PathCase{"Windows, other case", "C:\\MYSTIC\\", "c:\\mystic\\DATA\\", "DATA/"},
                    PathCase{"no trailing slash", "/mystic", "/mystic/var/data", "var/data/"},
                    PathCase{"relative", "", "data/", "data/"},
                    PathCase{"the root itself", "/mystic/", "/mystic/", ""}));

TEST(MysticFigures, ANewBoardHasNoHistoryOrUsersYet) {
  const HostTree tree;
  tree.Write("mystic.dat", Config("/m/", "/m/data/"));
  const FiguresRead read = ReadMysticFigures(tree.Root(), Today);
  ASSERT_TRUE(read.figures) << FaultText(*read.fault);
  EXPECT_EQ(read.figures->countA, 0);
  EXPECT_EQ(read.figures->callsToday, 0);
  EXPECT_EQ(read.figures->textA, "");
}

TEST(MysticFigures, ADayStillBeingWrittenIsLeftForTheNextRun) {
  HostFigures host;
  const std::string history = Histories() + std::string(40, '\x7f');
  ASSERT_FALSE(ReadMysticHistory("history.dat", history, Today, host));
  EXPECT_EQ(host.uploads, 1204);
}

struct BadCase {
  const char* name;
  std::function<void(const HostTree&)> make;
  const char* file;
  const char* problem;
};

class BadMysticTest : public testing::TestWithParam<BadCase> {};

TEST_P(BadMysticTest, IsAFaultNamingTheFile) {
  const BadCase& c = GetParam();
  const HostTree tree;
  MakeBoard(tree);
  c.make(tree);
  const FiguresRead read = ReadMysticFigures(tree.Root(), Today);
  ASSERT_TRUE(read.fault) << c.name;
  EXPECT_EQ(read.fault->file, tree.Path(c.file)) << c.name;
  EXPECT_NE(read.fault->problem.find(c.problem), std::string::npos)
      << c.name << ": " << read.fault->problem;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadMysticTest,
    testing::Values(
        BadCase{"no mystic.dat",
                [](const HostTree& tree) { std::filesystem::remove(tree.Path("mystic.dat")); },
                "mystic.dat", "top directory"},
        BadCase{"a short mystic.dat",
                [](const HostTree& tree) {
                  tree.Write("mystic.dat", Config("/m/", "/m/data/").substr(0, 1051));
                },
                "mystic.dat", "is 1051 bytes"},
        BadCase{"another data layout",
                [](const HostTree& tree) {
                  tree.Write("mystic.dat", Config("/m/", "/m/data/", "1.12 A43"));
                },
                "mystic.dat", "layout '1.12 A43'"},
        BadCase{"a name past its field",
                [](const HostTree& tree) {
                  std::string config = Config("/m/", "/m/data/");
                  config[989] = 31;
                  tree.Write("mystic.dat", config);
                },
                "mystic.dat", "longer than its field"},
        BadCase{"data outside the system path",
                [](const HostTree& tree) {
                  tree.Write("mystic.dat", Config("/home/bbs/mystic/", "/var/mystic/data/"));
                },
                "mystic.dat", "not inside its system path"},
        BadCase{"data that climbs out",
                [](const HostTree& tree) {
                  tree.Write("mystic.dat", Config("/m/", "/m/../elsewhere/"));
                },
                "mystic.dat", "climbs out"},
        BadCase{"a handle past its field",
                [](const HostTree& tree) {
                  std::string users = Users();
                  users[1536 + 8] = 40;
                  tree.Write("data/users.dat", users);
                },
                "data/users.dat", "user 2's handle"},
        BadCase{"the history through a link",
                [](const HostTree& tree) {
                  std::filesystem::rename(tree.Path("data/history.dat"), tree.Path("h.dat"));
                  tree.Link("data/history.dat", tree.Path("h.dat"));
                },
                "data/history.dat", "symbolic link"}));

}  // namespace
}  // namespace host
