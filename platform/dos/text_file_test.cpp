#include "platform/dos/text_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos/dos_file_fixture.h"
#include "platform/dos/runtime.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> ReadAllLines(TextFile& t) {
  std::vector<std::string> lines;
  while (!t.Eof() && lines.size() < 100) {
    Text line = "unread";
    t.ReadLine(line);
    lines.push_back(line.Str());
  }
  return lines;
}

TEST_F(DosFileTest, LineRules) {
  const std::string x300(300, 'x');
  const std::string x255(255, 'x');
  // 4095 characters put the CR last in the first buffer and its LF first in
  // the next one.
  const std::string y4095(4095, 'y');
  const std::string y255(255, 'y');
  struct Case {
    std::string content;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"abc", {"abc"}},
      {"abc\rdef\r", {"abc", "def"}},
      {"abc\r\ndef\r\n", {"abc", "def"}},
      {"abc\r\ndef", {"abc", "def"}},
      {"\r\n\r\n", {"", ""}},
      {"abc\r\r\n", {"abc", ""}},
      {"abc\n\r\n", {"abc\n"}},
      {"a\nb\nc\r\nd", {"a\nb\nc", "d"}},
      {"\nabc\r\n", {"\nabc"}},
      {"abc\x1a"
       "def\r\nghi\r\n",
       {"abc"}},
      {"abc\r\n\x1a\r\nzz", {"abc"}},
      {"\x1a"
       "abc",
       {}},
      {x300 + "\r\nnext\r\n", {x255, "next"}},
      {x300 + "\n" + x300, {x255}},
      {y4095 + "\r\nB", {y255, "B"}},
      {y4095 + "\r\r\nB", {y255, "", "B"}},
      {std::string(4096, 'z') + "\x1a" + "tail", {std::string(255, 'z')}},
      {std::string("a\0b\r\n", 5), {std::string("a\0b", 3)}},
      // A line that runs over into the next buffer, to a CR, a Ctrl-Z or the
      // end there; a CR last in a buffer with a Ctrl-Z or a lone LF after it.
      {std::string(4000, 'a') + "\r\n" + std::string(200, 'b') + "\r\nc",
       {std::string(255, 'a'), std::string(200, 'b'), "c"}},
      {std::string(4090, 'a') + "\r\n" + std::string(20, 'b') + "\x1a" + "c\r\n",
       {std::string(255, 'a'), std::string(20, 'b')}},
      {std::string(4000, 'a') + "\r\n" + std::string(300, 'b'),
       {std::string(255, 'a'), std::string(255, 'b')}},
      {std::string(8300, 'd') + "\re", {std::string(255, 'd'), "e"}},
      {y4095 + "\r\x1a" + "zz", {y255}},
      {y4095 + "\r\n\n", {y255, "\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.substr(0, 40));
    Put("t.txt", c.content);
    TextFile t;
    t.Assign("T.TXT");
    t.Reset();
    ASSERT_EQ(IOResult(), 0);
    EXPECT_EQ(ReadAllLines(t), c.lines);
    // At the end a line read gives an empty line and no error.
    Text line = "unread";
    t.ReadLine(line);
    EXPECT_EQ(line, "");
    EXPECT_TRUE(t.Eof());
    t.Close();
    EXPECT_EQ(IOResult(), 0);
  }
}

TEST_F(DosFileTest, LineIsCutToTheRoomOfItsTarget) {
  Put("kelvarin.cfg", "C:\\BBS\\DATA\\STATISTICS\\\r\n270\r\n");
  TextFile t;
  t.Assign("kelvarin.cfg");
  t.Reset();
  CountedString<20> dir;
  t.ReadLine(dir);
  // The 23 characters of the line keep their first 20.
  EXPECT_EQ(dir, "C:\\BBS\\DATA\\STATISTI");
  std::int16_t v = 0;
  t.ReadIntegerLine(v);
  EXPECT_EQ(v, 270);
  EXPECT_EQ(IOResult(), 0);
}

TEST_F(DosFileTest, IntegerReads) {
  struct Case {
    std::string content;
    std::vector<std::int16_t> values;  // one read each; 99 when left unchanged
    std::uint16_t code;                // pending after the last read
  };
  const Case cases[] = {
      {"5\r\n7\r\n", {5, 7}, 0},
      {"\r\n\r\n  12  trailing words\r\n\t34\r\n", {12, 34}, 0},
      {"", {0, 0}, 0},
      {"\r\n  \r\n", {0}, 0},
      {"8", {8, 0}, 0},
      {"$1F\r\n", {31}, 0},
      {"$ff", {255}, 0},
      {"-$10", {-16}, 0},
      {"+7", {7}, 0},
      {"-5", {-5}, 0},
      {"270", {270}, 0},
      {"70000", {4464}, 0},
      {"65535", {-1}, 0},
      {"-32769", {32767}, 0},
      {"2147483647", {-1}, 0},
      {"-2147483648", {0}, 0},
      {"00000000000000000000012", {12}, 0},
      {"$FFFFFFFF", {-1}, 0},
      {"$100000000", {99}, 106},
      {"2147483648", {99}, 106},
      {"-2147483649", {99}, 106},
      {"12a", {99}, 106},
      {"a", {99}, 106},
      {"+", {99}, 106},
      {"-", {99}, 106},
      {"$", {99}, 106},
      {"+$", {99}, 106},
      {"$-1", {99}, 106},
      {"--5", {99}, 106},
      {"1-2", {99}, 106},
      {"5$", {99}, 106},
      {"$G", {99}, 106},
      {"1.5", {99}, 106},
      {"1\n2\r\n3\r\n", {1, 3}, 0},  // an LF is a blank, but no line end
      {"\t 9\x1a 3", {9, 0}, 0},
      {"9\x1a", {9, 0}, 0},
      {"1 x\r\nbad\r\n5", {1, 99, 99}, 106},  // nothing is read while 106 is pending
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    Put("n.txt", c.content);
    TextFile t;
    t.Assign("n.txt");
    t.Reset();
    ASSERT_EQ(IOResult(), 0);
    std::vector<std::int16_t> got;
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      std::int16_t v = 99;
      t.ReadIntegerLine(v);
      got.push_back(v);
    }
    EXPECT_EQ(got, c.values);
    EXPECT_EQ(IOResult(), c.code);
  }
}

