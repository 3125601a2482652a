// mystic:DIR's three files, each whatever the host's files hold: the first
// byte picks which. 0: mystic.dat, 1: history.dat, 2: users.dat. Each is
// read or refused with a fault, by the record layouts of Mystic 1.10.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/figures_checks.h"
#include "host/figures_mystic.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  host::HostFigures figures;
  std::optional<host::FiguresFault> fault;
  switch (data[0] % 3) {
    case 0: {
      std::string systemPath;
      std::string dataPath;
      fault = host::ReadMysticConfig("mystic.dat", rest, figures, systemPath, dataPath);
      if (!fault && (systemPath.size() > 80 || dataPath.size() > 80)) std::abort();
      break;
    }
    case 1:
      fault =
          host::ReadMysticHistory("history.dat", rest, platform::DosDate{2026, 3, 14, 6}, figures);
      break;
    default:
      fault = host::ReadMysticUsers("users.dat", rest, figures);
      break;
  }
  CheckFiguresPart(fault, figures, host::HostEncoding::Cp437);
  return 0;
}
