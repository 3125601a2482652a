#include "platform/dos/own_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace platform {
namespace {

namespace fs = std::filesystem;

class OwnFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "own_files_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::ofstream(dir_ / "victim") << "keep";
    fs::create_symlink(dir_ / "victim", dir_ / "link");
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir_ / "dir");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Read(const fs::path& p) const {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  mode_t Mode(const fs::path& p) const {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode;
  }
  fs::path dir_;
};

// A file written whole replaces whatever was planted at its name: the
// link's target is untouched, the FIFO is not waited on.
TEST_F(OwnFiles, AWholeFileReplacesWhatStandsAtTheName) {
  for (const char* name : {"link", "fifo", "new", "victim-copy"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(WriteWholeFile((dir_ / name).string(), "screen"), "");
    EXPECT_EQ(Read(dir_ / name), "screen");
    EXPECT_TRUE(S_ISREG(Mode(dir_ / name)));
    EXPECT_EQ(Mode(dir_ / name) & 0077, 0u);  // owner-only
  }
  EXPECT_EQ(Read(dir_ / "victim"), "keep");
  EXPECT_EQ(WriteWholeFile((dir_ / "missing" / "x").string(), "screen"),
            "No such file or directory");
  // Nothing of ours is left behind in the directory.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_NE(entry.path().filename().string().rfind(".kelvarin-", 0), 0u) << entry.path();
  }
}

TEST_F(OwnFiles, ARunFileIsARegularFileOpenedInPlaceOrMadeAtOnce) {
  const struct {
    const char* name;
    const char* why;  // null: opens
  } rows[] = {{"link", "is a symbolic link"},
              {"fifo", "is a FIFO"},
              {"dir", "is a directory"},
              {"missing/x", "cannot be created: No such file or directory"},
              {"victim", nullptr},
              {"new", nullptr}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string why;
    const int fd = OpenRunFile((dir_ / row.name).string(), false, why);
    if (row.why != nullptr) {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(why, row.why);
      continue;
    }
    ASSERT_GE(fd, 0) << why;
    // There at once, under its name, and emptied: a killed run leaves it.
    EXPECT_TRUE(S_ISREG(Mode(dir_ / row.name)));
    EXPECT_EQ(Read(dir_ / row.name), "");
    ASSERT_EQ(::write(fd, "ab", 2), 2);
    ::close(fd);
    EXPECT_EQ(Read(dir_ / row.name), "ab");
  }
  EXPECT_EQ(Mode(dir_ / "new") & 0077, 0u);
  std::string why;
  EXPECT_EQ(OpenRunFile("/dev/null", false, why), -1);
  EXPECT_EQ(why, "is not a regular file");
  // Appending keeps what is there.
  const int fd = OpenRunFile((dir_ / "victim").string(), true, why);
  ASSERT_GE(fd, 0) << why;
  ASSERT_EQ(::write(fd, "cd", 2), 2);
  ::close(fd);
  EXPECT_EQ(Read(dir_ / "victim"), "abcd");
}

}  // namespace
}  // namespace platform
