// Code page 437, the character set of the PC's text-mode character generator,
// and the UTF-8 form in which its glyphs reach a Linux terminal or a file.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace platform {

// The glyph the character generator draws for a code, as a Unicode code point.
// Every code has a visible glyph: the video card draws the control codes 1-31
// and 127 as the symbols of its font (smileys, card suits, arrows, the house),
// and code 0 as an empty cell, so 0 gives a space. No code maps to a Unicode
// control character.
char32_t Cp437Glyph(std::uint8_t code);

// Appends the UTF-8 encoding of a code point. A surrogate or a value beyond
// U+10FFFF is not a character and is written as U+FFFD.
void AppendUtf8(std::string& out, char32_t codePoint);

// The glyph of a code as UTF-8.
std::string Cp437Utf8(std::uint8_t code);
// The same from a table, for a caller's line, a glyph per byte: the bytes
// in an array of four, so that a glyph is copied as one word (each takes
// two or three, as every glyph lies in the Basic Multilingual Plane).
struct Utf8Glyph {
  std::array<char, 4> bytes{};
  std::uint8_t length = 0;
};
extern const std::array<Utf8Glyph, 256> Cp437Utf8Glyphs;
inline const Utf8Glyph& Cp437Utf8Bytes(std::uint8_t code) {
  return Cp437Utf8Glyphs[code];
}

}  // namespace platform
