// The board totals BBS.DAT: the call figures of the whole board. The
// statistics screen shows every field below; two text macros show the call
// counts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/dos/counted_string.h"

namespace hostfiles {

class BoardTotalsRecord {
 public:
  static constexpr std::size_t Size = 139;
  static constexpr std::string_view FileName = "BBS.DAT";

  struct Offsets {
    static constexpr std::size_t TotalCalls = 0;
    static constexpr std::size_t CallsToday = 17;
    static constexpr std::size_t CountA = 23;
    static constexpr std::size_t CountB = 25;
    static constexpr std::size_t TotalA = 27;
    static constexpr std::size_t TotalB = 31;
    static constexpr std::size_t NumberA = 73;
    static constexpr std::size_t NumberB = 75;
    static constexpr std::size_t TextA = 77;
    static constexpr std::size_t TextB = 108;
  };
  struct Rooms {
    static constexpr std::size_t TextA = 30;
    static constexpr std::size_t TextB = 30;
  };

  BoardTotalsRecord() = default;

  std::int32_t TotalCalls() const;
  std::uint16_t CallsToday() const;
  std::uint16_t CountA() const;
  std::uint16_t CountB() const;
  std::int32_t TotalA() const;
  std::int32_t TotalB() const;
  std::int16_t NumberA() const;
  std::int16_t NumberB() const;
  // As stored: the length byte is trusted, but only the characters inside
  // the record are taken.
  platform::Text TextA() const;
  platform::Text TextB() const;

  // For the records the bridge writes from a host of today's figures. A
  // text is cut to its room of 30; the bytes after it are left as they were.
  void SetTotalCalls(std::int32_t value);
  void SetCallsToday(std::uint16_t value);
  void SetCountA(std::uint16_t value);
  void SetCountB(std::uint16_t value);
  void SetTotalA(std::int32_t value);
  void SetTotalB(std::int32_t value);
  void SetNumberA(std::int16_t value);
  void SetNumberB(std::int16_t value);
  void SetTextA(std::string_view text);
  void SetTextB(std::string_view text);

  std::span<const std::uint8_t, Size> Bytes() const { return bytes_; }
  std::span<std::uint8_t, Size> Data() { return bytes_; }

 private:
  std::array<std::uint8_t, Size> bytes_{};
};

}  // namespace hostfiles
