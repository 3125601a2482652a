#include "hostfiles/description.h"

#include <charconv>

namespace hostfiles {

namespace {

std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && blank(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

// What follows a value may only be blanks or a comment.
bool OnlyComment(std::string_view rest) {
  rest = Trim(rest);
  return rest.empty() || rest.front() == '#';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace

std::vector<DescriptionEntry> DescriptionEntries(std::string_view description) {
  std::vector<DescriptionEntry> entries;
  std::size_t lineNumber = 0;
  while (!description.empty()) {
    ++lineNumber;
    const std::size_t newline = description.find('\n');
    const std::string_view line = Trim(description.substr(0, newline));
    description.remove_prefix(newline == std::string_view::npos ? description.size() : newline + 1);
    if (line.empty() || line.front() == '#') {
      continue;
    }
    DescriptionEntry entry;
    entry.line = lineNumber;
    const std::size_t equals = line.find('=');
    if (equals != std::string_view::npos) {
      entry.hasEquals = true;
      entry.name = Trim(line.substr(0, equals));
      entry.value = Trim(line.substr(equals + 1));
    }
    entries.push_back(entry);
  }
  return entries;
}

std::optional<std::string> ParseDescriptionText(std::string_view value, std::string& text) {
  if (value.empty() || value.front() != '"') {
    return "a text must be in double quotes";
  }
  std::size_t i = 1;
  for (;;) {
    if (i >= value.size()) {
      return "the text has no closing double quote";
    }
    const char c = value[i];
    if (c == '"') {
      break;
    }
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x20 || byte >= 0x7F) {
      // The door's texts are CP437 bytes; an editor's UTF-8 or a tab would
      // land in the record as something else than the sysop sees.
      return "a character outside printable ASCII in the text (write CP437 bytes as \\xNN)";
    }
    if (c != '\\') {
      text.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 < value.size() && (value[i + 1] == '"' || value[i + 1] == '\\')) {
      text.push_back(value[i + 1]);
      i += 2;
      continue;
    }
    if (i + 3 < value.size() && value[i + 1] == 'x' && HexValue(value[i + 2]) >= 0 &&
        HexValue(value[i + 3]) >= 0) {
      text.push_back(static_cast<char>(HexValue(value[i + 2]) * 16 + HexValue(value[i + 3])));
      i += 4;
      continue;
    }
    return "unknown escape in the text (use \\xNN, \\\" or \\\\)";
  }
  if (!OnlyComment(value.substr(i + 1))) {
    return "unexpected characters after the closing quote";
  }
  return std::nullopt;
}

std::string QuoteDescriptionText(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (const char c : text) {
    const auto b = static_cast<std::uint8_t>(c);
    if (b >= 0x20 && b < 0x7F && c != '"' && c != '\\') {
      out.push_back(c);
    } else {
      out += {'\\', 'x', digits[b >> 4], digits[b & 15]};
    }
  }
  out.push_back('"');
  return out;
}

std::optional<std::string> ParseDescriptionNumber(std::string_view value, std::int64_t& number) {
  const std::size_t hash = value.find('#');
  if (hash != std::string_view::npos) {
    value = Trim(value.substr(0, hash));
  }
  if (value.empty()) {
    return "a number is missing";
  }
  bool negative = false;
  std::string_view digits = value;
  if (digits.front() == '-' || digits.front() == '+') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  std::uint64_t magnitude = 0;
  const auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (digits.empty() || end != digits.data() + digits.size() || ec == std::errc::invalid_argument) {
    return "'" + std::string(value) + "' is not a number";
  }
  if (ec == std::errc::result_out_of_range || magnitude > (std::uint64_t{1} << 40)) {
    return "'" + std::string(value) + "' is out of range";
  }
  number = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  return std::nullopt;
}

}  // namespace hostfiles
