#include "platform/screen/text_screen.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

namespace platform {

namespace {

// Runs of cells are stored a word of four cells at a time: a cell is two
// bytes, character then attribute, as in video memory.
static_assert(sizeof(Cell) == 2);
constexpr std::uint64_t EachCell = 0x0001000100010001ULL;

void FillCells(Cell* to, std::size_t count, Cell cell) {
  std::uint16_t one = 0;
  std::memcpy(&one, &cell, sizeof one);
  const std::uint64_t four = one * EachCell;
  for (; count >= 4; count -= 4, to += 4) std::memcpy(static_cast<void*>(to), &four, sizeof four);
  for (; count > 0; --count) *to++ = cell;
}

// True when one of the eight bytes is below 32: only then can one of them
// be a control code (exact, since no byte of 32 or more borrows).
constexpr bool AnyBelowSpace(std::uint64_t bytes) {
  return ((bytes - 0x2020202020202020ULL) & ~bytes & 0x8080808080808080ULL) != 0;
}

// The four bytes of the low half, one to each 16-bit lane (in memory order
// on a little-endian machine).
constexpr std::uint64_t Spread(std::uint64_t four) {
  four = (four | (four << 16)) & 0x0000FFFF0000FFFFULL;
  return (four | (four << 8)) & 0x00FF00FF00FF00FFULL;
}

}  // namespace

TextScreen::TextScreen(std::uint8_t rows) : rows_(rows), fontRows_(rows == 25 ? 50 : rows) {
  // A screen without rows has no cell for the cursor to stand on.
  if (rows_ == 0) {
    rows_ = 25;
    fontRows_ = 50;
  }
  if (rows_ != 25) {
    videoMode_ = TextModeCo80 | TextModeFont8x8;
  }
  cells_.assign(static_cast<std::size_t>(columns_) * rows_, Cell{});
}

TextScreen::TextScreen(std::uint8_t columns, std::uint8_t rows)
    : columns_(std::max<std::uint8_t>(columns, 1)),
      rows_(std::max<std::uint8_t>(rows, 1)),
      textRows_(rows_),
      fontRows_(rows_) {
  cells_.assign(static_cast<std::size_t>(columns_) * rows_, Cell{});
}

void TextScreen::WriteCharSlow(std::uint8_t ch, std::uint8_t attr) {
  switch (ch) {
    case 13:
      cursorColumn_ = 1;
      break;
    case 10:
      LineFeed(attr);
      break;
    case 8:
      if (cursorColumn_ > 1) {
        --cursorColumn_;
      }
      break;
    case 7:
      // The BIOS beep: a short tone the speaker plays by itself.
      if (observer_ != nullptr) {
        observer_->Speaker(800);
      }
      if (observer_ != nullptr) {
        observer_->Speaker(0);
      }
      break;
    default:
      At(cursorColumn_, cursorRow_) = Cell{ch, attr};
      if (keepDamage_) Damaged(CursorIndex(), CursorIndex() + 1);
      if (cursorColumn_ < columns_) {
        ++cursorColumn_;
      } else {
        // The cursor never rests beyond the last column: it wraps at once,
        // scrolling when the bottom right cell was written.
        cursorColumn_ = 1;
        LineFeed(attr);
      }
      break;
  }
  Touch();
}

void TextScreen::WriteGlyphs(const char* chars, std::size_t count, std::uint8_t attr) {
  WriteGlyphsUntil(chars, chars + count, attr, 0);
}

const char* TextScreen::WriteGlyphsUntil(const char* chars, const char* end, std::uint8_t attr,
                                         std::uint32_t stops) {
  const std::uint32_t mask = stops | ActingCodes;
  const auto halts = [mask](std::uint8_t ch) { return ch < 32 && ((mask >> ch) & 1U) != 0; };
  const char* p = chars;
  // Row by row: the cells short of the last column in one tight loop that
  // tests for a halting code and stores the cell in the same pass, the last
  // column through WriteCharSlow, which wraps (and scrolls) at once.
  while (p < end) {
    const std::size_t room = static_cast<std::size_t>(columns_ - cursorColumn_);
    if (room == 0) {
      const auto ch = static_cast<std::uint8_t>(*p);
      if (halts(ch)) break;
      WriteCharSlow(ch, attr);
      ++p;
      continue;
    }
    const std::size_t n = std::min(room, static_cast<std::size_t>(end - p));
    Cell* const cell =
        &cells_[static_cast<std::size_t>(cursorRow_ - 1) * columns_ + (cursorColumn_ - 1)];
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
      // Eight characters at a time while none of them is a control code.
      const std::uint64_t attrs = (std::uint64_t{attr} << 8) * EachCell;
      for (; i + 8 <= n; i += 8) {
        std::uint64_t eight = 0;
        std::memcpy(&eight, p + i, sizeof eight);
        if (AnyBelowSpace(eight)) break;
        const std::uint64_t low = Spread(eight & 0xFFFFFFFFU) | attrs;
        const std::uint64_t high = Spread(eight >> 32) | attrs;
        std::memcpy(static_cast<void*>(cell + i), &low, sizeof low);
        std::memcpy(static_cast<void*>(cell + i + 4), &high, sizeof high);
      }
    }
    while (i < n && !halts(static_cast<std::uint8_t>(p[i]))) {
      cell[i] = Cell{static_cast<std::uint8_t>(p[i]), attr};
      ++i;
    }
    cursorColumn_ = static_cast<std::uint8_t>(cursorColumn_ + i);
    p += i;
    if (i < n) break;
  }
  if (p != chars) {
    Touch();
    if (keepDamage_) {
      // Each character went to the cell after the one before, row after
      // row, the last just before the cursor; a scroll among them has
      // damaged every cell anyway.
      const std::size_t after = CursorIndex();
      Damaged(after - std::min(after, static_cast<std::size_t>(p - chars)), after);
    }
  }
  return p;
}

