// The open of a DOS file under the sharing rules of SHARE, between every
// process that opens files through this layer (the rules: sharing.cpp).
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// The sharing field of the DOS open mode (bits 4-6).
namespace share {
constexpr std::uint8_t Compatibility = 0;
constexpr std::uint8_t DenyAll = 1;
constexpr std::uint8_t DenyWrite = 2;
constexpr std::uint8_t DenyRead = 3;
constexpr std::uint8_t DenyNone = 4;
}  // namespace share

struct OpenRequest {
  bool read = true;
  bool write = false;
  std::uint8_t sharing = share::Compatibility;
};

// Opens the plain file a DOS name stands for, with the request's access and
// sharing. Returns 0 with fd set, or the DOS error code (2, 3, 4, 5) with fd
// at -1.
std::uint16_t OpenDosFile(std::string_view dosName, const OpenRequest& rq, int& fd);

}  // namespace platform
