// The picture a caller gets from the sample board: the whole program run
// in-process on a descriptor line with term=vt, the caller's stream shown by
// a VT terminal (libvterm) and compared cell by cell with the local screen
// the program leaves; with term=ansi the line carries the door's own bytes.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/statistics_run.h"
#include "console/vterm_fixture.h"
#include "platform/screen/text_screen.h"

namespace {

namespace fs = std::filesystem;

void Shell(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Case {
  const char* name;
  const char* rows;  // KELVARIN_ROWS
  int terminalRows;
  bool banner;  // a telnet client's three lines before the door's first byte
  int compared;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class SampleBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    // A parameterised case's name has its parameter after a '/': one
    // directory all the same, which the end removes whole.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    dir_ =
        fs::temp_directory_path() / ("kelvarin-picture-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(dir_);
    const std::string tool = KELVARIN_TOOL;
    const std::string board = "'" + dir_.string() + "'";
    Shell("/bin/bash '" + std::string(KELVARIN_SOURCE_DIR) + "/examples/make-board' '" + tool +
          "' " + board);
    std::ofstream(dir_ / "door.txt")
        << "ComPort = 1\nTimeLeft = 60\nAnsiFlag = 1\nBaudRate = 38400\n"
        << "UserName = \"ELLA TESTER\"\nUserLocation = \"Gdansk\"\n";
    Shell("'" + tool + "' make door-info " + board + "/door.txt " + board + "/PCEDOOR.DA0");
    fs::copy_file(dir_ / "data" / "Express.CF", dir_ / "EXPRESS.CF0");
    previous_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(dir_);
    for (const char* name : {"KELVARIN_COM1", "KELVARIN_SCREEN", "KELVARIN_ROWS"}) unsetenv(name);
  }

  // Runs the door with its line on a socket; returns what the caller's end
  // received. The caller reads as the door writes, as a terminal does, so
  // the door's last words are taken before it ends.
  std::string Call(const std::string& line, const char* rows) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    setenv("KELVARIN_COM1", ("fd:" + std::to_string(fds[0]) + "," + line).c_str(), 1);
    setenv("KELVARIN_SCREEN", "off", 1);
    setenv("KELVARIN_ROWS", rows, 1);
    std::string got;
    std::atomic<bool> done{false};
    std::thread caller([&] {
      char buf[65536];
      while (true) {
        pollfd p{fds[1], POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) {
          if (done) break;
          continue;
        }
        const ssize_t n = ::recv(fds[1], buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
      }
    });
    code_ = app::RunKelvarin({"kelvarin"});
    done = true;
    caller.join();
    ::close(fds[0]);
    ::close(fds[1]);
    return got;
  }

  fs::path dir_;
  fs::path previous_;
  int code_ = -1;
};

class SamplePicture : public SampleBoard, public ::testing::WithParamInterface<Case> {};

TEST_P(SamplePicture, EveryCellAsOnTheLocalScreenWithTermVt) {
  const Case& c = GetParam();
  // The door's end puts back the video mode it found as a mode byte, which
  // drops the 8x8 font: a 43- or 50-row local screen is cleared at the end
  // while the caller keeps the picture. There the reference is the local
  // screen the same call leaves at 25 rows, the rows the taller screen
  // showed on top (the board's template does not scroll).
  std::optional<platform::TextScreen> reference;
  if (std::string(c.rows) != "25") {
    Call("term=vt", "25");
    ASSERT_EQ(code_, 0);
    reference = platform::Screen();
  }
  const std::string line = Call("term=vt", c.rows);
  ASSERT_EQ(code_, 0);
  const platform::TextScreen& local = reference ? *reference : platform::Screen();
  console::VtermScreen terminal(80, c.terminalRows);
  if (c.banner) {
    terminal.Write(
        "Trying 127.0.0.1...\r\nConnected to localhost.\r\nEscape character is '^]'.\r\n");
  }
  terminal.Write(line);
  const std::vector<std::string> wrong = terminal.Differences(local, c.compared);
  std::string shown;
  for (std::size_t i = 0; i < wrong.size() && i < 10; ++i) shown += wrong[i] + "\n";
  EXPECT_EQ(wrong.size(), 0u) << shown;
  // The picture is the board's, not an empty screen matching an empty one.
  std::string title;
  for (int column = 1; column <= 80; ++column) title += static_cast<char>(local.At(column, 2).ch);
  EXPECT_NE(title.find("Kelvarin Point BBS"), std::string::npos) << title;
}

INSTANTIATE_TEST_SUITE_P(Cases, SamplePicture,
                         ::testing::Values(Case{"Terminal80x25", "25", 25, false, 25},
                                           Case{"Terminal80x24", "25", 24, false, 24},
                                           Case{"Terminal80x40AfterABanner", "25", 40, true, 25},
                                           Case{"Local43Rows", "43", 25, false, 25},
                                           Case{"Local50RowsTerminal80x40", "50", 40, true, 25}),
                         [](const ::testing::TestParamInfo<Case>& row) {
                           return std::string(row.param.name);
                         });

// With term=ansi the caller gets the door's bytes exactly: the same stream a
// recording loopback keeps.
TEST_F(SampleBoard, TermAnsiSendsTheDoorsOwnBytes) {
  const std::string line = Call("term=ansi", "25");
  ASSERT_EQ(code_, 0);
  setenv("KELVARIN_COM1", ("loopback,record=" + (dir_ / "record.bin").string()).c_str(), 1);
  ASSERT_EQ(app::RunKelvarin({"kelvarin"}), 0);
  const std::string recorded = ReadAll(dir_ / "record.bin");
  ASSERT_FALSE(recorded.empty());
  EXPECT_EQ(line, recorded);
}

}  // namespace
