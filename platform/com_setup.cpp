#include "platform/com_setup.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include <cstdio>
#include <vector>

#include "platform/fossil_service.h"
#include "platform/link_fd.h"
#include "platform/link_loopback.h"
#include "platform/link_stdio.h"
#include "platform/link_tcp.h"
#include "platform/link_tty.h"
#include "platform/settings.h"

namespace platform {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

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

bool AttachLoopbackFiles(const ComSpec& spec, LoopbackLink& link, std::string& why) {
  link.SetCarrier(spec.carrier);
  if (spec.recordPath.empty() && spec.linesPath.empty() && spec.hangupAfter == 0) return true;
  auto files = std::make_shared<LoopbackFiles>();
  auto openFile = [&why](const std::string& path, int& fd) {
    if (path.empty()) return true;
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) why = "cannot write " + path + ": " + std::strerror(errno);
    return fd >= 0;
  };
  if (!openFile(spec.recordPath, files->record) || !openFile(spec.linesPath, files->lines)) {
    return false;
  }
  const std::uint32_t hangup = spec.hangupAfter;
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

std::optional<ComSpec> ParseComSetting(int port, std::string_view value, std::string& why) {
  ComSpec spec;
  spec.uart.base = StandardComBase[port & 7];
  spec.uart.irq = StandardComIrq[port & 7];
  std::string_view rest = value;
  const std::size_t comma = rest.find(',');
  std::string_view head = rest.substr(0, comma);
  rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  const std::size_t colon = head.find(':');
  spec.kind = Lower(head.substr(0, colon));
  if (colon != std::string_view::npos) spec.args = std::string(head.substr(colon + 1));
  const bool stream = spec.kind != "loopback";
  if (spec.kind != "loopback" && spec.kind != "tcp-listen" && spec.kind != "tcp" &&
      spec.kind != "fd" && spec.kind != "stdio" && spec.kind != "tty") {
    why = "unknown kind \"" + spec.kind + "\" (known: loopback, tcp-listen, tcp, fd, stdio, tty)";
    return std::nullopt;
  }
  const bool takesArgs = spec.kind != "loopback" && spec.kind != "stdio";
  if (!takesArgs && !spec.args.empty()) {
    why = spec.kind + " takes no arguments";
    return std::nullopt;
  }
  if (takesArgs && spec.args.empty()) {
    why = spec.kind == "tty"  ? "tty takes a device path (tty:PATH)"
          : spec.kind == "fd" ? "fd takes a descriptor number (fd:N)"
                              : spec.kind + " takes an address (" + spec.kind + ":HOST:PORT)";
    return std::nullopt;
  }
  if (spec.kind == "tcp-listen" || spec.kind == "tcp") {
    std::string host;
    std::uint16_t tcpPort = 0;
    if (!SplitHostPort(spec.args, spec.kind == "tcp-listen", host, tcpPort, why)) {
      return std::nullopt;
    }
  }
  std::uint32_t fd = 0;
  if (spec.kind == "fd" && !ParseNumber(spec.args, 10, fd)) {
    why = "fd takes a descriptor number (fd:N)";
    return std::nullopt;
  }
  while (!rest.empty() || comma != std::string_view::npos) {
    const std::size_t next = rest.find(',');
    const std::string_view original = rest.substr(0, next);
    const std::string option = Lower(original);
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    const std::size_t eq = option.find('=');
    const std::string name = option.substr(0, eq);
    const std::string arg = eq == std::string::npos ? std::string() : option.substr(eq + 1);
    std::uint32_t n = 0;
    if (name == "paced" && eq == std::string::npos) {
      spec.uart.paced = true;
    } else if (name == "chip") {
      if (arg == "8250") {
        spec.uart.variant = UartVariant::Uart8250;
      } else if (arg == "16450" || arg == "8250a") {
        spec.uart.variant = UartVariant::Uart16450;
      } else if (arg == "16550") {
        spec.uart.variant = UartVariant::Uart16550;
      } else if (arg == "16550a") {
        spec.uart.variant = UartVariant::Uart16550A;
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
      spec.uart.base = static_cast<std::uint16_t>(n);
    } else if (name == "irq") {
      if (!ParseNumber(arg, 10, n) || n == 0 || n > 15) {
        why = "irq must be 1 to 15";
        return std::nullopt;
      }
      spec.uart.irq = static_cast<std::uint8_t>(n);
    } else if (name == "baud") {
      if (!ParseNumber(arg, 10, n) || n < 2 || n > 115200) {
        why = "baud must be 2 to 115200";
        return std::nullopt;
      }
      spec.baud = n;
    } else if ((name == "record" || name == "lines") && eq != std::string::npos &&
               spec.kind == "loopback") {
      // A path keeps its letter case.
      const std::string path(original.substr(eq + 1));
      if (path.empty()) {
        why = name + " needs a file name";
        return std::nullopt;
      }
      (name == "record" ? spec.recordPath : spec.linesPath) = path;
    } else if (name == "carrier" && (arg == "on" || arg == "off") && spec.kind == "loopback") {
      spec.carrier = arg == "on";
    } else if (name == "hangup" && spec.kind == "loopback") {
      if (!ParseNumber(arg, 10, n) || n == 0) {
        why = "hangup must be a number of bytes from 1";
        return std::nullopt;
      }
      spec.hangupAfter = n;
    } else if (name == "trace" && eq != std::string::npos) {
      spec.tracePath = std::string(original.substr(eq + 1));
      if (spec.tracePath.empty()) {
        why = "trace needs a file name";
        return std::nullopt;
      }
    } else if ((name == "telnet" || name == "utf8") && eq == std::string::npos && stream) {
      (name == "telnet" ? spec.link.telnet : spec.link.utf8) = true;
    } else if (name == "clocal" && eq == std::string::npos && spec.kind == "tty") {
      spec.link.clocal = true;
    } else if (name == "stall" && stream) {
      if (!ParseNumber(arg, 10, n) || n > 86400) {
        why = "stall must be 0 to 86400 seconds";
        return std::nullopt;
      }
      spec.link.stallSeconds = n;
    } else {
      why = "unknown option \"" + option + "\" for " + spec.kind +
            " (known: chip=, base=, irq=, baud=, paced, trace=" +
            (stream ? ", telnet, utf8, stall=" : ", record=, lines=, carrier=, hangup=") +
            (spec.kind == "tty" ? ", clocal" : "") + ")";
      return std::nullopt;
    }
    if (next == std::string_view::npos) break;
  }
  return spec;
}

std::unique_ptr<StreamLink> OpenStreamLink(const ComSpec& spec, const Clock& clock,
                                           std::string& why) {
  if (spec.kind == "tcp-listen") return TcpListenLink::Open(spec.args, clock, spec.link, why);
  if (spec.kind == "tcp") return TcpLink::Open(spec.args, clock, spec.link, why);
  if (spec.kind == "fd") return FdLink::Open(spec.args, clock, spec.link, why);
  if (spec.kind == "stdio") return StdioLink::Open(spec.args, clock, spec.link, why);
  return TtyLink::Open(spec.args, clock, spec.link, why);
}

int AttachComPorts(Machine& machine, const SettingLookup& lookup) {
  struct Attached {
    std::string name;
    std::string value;
    ComSpec spec;
    Link* link;
    LoopbackLink* loopback;
  };
  std::vector<Attached> ports;
  for (int port = 0; port < 8; ++port) {
    const std::string name = "KELVARIN_COM" + std::to_string(port + 1);
    const std::optional<std::string> value = lookup(name);
    if (!value) continue;
    std::string why;
    const std::optional<ComSpec> spec = ParseComSetting(port, *value, why);
    if (!spec) SettingError(name, *value, why);
    Link* link = nullptr;
    LoopbackLink* loopback = nullptr;
    if (spec->kind == "loopback") {
      // A sysop's loopback runs for hours: it counts what is sent instead of
      // keeping it.
      loopback = machine.Own(std::make_unique<LoopbackLink>(/*record=*/false));
      link = loopback;
    } else {
      std::unique_ptr<StreamLink> opened = OpenStreamLink(*spec, machine.GetClock(), why);
      if (!opened) SettingError(name, *value, why);
      StreamLink* stream = machine.Own(std::move(opened));
      machine.AddWaitSource(stream);
      link = stream;
    }
    ports.push_back({name, *value, *spec, link, loopback});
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
    Uart16550* chip = machine.Own(std::make_unique<Uart16550>(machine, a.spec.uart, a.link));
    if (!a.spec.tracePath.empty()) {
      // Line-buffered, so the trace is whole up to the moment a door hangs.
      std::FILE* trace = std::fopen(a.spec.tracePath.c_str(), "w");
      if (trace == nullptr) {
        SettingError(a.name, a.value, "cannot write " + a.spec.tracePath + ": " + std::strerror(errno));
      }
      std::setvbuf(trace, nullptr, _IOLBF, 0);
      machine.Own(std::make_unique<TraceFile>())->file = trace;
      chip->SetTrace(trace);
    }
    // The host has programmed the line before it started the door: the
    // rate, 8N1, DTR and RTS up.
    const std::uint32_t divisor = 115200 / a.spec.baud;
    const std::uint16_t base = a.spec.uart.base;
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
    if (a.loopback != nullptr && !AttachLoopbackFiles(a.spec, *a.loopback, why)) {
      SettingError(a.name, a.value, why);
    }
    a.link->Poll();
  }
  return static_cast<int>(ports.size());
}

bool CallerLineOnStdout(const SettingLookup& lookup) {
  for (int port = 1; port <= 8; ++port) {
    const std::optional<std::string> value = lookup("KELVARIN_COM" + std::to_string(port));
    if (!value) continue;
    const std::string_view v = *value;
    if (Lower(v.substr(0, v.find_first_of(",:"))) == "stdio") return true;
  }
  return false;
}

bool CallerLineOnStdout() {
  return CallerLineOnStdout([](std::string_view name) { return Setting(name); });
}

Machine& StartMachine() {
  static std::unique_ptr<Machine> program;
  program.reset();
  program = std::make_unique<Machine>(std::make_unique<RealClock>());
  const SettingLookup lookup = [](std::string_view name) { return Setting(name); };
  AttachComPorts(*program, lookup);
  // The host loads its FOSSIL after the ports are in place: it takes the
  // chips over as it finds them.
  LoadFossilService(*program, lookup);
  return *program;
}

}  // namespace platform
