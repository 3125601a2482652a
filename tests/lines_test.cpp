// The built program on real caller lines: a TCP caller, a telnet client, a
// pty standing in for the host's terminal or for a serial device, a socket
// handed over by the host, and the drop file written back at the end with
// the clock of the program faked by libfaketime.
#include <gtest/gtest.h>
#include <termios.h>
#include <csignal>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/cp437.h"
#include "platform/base/line_kinds.h"
#include "platform/dos/held_elsewhere_fixture.h"
#include "platform/dos/record_file.h"
#include "platform/dos/runtime.h"
#include "platform/screen/dump.h"
#include "platform/screen/spy.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Generous: the machine is shared and the sanitizer build is slow. A test
// that works ends long before.
constexpr auto Patience = 30s;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A descriptor the child gets at a number of its own.
struct Handed {
  int fd;
  int as;
};

// Starts a program in dir; its stdout and stderr go to files there unless
// handed descriptors take those numbers. Nothing else of ours is inherited:
// a peer's end left open in the child would hide the caller going away.
pid_t Spawn(const fs::path& dir, const std::vector<std::string>& args,
            const std::vector<std::string>& env, const std::vector<Handed>& handed = {},
            bool controllingTerminal = false) {
  const fs::path out = dir / ".stdout";
  const fs::path err = dir / ".stderr";
  // Not a word of the last run may be taken for this one's.
  fs::remove(out);
  fs::remove(err);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (chdir(dir.c_str()) != 0) _exit(126);
  if (controllingTerminal) setsid();
  // Out of the way of the numbers they are to take.
  std::vector<Handed> moved;
  for (const Handed& h : handed) moved.push_back({fcntl(h.fd, F_DUPFD, 200), h.as});
  const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(o, 1);
  dup2(e, 2);
  int highest = 2;
  for (const Handed& h : moved) {
    dup2(h.fd, h.as);
    highest = std::max(highest, h.as);
  }
  for (int fd = 3; fd < 1024; ++fd) {
    if (fd > highest) {
      close(fd);
      continue;
    }
    bool keep = false;
    for (const Handed& h : moved) keep |= h.as == fd;
    if (!keep) close(fd);
  }
  if (controllingTerminal) ioctl(0, TIOCSCTTY, 0);
  unsetenv("KELVARIN_SCREEN");
  unsetenv("KELVARIN_SCREEN_DUMP");
  unsetenv("KELVARIN_ROWS");
  // The run's log line goes to a file of the test's, so that stderr holds
  // only the door's own texts; a test that wants it on stderr sets
  // KELVARIN_LOG= (empty: not set).
  setenv("KELVARIN_LOG", (dir / ".log").c_str(), 1);
  unsetenv("KELVARIN_LOG_LEVEL");
  unsetenv("PCEXPRESS");
  for (const auto& kv : env) putenv(const_cast<char*>(kv.c_str()));
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

struct Ended {
  int code = -1;
  double cpuSeconds = 0;
};

// Waits for the child, at most Patience; one that hangs is killed and the
// test fails.
Ended WaitFor(pid_t pid) {
  const auto end = Clock::now() + Patience;
  Ended e;
  int status = 0;
  rusage usage{};
  for (;;) {
    const pid_t r = wait4(pid, &status, WNOHANG, &usage);
    if (r == pid) break;
    if (Clock::now() > end) {
      ADD_FAILURE() << "the door did not end";
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      return e;
    }
    std::this_thread::sleep_for(2ms);
  }
  e.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  e.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return e;
}

bool HasEnded(pid_t pid) {
  siginfo_t info{};
  info.si_pid = 0;
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

struct Received {
  std::string bytes;
  Clock::time_point first{};
  Clock::time_point last{};
};

// What arrives on fd until the far end closes it (end of file; EIO for a pty
// whose other side is closed) or the child has ended and nothing more
// waits. stopAfter: give up reading after that many bytes.
Received Collect(int fd, pid_t pid, std::size_t stopAfter = std::string::npos) {
  Received r;
  const auto end = Clock::now() + Patience;
  char buf[4096];
  while (r.bytes.size() < stopAfter && Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, 20);
    if (ready == 0) {
      if (HasEnded(pid)) {
        pollfd q{fd, POLLIN, 0};
        if (poll(&q, 1, 0) <= 0) break;
      }
      continue;
    }
    const std::size_t want = std::min(sizeof buf, stopAfter - r.bytes.size());
    const ssize_t n = read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const auto now = Clock::now();
    if (r.bytes.empty()) r.first = now;
    r.last = now;
    r.bytes.append(buf, static_cast<std::size_t>(n));
  }
  return r;
}

// Polls until pred holds, at most Patience.
template <typename Pred>
bool Eventually(Pred pred) {
  const auto end = Clock::now() + Patience;
  while (!pred()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The port a listening line waits on, from its message on stderr.
std::optional<std::uint16_t> ListeningPort(const fs::path& err) {
  std::uint16_t port = 0;
  const bool said = Eventually([&] {
    const std::string text = ReadAll(err);
    const std::string mark = "kelvarin: KELVARIN_COM1: waiting for a caller on ";
    const std::size_t at = text.find(mark);
    const std::size_t eol = text.find('\n', at);
    if (at == std::string::npos || eol == std::string::npos) return false;
    const std::string address = text.substr(at + mark.size(), eol - at - mark.size());
    port = static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
    return true;
  });
  if (!said) return std::nullopt;
  return port;
}

int ConnectTo(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string Doubled(const std::string& bytes, char c) {
  std::string out;
  for (char b : bytes) {
    out.push_back(b);
    if (b == c) out.push_back(b);
  }
  return out;
}

// The code points of a UTF-8 text; nothing on a malformed one.
std::optional<std::u32string> DecodeUtf8(const std::string& bytes) {
  std::u32string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    const int more = b < 0x80         ? 0
                     : (b >> 5) == 6  ? 1
                     : (b >> 4) == 14 ? 2
                     : (b >> 3) == 30 ? 3
                                      : -1;
    if (more < 0 || i + static_cast<std::size_t>(more) >= bytes.size()) {
      return std::nullopt;
    }
    char32_t cp = more == 0 ? b : static_cast<char32_t>(b & (0x3F >> more));
    for (int k = 1; k <= more; ++k) {
      const auto c = static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
      if ((c >> 6) != 2) return std::nullopt;
      cp = (cp << 6) | (c & 0x3F);
    }
    out.push_back(cp);
    i += static_cast<std::size_t>(more) + 1;
  }
  return out;
}

std::string FakeTimeLibrary() {
  for (const char* p :
       {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
        "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
        "/usr/lib/faketime/libfaketime.so.1", "/usr/local/lib/faketime/libfaketime.so.1"}) {
    if (fs::exists(p)) return p;
  }
  return "";
}

bool OnPath(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

constexpr std::size_t TimeLeftAt = 1317;  // in PCEDOOR.DA<n>, an integer

std::int16_t TimeLeftIn(const std::string& drop) {
  return static_cast<std::int16_t>(static_cast<unsigned char>(drop[TimeLeftAt]) |
                                   static_cast<unsigned char>(drop[TimeLeftAt + 1]) << 8);
}

class Line : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kelvarin-lines-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    // Made from inside, so that the run's .stdout and .stderr go with it.
    fs::create_directories(dir_);
    const pid_t made =
        Spawn(dir_,
              {"/bin/bash", std::string(KELVARIN_SOURCE_DIR) + "/examples/make-board",
               KELVARIN_TOOL, dir_.string()},
              {});
    ASSERT_EQ(WaitFor(made).code, 0) << ReadAll(dir_ / ".stderr");
    WriteDropFile();
  }
  void TearDown() override { fs::remove_all(dir_); }

  void WriteDropFile(const std::string& extra = "", int timeLeft = 60) {
    std::ofstream d(dir_ / "door.txt");
    d << "ComPort = 1\nTimeLeft = " << timeLeft << "\nAnsiFlag = 1\nBaudRate = 38400\n"
      << "UserName = \"ELLA TESTER\"\nUserLocation = \"Gdansk\"\n"
      << extra;
    d.close();
    const pid_t made = Spawn(dir_,
                             {KELVARIN_TOOL, "make", "door-info", (dir_ / "door.txt").string(),
                              (dir_ / "PCEDOOR.DA0").string()},
                             {});
    ASSERT_EQ(WaitFor(made).code, 0) << Stderr();
    fs::copy_file(dir_ / "data" / "Express.CF", dir_ / "EXPRESS.CF0",
                  fs::copy_options::overwrite_existing);
  }

  // Lines added to the template, each ending CR LF as the template's own.
  void AddTemplateLines(const std::string& lines) {
    WriteAll(dir_ / "kelvarin.ans", ReadAll(dir_ / "kelvarin.ans") + lines);
  }

  pid_t Door(std::vector<std::string> env, const std::vector<Handed>& handed = {},
             const std::vector<std::string>& args = {}, bool controllingTerminal = false) {
    std::vector<std::string> argv{KELVARIN_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return Spawn(dir_, argv, env, handed, controllingTerminal);
  }

  // What the door sends on a recording loopback: the screen as the pipeline
  // gives it to the chip.
  std::string Recorded(const std::vector<std::string>& args = {}) {
    const fs::path record = dir_ / "line.bin";
    const Ended e = WaitFor(Door({"KELVARIN_COM1=loopback,record=" + record.string()}, {}, args));
    EXPECT_EQ(e.code, 0) << Stderr();
    return ReadAll(record);
  }

  // The drop file with the clock of the program faked: the time stands at
  // what the file says, read afresh at every look, while the monotonic
  // clock (the chip's pacing, idle waits) keeps real time.
  std::vector<std::string> FakedClock(const std::string& at) {
    SetFakedClock(at);
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    return {"LD_PRELOAD=" + FakeTimeLibrary(),
            "FAKETIME_TIMESTAMP_FILE=" + (dir_ / "faketime").string(), "FAKETIME_NO_CACHE=1",
            "FAKETIME_DONT_FAKE_MONOTONIC=1", "TZ=UTC",
            // The preloaded library comes before the sanitizer's run time.
            "ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0"};
  }
  void SetFakedClock(const std::string& at) {
    // Whole or not at all: the door may look at any moment.
    WriteAll(dir_ / "faketime.new", at + "\n");
    fs::rename(dir_ / "faketime.new", dir_ / "faketime");
  }

  std::string Stderr() { return ReadAll(dir_ / ".stderr"); }

  fs::path dir_;
};

// A template far larger than everything between the door and the caller
// (the 5000-byte ring, the link's queue, a pipe or socket buffer), so that
// the door is still in the middle of its screen while the caller is slow.
std::string ManyLines(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) {
    lines += "|07Line " + std::to_string(i) + std::string(70, '.') + "\r\n";
  }
  return lines;
}

// ---- TCP and telnet ------------------------------------------------------------

TEST_F(Line, RawTcpCallerReceivesExactlyTheScreen) {
  const std::string screen = Recorded();
  ASSERT_NE(screen.find("Kelvarin Point BBS"), std::string::npos);
  const pid_t door = Door({"KELVARIN_COM1=tcp-listen:127.0.0.1:0"});
  const auto port = ListeningPort(dir_ / ".stderr");
  ASSERT_TRUE(port) << Stderr();
  const int caller = ConnectTo(*port);
  ASSERT_GE(caller, 0);
  const Received got = Collect(caller, door);
  close(caller);
  EXPECT_EQ(WaitFor(door).code, 0) << Stderr();
  EXPECT_EQ(got.bytes, screen);
}

// IAC (FFh) is doubled on a telnet line, and the negotiation comes before
// anything of the screen; without telnet the byte goes out as it is.
TEST_F(Line, TelnetDoublesIacAfterTheNegotiationAndOnlyWithTelnet) {
  AddTemplateLines("Ends with the last CP437 character \xFF\r\n");
  const std::string screen = Recorded();
  ASSERT_NE(screen.find('\xFF'), std::string::npos);
  const std::string negotiation(
      "\xFF\xFB\x01"   // WILL ECHO
      "\xFF\xFB\x03"   // WILL SUPPRESS-GO-AHEAD
      "\xFF\xFD\x03"   // DO SUPPRESS-GO-AHEAD
      "\xFF\xFB\x00"   // WILL BINARY
      "\xFF\xFD\x00"   // DO BINARY
      "\xFF\xFD\x18"   // DO TERMINAL-TYPE
      "\xFF\xFD\x1F",  // DO NAWS
      21);
  const struct {
    const char* option;
    std::string expected;
  } cases[] = {
      {",telnet,term=ansi", negotiation + Doubled(screen, '\xFF')},
      // term=auto, with a caller that never names its terminal: after the
      // wait, the door's bytes as they are.
      {",telnet", negotiation + Doubled(screen, '\xFF')},
      {"", screen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    const pid_t door = Door({std::string("KELVARIN_COM1=tcp-listen:127.0.0.1:0") + c.option});
    const auto port = ListeningPort(dir_ / ".stderr");
    ASSERT_TRUE(port) << Stderr();
    const int caller = ConnectTo(*port);
    ASSERT_GE(caller, 0);
    const Received got = Collect(caller, door);
    close(caller);
    EXPECT_EQ(WaitFor(door).code, 0) << Stderr();
    EXPECT_EQ(got.bytes, c.expected);
  }
}

// A telnet caller whose terminal names itself xterm-class gets the vt
// profile (UTF-8) under term=auto; its 80x24 window is noted as too small.
// A BBS terminal on the same line gets the door's bytes.
TEST_F(Line, TelnetCallersTerminalTypeChoosesTheProfile) {
  const std::string screen = Recorded();
  // WILL NAWS, NAWS 80 x 24.
  const std::string says80x24("\xFF\xFB\x1F\xFF\xFA\x1F\x00\x50\x00\x18\xFF\xF0", 12);
  const struct {
    std::string type;
    const char* term;
  } cases[] = {{"XTERM-256COLOR", "vt"}, {"syncterm", "ansi"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const pid_t door = Door({"KELVARIN_COM1=tcp-listen:127.0.0.1:0,telnet"});
    const auto port = ListeningPort(dir_ / ".stderr");
    ASSERT_TRUE(port) << Stderr();
    const int caller = ConnectTo(*port);
    ASSERT_GE(caller, 0);
    // WILL TERMINAL-TYPE and the name, unasked, with the window size: as
    // some clients say it all at connect.
    const std::string says =
        std::string("\xFF\xFB\x18\xFF\xFA\x18\x00", 7) + c.type + "\xFF\xF0" + says80x24;
    ASSERT_EQ(send(caller, says.data(), says.size(), 0), static_cast<ssize_t>(says.size()));
    const Received got = Collect(caller, door);
    close(caller);
    EXPECT_EQ(WaitFor(door).code, 0) << Stderr();
    // This run's line, the last in the log.
    const std::string all = ReadAll(dir_ / ".log");
    const std::string log = all.substr(all.rfind("kelvarin: time="));
    EXPECT_NE(log.find(std::string(" term=") + c.term + " "), std::string::npos) << log;
    EXPECT_NE(log.find(" term-why=\"terminal type " + c.type), std::string::npos) << log;
    EXPECT_NE(log.find(" window=80x24 "), std::string::npos) << log;
    EXPECT_NE(log.find(" window-small=\"80x24, smaller than 80x25 at connect\""), std::string::npos)
        << log;
    // The box's corner: CP437 C9h as it is, or as UTF-8 U+2554.
    const bool vt = std::string(c.term) == "vt";
    EXPECT_EQ(got.bytes.find("\xE2\x95\x94") != std::string::npos, vt);
    EXPECT_EQ(got.bytes.find('\xC9') != std::string::npos, !vt);
    if (!vt) {
      EXPECT_NE(got.bytes.find(screen), std::string::npos);
    }
  }
}

// A sysop's own telnet client, in a terminal of tmux's, shows the screen,
// on the sysop's guide's recipe: a telnet line and nothing else. The client names
// tmux's terminal and its window, so the door sends the vt profile.
TEST_F(Line, RealTelnetClientShowsTheScreen) {
  if (!OnPath("tmux") || !OnPath("telnet")) {
    GTEST_SKIP() << "tmux and telnet are needed (Debian packages tmux and telnet)";
  }
  const pid_t door = Door({"KELVARIN_COM1=tcp-listen:127.0.0.1:0,telnet"});
  const auto port = ListeningPort(dir_ / ".stderr");
  ASSERT_TRUE(port) << Stderr();
  // A server of its own, so that nobody else's tmux is touched.
  const std::string tmux = "TERM=xterm tmux -f /dev/null -S " + (dir_ / "tmux.sock").string();
  const std::string session = tmux + " new-session -d -x 100 -y 40 'telnet 127.0.0.1 " +
                              std::to_string(*port) + "; read end'";
  ASSERT_EQ(std::system(session.c_str()), 0);
  std::string pane;
  const bool shown = Eventually([&] {
    pane.clear();
    FILE* p = popen((tmux + " capture-pane -p -S -100 2>/dev/null").c_str(), "r");
    if (p == nullptr) return false;
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) pane.append(buf, n);
    pclose(p);
    return pane.find("Kelvarin Point BBS") != std::string::npos &&
           pane.find("Connection closed") != std::string::npos;
  });
  std::system((tmux + " kill-server 2>/dev/null").c_str());
  EXPECT_TRUE(shown) << pane;
  EXPECT_EQ(WaitFor(door).code, 0) << Stderr();
  const std::string log = ReadAll(dir_ / ".log");
  EXPECT_NE(log.find(" term=vt term-why=\"terminal type "), std::string::npos) << log;
  EXPECT_NE(log.find(" window=100x40 "), std::string::npos) << log;
}

// The caller hangs up in the middle of the screen: the door ends with 99 and
// still writes the drop file back, with the time the call took.
TEST_F(Line, CallerWhoHangsUpMidScreenEndsTheDoorWith99AndTheDropFileIsWrittenBack) {
  if (FakeTimeLibrary().empty()) GTEST_SKIP() << "libfaketime is needed (Debian package faketime)";
  WriteDropFile("", 30);
  const std::string before = ReadAll(dir_ / "PCEDOOR.DA0");
  AddTemplateLines(ManyLines(150));
  std::vector<std::string> env = FakedClock("2024-01-08 10:00:00");
  env.push_back("KELVARIN_COM1=tcp-listen:127.0.0.1:0,paced,baud=2400");
  const pid_t door = Door(env);
  const auto port = ListeningPort(dir_ / ".stderr");
  ASSERT_TRUE(port) << Stderr();
  const int caller = ConnectTo(*port);
  ASSERT_GE(caller, 0);
  const Received got = Collect(caller, door, 100);
  ASSERT_EQ(got.bytes.size(), 100u);
  SetFakedClock("2024-01-08 10:45:00");
  close(caller);
  EXPECT_EQ(WaitFor(door).code, 99) << Stderr();
  const std::string after = ReadAll(dir_ / "PCEDOOR.DA0");
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(TimeLeftIn(after), -15);
  EXPECT_EQ(after.substr(0, TimeLeftAt), before.substr(0, TimeLeftAt));
  EXPECT_EQ(after.substr(TimeLeftAt + 2), before.substr(TimeLeftAt + 2));
}

// On a socket the screen has reached the caller only when the caller's side
// has taken it: a caller who reads k bytes and hangs up while the door
// drains its last bytes is a lost carrier (99), for every k, as on a modem
// line. The caller's small receive buffer keeps most of the screen in the
// door's socket, and it hangs up once the door's log shows the drain.
TEST_F(Line, TcpCallerWhoHangsUpDuringTheDrainEndsWith99) {
  WriteDropFile();
  AddTemplateLines(ManyLines(150));
  for (const std::size_t k :
       {std::size_t{0}, std::size_t{1}, std::size_t{700}, std::size_t{3000}}) {
    SCOPED_TRACE("the caller reads " + std::to_string(k) + " bytes");
    fs::remove(dir_ / ".log");
    const pid_t door = Door({"KELVARIN_COM1=tcp-listen:127.0.0.1:0", "KELVARIN_LOG_LEVEL=debug"});
    const auto port = ListeningPort(dir_ / ".stderr");
    ASSERT_TRUE(port) << Stderr();
    const int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 2048;
    setsockopt(caller, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(*port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(caller, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    if (k > 0) {
      const Received got = Collect(caller, door, k);
      ASSERT_EQ(got.bytes.size(), k);
    }
    EXPECT_TRUE(Eventually([&] {
      return ReadAll(dir_ / ".log").find("drain:") != std::string::npos;
    })) << ReadAll(dir_ / ".log");
    close(caller);
    EXPECT_EQ(WaitFor(door).code, 99) << ReadAll(dir_ / ".log");
  }
}

// A caller who reads the whole screen before hanging up got it: 0.
TEST_F(Line, TcpCallerWhoReadsEverythingEndsWith0) {
  WriteDropFile();
  AddTemplateLines(ManyLines(150));
  const pid_t door = Door({"KELVARIN_COM1=tcp-listen:127.0.0.1:0"});
  const auto port = ListeningPort(dir_ / ".stderr");
  ASSERT_TRUE(port) << Stderr();
  const int caller = ConnectTo(*port);
  ASSERT_GE(caller, 0);
  const Received got = Collect(caller, door);
  EXPECT_GT(got.bytes.size(), 150u * 70u);
  EXPECT_EQ(WaitFor(door).code, 0) << Stderr();
  close(caller);
}

// A host that ends a door (its time-out, a shutdown, Ctrl-C, the caller's
// terminal hanging up) gets the end of a lost carrier: 99, the drop file
// written back, the log line naming the signal, and the caller's terminal
// as it was before the door.
TEST_F(Line, EachEndingSignalEndsTheRunAsALostCarrierDoes) {
  const struct {
    int number;
    const char* name;
  } signals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  for (const auto& sig : signals) {
    for (const bool tcp : {false, true}) {
      SCOPED_TRACE(std::string(sig.name) + (tcp ? " on TCP" : " on a pty"));
      WriteDropFile("", 30);
      const std::string before = ReadAll(dir_ / "PCEDOOR.DA0");
      AddTemplateLines(ManyLines(150));
      int master = -1;
      int slave = -1;
      int caller = -1;
      pid_t door = -1;
      std::string modesBefore;
      if (tcp) {
        door = Door({"KELVARIN_COM1=tcp-listen:127.0.0.1:0,paced,baud=2400"});
        const auto port = ListeningPort(dir_ / ".stderr");
        ASSERT_TRUE(port) << Stderr();
        caller = ConnectTo(*port);
      } else {
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios t{};
        ASSERT_EQ(tcgetattr(slave, &t), 0);
        modesBefore = std::string(reinterpret_cast<const char*>(&t), sizeof t);
        door = Door({"KELVARIN_COM1=stdio,paced,baud=2400"}, {{slave, 0}, {slave, 1}});
        caller = master;
      }
      ASSERT_GE(caller, 0);
      const Received got = Collect(caller, door, 100);
      ASSERT_EQ(got.bytes.size(), 100u);
      ASSERT_EQ(kill(door, sig.number), 0);
      const Ended e = WaitFor(door);
      EXPECT_EQ(e.code, 99) << Stderr();
      const std::string after = ReadAll(dir_ / "PCEDOOR.DA0");
      ASSERT_EQ(after.size(), before.size());
      EXPECT_EQ(after.substr(0, TimeLeftAt), before.substr(0, TimeLeftAt));
      const std::string log = ReadAll(dir_ / ".log");
      EXPECT_NE(log.find(std::string(" end=signal signal=") + sig.name + " "), std::string::npos)
          << log;
      EXPECT_NE(log.find(" dropfile=written config=written "), std::string::npos) << log;
      if (!tcp) {
        termios t{};
        ASSERT_EQ(tcgetattr(slave, &t), 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&t), sizeof t), modesBefore);
        // The terminal's open file, shared with the shell, blocks again.
        EXPECT_EQ(fcntl(slave, F_GETFL) & O_NONBLOCK, 0);
        close(slave);
      }
      close(caller);
    }
  }
}

// A door still waiting for its caller when the host gives up on it ends as
// a door whose line has no carrier: 99, with the records written back.
TEST_F(Line, ASignalWhileWaitingForTheCallerEndsWithNoCarrier) {
  WriteDropFile("", 30);
  const pid_t door = Door({"KELVARIN_COM1=tcp-listen:127.0.0.1:0"});
  ASSERT_TRUE(ListeningPort(dir_ / ".stderr")) << Stderr();
  ASSERT_EQ(kill(door, SIGTERM), 0);
  EXPECT_EQ(WaitFor(door).code, 99) << Stderr();
  const std::string log = ReadAll(dir_ / ".log");
  EXPECT_NE(log.find(" end=\"No carrier\" signal=SIGTERM "), std::string::npos) << log;
  EXPECT_NE(log.find(" dropfile=written "), std::string::npos) << log;
}

// Nobody calls within the listener's wait: the door starts on a line
// without carrier and ends as it does then, with 99 and the records written
// back.
TEST_F(Line, NobodyCallingWithinTheWaitEndsWithNoCarrier) {
  WriteDropFile("", 30);
  const pid_t door = Door({"KELVARIN_COM1=tcp-listen:127.0.0.1:0,wait=1"});
  EXPECT_EQ(WaitFor(door).code, 99) << Stderr();
  EXPECT_NE(Stderr().find("KELVARIN_COM1: nobody called within 1 s"), std::string::npos)
      << Stderr();
  const std::string log = ReadAll(dir_ / ".log");
  EXPECT_NE(log.find(" end=\"No carrier\" "), std::string::npos) << log;
  EXPECT_NE(log.find(" dropfile=written "), std::string::npos) << log;
}

// A hostile telnet caller floods the door with commands from the moment it
// connects and reads whatever comes. An endless subnegotiation is a broken
// line (99, records written back); a request repeated for ever costs the
// door one answer, and the screen still reaches the caller whole.
TEST_F(Line, TelnetFloodsEndAsALineFaultOrLeaveTheScreenWhole) {
  const std::string screen = Recorded();
  struct Case {
    const char* what;
    std::string prefix;
    std::string unit;
    int code;
  };
  const Case cases[] = {
      {"endless subnegotiation", "\xFF\xFA\x18", "x", 99},
      {"the same request for ever", "", "\xFF\xFD\x18", 0},
      {"an option on and off", "", "\xFF\xFD\x01\xFF\xFE\x01", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteDropFile("", 30);
    // Paced, so that the screen takes half a second and the flood is on
    // the line while the door still sends.
    const pid_t door = Door({"KELVARIN_COM1=tcp-listen:127.0.0.1:0,telnet,paced,baud=57600"});
    const auto port = ListeningPort(dir_ / ".stderr");
    ASSERT_TRUE(port) << Stderr();
    const int caller = ConnectTo(*port);
    ASSERT_GE(caller, 0);
    std::string flood = c.prefix;
    while (flood.size() < (1u << 16)) flood += c.unit;
    std::string back;
    char buf[65536];
    std::size_t sent = 0;
    const auto end = Clock::now() + Patience;
    for (;;) {
      // Up to 64 MB: far more than the door could take if the flood held
      // it, and the door's end comes long before.
      if (sent < (64u << 20)) {
        const ssize_t n = send(caller, flood.data() + sent % flood.size(),
                               flood.size() - sent % flood.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<std::size_t>(n);
      }
      pollfd p{caller, POLLIN, 0};
      if (poll(&p, 1, 1) > 0) {
        const ssize_t n = recv(caller, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
        if (n > 0) back.append(buf, static_cast<std::size_t>(n));
      }
      if (Clock::now() > end) break;
    }
    close(caller);
    EXPECT_EQ(WaitFor(door).code, c.code) << Stderr();
    EXPECT_NE(ReadAll(dir_ / ".log").find(" dropfile=written "), std::string::npos);
    if (c.code != 0) continue;
    // The screen, with the telnet commands taken out and FFh undoubled.
    std::string text;
    std::size_t commands = 0;
    for (std::size_t i = 0; i < back.size(); ++i) {
      if (back[i] != '\xFF') {
        text.push_back(back[i]);
      } else if (i + 1 < back.size() && back[i + 1] == '\xFF') {
        text.push_back(back[++i]);
      } else {
        ++commands;
        i += 2;
      }
    }
    EXPECT_EQ(text, screen);
    // The opening offers and at most the answers the protocol allows.
    EXPECT_LE(commands, 7u + 16u);
  }
}

// ---- descriptors the host hands over -------------------------------------------------

// The host runs the door on its caller's terminal: standard input and output
// are the slave of a pty. The caller gets the screen and nothing else (no
// mirror of the local screen), and the door's own messages go to stderr.
TEST_F(Line, StdioOnAPtyCarriesTheScreenAndNothingElse) {
  const std::string screen = Recorded();
  const struct {
    const char* what;
    const char* drop;
    int code;
    std::string atCaller;
    const char* onStderr;
  } cases[] = {
      {"screen", "", 0, screen, ""},
      {"no FOSSIL", "CommType = 3\n", 134, "",
       "\r\nFailed to open port...\x07\r\nError code: 134\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteDropFile(c.drop);
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const pid_t door = Door({"KELVARIN_COM1=stdio"}, {{slave, 0}, {slave, 1}}, {}, true);
    close(slave);
    const Received got = Collect(master, door);
    close(master);
    EXPECT_EQ(WaitFor(door).code, c.code) << Stderr();
    EXPECT_EQ(got.bytes, c.atCaller);
    EXPECT_EQ(Stderr(), c.onStderr);
    EXPECT_EQ(ReadAll(dir_ / ".stdout"), "");
  }
}

// The caller's terminal is the door's controlling terminal, as when a host
// runs the door on it: its hang-up sends SIGHUP, and the door still ends as
// on a lost carrier, with 99 and the drop file written back.
TEST_F(Line, HangUpOfTheControllingTerminalEndsWith99AndWritesTheDropFileBack) {
  WriteDropFile("", 30);
  const std::string before = ReadAll(dir_ / "PCEDOOR.DA0");
  AddTemplateLines(ManyLines(150));
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const pid_t door =
      Door({"KELVARIN_COM1=stdio,paced,baud=2400"}, {{slave, 0}, {slave, 1}}, {}, true);
  close(slave);
  const Received got = Collect(master, door, 100);
  ASSERT_EQ(got.bytes.size(), 100u);
  close(master);
  EXPECT_EQ(WaitFor(door).code, 99) << Stderr();
  const std::string after = ReadAll(dir_ / "PCEDOOR.DA0");
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.substr(0, TimeLeftAt), before.substr(0, TimeLeftAt));
  EXPECT_EQ(after.substr(TimeLeftAt + 2), before.substr(TimeLeftAt + 2));
}

TEST_F(Line, InheritedSocketCarriesTheScreen) {
  const std::string screen = Recorded();
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const pid_t door = Door({"KELVARIN_COM1=fd:3"}, {{pair[1], 3}});
  close(pair[1]);
  const Received got = Collect(pair[0], door);
  close(pair[0]);
  EXPECT_EQ(WaitFor(door).code, 0) << Stderr();
  EXPECT_EQ(got.bytes, screen);
}

// With KELVARIN_HOLD the screen stays up after it has left until a key: the
// caller's byte, or the sysop's on the terminal of standard input, which is
// given back as it was. The run ends as it would have, with 0.
TEST_F(Line, TheHoldEndsAtTheCallersKeyOrTheSysops) {
  const std::string screen = Recorded();
  for (const bool local : {false, true}) {
    SCOPED_TRACE(local ? "the sysop's key" : "the caller's key");
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    fs::remove(dir_ / ".log");
    const pid_t door = Door({"KELVARIN_COM1=fd:3", "KELVARIN_HOLD=60", "KELVARIN_LOG_LEVEL=debug"},
                            {{pair[1], 3}, {slave, 0}});
    close(pair[1]);
    // The hold has begun, after the screen; what was typed before it would
    // not count.
    ASSERT_TRUE(Eventually([&] {
      return ReadAll(dir_ / ".log").find("kelvarin: debug hold: ") != std::string::npos;
    })) << ReadAll(dir_ / ".log");
    const char key = 'q';
    ASSERT_EQ(write(local ? master : pair[0], &key, 1), 1);
    const Received got = Collect(pair[0], door);
    EXPECT_EQ(WaitFor(door).code, 0) << Stderr();
    EXPECT_EQ(got.bytes, screen);
    const std::string log = ReadAll(dir_ / ".log");
    EXPECT_NE(log.find(local ? " hold=\"a local key\" " : " hold=\"the caller's key\" "),
              std::string::npos)
        << log;
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    close(pair[0]);
    close(master);
    close(slave);
  }
}

// A pty pair stands in for a serial device without modem lines.
TEST_F(Line, PtyAsASerialDeviceWithClocalCarriesTheScreen) {
  const std::string screen = Recorded();
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string path = ttyname(slave);
  // Held open here as a getty would: a pty whose every slave is closed
  // answers its master with EIO, before the door has opened it.
  const pid_t door = Door({"KELVARIN_COM1=tty:" + path + ",clocal"});
  const Received got = Collect(master, door);
  close(slave);
  close(master);
  EXPECT_EQ(WaitFor(door).code, 0) << Stderr();
  EXPECT_EQ(got.bytes, screen);
}

// A port another program has (its lock file names a live process) is
// refused before the door starts, and the other program's lock stays.
TEST_F(Line, ABusySerialPortIsRefusedByItsLockFile) {
  WriteDropFile("", 30);
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string path = ttyname(slave);
  const fs::path locks = dir_ / "locks";
  fs::create_directory(locks);
  const fs::path lock = locks / ("LCK.." + path.substr(5).replace(3, 1, "_"));
  const std::string owner = "         1\n";  // the first process always lives
  std::ofstream(lock) << owner;
  const pid_t door =
      Door({"KELVARIN_COM1=tty:" + path + ",clocal", "KELVARIN_LOCK_DIR=" + locks.string()});
  EXPECT_EQ(WaitFor(door).code, 1) << Stderr();
  EXPECT_NE(Stderr().find(path + " is in use: " + lock.string() + " is held by process 1"),
            std::string::npos)
      << Stderr();
  EXPECT_EQ(ReadAll(lock), owner);
  close(slave);
  close(master);
}

// CP437 as UTF-8: decoded, the caller's text is the CP437 screen character
// for character (control codes and ANSI sequences as they are).
TEST_F(Line, Utf8CallerDecodesToTheSameScreen) {
  AddTemplateLines("Box \xC9\xCD\xBB \xB0\xB1\xB2\xDB and \xFF\r\n");
  const std::string screen = Recorded();
  std::u32string expected;
  std::size_t high = 0;
  for (char b : screen) {
    const auto u = static_cast<unsigned char>(b);
    high += u >= 0x80;
    expected.push_back(u < 0x80 ? char32_t{u} : platform::Cp437Glyph(u));
  }
  ASSERT_GT(high, 8u);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const pid_t door = Door({"KELVARIN_COM1=fd:3,utf8"}, {{pair[1], 3}});
  close(pair[1]);
  const Received got = Collect(pair[0], door);
  close(pair[0]);
  EXPECT_EQ(WaitFor(door).code, 0) << Stderr();
  const auto decoded = DecodeUtf8(got.bytes);
  ASSERT_TRUE(decoded) << "not UTF-8";
  EXPECT_TRUE(*decoded == expected);
  EXPECT_GT(got.bytes.size(), screen.size());
}

// A loose guard on pacing that a busy machine cannot upset; the measurement
// at 2400 baud (wall time within 5 %, CPU below 5 %) is bench/paced-line.
// A paced line is never faster than its rate, and a door that waits for it
// in the multitasker's calls uses a small part of the line time.
TEST_F(Line, PacedLineTakesItsTimeAndLittleCpu) {
  const std::string screen = Recorded();
  constexpr double Baud = 19200;
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const auto started = Clock::now();
  const pid_t door = Door({"KELVARIN_COM1=fd:3,paced,baud=19200"}, {{pair[1], 3}});
  close(pair[1]);
  const Received got = Collect(pair[0], door);
  close(pair[0]);
  const Ended e = WaitFor(door);
  EXPECT_EQ(e.code, 0) << Stderr();
  EXPECT_EQ(got.bytes, screen);
  const double lineTime = static_cast<double>(screen.size()) * 10 / Baud;
  // From the start, not from the first byte: a caller that is late to read
  // would see the first bytes come together and the screen seem quicker.
  const double wall = std::chrono::duration<double>(got.last - started).count();
  EXPECT_GE(wall, 0.95 * lineTime);
  EXPECT_LT(e.cpuSeconds, 0.5 * lineTime);
}

// ---- the live view of the node ---------------------------------------------------

int ConnectSpy(const fs::path& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string p = path.string();
  std::copy(p.begin(), p.end(), a.sun_path);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0) << strerror(errno);
  return fd;
}

// Two viewers on a running node, the sysop's tool on a terminal of its own
// and one that never reads; a third, this test's, reads the wire itself.
// The caller gets every byte of the screen, the viewer that reads sees the
// screen as it ended, and the socket is gone with the door.
TEST_F(Line, ViewersWatchTheNodeLiveAndOneThatStallsHoldsUpNothing) {
  AddTemplateLines(ManyLines(100));
  const std::string screen = Recorded();
  const fs::path spy = dir_ / "node0.spy";
  const fs::path dump = dir_ / "screen.ans";
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const pid_t door = Door({"KELVARIN_COM1=fd:3,paced,baud=115200", "KELVARIN_SPY=" + spy.string(),
                           "KELVARIN_SCREEN_DUMP=" + dump.string()},
                          {{pair[1], 3}});
  close(pair[1]);
  ASSERT_TRUE(Eventually([&] { return fs::is_socket(spy); })) << Stderr();
  EXPECT_EQ(fs::status(spy).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  int master = -1;
  int slave = -1;
  winsize size{25, 80, 0, 0};
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
  termios raw{};
  ASSERT_EQ(tcgetattr(slave, &raw), 0);
  cfmakeraw(&raw);  // a newline arrives as the tool wrote it
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
  const fs::path toolDir = dir_ / "viewer";
  fs::create_directory(toolDir);
  const pid_t tool = Spawn(toolDir, {KELVARIN_SPY_TOOL, spy.string()}, {}, {{slave, 1}});
  close(slave);
  const int stalled = ConnectSpy(spy);
  const int reader = ConnectSpy(spy);
  platform::SpyPicture picture;
  bool wireGood = true;
  Received shown;
  std::thread watching([&] {
    char buf[65536];
    ssize_t n;
    while ((n = read(reader, buf, sizeof buf)) > 0) {
      wireGood = wireGood && picture.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
    }
  });
  std::thread terminal([&] { shown = Collect(master, tool); });

  const Received got = Collect(pair[0], door);
  close(pair[0]);
  EXPECT_EQ(WaitFor(door).code, 0) << Stderr();
  EXPECT_EQ(got.bytes, screen);
  watching.join();
  terminal.join();
  EXPECT_EQ(WaitFor(tool).code, 0) << ReadAll(toolDir / ".stderr");
  EXPECT_FALSE(fs::exists(fs::symlink_status(spy)));

  EXPECT_TRUE(wireGood);
  ASSERT_NE(picture.Screen(), nullptr);
  EXPECT_EQ(platform::RenderScreenDump(*picture.Screen(), platform::DumpFormat::Ans),
            ReadAll(dump));
  // The tool drew the screen afresh and left its terminal below it.
  EXPECT_EQ(shown.bytes.rfind("\x1b[0m\x1b[2J", 0), 0u) << shown.bytes.substr(0, 40);
  EXPECT_TRUE(shown.bytes.ends_with("\x1b[0m\x1b[25;1H\n")) << shown.bytes.size();
  close(master);

  // What the stalled viewer was sent is whole frames of the wire.
  platform::SpyPicture late;
  char buf[65536];
  ssize_t n;
  while ((n = read(stalled, buf, sizeof buf)) > 0) {
    ASSERT_TRUE(late.Feed(std::string_view(buf, static_cast<std::size_t>(n))));
  }
  EXPECT_NE(late.Screen(), nullptr);
  close(stalled);
}

// A signal ends the run as ever, the viewer's connection with it, and the
// socket is removed.
TEST_F(Line, ASignalEndsTheViewAndRemovesTheSocket) {
  AddTemplateLines(ManyLines(150));
  const fs::path spy = dir_ / "node0.spy";
  const pid_t door = Door(
      {"KELVARIN_COM1=tcp-listen:127.0.0.1:0,paced,baud=2400", "KELVARIN_SPY=" + spy.string()});
  const auto port = ListeningPort(dir_ / ".stderr");
  ASSERT_TRUE(port) << Stderr();
  const int caller = ConnectTo(*port);
  ASSERT_TRUE(Eventually([&] { return fs::is_socket(spy); })) << Stderr();
  const int viewer = ConnectSpy(spy);
  platform::SpyPicture picture;
  char buf[65536];
  while (picture.Frames() == 0) {
    const ssize_t n = read(viewer, buf, sizeof buf);
    ASSERT_GT(n, 0);
    ASSERT_TRUE(picture.Feed(std::string_view(buf, static_cast<std::size_t>(n))));
  }
  ASSERT_EQ(kill(door, SIGTERM), 0);
  EXPECT_EQ(WaitFor(door).code, 99) << Stderr();
  ssize_t n;
  while ((n = read(viewer, buf, sizeof buf)) > 0) {
    ASSERT_TRUE(picture.Feed(std::string_view(buf, static_cast<std::size_t>(n))));
  }
  EXPECT_EQ(n, 0) << "the connection ends with the door";
  EXPECT_FALSE(fs::exists(fs::symlink_status(spy)));
  close(viewer);
  close(caller);
}

// Anything but a socket at the path is the sysop's and stays as it is; the
// caller is served all the same, and the sysop is told why there is no view.
TEST_F(Line, APathTakenByAFileIsLeftAloneAndTheDoorRunsOn) {
  const fs::path spy = dir_ / "node0.spy";
  WriteAll(spy, "notes");
  const Ended e = WaitFor(Door({"KELVARIN_COM1=loopback", "KELVARIN_SPY=" + spy.string()}));
  EXPECT_EQ(e.code, 0) << Stderr();
  EXPECT_EQ(ReadAll(spy), "notes");
  EXPECT_NE(Stderr().find("KELVARIN_SPY=" + spy.string() + ": the screen is not served: "),
            std::string::npos)
      << Stderr();
  EXPECT_NE(ReadAll(dir_ / ".log").find(" spy="), std::string::npos) << ReadAll(dir_ / ".log");
}

// ---- the recording loopback --------------------------------------------------------

// A figure of the run's log line, as its " name=N ".
std::optional<std::uint64_t> LogFigure(const std::string& log, const std::string& name) {
  const std::string key = " " + name + "=";
  const std::size_t at = log.find(key);
  if (at == std::string::npos) return std::nullopt;
  return std::stoull(log.substr(at + key.size()));
}

// record= keeps every byte the door sent however the run ends: the file
// holds exactly what the chip handed the line (the log's sent=), the screen
// as far as it went and whatever the exit handler sent after it. The screen
// is several of the file's 4 KiB blocks long, and each ending comes in the
// middle of a block; a signal comes once the first block is in the file,
// in the middle of the screen.
TEST_F(Line, TheRecordHoldsEveryByteSentHoweverTheRunEnds) {
  AddTemplateLines(ManyLines(150));
  const std::string screen = Recorded();
  ASSERT_GT(screen.size(), 3u * 4096);
  ASSERT_NE(screen.size() % 4096, 0u);
  struct Case {
    const char* what;
    std::string options;
    int signals;
    bool noTotals;  // the board totals are missing: a run-time error after the template
    int code;
  };
  const Case cases[] = {
      {"the screen completed", "", 0, false, 0},
      {"a run-time error reported to the caller", "", 0, true, 0},
      {"the carrier lost", ",hangup=6000", 0, false, 99},
      {"a signal", ",paced,baud=38400", 1, false, 99},
      {"a second signal", ",paced,baud=38400", 2, false, 99},
  };
  const fs::path record = dir_ / "line.bin";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteDropFile("", 30);
    if (c.noTotals) fs::rename(dir_ / "data" / "bbs.dat", dir_ / "bbs.dat.away");
    fs::remove(record);
    fs::remove(dir_ / ".log");
    const pid_t door = Door({"KELVARIN_COM1=loopback,record=" + record.string() + c.options});
    if (c.signals > 0) {
      const auto end = Clock::now() + Patience;
      std::error_code ec;
      const auto size = [&] {
        const auto n = fs::file_size(record, ec);
        return ec ? 0 : n;
      };
      while (size() < 4096 && Clock::now() < end) std::this_thread::sleep_for(2ms);
      for (int i = 0; i < c.signals; ++i) ASSERT_EQ(kill(door, SIGTERM), 0);
    }
    EXPECT_EQ(WaitFor(door).code, c.code) << Stderr();
    if (c.noTotals) fs::rename(dir_ / "bbs.dat.away", dir_ / "data" / "bbs.dat");
    const std::string got = ReadAll(record);
    const std::string log = ReadAll(dir_ / ".log");
    EXPECT_EQ(LogFigure(log, "sent"), got.size()) << log;
    if (c.noTotals) {
      const std::string report = "I/O ERROR: File not open at 0001:0186";
      ASSERT_GT(got.size(), 200u);
      EXPECT_NE(got.find(report, got.size() - 200), std::string::npos)
          << got.substr(got.size() - 200);
    } else if (c.code == 0) {
      EXPECT_EQ(got, screen);
    } else {
      EXPECT_GT(got.size(), 4096u);
      EXPECT_LT(got.size(), screen.size());
      EXPECT_EQ(got, screen.substr(0, got.size()));
    }
  }
}

// ---- the drop file written back ----------------------------------------------------

// The door is held in the middle of its screen by a caller's line it cannot
// send on (a pipe nobody reads, its buffer made one page small); meanwhile
// the clock moves on to the end time, then the line is drained.
TEST_F(Line, TimeLeftIsBroughtUpToDateAtTheEnd) {
  if (FakeTimeLibrary().empty()) GTEST_SKIP() << "libfaketime is needed (Debian package faketime)";
  AddTemplateLines(ManyLines(500));
  const struct {
    const char* start;
    int timeLeft;
    const char* end;
    std::vector<std::string> args;
    int expected;
  } cases[] = {
      {"2024-01-08 23:50:00", 60, "2024-01-09 00:10:00", {}, 40},
      {"2024-01-08 10:00:00", 30, "2024-01-08 10:45:00", {}, -15},
      {"2024-01-08 23:50:00", 60, "2024-01-09 00:10:00", {"-T"}, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " " + std::to_string(c.timeLeft) + " " + c.end);
    WriteDropFile("", c.timeLeft);
    const std::string before = ReadAll(dir_ / "PCEDOOR.DA0");
    const std::string config = ReadAll(dir_ / "EXPRESS.CF0");
    int in[2];
    int out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_GT(fcntl(out[1], F_SETPIPE_SZ, 4096), 0);
    std::vector<std::string> env = FakedClock(c.start);
    env.push_back("KELVARIN_COM1=stdio");
    const pid_t door = Door(env, {{in[0], 0}, {out[1], 1}}, c.args);
    close(in[0]);
    close(out[1]);
    // The door has read the start time before it sends anything, and with
    // nobody reading it cannot get to its end: a first byte in the pipe is
    // enough.
    int queued = 0;
    ASSERT_TRUE(Eventually([&] { return ioctl(out[0], FIONREAD, &queued) == 0 && queued > 0; }))
        << Stderr();
    ASSERT_FALSE(HasEnded(door));
    SetFakedClock(c.end);
    const Received got = Collect(out[0], door);
    close(out[0]);
    close(in[1]);
    EXPECT_EQ(WaitFor(door).code, 0) << Stderr();
    EXPECT_NE(got.bytes.find("Line 499"), std::string::npos);
    const std::string after = ReadAll(dir_ / "PCEDOOR.DA0");
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(TimeLeftIn(after), c.expected);
    EXPECT_EQ(after.substr(0, TimeLeftAt), before.substr(0, TimeLeftAt));
    EXPECT_EQ(after.substr(TimeLeftAt + 2), before.substr(TimeLeftAt + 2));
    EXPECT_EQ(ReadAll(dir_ / "EXPRESS.CF0"), config);
  }
}

// ---- drop files of today's hosts ----------------------------------------------

std::string CrLf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

std::vector<std::string> Door32Lines(const std::string& comm, const std::string& handle,
                                     const std::string& user = "Ella Tester") {
  return {comm, handle, "38400", "Kelvarin Point", "7", user, "ELLA", "50", "42", "1", "1"};
}

std::vector<std::string> DoorSysLines(std::size_t count) {
  std::vector<std::string> l(count, "0");
  l[0] = "COM1:";
  l[1] = "19200";
  l[3] = "1";
  l[9] = "Jo Caller";
  l[10] = "Gdansk";
  l[18] = "42";
  l[19] = "GR";
  return l;
}

std::vector<std::string> ChainLines(const std::string& user) {
  std::vector<std::string> l(31, "0");
  l[1] = "ZED";
  l[2] = user;
  l[13] = "1";
  l[15] = "2520";
  l[20] = "38400";
  return l;
}

// A host writes its drop file in the node's directory and starts the door
// with the caller's connection: a socket whose number the drop file gives,
// or standard input and output. The door reads the record the bridge made
// from it (its macros show the caller's name, location and time left), the
// host's file stays as it was, and the run's directory is gone at the end.
TEST_F(Line, DropFilesOfTodaysHostsReachTheCaller) {
  AddTemplateLines("|07Caller @USERNAME@ from @LOCATION@ with @TIMELEFT@ minutes\r\n");
  fs::remove(dir_ / "PCEDOOR.DA0");
  enum class Hand { Socket3, Stdio, Terminal };
  const struct {
    const char* name;
    std::string file;
    std::string text;
    Hand hand;
    std::vector<std::string> env;
    bool option;  // --dropfile instead of KELVARIN_DROPFILE
    std::string caller;
    std::string log;
  } cases[] = {
      {"door32 socket",
       "DOOR32.SYS",
       CrLf(Door32Lines("2", "3")),
       Hand::Socket3,
       {},
       false,
       "Caller Ella Tester from  with 42 minutes",
       "dropfile-format=DOOR32.SYS"},
      // The drop file's socket is COM1's line, and a FOSSIL serves it.
      {"door32 socket through a FOSSIL",
       "DOOR32.SYS",
       CrLf(Door32Lines("2", "3")),
       Hand::Socket3,
       {"KELVARIN_FOSSIL=1"},
       false,
       "Caller Ella Tester from  with 42 minutes",
       "link=COM1:fd:3 "},
      {"door32 as an option",
       "door32.sys",
       CrLf(Door32Lines("2", "3")),
       Hand::Socket3,
       {},
       true,
       "Caller Ella Tester from  with 42 minutes",
       "link=COM1:fd:3 "},
      {"door32 handle -1 on stdio",
       "Door32.Sys",
       CrLf(Door32Lines("2", "-1")),
       Hand::Stdio,
       {},
       false,
       "Caller Ella Tester from  with 42 minutes",
       "link=COM1:stdio "},
      {"door.sys 31 lines",
       "DOOR.SYS",
       CrLf(DoorSysLines(31)),
       Hand::Stdio,
       {},
       false,
       "Caller Jo Caller from Gdansk with 42 minutes",
       "dropfile-format=DOOR.SYS"},
      {"door.sys 52 lines",
       "Door.Sys",
       CrLf(DoorSysLines(52)),
       Hand::Stdio,
       {},
       false,
       "Caller Jo Caller from Gdansk with 42 minutes",
       "dropfile-node=1 "},
      {"dorinfo of another node",
       "dorinfo2.def",
       CrLf({"BBS", "Sy", "Sop", "COM1", "38400 BAUD,N,8,1", "0", "JO", "CALLER", "Oslo", "1", "10",
             "42", "-1"}),
       Hand::Stdio,
       {},
       false,
       "Caller JO CALLER from Oslo with 42 minutes",
       "warning=\"the drop file is for node 2, the door runs as node 1 (-N)\""},
      {"chain.txt in UTF-8 to a UTF-8 caller",
       "CHAIN.TXT",
       CrLf(ChainLines("J\xC3\xBCrgen")),
       Hand::Stdio,
       {"KELVARIN_HOST_LINE=utf8"},
       false,
       "Caller J\xC3\xBCrgen from  with 42 minutes",
       "charset=utf8"},
      {"chain.txt in UTF-8 to a CP437 caller",
       "CHAIN.TXT",
       CrLf(ChainLines("J\xC3\xBCrgen")),
       Hand::Stdio,
       {},
       false,
       "Caller J\x81rgen from  with 42 minutes",
       "time-left=42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "node");
    fs::remove_all(dir_ / "tmp");
    fs::create_directories(dir_ / "node");
    fs::create_directories(dir_ / "tmp");
    const fs::path drop = dir_ / "node" / c.file;
    WriteAll(drop, c.text);
    std::vector<std::string> env = c.env;
    env.push_back("KELVARIN_HOST_DIR=" + (dir_ / "data").string());
    env.push_back("TMPDIR=" + (dir_ / "tmp").string());
    std::vector<std::string> args;
    if (c.option) {
      args = {"--dropfile", drop.string()};
    } else {
      env.push_back("KELVARIN_DROPFILE=" + drop.string());
    }
    // -T keeps the time left as the host gave it; the statistics run's
    // own configuration is the board's Express.CF without a suffix.
    args.insert(args.end(), {"-T", "-N1"});
    // pair[0] is the caller's end, pair[1] the door's.
    int pair[2];
    if (c.hand == Hand::Terminal) {
      ASSERT_EQ(openpty(&pair[0], &pair[1], nullptr, nullptr, nullptr), 0);
    } else {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    }
    const std::vector<Handed> handed = c.hand == Hand::Socket3
                                           ? std::vector<Handed>{{pair[1], 3}}
                                           : std::vector<Handed>{{pair[1], 0}, {pair[1], 1}};
    fs::remove(dir_ / ".log");
    const pid_t door = Door(env, handed, args, c.hand == Hand::Terminal);
    close(pair[1]);
    const Received got = Collect(pair[0], door);
    close(pair[0]);
    EXPECT_EQ(WaitFor(door).code, 0) << Stderr();
    EXPECT_NE(got.bytes.find(c.caller), std::string::npos) << got.bytes.substr(0, 200);
    const std::string log = ReadAll(dir_ / ".log");
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    EXPECT_NE(log.find("mode=remote"), std::string::npos) << log;
    EXPECT_EQ(ReadAll(drop), c.text);
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
  }
}

// A drop file that cannot serve ends the door before anything is sent, with
// a message naming the file and the line.
TEST_F(Line, AMalformedDropFileEndsWithExitCode1BeforeAnythingIsSent) {
  const struct {
    const char* name;
    std::string text;
    std::string message;
  } cases[] = {
      {"handle not a number", CrLf(Door32Lines("2", "sock")),
       "DOOR32.SYS line 2: expected the comm or socket handle, a number, found \"sock\""},
      {"handle not open", CrLf(Door32Lines("2", "77")),
       "DOOR32.SYS line 2: expected the descriptor of an open socket, found 77 (not open)"},
      {"too few lines", CrLf({"2", "3", "38400"}),
       "DOOR32.SYS line 4: the file ends after 3 lines; DOOR32.SYS has at least 11"},
      {"serial without its device", CrLf(Door32Lines("1", "1")),
       "DOOR32.SYS line 1: comm type 1 is a serial port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path drop = dir_ / "DOOR32.SYS";
    WriteAll(drop, c.text);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    fs::remove(dir_ / ".log");
    const pid_t door = Door(
        {"KELVARIN_DROPFILE=" + drop.string(), "KELVARIN_HOST_DIR=" + (dir_ / "data").string()},
        {{pair[1], 3}});
    close(pair[1]);
    const Received got = Collect(pair[0], door);
    close(pair[0]);
    EXPECT_EQ(WaitFor(door).code, 1);
    EXPECT_EQ(got.bytes, "");
    EXPECT_NE(Stderr().find("kelvarin: " + drop.string() + " " + c.message.substr(11)),
              std::string::npos)
        << Stderr();
    EXPECT_NE(ReadAll(dir_ / ".log").find("end=dropfile-error"), std::string::npos);
  }
}

// ---- an inetd-style start ---------------------------------------------------------

// An inetd-style start hands the caller's connection over as standard
// input, output and error. Whatever goes wrong, the caller's side gets the
// door's bytes and nothing else: no message of the program, no log line,
// no text of the local screen, no trace; they go to the log's file (or
// syslog) instead. Until the line is known (a COM port's setting is wrong,
// or the drop file that was to give it cannot serve), stderr counts as the
// caller's because it is a socket.
TEST_F(Line, NothingButTheDoorsBytesReachTheCallerOnAnInetdStart) {
  const fs::path drop = dir_ / "node" / "DOOR32.SYS";
  const std::string hostDir = "KELVARIN_HOST_DIR=" + (dir_ / "data").string();
  const std::string dropFile = "KELVARIN_DROPFILE=" + drop.string();
  const std::string program = KELVARIN_PROGRAM;
  struct Case {
    const char* what;
    std::vector<std::string> env;
    std::string dropText;           // the host's drop file, when there is one
    std::vector<std::string> argv;  // after the program, or the whole command with /bin/bash
    std::string dropExtra;          // for PCEDOOR.DA0
    int code;
    bool screen;          // the caller gets the door's screen (or part of it)
    std::string logSays;  // in the log's file; "" when the log goes to syslog
  };
  const Case cases[] = {
      {"a bad setting, COM1 on standard input and output",
       {"KELVARIN_COM1=stdio", "KELVARIN_ROWS=24"},
       "",
       {},
       "",
       1,
       false,
       "kelvarin: KELVARIN_ROWS=24: must be 25, 43 or 50\n"},
      {"a bad setting, COM1 left to the drop file",
       {dropFile, hostDir, "KELVARIN_ROWS=24"},
       CrLf(Door32Lines("2", "0")),
       {},
       "",
       1,
       false,
       "kelvarin: KELVARIN_ROWS=24: must be 25, 43 or 50\n"},
      {"a bad line option",
       {"KELVARIN_COM1=fd:0,bogus"},
       "",
       {},
       "",
       1,
       false,
       "kelvarin: KELVARIN_COM1=fd:0,bogus: "},
      {"a missing drop file",
       {dropFile, hostDir},
       "",
       {},
       "",
       1,
       false,
       "kelvarin: " + drop.string() + ": cannot be read: "},
      {"a malformed drop file",
       {dropFile, hostDir},
       CrLf(Door32Lines("2", "sock")),
       {},
       "",
       1,
       false,
       "kelvarin: " + drop.string() + " line 2: expected the comm or socket handle"},
      {"no host directory",
       {dropFile},
       CrLf(Door32Lines("2", "0")),
       {},
       "",
       1,
       false,
       "kelvarin: KELVARIN_HOST_DIR=: is not set"},
      {"no node configuration for a remote caller",
       {dropFile, "KELVARIN_HOST_DIR=" + (dir_ / "node").string()},
       CrLf(Door32Lines("2", "0")),
       {},
       "",
       1,
       false,
       "holds neither EXPRESS.CF0 nor EXPRESS.CF"},
      {"a log file that cannot be opened",
       {"KELVARIN_COM1=stdio", "KELVARIN_LOG=" + (dir_ / "gone" / "node.log").string()},
       "",
       {},
       "",
       1,
       false,
       ""},
      {"a bad switch",
       {"KELVARIN_COM1=stdio"},
       "",
       {"-N12"},
       "",
       2,
       false,
       " end=\"command-line error\" "},
      {"the help screen",
       {"KELVARIN_COM1=stdio"},
       "",
       {"-?"},
       "",
       0,
       false,
       " end=\"help shown\" "},
      {"a port that cannot be opened",
       {"KELVARIN_COM1=stdio"},
       "",
       {},
       "CommType = 3\n",
       134,
       false,
       " end=\"Failed to open port\" "},
      {"a run-time error",
       {"KELVARIN_COM1=stdio"},
       "",
       {},
       "",
       0,
       true,
       " end=\"run-time error\" "},
      {"a failed write-back",
       {"KELVARIN_COM1=stdio"},
       "",
       {"/bin/bash", "-c", "ulimit -f 1; trap '' XFSZ; exec " + program},
       "",
       101,
       true,
       " end=\"run-time error\" error=101 "},
      {"a trace to standard error",
       {"KELVARIN_COM1=stdio,trace=-"},
       "",
       {},
       "",
       0,
       true,
       "no trace: standard error is the caller's line"},
      {"the log line without KELVARIN_LOG",
       {"KELVARIN_COM1=stdio", "KELVARIN_LOG="},
       "",
       {},
       "",
       0,
       true,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteDropFile(c.dropExtra);
    fs::remove_all(dir_ / "node");
    fs::create_directories(dir_ / "node");
    if (!c.dropText.empty()) WriteAll(drop, c.dropText);
    if (std::string(c.what) == "a run-time error") fs::rename(dir_ / "kelvarin.cfg", dir_ / "cfg");
    fs::remove(dir_ / ".log");
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    std::vector<std::string> argv{program};
    if (!c.argv.empty() && c.argv[0] == "/bin/bash") {
      argv = c.argv;
    } else {
      argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    }
    const pid_t door = Spawn(dir_, argv, c.env, {{fds[1], 0}, {fds[1], 1}, {fds[1], 2}});
    close(fds[1]);
    const Received got = Collect(fds[0], door);
    close(fds[0]);
    if (fs::exists(dir_ / "cfg")) fs::rename(dir_ / "cfg", dir_ / "kelvarin.cfg");
    EXPECT_EQ(WaitFor(door).code, c.code);
    if (c.screen) {
      EXPECT_NE(got.bytes.find(c.code == 0 && std::string(c.what) == "a run-time error"
                                   ? "ZELTRA has trapped a runtime error"
                                   : "\x1b["),
                std::string::npos)
          << got.bytes;
    } else {
      EXPECT_EQ(got.bytes, "");
    }
    for (const char* message : {"kelvarin:", "Error code", "ZELTRA 2.67", "Runtime error",
                                "No carrier...", "Valid command line switches", "] uart 03F8"}) {
      EXPECT_EQ(got.bytes.find(message), std::string::npos) << message;
    }
    const std::string log = ReadAll(dir_ / ".log");
    if (c.logSays.empty()) {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_NE(log.find(c.logSays), std::string::npos) << log;
      EXPECT_NE(log.find("kelvarin: time="), std::string::npos) << log;
    }
  }
}

// ---- signals at every stage of a run, on every kind of line ----------------------

using platform::HeldElsewhere;

// What reaches the caller's end, read as it comes by a thread of its own
// until the end closes or Stop().
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd) {
    if (fd_ < 0) return;
    thread_ = std::thread([this] {
      char buf[4096];
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const std::lock_guard<std::mutex> hold(mutex_);
        bytes_.append(buf, static_cast<std::size_t>(n));
      }
    });
  }
  ~Reader() { Stop(); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  std::string Bytes() {
    const std::lock_guard<std::mutex> hold(mutex_);
    return bytes_;
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  int fd_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string bytes_;
  std::thread thread_;
};

// A caller on one kind of line: what plugs it into COM1, what the door is
// handed, and the caller's end once the door has it (for a loopback, the
// file it records into).
class CallerOn {
 public:
  CallerOn(platform::LineKind kind, const fs::path& dir, const std::string& options)
      : kind_(kind), record_(dir / "line.bin") {
    fs::remove(record_);
    switch (kind) {
      case platform::LineKind::Loopback:
        com1_ = "loopback,record=" + record_.string();
        break;
      case platform::LineKind::TcpListen:
        com1_ = "tcp-listen:127.0.0.1:0";
        break;
      case platform::LineKind::Tcp: {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (bind(listener_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
            listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
          ADD_FAILURE() << "no listening socket";
        }
        com1_ = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
        break;
      }
      case platform::LineKind::Fd: {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) ADD_FAILURE();
        caller_ = pair[0];
        doorEnd_ = pair[1];
        handed_ = {{doorEnd_, 3}};
        com1_ = "fd:3";
        break;
      }
      case platform::LineKind::Stdio:
        if (openpty(&caller_, &doorEnd_, nullptr, nullptr, nullptr) != 0) ADD_FAILURE();
        handed_ = {{doorEnd_, 0}, {doorEnd_, 1}};
        com1_ = "stdio";
        break;
      case platform::LineKind::Tty:
        // Held open here as a getty would, so the master never reads EIO.
        if (openpty(&caller_, &doorEnd_, nullptr, nullptr, nullptr) != 0) ADD_FAILURE();
        fs::create_directories(dir / "locks");
        com1_ = std::string("tty:") + ttyname(doorEnd_) + ",clocal";
        env_.push_back("KELVARIN_LOCK_DIR=" + (dir / "locks").string());
        break;
    }
    if (!options.empty()) com1_ += "," + options;
    env_.push_back("KELVARIN_COM1=" + com1_);
  }
  ~CallerOn() {
    reader_.reset();
    for (const int fd : {caller_, doorEnd_, listener_}) {
      if (fd >= 0) close(fd);
    }
  }
  CallerOn(const CallerOn&) = delete;
  CallerOn& operator=(const CallerOn&) = delete;

  const std::vector<std::string>& Env() const { return env_; }
  const std::vector<Handed>& Handed_() const { return handed_; }
  // Once the door runs: the caller reaches it, and what comes is read.
  bool Connect(const fs::path& stderrPath) {
    if (kind_ == platform::LineKind::TcpListen) {
      const auto port = ListeningPort(stderrPath);
      if (!port) return false;
      caller_ = ConnectTo(*port);
    } else if (kind_ == platform::LineKind::Tcp) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(Patience / 1ms)) != 1) return false;
      caller_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    } else if (kind_ == platform::LineKind::Fd || kind_ == platform::LineKind::Stdio) {
      // The door has its own: this end is the caller's alone.
      close(doorEnd_);
      doorEnd_ = -1;
    }
    if (kind_ != platform::LineKind::Loopback) {
      if (caller_ < 0) return false;
      reader_ = std::make_unique<Reader>(caller_);
    }
    return true;
  }
  // What the caller has had so far.
  std::string Got() { return reader_ ? reader_->Bytes() : ReadAll(record_); }

 private:
  platform::LineKind kind_;
  fs::path record_;
  std::string com1_;
  std::vector<std::string> env_;
  std::vector<Handed> handed_;
  int caller_ = -1;
  int doorEnd_ = -1;
  int listener_ = -1;
  std::unique_ptr<Reader> reader_;
};

// The number in a field of the log line ("sharing_waits=3"), 0 when absent.
int LogNumber(const std::string& log, const std::string& key) {
  const std::size_t at = log.find(" " + key + "=");
  return at == std::string::npos ? 0 : std::atoi(log.c_str() + at + key.size() + 2);
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// Where in a run the signal comes.
enum class Stage {
  StartUpWait,     // the start-up waits for the drop file another node holds
  Sending,         // the door is in the middle of its screen
  StatisticsWait,  // the statistics run waits for the board totals another node holds
  Drain,           // the exit handler waits for the caller to take the last of the screen
  WriteBackWait,   // the exit handler waits for the drop file another node holds
};

class Signals : public Line {
 protected:
  // Each kind of line, and a loopback served through a FOSSIL.
  struct Kind {
    const char* name;
    platform::LineKind kind;
    bool fossil;
  };
  static constexpr Kind Kinds[] = {
      {"loopback", platform::LineKind::Loopback, false},
      {"loopback through a FOSSIL", platform::LineKind::Loopback, true},
      {"tcp-listen", platform::LineKind::TcpListen, false},
      {"tcp", platform::LineKind::Tcp, false},
      {"fd", platform::LineKind::Fd, false},
      {"stdio", platform::LineKind::Stdio, false},
      {"tty", platform::LineKind::Tty, false},
  };

  // A SIGTERM at the stage, on each kind of line: the run ends as a lost
  // carrier does, with 99 and the records it read written back, except in
  // the exit handler's write-back, where the records still go back and the
  // screen still reaches the caller whole (it is the caller's by then: 0).
  void SignalAt(Stage stage) {
    const bool paced =
        stage == Stage::Sending || stage == Stage::Drain || stage == Stage::WriteBackWait;
    const bool many = stage == Stage::Sending || stage == Stage::WriteBackWait;
    if (many) AddTemplateLines(ManyLines(150));
    const std::string screen = Recorded();
    for (const Kind& k : Kinds) {
      SCOPED_TRACE(k.name);
      WriteDropFile(k.fossil ? "CommType = 3\n" : "", 30);
      fs::remove(dir_ / ".log");
      std::optional<HeldElsewhere> holder;
      if (stage == Stage::StartUpWait) holder.emplace(dir_ / "PCEDOOR.DA0", 0x12);
      if (stage == Stage::StatisticsWait) holder.emplace(dir_ / "data" / "bbs.dat", 0x12);
      if (holder) {
        ASSERT_TRUE(holder->Holding());
      }
      CallerOn line(k.kind, dir_,
                    !paced                          ? ""
                    : stage == Stage::WriteBackWait ? "paced,baud=57600"
                                                    : "paced,baud=2400");
      std::vector<std::string> env = line.Env();
      env.push_back("KELVARIN_LOG_LEVEL=debug");
      if (k.fossil) env.push_back("KELVARIN_FOSSIL=1");
      const pid_t door = Door(env, line.Handed_());
      ASSERT_TRUE(line.Connect(dir_ / ".stderr")) << Stderr();
      const auto logSays = [&](const std::string& what, std::size_t times = 1) {
        return Eventually([&] { return Count(ReadAll(dir_ / ".log"), what) >= times; });
      };
      int waitsAtSignal = 0;
      switch (stage) {
        case Stage::StartUpWait:
          ASSERT_TRUE(logSays("debug sharing wait PCEDOOR.DA0 ")) << ReadAll(dir_ / ".log");
          break;
        case Stage::Sending:
          ASSERT_TRUE(Eventually([&] { return line.Got().size() >= 100; }));
          break;
        case Stage::StatisticsWait:
          ASSERT_TRUE(logSays("debug sharing wait DATA\\bbs.dat ")) << ReadAll(dir_ / ".log");
          break;
        case Stage::Drain:
          ASSERT_TRUE(logSays("debug drain: ")) << ReadAll(dir_ / ".log");
          break;
        case Stage::WriteBackWait:
          // Taken after the start-up has read it and before the end.
          ASSERT_TRUE(logSays("debug open EXPRESS.CF0 -> ")) << ReadAll(dir_ / ".log");
          while (!holder || !holder->Holding()) {
            holder.reset();
            holder.emplace(dir_ / "PCEDOOR.DA0", 0x12);
          }
          ASSERT_TRUE(logSays("debug sharing wait PCEDOOR.DA0 ")) << ReadAll(dir_ / ".log");
          waitsAtSignal = static_cast<int>(Count(ReadAll(dir_ / ".log"), "debug sharing wait"));
          break;
      }
      ASSERT_EQ(kill(door, SIGTERM), 0);
      if (stage == Stage::WriteBackWait) {
        // The wait goes on, and the line with it: the caller gets the rest
        // of the screen while the other node still holds the file.
        EXPECT_TRUE(Eventually([&] { return line.Got().size() >= screen.size(); }))
            << line.Got().size() << " of " << screen.size();
        EXPECT_GT(Count(ReadAll(dir_ / ".log"), "debug sharing wait"),
                  static_cast<std::size_t>(waitsAtSignal));
        EXPECT_FALSE(HasEnded(door));
        holder->Release();
      }
      const Ended e = WaitFor(door);
      if (holder) holder->Release();
      const std::string log = ReadAll(dir_ / ".log");
      const std::string last = log.substr(log.rfind("kelvarin: time="));
      if (stage == Stage::WriteBackWait) {
        EXPECT_EQ(e.code, 0) << last;
        EXPECT_EQ(line.Got(), screen);
        EXPECT_NE(last.find(" end=normal "), std::string::npos) << last;
        EXPECT_NE(last.find(" signal=SIGTERM "), std::string::npos) << last;
      } else {
        EXPECT_EQ(e.code, 99) << last;
        EXPECT_NE(last.find(" end=signal signal=SIGTERM "), std::string::npos) << last;
      }
      if (stage == Stage::StartUpWait) {
        // The wait ended at the signal: not the 21 attempts of ten waits
        // each that a file locked for good costs.
        EXPECT_LT(LogNumber(last, "sharing_waits"), 21) << last;
        EXPECT_EQ(last.find(" dropfile="), std::string::npos) << last;
        EXPECT_EQ(line.Got(), "");
      } else {
        EXPECT_NE(last.find(" dropfile=written config=written "), std::string::npos) << last;
      }
      if (stage == Stage::StatisticsWait) {
        EXPECT_LT(LogNumber(last, "sharing_waits"), 10) << last;
        EXPECT_EQ(line.Got().find("ZELTRA has trapped"), std::string::npos);
      }
    }
  }
};

TEST_F(Signals, AtTheStartUpsWaitForALockedDropFile) {
  SignalAt(Stage::StartUpWait);
}
TEST_F(Signals, WhileTheScreenIsSent) {
  SignalAt(Stage::Sending);
}
TEST_F(Signals, AtTheStatisticsRunsWaitForALockedFile) {
  SignalAt(Stage::StatisticsWait);
}
TEST_F(Signals, WhileTheExitHandlerDrainsTheLine) {
  SignalAt(Stage::Drain);
}
TEST_F(Signals, AtTheWriteBacksWaitTheAttemptsAndTheLineGoOn) {
  SignalAt(Stage::WriteBackWait);
}

}  // namespace
