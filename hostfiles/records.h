// Reading and writing the host's record encodings: little-endian numbers
// (byte, word, integer, longint) and counted strings, over the raw bytes of a
// record. A field that would lie past the end of the record reads as zero or
// empty and is not written: the host's files come from another program, and
// nothing in them may make the door touch memory outside the record.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/dos/counted_string.h"

namespace hostfiles {

using ConstBytes = std::span<const std::uint8_t>;
using MutableBytes = std::span<std::uint8_t>;

// Little-endian unsigned value of width bytes at offset; bytes past the end
// of the record count as zero.
constexpr std::uint32_t ReadLittleEndian(ConstBytes record, std::size_t offset, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = width; i-- > 0;) {
    const std::size_t at = offset + i;
    value = (value << 8) | (at < record.size() ? record[at] : 0u);
  }
  return value;
}

constexpr void WriteLittleEndian(MutableBytes record, std::size_t offset, std::size_t width,
                                 std::uint32_t value) {
  for (std::size_t i = 0; i < width; ++i) {
    if (offset + i < record.size()) {
      record[offset + i] = static_cast<std::uint8_t>(value);
    }
    value >>= 8;
  }
}

constexpr std::uint8_t ReadByte(ConstBytes record, std::size_t offset) {
  return static_cast<std::uint8_t>(ReadLittleEndian(record, offset, 1));
}
constexpr std::uint16_t ReadWord(ConstBytes record, std::size_t offset) {
  return static_cast<std::uint16_t>(ReadLittleEndian(record, offset, 2));
}
// Integer and longint are two's complement; the conversion from the unsigned
// pattern is well defined in C++20.
constexpr std::int16_t ReadInteger(ConstBytes record, std::size_t offset) {
  return static_cast<std::int16_t>(ReadWord(record, offset));
}
constexpr std::int32_t ReadLongint(ConstBytes record, std::size_t offset) {
  return static_cast<std::int32_t>(ReadLittleEndian(record, offset, 4));
}

constexpr void WriteByte(MutableBytes record, std::size_t offset, std::uint8_t value) {
  WriteLittleEndian(record, offset, 1, value);
}
constexpr void WriteWord(MutableBytes record, std::size_t offset, std::uint16_t value) {
  WriteLittleEndian(record, offset, 2, value);
}
constexpr void WriteInteger(MutableBytes record, std::size_t offset, std::int16_t value) {
  WriteLittleEndian(record, offset, 2, static_cast<std::uint16_t>(value));
}
constexpr void WriteLongint(MutableBytes record, std::size_t offset, std::int32_t value) {
  WriteLittleEndian(record, offset, 4, static_cast<std::uint32_t>(value));
}

// The counted string whose length byte is at offset. The length byte is
// trusted as stored, even past the room the host meant for the field (a
// Pascal string is read by its length byte alone), but only the characters
// that lie inside the record are taken, and the result is cut to N.
template <std::size_t N>
constexpr platform::CountedString<N> ReadCounted(ConstBytes record, std::size_t offset) {
  platform::CountedString<N> text;
  if (offset >= record.size()) {
    return text;
  }
  const std::size_t claimed = record[offset];
  const std::size_t present = record.size() - offset - 1;
  const std::size_t count = std::min({claimed, present, N});
  for (std::size_t i = 0; i < count; ++i) {
    text.Append(static_cast<char>(record[offset + 1 + i]));
  }
  return text;
}

// Stores text as a counted string of room characters at offset, cut to the
// room and to the record. The bytes after the last character are left as
// they were: they are the host's.
constexpr void WriteCounted(MutableBytes record, std::size_t offset, std::size_t room,
                            std::string_view text) {
  if (offset >= record.size()) {
    return;
  }
  const std::size_t count =
      std::min({text.size(), room, std::size_t{255}, record.size() - offset - 1});
  record[offset] = static_cast<std::uint8_t>(count);
  for (std::size_t i = 0; i < count; ++i) {
    record[offset + 1 + i] = static_cast<std::uint8_t>(text[i]);
  }
}

}  // namespace hostfiles
