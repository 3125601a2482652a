#include "platform/screen/spy.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/screen/dump.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

sockaddr_un Address(const fs::path& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string p = path.string();
  std::copy(p.begin(), p.end(), a.sun_path);
  return a;
}

int Connect(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un a = Address(path);
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0) << path;
  return fd;
}

// A socket bound at path: listening (someone answers) or closed at once
// (what a killed run leaves behind).
int BindAt(const fs::path& path, bool listening) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un a = Address(path);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
  if (listening) {
    EXPECT_EQ(::listen(fd, 1), 0);
    return fd;
  }
  ::close(fd);
  return -1;
}

// What has arrived on fd so far; eof tells whether the door closed it.
std::string Drain(int fd, bool* eof = nullptr) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (eof != nullptr) *eof = n == 0;
    return out;
  }
}

class SpyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "spy_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ / "node1";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::unique_ptr<SpyServer> Open(const TextScreen& screen) {
    std::string why;
    auto server =
        SpyServer::Open(screen, path_.string(), why, FramePacing{[this] { return now_; }, 10});
    EXPECT_NE(server, nullptr) << why;
    return server;
  }

  // Every row of the screen changes, as a scrolling screen does.
  static void Scribble(TextScreen& screen, int round) {
    for (int row = 1; row <= screen.Rows(); ++row) {
      screen.GotoXY(1, row);
      const std::string text = "round " + std::to_string(round) + " row " + std::to_string(row);
      for (char c : text) screen.WriteChar(static_cast<std::uint8_t>(c), 0x1E);
    }
  }

  fs::path dir_;
  fs::path path_;
  std::int64_t now_ = 0;
};

bool SameScreen(const TextScreen* a, const TextScreen& b) {
  return a != nullptr &&
         RenderScreenDump(*a, DumpFormat::Ans) == RenderScreenDump(b, DumpFormat::Ans) &&
         a->WhereX() == b.WhereX() && a->WhereY() == b.WhereY();
}

// A viewer that reads keeps up with the screen; one that stalls holds up
// nothing, gets whole frames only (fewer of them), and once it reads again
// is brought to the screen as it stands.
TEST_F(SpyTest, AStalledViewerMissesFramesNeverBytesAndCatchesUp) {
  TextScreen screen;
  auto server = Open(screen);
  const int reading = Connect(path_);
  const int stalled = Connect(path_);
  SpyPicture readingPicture;
  for (int round = 0; round < 300; ++round) {
    Scribble(screen, round);
    now_ += 10;
    server->Serve();
    ASSERT_TRUE(readingPicture.Feed(Drain(reading)));
    ASSERT_TRUE(SameScreen(readingPicture.Screen(), screen)) << round;
  }
  EXPECT_EQ(server->Viewers(), 2u);
  // Within a frame's interval nothing more goes out.
  Scribble(screen, 9999);
  server->Serve();
  EXPECT_EQ(Drain(reading), "");

  SpyPicture stalledPicture;
  ASSERT_TRUE(stalledPicture.Feed(Drain(stalled)));
  EXPECT_LT(stalledPicture.Frames(), readingPicture.Frames());
  for (int round = 0; round < 20 && !SameScreen(stalledPicture.Screen(), screen); ++round) {
    now_ += 10;
    server->Serve();
    ASSERT_TRUE(stalledPicture.Feed(Drain(stalled)));
  }
  EXPECT_TRUE(SameScreen(stalledPicture.Screen(), screen));

  // The end: the last screen, then the end of the stream.
  Scribble(screen, 10000);
  server->Finish();
  bool eof = false;
  ASSERT_TRUE(readingPicture.Feed(Drain(reading, &eof)));
  EXPECT_TRUE(eof);
  EXPECT_TRUE(SameScreen(readingPicture.Screen(), screen));
  ::close(reading);
  ::close(stalled);
}

// A viewer that went away is dropped at the next frame; with SIGPIPE at its
// default, a send to it that raised the signal would end this test.
TEST_F(SpyTest, AViewerThatWentAwayIsDroppedWithoutASignal) {
  TextScreen screen(10, 3);
  auto server = Open(screen);
  const int gone = Connect(path_);
  const int staying = Connect(path_);
  now_ += 10;
  server->Serve();
  ASSERT_EQ(server->Viewers(), 2u);
  ::close(gone);
  Scribble(screen, 1);
  now_ += 10;
  server->Serve();
  EXPECT_EQ(server->Viewers(), 1u);
  SpyPicture picture;
  ASSERT_TRUE(picture.Feed(Drain(staying)));
  EXPECT_TRUE(SameScreen(picture.Screen(), screen));
  ::close(staying);
}

TEST_F(SpyTest, AtMostEightWatchAndOneMoreIsClosedAsItComes) {
  TextScreen screen(10, 3);
  auto server = Open(screen);
  std::vector<int> viewers;
  for (std::size_t i = 0; i <= SpyServer::MaxViewers; ++i) viewers.push_back(Connect(path_));
  now_ += 10;
  server->Serve();
  EXPECT_EQ(server->Viewers(), SpyServer::MaxViewers);
  for (std::size_t i = 0; i < viewers.size(); ++i) {
    bool eof = false;
    const std::string got = Drain(viewers[i], &eof);
    if (i < SpyServer::MaxViewers) {
      EXPECT_EQ(got.rfind("KSPY\x01", 0), 0u) << i;
      EXPECT_FALSE(eof) << i;
    } else {
      EXPECT_EQ(got, "");
      EXPECT_TRUE(eof);
    }
    ::close(viewers[i]);
  }
}

