// The conference file CONFER.CFG: one record per message conference, record 0
// at the start of the file. The door reads a conference's name, its directory
// and whether it has a message base; every other byte is the host's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/dos/counted_string.h"

namespace hostfiles {

class ConferenceRecord {
 public:
  static constexpr std::size_t Size = 718;
  static constexpr std::string_view FileName = "CONFER.CFG";

  struct Offsets {
    static constexpr std::size_t ConferenceName = 0;
    static constexpr std::size_t ConferencePath = 17;
    static constexpr std::size_t MessageBaseFlag = 691;
  };
  struct Rooms {
    static constexpr std::size_t ConferenceName = 16;
    static constexpr std::size_t ConferencePath = 255;
  };

  ConferenceRecord() = default;

  // Counted strings are returned as stored: the length byte is trusted, but
  // only characters inside the record are taken.
  platform::Text ConferenceName() const;
  platform::Text ConferencePath() const;
  // Non-zero when the conference's message base is in use.
  std::uint8_t MessageBaseFlag() const;

  std::span<const std::uint8_t, Size> Bytes() const { return bytes_; }
  std::span<std::uint8_t, Size> Data() { return bytes_; }

 private:
  std::array<std::uint8_t, Size> bytes_{};
};

}  // namespace hostfiles
