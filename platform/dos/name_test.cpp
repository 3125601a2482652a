#include "platform/dos/name.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace platform {
namespace {

namespace fs = std::filesystem;

// A board tree in a fresh directory that is also the current directory.
class DosNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kelvarin-name-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    previous_ = fs::current_path();
    fs::current_path(root_);
    fs::create_directories("BBS/Data");
    fs::create_directories("Twin");
    for (const char* f : {"BBS/Data/Express.CF", "BBS/Data/bbs.dat", "BBS/file.txt",
                          "Twin/same.txt", "Twin/Same.txt", "Twin/SAME.TXT", "Twin/other.txt"}) {
      std::ofstream(f) << "x";
    }
    SetDriveRoot('C', root_ + "/");
    SetDriveRoot('E', root_ + "/nowhere");
    SetDriveRoot('D', "");
    SetDriveRoot('F', root_ + "/BBS/file.txt");
  }
  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(root_);
    SetDriveRoot('C', "");
    SetDriveRoot('E', "");
    SetDriveRoot('F', "");
  }
  std::string root_;
  fs::path previous_;
};

struct NameCase {
  std::string dosName;
  std::string expected;  // "{root}" stands for the temporary directory
  std::uint16_t error;
};

TEST_F(DosNameTest, ResolvesNames) {
  const NameCase cases[] = {
      {"BBS\\Data\\Express.CF", "BBS/Data/Express.CF", 0},
      {"bbs\\DATA\\express.cf", "BBS/Data/Express.CF", 0},
      {"BBS/Data/BBS.DAT", "BBS/Data/bbs.dat", 0},
      {"bbs\\\\data\\", "BBS/Data", 0},
      {"C:\\bbs\\data\\BBS.DAT", "{root}/BBS/Data/bbs.dat", 0},
      {"c:\\BBS\\FILE.TXT", "{root}/BBS/file.txt", 0},
      {"C:bbs\\file.txt", "{root}/BBS/file.txt", 0},
      {"C:", "{root}", 0},
      {"{root}\\bbs\\data\\Express.cf", "{root}/BBS/Data/Express.CF", 0},
      // The exact name wins; otherwise the first of the case twins in byte order.
      {"twin\\same.txt", "Twin/same.txt", 0},
      {"twin\\Same.txt", "Twin/Same.txt", 0},
      {"twin\\sAmE.txt", "Twin/SAME.TXT", 0},
      {"D:\\BBS\\file.txt", "D:/BBS/file.txt", 3},
      {"d:file.txt", "d:file.txt", 3},
      {"E:\\file.txt", "{root}/nowhere/file.txt", 3},
      {"F:\\x", "{root}/BBS/file.txt/x", 3},
      // Only a letter makes a drive: anything else is a part of the name.
      {"1:\\x", "1:/x", 3},
      {"bbs\\nodir\\bbs.dat", "BBS/nodir/bbs.dat", 3},
      {"C:\\nodir\\Deeper\\x", "{root}/nodir/Deeper/x", 3},
      {"bbs\\file.txt\\x", "BBS/file.txt/x", 3},
      {"bbs\\data\\Missing.DAT", "BBS/Data/Missing.DAT", 2},
      {"C:\\BBS\\missing", "{root}/BBS/missing", 2},
      // A drive's root has no parent: a name never climbs out of it.
      {"C:\\..\\etc\\passwd", "{root}/etc/passwd", 3},
      {"C:\\BBS\\..\\..\\x", "{root}/x", 3},
      {"C:\\bbs\\.\\data\\..\\FILE.TXT", "{root}/BBS/file.txt", 0},
      {"", "", 2},
      {std::string("bbs\\file.txt\0x", 14), "", 2},
      {std::string("\0", 1), "", 2},
  };
  for (const auto& c : cases) {
    std::string name = c.dosName;
    if (const auto at = name.find("{root}"); at != std::string::npos) {
      name.replace(at, 6, root_);
    }
    std::string expected = c.expected;
    if (const auto at = expected.find("{root}"); at != std::string::npos) {
      expected.replace(at, 6, root_);
    }
    SCOPED_TRACE(name);
    std::uint16_t error = 99;
    EXPECT_EQ(ResolveDosName(name, error), expected);
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(DosNameTest, RelativeNamesFollowTheCurrentDirectory) {
  fs::current_path(root_ + "/BBS");
  std::uint16_t error = 99;
  EXPECT_EQ(ResolveDosName("DATA\\BBS.DAT", error), "Data/bbs.dat");
  EXPECT_EQ(error, 0);
  EXPECT_EQ(ResolveDosName("..\\twin\\OTHER.TXT", error), "../Twin/other.txt");
  EXPECT_EQ(error, 0);
}

TEST_F(DosNameTest, DanglingLinkIsNoFile) {
  fs::create_symlink(root_ + "/gone", root_ + "/BBS/Link");
  std::uint16_t error = 99;
  EXPECT_EQ(ResolveDosName("bbs\\link", error), "BBS/link");
  EXPECT_EQ(error, 2);
}

}  // namespace
}  // namespace platform
