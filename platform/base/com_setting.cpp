#include "platform/base/com_setting.h"

#include <charconv>
#include <limits>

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
      why = "the address must name a host to connect to (* is for " +
            std::string(LineKindName(LineKind::TcpListen)) + ")";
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

namespace {

// A kind's argument, checked as far as it can be without opening anything.
bool TakeArgument(const ComPortSetting& setting, std::string& why) {
  const LineKindInfo& row = LineKindOf(setting.kind);
  if (row.argument == LineArgument::None) {
    if (setting.args.empty()) return true;
    why = std::string(row.name) + " takes no arguments";
    return false;
  }
  const std::string asked = std::string(row.name) + " takes " +
                            std::string(LineArgumentOf(row.argument).what) + " (" +
                            LineKindTerm(setting.kind) + ")";
  if (setting.args.empty()) {
    why = asked;
    return false;
  }
  std::string host;
  std::uint16_t port = 0;
  std::uint32_t fd = 0;
  switch (row.argument) {
    case LineArgument::None:
    case LineArgument::DevicePath:
      return true;
    case LineArgument::ListenAddress:
      return SplitHostPort(setting.args, true, host, port, why);
    case LineArgument::Address:
      return SplitHostPort(setting.args, false, host, port, why);
    case LineArgument::Descriptor:
      if (ParseNumber(setting.args, 10, fd)) return true;
      why = asked;
      return false;
  }
  return false;
}

// KIND[:ARGS], the kind's word in any letter case.
bool TakeKind(std::string_view head, ComPortSetting& setting, std::string& why) {
  const std::size_t colon = head.find(':');
  const std::string name = LowerAscii(head.substr(0, colon));
  const std::optional<LineKind> kind = LineKindNamed(name);
  if (!kind) {
    why = "unknown kind \"" + name + "\" (known: " + LineKindNames() + ")";
    return false;
  }
  setting.kind = *kind;
  if (colon != std::string_view::npos) setting.args = std::string(head.substr(colon + 1));
  return TakeArgument(setting, why);
}

// One option as the setting gives it: its words are read in lower case, a
// path keeps its letter case.
struct OptionItem {
  std::string text;  // the whole option, in lower case
  std::string name;
  bool hasValue = false;
  std::string value;      // after "=", in lower case
  std::string_view path;  // after "=", as given
};

OptionItem SplitOption(std::string_view given) {
  OptionItem item;
  item.text = LowerAscii(given);
  const std::size_t eq = item.text.find('=');
  item.name = item.text.substr(0, eq);
  item.hasValue = eq != std::string::npos;
  if (item.hasValue) {
    item.value = item.text.substr(eq + 1);
    item.path = given.substr(eq + 1);
  }
  return item;
}

enum class Taken : std::uint8_t {
  Yes,
  Bad,       // a value the option refuses; why says so
  NoOption,  // not an option of this line at all
};

// The words of a form such as "ansi|vt|auto", as a message lists them.
std::string Choices(std::string_view form) {
  std::string text;
  for (;;) {
    const std::size_t bar = form.find('|');
    text += form.substr(0, bar);
    if (bar == std::string_view::npos) return text;
    form.remove_prefix(bar + 1);
    text += form.find('|') == std::string_view::npos ? " or " : ", ";
  }
}

std::string MustBeOneOf(LineOption option) {
  const LineOptionInfo& row = LineOptionOf(option);
  return std::string(row.name) + " must be " + Choices(row.value);
}

Taken TakeDecimal(std::string_view value, std::uint32_t least, std::uint32_t most,
                  std::uint32_t& out, std::string_view message, std::string& why) {
  std::uint32_t n = 0;
  if (!ParseNumber(value, 10, n) || n < least || n > most) {
    why = message;
    return Taken::Bad;
  }
  out = n;
  return Taken::Yes;
}

Taken TakeChip(std::string_view value, UartVariant& variant, std::string& why) {
  if (value == "8250") {
    variant = UartVariant::Uart8250;
  } else if (value == "16450" || value == "8250a") {
    variant = UartVariant::Uart16450;
  } else if (value == "16550") {
    variant = UartVariant::Uart16550;
  } else if (value == "16550a") {
    variant = UartVariant::Uart16550A;
  } else {
    why = MustBeOneOf(LineOption::Chip);
    return Taken::Bad;
  }
  return Taken::Yes;
}

// A hexadecimal address, written 3F8, 0x3F8 or 3F8h.
Taken TakeBase(std::string_view value, std::uint16_t& base, std::string& why) {
  if (value.starts_with("0x")) value.remove_prefix(2);
  if (value.ends_with('h')) value.remove_suffix(1);
  std::uint32_t n = 0;
  if (!ParseNumber(value, 16, n) || n == 0 || n > 0xFFF8) {
    why = "base must be a hexadecimal I/O address from 1 to FFF8";
    return Taken::Bad;
  }
  base = static_cast<std::uint16_t>(n);
  return Taken::Yes;
}

Taken TakeIrq(std::string_view value, std::uint8_t& irq, std::string& why) {
  std::uint32_t n = 0;
  const Taken taken = TakeDecimal(value, 1, 15, n, "irq must be 1 to 15", why);
  if (taken == Taken::Yes) irq = static_cast<std::uint8_t>(n);
  return taken;
}

Taken TakeTerm(std::string_view value, TermProfile& term, std::string& why) {
  if (value == "ansi") {
    term = TermProfile::Ansi;
  } else if (value == "vt") {
    term = TermProfile::Vt;
  } else if (value == "auto") {
    term = TermProfile::Auto;
  } else {
    why = MustBeOneOf(LineOption::Term);
    return Taken::Bad;
  }
  return Taken::Yes;
}

// A loopback's carrier is on or off; any other value makes the word no
// option of the line.
Taken TakeCarrier(std::string_view value, bool& carrier) {
  if (value != "on" && value != "off") return Taken::NoOption;
  carrier = value == "on";
  return Taken::Yes;
}

Taken TakePath(const OptionItem& item, std::string& path, std::string& why) {
  if (item.path.empty()) {
    why = item.name + " needs a file name";
    return Taken::Bad;
  }
  path = std::string(item.path);
  return Taken::Yes;
}

Taken Apply(LineOption option, const OptionItem& item, ComPortSetting& s, std::string& why) {
  LinkOptions& link = s.link;
  switch (option) {
    case LineOption::Chip:
      return TakeChip(item.value, s.uart.variant, why);
    case LineOption::Base:
      return TakeBase(item.value, s.uart.base, why);
    case LineOption::Irq:
      return TakeIrq(item.value, s.uart.irq, why);
    case LineOption::Baud:
      return TakeDecimal(item.value, 2, 115200, s.baud, "baud must be 2 to 115200", why);
    case LineOption::Paced:
      s.uart.paced = true;
      return Taken::Yes;
    case LineOption::Trace:
      return TakePath(item, s.tracePath, why);
    case LineOption::Telnet:
      link.telnet = true;
      return Taken::Yes;
    case LineOption::Utf8:
    case LineOption::Cp437:
      link.utf8 = option == LineOption::Utf8;
      link.charsetGiven = true;
      return Taken::Yes;
    case LineOption::Term:
      return TakeTerm(item.value, link.term, why);
    case LineOption::Stall:
      return TakeDecimal(item.value, 0, 86400, link.stallSeconds,
                         "stall must be 0 to 86400 seconds", why);
    case LineOption::TypeWait:
      return TakeDecimal(
          item.value, 0, MaxTypeWaitMs, link.typeWaitMs,
          "ttype-wait must be 0 to " + std::to_string(MaxTypeWaitMs) + " milliseconds", why);
    case LineOption::Record:
      return TakePath(item, s.recordPath, why);
    case LineOption::Lines:
      return TakePath(item, s.linesPath, why);
    case LineOption::Carrier:
      return TakeCarrier(item.value, s.carrier);
    case LineOption::Hangup:
      return TakeDecimal(item.value, 1, std::numeric_limits<std::uint32_t>::max(), s.hangupAfter,
                         "hangup must be a number of bytes from 1", why);
    case LineOption::Clocal:
      link.clocal = true;
      return Taken::Yes;
    case LineOption::Wait:
      return TakeDecimal(item.value, 1, 86400, link.waitSeconds, "wait must be 1 to 86400 seconds",
                         why);
    case LineOption::Timeout:
      return TakeDecimal(item.value, 1, 3600, link.connectSeconds,
                         "timeout must be 1 to 3600 seconds", why);
  }
  return Taken::NoOption;
}

// Whether the option, written so, is one of this kind's.
bool Fits(const LineOptionInfo& row, const OptionItem& item, LineKind kind) {
  if (!row.kinds.Has(kind)) return false;
  switch (row.form) {
    case OptionForm::Flag:
      return !item.hasValue;
    case OptionForm::Value:
      return true;
    case OptionForm::Path:
      return item.hasValue;
  }
  return false;
}

// The options after the kind, each ended by a comma or the value's end; an
// empty one is no option either.
bool TakeOptions(std::string_view list, ComPortSetting& setting, std::string& why) {
  bool typeWaitGiven = false;
  for (;;) {
    const std::size_t next = list.find(',');
    const OptionItem item = SplitOption(list.substr(0, next));
    const LineOptionInfo* row = LineOptionNamed(item.name);
    const Taken taken = row != nullptr && Fits(*row, item, setting.kind)
                            ? Apply(row->option, item, setting, why)
                            : Taken::NoOption;
    if (taken == Taken::Bad) return false;
    if (taken == Taken::NoOption) {
      why = "unknown option \"" + item.text + "\" for " + std::string(LineKindName(setting.kind)) +
            " (known: " + LineOptionNames(setting.kind) + ")";
      return false;
    }
    typeWaitGiven = typeWaitGiven || row->option == LineOption::TypeWait;
    if (next == std::string_view::npos) break;
    list.remove_prefix(next + 1);
  }
  if (typeWaitGiven && !setting.link.telnet) {
    why = "ttype-wait is the wait for a telnet caller's terminal type: it needs telnet";
    return false;
  }
  return true;
}

}  // namespace

std::optional<ComPortSetting> ParseComSetting(int port, std::string_view value, std::string& why) {
  ComPortSetting setting;
  setting.value = std::string(value);
  setting.uart.base = StandardComBase[port & 7];
  setting.uart.irq = StandardComIrq[port & 7];
  const std::size_t comma = value.find(',');
  if (!TakeKind(value.substr(0, comma), setting, why)) return std::nullopt;
  if (comma != std::string_view::npos && !TakeOptions(value.substr(comma + 1), setting, why)) {
    return std::nullopt;
  }
  return setting;
}

}  // namespace platform
