// Pipe colour codes: "|" and two digits 00 to 59 in a sent text stand for a
// colour change.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/dos/counted_string.h"

namespace door {

// For each PC colour 0 to 7, the digit of the same colour in ANSI sequences.
inline constexpr std::string_view AnsiColourDigits = "04261537";

// The ANSI sequence of a PC foreground colour (0-15, +128 blinking), without
// its closing "m".
platform::CountedString<20> ForegroundText(std::uint8_t colour);
// The ANSI sequence of a PC background colour (0-7), without its "m".
platform::Text BackgroundText(std::uint8_t colour);

// Replaces every pipe code in text by its colour sequence, or removes it
// when the caller has no ANSI.
void TranslatePipeCodes(platform::Text& text);

}  // namespace door
