#include "platform/board/board.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "platform/base/settings_fixture.h"
#include "platform/dos/name.h"
#include "platform/dos/runtime.h"
#include "platform/links/telnet.h"
#include "platform/screen/text_screen.h"

namespace platform {
namespace {

// The board's steps on the settings the program would read through lookup
// (a bad one ends the program, as at its start).
int AttachComPorts(Machine& m, const SettingLookup& lookup) {
  return platform::AttachComPorts(m, TakeSettings({lookup, {}}));
}
bool CallerLineOnStdout(const SettingLookup& lookup) {
  return platform::CallerLineOnStdout(TakeSettings({lookup, {}}));
}
FossilService* LoadFossilService(Machine& m, const SettingLookup& lookup) {
  return platform::LoadFossilService(m, TakeSettings({lookup, {}}));
}

// Each setting another one overrides is told, and only then.
TEST(ComSetup, TellsTheSettingsAnotherOneOverrides) {
  struct Case {
    std::map<std::string, std::string> env;
    bool callerOnStdout;
    std::vector<std::string> starts;  // how each warning begins
  };
  const std::string dir = std::filesystem::temp_directory_path().string();
  const Case cases[] = {
      {{}, false, {}},
      {{{"KELVARIN_HOST_DIR", dir}, {"KELVARIN_HOST_LINE", "telnet"}},
       false,
       {"KELVARIN_HOST_DIR is not used: ", "KELVARIN_HOST_LINE is not used: "}},
      {{{"KELVARIN_HOST_DIR", dir}, {"KELVARIN_DROPFILE", "/bbs/door32.sys"}}, false, {}},
      {{{"KELVARIN_SCREEN", "mirror"}}, true, {"KELVARIN_SCREEN=mirror is not shown: "}},
      {{{"KELVARIN_SCREEN", "mirror"}}, false, {}},
      {{{"KELVARIN_SCREEN", "auto"}}, true, {}},
  };
  for (const Case& c : cases) {
    const SettingSource source = MapSettings(c.env);
    const SettingsRead read = ReadSettings(source.lookup, source.names);
    ASSERT_FALSE(read.fault);
    ScreenStartOptions screen;
    screen.callerLineOnStdout = c.callerOnStdout;
    const std::vector<std::string> warnings = OverriddenSettings(source, read.settings, screen);
    ASSERT_EQ(warnings.size(), c.starts.size());
    for (std::size_t i = 0; i < warnings.size(); ++i) {
      EXPECT_EQ(warnings[i].rfind(c.starts[i], 0), 0u) << warnings[i];
    }
  }
}

TEST(ComSetup, KnowsWhenTheCallerIsOnStdout) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const int other = pipeFds[0];
  struct Case {
    std::map<std::string, std::string> env;
    bool onStdout;
  };
  const Case cases[] = {
      {{}, false},
      {{{"KELVARIN_COM1", "stdio"}}, true},
      {{{"KELVARIN_COM4", "Stdio,telnet"}}, true},
      {{{"KELVARIN_COM1", "tcp:stdio:23"}}, false},
      // A descriptor that is standard output itself, or is not.
      {{{"KELVARIN_COM2", "fd:1,telnet"}}, true},
      {{{"KELVARIN_COM1", "loopback"}, {"KELVARIN_COM2", "fd:" + std::to_string(other)}}, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(CallerLineOnStdout([&c](std::string_view name) -> std::optional<std::string> {
                auto it = c.env.find(std::string(name));
                if (it == c.env.end()) return std::nullopt;
                return it->second;
              }),
              c.onStdout);
  }
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

TEST(ComSetup, AttachesAChipProgrammedAsTheHostLeftIt) {
  Machine m;
  const std::map<std::string, std::string> env = {{"KELVARIN_COM2", "loopback,baud=9600"}};
  const int n = AttachComPorts(m, [&env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
  EXPECT_EQ(n, 1);
  EXPECT_EQ(m.In(0x3F8 + 3), 0xFF);  // COM1: nothing answers
  EXPECT_EQ(m.In(0x2F8 + 3), 0x03);
  EXPECT_EQ(m.In(0x2F8 + 4), 0x03);
  m.Out(0x2F8 + 3, 0x83);
  EXPECT_EQ(m.In(0x2F8), 12);
  EXPECT_EQ(m.In(0x2F8 + 1), 0);
  EXPECT_EQ(m.In(0x2F8 + 6) & 0x80, 0x80);  // carrier
}

// The trace a sysop switches on for a misbehaving line: the host's
// programming of the chip and the door's writes, one line each.
TEST(ComSetup, TracesTheChipWhenAsked) {
  const std::filesystem::path trace =
      std::filesystem::temp_directory_path() / ("kelvarin-trace-" + std::to_string(getpid()));
  {
    Machine m;
    AttachComPorts(m, [&](std::string_view name) -> std::optional<std::string> {
      if (name != "KELVARIN_COM1") return std::nullopt;
      return "loopback,trace=" + trace.string();
    });
    m.Out(0x3F8 + 4, 0x0B);
  }
  std::ifstream in(trace);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("uart 03F8 lcr 80"), std::string::npos) << text;
  EXPECT_NE(text.find("uart 03F8 mcr 0B"), std::string::npos) << text;
  std::filesystem::remove(trace);
}

TEST(ComSetup, BadValueEndsTheProgramWithCode1) {
  Machine m;
  const int code = RunProgram({"kelvarin"}, [&m] {
    AttachComPorts(m, [](std::string_view name) -> std::optional<std::string> {
      if (name == "KELVARIN_COM3") return std::string("loopback,irq=99");
      return std::nullopt;
    });
  });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(m.In(0x3E8 + 3), 0xFF);
}

// Runs body as the program, with stderr captured into err.
int RunCapturingStderr(const std::function<void()>& body, std::string& err) {
  const auto path =
      std::filesystem::temp_directory_path() / ("com_setup_err_" + std::to_string(::getpid()));
  std::fflush(stderr);
  const int saved = ::dup(2);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, 2);
  ::close(fd);
  const int code = RunProgram({"kelvarin"}, body);
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::ifstream in(path);
  err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  return code;
}

SettingLookup Lookup(const std::map<std::string, std::string>& env) {
  return MapSettings(env).lookup;
}

SettingSource Source(const std::map<std::string, std::string>& env) {
  return MapSettings(env);
}

// Runs the COM ports' setup as the program does, with stderr captured.
int AttachAsProgram(Machine& m, const std::map<std::string, std::string>& env, std::string& err) {
  return RunCapturingStderr([&] { AttachComPorts(m, Lookup(env)); }, err);
}
int AttachAsProgram(Machine& m, const std::string& name, const std::string& value,
                    std::string& err) {
  return AttachAsProgram(m, {{name, value}}, err);
}

// A socket bound to a loopback port, listening or not.
struct BoundPort {
  explicit BoundPort(bool listening) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (listening) ::listen(fd, 1);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = std::to_string(ntohs(a.sin_port));
  }
  ~BoundPort() { ::close(fd); }
  int fd;
  std::string port;
};

// Every value is checked before a line is opened, and two ports may not
// share a chip's address or the program's standard input and output.
TEST(ComSetup, AllValuesAreCheckedBeforeAnyLineIsOpened) {
  const struct {
    std::map<std::string, std::string> env;
    std::string message;
  } cases[] = {
      // COM1 would wait for a caller for ever; COM2's bad value comes first.
      {{{"KELVARIN_COM1", "tcp-listen:127.0.0.1:0"}, {"KELVARIN_COM2", "loopback,irq=99"}},
       "KELVARIN_COM2=loopback,irq=99"},
      {{{"KELVARIN_COM1", "loopback"}, {"KELVARIN_COM2", "loopback,base=3F8"}},
       "KELVARIN_COM2=loopback,base=3F8: its base address is KELVARIN_COM1's too"},
      {{{"KELVARIN_COM1", "stdio"}, {"KELVARIN_COM2", "stdio"}},
       "KELVARIN_COM2=stdio: standard input and output are KELVARIN_COM1's line"},
  };
  for (const auto& c : cases) {
    Machine m;
    std::string err;
    const int code = AttachAsProgram(m, c.env, err);
    EXPECT_EQ(code, 1) << c.message;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(err.find("waiting for a caller"), std::string::npos) << err;
  }
}

TEST(ComSetup, ALinkThatCannotBeSetUpEndsTheProgramNamingTheSetting) {
  BoundPort listening(true);
  BoundPort closed(false);
  struct Case {
    std::string value;
    std::string why;
  };
  const Case cases[] = {
      {"tcp-listen:127.0.0.1:" + listening.port,
       "cannot listen on 127.0.0.1:" + listening.port + ": Address already in use"},
      {"tcp:127.0.0.1:" + closed.port,
       "cannot connect to 127.0.0.1:" + closed.port + ": Connection refused"},
      {"tty:/nonexistent/ttyS0,clocal",
       "cannot open /nonexistent/ttyS0: No such file or directory"},
      {"tty:/dev/null", "/dev/null is not a terminal"},
      {"fd:987", "descriptor 987 is not open"},
      {"tcp-listen:127.0.0.1", "the address must be HOST:PORT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Machine m;
    std::string err;
    EXPECT_EQ(AttachAsProgram(m, "KELVARIN_COM2", c.value, err), 1);
    EXPECT_EQ(err, "kelvarin: KELVARIN_COM2=" + c.value + ": " + c.why + "\n");
    EXPECT_EQ(m.In(0x2F8 + 3), 0xFF);  // no chip was attached
  }
}

// The files a line writes as the run goes are never opened through a link
// planted at their names, and a FIFO or a directory there is refused at once
// (nothing waits for a reader). They are the sysop's: the refusal is told,
// and the line runs without the file.
TEST(ComSetup, ALineFileIsNeverALinkAFifoOrADirectory) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("line_files_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "sub");
  std::ofstream(dir / "victim") << "keep";
  std::filesystem::create_symlink(dir / "victim", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const struct {
    std::string option;
    std::string file;
    std::string why;
  } cases[] = {{"trace=", "link", "is a symbolic link"},
               {"record=", "fifo", "is a FIFO"},
               {"lines=", "sub", "is a directory"}};
  for (const auto& c : cases) {
    const std::string path = (dir / c.file).string();
    const std::string value = "loopback," + c.option + path;
    SCOPED_TRACE(value);
    Machine m;
    std::string err;
    EXPECT_EQ(AttachAsProgram(m, "KELVARIN_COM2", value, err), 0);
    EXPECT_EQ(err, "kelvarin: KELVARIN_COM2=" + value + ": " +
                       (c.option == "trace=" ? "no trace: " : "") + "cannot write " + path + ": " +
                       c.why + "\n");
  }
  std::ifstream victim(dir / "victim");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "keep");
  std::filesystem::remove_all(dir);
}

// An inherited socket: the chip, programmed as the host left it, sends
// through it with telnet, and the machine waits on it.
TEST(ComSetup, AttachesAnInheritedSocket) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  {
    Machine m;
    std::string err;
    const std::string value = "fd:" + std::to_string(fds[0]) + ",telnet";
    const int code = RunProgram({"kelvarin"}, [&] {
      AttachComPorts(m, [&](std::string_view n) -> std::optional<std::string> {
        if (n == "KELVARIN_COM1") return value;
        return std::nullopt;
      });
    });
    ASSERT_EQ(code, 0);
    EXPECT_EQ(m.In(0x3F8 + 6) & 0xB0, 0xB0);  // DCD, DSR, CTS
    m.Out(0x3F8, 0xFF);
    while ((m.In(0x3F8 + 5) & 0x20) == 0) {
    }
    m.Idle();
    // The bytes are in the socket, but the caller has not read them: the
    // transmitter is not empty yet.
    EXPECT_EQ(m.In(0x3F8 + 5) & 0x40, 0);
    std::string expected;
    TelnetProtocol().Start(expected);
    expected += "\xFF\xFF";
    std::string line(64, '\0');
    const ssize_t n = ::recv(fds[1], line.data(), line.size(), MSG_DONTWAIT);
    ASSERT_GT(n, 0);
    line.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(line, expected);
    // Read, they have left: now it is.
    EXPECT_EQ(m.In(0x3F8 + 5) & 0x40, 0x40);
    // The caller types: an idle point takes it in, the chip shows it.
    ASSERT_EQ(::send(fds[1], "q", 1, 0), 1);
    m.Idle();
    ASSERT_EQ(m.In(0x3F8 + 5) & 0x01, 0x01);
    EXPECT_EQ(m.In(0x3F8), 'q');
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

// On the real clock an idle point waits in poll() on the links; what has
// arrived is served at once: the chip's interrupt is taken in the same idle
// call, without sleeping to the next event first.
TEST(ComSetup, OnTheRealClockAnIdlePointServesWhatArrived) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  {
    Machine m(std::make_unique<RealClock>());
    const std::string value = "fd:" + std::to_string(fds[0]);
    ASSERT_EQ(RunProgram({"kelvarin"},
                         [&] {
                           AttachComPorts(m, [&](std::string_view n) -> std::optional<std::string> {
                             if (n == "KELVARIN_COM1") return value;
                             return std::nullopt;
                           });
                         }),
              0);
    std::string got;
    m.SetVector(0x0C, m.RegisterHandler("test.com1", [&](Registers&) {
      while (m.In(0x3FD) & 0x01) got.push_back(static_cast<char>(m.In(0x3F8)));
      m.Out(0x20, 0x20);
    }));
    m.Out(0x3F9, 0x01);  // received data interrupt
    m.Out(0x3FC, 0x0B);  // DTR, RTS, OUT2
    m.Out(0x21, m.In(0x21) & ~0x10);
    ASSERT_EQ(::send(fds[1], "hi", 2, 0), 2);
    Registers idle;
    idle.ax = 0x1000;
    m.Interrupt(0x15, idle);
    EXPECT_EQ(got, "hi");
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

SettingLookup Env(std::map<std::string, std::string> env) {
  return MapSettings(std::move(env)).lookup;
}

TEST(FossilSetting, NotSetLoadsNothing) {
  Machine m;
  EXPECT_EQ(LoadFossilService(m, Env({{"KELVARIN_COM1", "loopback"}})), nullptr);
  EXPECT_EQ(m.HandlerName(m.GetVector(0x14)), "bios.iret");
}

TEST(FossilSetting, LoadsForTheListedPortsAtTheirChips) {
  Machine m;
  const auto env = Env({{"KELVARIN_COM2", "loopback,irq=5"}, {"KELVARIN_FOSSIL", "2"}});
  AttachComPorts(m, env);
  const FossilService* fossil = LoadFossilService(m, env);
  ASSERT_NE(fossil, nullptr);
  EXPECT_TRUE(fossil->Serves(1));
  EXPECT_FALSE(fossil->Serves(0));
  Registers r;
  r.ax = 0x0400;
  r.dx = 1;
  m.Interrupt(0x14, r);
  EXPECT_EQ(r.ax, fossil::Signature);
  EXPECT_EQ(m.HandlerName(m.GetVector(0x0D)), "fossil.irq_com2");  // IRQ 5
}

TEST(FossilSetting, APortWithoutALinkOrABadListEndsTheProgramWithCode1) {
  for (const auto& env : {Env({{"KELVARIN_COM1", "loopback"}, {"KELVARIN_FOSSIL", "1,2"}}),
                          Env({{"KELVARIN_COM1", "loopback"}, {"KELVARIN_FOSSIL", "x"}})}) {
    Machine m;
    const int code = RunProgram({"kelvarin"}, [&] {
      AttachComPorts(m, env);
      LoadFossilService(m, env);
    });
    EXPECT_EQ(code, 1);
    EXPECT_EQ(m.HandlerName(m.GetVector(0x14)), "bios.iret");
  }
}

// ---- the whole board ---------------------------------------------------------

// A bad setting is found before anything is built: the screen, the drives
// and the ports stay as they were.
TEST(Board, ABadSettingEndsTheProgramBeforeAnythingIsBuilt) {
  ResetScreen(50);
  std::string err;
  const int code = RunCapturingStderr(
      [] {
        StartBoard({}, Source({{"KELVARIN_DRIVE_C", "/"},
                               {"KELVARIN_COM1", "loopback"},
                               {"KELVARIN_ROWS", "24"}}));
      },
      err);
  EXPECT_EQ(code, 1);
  // The message, then the run's line (stderr is no terminal here, so the
  // log goes there too).
  const std::string message = "kelvarin: KELVARIN_ROWS=24: must be 25, 43 or 50\n";
  ASSERT_EQ(err.substr(0, message.size()), message);
  const std::string line = err.substr(message.size());
  EXPECT_NE(line.find(" end=setting-error setting=KELVARIN_ROWS value=24 "
                      "problem=\"must be 25, 43 or 50\" exit=1 duration="),
            std::string::npos)
      << line;
  EXPECT_EQ(Screen().Rows(), 50);
  EXPECT_FALSE(ScreenMirrored());
  std::uint16_t error = 0;
  ResolveDosName("C:\\", error);
  EXPECT_EQ(error, 3);  // C: is not mapped
  ResetScreen(25);
}

TEST(Board, BuildsThePcTheSettingsDescribe) {
  const std::string root = std::filesystem::temp_directory_path().string();
  std::string err;
  Machine* built = nullptr;
  const int code = RunCapturingStderr(
      [&] {
        built = &StartBoard({}, Source({{"KELVARIN_ROWS", "43"},
                                        {"KELVARIN_SCREEN", "off"},
                                        {"KELVARIN_COM2", "loopback,baud=9600"},
                                        {"KELVARIN_FOSSIL", "2"},
                                        {"KELVARIN_DRIVE_C", root}}));
      },
      err);
  EXPECT_EQ(code, 0) << err;
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(&Machine::Current(), built);
  EXPECT_EQ(Screen().Rows(), 43);
  EXPECT_FALSE(ScreenMirrored());
  EXPECT_EQ(built->In(0x2F8 + 3), 0x03);  // COM2 as the host left it
  EXPECT_EQ(built->In(0x3F8 + 3), 0xFF);  // nothing at COM1
  Registers r;
  r.ax = 0x0400;
  r.dx = 1;
  built->Interrupt(0x14, r);
  EXPECT_EQ(r.ax, fossil::Signature);
  r = {};
  r.ax = 0x0100;
  r.cx = 0x0607;
  built->Interrupt(0x10, r);
  EXPECT_EQ(Screen().CursorShape(), 0x0607);
  std::uint16_t error = 0;
  EXPECT_EQ(ResolveDosName("C:\\", error), root);
  EXPECT_EQ(error, 0);
  StopScreen();
  ResetScreen(25);
  SetDriveRoot('C', "");
}

// record= keeps what the chip sends in blocks, and the run's end puts the
// last one in the file however the body ends: returning, halted (as the
// door ends on a lost carrier or a signal) or by a run-time error, with
// the exit steps sending after it (as the door's exit handler reports an
// error to the caller). The machine outlives the run; what it sends then
// goes to the file at once.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
std::string RecordSent(std::uint16_t count, char from) {
  std::string bytes;
  for (std::uint16_t i = 0; i < count; ++i) bytes += static_cast<char>(from + i % 26);
  return bytes;
}
void Send(const std::string& bytes) {
  for (const char ch : bytes) Machine::Current().Out(0x3F8, static_cast<std::uint8_t>(ch));
}
const std::string RecordBody = RecordSent(10000, 'a');
const std::string RecordReport = RecordSent(50, 'A');

TEST(Board, TheRecordIsWholeWhenTheRunEndsHoweverItEnds) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("record_" + std::to_string(::getpid()));
  const struct {
    const char* what;
    void (*end)();
  } endings[] = {
      {"the body returns", [] {}},
      {"a halt", [] { Halt(99); }},
      {"a run-time error",
       [] {
         RunError(103, CodeAddress{1, 0x186});
       }},
  };
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.what);
    std::string err;
    RunCapturingStderr(
        [&] {
          StartBoard({}, Source({{"KELVARIN_SCREEN", "off"},
                                 {"KELVARIN_COM1", "loopback,record=" + file.string()}}));
          static ExitStep before = nullptr;
          before = ExitProc();
          SetExitProc([] {
            SetExitProc(before);
            // As the door's exit handler: the error is reported to the
            // caller in its own words, not by the run time.
            ClearErrorAddress();
            Send(RecordReport);
          });
          Send(RecordBody);
          ending.end();
        },
        err);
    EXPECT_EQ(ReadFile(file), RecordBody + RecordReport) << err;
    Send("z");
    EXPECT_EQ(ReadFile(file), RecordBody + RecordReport + "z");
  }
  StopScreen();
  ResetScreen(25);
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace platform
