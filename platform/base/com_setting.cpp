#include "platform/base/com_setting.h"

#include <charconv>

#include "platform/base/settings.h"

namespace platform {

namespace {

bool ParseNumber(std::string_view text, int base, std::uint32_t& out) {
  if (text.empty()) return false;
  const auto* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, out, base);
  return r.ec == std::errc() && r.ptr == end;
}

}  // namespace

bool SplitHostPort(std::string_view args, bool listening, std::string& host, std::uint16_t& port,
                   std::string& why) {
  std::string_view portText;
  if (args.starts_with('[')) {
    const std::size_t close = args.find(']');
    if (close == std::string_view::npos || close + 1 >= args.size() || args[close + 1] != ':') {
      why = "the address must be [IPV6]:PORT";
      return false;
    }
    host = std::string(args.substr(1, close - 1));
    portText = args.substr(close + 2);
  } else {
    const std::size_t colon = args.rfind(':');
    if (colon == std::string_view::npos) {
      why = "the address must be HOST:PORT";
      return false;
    }
    host = std::string(args.substr(0, colon));
    portText = args.substr(colon + 1);
  }
  // A listener names where it listens: an empty host would open the
  // caller's screen to every interface without a word, so every interface
  // is asked for by name ("*", 0.0.0.0 or ::).
  if (host.empty()) {
    why = listening ? "the address must name a host to listen on (*, 0.0.0.0 or :: for every "
                      "interface)"
                    : "the address must name a host";
    return false;
  }
  // "*" is every interface of this machine, somewhere to listen; a caller's
  // side to connect to is one host, named.
  if (host == "*") {
    if (!listening) {
      why = "the address must name a host to connect to (* is for tcp-listen)";
      return false;
    }
    host.clear();
  }
  unsigned value = 0;
  const auto* end = portText.data() + portText.size();
  const auto r = std::from_chars(portText.data(), end, value);
  const unsigned lowest = listening ? 0 : 1;
  if (portText.empty() || r.ec != std::errc() || r.ptr != end || value < lowest || value > 65535) {
    why = listening ? "the port must be 0 to 65535" : "the port must be 1 to 65535";
    return false;
  }
  port = static_cast<std::uint16_t>(value);
  return true;
}

std::optional<ComPortSetting> ParseComSetting(int port, std::string_view value, std::string& why) {
  ComPortSetting setting;
  setting.value = std::string(value);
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
  bool typeWaitGiven = false;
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
    } else if (name == "telnet" && eq == std::string::npos && stream) {
      setting.link.telnet = true;
    } else if ((name == "utf8" || name == "cp437") && eq == std::string::npos && stream) {
      setting.link.utf8 = name == "utf8";
      setting.link.charsetGiven = true;
    } else if (name == "term" && stream) {
      if (arg == "ansi") {
        setting.link.term = TermProfile::Ansi;
      } else if (arg == "vt") {
        setting.link.term = TermProfile::Vt;
      } else if (arg == "auto") {
        setting.link.term = TermProfile::Auto;
      } else {
        why = "term must be ansi, vt or auto";
        return std::nullopt;
      }
    } else if (name == "clocal" && eq == std::string::npos && setting.kind == "tty") {
      setting.link.clocal = true;
    } else if (name == "stall" && stream) {
      if (!ParseNumber(arg, 10, n) || n > 86400) {
        why = "stall must be 0 to 86400 seconds";
        return std::nullopt;
      }
      setting.link.stallSeconds = n;
    } else if (name == "wait" && setting.kind == "tcp-listen") {
      if (!ParseNumber(arg, 10, n) || n == 0 || n > 86400) {
        why = "wait must be 1 to 86400 seconds";
        return std::nullopt;
      }
      setting.link.waitSeconds = n;
    } else if (name == "ttype-wait" && stream) {
      if (!ParseNumber(arg, 10, n) || n > MaxTypeWaitMs) {
        why = "ttype-wait must be 0 to " + std::to_string(MaxTypeWaitMs) + " milliseconds";
        return std::nullopt;
      }
      setting.link.typeWaitMs = n;
      typeWaitGiven = true;
    } else if (name == "timeout" && setting.kind == "tcp") {
      if (!ParseNumber(arg, 10, n) || n == 0 || n > 3600) {
        why = "timeout must be 1 to 3600 seconds";
        return std::nullopt;
      }
      setting.link.connectSeconds = n;
    } else {
      why = "unknown option \"" + option + "\" for " + setting.kind +
            " (known: chip=, base=, irq=, baud=, paced, trace=" +
            (stream ? ", telnet, utf8, cp437, term=, stall=, ttype-wait="
                    : ", record=, lines=, carrier=, hangup=") +
            (setting.kind == "tty" ? ", clocal" : "") +
            (setting.kind == "tcp-listen" ? ", wait=" : "") +
            (setting.kind == "tcp" ? ", timeout=" : "") + ")";
      return std::nullopt;
    }
    if (next == std::string_view::npos) break;
  }
  if (typeWaitGiven && !setting.link.telnet) {
    why = "ttype-wait is the wait for a telnet caller's terminal type: it needs telnet";
    return std::nullopt;
  }
  return setting;
}

}  // namespace platform
