#include "door/host_file.h"

#include "console/text_utils.h"
#include "platform/dos/runtime.h"

namespace door {

bool OpenHostFile(platform::RecordFile& file, std::string_view name, std::size_t recordSize,
                  bool othersMayRead) {
  console::SetFileMode(othersMayRead, false);
  file.Assign(name);
  for (int attempt = 0; attempt < OpenAttempts; ++attempt) {
    file.Reset(recordSize);
    if (platform::IOResult() == 0) return true;
  }
  return false;
}

}  // namespace door
