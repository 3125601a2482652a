#include "console/vt_profile.h"

#include <algorithm>
#include <array>

#include "platform/base/cp437.h"

namespace console {

namespace {

// The PC keeps blue in bit 0 and red in bit 2, ANSI the other way round.
constexpr std::array<char, 8> AnsiColour = {'0', '4', '2', '6', '1', '5', '3', '7'};

// A full redraw costs a cursor position per row and a glyph per cell; past
// this many changed cells a screen of one blank cell is sent as a clear.
constexpr std::size_t ClearWorthIt = 160;
// A text scrolls the screen a row or two at a time; more at once is
// redrawn. Fewer changed cells than a half row are sent as they are.
constexpr int MostScrolled = 3;
constexpr std::size_t ScrollWorthIt = 40;

constexpr std::uint32_t Pack(const platform::Cell& cell) {
  return static_cast<std::uint32_t>(cell.ch) | static_cast<std::uint32_t>(cell.attr) << 8;
}

}  // namespace

VtProfile::VtProfile(std::uint8_t screenRows)
    : model_(screenRows),
      emulator_(model_),
      rows_(std::min<std::uint8_t>(model_.Rows(), CallerRows)),
      shown_(static_cast<std::size_t>(model_.Columns()) * rows_, Unknown) {
  model_.SetObserver(this);
  // Every look at the bell's clock finds the last tones over: each BEL
  // sounds anew, so the caller hears every bell the door sends rather than
  // one for a run of them.
  emulator_.SetBellClock(
      [now = std::uint64_t{0}]() mutable { return now += AnsiEmulator::BellMs; });
}

std::string VtProfile::Sgr(std::uint8_t attr) {
  const char fore = AnsiColour[attr & 0x07];
  const char back = AnsiColour[(attr >> 4) & 0x07];
  std::string s = "\x1b[0";
  if ((attr & 0x08) != 0) s += ";1";
  if ((attr & 0x80) != 0) s += ";5";
  s += ";3";
  s += fore;
  if ((attr & 0x08) != 0) {
    s += ";9";
    s += fore;
  }
  s += ";4";
  s += back;
  s += 'm';
  return s;
}

void VtProfile::CallerWindow(std::uint16_t /*columns*/, std::uint16_t rows) {
  const std::uint8_t most = std::min<std::uint8_t>(model_.Rows(), CallerRows);
  const std::uint8_t now =
      rows == 0 ? most : static_cast<std::uint8_t>(std::min<std::uint16_t>(rows, most));
  if (now == rows_) return;
  // Rows that come into view show whatever the terminal had there.
  shown_.resize(static_cast<std::size_t>(model_.Columns()) * now, Unknown);
  rows_ = now;
}

void VtProfile::Speaker(std::uint16_t hz) {
  if (hz != 0) ++bells_;
}

void VtProfile::Start(std::string& out) {
  // The caller's terminal holds whatever came before the door (a host's
  // menu, a telnet client's banner) with its cursor anywhere: the door's
  // screen starts as the PC's does, blank in light grey on black with the
  // cursor at the top left.
  started_ = true;
  SetPen(0x07, out);
  out += "\x1b[H\x1b[2J";
  std::fill(shown_.begin(), shown_.end(), Pack(platform::Cell{' ', 0x07}));
  column_ = row_ = 1;
}

void VtProfile::MoveTo(int column, int row, std::string& out) {
  if (column == column_ && row == row_) return;
  out += "\x1b[";
  out += std::to_string(row);
  out += ';';
  out += std::to_string(column);
  out += 'H';
  column_ = column;
  row_ = row;
}

void VtProfile::SetPen(std::uint8_t attr, std::string& out) {
  if (penKnown_ && attr == pen_) return;
  out += Sgr(attr);
  pen_ = attr;
  penKnown_ = true;
}

void VtProfile::SendCell(int column, int row, std::string& out) {
  const platform::Cell& cell = model_.At(column, row);
  MoveTo(column, row, out);
  SetPen(cell.attr, out);
  platform::AppendUtf8(out, platform::Cp437Glyph(cell.ch));
  Shown(column, row) = Pack(cell);
  // Written in the last column, a VT terminal's cursor stays there with a
  // wrap pending, or wraps, as the terminal's mode has it: the next cell is
  // placed explicitly.
  if (column == model_.Columns()) {
    column_ = row_ = 0;
  } else {
    ++column_;
  }
}

std::size_t VtProfile::Changed() {
  const int columns = model_.Columns();
  std::size_t changed = 0;
  for (int r = 1; r <= rows_; ++r) {
    for (int c = 1; c <= columns; ++c) {
      if (Shown(c, r) != Pack(model_.At(c, r))) ++changed;
    }
  }
  return changed;
}

bool VtProfile::SendClear(std::string& out) {
  const int columns = model_.Columns();
  const platform::Cell first = model_.At(1, 1);
  bool blank = first.ch == ' ';
  for (int r = 1; r <= rows_ && blank; ++r) {
    for (int c = 1; c <= columns && blank; ++c) {
      blank = Pack(model_.At(c, r)) == Pack(first);
    }
  }
  if (!blank) return false;
  // An erase fills with the pen's background (xterm, PuTTY, tmux and
  // libvterm erase in the current colour) and homes nothing: the cursor is
  // put first.
  SetPen(first.attr, out);
  out += "\x1b[H\x1b[2J";
  column_ = row_ = 1;
  std::fill(shown_.begin(), shown_.end(), Pack(first));
  return true;
}

void VtProfile::SendChanges(std::string& out) {
  const std::size_t changed = Changed();
  if (changed == 0) return;
  if (changed >= ClearWorthIt && SendClear(out)) return;
  if (changed >= ScrollWorthIt) {
    const std::uint8_t blankAttr = model_.At(1, rows_).attr;
    if (const int rows = ScrolledBy(changed, blankAttr); rows > 0) {
      SendScroll(rows, blankAttr, out);
    }
  }
  const int columns = model_.Columns();
  for (int r = 1; r <= rows_; ++r) {
    for (int c = 1; c <= columns; ++c) {
      if (Shown(c, r) != Pack(model_.At(c, r))) SendCell(c, r, out);
    }
  }
}

int VtProfile::ScrolledBy(std::size_t changed, std::uint8_t blankAttr) {
  const int columns = model_.Columns();
  const std::uint32_t blank = Pack(platform::Cell{' ', blankAttr});
  int best = 0;
  std::size_t fewest = changed;
  for (int k = 1; k <= MostScrolled && k < rows_; ++k) {
    std::size_t differ = 0;
    for (int r = 1; r <= rows_ && differ < fewest; ++r) {
      for (int c = 1; c <= columns; ++c) {
        const std::uint32_t there = r + k <= rows_ ? Shown(c, r + k) : blank;
        if (there != Pack(model_.At(c, r))) ++differ;
      }
    }
    if (differ < fewest) {
      fewest = differ;
      best = k;
    }
  }
  // Worth it only when the scroll leaves far less to send than it saves.
  return fewest * 2 <= changed ? best : 0;
}

void VtProfile::SendScroll(int rows, std::uint8_t blankAttr, std::string& out) {
  // The local screen scrolled: the caller's rows 1 to rows_ scroll the
  // same, in a scroll region of those rows only (a taller terminal's rows
  // below stay as they are), by line feeds at the region's foot. The rows
  // that come in are blank in the pen's background, as erased cells are.
  SetPen(blankAttr, out);
  const std::string foot = std::to_string(rows_);
  out += "\x1b[1;" + foot + "r\x1b[" + foot + ";1H";
  out.append(static_cast<std::size_t>(rows), '\n');
  out += "\x1b[r";
  column_ = row_ = 0;
  const auto width = static_cast<std::size_t>(model_.Columns());
  const auto by = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(rows) * width);
  std::copy(shown_.begin() + by, shown_.end(), shown_.begin());
  std::fill(shown_.end() - by, shown_.end(), Pack(platform::Cell{' ', blankAttr}));
}

