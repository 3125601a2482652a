#include "host/figures_enigma.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "host/figures_boards_fixture.h"
#include "host/figures_fixture.h"

namespace host {
namespace {

using fixture::HostTree;

using namespace fixture::enigma;

constexpr platform::DosDate Today = fixture::BoardsToday;

std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

TEST(EnigmaFigures, ReadsAStoppedBoard) {
  const HostTree tree;
  MakeBoard(tree);
  const std::set<std::string> before = Entries(tree.Path("db"));
  const FiguresRead read = ReadEnigmaFigures(tree.Root(), Today);
  ASSERT_TRUE(read.figures) << FaultText(*read.fault);
  const BoardFigures& f = *read.figures;
  EXPECT_EQ(f.totalCalls, 48213);
  EXPECT_EQ(f.callsToday, 3);
  EXPECT_EQ(f.countB, 1204);
  EXPECT_EQ(f.totalB, 389120);  // 398458880 bytes
  EXPECT_EQ(f.countA, 5873);
  EXPECT_EQ(f.totalA, 1654031);  // 1693728767 bytes, the part kilobyte dropped
  EXPECT_EQ(f.textA, "Eva Hale");
  EXPECT_EQ(f.numberA, 412);
  // A tie at 96 uploads: the lower user number was there first.
  EXPECT_EQ(f.textB, "Tom Beck");
  EXPECT_EQ(f.numberB, 96);
  EXPECT_EQ(f.boardName, "Kelvarin Point BBS");
  EXPECT_EQ(f.sysopName, "Ann Marsh");
  EXPECT_EQ(f.bbsLocation, "Harwich, Essex");
  EXPECT_TRUE(f.clamped.empty());
  // Reading left nothing behind: no -wal or -shm of the door's making.
  EXPECT_EQ(Entries(tree.Path("db")), before);
}

// While the board runs, its connection holds the -wal and -shm open and the
// newest logons are in the WAL only: the door reads through them.
TEST(EnigmaFigures, ReadsARunningBoardThroughItsWal) {
  const HostTree tree;
  MakeBoard(tree);
  SqliteFile running(tree.Path("db/system.sqlite3"));
  running.Exec("PRAGMA wal_autocheckpoint = 0;");
  running.Exec(
      "REPLACE INTO system_stat VALUES ('login_count', '48214');"
      "INSERT INTO system_event_log (timestamp, log_name, log_value) VALUES "
      "('2026-03-14T13:00:00.000+00:00', 'user_login_history', '{}');");
  ASSERT_TRUE(std::filesystem::exists(tree.Path("db/system.sqlite3-wal")));
  const FiguresRead read = ReadEnigmaFigures(tree.Root(), Today);
  ASSERT_TRUE(read.figures) << FaultText(*read.fault);
  EXPECT_EQ(read.figures->totalCalls, 48214);
  EXPECT_EQ(read.figures->callsToday, 4);
}

TEST(EnigmaFigures, ANewBoardHasNoFiguresYet) {
  const HostTree tree;
  tree.Write("config/config.hjson", "general: {}\n");
  tree.MakeDirectory("db");
  {
    SqliteFile system(tree.Path("db/system.sqlite3"));
    system.Exec(SystemSchema);
  }
  SqliteFile user(tree.Path("db/user.sqlite3"));
  user.Exec(UserSchema);
  const FiguresRead read = ReadEnigmaFigures(tree.Root(), Today);
  ASSERT_TRUE(read.figures) << FaultText(*read.fault);
  EXPECT_EQ(read.figures->totalCalls, 0);
  EXPECT_EQ(read.figures->textA, "");
  EXPECT_EQ(read.figures->sysopName, "");
  // ENiGMA½'s own default name, its ½ in CP437.
  EXPECT_EQ(read.figures->boardName, "Another Fine ENiGMA\xab BBS");
}

// A rollback-journal database that another connection holds locked: the
// door waits its short time and then says so, instead of hanging.
TEST(EnigmaFigures, ALockedDatabaseIsAFaultAfterTheBusyWait) {
  const HostTree tree;
  tree.Write("config/config.hjson", Config);
  tree.MakeDirectory("db");
  {
    SqliteFile system(tree.Path("db/system.sqlite3"), /*wal=*/false);
    system.Exec(SystemSchema);
  }
  SqliteFile writer(tree.Path("db/system.sqlite3"), /*wal=*/false);
  writer.Exec("BEGIN EXCLUSIVE; INSERT INTO system_stat VALUES ('login_count', '1');");
  const FiguresRead read = ReadEnigmaFigures(tree.Root(), Today);
  ASSERT_TRUE(read.fault);
  EXPECT_EQ(read.fault->file, tree.Path("db/system.sqlite3"));
  EXPECT_NE(read.fault->problem.find("locked"), std::string::npos) << read.fault->problem;
  writer.Exec("COMMIT;");
}

struct BadCase {
  const char* name;
  std::function<void(const HostTree&)> make;
  const char* file;  // relative to the tree
  int line;
  const char* problem;
};

class BadEnigmaTest : public testing::TestWithParam<BadCase> {};

TEST_P(BadEnigmaTest, IsAFaultNamingTheFile) {
  const BadCase& c = GetParam();
  const HostTree tree;
  c.make(tree);
  const FiguresRead read = ReadEnigmaFigures(tree.Root(), Today);
  ASSERT_TRUE(read.fault) << c.name;
  EXPECT_FALSE(read.figures);
  EXPECT_EQ(read.fault->file, tree.Path(c.file)) << c.name;
  EXPECT_EQ(read.fault->line, c.line) << c.name;
  EXPECT_NE(read.fault->problem.find(c.problem), std::string::npos)
      << c.name << ": " << read.fault->problem;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadEnigmaTest,
    testing::Values(
        BadCase{"no configuration",
                [](const HostTree& tree) {
                  MakeBoard(tree);
                  std::filesystem::remove(tree.Path("config/config.hjson"));
                },
                "config/config.hjson", 0, "does not exist"},
        BadCase{"configuration not Hjson",
                [](const HostTree& tree) {
                  MakeBoard(tree, "", "", "general: {\n  boardName: \"open\n}\n");
                },
                "config/config.hjson", 2, "not closed"},
        BadCase{"a name only ENiGMA resolves",
                [](const HostTree& tree) {
                  MakeBoard(tree, "", "", "general: { boardName: \"@environment:BBS_NAME\" }\n");
                },
                "config/config.hjson", 0, "only ENiGMA"},
        BadCase{"no system database",
                [](const HostTree& tree) {
                  MakeBoard(tree);
                  std::filesystem::remove(tree.Path("db/system.sqlite3"));
                },
                "db/system.sqlite3", 0, "does not exist"},
        BadCase{"not a database",
                [](const HostTree& tree) {
                  MakeBoard(tree);
                  tree.Write("db/user.sqlite3", std::string(4096, 'x'));
                },
                "db/user.sqlite3", 0, "is not an SQLite database"},
        BadCase{"another program's database",
                [](const HostTree& tree) {
                  MakeBoard(tree);
                  std::filesystem::remove(tree.Path("db/system.sqlite3"));
                  SqliteFile other(tree.Path("db/system.sqlite3"));
                  other.Exec("CREATE TABLE notes (text);");
                },
                "db/system.sqlite3", 0, "no such table: system_stat"},
        BadCase{"a count that is no number",
                [](const HostTree& tree) {
                  MakeBoard(tree, "REPLACE INTO system_stat VALUES ('dl_total_count', 'many');");
                },
                "db/system.sqlite3", 0, "the dl_total_count is 'many', not a number"},
        BadCase{"a user's count that is no number",
                [](const HostTree& tree) {
                  MakeBoard(tree, "",
                            "REPLACE INTO user_property VALUES (2, 'login_count', '4e2');");
                },
                "db/user.sqlite3", 0, "the login_count of user 'Eva Hale' is '4e2'"},
        BadCase{"a database through a link",
                [](const HostTree& tree) {
                  MakeBoard(tree);
                  std::filesystem::rename(tree.Path("db/user.sqlite3"), tree.Path("elsewhere"));
                  tree.Link("db/user.sqlite3", tree.Path("elsewhere"));
                },
                "db/user.sqlite3", 0, "symbolic link"}));

struct ConfigCase {
  const char* text;
  const char* name;
};

class EnigmaBoardNameTest : public testing::TestWithParam<ConfigCase> {};

TEST_P(EnigmaBoardNameTest, FindsGeneralBoardName) {
  HostFigures host;
  const auto fault = ReadEnigmaBoardName("config.hjson", GetParam().text, host);
  ASSERT_FALSE(fault) << FaultText(*fault);
  EXPECT_EQ(host.boardName, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, EnigmaBoardNameTest,
    testing::Values(
        // Quoteless to the end of the line, comment characters and all.
        ConfigCase{"general: {\n boardName: Xibalba # the Mayan underworld\n}",
                   "Xibalba # the Mayan underworld"},
        ConfigCase{"{ \"general\": { \"boardName\": \"Caf\\u00e9 \\\"BBS\\\"\" } }",
                   "Caf\xc3\xa9 \"BBS\""},
        ConfigCase{"general: { boardName: 'Single Quoted', telnetHostname: '' }", "Single Quoted"},
        ConfigCase{"general: {\n  boardName:\n    '''\n    Two\n    Lines\n    '''\n}",
                   "Two\nLines"},
        // The last of two keys, as a JavaScript object keeps it.
        ConfigCase{"general: { boardName: First\n boardName: Second\n}", "Second"},
        // A quoteless value would run to the line's end, closing brace and all.
        ConfigCase{"paths: { db: \"/x\" }\ngeneral: { closedSystem: false, boardName: 42 }", "42"},
        ConfigCase{"loginServers: { telnet: { port: 8888 } }", "Another Fine ENiGMA\xc2\xbd BBS"}));

}  // namespace
}  // namespace host
