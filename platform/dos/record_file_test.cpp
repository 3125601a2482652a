#include "platform/dos/record_file.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/dos_file_fixture.h"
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

// A full disk as a test makes it: the writes before it go through, the one
// that finds no room writes nothing and leaves 101; a full disk found at the
// flush fails the close with 101, the file closed all the same.
TEST_F(DosFileTest, AFullDiskFailsTheWriteOrTheClose) {
  for (const bool atSync : {false, true}) {
    SCOPED_TRACE(atSync ? "at the flush" : "at the write");
    Put("data.dat", "AAAABBBB");
    RecordFile f;
    f.Assign("data.dat");
    f.Reset(4);
    SetDiskFull({1, atSync});
    const std::uint8_t x[] = {'x', 'y', 'z', 'w'};
    f.Write(x);
    EXPECT_EQ(IOResult(), 0);
    f.Write(x);
    EXPECT_EQ(IOResult(), atSync ? 0 : 101);
    f.Close();
    EXPECT_EQ(IOResult(), atSync ? 101 : 0);
    EXPECT_FALSE(f.IsOpen());
    ClearDiskFull();
    std::ifstream in("data.dat", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}),
              atSync ? "xyzwxyzw" : "xyzwBBBB");
  }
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

}  // namespace
}  // namespace platform