void VtProfile::Put(std::uint8_t byte, std::string& out) {
  if (!started_) Start(out);
  const ParserState before = emulator_.Variables().EmulatorState;
  const int column = model_.WhereX();
  const int row = model_.WhereY();
  const char ch = static_cast<char>(byte);
  emulator_.EmulateText(std::string_view(&ch, 1));
  // Most bytes are glyphs written in ordinary text: the cursor steps one
  // column right on its row, and the one cell it left is all that changed.
  // Nothing else moves the cursor so from text to text (a carriage return,
  // a backspace, a line feed, a form feed or a bell cannot).
  // A byte inside a sequence changes nothing until the sequence ends.
  const ParserState after = emulator_.Variables().EmulatorState;
  if (after != ParserState::Text) {
    // nothing to send
  } else if (before == ParserState::Text && model_.WhereY() == row &&
             model_.WhereX() == column + 1) {
    if (row <= rows_ && Shown(column, row) != Pack(model_.At(column, row))) {
      SendCell(column, row, out);
    }
  } else {
    SendChanges(out);
  }
  for (; bells_ > 0; --bells_) out += '\a';
  // The cursor where the local one stands, for what the caller types.
  if (model_.WhereY() <= rows_) MoveTo(model_.WhereX(), model_.WhereY(), out);
}

std::unique_ptr<platform::LineFilter> MakeVtProfile(std::uint8_t screenRows) {
  return std::make_unique<VtProfile>(screenRows);
}

}  // namespace console
