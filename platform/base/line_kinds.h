// What can be plugged into a COM port of the emulated PC, and the options
// of its line, each described once. KELVARIN_COMn is
// `KIND[:ARGS][,OPTION...]`: the settings reader takes the words from these
// tables, the board opens each kind the way its row says, and --check, the
// log line, the bridge from a host's drop file and --help name them from
// here; a test holds the manual page to the same rows. Only these tables
// spell a kind's name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The kinds, in the order of their rows in LineKinds. A switch over a
// LineKind has no default, so that a kind added here is a compile error
// (-Wswitch) at every place that must decide what to do with it.
enum class LineKind : std::uint8_t { Loopback, TcpListen, Tcp, Fd, Stdio, Tty };

// What follows the kind's colon.
enum class LineArgument : std::uint8_t {
  None,           // the kind alone
  ListenAddress,  // HOST:PORT to listen on; HOST * for every interface, PORT 0 any free one
  Address,        // HOST:PORT to connect to
  Descriptor,     // N, a descriptor the host left open
  DevicePath,     // PATH of a serial device
};

// How the board makes the line.
enum class LineOpening : std::uint8_t {
  Loopback,  // inside the machine: nothing is opened and no caller is reached
  Stream,    // a link to a caller, opened by the board before the door starts
};

struct LineKindInfo {
  LineKind kind;
  std::string_view name;
  LineArgument argument;
  LineOpening opening;
  std::string_view description;  // one line, for --help
  // What --check says a run would do with it; the argument follows.
  std::string_view check;
};

inline constexpr std::array<LineKindInfo, 6> LineKinds = {{
    {LineKind::Loopback, "loopback", LineArgument::None, LineOpening::Loopback,
     "swallows what is sent and keeps carrier: nobody on the line",
     "a loopback line (nothing reaches a caller)"},
    {LineKind::TcpListen, "tcp-listen", LineArgument::ListenAddress, LineOpening::Stream,
     "waits for one caller to connect (HOST * for every interface, PORT 0 any free one)",
     "would listen for one caller on "},
    {LineKind::Tcp, "tcp", LineArgument::Address, LineOpening::Stream,
     "connects to the caller's side", "would connect to "},
    {LineKind::Fd, "fd", LineArgument::Descriptor, LineOpening::Stream,
     "a socket the host hands over already connected, as descriptor N",
     "would use the inherited descriptor "},
    {LineKind::Stdio, "stdio", LineArgument::None, LineOpening::Stream,
     "the caller is on standard input and output", "would use standard input and output"},
    {LineKind::Tty, "tty", LineArgument::DevicePath, LineOpening::Stream,
     "a serial device and its modem lines", "would open the serial device "},
}};

struct LineArgumentInfo {
  LineArgument argument;
  std::string_view form;  // as the setting writes it after the colon
  std::string_view what;  // for the message that asks for it
};

inline constexpr std::array<LineArgumentInfo, 5> LineArguments = {{
    {LineArgument::None, "", ""},
    {LineArgument::ListenAddress, "HOST:PORT", "an address"},
    {LineArgument::Address, "HOST:PORT", "an address"},
    {LineArgument::Descriptor, "N", "a descriptor number"},
    {LineArgument::DevicePath, "PATH", "a device path"},
}};

// Rows are looked up by their enum's value: each table lists them in order.
constexpr bool RowsInOrder() {
  for (std::size_t i = 0; i < LineKinds.size(); ++i) {
    if (static_cast<std::size_t>(LineKinds[i].kind) != i) return false;
  }
  for (std::size_t i = 0; i < LineArguments.size(); ++i) {
    if (static_cast<std::size_t>(LineArguments[i].argument) != i) return false;
  }
  return true;
}
static_assert(RowsInOrder());

constexpr const LineKindInfo& LineKindOf(LineKind kind) {
  return LineKinds[static_cast<std::size_t>(kind)];
}
constexpr const LineArgumentInfo& LineArgumentOf(LineArgument argument) {
  return LineArguments[static_cast<std::size_t>(argument)];
}
constexpr std::string_view LineKindName(LineKind kind) {
  return LineKindOf(kind).name;
}

// A kind's word as a setting writes it, with its argument's form:
// "tcp-listen:HOST:PORT", "stdio".
std::string LineKindTerm(LineKind kind);
// The kind a setting's word names (already in lower case); nothing for a
// word that is no kind.
std::optional<LineKind> LineKindNamed(std::string_view name);
// Every kind's name, in the table's order: "loopback, tcp-listen, ...".
std::string LineKindNames();

// A set of kinds: the ones an option is for.
class LineKindSet {
 public:
  constexpr LineKindSet() = default;
  constexpr explicit LineKindSet(LineKind kind) : bits_(Bit(kind)) {}
  // The kinds the board opens in that way.
  static constexpr LineKindSet Opened(LineOpening opening) {
    LineKindSet set;
    for (const LineKindInfo& row : LineKinds) {
      if (row.opening == opening) set.bits_ |= Bit(row.kind);
    }
    return set;
  }
  static constexpr LineKindSet Every() {
    return Opened(LineOpening::Loopback) | Opened(LineOpening::Stream);
  }
  constexpr bool Has(LineKind kind) const { return (bits_ & Bit(kind)) != 0; }
  constexpr LineKindSet operator|(LineKindSet other) const {
    LineKindSet set;
    set.bits_ = static_cast<std::uint8_t>(bits_ | other.bits_);
    return set;
  }
  constexpr bool operator==(const LineKindSet&) const = default;

 private:
  static constexpr std::uint8_t Bit(LineKind kind) {
    return static_cast<std::uint8_t>(1U << static_cast<unsigned>(kind));
  }
  std::uint8_t bits_ = 0;
};
static_assert(LineKinds.size() <= 8, "a LineKindSet has a bit for each kind");

