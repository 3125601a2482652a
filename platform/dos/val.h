// Number conversion with the rules of the run time's Val: leading spaces
// skipped, an optional "+" or "-", then decimal digits, or "$" and
// hexadecimal digits. Anything else anywhere, nothing after the sign, or a
// value that does not fit a longint fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

std::optional<std::int32_t> Val(std::string_view text);

}  // namespace platform
