#include "host/hjson.h"

#include <cstdint>

#include "platform/base/cp437.h"

namespace host {

namespace {

// Deeper than any configuration nests; a text past it is refused before
// the reader's own stack is at risk.
constexpr int MostDepth = 64;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}
bool IsPunctuator(char c) {
  return c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsNumber(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  const std::size_t digits = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == digits) return false;
  if (i < s.size() && s[i] == '.') {
    const std::size_t fraction = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == fraction) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t exponent = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == exponent) return false;
  }
  return i == s.size();
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  HjsonRead Root() {
    HjsonRead read;
    HjsonValue root;
    SkipWhite();
    bool ok = false;
    if (Peek() == '{' || Peek() == '[') {
      ok = Value(root, 0);
    } else {
      // The root's braces may be left out: the whole text is its members.
      root.kind = HjsonValue::Kind::Object;
      ok = Members(root, '\0', 0);
    }
    if (ok) {
      SkipWhite();
      if (pos_ < text_.size()) ok = Fail("unexpected text after the end of the configuration");
    }
    if (!ok) {
      read.line = line_;
      read.problem = problem_;
      return read;
    }
    read.value = std::move(root);
    return read;
  }

 private:
  char Peek(std::size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  bool AtEnd() const { return pos_ >= text_.size(); }
  bool Fail(std::string problem) {
    if (problem_.empty()) problem_ = std::move(problem);
    return false;
  }
  void Advance() {
    if (text_[pos_] == '\n') ++line_;
    ++pos_;
  }
  void SkipToLineEnd() {
    while (!AtEnd() && Peek() != '\n') ++pos_;
  }

  // Blanks, line ends and comments; false on a comment left open.
  bool SkipWhite() {
    while (!AtEnd()) {
      const char c = Peek();
      if (IsBlank(c) || c == '\n') {
        Advance();
      } else if (c == '#' || (c == '/' && Peek(1) == '/')) {
        SkipToLineEnd();
      } else if (c == '/' && Peek(1) == '*') {
        pos_ += 2;
        while (!AtEnd() && !(Peek() == '*' && Peek(1) == '/')) Advance();
        if (AtEnd()) return Fail("a /* comment is not closed");
        pos_ += 2;
      } else {
        break;
      }
    }
    return true;
  }

  bool Members(HjsonValue& object, char close, int depth) {
    for (;;) {
      if (!SkipWhite()) return false;
      if (AtEnd()) return close == '\0' || Fail(std::string("the object has no closing ") + close);
      if (Peek() == close) {
        ++pos_;
        return true;
      }
      HjsonValue member;
      if (!Key(member.key)) return false;
      if (!SkipWhite()) return false;
      if (Peek() != ':') return Fail("expected ':' after the key '" + member.key + "'");
      ++pos_;
      if (!Value(member, depth + 1)) return false;
      object.items.push_back(std::move(member));
      if (!SkipWhite()) return false;
      if (Peek() == ',') ++pos_;
    }
  }

  bool Items(HjsonValue& array, int depth) {
    for (;;) {
      if (!SkipWhite()) return false;
      if (AtEnd()) return Fail("the array has no closing ]");
      if (Peek() == ']') {
        ++pos_;
        return true;
      }
      HjsonValue item;
      if (!Value(item, depth + 1)) return false;
      array.items.push_back(std::move(item));
      if (!SkipWhite()) return false;
      if (Peek() == ',') ++pos_;
    }
  }

  bool Key(std::string& key) {
    const char c = Peek();
    if (c == '"' || c == '\'') return Quoted(key);
    const std::size_t start = pos_;
    while (!AtEnd() && !IsBlank(Peek()) && Peek() != '\n' && !IsPunctuator(Peek())) ++pos_;
    if (pos_ == start) return Fail("expected a key");
    key = std::string(text_.substr(start, pos_ - start));
    return true;
  }

  bool Value(HjsonValue& value, int depth) {
    if (depth > MostDepth)
      return Fail("the configuration nests deeper than " + std::to_string(MostDepth) + " levels");
    if (!SkipWhite()) return false;
    const char c = Peek();
    if (c == '{') {
      ++pos_;
      value.kind = HjsonValue::Kind::Object;
      return Members(value, '}', depth);
    }
    if (c == '[') {
      ++pos_;
      value.kind = HjsonValue::Kind::Array;
      return Items(value, depth);
    }
    value.kind = HjsonValue::Kind::Scalar;
    if (c == '\'' && Peek(1) == '\'' && Peek(2) == '\'') return Multiline(value.text);
    if (c == '"' || c == '\'') return Quoted(value.text);
    if (AtEnd() || IsPunctuator(c)) return Fail("expected a value");
    Quoteless(value.text);
    return true;
  }

  // A number, true, false or null ends where the token does; anything else
  // without quotes runs to the end of its line, comment characters and all.
  void Quoteless(std::string& text) {
    std::size_t end = pos_;
    while (end < text_.size() && text_[end] != '\n' && !IsBlank(text_[end]) && text_[end] != ',' &&
           text_[end] != ']' && text_[end] != '}' && text_[end] != '#' &&
           !(text_[end] == '/' && end + 1 < text_.size() &&
             (text_[end + 1] == '/' || text_[end + 1] == '*'))) {
      ++end;
    }
    const std::string_view token = text_.substr(pos_, end - pos_);
    std::size_t after = end;
    while (after < text_.size() && IsBlank(text_[after])) ++after;
    const char next = after < text_.size() ? text_[after] : '\n';
    const bool ends = next == '\n' || next == ',' || next == ']' || next == '}' || next == '#' ||
                      (next == '/' && after + 1 < text_.size() &&
                       (text_[after + 1] == '/' || text_[after + 1] == '*'));
    if (ends && (token == "true" || token == "false" || token == "null" || IsNumber(token))) {
      text = std::string(token);
      pos_ = end;
      return;
    }
    std::size_t stop = pos_;
    while (stop < text_.size() && text_[stop] != '\n') ++stop;
    std::size_t last = stop;
    while (last > pos_ && IsBlank(text_[last - 1])) --last;
    text = std::string(text_.substr(pos_, last - pos_));
    pos_ = stop;
  }

  bool Quoted(std::string& text) {
    const char quote = Peek();
    ++pos_;
    for (;;) {
      if (AtEnd() || Peek() == '\n') return Fail("a quoted string is not closed on its line");
      const char c = Peek();
      ++pos_;
      if (c == quote) return true;
      if (c != '\\') {
        text.push_back(c);
        continue;
      }
      if (!Escape(text)) return false;
    }
  }

  bool Escape(std::string& text) {
    const char e = Peek();
    ++pos_;
    switch (e) {
      case '"':
      case '\'':
      case '\\':
      case '/':
        text.push_back(e);
        return true;
      case 'b':
        text.push_back('\b');
        return true;
      case 'f':
        text.push_back('\f');
        return true;
      case 'n':
        text.push_back('\n');
        return true;
      case 'r':
        text.push_back('\r');
        return true;
      case 't':
        text.push_back('\t');
        return true;
      case 'u':
        return Unicode(text);
      default:
        return Fail("unknown escape in a quoted string");
    }
  }

  bool Hex4(char32_t& unit) {
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = HexDigit(Peek());
      if (d < 0) return Fail("\\u needs four hexadecimal digits");
      unit = unit * 16 + static_cast<char32_t>(d);
      ++pos_;
    }
    return true;
  }

  bool Unicode(std::string& text) {
    char32_t unit = 0;
    if (!Hex4(unit)) return false;
    // A high surrogate and its low one are one character.
    if (unit >= 0xD800 && unit <= 0xDBFF && Peek() == '\\' && Peek(1) == 'u') {
      const std::size_t back = pos_;
      pos_ += 2;
      char32_t low = 0;
      if (!Hex4(low)) return false;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      } else {
        pos_ = back;
      }
    }
    platform::AppendUtf8(text, unit);
    return true;
  }

  // '''...''': the lines between, without the indentation up to the column
  // of the opening quotes, and without the line ends next to the quotes.
  bool Multiline(std::string& text) {
    std::size_t lineStart = pos_;
    while (lineStart > 0 && text_[lineStart - 1] != '\n') --lineStart;
    const std::size_t indent = pos_ - lineStart;
    pos_ += 3;
    while (!AtEnd() && IsBlank(Peek())) ++pos_;
    if (Peek() == '\n') Advance();
    std::size_t column = 0;
    for (;;) {
      if (AtEnd()) return Fail("a ''' string is not closed");
      if (Peek() == '\'' && Peek(1) == '\'' && Peek(2) == '\'') {
        pos_ += 3;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (!text.empty() && text.back() == '\r') text.pop_back();
        return true;
      }
      const char c = Peek();
      Advance();
      if (c == '\n') {
        text.push_back(c);
        column = 0;
        continue;
      }
      if (column < indent && (c == ' ' || c == '\t')) {
        ++column;
        continue;
      }
      column = indent;
      text.push_back(c);
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int line_ = 1;
  std::string problem_;
};

}  // namespace

const HjsonValue* HjsonValue::Member(std::string_view name) const {
  if (kind != Kind::Object) return nullptr;
  const HjsonValue* found = nullptr;
  for (const HjsonValue& item : items) {
    if (item.key == name) found = &item;
  }
  return found;
}

HjsonRead ParseHjson(std::string_view text) {
  return Parser(text).Root();
}

}  // namespace host
