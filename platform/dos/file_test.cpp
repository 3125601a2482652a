#include "platform/dos/file.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/dos/dos_file_fixture.h"
#include "platform/dos/record_file.h"
#include "platform/dos/runtime.h"
#include "platform/dos/text_file.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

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
