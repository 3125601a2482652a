// text:FILE, the figures a sysop writes by hand: any text at all. It is
// read as figures or refused with a fault on a line of the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/figures_checks.h"
#include "host/figures.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const host::FiguresRead read = host::ParseTextFigures("figures.txt", text);
  CheckFiguresRead(read);
  if (read.fault) {
    std::size_t lines = 1;
    for (const char c : text) lines += c == '\n' ? 1 : 0;
    if (read.fault->file != "figures.txt" || read.fault->line < 1 ||
        static_cast<std::size_t>(read.fault->line) > lines) {
      std::abort();
    }
  }
  return 0;
}
