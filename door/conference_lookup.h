// The conference a text names: the record of one conference read from the
// host's CONFER.CFG into the door's conference buffer, and the directory of
// its message base.
#pragma once

#include <cstdint>

#include "hostfiles/conference.h"
#include "platform/dos/counted_string.h"
#include "platform/dos/runtime.h"

namespace door {

struct ConferenceState {
  // All zero bytes, so an empty name, until a first record has been read.
  hostfiles::ConferenceRecord ConferenceBuffer;
  platform::CountedString<79> MessageBasePath;
};

ConferenceState& ConferenceData();

// The module start-up (run by the kit's): the buffer zero-filled again and
// the path empty.
void StartConferenceLookup();

// Reads the record of conference n: 0 and 1 are both the first record, 2 to
// 200 record n - 1, and a number above 200 changes nothing. A file that
// cannot be opened in 21 attempts leaves the buffer as it was and sets
// MessageBasePath to "NODIR"; a failing move, read or close of the opened
// file ends the run with its run-time error.
void ConferenceLookup(std::uint8_t n);

// Where a run-time error of the lookup is reported.
namespace conference_address {
constexpr platform::CodeAddress Seek{0x0002, 0x0100};
constexpr platform::CodeAddress Read{0x0002, 0x0101};
constexpr platform::CodeAddress Close{0x0002, 0x0102};
}  // namespace conference_address

}  // namespace door
