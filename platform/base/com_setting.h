// One COM port's setting, KELVARIN_COM1 .. KELVARIN_COM8: what is plugged
// into that port of the emulated PC, `KIND[:ARGS][,OPTION...]`, a UART at
// that port's standard address with its line side on a link.
//
//   kinds    loopback              swallows what is sent, keeps carrier
//            tcp-listen:HOST:PORT  waits for one caller to connect (HOST * for
//                                  every interface)
//            tcp:HOST:PORT         connects to the caller's side
//            fd:N                  an inherited descriptor, already connected
//            stdio                 standard input and output
//            tty:PATH              a serial device and its modem lines
//   options  chip=8250|16450|16550|16550a   (default 16550a)
//            base=HEX              I/O base address (default: the port's own)
//            irq=N                 1 to 15 (default: the port's own)
//            baud=N                the rate the host left the chip set to,
//                                  8N1 (default 38400)
//            paced                 shift characters at that rate
//            record=PATH           loopback: every byte sent is written to PATH
//            lines=PATH            loopback: DTR/RTS as the host left them, then
//                                  every change, as "DTR=d RTS=r after N"
//            carrier=off           loopback: no carrier (the caller has gone)
//            hangup=N              loopback: carrier drops after N bytes sent
//            telnet                speak telnet on the line (not loopback)
//            utf8                  CP437 goes out as UTF-8 (not loopback)
//            cp437                 CP437 goes out as it is (the default), and
//                                  term=auto never picks a profile that
//                                  changes that
//            term=ansi|vt|auto     the caller's terminal profile (not loopback):
//                                  ansi sends the door's bytes as they are, vt
//                                  rewrites them for an xterm-class terminal
//                                  (UTF-8, explicit VT sequences), auto lets
//                                  a telnet line's negotiation choose and is
//                                  ansi elsewhere (default auto)
//            ttype-wait=MS         telnet: how long the caller's terminal is
//                                  given to name its type (default 500)
//            stall=SECONDS         a caller who takes nothing for that long
//                                  is gone (default 120, 0: never; not loopback)
//            clocal                the device has no modem lines (tty only)
//            wait=SECONDS          tcp-listen: nobody called within that time,
//                                  the door starts without carrier
//                                  (default: wait for ever)
//            timeout=SECONDS       tcp: the connection not made within that
//                                  time is an error (default 10)
//            trace=PATH            the chip's register writes, interrupt line and
//                                  traffic, stamped with emulated time, to PATH
//                                  (- for stderr)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
  std::string kind;
  std::string args;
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
