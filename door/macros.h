// Text macros: "@" followed by a name that ends in "@" ("@USERNAME@") stands
// for a value of the caller, the board, the conference or the clock, and is
// replaced by it in every text the door sends.
#pragma once

#include <cstddef>

#include "platform/dos/counted_string.h"
#include "platform/dos/runtime.h"

namespace door {

// Replaces the first "@CLREOL@" by an erase to the end of the line, then the
// macros from left to right, each search starting again at the beginning of
// the text, until an "@" does not start a known name. "@CLS@" clears the
// screen at once, before the text it stood in is shown, and once per pass
// however many "@CLS@" the text and its values hold. May end the run with
// a run-time error when BBS.DAT or CONFER.CFG cannot be read.
void SubstituteMacros(platform::Text& text);

// A value may bring in a macro of its own, and one that brings back itself
// would be replaced for ever. A text of 255 characters holds at most 51
// macros, so a real text never comes near this many replacements; a pass
// that reaches it ends there, as at an unknown name.
constexpr std::size_t MacroReplacementLimit = 1000;

// Where a run-time error of the BBS.DAT read is reported.
namespace macro_address {
constexpr platform::CodeAddress BoardTotalsRead{0x0002, 0x0200};
constexpr platform::CodeAddress BoardTotalsClose{0x0002, 0x0201};
}  // namespace macro_address

}  // namespace door
