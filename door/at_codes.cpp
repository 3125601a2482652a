#include "door/at_codes.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "door/flags.h"
#include "door/kit.h"
#include "door/pipe_codes.h"
#include "hostfiles/node_config.h"

namespace door {

namespace {

enum class EntryKind : std::uint8_t {
  None,        // the code is removed
  Fixed,       // a colour sequence of its own
  HostColour,  // one of the node's four colour strings, read when used
};

struct Entry {
  EntryKind kind = EntryKind::None;
  std::uint8_t host = 0;  // 1 to 4 for HostColour
  platform::CountedString<16> text;
};

// The first code character is a decimal digit, the second a hexadecimal one:
// ten backgrounds of sixteen foregrounds each.
constexpr std::size_t TableSize = std::size_t{10} * 16;

constexpr char Digit(unsigned colour) {
  return AnsiColourDigits[colour & 7];
}

constexpr Entry MakeEntry(unsigned back, unsigned fore) {
  Entry entry;
  entry.kind = EntryKind::Fixed;
  auto& t = entry.text;
  const bool bright = fore >= 8;
  if (back == 0) {
    // On black the code starts from a full reset, so nothing in force
    // (blinking, a background) survives it.
    t = "\x1b[0m\x1b[";
    t.Append(bright ? "1;3" : "0;3");
    t.Append(Digit(fore));
    t.Append('m');
  } else if (back <= 7) {
    if (fore == 15) {
      // White is the reset grey made bold: no foreground number at all.
      t = "\x1b[0;1;4";
    } else {
      // A bright foreground sets bold without a reset, so a blink already
      // on stays on; a dark one resets first.
      t = bright ? "\x1b[1;3" : "\x1b[0;3";
      t.Append(Digit(fore));
      t.Append(";4");
    }
    t.Append(Digit(back));
    t.Append('m');
  } else if (back == 8) {
    // The PC's blink bit: colour first, then blinking on. Only dark grey
    // keeps its intensity; the other bright colours blink in their dark form.
    if (fore == 8) {
      t = "\x1b[1;30m\x1b[5m";
    } else {
      t = "\x1b[0;3";
      t.Append(Digit(fore));
      t.Append("m\x1b[5m");
    }
  } else if (fore == 0) {
    t = "\x1b[00m";
  } else if (fore <= 4) {
    entry.kind = EntryKind::HostColour;
    entry.host = static_cast<std::uint8_t>(fore);
  } else {
    entry.kind = EntryKind::None;
  }
  return entry;
}

constexpr std::array<Entry, TableSize> BuildTable() {
  std::array<Entry, TableSize> table{};
  for (unsigned back = 0; back < 10; ++back) {
    for (unsigned fore = 0; fore < 16; ++fore) {
      table[back * 16 + fore] = MakeEntry(back, fore);
    }
  }
  return table;
}

constexpr std::array<Entry, TableSize> Table = BuildTable();

constexpr std::size_t CountEntries() {
  std::size_t n = 0;
  for (const Entry& e : Table) {
    n += e.kind != EntryKind::None ? 1 : 0;
  }
  return n;
}
static_assert(CountEntries() == AtCodeEntryCount);

bool IsDecimal(char c) {
  return c >= '0' && c <= '9';
}
bool IsHex(char c) {
  return IsDecimal(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The table slot of the two characters as written, or TableSize when there
// is none (a lower-case letter, or anything but a digit first).
std::size_t Slot(char first, char second) {
  if (!IsDecimal(first)) {
    return TableSize;
  }
  std::size_t fore = 0;
  if (IsDecimal(second)) {
    fore = static_cast<std::size_t>(second - '0');
  } else if (second >= 'A' && second <= 'F') {
    fore = static_cast<std::size_t>(second - 'A') + 10;
  } else {
    return TableSize;
  }
  return static_cast<std::size_t>(first - '0') * 16 + fore;
}

platform::Text HostColour(std::uint8_t n) {
  const auto& config = KitNodeConfig();
  switch (n) {
    case 1:
      return config.ColourString1();
    case 2:
      return config.ColourString2();
    case 3:
      return config.ColourString3();
    default:
      return config.ColourString4();
  }
}

}  // namespace

std::optional<platform::Text> AtCodeEntry(char first, char second) {
  const std::size_t slot = Slot(first, second);
  if (slot >= TableSize) {
    return std::nullopt;
  }
  const Entry& entry = Table[slot];
  switch (entry.kind) {
    case EntryKind::Fixed:
      return platform::Text(entry.text);
    case EntryKind::HostColour:
      return HostColour(entry.host);
    case EntryKind::None:
      break;
  }
  return std::nullopt;
}

void TranslateAtCodes(platform::Text& text) {
  platform::Text out;
  const std::string_view in = text.View();
  std::size_t done = 0;  // start of the remaining, untranslated text
  for (std::size_t at = in.find('@'); at != std::string_view::npos; at = in.find('@', done)) {
    const bool code = at + 3 < in.size() && (in[at + 1] == 'X' || in[at + 1] == 'x') &&
                      IsDecimal(in[at + 2]) && IsHex(in[at + 3]);
    if (!code) {
      out.Append(in.substr(done, at + 1 - done));
      done = at + 1;
      continue;
    }
    out.Append(in.substr(done, at - done));
    done = at + 4;
    if (Flags().AnsiEnabled != 0) {
      if (const auto entry = AtCodeEntry(in[at + 2], in[at + 3])) {
        out.Append(*entry);
      }
    }
  }
  out.Append(in.substr(done));
  text = out;
}

}  // namespace door
