#include "console/ansi_emulator.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

#include "platform/screen/text_screen.h"

namespace console {

namespace {

// The erase to the end of the screen stops at the foot of the 25-row page
// of a standard CO80 screen whatever the real screen's height; erases run
// across the screen's own width, and cursor moves are checked against the
// real screen.
constexpr int PageRows = 25;

constexpr std::uint8_t Esc = 27;
constexpr std::uint8_t LineFeed = 10;
constexpr std::uint8_t FormFeed = 12;
constexpr std::uint8_t Bel = 7;

// The control codes that the emulator itself acts on in ordinary text,
// besides those the screen acts on (the line feed is both); every other
// byte goes straight to the screen.
constexpr std::uint32_t TextStops = (1U << Esc) | (1U << FormFeed) | (1U << Bel);

// ANSI colour numbers (black, red, green, yellow, blue, magenta, cyan,
// white) as the PC's colour numbers: the PC puts blue in bit 0 and red in
// bit 2, ANSI the other way round.
constexpr std::array<std::uint8_t, 8> PcColour = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr std::uint8_t SwapHalves(std::uint8_t a) {
  return static_cast<std::uint8_t>((a << 4) | (a >> 4));
}

// Clears columns a to b of the cursor's row, the cursor standing in column a.
// Up to the last column the console's clear to end of line does it; a
// shorter stretch is overwritten with blanks (which never reach the last
// column, so they cannot wrap or scroll).
void ClearColumns(platform::TextScreen& screen, std::uint8_t attr, int a, int b) {
  if (b == screen.Columns()) {
    screen.ClearToEndOfLine(attr);
    return;
  }
  for (int c = a; c <= b; ++c) {
    screen.WriteChar(' ', attr);
  }
}

// Erases from (x1, y1) to (x2, y2), both included, row by row with the
// console's operations. The cursor is put back where it stood.
void Erase(platform::TextScreen& screen, std::uint8_t attr, int x1, int y1, int x2, int y2) {
  const int column = screen.WhereX();
  const int row = screen.WhereY();
  screen.GotoXY(x1, y1);
  if (y1 == y2) {
    ClearColumns(screen, attr, x1, x2);
  } else {
    ClearColumns(screen, attr, x1, screen.Columns());
    for (int r = y1 + 1; r <= y2 - 1; ++r) {
      screen.GotoXY(1, r);
      ClearColumns(screen, attr, 1, screen.Columns());
    }
    screen.GotoXY(1, y2);
    ClearColumns(screen, attr, 1, x2);
  }
  screen.GotoXY(column, row);
}

// "J": 0 from the cursor to the end of the page, 1 from the top left to
// the cursor, 2 the whole screen (the cursor goes home); others nothing.
void EraseInScreen(platform::TextScreen& screen, std::uint8_t attr, std::int16_t p1) {
  const int column = screen.WhereX();
  const int row = screen.WhereY();
  if (p1 == 0) {
    // Down to the last cell of the 25-row page. On a taller screen with
    // the cursor below that page, the page's end would lie above the
    // cursor; there the erase runs to the end of the real screen.
    const int lastRow = row > PageRows ? screen.Rows() : PageRows;
    Erase(screen, attr, column, row, screen.Columns(), lastRow);
  } else if (p1 == 1) {
    Erase(screen, attr, 1, 1, column, row);
  } else if (p1 == 2) {
    screen.ClearScreen(attr);
  }
}

// "K": 0 from the cursor to the end of its row, 1 from column 1 to the
// cursor, 2 the whole row; others nothing.
void EraseInLine(platform::TextScreen& screen, std::uint8_t attr, std::int16_t p1) {
  const int column = screen.WhereX();
  const int row = screen.WhereY();
  if (p1 == 0) {
    screen.ClearToEndOfLine(attr);
  } else if (p1 == 1) {
    Erase(screen, attr, 1, row, column, row);
  } else if (p1 == 2) {
    Erase(screen, attr, 1, row, screen.Columns(), row);
  }
}

// A target below 1 is held at 1. A target beyond the screen is handed to the
// move as it is, however large, so the move is refused and the cursor stays:
// a sequence that asks for column 257 or a 40000-row move down lies off the
// screen, and is not folded back onto it by keeping only the low byte. The
// target is computed in full width for the same reason (a long move right
// never comes out at column 1).
void MoveCursor(platform::TextScreen& screen, std::int32_t column, std::int32_t row) {
  screen.GotoXY(static_cast<int>(std::max<std::int32_t>(column, 1)),
                static_cast<int>(std::max<std::int32_t>(row, 1)));
}

// The value of a slot: the PC's 16-bit integer, 1 when no digit was given.
std::int16_t ValueOf(const SequenceParam& p) {
  return p.Digits == 0 ? std::int16_t{1} : static_cast<std::int16_t>(p.Value);
}

void ChangeAttributes(EmulatorVariables& vars) {
  std::uint8_t& attr = vars.CurrentAttribute;
  for (std::size_t i = 0; i < vars.ParamIndex; ++i) {
    // Reverse video is kept as swapped halves of the attribute: undo the
    // swap so colours land in their own half, then swap again.
    if (vars.ReverseOn) {
      attr = SwapHalves(attr);
    }
    const auto fore = static_cast<std::uint8_t>(attr & 0x0F);
    const auto back = static_cast<std::uint8_t>(attr & 0xF0);
    const std::int16_t value = ValueOf(vars.SequenceParams[i]);
    switch (value) {
      case 0:
        attr = 0x07;
        vars.ReverseOn = false;
        vars.BoldOn = false;
        vars.BlinkOn = false;
        break;
      case 1:
      case 4:  // no underline on a colour screen: shown as high intensity
        vars.BoldOn = true;
        break;
      case 5:
      case 6:
        vars.BlinkOn = true;
        break;
      case 7:
        vars.ReverseOn = true;
        break;
      case 8:
        attr = 0x00;
        break;
      case 27:
        vars.ReverseOn = false;
        break;
      default:
        if (value >= 30 && value <= 37) {
          attr = static_cast<std::uint8_t>(back | PcColour[static_cast<std::size_t>(value - 30)]);
        } else if (value >= 40 && value <= 47) {
          attr = static_cast<std::uint8_t>(fore |
                                           (PcColour[static_cast<std::size_t>(value - 40)] << 4));
        }
        break;
    }
    if (vars.ReverseOn) {
      attr = SwapHalves(attr);
    }
    if (vars.BoldOn) {
      attr = static_cast<std::uint8_t>(attr | 0x08);
    }
    if (vars.BlinkOn) {
      attr = static_cast<std::uint8_t>(attr | 0x80);
    }
  }
}

}  // namespace

// ---- the bell ----

// The door's own bell: the console's single beep is easily missed, so a BEL
// in the text plays two falling tones on the speaker, 400 Hz for 150 ms and
// 300 Hz for 100 ms. The tones run beside the door, never in its way: the
// speaker is switched on and left to sound while the text goes on, and
// switched over and off as the time comes, at the next text. Waiting out
// the tones instead would let whoever controls the text (a caller's name
// in a macro, a template line of bells) hold the node for a quarter of a
// second per BEL, with no look at the carrier meanwhile; a bell that comes
// while the tones sound joins them, so a run of bells costs one tone.
constexpr std::uint32_t HighToneMs = 150;

std::uint64_t AnsiEmulator::BellNow() const {
  if (bellClock_) return bellClock_();
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void AnsiEmulator::TendTones(platform::TextScreen& screen) {
  if (!bellSounding_) return;
  const std::uint64_t elapsed = BellNow() - bellStartedMs_;
  if (elapsed >= BellMs) {
    screen.NoSound();
    bellSounding_ = false;
  } else if (elapsed >= HighToneMs && screen.SpeakerHz() != 300) {
    screen.Sound(300);
  }
}

void AnsiEmulator::TwoToneBell(platform::TextScreen& screen) {
  TendTones(screen);
  if (bellSounding_) return;
  bellSounding_ = true;
  bellStartedMs_ = BellNow();
  screen.Sound(400);
}

void AnsiEmulator::TendBell() {
  TendTones(*screen_);
}

void AnsiEmulator::SilenceBell() {
  if (!bellSounding_) return;
  screen_->NoSound();
  bellSounding_ = false;
}

void AnsiEmulator::SetBellClock(std::function<std::uint64_t()> clock) {
  bellSounding_ = false;
  bellStartedMs_ = 0;
  bellClock_ = std::move(clock);
}

// ---- the parser ----

// The bytes since the ESC, cut to the echo buffer's room: those of earlier
// texts from the buffer, those of this one from the text, from its part of
// the sequence up to the byte in hand.
AnsiEmulator::Echo AnsiEmulator::EchoOf(const char* from, const char* to) const {
  Echo echo = vars_.EchoBuffer;
  echo.Append(std::string_view(from, static_cast<std::size_t>(to - from)));
  return echo;
}

// The bytes of a failed sequence go to the screen as they came, so the sysop
// sees what the caller's terminal was sent.
void AnsiEmulator::Abandon(platform::TextScreen& screen, const Echo& echo) {
  for (std::size_t i = 0; i < echo.Length(); ++i) {
    screen.WriteChar(echo.At(i), vars_.CurrentAttribute);
  }
  ResetSequence();
}

// An unknown final: the sequence is shown as text, with the form feed and
// the bell doing what they do in ordinary text.
void AnsiEmulator::ShowSequence(platform::TextScreen& screen, const Echo& echo) {
  for (std::size_t i = 0; i < echo.Length(); ++i) {
    const std::uint8_t ch = echo.At(i);
    if (ch == FormFeed) {
      screen.ClearScreen(vars_.CurrentAttribute);
    } else if (ch == Bel) {
      TwoToneBell(screen);
    } else {
      screen.WriteChar(ch, vars_.CurrentAttribute);
    }
  }
}

void AnsiEmulator::ExecuteSequence(platform::TextScreen& screen, std::uint8_t final,
                                   const char* echoFrom, const char* echoTo) {
  std::int16_t p1 = ValueOf(vars_.SequenceParams[0]);
  const std::int16_t p2 = ValueOf(vars_.SequenceParams[1]);
  if ((final == 'J' || final == 'K') && vars_.SequenceParams[0].Digits == 0) {
    p1 = 2;
  }
  if (final >= 'A' && final <= 'D' && p1 == 0) {
    p1 = 1;
  }

  const std::int32_t column = screen.WhereX();
  const std::int32_t row = screen.WhereY();
  switch (final) {
    case 'H':
    case 'f':
      MoveCursor(screen, p2, p1);
      break;
    case 'A':
      MoveCursor(screen, column, row - p1);
      break;
    case 'B':
      MoveCursor(screen, column, row + p1);
      break;
    case 'C':
      MoveCursor(screen, column + p1, row);
      break;
    case 'D':
      MoveCursor(screen, column - p1, row);
      break;
    case 'J':
      EraseInScreen(screen, vars_.CurrentAttribute, p1);
      break;
    case 'K':
      EraseInLine(screen, vars_.CurrentAttribute, p1);
      break;
    case 'm':
      ChangeAttributes(vars_);
      break;
    case 's':
      vars_.SavedCursor = {screen.WhereX(), screen.WhereY()};
      break;
    case 'u':
      screen.GotoXY(vars_.SavedCursor.Column, vars_.SavedCursor.Row);
      break;
    case 'h':
    case 'l':
      // Mode changes (line wrap, screen modes) are accepted and ignored.
      break;
    default:
      ShowSequence(screen, EchoOf(echoFrom, echoTo));
      break;
  }
}

// Goes through the bytes of a sequence from p on, the first of them at
// echoFrom in this text: up to its end (acted out or abandoned) or to the end
// of the text. Returns where it stopped. The slot being filled is kept here
// while the digits come and put back at a separator or at the end.
const char* AnsiEmulator::Sequence(platform::TextScreen& screen, const char* p,
                                   const char* const end, const char* echoFrom) {
  if (vars_.EmulatorState == ParserState::Escape) {
    if (*p++ != '[') {
      Abandon(screen, EchoOf(echoFrom, p));
      return p;
    }
    vars_.EmulatorState = ParserState::Bracket;
  }
  ParserState state = vars_.EmulatorState;
  SequenceParam* param = &vars_.SequenceParams[vars_.ParamIndex - 1];
  SequenceParam slot = *param;
  while (p < end) {
    const auto ch = static_cast<std::uint8_t>(*p++);
    const unsigned digit = ch - unsigned{'0'};
    if (digit <= 9) {
      slot.TakeDigit(digit);
      state = ParserState::Number;
    } else if (ch == ';') {
      *param = slot;
      if (state == ParserState::Separator || vars_.ParamIndex == vars_.SequenceParams.size()) {
        Abandon(screen, EchoOf(echoFrom, p));
        return p;
      }
      state = ParserState::Separator;
      ++vars_.ParamIndex;
      slot = *++param;
    } else if (ch == '=' || ch == '?') {
      // Private-mode markers: '\x1b[?7h' reads as '\x1b[7h'.
    } else {
      *param = slot;
      ExecuteSequence(screen, ch, echoFrom, p);
      ResetSequence();
      return p;
    }
  }
  *param = slot;
  vars_.EmulatorState = state;
  return p;
}

// Acts out the bytes from p to end. A sequence may have begun in an earlier
// text (its bytes so far in the echo buffer) and may go on in a later one:
// what this text adds is appended to the echo buffer at the end, not byte by
// byte, since a sequence that ends within the text never needs it there.
void AnsiEmulator::Act(platform::TextScreen& screen, const char* p, const char* const end) {
  // Where this text's part of the pending sequence begins.
  const char* echoFrom = p;
  while (p < end) {
    if (vars_.EmulatorState == ParserState::Text) {
      p = screen.WriteGlyphsUntil(p, end, vars_.CurrentAttribute, TextStops);
      if (p == end) break;
      const auto ch = static_cast<std::uint8_t>(*p++);
      switch (ch) {
        case Esc:
          vars_.EmulatorState = ParserState::Escape;
          echoFrom = p;
          break;
        case LineFeed:
          // A row scrolled in by a line feed is black, whatever the
          // background; the attribute itself is left as it was.
          screen.WriteChar(LineFeed, static_cast<std::uint8_t>(vars_.CurrentAttribute & 0x0F));
          break;
        case FormFeed:
          screen.ClearScreen(vars_.CurrentAttribute);
          break;
        case Bel:
          TwoToneBell(screen);
          break;
        default:
          screen.WriteChar(ch, vars_.CurrentAttribute);
          break;
      }
      continue;
    }

    p = Sequence(screen, p, end, echoFrom);
  }
  if (vars_.EmulatorState != ParserState::Text) {
    vars_.EchoBuffer.Append(std::string_view(echoFrom, static_cast<std::size_t>(end - echoFrom)));
  }
}

// ---- start-up and the texts ----

void AnsiEmulator::TakeAttributeUnderCursor() {
  const platform::TextScreen& screen = *screen_;
  vars_.CurrentAttribute =
      static_cast<std::uint8_t>(screen.At(screen.WhereX(), screen.WhereY()).attr & 0x7F);
}

void AnsiEmulator::StartEmulator() {
  ResetSequence();
  vars_.ReverseOn = false;
  vars_.BoldOn = false;
  vars_.BlinkOn = false;
  vars_.SavedCursor = CursorPosition{};
  // A run starts with the speaker silent, whatever an earlier one left.
  bellSounding_ = false;
}

void AnsiEmulator::ResetSequence() {
  vars_.EmulatorState = ParserState::Text;
  // Digits only ever went to the slots up to the parameter count.
  std::fill_n(vars_.SequenceParams.begin(), vars_.ParamIndex, SequenceParam{});
  vars_.ParamIndex = 1;
  vars_.EchoBuffer.Clear();
}

void AnsiEmulator::EmulateChar(std::uint8_t ch) {
  // In ordinary text every byte but those the emulator acts on itself goes
  // to the screen as it is, as a run of glyphs would.
  if (vars_.EmulatorState == ParserState::Text && ShownAsGlyph(ch)) {
    screen_->WriteChar(ch, vars_.CurrentAttribute);
    return;
  }
  const auto c = static_cast<char>(ch);
  // A digit of a parameter, after the bracket: what the sequence reader
  // does with it, and the byte kept for the echo, as Act would.
  const unsigned digit = ch - unsigned{'0'};
  const ParserState state = vars_.EmulatorState;
  if (digit <= 9 && (state == ParserState::Bracket || state == ParserState::Separator ||
                     state == ParserState::Number)) {
    vars_.SequenceParams[vars_.ParamIndex - 1].TakeDigit(digit);
    vars_.EmulatorState = ParserState::Number;
    vars_.EchoBuffer.Append(c);
    return;
  }
  Act(*screen_, &c, &c + 1);
}

void AnsiEmulator::EmulateText(std::string_view text) {
  if (text.empty()) {
    return;
  }
  platform::TextScreen& screen = *screen_;
  TendTones(screen);
  Act(screen, text.data(), text.data() + text.size());
  screen.Refresh();
}

// ---- the local screen's emulator ----

namespace {

// Each run's StartConsole binds it to the screen the board has just built
// for the run; used before that, it draws on the machine's screen as it is.
AnsiEmulator local;

AnsiEmulator& Local() {
  if (!local.HasScreen()) local.BindScreen(platform::Screen());
  return local;
}

}  // namespace

std::uint8_t& CurrentAttribute() {
  return Local().CurrentAttribute();
}

const EmulatorVariables& Console() {
  return Local().Variables();
}

void StartConsole() {
  local.BindScreen(platform::Screen());
  local.TakeAttributeUnderCursor();
}

void StartEmulator() {
  Local().StartEmulator();
}

void ResetSequence() {
  Local().ResetSequence();
}

void TendBell() {
  Local().TendBell();
}

void SilenceBell() {
  Local().SilenceBell();
}

void SetBellClock(std::function<std::uint64_t()> clock) {
  Local().SetBellClock(std::move(clock));
}

void EmulateChar(std::uint8_t ch) {
  Local().EmulateChar(ch);
}

void EmulateText(std::string_view text) {
  Local().EmulateText(text);
}

}  // namespace console
