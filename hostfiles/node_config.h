// The node configuration EXPRESS.CF<n>: one record per node, written by the
// host. The door reads the board's name, sysop and location, the names of
// the callers' computer types, the four host colour strings and the node's
// serial port; every other byte is the host's and is carried back as read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/dos/counted_string.h"

namespace hostfiles {

class NodeConfigRecord {
 public:
  static constexpr std::size_t Size = 15211;
  // The node number follows it, as for the door information file.
  static constexpr std::string_view FileNameBase = "EXPRESS.CF";

  struct Offsets {
    static constexpr std::size_t BoardName = 501;
    static constexpr std::size_t SysopName = 532;
    static constexpr std::size_t ComputerTypeNames = 1232;
    static constexpr std::size_t ComputerTypeEntrySize = 16;
    static constexpr std::size_t ColourString1 = 1920;
    static constexpr std::size_t ColourString2 = 1931;
    static constexpr std::size_t ColourString3 = 1942;
    static constexpr std::size_t ColourString4 = 1953;
    static constexpr std::size_t ComIrq = 5053;
    static constexpr std::size_t ComBaseAddress = 5054;
    static constexpr std::size_t BbsLocation = 5271;
  };
  // Room of each counted string: the space up to the next field the door
  // reads. The host's own maximum may be smaller.
  struct Rooms {
    static constexpr std::size_t BoardName = 30;
    static constexpr std::size_t SysopName = 255;
    static constexpr std::size_t ComputerTypeName = 15;
    static constexpr std::size_t ColourString = 10;
    static constexpr std::size_t BbsLocation = 255;
  };
  // The table has room for 43 names (0 to 42) before the colour strings.
  static constexpr std::size_t ComputerTypeCount = 43;

  NodeConfigRecord() = default;

  // Counted strings are returned as stored: the length byte is trusted, but
  // only characters inside the record are taken.
  platform::Text BoardName() const;
  platform::Text SysopName() const;
  // Entry k of the computer type names; an entry past the table is empty.
  platform::Text ComputerTypeNames(std::size_t k) const;
  platform::Text ColourString1() const;
  platform::Text ColourString2() const;
  platform::Text ColourString3() const;
  platform::Text ColourString4() const;
  std::uint8_t ComIrq() const;
  std::uint16_t ComBaseAddress() const;
  platform::Text BbsLocation() const;

  // The door start-up gives the colour strings defaults when the file was not
  // read; each is cut to its room of 10.
  void SetColourString1(std::string_view text);
  void SetColourString2(std::string_view text);
  void SetColourString3(std::string_view text);
  void SetColourString4(std::string_view text);
  // For the record the bridge writes from a host of today's configuration;
  // each is cut to its room.
  void SetBoardName(std::string_view text);
  void SetSysopName(std::string_view text);
  void SetBbsLocation(std::string_view text);

  // The whole record, for reading it from and writing it back to the file.
  std::span<const std::uint8_t, Size> Bytes() const { return bytes_; }
  std::span<std::uint8_t, Size> Data() { return bytes_; }

 private:
  std::array<std::uint8_t, Size> bytes_{};
};

}  // namespace hostfiles
