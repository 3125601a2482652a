#include "console/text_utils.h"

#include <optional>

#include "platform/dos/file.h"
#include "platform/dos/runtime.h"
#include "platform/dos/val.h"

namespace console {

bool FileExists(std::string_view name) {
  std::uint16_t error = 0;
  const std::uint8_t attributes = platform::GetFileAttributes(name.substr(0, 79), error);
  return error == 0 &&
         (attributes & (platform::attr::Directory | platform::attr::VolumeLabel)) == 0;
}

std::uint16_t TextToNumber(std::string_view text) {
  if (text.empty()) return 0;
  const std::optional<std::int32_t> value = platform::Val(text);
  return value ? static_cast<std::uint16_t>(*value) : 0;
}

platform::Text NumberText(std::int32_t value, std::uint8_t width) {
  const std::string digits = std::to_string(value);
  platform::Text text;
  for (std::size_t n = digits.size(); n < width; ++n) text.Append(' ');
  text.Append(digits);
  return text;
}

platform::Text UpperText(std::string_view text) {
  platform::Text upper(text);
  for (std::size_t i = 0; i < upper.Length(); ++i) {
    if (upper[i] >= 'a' && upper[i] <= 'z') upper[i] = static_cast<char>(upper[i] - 'a' + 'A');
  }
  return upper;
}

void SetFileMode(bool othersMayRead, bool othersMayWrite) {
  // Sharing field (bits 4-6): 1 deny all, 2 deny write, 3 deny read, 4 deny
  // none; the access field stays 2, read and write.
  std::uint8_t sharing = 1;
  if (othersMayRead && othersMayWrite) {
    sharing = 4;
  } else if (othersMayRead) {
    sharing = 2;
  } else if (othersMayWrite) {
    sharing = 3;
  }
  platform::SetFileModeByte(static_cast<std::uint8_t>(sharing << 4 | 2));
}

}  // namespace console
