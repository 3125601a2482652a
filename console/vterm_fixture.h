// An xterm-class terminal for the tests: libvterm's screen, fed the bytes a
// caller's line carried, compared cell by cell with the local screen.
#pragma once

#include <vterm.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/cp437.h"
#include "platform/screen/text_screen.h"

namespace console {

class VtermScreen {
 public:
  VtermScreen(int columns, int rows) {
    vt_ = vterm_new(rows, columns);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~VtermScreen() { vterm_free(vt_); }
  VtermScreen(const VtermScreen&) = delete;
  VtermScreen& operator=(const VtermScreen&) = delete;

  void Write(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

  // One line per cell of rows 1 to rows that the terminal shows otherwise
  // than the local screen: its character, its foreground and background
  // colour (a bright foreground is colour 8 to 15, never bold alone, never
  // the terminal's default colours), blink and no reverse.
  std::vector<std::string> Differences(const platform::TextScreen& local, int rows) const {
    static constexpr int Ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    std::vector<std::string> out;
    for (int r = 1; r <= rows; ++r) {
      for (int c = 1; c <= local.Columns(); ++c) {
        const platform::Cell want = local.At(c, r);
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{r - 1, c - 1}, &cell);
        const char32_t glyph = platform::Cp437Glyph(want.ch);
        const char32_t got = cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
        const int fg = Ansi[want.attr & 7] + ((want.attr & 8) != 0 ? 8 : 0);
        const int bg = Ansi[(want.attr >> 4) & 7];
        const bool fgOk = VTERM_COLOR_IS_INDEXED(&cell.fg) &&
                          !VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) && cell.fg.indexed.idx == fg;
        const bool bgOk = VTERM_COLOR_IS_INDEXED(&cell.bg) &&
                          !VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) && cell.bg.indexed.idx == bg;
        const bool blinkOk = (cell.attrs.blink != 0) == ((want.attr & 0x80) != 0);
        if (got == glyph && cell.chars[1] == 0 && cell.width == 1 && fgOk && bgOk && blinkOk &&
            cell.attrs.reverse == 0) {
          continue;
        }
        out.push_back("row " + std::to_string(r) + " column " + std::to_string(c) + ": want U+" +
                      Hex(glyph) + " attr " + Hex(want.attr) + ", got U+" + Hex(got) + " fg " +
                      Describe(cell.fg) + " bg " + Describe(cell.bg) +
                      (cell.attrs.blink != 0 ? " blink" : "") +
                      (cell.attrs.reverse != 0 ? " reverse" : ""));
      }
    }
    return out;
  }

  // Where the terminal's cursor stands, columns and rows from 1.
  std::pair<int, int> Cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return {pos.col + 1, pos.row + 1};
  }

 private:
  static std::string Hex(std::uint32_t v) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string s;
    do {
      s.insert(s.begin(), Digits[v & 15]);
      v >>= 4;
    } while (v != 0);
    if (s.size() < 2) s.insert(s.begin(), '0');
    return s;
  }
  static std::string Describe(const VTermColor& colour) {
    if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour)) return "default";
    if (VTERM_COLOR_IS_INDEXED(&colour)) return std::to_string(colour.indexed.idx);
    return "rgb";
  }

  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
};

}  // namespace console
