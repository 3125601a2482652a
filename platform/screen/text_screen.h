// The PC's text screen and the console operations of the run time on it:
// cells of (character, attribute), a cursor, 80 columns by 25 rows (43 or 50
// with the 8x8 font), the video mode number and the cursor shape.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace platform {

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
};

// The BIOS video mode of an 80-column colour text screen.
constexpr std::uint16_t TextModeCo80 = 3;
// The run time's mode number for CO80 with the 8x8 font (43 or 50 rows).
constexpr std::uint16_t TextModeFont8x8 = 0x0100;
// The cursor shape the BIOS sets for a colour text mode (start line 6, end 7).
constexpr std::uint16_t DefaultCursorShape = 0x0607;

// A stretch of the screen's cells as indexes into Cells(), row by row from
// the top left: from included, to excluded.
struct CellRange {
  std::size_t from = 0;
  std::size_t to = 0;
  bool Empty() const { return from >= to; }
};

// What the screen tells an observer (the mirror to the sysop's terminal).
class ScreenObserver {
 public:
  virtual ~ScreenObserver() = default;
  // The cells or the cursor changed since the last Refresh.
  virtual void Refresh() = 0;
  // The speaker was switched on at this frequency (0: switched off).
  virtual void Speaker(std::uint16_t hz) = 0;
};

class TextScreen {
 public:
  explicit TextScreen(std::uint8_t rows = 25);
  // A screen of any size, at least one column and one row (small fixtures);
  // its 8x8-font mode keeps the same number of rows.
  TextScreen(std::uint8_t columns, std::uint8_t rows);

  std::uint8_t Columns() const { return columns_; }
  std::uint8_t Rows() const { return rows_; }

  // ---- the console layer (columns and rows count from 1) ----
  // Writes one character with attr at the cursor. CR, LF, BS and BEL act;
  // every other code is shown as its glyph. Past the last column the cursor
  // goes to the next row; below the last row the screen scrolls up and the
  // new row is blank in attr.
  void WriteChar(std::uint8_t ch, std::uint8_t attr) {
    // Most characters of a screen are glyphs written short of the last
    // column: store the cell and step on, without the control-code cases.
    if (ch > 13 && cursorColumn_ < columns_) {
      cells_[CursorIndex()] = Cell{ch, attr};
      if (keepDamage_) Damaged(CursorIndex(), CursorIndex() + 1);
      ++cursorColumn_;
      dirty_ = true;
      return;
    }
    WriteCharSlow(ch, attr);
  }
  // Writes a run of characters none of which acts (no CR, LF, BS or BEL),
  // exactly as WriteChar would one by one.
  void WriteGlyphs(const char* chars, std::size_t count, std::uint8_t attr);
  // True for the codes WriteChar acts on instead of showing.
  static constexpr bool Acts(std::uint8_t ch) { return ch == 7 || ch == 8 || ch == 10 || ch == 13; }
  // The codes below 32 that act, one bit each (bit n for code n).
  static constexpr std::uint32_t ActingCodes = (1U << 7) | (1U << 8) | (1U << 10) | (1U << 13);
  // Writes the characters from chars up to end, exactly as WriteChar would
  // one by one, but stops before the first code below 32 that acts or whose
  // bit is set in stops (bit n for code n); returns where it stopped.
  const char* WriteGlyphsUntil(const char* chars, const char* end, std::uint8_t attr,
                               std::uint32_t stops);
  void ClearScreen(std::uint8_t attr);
  void ClearToEndOfLine(std::uint8_t attr);
  // Ignored when the target lies outside the screen.
  void GotoXY(int column, int row);
  std::uint8_t WhereX() const { return cursorColumn_; }
  std::uint8_t WhereY() const { return cursorRow_; }
  void Sound(std::uint16_t hz);
  void NoSound();

