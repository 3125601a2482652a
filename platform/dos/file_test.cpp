#include "platform/dos/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/runtime.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::size_t OpenDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) {
    ++n;
  }
  return n;
}

// A fresh directory that is also the current directory, with no code pending
// and the open mode at its start value.
class DosFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kelvarin-file-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    previous_ = fs::current_path();
    fs::current_path(root_);
    IOResult();
    SetFileModeByte(2);
  }
  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(root_);
    unsetenv("KELVARIN_DRIVE_Q");
    IOResult();
    SetFileModeByte(2);
  }
  static void Put(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }
  static void MakeReadOnly(const std::string& name) { chmod(name.c_str(), 0444); }

  std::string root_;
  fs::path previous_;
};

std::string Bytes(std::span<const std::uint8_t> b) {
  return std::string(b.begin(), b.end());
}

// ---- record files ----------------------------------------------------------

TEST_F(DosFileTest, RecordReads) {
  struct Case {
    std::string content;
    std::size_t recordSize;
    std::uint32_t record;
    std::string expected;  // the buffer afterwards; it starts as all '.'
    std::uint16_t code;
  };
  const Case cases[] = {
      {"ABCDEFGH", 4, 0, "ABCD", 0},
      {"ABCDEFGH", 4, 1, "EFGH", 0},
      {"ABCDEFGHIJ", 4, 0, "ABCD", 0},  // only the first record is read
      {"ABCDEFGH", 4, 2, "....", 100},
      {"ABCDEF", 4, 1, "EF..", 100},  // the bytes that were there are kept
      {"", 4, 0, "....", 100},
      {"AB", 4, 0, "AB..", 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content + " record " + std::to_string(c.record));
    Put("data.dat", c.content);
    RecordFile f;
    f.Assign("DATA.DAT");
    f.Reset(c.recordSize);
    ASSERT_EQ(IOResult(), 0);
    f.Seek(c.record);
    std::vector<std::uint8_t> buf(c.recordSize, '.');
    f.Read(buf);
    EXPECT_EQ(Bytes(buf), c.expected);
    EXPECT_EQ(IOResult(), c.code);
    f.Close();
    EXPECT_EQ(IOResult(), 0);
  }
}

TEST_F(DosFileTest, ShortReadLeavesThePositionForTheNextRead) {
  Put("data.dat", "ABCDEF");
  RecordFile f;
  f.Assign("data.dat");
  f.Reset(4);
  std::array<std::uint8_t, 4> buf{};
  f.Read(buf);
  f.Read(buf);
  EXPECT_EQ(IOResult(), 100);
  EXPECT_EQ(f.FileSize(), 1u);
  f.Seek(0);
  f.Read(buf);
  EXPECT_EQ(Bytes(buf), "ABCD");
  EXPECT_EQ(IOResult(), 0);
}

TEST_F(DosFileTest, RecordOperationsOnAFileNotOpen) {
  Put("data.dat", "ABCD");
  RecordFile f;
  f.Assign("data.dat");
  std::array<std::uint8_t, 4> buf{'.', '.', '.', '.'};
  f.Read(buf);
  EXPECT_EQ(IOResult(), 103);
  EXPECT_EQ(Bytes(buf), "....");
  f.Write(buf);
  EXPECT_EQ(IOResult(), 103);
  f.Seek(0);
  EXPECT_EQ(IOResult(), 103);
  EXPECT_EQ(f.FileSize(), 0u);
  EXPECT_EQ(IOResult(), 103);
  f.Close();
  EXPECT_EQ(IOResult(), 103);
  f.Reset(4);
  f.Close();
  EXPECT_EQ(IOResult(), 0);
  f.Close();
  EXPECT_EQ(IOResult(), 103);
  f.Read(buf);
  EXPECT_EQ(IOResult(), 103);
}

TEST_F(DosFileTest, RecordOpenErrors) {
  // These run as root in CI as well: the read-only rows must refuse write
  // access on the file's mode bits, not on what the kernel lets root do.
  fs::create_directories("Sub");
  Put("data.dat", "ABCD");
  Put("ro.dat", "ABCD");
  MakeReadOnly("ro.dat");
  struct Case {
    std::string name;
    std::uint8_t mode;
    std::uint16_t code;
  };
  const Case cases[] = {
      {"data.dat", 0x02, 0},     {"DATA.DAT", 0x22, 0},
      {"missing.dat", 0x02, 2},  {"nodir\\data.dat", 0x02, 3},
      {"Q:\\data.dat", 0x02, 3}, {"sub", 0x02, 5},
      {"sub", 0x00, 5},          {"ro.dat", 0x00, 0},
      {"ro.dat", 0x40, 0},       {"ro.dat", 0x01, 5},
      {"ro.dat", 0x02, 5},       {"ro.dat", 0x22, 5},
      {"ro.dat", 0x12, 5},       {"data.dat", 0x03, 12},
      {"data.dat", 0x52, 12},    {"data.dat", 0x82, 0},  // the no-inherit bit changes nothing here
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " mode " + std::to_string(c.mode));
    SetFileModeByte(c.mode);
    RecordFile f;
    f.Assign(c.name);
    f.Reset(4);
    EXPECT_EQ(IOResult(), c.code);
    EXPECT_EQ(f.IsOpen(), c.code == 0);
  }
  RecordFile never;
  never.Reset(4);
  EXPECT_EQ(IOResult(), 102);
}

