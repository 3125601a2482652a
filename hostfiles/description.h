// The text form of host records that the sysop's tool reads and writes, and
// that the figures of today's hosts can be given in: "Name = value" lines,
// "#" comments and blank lines; a value is a number (decimal, or hexadecimal
// after 0x) or a text in double quotes whose other bytes are written \xNN.
// Only the form lives here; which names a record has is its reader's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hostfiles {

// One line of a description that is neither blank nor a comment. Without
// an '=' the line is no entry; name and value are then empty.
struct DescriptionEntry {
  std::size_t line = 0;  // from 1
  bool hasEquals = false;
  std::string_view name;   // trimmed
  std::string_view value;  // trimmed; a trailing comment is still in it
};

// The entries of a description, in order. The views point into description.
std::vector<DescriptionEntry> DescriptionEntries(std::string_view description);

// A quoted value into text: printable ASCII as it is, \xNN for any byte,
// \" and \\; nothing after the closing quote but a comment. The error
// message, or nothing when the text was read.
std::optional<std::string> ParseDescriptionText(std::string_view value, std::string& text);

// A text as a description writes it, the way back of ParseDescriptionText:
// in double quotes, printable ASCII as it is, every other byte (and the
// quote and backslash) as \xNN with upper-case digits.
std::string QuoteDescriptionText(std::string_view text);

// A whole number into number: decimal, or hexadecimal after 0x, with an
// optional sign, at most 2^40 in size; a trailing comment is allowed. The
// error message, or nothing when the number was read.
std::optional<std::string> ParseDescriptionNumber(std::string_view value, std::int64_t& number);

}  // namespace hostfiles
