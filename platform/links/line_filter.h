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

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/com_setting.h"

namespace platform {

class LineFilter {
 public:
  virtual ~LineFilter() = default;
  // One byte of the door's: what the caller receives for it is appended to
  // out (nothing while a sequence is still incomplete, more than one byte
  // for a glyph in UTF-8 or a rewritten sequence).
  virtual void Put(std::uint8_t byte, std::string& out) = 0;
  // The caller's window as the far end reports it (telnet's window size);
  // 0 where it does not say.
  virtual void CallerWindow(std::uint16_t /*columns*/, std::uint16_t /*rows*/) {}
};

// CP437 as UTF-8, byte for byte: the utf8 option on an ansi line.
class Utf8Charset final : public LineFilter {
 public:
  void Put(std::uint8_t byte, std::string& out) override;
};

// Builds the vt profile's filter for a local screen of that many rows.
using VtFilterMaker = std::function<std::unique_ptr<LineFilter>(std::uint8_t screenRows)>;

// The filter a line's profile and charset ask for: null when the door's
// bytes go out as they are. Vt without a maker is null too; the board does
// not open such a line.
std::unique_ptr<LineFilter> MakeLineFilter(TermProfile profile, bool utf8, const VtFilterMaker& vt,
                                           std::uint8_t screenRows);

}  // namespace platform
