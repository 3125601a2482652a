#include "host/figures_mystic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "host/figures_fixture.h"

namespace host {
namespace {

using fixture::HostTree;

constexpr platform::DosDate Today{2026, 3, 14, 6};

// Records laid out byte by byte at the offsets of Mystic 1.10's records.pas.
class Record {
 public:
  explicit Record(std::size_t size) : bytes_(size, '\0') {}
  Record& Longint(std::size_t at, std::int32_t v) {
    for (int i = 0; i < 4; ++i)
      bytes_[at + i] = static_cast<char>(static_cast<std::uint32_t>(v) >> (8 * i));
    return *this;
  }
  Record& Word(std::size_t at, std::uint16_t v) {
    bytes_[at] = static_cast<char>(v);
    bytes_[at + 1] = static_cast<char>(v >> 8);
    return *this;
  }
  Record& Pascal(std::size_t at, const std::string& s) {
    bytes_[at] = static_cast<char>(s.size());
    bytes_.replace(at + 1, s.size(), s);
    return *this;
  }
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// RecConfig (mystic.dat): DataChanged 0, SystemCalls 9, SystemPath 17,
// DataPath 98, BBSName 989, SysopName 1020; 5282 bytes.
std::string Config(const std::string& systemPath, const std::string& dataPath,
                   const std::string& layout = "1.10 A11") {
  return Record(5282)
      .Pascal(0, layout)
      .Longint(9, 48213)
      .Pascal(17, systemPath)
      .Pascal(98, dataPath)
      .Pascal(989, "Kelvarin Point BBS")
      .Pascal(1020, "Ann Marsh")
      .Bytes();
}

// DOS packed date and time, as PackTime makes it.
std::int32_t Packed(int year, int month, int day, int hour) {
  const auto date = static_cast<std::uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  return static_cast<std::int32_t>((date << 16) | static_cast<std::uint32_t>(hour << 11));
}

// RecHistory (history.dat), 64 bytes a day: Date 0, Downloads 8, Uploads 10,
// DownloadKB 12, UploadKB 16, Calls 20.
std::string Day(std::int32_t date, std::uint16_t downloads, std::uint16_t uploads,
                std::int32_t downloadKb, std::int32_t uploadKb, std::int32_t calls) {
  return Record(64)
      .Longint(0, date)
      .Word(8, downloads)
      .Word(10, uploads)
      .Longint(12, downloadKb)
      .Longint(16, uploadKb)
      .Longint(20, calls)
      .Bytes();
}

// RecUser (users.dat), 1536 bytes: Flags 4, Handle 8, Calls 1052, ULs 1070.
std::string User(const std::string& handle, std::int32_t flags, std::int32_t calls,
                 std::int32_t uploads) {
  return Record(1536)
      .Longint(4, flags)
      .Pascal(8, handle)
      .Pascal(39, handle + " Real")
      .Longint(1052, calls)
      .Longint(1070, uploads)
      .Bytes();
}

std::string Users() {
  return User("Ann Marsh", 0, 50, 2) + User("Eva Hale", 0x10, 412, 12) +
         User("Gone Away", 0x4, 9999, 9999) +  // UserDeleted
         User("Tom Beck", 0, 42, 96) + User("", 0, 0, 0) + User("Zo\x89", 0, 412, 96);
}

std::string Histories() {
  return Day(Packed(2026, 3, 12, 9), 1000, 200, 600000, 80000, 40) +
         Day(Packed(2026, 3, 13, 23), 4000, 1000, 1000000, 300000, 60) +
         Day(Packed(2026, 3, 14, 1), 873, 4, 54032, 9120, 37);
}

void MakeBoard(const HostTree& tree) {
  tree.Write("mystic.dat", Config("/home/bbs/mystic/", "/home/bbs/mystic/data/"));
  tree.Write("data/history.dat", Histories());
  tree.Write("data/users.dat", Users());
}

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
