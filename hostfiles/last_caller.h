// The caller log LASTCALL.DAT. The statistics run reads its first record
// whole, so the file must hold one, but no byte of it is used.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace hostfiles {

class LastCallerRecord {
 public:
  static constexpr std::size_t Size = 124;
  static constexpr std::string_view FileName = "LASTCALL.DAT";

  LastCallerRecord() = default;

  std::span<const std::uint8_t, Size> Bytes() const { return bytes_; }
  std::span<std::uint8_t, Size> Data() { return bytes_; }

 private:
  std::array<std::uint8_t, Size> bytes_{};
};

}  // namespace hostfiles
