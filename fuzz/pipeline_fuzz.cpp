// A template line through the whole output pipeline (pipe codes, @X codes,
// macros, the emulator, the screen), in local mode, as the door sends each
// line of its template. No line may make the door wait: a sleep of any
// length is a finding, so is a cursor off the screen. A macro that reads a
// host file that is not there ends the run with its run-time error, as it
// should; the run time catches that.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "console/ansi_emulator.h"
#include "door/flags.h"
#include "door/kit.h"
#include "door/output.h"
#include "fuzz/local_door.h"
#include "platform/dos/runtime.h"
#include "platform/screen/text_screen.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  RunLocalDoorForFuzzing([&] {
    // The door sends its template a line (at most 255 characters) at a time.
    for (std::size_t at = 0; at < bytes.size(); at += 255) {
      door::SendLine(platform::Text(bytes.substr(at, 255)));
    }
  });
  return 0;
}
