// What is plugged into the COM ports of the emulated PC: the settings
// KELVARIN_COM1 .. KELVARIN_COM8, each `KIND[:ARGS][,OPTION...]`, attach a
// UART at that port's standard address with its line side on a link.
//
//   kinds    loopback              swallows what is sent, keeps carrier
//            tcp-listen:HOST:PORT  waits for one caller to connect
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
//            stall=SECONDS         a caller who takes nothing for that long
//                                  is gone (default 120, 0: never; not loopback)
//            clocal                the device has no modem lines (tty only)
//            trace=PATH            the chip's register writes, interrupt line and
//                                  traffic, stamped with emulated time, to PATH
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/links/stream.h"
#include "platform/pc/fossil_service.h"
#include "platform/pc/machine.h"
#include "platform/pc/uart16550.h"

namespace platform {

// COM1 .. COM8 as the settings place them (COM3 and COM4 at their AT
// addresses).
constexpr std::uint16_t StandardComBase[8] = {0x03F8, 0x02F8, 0x03E8, 0x02E8,
                                              0x4220, 0x4228, 0x5220, 0x5228};
constexpr std::uint8_t StandardComIrq[8] = {4, 3, 4, 3, 3, 3, 3, 3};

struct ComPortSetting {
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

using SettingLookup = std::function<std::optional<std::string>(std::string_view)>;

// Attaches every COM port that the settings ask for; a bad value, or a link
// that cannot be set up (a port in use, a device missing), ends the program
// through SettingError. All links are set up before a listening one waits
// for its caller. Returns how many were attached.
int AttachComPorts(Machine& machine, const SettingLookup& lookup);

// Whether a setting puts the caller's line on standard input and output
// (kind `stdio`), so that the local screen keeps off stdout. Only the kind
// is looked at: a bad value is reported by the machine's start.
bool CallerLineOnStdout(const SettingLookup& lookup);
bool CallerLineOnStdout();

// Parses the value of KELVARIN_FOSSIL: COM port numbers 1 to 8 separated by
// commas ("1", "1,2"); the result is 0 for COM1. On a bad value, nothing and
// the reason in why.
std::optional<std::vector<std::uint8_t>> ParseFossilSetting(std::string_view value,
                                                            std::string& why);

// Loads the service onto the machine when KELVARIN_FOSSIL asks for it, for
// the ports it lists; each of them must have something attached through its
// KELVARIN_COMn. A bad value ends the program through SettingError. Null
// when the setting is not there: INT 14h then stays the BIOS's IRET.
FossilService* LoadFossilService(Machine& machine, const SettingLookup& lookup);

// Puts the local screen's video BIOS on the machine: INT 10h function 01h
// (set cursor type, CH start and CL end line), which the door calls at its
// end, reaches the text screen.
void InstallVideoBios(Machine& machine);

// Builds the program's machine on the real clock with its COM ports and,
// when KELVARIN_FOSSIL asks for it, the FOSSIL service, and makes it
// current. Called again (a program run in-process once more), it
// builds a fresh one.
Machine& StartMachine();

}  // namespace platform
