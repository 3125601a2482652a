// `fd:N`: a descriptor the host hands over already connected to the caller
// (a socket, usually; a pipe or terminal works too). The host keeps its own
// copy: at the end the descriptor is left open, with its flags as they were.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/links/stream.h"

namespace platform {

class FdLink final : public StreamLink {
 public:
  // Null, with the reason in why, when N is not a number or not open.
  static std::unique_ptr<FdLink> Open(std::string_view args, const Clock& clock,
                                      const LinkOptions& options, std::string& why);
  FdLink(const Clock& clock, const LinkOptions& options, int fd);
};

}  // namespace platform
