// The emulated PC's own settings, read from the environment the way a PC has
// jumpers and a BIOS setup. A bad value is never ignored: it is reported on
// stderr with the setting's name and value, and the program ends with exit
// code 1 before the door starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/uart_registers.h"

namespace platform {

// ---- the parts a wing is built from ----------------------------------------

// A chip of the 8250 family as it sits on its card: the address, the IRQ
// line, which member of the family it is, and whether it shifts characters
// at the programmed rate.
struct UartConfig {
  std::uint16_t base = 0x3F8;
  std::uint8_t irq = 4;
  UartVariant variant = UartVariant::Uart16550A;
  bool paced = false;
};

// The caller's line as its options ask for it.
struct LinkOptions {
  bool telnet = false;
  bool utf8 = false;                 // CP437 goes out as UTF-8
  bool clocal = false;               // a serial device without modem lines
  std::uint32_t stallSeconds = 120;  // 0: a caller never counts as gone for being slow
};

// The value of a setting, or nothing when it is not set (an empty value
// counts as not set).
std::optional<std::string> Setting(std::string_view name);

// A setting's words (kinds, options, modes, a dump file's extension) are
// read without regard to case: s with A-Z in lower case.
std::string LowerAscii(std::string_view s);

}  // namespace platform
