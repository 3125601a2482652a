#include "console/text_utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos/runtime.h"

namespace console {
namespace {

TEST(TextToNumber, GivesTheLow16BitsOrZero) {
  const struct {
    const char* text;
    std::uint16_t value;
  } cases[] = {
      {"", 0},
      {"12", 12},
      {"1a", 0},
      {" 7", 7},
      {"-1", 0xFFFF},
      {"$FF", 255},
      {"70000", 70000 & 0xFFFF},
      {"5000000000", 0},
      {"+", 0},
      {"3", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(TextToNumber(c.text), c.value) << '"' << c.text << '"';
}

TEST(NumberText, RightAlignsWithoutCutting) {
  EXPECT_EQ(NumberText(5, 0), "5");
  EXPECT_EQ(NumberText(5, 3), "  5");
  EXPECT_EQ(NumberText(-12, 0), "-12");
  EXPECT_EQ(NumberText(12345, 2), "12345");
  EXPECT_EQ(NumberText(INT32_MIN, 0), "-2147483648");
}

TEST(UpperText, ChangesOnlyLatinLetters) {
  EXPECT_EQ(UpperText("bbs.dat"), "BBS.DAT");
  EXPECT_EQ(UpperText("\x84z@a`{"), "\x84Z@A`{");
}

TEST(SetFileMode, GivesTheDosOpenModes) {
  const struct {
    bool read, write;
    std::uint8_t mode;
  } cases[] = {{true, true, 0x42}, {true, false, 0x22}, {false, true, 0x32}, {false, false, 0x12}};
  for (const auto& c : cases) {
    SetFileMode(c.read, c.write);
    EXPECT_EQ(platform::FileMode(), c.mode);
  }
  platform::SetFileModeByte(2);
}

TEST(FileExists, FindsFilesButNotDirectories) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(KELVARIN_BINARY_DIR) / "file_exists_test";
  fs::remove_all(dir);
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "Bbs.Dat") << "x";
  const std::string base = dir.string() + "/";
  EXPECT_TRUE(FileExists(base + "Bbs.Dat"));
  EXPECT_TRUE(FileExists(base + "BBS.DAT"));  // DOS names are not case-sensitive
  EXPECT_FALSE(FileExists(base + "sub"));
  EXPECT_FALSE(FileExists(base + "missing"));
  // Only the first 79 characters are looked at.
  ASSERT_LT(base.size(), 79u);
  const std::string cut = base + std::string(79 - base.size(), 'a');
  std::ofstream(cut) << "x";
  EXPECT_TRUE(FileExists(cut + "tail-beyond-79"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace console
