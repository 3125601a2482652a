// The built door and tool as a board runs them, in modest numbers, where
// the timing is not ours to choose: many nodes while the host rewrites the
// board's files, and a caller who hangs up at every point of the screen.
// Only what must hold whatever the timing is asserted: every run ends with
// a defined code (0 only when the caller has the whole screen), every
// record is whole, and every node's drop file and configuration are written
// back. Every wait is bounded: a door that does not end is killed and the
// test fails.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Longer than any run takes on a loaded machine; a door past it is hung.
constexpr auto Patience = 60s;

constexpr int Nodes = 8;
constexpr int Rounds = 3;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts a program in dir; its stdout and stderr go to files named by tag.
// line: a descriptor the child gets as 3 (every other one of ours is
// close-on-exec, so no child holds another's caller).
pid_t Start(const fs::path& dir, const std::vector<std::string>& args,
            const std::vector<std::string>& env, const std::string& tag, int line = -1) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (line >= 0 && dup2(line, 3) != 3) _exit(126);
    const int o = open((dir / (tag + ".out")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open((dir / (tag + ".err")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    unsetenv("KELVARIN_SCREEN");
    unsetenv("KELVARIN_ROWS");
    unsetenv("KELVARIN_LOG_LEVEL");
    setenv("KELVARIN_LOG", (dir / "nodes.log").c_str(), 1);
    for (const auto& kv : env) putenv(const_cast<char*>(kv.c_str()));
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// The exit code, or nothing while the program runs; one that runs past its
// deadline is killed (and its code is 128 + SIGKILL).
std::optional<int> Ended(pid_t pid, Clock::time_point deadline) {
  int status = 0;
  pid_t r = waitpid(pid, &status, WNOHANG);
  if (r == 0 && Clock::now() > deadline) {
    ADD_FAILURE() << "a program did not end in time and was killed";
    kill(pid, SIGKILL);
    r = waitpid(pid, &status, 0);
  }
  if (r != pid) return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int Wait(pid_t pid) {
  const auto deadline = Clock::now() + Patience;
  for (;;) {
    if (const auto code = Ended(pid, deadline)) return *code;
    std::this_thread::sleep_for(2ms);
  }
}

bool HasEnded(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

std::string LastLine(const fs::path& path) {
  std::istringstream in(ReadAll(path));
  std::string last;
  for (std::string line; std::getline(in, line);) last = line;
  return last;
}

class Board : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kelvarin-stress-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_EQ(Wait(Start(fs::temp_directory_path(),
                         {"/bin/bash", std::string(KELVARIN_SOURCE_DIR) + "/examples/make-board",
                          KELVARIN_TOOL, dir_.string()},
                         {}, "../" + dir_.filename().string() + "-make")),
              0);
    // The host's second version of the board totals: the writer swaps the
    // two, so a torn record would be neither.
    std::string totals = ReadAll(std::string(KELVARIN_SOURCE_DIR) + "/examples/bbs.dat.txt");
    totals.replace(totals.find("TotalCalls = 48213"), 18, "TotalCalls = 51234");
    std::ofstream(dir_ / "bbs2.txt") << totals;
    ASSERT_EQ(Wait(Start(dir_,
                         {KELVARIN_TOOL, "make", "board-totals", (dir_ / "bbs2.txt").string(),
                          (dir_ / "bbs2.dat").string()},
                         {}, "make2")),
              0);
    versions_ = {ReadAll(dir_ / "data" / "bbs.dat"), ReadAll(dir_ / "bbs2.dat")};
    for (int n = 0; n < Nodes; ++n) {
      const std::string suffix = std::to_string(n);
      std::ofstream(dir_ / ("door" + suffix + ".txt"))
          << "ComPort = 1\nTimeLeft = 60\nAnsiFlag = 1\nBaudRate = 38400\nNodeNr = " << n << "\n";
      ASSERT_EQ(Wait(Start(dir_,
                           {KELVARIN_TOOL, "make", "door-info",
                            (dir_ / ("door" + suffix + ".txt")).string(),
                            (dir_ / ("PCEDOOR.DA" + suffix)).string()},
                           {}, "make-door")),
                0);
      fs::copy_file(dir_ / "data" / "Express.CF", dir_ / ("EXPRESS.CF" + suffix));
      // The statistics read node n's configuration from the data directory,
      // where the sample board has one for every node.
      ASSERT_TRUE(fs::exists(dir_ / "data" / ("Express.CF" + suffix)));
    }
  }
  void TearDown() override {
    fs::remove_all(dir_);
    fs::remove(fs::temp_directory_path() / (dir_.filename().string() + "-make.out"));
    fs::remove(fs::temp_directory_path() / (dir_.filename().string() + "-make.err"));
  }

  fs::path dir_;
  std::vector<std::string> versions_;
};

TEST_F(Board, ManyNodesWhileTheHostRewritesTheTotals) {
  // The host's writer: the board totals rewritten back to back, in place,
  // under DOS sharing, until the nodes are done.
  const pid_t writer = fork();
  if (writer == 0) {
    const std::string tool = KELVARIN_TOOL;
    const std::string descriptions[] = {std::string(KELVARIN_SOURCE_DIR) + "/examples/bbs.dat.txt",
                                        (dir_ / "bbs2.txt").string()};
    // Until told to stop, or the test is gone (a test stopped at a failure).
    const pid_t test = getppid();
    for (int i = 0; !fs::exists(dir_ / "stop") && getppid() == test; ++i) {
      Wait(Start(
          dir_,
          {tool, "make", "board-totals", descriptions[i % 2], (dir_ / "data" / "bbs.dat").string()},
          {}, "writer"));
    }
    _exit(0);
  }
  std::vector<std::string> before;
  for (int n = 0; n < Nodes; ++n) {
    before.push_back(ReadAll(dir_ / ("PCEDOOR.DA" + std::to_string(n))));
  }
  int runs = 0;
  for (int round = 0; round < Rounds; ++round) {
    std::vector<pid_t> doors;
    for (int n = 0; n < Nodes; ++n) {
      const std::string node = std::to_string(n);
      doors.push_back(
          Start(dir_, {KELVARIN_PROGRAM, "-N" + node},
                {"KELVARIN_COM1=loopback",
                 "KELVARIN_SCREEN_DUMP=" + (dir_ / ("screen" + node + ".txt")).string()},
                "node" + node));
    }
    for (int n = 0; n < Nodes; ++n) {
      SCOPED_TRACE("round " + std::to_string(round) + ", node " + std::to_string(n));
      EXPECT_EQ(Wait(doors[n]), 0);
      ++runs;
      const std::string screen = ReadAll(dir_ / ("screen" + std::to_string(n) + ".txt"));
      EXPECT_EQ(screen.find("ERROR"), std::string::npos) << screen;
      EXPECT_NE(screen.find("Kelvarin"), std::string::npos);
    }
  }
  std::ofstream(dir_ / "stop") << "";
  EXPECT_EQ(Wait(writer), 0);
  // No record torn: the totals are one of the host's two versions whole,
  // every drop file keeps its size.
  const std::string totals = ReadAll(dir_ / "data" / "bbs.dat");
  EXPECT_TRUE(totals == versions_[0] || totals == versions_[1]);
  for (int n = 0; n < Nodes; ++n) {
    EXPECT_EQ(ReadAll(dir_ / ("PCEDOOR.DA" + std::to_string(n))).size(), before[n].size());
  }
  // Every run's line says both records were written back.
  std::istringstream log(ReadAll(dir_ / "nodes.log"));
  int lines = 0;
  int written = 0;
  for (std::string line; std::getline(log, line);) {
    ++lines;
    written += line.find("dropfile=written") != std::string::npos &&
               line.find("config=written") != std::string::npos;
  }
  EXPECT_EQ(lines, runs);
  EXPECT_EQ(written, runs) << ReadAll(dir_ / "nodes.log");
}

// ---- a caller who hangs up at any byte ---------------------------------------

// The points of a screen of size bytes a run hangs up at: in CI the first
// and last bytes and a stride between them; with STRESS_EVERY_BYTE
// set (bench/hangups), every one.
std::vector<std::size_t> Offsets(std::size_t size) {
  std::set<std::size_t> at;
  const bool every = std::getenv("STRESS_EVERY_BYTE") != nullptr;
  for (std::size_t k = 0; k < size; ++k) {
    if (every || k < 24 || k + 24 >= size || k % 97 == 0) at.insert(k);
  }
  return {at.begin(), at.end()};
}

// One node's board, as many times over as runs go at once: each slot a
// directory of its own with the sample board, its drop file and node
// configuration, and a log.
class Hangups : public ::testing::Test {
 protected:
  static constexpr int Slots = 4;

  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kelvarin-hangups-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (int slot = 0; slot < Slots; ++slot) {
      const fs::path board = Slot(slot);
      ASSERT_EQ(Wait(Start(dir_,
                           {"/bin/bash", std::string(KELVARIN_SOURCE_DIR) + "/examples/make-board",
                            KELVARIN_TOOL, board.string()},
                           {}, "make")),
                0);
      std::ofstream(board / "door.txt") << "ComPort = 1\nTimeLeft = 60\nAnsiFlag = 1\n"
                                        << "BaudRate = 38400\nUserName = \"ELLA TESTER\"\n";
      ASSERT_EQ(Wait(Start(board,
                           {KELVARIN_TOOL, "make", "door-info", (board / "door.txt").string(),
                            (board / "PCEDOOR.DA0").string()},
                           {}, "make")),
                0);
      fs::copy_file(board / "data" / "Express.CF", board / "EXPRESS.CF0");
    }
    dropSize_ = fs::file_size(Slot(0) / "PCEDOOR.DA0");
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Slot(int slot) const { return dir_ / ("slot" + std::to_string(slot)); }

  // The run that just ended in slot wrote both records back, whole.
  void ExpectWrittenBack(int slot) {
    const std::string line = LastLine(Slot(slot) / "nodes.log");
    EXPECT_NE(line.find("dropfile=written"), std::string::npos) << line;
    EXPECT_NE(line.find("config=written"), std::string::npos) << line;
    EXPECT_EQ(fs::file_size(Slot(slot) / "PCEDOOR.DA0"), dropSize_);
  }

  fs::path dir_;
  std::uintmax_t dropSize_ = 0;
};

// A TCP connection made here: the caller's end, with a receive buffer as
// small as the system allows so that most of the screen waits on the door's
// side, and the door's end, accepted.
struct Connection {
  int caller = -1;
  int door = -1;
};
Connection Connect(int listener) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
  Connection c;
  c.caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 1;
  setsockopt(c.caller, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  if (connect(c.caller, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return c;
  c.door = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  return c;
}

int Listener() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A caller on TCP reads k bytes of the screen, stops, and hangs up once
// nothing more arrives. A hang-up with any of the screen not yet taken by
// the caller's side ends the door with 99; a door that ended before the
// caller hung up ends with 0. Either way the drop file and node
// configuration are written back. Runs go Slots at a time.
TEST_F(Hangups, TcpCallerHangingUpAtAnyByteEndsWith99UnlessItHadTheWholeScreen) {
  const int listener = Listener();
  ASSERT_GE(listener, 0);
  const auto door = [&](int slot, int line) {
    return Start(Slot(slot), {KELVARIN_PROGRAM}, {"KELVARIN_COM1=fd:3"}, "door", line);
  };
  // The whole screen, as a caller who reads to the end gets it.
  std::string screen;
  {
    const Connection c = Connect(listener);
    ASSERT_GE(c.door, 0);
    const pid_t pid = door(0, c.door);
    close(c.door);
    const auto deadline = Clock::now() + Patience;
    char buf[4096];
    for (ssize_t n; Clock::now() < deadline;) {
      pollfd p{c.caller, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      if ((n = read(c.caller, buf, sizeof buf)) <= 0) break;
      screen.append(buf, static_cast<std::size_t>(n));
    }
    close(c.caller);
    ASSERT_EQ(Wait(pid), 0);
    ExpectWrittenBack(0);
  }
  ASSERT_GT(screen.size(), 1000u);

  struct Run {
    std::size_t k = 0;
    pid_t pid = -1;
    int caller = -1;
    std::string got;
    int waiting = -1;  // bytes in the caller's receive buffer, last seen
    Clock::time_point still{};
    Clock::time_point deadline{};
    bool hungUp = false;
    bool endedFirst = false;
  };
  std::vector<std::size_t> todo = Offsets(screen.size());
  std::reverse(todo.begin(), todo.end());
  std::vector<std::optional<Run>> slots(Slots);
  int done = 0;
  while (!todo.empty() ||
         std::any_of(slots.begin(), slots.end(), [](const auto& r) { return r.has_value(); })) {
    for (int slot = 0; slot < Slots; ++slot) {
      auto& run = slots[slot];
      if (!run && !todo.empty()) {
        const Connection c = Connect(listener);
        ASSERT_GE(c.door, 0);
        run = Run{};
        run->k = todo.back();
        todo.pop_back();
        run->caller = c.caller;
        run->pid = door(slot, c.door);
        close(c.door);
        run->deadline = Clock::now() + Patience;
        continue;
      }
      if (!run) continue;
      SCOPED_TRACE("the caller hangs up after " + std::to_string(run->k) + " of " +
                   std::to_string(screen.size()) + " bytes");
      if (!run->hungUp && run->got.size() < run->k) {
        char buf[4096];
        pollfd p{run->caller, POLLIN, 0};
        if (poll(&p, 1, 0) > 0) {
          const ssize_t n = read(run->caller, buf, std::min(sizeof buf, run->k - run->got.size()));
          if (n > 0) run->got.append(buf, static_cast<std::size_t>(n));
          if (n <= 0) {
            ADD_FAILURE() << "the door closed the line after " << run->got.size() << " bytes";
            run->k = run->got.size();
          }
        }
        if (Clock::now() > run->deadline) {
          ADD_FAILURE() << "the screen stopped at " << run->got.size() << " bytes";
          run->k = run->got.size();
        }
        continue;
      }
      if (!run->hungUp) {
        // Read no more; hang up once nothing more has arrived for a while
        // (the caller's buffer is full, or the screen is all there), or the
        // door has ended on its own.
        // Looked at before the bytes waiting: a door that has ended sent
        // all it was going to.
        run->endedFirst = HasEnded(run->pid);
        int waiting = 0;
        ioctl(run->caller, FIONREAD, &waiting);
        const auto now = Clock::now();
        if (waiting != run->waiting) {
          run->waiting = waiting;
          run->still = now;
        }
        if (!run->endedFirst && now - run->still < 100ms && now < run->deadline) continue;
        EXPECT_EQ(run->got, screen.substr(0, run->k));
        close(run->caller);
        run->hungUp = true;
      }
      const std::optional<int> code = Ended(run->pid, run->deadline);
      if (!code) continue;
      const bool hadAll = run->k + static_cast<std::size_t>(run->waiting) == screen.size();
      if (run->endedFirst) {
        // Never hung up on: the door ended with the screen taken, or gave up
        // on a line that stopped taking it with its carrier still there,
        // as on a modem line whose flow is held.
        EXPECT_EQ(*code, 0) << "ended before the hang-up";
      } else if (!hadAll) {
        EXPECT_EQ(*code, 99);
      } else {
        // The caller's side had every byte when it hung up: the door may
        // have seen that first (0) or the hang-up first (99).
        EXPECT_TRUE(*code == 0 || *code == 99) << *code;
      }
      ExpectWrittenBack(slot);
      ++done;
      run.reset();
    }
    std::this_thread::sleep_for(1ms);
  }
  close(listener);
  EXPECT_EQ(done, static_cast<int>(Offsets(screen.size()).size()));
}

// A paced line whose carrier drops after n bytes have left the chip: the
// door ends with 99 and writes the records back. The last bytes of the
// screen are the exception a real line has too: they keep shifting out of
// the chip after the drop (a UART sends what it holds), and when they have
// all left by the time the door next looks, the door cannot tell that the
// carrier went first and ends with 0. At 115200 bps this many bytes leave
// in 11 ms, more than a loaded machine keeps the door from looking.
constexpr std::size_t PacedTail = 128;

TEST_F(Hangups, PacedLineLosingCarrierBeforeItsLastBytesEndsWith99) {
  const fs::path record = Slot(0) / "line.bin";
  ASSERT_EQ(Wait(Start(Slot(0), {KELVARIN_PROGRAM},
                       {"KELVARIN_COM1=loopback,record=" + record.string()}, "door")),
            0);
  const std::size_t size = fs::file_size(record);
  ASSERT_GT(size, 1000u);
  std::vector<std::size_t> todo = Offsets(size);
  todo.erase(todo.begin());  // hangup= counts from 1
  std::reverse(todo.begin(), todo.end());
  struct Run {
    std::size_t n;
    pid_t pid;
    Clock::time_point deadline;
  };
  std::vector<std::optional<Run>> slots(Slots);
  while (!todo.empty() ||
         std::any_of(slots.begin(), slots.end(), [](const auto& r) { return r.has_value(); })) {
    for (int slot = 0; slot < Slots; ++slot) {
      auto& run = slots[slot];
      if (!run && !todo.empty()) {
        const std::size_t n = todo.back();
        todo.pop_back();
        run = Run{
            n,
            Start(Slot(slot), {KELVARIN_PROGRAM},
                  {"KELVARIN_COM1=loopback,paced,baud=115200,hangup=" + std::to_string(n)}, "door"),
            Clock::now() + Patience};
        continue;
      }
      if (!run) continue;
      const std::optional<int> code = Ended(run->pid, run->deadline);
      if (!code) continue;
      SCOPED_TRACE("carrier lost after " + std::to_string(run->n) + " of " + std::to_string(size) +
                   " bytes");
      if (run->n + PacedTail < size) {
        EXPECT_EQ(*code, 99);
      } else {
        EXPECT_TRUE(*code == 99 || *code == 0) << *code;
      }
      ExpectWrittenBack(slot);
      run.reset();
    }
    std::this_thread::sleep_for(1ms);
  }
}

}  // namespace
