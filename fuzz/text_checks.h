// What a message or a record text a fuzz target checks must never hold.
#pragma once

#include <string_view>

// A C0 control or DEL: a byte that would drive the terminal it is read on.
inline bool HasControl(std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}
