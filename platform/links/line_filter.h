// What a caller's line does to the door's bytes on their way out, after the
// chip has sent them: the charset a caller's terminal reads, or a terminal
// profile that rewrites the stream for a terminal with other meanings than
// the door's. The chip, its pacing, a carrier lost at a byte and the count of
// bytes sent all see the door's own bytes; only the line carries the
// filtered ones.
//
// The profile for xterm-class terminals needs the local screen's meanings
// of the door's sequences, which live above the links: it is built there
// and handed down by the board as a maker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/com_setting.h"
#include "platform/base/cp437.h"

namespace platform {

// Bytes on their way to the caller, oldest first: a line's queue, into which
// a filter appends what it makes of the door's bytes. The buffer grows only
// for a burst longer than it holds (a profile's output for one byte can be
// a whole redrawn screen), so an append is a store and a count.
class LineBytes {
 public:
  explicit LineBytes(std::size_t room = 256) : buf_(new char[room]), room_(room) {}
  std::size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }
  const char* Data() const { return buf_.get(); }
  std::string_view View() const { return {buf_.get(), size_}; }
  void Push(char c) {
    if (size_ == room_) [[unlikely]]
      Grow(1);
    buf_[size_++] = c;
  }
  // Only while the buffer holds fewer bytes than it was made with room for
  // (it never shrinks).
  void PushWithinRoom(char c) { buf_[size_++] = c; }
  void Append(std::string_view bytes) {
    if (room_ - size_ < bytes.size()) [[unlikely]]
      Grow(bytes.size());
    if (bytes.empty()) return;  // memcpy takes no null pointer, even for nothing
    std::memcpy(buf_.get() + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
  }
  // A glyph in UTF-8: its four bytes stored at once, its length counted.
  void Append(const Utf8Glyph& glyph) {
    if (room_ - size_ < glyph.bytes.size()) [[unlikely]]
      Grow(glyph.bytes.size());
    std::memcpy(buf_.get() + size_, glyph.bytes.data(), glyph.bytes.size());
    size_ += glyph.length;
  }
  void Append(std::size_t count, char c) {
    for (std::size_t i = 0; i < count; ++i) Push(c);
  }
  LineBytes& operator+=(char c) {
    Push(c);
    return *this;
  }
  LineBytes& operator+=(std::string_view bytes) {
    Append(bytes);
    return *this;
  }
  void Clear() { size_ = 0; }
  // The first n bytes have gone; the rest move to the front.
  void Consume(std::size_t n);

 private:
  void Grow(std::size_t n);
  std::unique_ptr<char[]> buf_;
  std::size_t room_;
  std::size_t size_ = 0;
};

class LineFilter {
 public:
  virtual ~LineFilter() = default;
  // One byte of the door's: what the caller receives for it is appended to
  // out (nothing while a sequence is still incomplete, more than one byte
  // for a glyph in UTF-8 or a rewritten sequence).
  virtual void Put(std::uint8_t byte, LineBytes& out) = 0;
  // The caller's window as the far end reports it (telnet's window size);
  // 0 where it does not say.
  virtual void CallerWindow(std::uint16_t /*columns*/, std::uint16_t /*rows*/) {}
};

// CP437 as UTF-8, byte for byte: the utf8 option on an ansi line.
class Utf8Charset final : public LineFilter {
 public:
  void Put(std::uint8_t byte, LineBytes& out) override;
};

// Builds the vt profile's filter for a local screen of that many rows.
using VtFilterMaker = std::function<std::unique_ptr<LineFilter>(std::uint8_t screenRows)>;

// The filter a line's profile and charset ask for: null when the door's
// bytes go out as they are. Vt without a maker is null too; the board does
// not open such a line.
std::unique_ptr<LineFilter> MakeLineFilter(TermProfile profile, bool utf8, const VtFilterMaker& vt,
                                           std::uint8_t screenRows);

}  // namespace platform
