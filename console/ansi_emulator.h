// The local screen's ANSI emulator: every text the door sends is acted out on
// the PC's text screen, so the sysop sees what the caller's ANSI terminal
// shows. Cursor movement, erasing, colour attributes and the saved cursor are
// understood; broken or unknown sequences are shown as plain text. The parser
// keeps its place between texts, so a sequence may be split over several.
// An emulator is an object over the screen it draws on; the local screen's
// own is reached through the free functions at the end of this file.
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
  void TakeDigit(unsigned digit) {
    if (Digits < 5) {
      Value = static_cast<std::uint16_t>(Value * 10U + digit);
      ++Digits;
    }
  }
};

struct CursorPosition {
  std::uint8_t Column = 1;
  std::uint8_t Row = 1;
};

// One emulator's variables: the text attribute it writes with, and its
// parser and attribute modes.
struct EmulatorVariables {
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

// One emulator acting on one text screen: its variables, its bell and the
// screen it draws on, nothing else. The node's local screen has one (the
// free functions below); the vt profile has another on its model of the
// caller's screen, with the very same meanings.
class AnsiEmulator {
 public:
  // The bell's two tones last this long together.
  static constexpr std::uint32_t BellMs = 250;

  // Starts as StartEmulator leaves an emulator, with attribute 07h and the
  // steady clock for its bell. The screen must outlive the emulator, or be
  // replaced by BindScreen first.
  explicit AnsiEmulator(platform::TextScreen& screen) : screen_(&screen) {}
  // The same without a screen yet: BindScreen comes before anything else.
  AnsiEmulator() = default;

  // From now on the emulator draws on this screen (the machine's screen is
  // built afresh by each run's start-up).
  void BindScreen(platform::TextScreen& screen) { screen_ = &screen; }
  bool HasScreen() const { return screen_ != nullptr; }
  platform::TextScreen& Screen() const { return *screen_; }

  std::uint8_t& CurrentAttribute() { return vars_.CurrentAttribute; }
  const EmulatorVariables& Variables() const { return vars_; }

  // The attribute becomes that of the cell under the cursor, without the
  // blink bit.
  void TakeAttributeUnderCursor();
  // No sequence in progress, no reverse, bold or blink, the saved cursor at
  // the top left, the bell silent.
  void StartEmulator();
  // Back to ordinary text: parameters, parameter count and echo bytes emptied.
  void ResetSequence();

  // Acts out each byte of text in order, then shows the result on the
  // screen's observer (one refresh per text, none per byte).
  void EmulateText(std::string_view text);
  // Acts out one byte, without a refresh.
  void EmulateChar(std::uint8_t ch);
  // True for the bytes that ordinary text puts on the screen as glyphs,
  // each in the cell under the cursor (all but ESC, the form feed, the bell
  // and the codes the screen acts on: line feed, carriage return, backspace).
  static constexpr bool ShownAsGlyph(std::uint8_t ch) {
    return ch >= 32 || ((NotGlyphs >> ch) & 1U) == 0;
  }

  // The bell's tones sound beside the text: each text moves them on to
  // where the time has come, TendBell does so between texts, SilenceBell
  // ends them.
  void TendBell();
  void SilenceBell();
  // The bell's clock in milliseconds; an empty one is the steady clock.
  // Either way the tones start silent.
  void SetBellClock(std::function<std::uint64_t()> clock);

 private:
  using Echo = platform::CountedString<10>;
  // ESC, the form feed and the bell, which the emulator acts on itself in
  // ordinary text, and the codes the screen acts on; one bit each.
  static constexpr std::uint32_t NotGlyphs =
      (1U << 27) | (1U << 12) | (1U << 7) | platform::TextScreen::ActingCodes;

  std::uint64_t BellNow() const;
  void TendTones(platform::TextScreen& screen);
  void TwoToneBell(platform::TextScreen& screen);
  Echo EchoOf(const char* from, const char* to) const;
  void Abandon(platform::TextScreen& screen, const Echo& echo);
  void ShowSequence(platform::TextScreen& screen, const Echo& echo);
  void ExecuteSequence(platform::TextScreen& screen, std::uint8_t final, const char* echoFrom,
                       const char* echoTo);
  const char* Sequence(platform::TextScreen& screen, const char* p, const char* end,
                       const char* echoFrom);
  void Act(platform::TextScreen& screen, const char* p, const char* end);

  EmulatorVariables vars_;
  bool bellSounding_ = false;
  std::uint64_t bellStartedMs_ = 0;
  std::function<std::uint64_t()> bellClock_;  // a test's or the vt profile's; else steady
  platform::TextScreen* screen_ = nullptr;
};

// ---- the local screen's emulator ----
// The node's own emulator, on the machine's screen as StartConsole found
// it; the rest of the door reaches it only through these, each the member
// of the same name on that one instance.

// The attribute used for every character written and every cell cleared on
// the local screen; the rest of the door reads and sets it here.
std::uint8_t& CurrentAttribute();
// Read-only view of the local emulator's variables (for tests and traces).
const EmulatorVariables& Console();

// The console library's start-up: the local emulator draws on the machine's
// screen as the board has just built it, and takes the attribute under the
// cursor.
void StartConsole();
void StartEmulator();
void ResetSequence();
// EmulateText's refresh shows the text on the mirror.
void EmulateText(std::string_view text);
void EmulateChar(std::uint8_t ch);
// SilenceBell at the program's end, so the speaker is not left on.
void TendBell();
void SilenceBell();
void SetBellClock(std::function<std::uint64_t()> clock);

}  // namespace console
