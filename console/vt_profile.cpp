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

// A row or column (1 to 255) in decimal.
void AppendNumber(platform::LineBytes& out, int n) {
  if (n >= 100) out += static_cast<char>('0' + n / 100);
  if (n >= 10) out += static_cast<char>('0' + n / 10 % 10);
  out += static_cast<char>('0' + n % 10);
}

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
  model_.KeepDamage();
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
  const std::size_t before = shown_.size();
  shown_.resize(static_cast<std::size_t>(model_.Columns()) * now, Unknown);
  rows_ = now;
  Pend({before, shown_.size()});
}

void VtProfile::Speaker(std::uint16_t hz) {
  if (hz != 0) ++bells_;
}

void VtProfile::Start(platform::LineBytes& out) {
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

void VtProfile::Place(int column, int row, platform::LineBytes& out) {
  out += "\x1b[";
  AppendNumber(out, row);
  out += ';';
  AppendNumber(out, column);
  out += 'H';
  column_ = column;
  row_ = row;
}

void VtProfile::Paint(std::uint8_t attr, platform::LineBytes& out) {
  // Made once: a pen changes at every change of colour in the door's text.
  static const std::array<std::string, 256> Sgrs = [] {
    std::array<std::string, 256> sgrs;
    for (std::size_t a = 0; a < sgrs.size(); ++a) sgrs[a] = Sgr(static_cast<std::uint8_t>(a));
    return sgrs;
  }();
  out += Sgrs[attr];
  pen_ = attr;
  penKnown_ = true;
}

void VtProfile::SendCell(std::size_t index, platform::LineBytes& out) {
  const auto columns = static_cast<std::size_t>(model_.Columns());
  SendCellAt(index, static_cast<int>(index % columns) + 1, static_cast<int>(index / columns) + 1,
             out);
}

inline void VtProfile::SendCellAt(std::size_t index, int column, int row,
                                  platform::LineBytes& out) {
  const platform::Cell cell = model_.Cells()[index];
  MoveTo(column, row, out);
  SetPen(cell.attr, out);
  out.Append(platform::Cp437Utf8Bytes(cell.ch));
  shown_[index] = Pack(cell);
  // Written in the last column, a VT terminal's cursor stays there with a
  // wrap pending, or wraps, as the terminal's mode has it: the next cell is
  // placed explicitly.
  if (column == model_.Columns()) {
    column_ = row_ = 0;
  } else {
    ++column_;
  }
}

void VtProfile::Pend(platform::CellRange cells) {
  if (cells.Empty()) return;
  if (pending_.Empty()) {
    pending_ = cells;
    return;
  }
  pending_.from = std::min(pending_.from, cells.from);
  pending_.to = std::max(pending_.to, cells.to);
}

std::size_t VtProfile::Changed(platform::CellRange cells) const {
  const std::vector<platform::Cell>& model = model_.Cells();
  std::size_t changed = 0;
  for (std::size_t i = cells.from; i < cells.to; ++i) {
    if (shown_[i] != Pack(model[i])) ++changed;
  }
  return changed;
}

bool VtProfile::SendClear(platform::LineBytes& out) {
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

void VtProfile::SendChanges(platform::LineBytes& out) {
  // Only the caller's rows are sent.
  platform::CellRange cells{pending_.from, std::min(pending_.to, shown_.size())};
  pending_ = {};
  if (cells.Empty()) return;
  // A clear or a scroll is sent only for many changed cells; fewer can only
  // be sent one by one.
  if (cells.to - cells.from >= ScrollWorthIt) {
    const std::size_t changed = Changed(cells);
    if (changed >= ClearWorthIt && SendClear(out)) return;
    if (changed >= ScrollWorthIt) {
      const std::uint8_t blankAttr = model_.At(1, rows_).attr;
      if (const int rows = ScrolledBy(changed, blankAttr); rows > 0) {
        SendScroll(rows, blankAttr, out);
        // The scroll moved what was sent: any cell may differ now.
        cells = {0, shown_.size()};
      }
    }
  }
  const std::vector<platform::Cell>& model = model_.Cells();
  for (std::size_t i = cells.from; i < cells.to; ++i) {
    if (shown_[i] != Pack(model[i])) SendCell(i, out);
  }
}

int VtProfile::ScrolledBy(std::size_t changed, std::uint8_t blankAttr) const {
  const std::size_t width = model_.Columns();
  const std::size_t cells = shown_.size();
  const std::uint32_t blank = Pack(platform::Cell{' ', blankAttr});
  const std::vector<platform::Cell>& model = model_.Cells();
  // Worth it only when the scroll leaves far less to send than it saves:
  // at most half the changed cells. A shift that leaves more is given up
  // as soon as it does, and so is one no better than the best so far.
  int best = 0;
  std::size_t fewest = changed / 2 + 1;
  for (int k = 1; k <= MostScrolled && k < rows_; ++k) {
    const std::size_t by = static_cast<std::size_t>(k) * width;
    std::size_t differ = 0;
    // The rows that move up, then the rows that come in blank.
    for (std::size_t i = 0; i + by < cells && differ < fewest; ++i) {
      if (shown_[i + by] != Pack(model[i])) ++differ;
    }
    for (std::size_t i = cells - by; i < cells && differ < fewest; ++i) {
      if (blank != Pack(model[i])) ++differ;
    }
    if (differ < fewest) {
      fewest = differ;
      best = k;
    }
  }
  return best;
}

void VtProfile::SendScroll(int rows, std::uint8_t blankAttr, platform::LineBytes& out) {
  // The local screen scrolled: the caller's rows 1 to rows_ scroll the
  // same, in a scroll region of those rows only (a taller terminal's rows
  // below stay as they are), by line feeds at the region's foot. The rows
  // that come in are blank in the pen's background, as erased cells are.
  SetPen(blankAttr, out);
  const std::string foot = std::to_string(rows_);
  out += "\x1b[1;" + foot + "r\x1b[" + foot + ";1H";
  out.Append(static_cast<std::size_t>(rows), '\n');
  out += "\x1b[r";
  column_ = row_ = 0;
  const auto width = static_cast<std::size_t>(model_.Columns());
  const auto by = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(rows) * width);
  std::copy(shown_.begin() + by, shown_.end(), shown_.begin());
  std::fill(shown_.end() - by, shown_.end(), Pack(platform::Cell{' ', blankAttr}));
}

void VtProfile::Put(std::uint8_t byte, platform::LineBytes& out) {
  if (!started_) Start(out);
  const ParserState before = emulator_.Variables().EmulatorState;
  const int column = model_.WhereX();
  const int row = model_.WhereY();
  // Most bytes are glyphs written in ordinary text short of the last
  // column: the cell under the cursor is all that changes, and all that is
  // sent (rows that came into view wait for the next byte that is not one),
  // and the cursor steps on beside it.
  if (before == ParserState::Text && AnsiEmulator::ShownAsGlyph(byte) &&
      column < model_.Columns()) {
    emulator_.EmulateChar(byte);
    const platform::CellRange touched = model_.TakeDamage();
    const std::size_t cell = Index(column, row);
    if (touched.from != cell || touched.to != cell + 1) Pend(touched);
    if (row <= rows_) {
      if (shown_[cell] != Pack(model_.Cells()[cell])) SendCellAt(cell, column, row, out);
      MoveTo(column + 1, row, out);
    }
    return;
  }
  // The profile's bell counts the tones as they start, each BEL at once:
  // no text's look at the tones is needed, nor a refresh of the model.
  emulator_.EmulateChar(byte);
  Pend(model_.TakeDamage());
  // A byte inside a sequence changes nothing until the sequence ends.
  if (emulator_.Variables().EmulatorState == ParserState::Text) SendChanges(out);
  for (; bells_ > 0; --bells_) out += '\a';
  // The cursor where the local one stands, for what the caller types.
  if (model_.WhereY() <= rows_) MoveTo(model_.WhereX(), model_.WhereY(), out);
}

std::unique_ptr<platform::LineFilter> MakeVtProfile(std::uint8_t screenRows) {
  return std::make_unique<VtProfile>(screenRows);
}

}  // namespace console
