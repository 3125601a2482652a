#include "platform/board/board.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include <cstdio>
#include <vector>

#include "platform/base/settings.h"
#include "platform/dos/runtime.h"
#include "platform/links/fd.h"
#include "platform/links/loopback.h"
#include "platform/links/stdio.h"
#include "platform/links/tcp.h"
#include "platform/links/tty.h"
#include "platform/pc/fossil_service.h"
#include "platform/screen/text_screen.h"

namespace platform {

namespace {

bool ParseNumber(std::string_view text, int base, std::uint32_t& out) {
  if (text.empty()) return false;
  const auto* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, out, base);
  return r.ec == std::errc() && r.ptr == end;
}

// The files of record= and lines=, written as things happen so that they
// are complete however the program ends. The machine keeps them open.
struct LoopbackFiles {
  int record = -1;
  int lines = -1;
  std::uint64_t sent = 0;
  ~LoopbackFiles() {
    if (record >= 0) close(record);
    if (lines >= 0) close(lines);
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

bool AttachLoopbackFiles(const ComPortSetting& setting, LoopbackLink& link, std::string& why) {
  link.SetCarrier(setting.carrier);
  if (setting.recordPath.empty() && setting.linesPath.empty() && setting.hangupAfter == 0)
    return true;
  auto files = std::make_shared<LoopbackFiles>();
  auto openFile = [&why](const std::string& path, int& fd) {
    if (path.empty()) return true;
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) why = "cannot write " + path + ": " + std::strerror(errno);
    return fd >= 0;
  };
  if (!openFile(setting.recordPath, files->record) || !openFile(setting.linesPath, files->lines)) {
    return false;
  }
  const std::uint32_t hangup = setting.hangupAfter;
  LoopbackLink* line = &link;
  link.OnTransmit([files, hangup, line](std::uint8_t byte) {
    ++files->sent;
    if (files->record >= 0) (void)!write(files->record, &byte, 1);
    if (hangup != 0 && files->sent == hangup) line->SetCarrier(false);
  });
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
  return true;
}

}  // namespace

std::optional<ComPortSetting> ParseComSetting(int port, std::string_view value, std::string& why) {
  ComPortSetting setting;
  setting.uart.base = StandardComBase[port & 7];
  setting.uart.irq = StandardComIrq[port & 7];
  std::string_view rest = value;
  const std::size_t comma = rest.find(',');
  std::string_view head = rest.substr(0, comma);
  rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  const std::size_t colon = head.find(':');
  setting.kind = LowerAscii(head.substr(0, colon));
  if (colon != std::string_view::npos) setting.args = std::string(head.substr(colon + 1));
  const bool stream = setting.kind != "loopback";
  if (setting.kind != "loopback" && setting.kind != "tcp-listen" && setting.kind != "tcp" &&
      setting.kind != "fd" && setting.kind != "stdio" && setting.kind != "tty") {
    why =
        "unknown kind \"" + setting.kind + "\" (known: loopback, tcp-listen, tcp, fd, stdio, tty)";
    return std::nullopt;
  }
  const bool takesArgs = setting.kind != "loopback" && setting.kind != "stdio";
  if (!takesArgs && !setting.args.empty()) {
    why = setting.kind + " takes no arguments";
    return std::nullopt;
  }
  if (takesArgs && setting.args.empty()) {
    why = setting.kind == "tty" ? "tty takes a device path (tty:PATH)"
          : setting.kind == "fd"
              ? "fd takes a descriptor number (fd:N)"
              : setting.kind + " takes an address (" + setting.kind + ":HOST:PORT)";
    return std::nullopt;
  }
  if (setting.kind == "tcp-listen" || setting.kind == "tcp") {
    std::string host;
    std::uint16_t tcpPort = 0;
    if (!SplitHostPort(setting.args, setting.kind == "tcp-listen", host, tcpPort, why)) {
      return std::nullopt;
    }
  }
  std::uint32_t fd = 0;
  if (setting.kind == "fd" && !ParseNumber(setting.args, 10, fd)) {
    why = "fd takes a descriptor number (fd:N)";
    return std::nullopt;
  }
  while (!rest.empty() || comma != std::string_view::npos) {
    const std::size_t next = rest.find(',');
    const std::string_view original = rest.substr(0, next);
    const std::string option = LowerAscii(original);
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    const std::size_t eq = option.find('=');
    const std::string name = option.substr(0, eq);
    const std::string arg = eq == std::string::npos ? std::string() : option.substr(eq + 1);
    std::uint32_t n = 0;
    if (name == "paced" && eq == std::string::npos) {
      setting.uart.paced = true;
    } else if (name == "chip") {
      if (arg == "8250") {
        setting.uart.variant = UartVariant::Uart8250;
      } else if (arg == "16450" || arg == "8250a") {
        setting.uart.variant = UartVariant::Uart16450;
      } else if (arg == "16550") {
        setting.uart.variant = UartVariant::Uart16550;
      } else if (arg == "16550a") {
        setting.uart.variant = UartVariant::Uart16550A;
      } else {
        why = "chip must be 8250, 16450, 16550 or 16550a";
        return std::nullopt;
      }
    } else if (name == "base") {
      std::string_view hex = arg;
      if (hex.starts_with("0x")) hex.remove_prefix(2);
      if (hex.ends_with('h')) hex.remove_suffix(1);
      if (!ParseNumber(hex, 16, n) || n == 0 || n > 0xFFF8) {
        why = "base must be a hexadecimal I/O address from 1 to FFF8";
        return std::nullopt;
      }
      setting.uart.base = static_cast<std::uint16_t>(n);
    } else if (name == "irq") {
      if (!ParseNumber(arg, 10, n) || n == 0 || n > 15) {
        why = "irq must be 1 to 15";
        return std::nullopt;
      }
      setting.uart.irq = static_cast<std::uint8_t>(n);
    } else if (name == "baud") {
      if (!ParseNumber(arg, 10, n) || n < 2 || n > 115200) {
        why = "baud must be 2 to 115200";
        return std::nullopt;
      }
      setting.baud = n;
    } else if ((name == "record" || name == "lines") && eq != std::string::npos &&
               setting.kind == "loopback") {
      // A path keeps its letter case.
      const std::string path(original.substr(eq + 1));
      if (path.empty()) {
        why = name + " needs a file name";
        return std::nullopt;
      }
      (name == "record" ? setting.recordPath : setting.linesPath) = path;
    } else if (name == "carrier" && (arg == "on" || arg == "off") && setting.kind == "loopback") {
      setting.carrier = arg == "on";
    } else if (name == "hangup" && setting.kind == "loopback") {
      if (!ParseNumber(arg, 10, n) || n == 0) {
        why = "hangup must be a number of bytes from 1";
        return std::nullopt;
      }
      setting.hangupAfter = n;
    } else if (name == "trace" && eq != std::string::npos) {
      setting.tracePath = std::string(original.substr(eq + 1));
      if (setting.tracePath.empty()) {
        why = "trace needs a file name";
        return std::nullopt;
      }
    } else if ((name == "telnet" || name == "utf8") && eq == std::string::npos && stream) {
      (name == "telnet" ? setting.link.telnet : setting.link.utf8) = true;
    } else if (name == "clocal" && eq == std::string::npos && setting.kind == "tty") {
      setting.link.clocal = true;
    } else if (name == "stall" && stream) {
      if (!ParseNumber(arg, 10, n) || n > 86400) {
        why = "stall must be 0 to 86400 seconds";
        return std::nullopt;
      }
      setting.link.stallSeconds = n;
    } else {
      why = "unknown option \"" + option + "\" for " + setting.kind +
            " (known: chip=, base=, irq=, baud=, paced, trace=" +
            (stream ? ", telnet, utf8, stall=" : ", record=, lines=, carrier=, hangup=") +
            (setting.kind == "tty" ? ", clocal" : "") + ")";
      return std::nullopt;
    }
    if (next == std::string_view::npos) break;
  }
  return setting;
}

std::unique_ptr<StreamLink> OpenStreamLink(const ComPortSetting& setting, const Clock& clock,
                                           std::string& why) {
  if (setting.kind == "tcp-listen")
    return TcpListenLink::Open(setting.args, clock, setting.link, why);
  if (setting.kind == "tcp") return TcpLink::Open(setting.args, clock, setting.link, why);
  if (setting.kind == "fd") return FdLink::Open(setting.args, clock, setting.link, why);
  if (setting.kind == "stdio") return StdioLink::Open(setting.args, clock, setting.link, why);
  return TtyLink::Open(setting.args, clock, setting.link, why);
}

int AttachComPorts(Machine& machine, const SettingLookup& lookup) {
  struct Attached {
    std::string name;
    std::string value;
    ComPortSetting setting;
    Link* link;
    LoopbackLink* loopback;
  };
  std::vector<Attached> ports;
  // Every value is checked before any line is opened: a bad COM2 is
  // reported before COM1's connection or device is touched.
  for (int port = 0; port < 8; ++port) {
    const std::string name = "KELVARIN_COM" + std::to_string(port + 1);
    const std::optional<std::string> value = lookup(name);
    if (!value) continue;
    std::string why;
    const std::optional<ComPortSetting> setting = ParseComSetting(port, *value, why);
    if (!setting) SettingError(name, *value, why);
    for (const Attached& other : ports) {
      // Two chips at one address would answer together, and one terminal
      // cannot be two callers' line.
      if (other.setting.uart.base == setting->uart.base) {
        SettingError(name, *value, "its base address is " + other.name + "'s too");
      }
      if (other.setting.kind == "stdio" && setting->kind == "stdio") {
        SettingError(name, *value, "standard input and output are " + other.name + "'s line");
      }
    }
    ports.push_back({name, *value, *setting, nullptr, nullptr});
  }
  for (Attached& a : ports) {
    if (a.setting.kind == "loopback") {
      // A sysop's loopback runs for hours: it counts what is sent instead of
      // keeping it.
      a.loopback = machine.Own(std::make_unique<LoopbackLink>(/*record=*/false));
      a.link = a.loopback;
    } else {
      std::string why;
      std::unique_ptr<StreamLink> opened = OpenStreamLink(a.setting, machine.GetClock(), why);
      if (!opened) SettingError(a.name, a.value, why);
      StreamLink* stream = machine.Own(std::move(opened));
      machine.AddWaitSource(stream);
      a.link = stream;
    }
  }
  // Every setting is known good before the program waits for anybody.
  for (const Attached& a : ports) {
    auto* listener = dynamic_cast<TcpListenLink*>(a.link);
    if (listener == nullptr) continue;
    std::fprintf(stderr, "kelvarin: %s: waiting for a caller on %s\n", a.name.c_str(),
                 listener->Address().c_str());
    std::fflush(stderr);
    listener->WaitForCaller();
  }
  for (const Attached& a : ports) {
    Uart16550* chip = machine.Own(std::make_unique<Uart16550>(machine, a.setting.uart, a.link));
    if (!a.setting.tracePath.empty()) {
      // Line-buffered, so the trace is whole up to the moment a door hangs.
      std::FILE* trace = std::fopen(a.setting.tracePath.c_str(), "w");
      if (trace == nullptr) {
        SettingError(a.name, a.value,
                     "cannot write " + a.setting.tracePath + ": " + std::strerror(errno));
      }
      std::setvbuf(trace, nullptr, _IOLBF, 0);
      machine.Own(std::make_unique<TraceFile>())->file = trace;
      chip->SetTrace(trace);
    }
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
    // device takes the host's programming now, before the door looks at
    // its lines.
    std::string why;
    if (a.loopback != nullptr && !AttachLoopbackFiles(a.setting, *a.loopback, why)) {
      SettingError(a.name, a.value, why);
    }
    a.link->Poll();
  }
  return static_cast<int>(ports.size());
}

namespace {

// Whether a line's descriptor or device is what standard output is: the same
// open file (an inherited socket handed over as descriptor 1), or the same
// terminal device (the session's own tty named by its path).
bool IsStandardOutput(std::string_view kind, std::string_view args) {
  struct stat out {};
  if (::fstat(1, &out) != 0) return false;
  if (kind == "fd") {
    int n = -1;
    const auto r = std::from_chars(args.data(), args.data() + args.size(), n);
    struct stat st {};
    return r.ec == std::errc() && r.ptr == args.data() + args.size() && ::fstat(n, &st) == 0 &&
           st.st_dev == out.st_dev && st.st_ino == out.st_ino;
  }
  if (kind == "tty") {
    struct stat st {};
    return S_ISCHR(out.st_mode) && ::stat(std::string(args).c_str(), &st) == 0 &&
           S_ISCHR(st.st_mode) && st.st_rdev == out.st_rdev;
  }
  return false;
}

}  // namespace

bool CallerLineOnStdout(const SettingLookup& lookup) {
  for (int port = 1; port <= 8; ++port) {
    const std::optional<std::string> value = lookup("KELVARIN_COM" + std::to_string(port));
    if (!value) continue;
    const std::string_view v = *value;
    const std::size_t kindEnd = v.find_first_of(",:");
    const std::string kind = LowerAscii(v.substr(0, kindEnd));
    if (kind == "stdio") return true;
    if (kindEnd != std::string_view::npos && v[kindEnd] == ':') {
      const std::string_view rest = v.substr(kindEnd + 1);
      if (IsStandardOutput(kind, rest.substr(0, rest.find(',')))) return true;
    }
  }
  return false;
}

bool CallerLineOnStdout() {
  return CallerLineOnStdout([](std::string_view name) { return Setting(name); });
}

std::optional<std::vector<std::uint8_t>> ParseFossilSetting(std::string_view value,
                                                            std::string& why) {
  std::vector<std::uint8_t> ports;
  std::string_view rest = value;
  for (;;) {
    const std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item.size() != 1 || item[0] < '1' || item[0] > '8') {
      why = "each port must be a COM port number from 1 to 8, separated by commas";
      return std::nullopt;
    }
    const auto port = static_cast<std::uint8_t>(item[0] - '1');
    if (std::find(ports.begin(), ports.end(), port) != ports.end()) {
      why = "COM" + std::string(item) + " is listed twice";
      return std::nullopt;
    }
    ports.push_back(port);
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  return ports;
}

FossilService* LoadFossilService(Machine& machine, const SettingLookup& lookup) {
  constexpr std::string_view name = "KELVARIN_FOSSIL";
  const std::optional<std::string> value = lookup(name);
  if (!value) return nullptr;
  std::string why;
  const auto ports = ParseFossilSetting(*value, why);
  if (!ports) SettingError(name, *value, why);
  std::vector<FossilPortSetup> setups;
  for (const std::uint8_t port : *ports) {
    const std::string com = "KELVARIN_COM" + std::to_string(port + 1);
    const std::optional<std::string> comValue = lookup(com);
    if (!comValue) {
      SettingError(name, *value,
                   "COM" + std::to_string(port + 1) + " has no link: " + com + " is not set");
    }
    const std::optional<ComPortSetting> setting = ParseComSetting(port, *comValue, why);
    if (!setting) SettingError(com, *comValue, why);
    setups.push_back({port, setting->uart.base, setting->uart.irq});
  }
  return machine.Own(std::make_unique<FossilService>(machine, setups));
}

void InstallVideoBios(Machine& machine) {
  machine.InstallAdapterBios(0x10, FarPointer{0x0000, 0xC000}, "video.int10", [](Registers& r) {
    if ((r.ax >> 8) == 0x01) Screen().SetCursorShape(r.cx);
  });
}

Machine& StartMachine() {
  static std::unique_ptr<Machine> program;
  program.reset();
  program = std::make_unique<Machine>(std::make_unique<RealClock>());
  InstallVideoBios(*program);
  const SettingLookup lookup = [](std::string_view name) { return Setting(name); };
  AttachComPorts(*program, lookup);
  // The host loads its FOSSIL after the ports are in place: it takes the
  // chips over as it finds them.
  LoadFossilService(*program, lookup);
  return *program;
}

}  // namespace platform
