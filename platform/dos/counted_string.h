// A length byte and up to N characters: the one text type of the program.
// Every operation cuts its result to the room of its target; nothing here
// allocates, and no operation reads or writes outside the characters it holds.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

template <std::size_t N>
class CountedString {
  static_assert(N >= 1 && N <= 255, "a length byte counts at most 255 characters");

 public:
  static constexpr std::size_t Room = N;

  constexpr CountedString() = default;
  constexpr CountedString(std::string_view s) { Assign(s); }  // NOLINT: implicit on purpose
  constexpr CountedString(const char* s) : CountedString(std::string_view(s)) {}  // NOLINT
  CountedString(const std::string& s) : CountedString(std::string_view(s)) {}     // NOLINT
  template <std::size_t M>
  constexpr CountedString(const CountedString<M>& other) {  // NOLINT: cuts like an assignment
    Assign(other.View());
  }

  constexpr std::size_t Length() const { return length_; }
  constexpr bool Empty() const { return length_ == 0; }
  // Characters are bytes: CP437 codes above 127 are ordinary characters.
  constexpr std::uint8_t At(std::size_t i) const { return static_cast<std::uint8_t>(chars_[i]); }
  constexpr char& operator[](std::size_t i) { return chars_[i]; }
  constexpr char operator[](std::size_t i) const { return chars_[i]; }
  // The bound is already true; saying it lets the optimiser see it too.
  constexpr std::string_view View() const {
    return {chars_.data(), std::min<std::size_t>(length_, N)};
  }
  std::string Str() const { return std::string(View()); }
  constexpr char* Data() { return chars_.data(); }

  constexpr void Clear() { length_ = 0; }
  constexpr void Assign(std::string_view s) {
    length_ = static_cast<std::uint8_t>(std::min(s.size(), N));
    std::copy_n(s.data(), length_, chars_.data());
  }
  constexpr void Append(char c) {
    if (length_ < N) chars_[length_++] = c;
  }
  constexpr void Append(std::string_view s) {
    const std::size_t n = std::min(s.size(), N - length_);
    std::copy_n(s.data(), n, chars_.data() + length_);
    length_ = static_cast<std::uint8_t>(length_ + n);
  }
  template <std::size_t M>
  constexpr void Append(const CountedString<M>& s) {
    Append(s.View());
  }
  // Removes count characters from pos on (Pascal Delete): out-of-range parts are ignored.
  constexpr void Delete(std::size_t pos, std::size_t count) {
    if (pos >= length_) return;
    count = std::min(count, length_ - pos);
    std::copy(chars_.data() + pos + count, chars_.data() + length_, chars_.data() + pos);
    length_ = static_cast<std::uint8_t>(length_ - count);
  }
  // Inserts s before pos (Pascal Insert); whatever passes the room is cut off the end.
  constexpr void Insert(std::string_view s, std::size_t pos) {
    pos = std::min<std::size_t>(pos, length_);
    const std::size_t ins = std::min(s.size(), N - pos);
    const std::size_t keep = std::min<std::size_t>(length_ - pos, N - pos - ins);
    std::copy_backward(chars_.data() + pos, chars_.data() + pos + keep,
                       chars_.data() + pos + ins + keep);
    std::copy_n(s.data(), ins, chars_.data() + pos);
    length_ = static_cast<std::uint8_t>(pos + ins + keep);
  }
  constexpr void Truncate(std::size_t n) {
    if (n < length_) length_ = static_cast<std::uint8_t>(n);
  }
  // Position of the first c, or npos.
  constexpr std::size_t Find(char c, std::size_t from = 0) const { return View().find(c, from); }
  constexpr bool Contains(char c) const { return Find(c) != std::string_view::npos; }

  friend constexpr bool operator==(const CountedString& a, std::string_view b) {
    return a.View() == b;
  }
  template <std::size_t M>
  friend constexpr bool operator==(const CountedString& a, const CountedString<M>& b) {
    return a.View() == b.View();
  }

 private:
  std::uint8_t length_ = 0;
  std::array<char, N> chars_{};
};

// A text of the door: 255 characters when nothing else is said.
using Text = CountedString<255>;

}  // namespace platform
