#include "platform/links/line_filter.h"

#include "platform/base/cp437.h"

namespace platform {

void Utf8Charset::Put(std::uint8_t byte, std::string& out) {
  if (byte < 0x80) {
    out += static_cast<char>(byte);
  } else {
    AppendUtf8(out, Cp437Glyph(byte));
  }
}

std::unique_ptr<LineFilter> MakeLineFilter(TermProfile profile, bool utf8, const VtFilterMaker& vt,
                                           std::uint8_t screenRows) {
  if (profile == TermProfile::Vt) return vt ? vt(screenRows) : nullptr;
  if (utf8) return std::make_unique<Utf8Charset>();
  return nullptr;
}

}  // namespace platform
