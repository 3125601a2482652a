#include "platform/board/board.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include <cstdio>
#include <vector>

#include "platform/base/settings.h"
#include "platform/base/signals.h"
#include "platform/board/caller_terminal.h"
#include "platform/board/log.h"
#include "platform/dos/name.h"
#include "platform/dos/own_files.h"
#include "platform/dos/run_log.h"
#include "platform/dos/runtime.h"
#include "platform/links/fd.h"
#include "platform/links/loopback.h"
#include "platform/links/stdio.h"
#include "platform/links/tcp.h"
#include "platform/links/tty.h"
#include "platform/pc/fossil_service.h"
#include "platform/pc/uart16550.h"
#include "platform/screen/text_screen.h"

namespace platform {

namespace {

struct LoopbackFiles;

// The program's own PC, built afresh by every start.
struct BoardState {
  std::unique_ptr<Machine> machine;
  std::vector<Uart16550*> chips;   // the machine's own
  std::vector<StreamLink*> lines;  // the machine's own, the callers' lines among its links
  // The record= files whose held bytes go out whenever the program waits.
  std::vector<std::weak_ptr<LoopbackFiles>> records;
};
BoardState board;

// The files of record= and lines=, kept open by the machine. What record=
// keeps goes to the file a block at a time (a write per byte would cost a
// system call for every character the door sends); the last block goes when
// the program waits (a burst has ended: the file follows the line while the
// door waits on a lock or a slow caller) and when the run ends, however it
// ends; from then on every byte goes at once.
// lines= has a line for each change of DTR or RTS, few in any run: each is
// written as it happens.
struct LoopbackFiles {
  static constexpr std::size_t Block = 4096;
  int record = -1;
  int lines = -1;
  std::uint64_t sent = 0;
  std::array<std::uint8_t, Block> held{};
  std::size_t holding = 0;
  bool ended = false;