TEST_F(DosFileTest, WriteThenReadBack) {
  Put("data.dat", "AAAABBBBCCCC");
  RecordFile f;
  f.Assign("data.dat");
  f.Reset(4);
  const std::uint8_t x[] = {'x', 'y', 'z', 'w'};
  f.Seek(1);
  f.Write(x);
  f.Write(x);
  f.Seek(4);
  f.Write(x);
  EXPECT_EQ(IOResult(), 0);
  EXPECT_EQ(f.FileSize(), 5u);
  f.Close();
  EXPECT_EQ(IOResult(), 0);

  std::ifstream in("data.dat", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(all, std::string("AAAAxyzwxyzw\0\0\0\0xyzw", 20));

  f.Reset(4);
  std::array<std::uint8_t, 4> buf{};
  f.Seek(2);
  f.Read(buf);
  EXPECT_EQ(Bytes(buf), "xyzw");
  f.Read(buf);
  EXPECT_EQ(Bytes(buf), std::string(4, '\0'));
  EXPECT_EQ(IOResult(), 0);
}

TEST_F(DosFileTest, AccessLimitsRecordReadsAndWrites) {
  Put("data.dat", "ABCD");
  std::array<std::uint8_t, 4> buf{'.', '.', '.', '.'};
  RecordFile f;
  f.Assign("data.dat");
  SetFileModeByte(0x00);
  f.Reset(4);
  f.Write(buf);
  EXPECT_EQ(IOResult(), 5);
  SetFileModeByte(0x01);
  f.Reset(4);
  ASSERT_EQ(IOResult(), 0);
  f.Read(buf);
  EXPECT_EQ(IOResult(), 5);
  EXPECT_EQ(Bytes(buf), "....");
  f.Write(buf);
  f.Close();
  EXPECT_EQ(IOResult(), 0);
  std::ifstream in("data.dat", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "....");
}

TEST_F(DosFileTest, ReopenClosesTheEarlierHandle) {
  Put("data.dat", "ABCD");
  SetFileModeByte(0x12);
  const std::size_t before = OpenDescriptors();
  RecordFile f;
  f.Assign("data.dat");
  for (int attempt = 0; attempt < 3; ++attempt) {
    f.Reset(4);
    EXPECT_EQ(IOResult(), 0) << "attempt " << attempt;
  }
  EXPECT_EQ(OpenDescriptors(), before + 1);
  // The one handle left still holds its deny-all sharing.
  RecordFile g;
  g.Assign("data.dat");
  SetFileModeByte(0x40);
  g.Reset(4);
  EXPECT_EQ(IOResult(), 5);
  f.Close();
  g.Reset(4);
  EXPECT_EQ(IOResult(), 0);
  g.Close();

  // A reopen that fails has still closed the file it had open.
  SetFileModeByte(0x12);
  f.Reset(4);
  ASSERT_TRUE(f.IsOpen());
  f.Assign("missing.dat");
  f.Reset(4);
  EXPECT_EQ(IOResult(), 2);
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(OpenDescriptors(), before);
  g.Reset(4);
  EXPECT_EQ(IOResult(), 0);
}

TEST_F(DosFileTest, AFileVariableHandedOnTakesItsOpenFileAlong) {
  Put("data.dat", "ABCD");
  // Deny all: any other open shows whether the file is still held.
  SetFileModeByte(0x12);
  RecordFile f;
  f.Assign("data.dat");
  f.Reset(4);
  ASSERT_EQ(IOResult(), 0);
  RecordFile g = std::move(f);
  EXPECT_FALSE(f.IsOpen());
  ASSERT_TRUE(g.IsOpen());
  std::array<std::uint8_t, 4> buf{};
  g.Read(buf);
  EXPECT_EQ(Bytes(buf), "ABCD");
  EXPECT_EQ(IOResult(), 0);
  RecordFile other;
  other.Assign("data.dat");
  other.Reset(4);
  EXPECT_EQ(IOResult(), 5);
  // A fresh variable in its place lets the file go and leaves no code.
  g = RecordFile{};
  EXPECT_FALSE(g.IsOpen());
  EXPECT_EQ(IOResult(), 0);
  other.Reset(4);
  EXPECT_EQ(IOResult(), 0);
  g.Reset(4);
  EXPECT_EQ(IOResult(), 102);
}

// ---- sharing ---------------------------------------------------------------

// An open of the shared file: a record file with an open mode, or a text file.
constexpr int kText = -1;

struct Opener {
  RecordFile record;
  TextFile text;
  bool Open(int mode) {
    if (mode == kText) {
      text.Assign("shared.dat");
      text.Reset();
    } else {
      SetFileModeByte(static_cast<std::uint8_t>(mode));
      record.Assign("shared.dat");
      record.Reset(1);
    }
    const std::uint16_t code = IOResult();
    EXPECT_TRUE(code == 0 || code == 5) << code;
    return code == 0;
  }
  void Close(int mode) {
    if (mode == kText) {
      text.Close();
    } else {
      record.Close();
    }
    EXPECT_EQ(IOResult(), 0);
  }
};

std::string ModeName(int mode) {
  if (mode == kText) {
    return "text";
  }
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02Xh", mode);
  return buf;
}

struct SharingCase {
  int first;
  int second;
  bool conflict;
};

// Access in the low digit (0 read, 1 write, 2 both), sharing in the high one
// (0 compatibility, 1 deny all, 2 deny write, 3 deny read, 4 deny none).
const SharingCase kSharingCases[] = {
    // Compatibility opens never refuse each other.
    {0x02, 0x02, false},
    {0x00, 0x02, false},
    {0x00, 0x00, false},
    {kText, 0x02, false},
    {kText, kText, false},
    // Compatibility against a sharing mode, either way round.
    {0x02, 0x42, true},
    {0x40, 0x00, true},
    {kText, 0x40, true},
    {kText, 0x22, true},
    // Deny all refuses every access, and cannot join any open.
    {0x12, 0x40, true},
    {0x10, 0x40, true},
    {0x10, 0x41, true},
    {0x12, 0x12, true},
    {0x42, 0x12, true},
    {0x40, 0x10, true},
    // Deny none lets everything in.
    {0x42, 0x42, false},
    {0x40, 0x41, false},
    // Deny write: readers may join, writers may not.
    {0x22, 0x22, true},
    {0x22, 0x40, false},
    {0x22, 0x42, true},
    {0x20, 0x20, false},
    {0x20, 0x40, false},
    {0x20, 0x41, true},
    {0x20, 0x42, true},
    {0x41, 0x20, true},
    // Deny read: writers may join, readers may not.
    {0x30, 0x40, true},
    {0x30, 0x41, false},
    {0x31, 0x41, false},
    {0x31, 0x32, true},
    {0x40, 0x31, true},
    {0x42, 0x31, true},
    {0x30, 0x30, true},
    {0x31, 0x31, false},
    {0x31, 0x21, true},
};

// Two opens of one process conflict as two DOS handles do, in either order.
TEST_F(DosFileTest, SharingWithinOneProcess) {
  Put("shared.dat", "S");
  for (const auto& c : kSharingCases) {
    for (const bool swapped : {false, true}) {
      const int a = swapped ? c.second : c.first;
      const int b = swapped ? c.first : c.second;
      SCOPED_TRACE(ModeName(a) + " then " + ModeName(b));
      Opener first, second;
      ASSERT_TRUE(first.Open(a));
      EXPECT_EQ(second.Open(b), !c.conflict);
      if (!c.conflict) {
        second.Close(b);
      }
      // The refused open left nothing behind: with the first closed, it works.
      first.Close(a);
      EXPECT_TRUE(second.Open(b));
      second.Close(b);
    }
  }
}

// A child process holds the file open in one mode until told to close it.
class Holder {
 public:
  explicit Holder(int mode) {
    if (pipe(toChild_) != 0 || pipe(fromChild_) != 0) {
      std::abort();
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(toChild_[1]);
      close(fromChild_[0]);
      Opener o;
      const char opened = o.Open(mode) ? '1' : '0';
      (void)!write(fromChild_[1], &opened, 1);
      char go = 0;
      (void)!read(toChild_[0], &go, 1);
      if (opened == '1') {
        o.Close(mode);
      }
      _exit(0);
    }
    close(toChild_[0]);
    close(fromChild_[1]);
  }
  // Waits until the child has tried its open.
  bool Opened() {
    if (!asked_) {
      char opened = 0;
      opened_ = read(fromChild_[0], &opened, 1) == 1 && opened == '1';
      asked_ = true;
    }
    return opened_;
  }
  // Lets the child close the file and waits until it has ended.
  void Release() {
    if (pid_ <= 0) {
      return;
    }
    const char go = 'g';
    (void)!write(toChild_[1], &go, 1);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    close(toChild_[1]);
    close(fromChild_[0]);
  }
  ~Holder() { Release(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

 private:
  int toChild_[2] = {-1, -1};
  int fromChild_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool asked_ = false;
  bool opened_ = false;
};

TEST_F(DosFileTest, SharingBetweenProcesses) {
  Put("shared.dat", "S");
  const SharingCase cases[] = {
      {0x12, 0x42, true},   {0x12, 0x00, true},  {0x12, kText, true}, {0x22, 0x22, true},
      {0x22, 0x40, false},  {0x20, 0x20, false}, {0x22, 0x20, true},  {0x20, 0x22, true},
      {0x02, 0x02, false},  {0x02, 0x42, true},  {0x42, 0x02, true},  {kText, 0x12, true},
      {kText, 0x02, false}, {0x40, 0x40, false}, {0x32, 0x40, true},  {0x31, kText, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("other process " + ModeName(c.first) + ", this one " + ModeName(c.second));
    Holder other(c.first);
    ASSERT_TRUE(other.Opened());
    Opener mine;
    EXPECT_EQ(mine.Open(c.second), !c.conflict);
    if (!c.conflict) {
      mine.Close(c.second);
    }
    other.Release();
    EXPECT_TRUE(mine.Open(c.second));
    mine.Close(c.second);
  }
}

TEST_F(DosFileTest, RacingDenyAllOpensNeverBothSucceed) {
  Put("shared.dat", "S");
  for (int round = 0; round < 20; ++round) {
    Holder a(0x12);
    Holder b(0x12);
    EXPECT_FALSE(a.Opened() && b.Opened()) << "round " << round;
  }
}

// ---- text files ------------------------------------------------------------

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

TEST_F(DosFileTest, PendingCode) {
  Put("t.txt", "first\r\n42\r\n");
  Put("other.txt", "other\r\n");
  Put("data.dat", "ABCD");
  TextFile t;
  t.Assign("t.txt");
  t.Reset();
  ASSERT_EQ(IOResult(), 0);

  // Text reads and the end test do nothing while a code is pending.
  SetIOError(2);
  EXPECT_TRUE(t.Eof());
  Text line = "keep";
  t.ReadLine(line);
  EXPECT_EQ(line, "keep");
  std::int16_t v = 99;
  t.ReadIntegerLine(v);
  EXPECT_EQ(v, 99);
  EXPECT_EQ(IOResult(), 2);
  EXPECT_FALSE(t.Eof());
  t.ReadLine(line);
  EXPECT_EQ(line, "first");

  // Opens, record reads and closes still act; success leaves the code, a
  // failure replaces it.
  SetIOError(2);
  TextFile o;
  o.Assign("other.txt");
  o.Reset();
  EXPECT_TRUE(o.IsOpen());
  EXPECT_EQ(PendingIOError(), 2);
  o.Close();
  EXPECT_FALSE(o.IsOpen());
  EXPECT_EQ(PendingIOError(), 2);
  o.Close();
  EXPECT_EQ(PendingIOError(), 103);
  o.Assign("missing.txt");
  o.Reset();
  EXPECT_EQ(PendingIOError(), 2);

  RecordFile r;
  r.Assign("data.dat");
  r.Reset(4);
  EXPECT_TRUE(r.IsOpen());
  std::array<std::uint8_t, 4> buf{};
  r.Read(buf);
  EXPECT_EQ(Bytes(buf), "ABCD");
  EXPECT_EQ(PendingIOError(), 2);
  r.Read(buf);
  EXPECT_EQ(PendingIOError(), 100);
  r.Close();
  EXPECT_FALSE(r.IsOpen());
  r.Read(buf);
  EXPECT_EQ(IOResult(), 103);
}

// ---- attributes ------------------------------------------------------------

TEST_F(DosFileTest, Attributes) {
  fs::create_directories("Sub");
  Put("Sub/File.Dat", "x");
  Put("ro.dat", "x");
  MakeReadOnly("ro.dat");
  struct Case {
    std::string name;
    std::uint8_t attributes;
    std::uint16_t error;
  };
  const Case cases[] = {
      {"sub", attr::Directory, 0},
      {"SUB\\FILE.DAT", attr::Archive, 0},
      {"ro.dat", attr::ReadOnly, 0},
      {"missing.dat", 0, 2},
      {"nodir\\file.dat", 0, 3},
      {"sub\\file.dat\\x", 0, 3},
      {"Q:\\sub", 0, 3},
  };
  SetIOError(7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint16_t error = 99;
    EXPECT_EQ(GetFileAttributes(c.name, error), c.attributes);
    EXPECT_EQ(error, c.error);
  }
  EXPECT_EQ(IOResult(), 7);
}

}  // namespace
}  // namespace platform
