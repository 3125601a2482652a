#include "door/host_file.h"

#include "console/text_utils.h"
#include "door/flags.h"
#include "hostfiles/door_info.h"
#include "hostfiles/node_config.h"
#include "platform/dos/runtime.h"

namespace door {

namespace {
platform::Text NodeFileName(std::string_view base) {
  platform::Text name = BbsFileName(base);
  name.Append(console::NumberText(Flags().NodeNumber, 0));
  return name;
}
}  // namespace

platform::Text BbsFileName(std::string_view name) {
  platform::Text path(Flags().BbsDirectory);
  path.Append(name);
  return path;
}

platform::Text DoorInfoFileName() {
  return NodeFileName(hostfiles::DoorInfoRecord::FileNameBase);
}
platform::Text NodeConfigFileName() {
  return NodeFileName(hostfiles::NodeConfigRecord::FileNameBase);
}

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