TEST_F(DosFileTest, SettingsFileReadInOrder) {
  Put("kelvarin.cfg", "C:\\BBS\\\r\n\r\n270  colour\r\n-3\r\n");
  TextFile t;
  t.Assign("KELVARIN.CFG");
  t.Reset();
  Text dir;
  std::int16_t colour = 0;
  std::int16_t third = 0;
  t.ReadLine(dir);
  t.ReadIntegerLine(colour);
  t.ReadIntegerLine(third);
  t.Close();
  EXPECT_EQ(IOResult(), 0);
  EXPECT_EQ(dir, "C:\\BBS\\");
  EXPECT_EQ(colour, 270);
  EXPECT_EQ(third, -3);
}

TEST_F(DosFileTest, TextOpens) {
  fs::create_directories("Sub");
  Put("ro.txt", "line\r\n");
  MakeReadOnly("ro.txt");
  struct Case {
    std::string name;
    std::uint16_t code;
  };
  const Case cases[] = {
      {"RO.TXT", 0},  // a text open only reads, whatever the open mode says
      {"missing.txt", 2}, {"nodir\\x.txt", 3}, {"sub", 5}, {"Q:x.txt", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetFileModeByte(0x12);
    TextFile t;
    t.Assign(c.name);
    t.Reset();
    EXPECT_EQ(IOResult(), c.code);
    EXPECT_EQ(t.IsOpen(), c.code == 0);
  }
  TextFile never;
  never.Reset();
  EXPECT_EQ(IOResult(), 102);
}

TEST_F(DosFileTest, TextOperationsOnAFileNotOpen) {
  TextFile t;
  t.Assign("missing.txt");
  Text line = "keep";
  t.ReadLine(line);
  EXPECT_EQ(IOResult(), 103);
  EXPECT_EQ(line, "keep");
  std::int16_t v = 99;
  t.ReadIntegerLine(v);
  EXPECT_EQ(IOResult(), 103);
  EXPECT_EQ(v, 99);
  EXPECT_TRUE(t.Eof());
  EXPECT_EQ(IOResult(), 103);
  t.Close();
  EXPECT_EQ(IOResult(), 103);
}

// A template that cannot be opened shows nothing, and its close leaves 103.
TEST_F(DosFileTest, MissingTemplate) {
  TextFile t;
  t.Assign("kelvarin.ans");
  t.Reset();
  int lines = 0;
  while (!t.Eof() && lines < 10) {
    Text line;
    t.ReadLine(line);
    ++lines;
  }
  t.Close();
  EXPECT_EQ(lines, 0);
  EXPECT_EQ(IOResult(), 103);
}

}  // namespace
}  // namespace platform
