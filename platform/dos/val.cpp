#include "platform/dos/val.h"

namespace platform {

namespace {

constexpr unsigned NoDigit = 16;

// The value of a digit in the number's base; NoDigit for any other
// character, which fails the whole number.
unsigned DigitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (hex && c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (hex && c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return NoDigit;
}

// The longint a magnitude and its sign stand for. Hexadecimal is a bit
// pattern of 32 bits, so "$FFFFFFFF" is -1 and "-$FFFFFFFF" is 1; decimal
// reaches -2147483648 only with its sign.
std::optional<std::int32_t> Signed(std::uint64_t magnitude, bool negative, bool hex) {
  if (hex) {
    const auto bits = static_cast<std::uint32_t>(magnitude);
    const auto value = static_cast<std::int32_t>(bits);
    return negative ? static_cast<std::int32_t>(0u - bits) : value;
  }
  if (!negative && magnitude == 0x80000000ull) return std::nullopt;
  return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                  : static_cast<std::int32_t>(magnitude);
}

}  // namespace

std::optional<std::int32_t> Val(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;
  if (i == text.size()) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const unsigned digit = DigitValue(text[i], hex);
    if (digit == NoDigit) return std::nullopt;
    magnitude = magnitude * (hex ? 16 : 10) + digit;
    // Hexadecimal is a bit pattern of 32 bits; decimal must fit the range.
    if (magnitude > (hex ? 0xFFFFFFFFull : 0x80000000ull)) return std::nullopt;
  }
  return Signed(magnitude, negative, hex);
}

}  // namespace platform
