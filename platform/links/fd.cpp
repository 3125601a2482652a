#include "platform/links/fd.h"

#include <fcntl.h>

#include <charconv>

#include "platform/base/line_kinds.h"

namespace platform {

std::unique_ptr<FdLink> FdLink::Open(std::string_view args, const Clock& clock,
                                     const LinkOptions& options, std::string& why) {
  int fd = -1;
  const auto* end = args.data() + args.size();
  const auto r = std::from_chars(args.data(), end, fd);
  if (args.empty() || r.ec != std::errc() || r.ptr != end || fd < 0) {
    why = std::string(LineKindName(LineKind::Fd)) + " takes a descriptor number";
    return nullptr;
  }
  const int mode = ::fcntl(fd, F_GETFL);
  if (mode < 0) {
    why = "descriptor " + std::to_string(fd) + " is not open";
    return nullptr;
  }
  if ((mode & O_ACCMODE) != O_RDWR) {
    why = "descriptor " + std::to_string(fd) + " is not open for reading and writing";
    return nullptr;
  }
  return std::make_unique<FdLink>(clock, options, fd);
}

FdLink::FdLink(const Clock& clock, const LinkOptions& options, int fd)
    : StreamLink(clock, options) {
  Connect(fd, fd, false);
}

}  // namespace platform
