// Settings for a test, from a table of names and values, as the
// environment would give them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/settings.h"

namespace platform {

inline SettingSource MapSettings(std::map<std::string, std::string> values) {
  SettingSource source;
  for (const auto& entry : values) source.names.push_back(entry.first);
  source.lookup = [values =
                       std::move(values)](std::string_view name) -> std::optional<std::string> {
    const auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
  return source;
}

}  // namespace platform
