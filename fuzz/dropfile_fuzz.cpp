// The drop files of today's hosts (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF,
// CHAIN.TXT), any text under any of their names or under a name that is
// none of theirs (the format then read from the content). The first byte
// picks the name, the second the door's node and whether a FOSSIL serves
// COM1. A file is read or refused with a fault that names it and says what
// was expected; what is read makes a door information record whose texts
// fit their fields and carry no control byte to the caller's screen.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/text_checks.h"
#include "host/bridge.h"
#include "host/drop_file.h"
#include "hostfiles/door_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  constexpr std::string_view Names[] = {"DOOR32.SYS",   "door.sys",  "DORINFO1.DEF",
                                        "DORINFO0.DEF", "chain.txt", "drop.txt"};
  const std::string_view name = Names[data[0] % 6];
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
  const host::DropRead read = host::ParseDropFile(name, text);
  if (read.file.has_value() == read.fault.has_value()) std::abort();
  if (read.fault) {
    if (read.fault->file != name || read.fault->problem.empty() || read.fault->line < 0) {
      std::abort();
    }
    static_cast<void>(host::FaultText(*read.fault));
    return 0;
  }
  const host::DropFile& drop = *read.file;
  if (host::FormatFromName(name) && host::FormatFromName(name) != drop.format) std::abort();
  const auto node = static_cast<std::uint8_t>(data[1] % 10);
  const hostfiles::DoorInfoRecord record = host::BuildDoorInfo(drop, node, (data[1] & 0x10) != 0);
  using Rooms = hostfiles::DoorInfoRecord::Rooms;
  const platform::Text user = record.UserName();
  const platform::Text location = record.UserLocation();
  if (user.Length() > Rooms::UserName || location.Length() > Rooms::UserLocation ||
      HasControl(user.View()) || HasControl(location.View()) || record.NodeNr() != node ||
      record.BaudRate() < 0) {
    std::abort();
  }
  if (HasControl(host::ToCp437(text))) std::abort();
  return 0;
}
