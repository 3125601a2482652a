// The vt terminal profile on any bytes the door may send: what it puts on
// the line, drawn by libvterm as an xterm-class terminal draws it, must show
// the caller's rows exactly as the local screen shows them (character,
// colour, brightness, blink), and the terminal's cursor must stand where the
// local cursor stands whenever that is on the caller's rows. The first byte
// picks the local screen's rows (25 or 50), the second the caller's window
// (25 rows, or a smaller one NAWS reported); the rest is the door's stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "console/ansi_emulator.h"
#include "console/vt_profile.h"
#include "console/vterm_fixture.h"
#include "platform/dos/runtime.h"
#include "platform/screen/text_screen.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Before the first byte the profile has sent nothing: the caller's screen
  // is still whatever it was.
  if (size < 3) return 0;
  const std::uint8_t localRows = (data[0] & 1) != 0 ? 50 : 25;
  const int windowRows = (data[1] & 1) != 0 ? 24 : 25;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);

  platform::SetSleepHook([](std::uint32_t) { std::abort(); });
  console::SetBellClock([] { return std::uint64_t{0}; });
  platform::ResetScreen(localRows);
  console::StartConsole();
  console::StartEmulator();
  console::EmulateText(stream);

  console::VtProfile profile(localRows);
  if (windowRows != 25) profile.CallerWindow(80, static_cast<std::uint16_t>(windowRows));
  platform::LineBytes line;
  for (const char ch : stream) profile.Put(static_cast<std::uint8_t>(ch), line);
  console::VtermScreen terminal(80, windowRows);
  terminal.Write(line.View());

  const platform::TextScreen& local = platform::Screen();
  if (!terminal.Differences(local, windowRows).empty()) std::abort();
  if (local.WhereY() <= windowRows &&
      terminal.Cursor() != std::pair<int, int>{local.WhereX(), local.WhereY()}) {
    std::abort();
  }
  console::SilenceBell();
  platform::SetSleepHook(nullptr);
  return 0;
}
