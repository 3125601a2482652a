// The local screen's ANSI emulator: every text the door sends is acted out on
// the PC's text screen, so the sysop sees what the caller's ANSI terminal
// shows. Cursor movement, erasing, colour attributes and the saved cursor are
// understood; broken or unknown sequences are shown as plain text. The parser
// keeps its place between texts, so a sequence may be split over several.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/dos/counted_string.h"
#include "platform/screen/text_screen.h"

namespace console {

// Where the parser stands in the byte stream.
enum class ParserState : std::uint8_t {
  Text = 0,       // ordinary text
  Escape = 1,     // an ESC has been seen
  Bracket = 2,    // ESC "[" has been seen, no parameter character yet
  Separator = 3,  // the last character of the sequence was ";"
  Number = 4,     // the last character of the sequence was a digit
};

// One parameter of a sequence, its value built as the digits arrive, the
// way the PC's 16-bit arithmetic builds it: five digits above 32767 keep
// their low 16 bits (and read as negative).
struct SequenceParam {
  std::uint16_t Value = 0;
  std::uint8_t Digits = 0;  // digits given so far; those beyond the fifth are dropped
};

struct CursorPosition {
  std::uint8_t Column = 1;
  std::uint8_t Row = 1;
};

// The local console's variables: the text attribute the whole door writes
// with, and the emulator's parser and attribute modes.
struct ConsoleVariables {
  // Bits 0-2 foreground, bit 3 high intensity, bits 4-6 background, bit 7 blink.
  std::uint8_t CurrentAttribute = 0x07;

  ParserState EmulatorState = ParserState::Text;
  // Slots 1 to 5 at indexes 0 to 4; a slot without digits counts as 1.
  // The slots after the one digits go to are always empty.
  std::array<SequenceParam, 5> SequenceParams{};
  std::uint8_t ParamIndex = 1;  // the slot digits go to; also the parameter count
  // The bytes since the ESC that opened the sequence, ESC not included: what
  // is shown when the sequence fails. Later bytes of a long one are lost.
  // It holds them between texts; within a text, the bytes of that text are
  // read from the text itself when the sequence fails, not copied one by one.
  platform::CountedString<10> EchoBuffer;
  bool ReverseOn = false;
  bool BoldOn = false;
  bool BlinkOn = false;
  CursorPosition SavedCursor;
};

// The attribute used for every character written and every cell cleared on
// the local screen; the rest of the door reads and sets it here.
std::uint8_t& CurrentAttribute();

// Read-only view of the console's variables (for tests and traces).
const ConsoleVariables& Console();

// The console library's start-up: the attribute becomes that of the cell
// under the cursor, without the blink bit.
void StartConsole();
// The emulator's start-up: no sequence in progress, no reverse, bold or blink,
// the saved cursor at the top left.
void StartEmulator();

// Back to ordinary text: parameters, parameter count and echo bytes emptied.
void ResetSequence();

// Acts out each byte of text in order, then shows the result on the mirror
// (one screen refresh per text, none per byte).
void EmulateText(std::string_view text);
// Acts out one byte. It does not refresh the mirror; EmulateText does.
void EmulateChar(std::uint8_t ch);

// The bell's tones sound beside the door: each text moves them on to where
// the time has come; TendBell does so between texts, and SilenceBell ends
// them (the program's end, so the speaker is not left on).
void TendBell();
void SilenceBell();
// Tests give the bell a clock in milliseconds; an empty one is the steady
// clock. Either way the tones start silent.
void SetBellClock(std::function<std::uint64_t()> clock);

// A second emulator with the very same meanings, acting on a screen of its
// own with a parser, attribute, modes and saved cursor of its own: a model
// of what a terminal with the local screen's meanings shows (the caller's
// screen). The console's own state and the machine's screen are not
// touched. Its bell sounds on its screen at every BEL, each one a bell of
// its own (the local bell joins a run of bells into one pair of tones).
class PrivateEmulator {
 public:
  // Starts as StartEmulator leaves the console, with attribute 07h; the
  // screen must outlive the emulator.
  explicit PrivateEmulator(platform::TextScreen& screen) : screen_(screen) {}
  // As EmulateText on the machine's screen.
  void Emulate(std::string_view text);
  const ConsoleVariables& Variables() const { return vars_; }
  platform::TextScreen& Screen() { return screen_; }

 private:
  friend class ScopedEmulator;
  platform::TextScreen& screen_;
  ConsoleVariables vars_;
  bool bellSounding_ = false;
  std::uint64_t bellStartedMs_ = 0;
  std::uint64_t bellNowMs_ = 0;
};

}  // namespace console
