// The local ANSI emulator on any bytes: a caller's name, a template, a host
// file's text reach it. The screen must stay whole, the cursor on it, and no
// text may make the door wait.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "console/ansi_emulator.h"
#include "platform/dos/runtime.h"
#include "platform/screen/text_screen.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::SetSleepHook([](std::uint32_t) { std::abort(); });
  console::SetBellClock([] { return std::uint64_t{0}; });
  platform::TextScreen& screen = platform::Screen();
  screen.SetTextMode(screen.VideoMode());
  console::StartConsole();
  console::StartEmulator();
  // Split in two texts: a sequence may straddle them.
  const std::size_t half = size / 2;
  console::EmulateText(std::string_view(reinterpret_cast<const char*>(data), half));
  console::EmulateText(std::string_view(reinterpret_cast<const char*>(data) + half, size - half));
  if (screen.WhereX() < 1 || screen.WhereX() > screen.Columns() || screen.WhereY() < 1 ||
      screen.WhereY() > screen.Rows()) {
    std::abort();
  }
  console::SilenceBell();
  return 0;
}