// What may be at the path before the door makes its socket there.
struct PathCase {
  const char* what;
  std::function<int(const fs::path&)> prepare;  // returns a descriptor to close, or -1
  const char* why;                              // nullptr: served
};

TEST_F(SpyTest, TakesOnlyAFreePathOrASocketNobodyAnswersOn) {
  const PathCase cases[] = {
      {"nothing", [](const fs::path&) { return -1; }, nullptr},
      {"a stale socket", [](const fs::path& p) { return BindAt(p, false); }, nullptr},
      {"a socket someone listens on", [](const fs::path& p) { return BindAt(p, true); },
       "another program answers on the socket"},
      {"a file",
       [](const fs::path& p) {
         std::ofstream(p) << "the sysop's notes";
         return -1;
       },
       "not a socket"},
      {"a directory",
       [](const fs::path& p) {
         fs::create_directory(p);
         return -1;
       },
       "not a socket"},
      {"a link to a stale socket",
       [](const fs::path& p) {
         BindAt(p.string() + ".real", false);
         fs::create_symlink(p.string() + ".real", p);
         return -1;
       },
       "not a socket"},
  };
  TextScreen screen(10, 3);
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    const int keep = c.prepare(path_);
    struct stat before {};
    const bool existed = ::lstat(path_.c_str(), &before) == 0;
    std::string why;
    {
      auto server = SpyServer::Open(screen, path_.string(), why);
      if (c.why == nullptr) {
        ASSERT_NE(server, nullptr) << why;
        struct stat st {};
        ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const int viewer = Connect(path_);
        ::close(viewer);
      } else {
        EXPECT_EQ(server, nullptr);
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
      }
    }
    struct stat after {};
    if (c.why == nullptr) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(path_))) << "the socket is removed at the end";
    } else {
      // Left exactly as it was.
      ASSERT_TRUE(existed);
      ASSERT_EQ(::lstat(path_.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode, before.st_mode);
    }
    if (keep >= 0) ::close(keep);
  }
}

// At the end the server removes its own socket, never what another run
// has put at the path since.
TEST_F(SpyTest, RemovesOnlyItsOwnSocket) {
  TextScreen screen(10, 3);
  {
    auto server = Open(screen);
    fs::remove(path_);
    std::ofstream(path_) << "another run's";
  }
  EXPECT_TRUE(fs::is_regular_file(path_));
}

// The viewer's reading of the wire: pieces of any size make the same
// picture, and bytes that are not the wire are refused.
TEST(SpyPicture, ReadsTheWireInPiecesOfAnySizeAndRefusesAnythingElse) {
  const std::string greeting("KSPY\x01", 5);
  // A 2 x 2 screen, cursor at column 2 of row 1, hidden; both rows.
  const std::string frame(
      "F\x02\x02\x02\x01\x01\x02"
      "\x01"
      "A\x1e"
      "B\x07"
      "\x02"
      "\xdb\x4f"
      " \x07",
      17);
  // Later: only row 2.
  const std::string change("F\x02\x02\x01\x02\x00\x01\x02x\x07y\x07", 12);
  SpyPicture whole;
  ASSERT_TRUE(whole.Feed(greeting + frame + change));
  ASSERT_NE(whole.Screen(), nullptr);
  EXPECT_EQ(whole.Frames(), 2u);
  const TextScreen& s = *whole.Screen();
  EXPECT_EQ(s.At(1, 1).ch, 'A');
  EXPECT_EQ(s.At(1, 1).attr, 0x1E);
  EXPECT_EQ(s.At(2, 1).ch, 'B');
  EXPECT_EQ(s.At(1, 2).ch, 'x');
  EXPECT_EQ(s.At(2, 2).ch, 'y');
  EXPECT_EQ(s.WhereX(), 1);
  EXPECT_EQ(s.WhereY(), 2);
  EXPECT_EQ(s.CursorShape() & 0x2000, 0);

  SpyPicture bytewise;
  for (char c : greeting + frame + change) ASSERT_TRUE(bytewise.Feed(std::string_view(&c, 1)));
  ASSERT_NE(bytewise.Screen(), nullptr);
  EXPECT_EQ(RenderScreenDump(*bytewise.Screen(), DumpFormat::Ans),
            RenderScreenDump(s, DumpFormat::Ans));

  const struct {
    const char* what;
    std::string bytes;
  } bad[] = {
      {"another greeting", std::string("KSPX\x01", 5)},
      {"another version", std::string("KSPY\x02", 5)},
      {"a row past the screen", greeting + std::string("F\x01\x01\x01\x01\x00\x01\x02x\x07", 10)},
      {"more rows than the screen", greeting + std::string("F\x01\x01\x01\x01\x00\x02", 7)},
      {"not a frame", greeting + std::string("G\x01\x01\x01\x01\x00\x00", 7)},
  };
  for (const auto& b : bad) {
    SpyPicture p;
    EXPECT_FALSE(p.Feed(b.bytes)) << b.what;
    EXPECT_FALSE(p.Feed(greeting)) << b.what << ": nothing is taken after";
  }
}

}  // namespace
}  // namespace platform
