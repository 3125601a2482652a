// @X colour codes: "@X" and two hexadecimal digits in a sent text are a PC
// text attribute, background digit first (8 meaning blinking text on black),
// foreground digit second, and stand for a colour change.
#pragma once

#include <cstddef>
#include <optional>

#include "platform/dos/counted_string.h"

namespace door {

// The number of code pairs that have a colour sequence.
inline constexpr std::size_t AtCodeEntryCount = 149;

// The sequence the two code characters stand for, looked up exactly as
// written (hexadecimal letters in upper case only), or nothing when they have
// none. "91" to "94" give the host colour strings as they are stored now.
std::optional<platform::Text> AtCodeEntry(char first, char second);

// Replaces every @X code in text by its colour sequence, or removes it when
// the caller has no ANSI or the code has no sequence.
void TranslateAtCodes(platform::Text& text);

}  // namespace door