  LoopbackFiles() = default;
  LoopbackFiles(const LoopbackFiles&) = delete;
  LoopbackFiles& operator=(const LoopbackFiles&) = delete;
  ~LoopbackFiles() {
    FlushRecord();
    if (record >= 0) close(record);
    if (lines >= 0) close(lines);
  }
  void Record(std::uint8_t byte) {
    held[holding++] = byte;
    if (holding == held.size() || ended) FlushRecord();
  }
  // Writes what is held. A write that falls short (a full disk, the file
  // size limit) is taken up where it stopped until one fails: the file
  // then keeps the bytes that fitted, as byte-by-byte writes would have.
  void FlushRecord() {
    std::size_t done = 0;
    while (done < holding) {
      const ssize_t n = ::write(record, held.data() + done, holding - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    holding = 0;
  }
};

// The trace file of a chip, closed with the machine.
struct TraceFile {
  std::FILE* file = nullptr;
  TraceFile() = default;
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;
  ~TraceFile() {
    if (file != nullptr) std::fclose(file);
  }
};

// The run's end, whichever it is (the exit steps have run: a report to the
// caller is on the line), puts the last block in the file. The machine may
// outlive the run (a test reads the file, then starts the next run), and may
// go first (a test's own machine).
void FlushRecordAtTheEnd(const std::shared_ptr<LoopbackFiles>& files) {
  AtProgramEnd([weak = std::weak_ptr<LoopbackFiles>(files)] {
    if (const auto held = weak.lock()) {
      held->FlushRecord();
      held->ended = true;
    }
  });
}

// What the program does whenever it gives its time away: the live view is
// served, and what record= holds goes to its file.
void IdleWork() {
  ServeScreen();
  for (const std::weak_ptr<LoopbackFiles>& kept : board.records) {
    if (const auto files = kept.lock()) files->FlushRecord();
  }
}

// The files a loopback keeps are the sysop's record of a trial, not the
// caller's: one that cannot be written is told, and the line runs without it.
void AttachLoopbackFiles(const std::string& name, const ComPortSetting& setting,
                         LoopbackLink& link) {
  link.SetCarrier(setting.carrier);
  if (setting.recordPath.empty() && setting.linesPath.empty() && setting.hangupAfter == 0) return;
  auto files = std::make_shared<LoopbackFiles>();
  auto openFile = [&](const std::string& path, int& fd) {
    if (path.empty()) return;
    std::string reason;
    fd = OpenRunFile(path, false, reason);
    if (fd < 0) SysopWarning(name + "=" + setting.value + ": cannot write " + path + ": " + reason);
  };
  openFile(setting.recordPath, files->record);
  openFile(setting.linesPath, files->lines);
  const std::uint32_t hangup = setting.hangupAfter;
  LoopbackLink* line = &link;
  link.OnTransmit([files, hangup, line](std::uint8_t byte) {
    ++files->sent;
    if (files->record >= 0) files->Record(byte);
    if (hangup != 0 && files->sent == hangup) line->SetCarrier(false);
  });
  if (files->record >= 0) {
    FlushRecordAtTheEnd(files);
    board.records.push_back(files);
  }
  if (files->lines >= 0) {
    link.OnModemControl([files](bool dtr, bool rts) {
      const std::string text = std::string("DTR=") + (dtr ? "1" : "0") +
                               " RTS=" + (rts ? "1" : "0") + " after " +
                               std::to_string(files->sent) + "\n";
      (void)!write(files->lines, text.data(), text.size());
    });
    // The lines as the host left them, so the file tells the whole story.
    const std::string start = std::string("DTR=") + (link.Dtr() ? "1" : "0") +
                              " RTS=" + (link.Rts() ? "1" : "0") + " after 0\n";
    (void)!write(files->lines, start.data(), start.size());
  }
}

// The link to a caller a stream kind names, opened; nothing, with why, when
// it cannot be (or the kind is no line to a caller).
std::unique_ptr<StreamLink> OpenStreamLink(const ComPortSetting& setting, const Clock& clock,
                                           std::string& why) {
  switch (setting.kind) {
    case LineKind::TcpListen:
      return TcpListenLink::Open(setting.args, clock, setting.link, why);
    case LineKind::Tcp:
      return TcpLink::Open(setting.args, clock, setting.link, why);
    case LineKind::Fd:
      return FdLink::Open(setting.args, clock, setting.link, why);
    case LineKind::Stdio:
      return StdioLink::Open(setting.args, clock, setting.link, why);
    case LineKind::Tty:
      return TtyLink::Open(setting.args, clock, setting.link, why);
    case LineKind::Loopback:
      break;
  }
  why = std::string(LineKindName(setting.kind)) + " is no line to a caller";
  return nullptr;
}

// A port as the board puts it together.
struct Attached {
  std::string name;
  const ComPortSetting& setting;
  Link* link = nullptr;
  LoopbackLink* loopback = nullptr;
  std::FILE* trace = nullptr;
};

StreamLink* OpenCallerLine(Machine& machine, const Settings& settings, const VtFilterMaker& vt,
                           const Attached& a) {
  if (a.setting.link.term == TermProfile::Vt && !vt) {
    SettingError(a.name, a.setting.value, "term=vt: this program has no vt terminal profile");
  }
  std::string why;
  std::unique_ptr<StreamLink> opened = OpenStreamLink(a.setting, machine.GetClock(), why);
  if (!opened) SettingError(a.name, a.setting.value, why);
  // The caller's screen is the local screen's top 25 rows whatever
  // KELVARIN_ROWS says; the profile models the local screen whole to act
  // the door's text out exactly as the local one does.
  opened->SetVtMaker(vt, settings.screen.rows);
  StreamLink* stream = machine.Own(std::move(opened));
  machine.AddWaitSource(stream);
  return stream;
}

void MakeLink(Machine& machine, const Settings& settings, const VtFilterMaker& vt, Attached& a) {
  switch (LineKindOf(a.setting.kind).opening) {
    case LineOpening::Loopback:
      // A sysop's loopback runs for hours: it counts what is sent instead
      // of keeping it.
      a.loopback = machine.Own(std::make_unique<LoopbackLink>(/*record=*/false));
      a.link = a.loopback;
      return;
    case LineOpening::Stream:
      a.link = OpenCallerLine(machine, settings, vt, a);
      return;
  }
}

// The traces are open before the program waits for anybody, so a trace
// that cannot be written is said before a caller is kept waiting.
void OpenTrace(Machine& machine, const Settings& settings, Attached& a) {
  if (a.setting.tracePath.empty()) return;
  if (a.setting.tracePath == "-") {
    // The caller's line takes the door's bytes and nothing else.
    if (StderrIsCallersLine(settings)) {
      SysopWarning(a.name + "=" + a.setting.value +
                   ": no trace: standard error is the caller's line (give trace= a file)");
      return;
    }
    a.trace = stderr;
    return;
  }
  std::string why;
  const int fd = OpenRunFile(a.setting.tracePath, false, why);
  std::FILE* trace = fd < 0 ? nullptr : ::fdopen(fd, "w");
  if (trace == nullptr) {
    if (fd >= 0) ::close(fd);
    // The caller's run does not depend on the sysop's trace of it.
    SysopWarning(a.name + "=" + a.setting.value + ": no trace: cannot write " +
                 a.setting.tracePath + ": " + why);
    return;
  }
  // Line-buffered, so the trace is whole up to the moment a door hangs.
  std::setvbuf(trace, nullptr, _IOLBF, 0);
  machine.Own(std::make_unique<TraceFile>())->file = trace;
  a.trace = trace;
}

void WaitForCaller(const Attached& a) {
  auto* listener = dynamic_cast<TcpListenLink*>(a.link);
  if (listener == nullptr) return;
  SysopMessage(a.name + ": waiting for a caller on " + listener->Address());
  if (!listener->WaitForCaller() && EndSignalCount() == 0) {
    SysopMessage(a.name + ": nobody called within " + std::to_string(a.setting.link.waitSeconds) +
                 " s; the door starts without carrier");
  }
}

// The chip at the port, programmed as the host leaves it to the door.
void PlugChip(Machine& machine, const Attached& a, std::vector<Uart16550*>* chips) {
  Uart16550* chip = machine.Own(std::make_unique<Uart16550>(machine, a.setting.uart, a.link));
  if (chips != nullptr) chips->push_back(chip);
  if (a.trace != nullptr) chip->SetTrace(a.trace);
  // The host has programmed the line before it started the door: the
  // rate, 8N1, DTR and RTS up.
  const std::uint32_t divisor = 115200 / a.setting.baud;
  const std::uint16_t base = a.setting.uart.base;
  machine.Out(static_cast<std::uint16_t>(base + uart_reg::Lcr), lcr::Dlab);
  machine.Out(static_cast<std::uint16_t>(base + uart_reg::Dll),
              static_cast<std::uint8_t>(divisor & 0xFF));
  machine.Out(static_cast<std::uint16_t>(base + uart_reg::Dlm),
              static_cast<std::uint8_t>(divisor >> 8));
  machine.Out(static_cast<std::uint16_t>(base + uart_reg::Lcr), 0x03);
  machine.Out(static_cast<std::uint16_t>(base + uart_reg::Mcr), mcr::Dtr | mcr::Rts);
  // From here on the line is as the host left it to the door. A serial
  // device takes the host's programming now, before the door looks at its
  // lines.
  if (a.loopback != nullptr) AttachLoopbackFiles(a.name, a.setting, *a.loopback);
  a.link->Poll();
}

// The sysop's keyboard is the terminal on standard input, unless standard
// input is the caller's line (whose bytes are the caller's keys).
void AttachLocalKeyboard(Machine& machine, const Settings& settings) {
  if (::isatty(0) != 1) return;
  for (const std::optional<ComPortSetting>& port : settings.com) {
    if (port && LineReaches(*port, 0)) return;
  }
  LocalKeyboard* keyboard = machine.Own(std::make_unique<LocalKeyboard>(0));
  InstallKeyboardBios(machine, *keyboard);
  // The terminal goes back as the shell had it however the run ends.
  AtProgramEnd([keyboard] { keyboard->Restore(); });
}

}  // namespace

int AttachComPorts(Machine& machine, const Settings& settings, std::vector<Uart16550*>* chips,
                   const VtFilterMaker& vt, std::vector<StreamLink*>* lines) {
  std::vector<Attached> ports;
  for (std::size_t port = 0; port < settings.com.size(); ++port) {
    if (!settings.com[port]) continue;
    ports.push_back({"KELVARIN_COM" + std::to_string(port + 1), *settings.com[port]});
  }
  for (Attached& a : ports) MakeLink(machine, settings, vt, a);
  for (Attached& a : ports) OpenTrace(machine, settings, a);
  // Every setting is known good before the program waits for anybody.
  for (const Attached& a : ports) WaitForCaller(a);
  // Every caller is on its line: each telnet caller's terminal is asked
  // what it is before the door sends its first byte.
  for (const Attached& a : ports) {
    auto* stream = dynamic_cast<StreamLink*>(a.link);
    if (stream == nullptr) continue;
    ChooseCallerTerminal(*stream, static_cast<bool>(vt));
    if (lines != nullptr) lines->push_back(stream);
  }
  for (const Attached& a : ports) PlugChip(machine, a, chips);
  return static_cast<int>(ports.size());
}

namespace {

// Whether two descriptions reach the same thing: one open file, or one
// terminal device (a tty opened twice).
bool SameFile(const struct stat& a, const struct stat& b) {
  if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool SameAs(int fd, const struct stat& target) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && SameFile(st, target);
}

}  // namespace

bool SameOpenFile(int a, int b) {
  struct stat target {};
  return ::fstat(b, &target) == 0 && SameAs(a, target);
}

bool LineReaches(const ComPortSetting& port, int fd) {
  struct stat target {};
  if (::fstat(fd, &target) != 0) return false;
  switch (port.kind) {
    case LineKind::Stdio:
      return SameAs(0, target) || SameAs(1, target);
    case LineKind::Fd: {
      int n = -1;
      const char* end = port.args.data() + port.args.size();
      const auto r = std::from_chars(port.args.data(), end, n);
      return r.ec == std::errc() && r.ptr == end && SameAs(n, target);
    }
    case LineKind::Tty: {
      struct stat st {};
      return ::stat(port.args.c_str(), &st) == 0 && SameFile(st, target);
    }
    // Their sockets are made later, by the board.
    case LineKind::Loopback:
    case LineKind::TcpListen:
    case LineKind::Tcp:
      return false;
  }
  return false;
}

bool CallerLineOnStdout(const Settings& settings) {
  for (const std::optional<ComPortSetting>& port : settings.com) {
    if (port && LineReaches(*port, 1)) return true;
  }
  return false;
}

std::vector<std::string> OverriddenSettings(const SettingSource& source, const Settings& settings,
                                            const ScreenStartOptions& screen) {
  std::vector<std::string> warnings;
  // The host's settings are the bridge's, and the bridge runs only from a
  // drop file.
  if (!settings.host.dropFile) {
    for (const std::string_view name : {"KELVARIN_HOST_DIR", "KELVARIN_HOST_LINE"}) {
      const std::optional<std::string> value = source.lookup(name);
      if (value && !value->empty()) {
        warnings.push_back(std::string(name) +
                           " is not used: it is read only for a run from a host's drop file "
                           "(KELVARIN_DROPFILE or --dropfile)");
      }
    }
  }
  if (settings.screen.mirror == MirrorMode::Mirror && screen.callerLineOnStdout) {
    warnings.emplace_back(
        "KELVARIN_SCREEN=mirror is not shown: standard output is the caller's line, which gets "
        "only the caller's bytes");
  }
  return warnings;
}

FossilService* LoadFossilService(Machine& machine, const Settings& settings) {
  if (settings.fossilPorts.empty()) return nullptr;
  std::vector<FossilPortSetup> setups;
  for (const std::uint8_t port : settings.fossilPorts) {
    // COM1 of a local caller's drop file: no line, nothing to serve.
    if (!settings.com[port]) continue;
    const UartConfig& chip = settings.com[port]->uart;
    setups.push_back({port, chip.base, chip.irq});
  }
  if (setups.empty()) return nullptr;
  return machine.Own(std::make_unique<FossilService>(machine, setups));
}

void InstallKeyboardBios(Machine& machine, LocalKeyboard& keyboard) {
  machine.InstallAdapterBios(0x16, FarPointer{0xF000, 0xE82E}, "keyboard.int16",
                             [&keyboard](Registers& r) {
                               const auto function = static_cast<std::uint8_t>(r.ax >> 8);
                               if (function != 0x00 && function != 0x01) return;
                               const std::optional<std::uint8_t> key =
                                   function == 0x01 ? keyboard.KeyWaiting() : keyboard.TakeKey();
                               r.zero = !key;
                               r.ax = key.value_or(0);
                             });
}

void InstallVideoBios(Machine& machine) {
  machine.InstallAdapterBios(0x10, FarPointer{0x0000, 0xC000}, "video.int10", [](Registers& r) {
    if ((r.ax >> 8) == 0x01) Screen().SetCursorShape(r.cx);
  });
}

Settings TakeSettings(const SettingSource& source) {
  SettingsRead read = ReadSettings(source.lookup, source.names);
  if (read.fault) SettingError(read.fault->name, read.fault->value, read.fault->why);
  return std::move(read.settings);
}

Machine& StartBoard(const ScreenStartOptions& screen, const SettingSource& source,
                    const std::function<void(const Settings&)>& beforeLines,
                    const VtFilterMaker& vt) {
  // Every setting is read and checked before anything changes: a bad one
  // ends the program with the screen, the drives and the ports untouched.
  // The log comes first, so that even a bad setting is told there.
  // From the start, so that no signal ends the program before its account
  // is kept and its records can go back.
  CatchEndSignals();
  AtProgramEnd(ReleaseEndSignals);
  SettingsRead read = ReadSettings(source.lookup, source.names);
  ScreenStartOptions options = screen;
  options.callerLineOnStdout = CallerLineOnStdout(read.settings);
  options.callerLineOnStderr = StderrIsCallersLine(read.settings);
  StartLog(read.settings, options, LineKnown(read));
  if (read.fault) SettingError(read.fault->name, read.fault->value, read.fault->why);
  if (!read.unknown.empty()) NoteRunWarning(UnknownSettingsWarning(read.unknown));
  const Settings& settings = read.settings;
  for (const std::string& warning : OverriddenSettings(source, settings, options)) {
    NoteRunWarning(warning);
  }
  NoteSettings(source, settings);
  // The drives first: the step before the lines may map one of its own for
  // the run (the bridge's figures).
  SetDriveRoots(settings.drives);
  if (beforeLines) beforeLines(settings);
  StartScreen(settings.screen, options);
  board.machine.reset();
  board.machine = std::make_unique<Machine>(std::make_unique<RealClock>());
  Machine& machine = *board.machine;
  InstallVideoBios(machine);
  AttachLocalKeyboard(machine, settings);
  machine.SetIdleWork(IdleWork);
  // While DOS waits (a file another node holds, a delay), the PC's
  // interrupts go on: the chips keep sending what the door gave them.
  SetWaitServer([&machine](std::uint32_t ms) { machine.IdleFor(TimeNs{ms} * 1'000'000); });
  board.chips.clear();
  board.lines.clear();
  board.records.clear();
  AttachComPorts(machine, settings, &board.chips, vt, &board.lines);
  // What reached the caller's line, whichever driver sent it: the log's
  // account of the run, taken when the run is over.
  AtProgramEnd([] {
    std::uint64_t sent = 0;
    for (const Uart16550* chip : board.chips) sent += chip->BytesSent();
    if (!board.chips.empty()) NoteRun("sent", std::to_string(sent));
    // A caller who resized the window while the door ran.
    for (const StreamLink* line : board.lines) NoteCallerWindow(*line);
  });
  // The host loads its FOSSIL after the ports are in place: it takes the
  // chips over as it finds them.
  LoadFossilService(machine, settings);
  return machine;
}

}  // namespace platform