  // ---- the video BIOS ----
  std::uint16_t VideoMode() const { return videoMode_; }
  // Setting a text mode clears the screen to light grey on black and homes
  // the cursor; TextModeFont8x8 selects 43 or 50 rows as configured.
  void SetTextMode(std::uint16_t mode);
  std::uint16_t CursorShape() const { return cursorShape_; }
  void SetCursorShape(std::uint16_t shape) {
    cursorShape_ = shape;
    Touch();
  }

  // ---- the cells ----
  const Cell& At(int column, int row) const {
    return cells_[static_cast<std::size_t>(row - 1) * columns_ +
                  static_cast<std::size_t>(column - 1)];
  }
  Cell& At(int column, int row) {
    return cells_[static_cast<std::size_t>(row - 1) * columns_ +
                  static_cast<std::size_t>(column - 1)];
  }
  const std::vector<Cell>& Cells() const { return cells_; }
  std::uint16_t SpeakerHz() const { return speakerHz_; }

  // ---- damage ----
  // A screen that keeps its damage notes the cells each write, clear and
  // scroll touches, as the one stretch from the first to the last of them
  // (all cells after a scroll, a clear of the screen or a new text mode).
  // It is for a screen whose every change is sent on (the vt profile's
  // model of the caller's screen): the local screen keeps none and pays a
  // test of one flag where a write ends. Cells written through At() are
  // not noted.
  void KeepDamage() {
    keepDamage_ = true;
    Damaged(0, cells_.size());
  }
  // The cells touched since the last call (empty: none), forgotten.
  CellRange TakeDamage() {
    const CellRange damage =
        damageFrom_ < damageTo_ ? CellRange{damageFrom_, damageTo_} : CellRange{};
    damageFrom_ = NoDamage;
    damageTo_ = 0;
    return damage;
  }

  // ---- the observer ----
  // A new observer has seen nothing yet: its first Refresh shows everything.
  void SetObserver(ScreenObserver* observer) {
    observer_ = observer;
    Touch();
  }
  ScreenObserver* Observer() const { return observer_; }
  // Shows the changes made since the last call (the console calls it after
  // each text it has written): the retrace of a real screen, made explicit.
  void Refresh() {
    if (observer_ != nullptr && dirty_) {
      dirty_ = false;
      observer_->Refresh();
    }
  }

 private:
  void WriteCharSlow(std::uint8_t ch, std::uint8_t attr);
  void LineFeed(std::uint8_t attr);
  void Touch() { dirty_ = true; }
  std::size_t CursorIndex() const {
    return static_cast<std::size_t>(cursorRow_ - 1) * columns_ + (cursorColumn_ - 1);
  }
  void Damaged(std::size_t from, std::size_t to) {
    damageFrom_ = std::min(damageFrom_, from);
    damageTo_ = std::max(damageTo_, to);
  }
  void DamagedAll() {
    if (keepDamage_) Damaged(0, cells_.size());
  }
  static constexpr std::size_t NoDamage = static_cast<std::size_t>(-1);

  std::uint8_t columns_ = 80;
  std::uint8_t rows_ = 25;
  std::uint8_t textRows_ = 25;  // rows of the plain text mode
  std::uint8_t fontRows_ = 25;  // rows of the 8x8-font mode
  std::uint8_t cursorColumn_ = 1;
  std::uint8_t cursorRow_ = 1;
  std::uint16_t videoMode_ = TextModeCo80;
  std::uint16_t cursorShape_ = DefaultCursorShape;
  std::uint16_t speakerHz_ = 0;
  bool dirty_ = false;
  bool keepDamage_ = false;
  std::size_t damageFrom_ = NoDamage;
  std::size_t damageTo_ = 0;
  ScreenObserver* observer_ = nullptr;
  std::vector<Cell> cells_;
};

// The machine's one screen. ResetScreen builds it afresh with the given
// number of rows (the program start-up reads KELVARIN_ROWS for it).
TextScreen& Screen();
void ResetScreen(std::uint8_t rows);

}  // namespace platform
