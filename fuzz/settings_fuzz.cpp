// Every KELVARIN_* setting as a sysop or a host may give it, through the one
// settings reader with a source made of the input, and the readers of one
// value the tools use: a COM port's line setting, a HOST:PORT, the FOSSIL list,
// a dump's name. The first byte picks which. A value is taken or refused
// with a reason; what is taken is inside the ranges kelvarin(1) gives, and a
// message never carries a control byte of the value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/text_checks.h"
#include "platform/base/com_setting.h"
#include "platform/base/settings.h"

namespace {

void CheckPort(const platform::ComPortSetting& port) {
  if (port.uart.irq < 1 || port.uart.irq > 15 || port.uart.base == 0 || port.baud < 2 ||
      port.baud > 115200 || port.link.stallSeconds > 86400 || port.link.waitSeconds > 86400 ||
      port.link.connectSeconds < 1 || port.link.connectSeconds > 3600) {
    std::abort();
  }
}

// "NAME=VALUE" lines; a line without "=" names a setting that is set empty.
void ReadAll(std::string_view text) {
  std::map<std::string, std::string, std::less<>> values;
  std::vector<std::string> names;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::size_t equals = line.find('=');
    const std::string name(line.substr(0, equals));
    if (values.count(name) != 0) continue;
    values[name] =
        equals == std::string_view::npos ? std::string() : std::string(line.substr(equals + 1));
    names.push_back(name);
  }
  const platform::SettingsRead read = platform::ReadSettings(
      [&values](std::string_view name) -> std::optional<std::string> {
        const auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
      },
      names);
  if (read.fault) {
    if (read.fault->why.empty() || read.fault->name.empty()) std::abort();
    return;
  }
  const platform::Settings& s = read.settings;
  if (s.screen.rows != 25 && s.screen.rows != 43 && s.screen.rows != 50) std::abort();
  for (const auto& port : s.com) {
    if (port) CheckPort(*port);
  }
  for (const std::uint8_t fossil : s.fossilPorts) {
    if (fossil >= 8 || !s.com[fossil]) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view value(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::string why;
  switch (data[0] % 4) {
    case 0:
      ReadAll(value);
      break;
    case 1: {
      const auto port = platform::ParseComSetting(data[1] % 8, value, why);
      if (port) {
        CheckPort(*port);
      } else if (why.empty()) {
        std::abort();
      }
      break;
    }
    case 2: {
      const bool listening = (data[1] & 1) != 0;
      std::string host;
      std::uint16_t port = 0;
      if (platform::SplitHostPort(value, listening, host, port, why)) {
        if (!listening && (host.empty() || port == 0)) std::abort();
      } else if (why.empty()) {
        std::abort();
      }
      break;
    }
    default: {
      const auto ports = platform::ParseFossilSetting(value, why);
      if (ports) {
        for (const std::uint8_t p : *ports) {
          if (p >= 8) std::abort();
        }
      } else if (why.empty()) {
        std::abort();
      }
      static_cast<void>(platform::DumpFormatFor(value));
      if (HasControl(platform::EscapeControls(value))) std::abort();
      break;
    }
  }
  return 0;
}
