// synchronet:DIR's three files, each whatever the host's files hold: the
// first byte picks which. 0: ctrl/main.ini, 1: ctrl/dsts.ini, 2: the bytes
// of data/user/user.tab. Each is read or refused with a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/figures_checks.h"
#include "host/figures_synchronet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  host::HostFigures figures;
  std::optional<host::FiguresFault> fault;
  switch (data[0] % 3) {
    case 0: {
      std::string dataDir;
      fault = host::ReadSynchronetMain("main.ini", rest, figures, dataDir);
      break;
    }
    case 1:
      fault =
          host::ReadSynchronetStats("dsts.ini", rest, platform::DosDate{2026, 3, 14, 6}, figures);
      break;
    default:
      fault = host::ReadSynchronetUsers("user.tab", rest, figures);
      break;
  }
  CheckFiguresPart(fault, figures, host::HostEncoding::Utf8OrCp437);
  return 0;
}
