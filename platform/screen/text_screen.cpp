#include "platform/screen/text_screen.h"

#include <algorithm>
#include <memory>

namespace platform {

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
  // Row by row: the cells short of the last column in one tight loop, the
  // last column through WriteChar, which wraps (and scrolls) at once.
  while (count > 0) {
    const std::size_t room = columns_ - cursorColumn_;
    if (room == 0) {
      WriteCharSlow(static_cast<std::uint8_t>(*chars), attr);
      ++chars;
      --count;
      continue;
    }
    const std::size_t n = count < room ? count : room;
    Cell* cell = &cells_[static_cast<std::size_t>(cursorRow_ - 1) * columns_ + (cursorColumn_ - 1)];
    for (std::size_t i = 0; i < n; ++i) cell[i] = Cell{static_cast<std::uint8_t>(chars[i]), attr};
    cursorColumn_ = static_cast<std::uint8_t>(cursorColumn_ + n);
    chars += n;
    count -= n;
  }
  Touch();
}

void TextScreen::LineFeed(std::uint8_t attr) {
  if (cursorRow_ < rows_) {
    ++cursorRow_;
    return;
  }
  std::copy(cells_.begin() + columns_, cells_.end(), cells_.begin());
  std::fill(cells_.end() - columns_, cells_.end(), Cell{' ', attr});
}

void TextScreen::ClearScreen(std::uint8_t attr) {
  std::fill(cells_.begin(), cells_.end(), Cell{' ', attr});
  cursorColumn_ = 1;
  cursorRow_ = 1;
  Touch();
}

void TextScreen::ClearToEndOfLine(std::uint8_t attr) {
  for (int c = cursorColumn_; c <= columns_; ++c) {
    At(c, cursorRow_) = Cell{' ', attr};
  }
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
  cursorColumn_ = 1;
  cursorRow_ = 1;
  cursorShape_ = DefaultCursorShape;
  Touch();
}

namespace {
std::unique_ptr<TextScreen> screen = std::make_unique<TextScreen>();
TextScreen* standIn = nullptr;
}  // namespace

TextScreen& Screen() {
  return standIn != nullptr ? *standIn : *screen;
}

void ResetScreen(std::uint8_t rows) {
  screen = std::make_unique<TextScreen>(rows);
}

ScreenStandIn::ScreenStandIn(TextScreen& other) : previous_(standIn) {
  standIn = &other;
}

ScreenStandIn::~ScreenStandIn() {
  standIn = previous_;
}

}  // namespace platform