// The options, in the order the reader lists them when it refuses one.
enum class LineOption : std::uint8_t {
  Chip,
  Base,
  Irq,
  Baud,
  Paced,
  Trace,
  Telnet,
  Utf8,
  Cp437,
  Term,
  Stall,
  TypeWait,
  Record,
  Lines,
  Carrier,
  Hangup,
  Clocal,
  Wait,
  Timeout,
};

// How an option is written.
enum class OptionForm : std::uint8_t {
  Flag,   // the name alone; with "=" it is no option of the line
  Value,  // name=VALUE; the name alone stands for an empty value, which none takes
  Path,   // name=PATH, the path in its own letter case; the name alone is no option
};

struct LineOptionInfo {
  LineOption option;
  std::string_view name;
  OptionForm form;
  std::string_view value;        // the value's form ("N", "ansi|vt|auto"); empty for a flag
  LineKindSet kinds;             // the kinds that take it
  std::string_view byDefault;    // what holds when it is not given; empty when nothing does
  std::string_view description;  // one line, for --help
};

// The lines to a caller, which take the options of a caller's line.
inline constexpr LineKindSet CallerLines = LineKindSet::Opened(LineOpening::Stream);

inline constexpr std::array<LineOptionInfo, 19> LineOptions = {{
    {LineOption::Chip, "chip", OptionForm::Value, "8250|16450|16550|16550a", LineKindSet::Every(),
     "16550a", "which UART of the 8250 family sits on the card"},
    {LineOption::Base, "base", OptionForm::Value, "HEX", LineKindSet::Every(), "the port's own",
     "the UART's I/O address, 1 to FFF8"},
    {LineOption::Irq, "irq", OptionForm::Value, "N", LineKindSet::Every(), "the port's own",
     "the UART's interrupt line, 1 to 15"},
    {LineOption::Baud, "baud", OptionForm::Value, "N", LineKindSet::Every(), "38400",
     "the rate the host left the chip set to, 8N1, 2 to 115200"},
    {LineOption::Paced, "paced", OptionForm::Flag, "", LineKindSet::Every(), "",
     "shift characters out at that rate, not as fast as the line takes them"},
    {LineOption::Trace, "trace", OptionForm::Path, "FILE", LineKindSet::Every(), "",
     "the chip's register accesses, interrupt line and traffic, stamped with emulated "
     "time, to FILE (- for standard error)"},
    {LineOption::Telnet, "telnet", OptionForm::Flag, "", CallerLines, "",
     "speak telnet on the line"},
    {LineOption::Utf8, "utf8", OptionForm::Flag, "", CallerLines, "", "CP437 goes out as UTF-8"},
    {LineOption::Cp437, "cp437", OptionForm::Flag, "", CallerLines, "",
     "CP437 goes out as it is, as by default, and term=auto keeps to it"},
    {LineOption::Term, "term", OptionForm::Value, "ansi|vt|auto", CallerLines, "auto",
     "the caller's terminal profile: the door's bytes as they are, rewritten for an "
     "xterm-class terminal, or chosen by a telnet line's negotiation"},
    {LineOption::Stall, "stall", OptionForm::Value, "SECONDS", CallerLines, "120",
     "a caller who takes nothing for that long is gone; 0 never, at most 86400"},
    {LineOption::TypeWait, "ttype-wait", OptionForm::Value, "MS", CallerLines, "500",
     "with telnet: how long the caller's terminal is given to name its type, 0 to 5000"},
    {LineOption::Record, "record", OptionForm::Path, "FILE", LineKindSet(LineKind::Loopback), "",
     "every byte sent is written to FILE"},
    {LineOption::Lines, "lines", OptionForm::Path, "FILE", LineKindSet(LineKind::Loopback), "",
     "DTR and RTS as the host left them, then every change, to FILE"},
    {LineOption::Carrier, "carrier", OptionForm::Value, "on|off", LineKindSet(LineKind::Loopback),
     "on", "off: a line without carrier, the caller gone"},
    {LineOption::Hangup, "hangup", OptionForm::Value, "N", LineKindSet(LineKind::Loopback), "",
     "carrier drops after N bytes sent"},
    {LineOption::Clocal, "clocal", OptionForm::Flag, "", LineKindSet(LineKind::Tty), "",
     "the device has no modem lines: carrier counts as present"},
    {LineOption::Wait, "wait", OptionForm::Value, "SECONDS", LineKindSet(LineKind::TcpListen),
     "for ever", "nobody called within that time, the door starts without carrier; 1 to 86400"},
    {LineOption::Timeout, "timeout", OptionForm::Value, "SECONDS", LineKindSet(LineKind::Tcp), "10",
     "the connection not made within that time is an error; 1 to 3600"},
}};

constexpr bool OptionRowsInOrder() {
  for (std::size_t i = 0; i < LineOptions.size(); ++i) {
    if (static_cast<std::size_t>(LineOptions[i].option) != i) return false;
  }
  return true;
}
static_assert(OptionRowsInOrder());

constexpr const LineOptionInfo& LineOptionOf(LineOption option) {
  return LineOptions[static_cast<std::size_t>(option)];
}

// An option as a setting writes it: "chip=8250|16450|16550|16550a", "paced".
std::string LineOptionTerm(const LineOptionInfo& option);
// The option a word names (already in lower case), whatever its kinds.
const LineOptionInfo* LineOptionNamed(std::string_view name);
// The options kind takes, as a refusal lists them: "chip=, base=, ..., paced, ...".
std::string LineOptionNames(LineKind kind);

}  // namespace platform
