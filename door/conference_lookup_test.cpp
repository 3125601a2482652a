#include "door/conference_lookup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "door/flags.h"
#include "door/kit.h"
#include "hostfiles/records.h"
#include "platform/dos/runtime.h"

namespace door {
namespace {

namespace fs = std::filesystem;

struct Conf {
  std::string name;
  std::string path;
  std::uint8_t flag = 0;
};

hostfiles::ConferenceRecord MakeRecord(const Conf& c) {
  hostfiles::ConferenceRecord r;
  auto bytes = r.Data();
  hostfiles::WriteCounted(bytes, hostfiles::ConferenceRecord::Offsets::ConferenceName, 16, c.name);
  hostfiles::WriteCounted(bytes, hostfiles::ConferenceRecord::Offsets::ConferencePath, 255, c.path);
  hostfiles::WriteByte(bytes, hostfiles::ConferenceRecord::Offsets::MessageBaseFlag, c.flag);
  return r;
}

// A host directory of its own for each test, named with a trailing "/" in
// BbsDirectory as the start-up leaves it.
class ConferenceLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kelvarin-conf-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    StartDoorKit();
    Flags().BbsDirectory = dir_.string() + "/";
    platform::IOResult();
    platform::SetFileModeByte(2);
  }
  void TearDown() override {
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
    platform::IOResult();
    platform::SetFileModeByte(2);
  }
  void Write(const std::vector<Conf>& confs, const std::string& file = "CONFER.CFG") const {
    std::ofstream out(dir_ / file, std::ios::binary);
    for (const Conf& c : confs) {
      const auto r = MakeRecord(c);
      out.write(reinterpret_cast<const char*>(r.Bytes().data()),
                static_cast<std::streamsize>(r.Bytes().size()));
    }
  }
  static std::string Name() { return ConferenceData().ConferenceBuffer.ConferenceName().Str(); }
  static std::string Path() { return ConferenceData().MessageBasePath.Str(); }

  fs::path dir_;
};

std::vector<Conf> Numbered(int count) {
  std::vector<Conf> confs;
  confs.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    confs.push_back({"Conf " + std::to_string(i), "C:\\C" + std::to_string(i) + "\\", 1});
  }
  return confs;
}

TEST_F(ConferenceLookupTest, NumbersPickTheirRecords) {
  Write(Numbered(200));
  const struct {
    std::uint8_t n;
    const char* name;
    const char* path;
  } cases[] = {
      {0, "Conf 0", "C:\\C0\\MSGBASE\\"},     {1, "Conf 0", "C:\\C0\\MSGBASE\\"},
      {2, "Conf 1", "C:\\C1\\MSGBASE\\"},     {3, "Conf 2", "C:\\C2\\MSGBASE\\"},
      {100, "Conf 99", "C:\\C99\\MSGBASE\\"}, {200, "Conf 199", "C:\\C199\\MSGBASE\\"},
  };
  for (const auto& c : cases) {
    ConferenceLookup(c.n);
    EXPECT_EQ(Name(), c.name) << int{c.n};
    EXPECT_EQ(Path(), c.path) << int{c.n};
    EXPECT_EQ(platform::PendingIOError(), 0) << int{c.n};
  }
  // Opened for reading and writing, others denied writing.
  EXPECT_EQ(platform::FileMode(), 0x22);
}

TEST_F(ConferenceLookupTest, MessageBasePathNeedsPathAndFlag) {
  const std::string long75(75, 'p');
  const struct {
    Conf conf;
    std::string expected;
  } cases[] = {
      {{"One", "C:\\BBS\\CONF1\\", 1}, "C:\\BBS\\CONF1\\MSGBASE\\"},
      {{"One", "C:\\BBS\\CONF1\\", 0}, "NODIR"},
      {{"One", "", 1}, "NODIR"},
      {{"One", "D:\\X\\", 0xFF}, "D:\\X\\MSGBASE\\"},
      {{"One", long75, 1}, long75 + "MSGB"},
      {{"One", std::string(255, 'q'), 1}, std::string(79, 'q')},
  };
  for (const auto& c : cases) {
    Write({c.conf});
    ConferenceLookup(1);
    EXPECT_EQ(Path(), c.expected) << c.conf.path << " flag " << int{c.conf.flag};
  }
}

TEST_F(ConferenceLookupTest, AboveTwoHundredChangesNothing) {
  Write(Numbered(3));
  ConferenceLookup(2);
  fs::remove(dir_ / "CONFER.CFG");
  for (const int n : {201, 255}) {
    ConferenceLookup(static_cast<std::uint8_t>(n));
    EXPECT_EQ(Name(), "Conf 1") << n;
    EXPECT_EQ(Path(), "C:\\C1\\MSGBASE\\") << n;
  }
}

TEST_F(ConferenceLookupTest, AFileThatCannotBeOpenedGivesNodir) {
  EXPECT_EQ(Path(), "");
  ConferenceLookup(1);
  EXPECT_EQ(Path(), "NODIR");
  EXPECT_EQ(Name(), "");
  EXPECT_EQ(platform::PendingIOError(), 0);

  // After a record was read, the buffer keeps it.
  Write(Numbered(2));
  ConferenceLookup(2);
  ASSERT_EQ(Name(), "Conf 1");
  fs::remove(dir_ / "CONFER.CFG");
  ConferenceLookup(1);
  EXPECT_EQ(Name(), "Conf 1");
  EXPECT_EQ(Path(), "NODIR");

  // Read-only: the open asks for write access and DOS refuses it.
  Write(Numbered(2));
  fs::permissions(dir_ / "CONFER.CFG", fs::perms::owner_read | fs::perms::group_read);
  ConferenceLookup(1);
  EXPECT_EQ(Name(), "Conf 1");
  EXPECT_EQ(Path(), "NODIR");
  EXPECT_EQ(platform::PendingIOError(), 0);

  // A directory of that name is no file either.
  fs::remove(dir_ / "CONFER.CFG");
  fs::create_directory(dir_ / "CONFER.CFG");
  ConferenceLookup(1);
  EXPECT_EQ(Path(), "NODIR");
}

TEST_F(ConferenceLookupTest, DosNamesIgnoreLetterCase) {
  Write(Numbered(1), "confer.cfg");
  ConferenceLookup(0);
  EXPECT_EQ(Name(), "Conf 0");
}

TEST_F(ConferenceLookupTest, AReadThatFailsEndsTheRun) {
  const struct {
    const char* what;
    int records;
    std::size_t cutTo;  // bytes of the file, 0: whole records
    std::uint8_t n;
  } cases[] = {
      {"record beyond the end", 3, 0, 5},
      {"record just past the last", 3, 0, 4},
      {"file shorter than a record", 1, 100, 1},
      {"empty file", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write(Numbered(c.records));
    if (c.cutTo != 0) {
      fs::resize_file(dir_ / "CONFER.CFG", c.cutTo);
    }
    bool returned = false;
    const int code = platform::RunProgram({"kelvarin"}, [&] {
      ConferenceLookup(c.n);
      returned = true;
    });
    EXPECT_FALSE(returned);
    EXPECT_EQ(code, 100);
    EXPECT_TRUE(platform::ErrorState().addressSet);
    EXPECT_EQ(platform::ErrorState().address, conference_address::Read);
  }
}

TEST_F(ConferenceLookupTest, TheKitStartUpClearsTheState) {
  Write(Numbered(1));
  ConferenceLookup(1);
  ASSERT_EQ(Name(), "Conf 0");
  StartDoorKit();
  EXPECT_EQ(Name(), "");
  EXPECT_EQ(Path(), "");
}

}  // namespace
}  // namespace door
