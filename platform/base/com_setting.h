// One COM port's setting, KELVARIN_COM1 .. KELVARIN_COM8: what is plugged
// into that port of the emulated PC, `KIND[:ARGS][,OPTION...]`, a UART at
// that port's standard address with its line side on a link. The kinds and
// the options, with their forms, defaults and the kinds each option is for,
// are the tables of line_kinds.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/line_kinds.h"
#include "platform/base/uart_registers.h"

namespace platform {

// A chip of the 8250 family as it sits on its card: the address, the IRQ
// line, which member of the family it is, and whether it shifts characters
// at the programmed rate.
struct UartConfig {
  std::uint16_t base = 0x3F8;
  std::uint8_t irq = 4;
  UartVariant variant = UartVariant::Uart16550A;
  bool paced = false;
};

// What the caller's terminal is sent: the door's bytes as they are, for
// terminals with the PC's meanings (BBS terminals), or the same picture
// rewritten for a VT/xterm-class terminal. Auto is a choice not yet made.
enum class TermProfile : std::uint8_t { Auto, Ansi, Vt };

// The caller's line as its options ask for it.
struct LinkOptions {
  bool telnet = false;
  bool utf8 = false;          // CP437 goes out as UTF-8
  bool charsetGiven = false;  // utf8 or cp437 was given: term=auto keeps to it
  TermProfile term = TermProfile::Auto;
  bool clocal = false;                // a serial device without modem lines
  std::uint32_t stallSeconds = 120;   // 0: a caller never counts as gone for being slow
  std::uint32_t waitSeconds = 0;      // tcp-listen: how long to wait for a caller; 0: for ever
  std::uint32_t connectSeconds = 10;  // tcp: how long a connection may take to be made
  // telnet: how long the caller's terminal is given to name its type before
  // the door's screen starts.
  std::uint32_t typeWaitMs = 500;
  std::string lockDir = "/var/lock";  // tty: where the ports' lock files are
};

// The longest ttype-wait= a sysop can ask for: the screen waits that long
// for a client that never answers.
constexpr std::uint32_t MaxTypeWaitMs = 5000;

// COM1 .. COM8 as the settings place them (COM3 and COM4 at their AT
// addresses).
constexpr std::uint16_t StandardComBase[8] = {0x03F8, 0x02F8, 0x03E8, 0x02E8,
                                              0x4220, 0x4228, 0x5220, 0x5228};
constexpr std::uint8_t StandardComIrq[8] = {4, 3, 4, 3, 3, 3, 3, 3};

struct ComPortSetting {
  std::string value;  // as it was given, for messages about it
  LineKind kind = LineKind::Loopback;
  std::string args;  // what follows the kind's colon, as given
  UartConfig uart;
  std::uint32_t baud = 38400;
  // A loopback that shows a test or a sysop what the door did on the line.
  std::string recordPath;
  std::string linesPath;
  bool carrier = true;
  std::uint32_t hangupAfter = 0;  // 0: never
  LinkOptions link;
  std::string tracePath;
};

// Parses the value of KELVARIN_COM<port + 1>; on a bad value, nothing and
// the reason in why.
std::optional<ComPortSetting> ParseComSetting(int port, std::string_view value, std::string& why);

// HOST:PORT or [IPV6]:PORT. A listening address may give its host as "*"
// (every address: host comes back empty) and may ask for port 0 (any free
// port); no address may leave the host out.
bool SplitHostPort(std::string_view args, bool listening, std::string& host, std::uint16_t& port,
                   std::string& why);

}  // namespace platform
