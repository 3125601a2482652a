// Small text and file helpers the kit's units share.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/dos/counted_string.h"

namespace console {

// True when DOS finds the name (only the first 79 characters count) and it is
// neither a directory nor a volume label. No search path is tried.
bool FileExists(std::string_view name);

// Decimal (or "$" hexadecimal) text to a number with the run time's Val
// rules; 0 for an empty text or any conversion failure, else the low 16 bits.
std::uint16_t TextToNumber(std::string_view text);

// The value in decimal, right-aligned in width characters; never cut.
platform::Text NumberText(std::int32_t value, std::uint8_t width);

// "a" to "z" become capitals; every other character stays.
platform::Text UpperText(std::string_view text);

// The DOS open mode for the record files opened next: read and write access,
// sharing by who else may read and write meanwhile.
void SetFileMode(bool othersMayRead, bool othersMayWrite);

}  // namespace console
