#include "platform/links/line_filter.h"

#include <algorithm>
#include <utility>

#include "platform/base/cp437.h"

namespace platform {

void LineBytes::Consume(std::size_t n) {
  std::memmove(buf_.get(), buf_.get() + n, size_ - n);
  size_ -= n;
}

void LineBytes::Grow(std::size_t n) {
  const std::size_t room = std::max(size_ + n, room_ + room_ / 2);
  std::unique_ptr<char[]> bigger(new char[room]);
  std::memcpy(bigger.get(), buf_.get(), size_);
  buf_ = std::move(bigger);
  room_ = room;
}

void Utf8Charset::Put(std::uint8_t byte, LineBytes& out) {
  if (byte < 0x80) {
    out += static_cast<char>(byte);
  } else {
    out.Append(Cp437Utf8Bytes(byte));
  }
}

std::unique_ptr<LineFilter> MakeLineFilter(TermProfile profile, bool utf8, const VtFilterMaker& vt,
                                           std::uint8_t screenRows) {
  if (profile == TermProfile::Vt) return vt ? vt(screenRows) : nullptr;
  if (utf8) return std::make_unique<Utf8Charset>();
  return nullptr;
}

}  // namespace platform
