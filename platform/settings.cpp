#include "platform/settings.h"

#include <cstdio>
#include <cstdlib>

#include "platform/runtime.h"

namespace platform {

std::optional<std::string> Setting(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void SettingError(std::string_view name, std::string_view value, std::string_view why) {
  std::fprintf(stderr, "kelvarin: %.*s=%.*s: %.*s\n", static_cast<int>(name.size()), name.data(),
               static_cast<int>(value.size()), value.data(), static_cast<int>(why.size()),
               why.data());
  std::fflush(stderr);
  Halt(1);
}

}  // namespace platform