void TextScreen::LineFeed(std::uint8_t attr) {
  if (cursorRow_ < rows_) {
    ++cursorRow_;
    return;
  }
  std::copy(cells_.begin() + columns_, cells_.end(), cells_.begin());
  FillCells(&*(cells_.end() - columns_), columns_, Cell{' ', attr});
  DamagedAll();
}

void TextScreen::ClearScreen(std::uint8_t attr) {
  FillCells(cells_.data(), cells_.size(), Cell{' ', attr});
  DamagedAll();
  cursorColumn_ = 1;
  cursorRow_ = 1;
  Touch();
}

void TextScreen::ClearToEndOfLine(std::uint8_t attr) {
  // The cursor never stands beyond the last column, so at least its own
  // cell is cleared.
  const std::size_t count = std::size_t{columns_} + 1U - cursorColumn_;
  FillCells(&At(cursorColumn_, cursorRow_), count, Cell{' ', attr});
  if (keepDamage_) Damaged(CursorIndex(), CursorIndex() + count);
  Touch();
}

void TextScreen::GotoXY(int column, int row) {
  if (column < 1 || column > columns_ || row < 1 || row > rows_) {
    return;
  }
  cursorColumn_ = static_cast<std::uint8_t>(column);
  cursorRow_ = static_cast<std::uint8_t>(row);
  Touch();
}

void TextScreen::Sound(std::uint16_t hz) {
  speakerHz_ = hz;
  if (observer_ != nullptr) {
    observer_->Speaker(hz);
  }
}

void TextScreen::NoSound() {
  Sound(0);
}

void TextScreen::SetTextMode(std::uint16_t mode) {
  videoMode_ = mode;
  rows_ = (mode & TextModeFont8x8) != 0 ? fontRows_ : textRows_;
  cells_.assign(static_cast<std::size_t>(columns_) * rows_, Cell{' ', 0x07});
  DamagedAll();
  cursorColumn_ = 1;
  cursorRow_ = 1;
  cursorShape_ = DefaultCursorShape;
  Touch();
}

namespace {
std::unique_ptr<TextScreen> screen = std::make_unique<TextScreen>();
}  // namespace

TextScreen& Screen() {
  return *screen;
}

void ResetScreen(std::uint8_t rows) {
  screen = std::make_unique<TextScreen>(rows);
}

}  // namespace platform
