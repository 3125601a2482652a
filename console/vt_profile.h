// The vt terminal profile: the door's stream rewritten on the caller's line
// for an xterm-class terminal, so that the caller's screen shows the local
// screen cell for cell.
//
// A VT terminal reads the door's bytes with other meanings than the PC's
// emulator: CP437 is not its charset, control-range bytes that the PC shows
// as glyphs act or vanish, a clear leaves the cursor where it was, bold may
// be only a font weight, `ESC[K` with no number clears to the end of the
// line, `ESC[m` turns attributes off, a character in the last column waits
// for the next one to wrap, and a line feed on the terminal's own last row
// scrolls a screen of its own height. Rather than translate sequence by
// sequence, the profile acts the stream out with an emulator of its own,
// the local screen's kind, on a screen of its own (the caller's screen as
// the PC would show it) and, after each byte, sends the cells that changed
// as explicit VT output: a cursor position, the colours as SGR, the glyph in
// UTF-8. What the caller gets therefore follows the local meanings exactly
// and never depends on the terminal's wrapping, scrolling or bold-is-bright;
// a byte's output goes out with that byte, so nothing waits for a later one.
// Where the local screen scrolled, the caller's rows scroll in a region of
// their own rather than being sent again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console/ansi_emulator.h"
#include "platform/links/line_filter.h"
#include "platform/screen/text_screen.h"

namespace console {

class VtProfile final : public platform::LineFilter, private platform::ScreenObserver {
 public:
  // The caller's screen is the top of a local screen of that many rows: at
  // most its first 25, as many as the caller's window has.
  static constexpr std::uint8_t CallerRows = 25;

  explicit VtProfile(std::uint8_t screenRows = 25);
  void Put(std::uint8_t byte, platform::LineBytes& out) override;
  // A window of fewer rows than 25 shows fewer: rows below it are not sent
  // (a cursor placed below a terminal's last row lands on that row).
  void CallerWindow(std::uint16_t columns, std::uint16_t rows) override;

  // The model of the caller's screen as the local emulator has it.
  const platform::TextScreen& Model() const { return model_; }

  // The SGR sequence for a PC attribute, whatever the terminal makes of
  // bold: a bright foreground is both bold and the bright colour (90-97),
  // so terminals that know only bold and terminals that show bold as a
  // weight both show it bright. For 07h: "\x1b[0;37;40m"; for 1Eh:
  // "\x1b[0;1;33;93;44m".
  static std::string Sgr(std::uint8_t attr);

 private:
  void Refresh() override {}
  void Speaker(std::uint16_t hz) override;
  void Start(platform::LineBytes& out);
  // Sends every cell of the caller's rows that differs from what was sent.
  void SendChanges(platform::LineBytes& out);
  // How many of these cells differ from what was sent.
  std::size_t Changed(platform::CellRange cells) const;
  // The cells are to be looked at when changes are next sent.
  void Pend(platform::CellRange cells);
  // When the caller's rows are all one blank cell, sends them as a clear
  // and returns true.
  bool SendClear(platform::LineBytes& out);
  // Sends the model's cell at this index of Cells(), which is at that
  // column and row.
  void SendCell(std::size_t index, platform::LineBytes& out);
  [[gnu::always_inline]] inline void SendCellAt(std::size_t index, int column, int row,
                                                platform::LineBytes& out);
  // By how many rows the model looks scrolled against what was sent (the
  // rows that came in blank in blankAttr), when a scroll leaves far fewer
  // of the changed cells to send; else 0.
  int ScrolledBy(std::size_t changed, std::uint8_t blankAttr) const;
  void SendScroll(int rows, std::uint8_t blankAttr, platform::LineBytes& out);
  // The terminal's cursor to a cell, and its pen to an attribute, each
  // sent only when it is not there yet.
  void MoveTo(int column, int row, platform::LineBytes& out) {
    if (column != column_ || row != row_) Place(column, row, out);
  }
  void SetPen(std::uint8_t attr, platform::LineBytes& out) {
    if (!penKnown_ || attr != pen_) Paint(attr, out);
  }
  void Place(int column, int row, platform::LineBytes& out);
  void Paint(std::uint8_t attr, platform::LineBytes& out);
  std::size_t Index(int column, int row) const {
    return static_cast<std::size_t>(row - 1) * model_.Columns() +
           static_cast<std::size_t>(column - 1);
  }

  platform::TextScreen model_;
  // The local emulator's meanings on the model, with a bell of its own.
  AnsiEmulator emulator_;
  std::uint8_t rows_;  // the caller's rows that are sent
  bool started_ = false;
  // What the caller's screen shows, a cell as character and attribute;
  // Unknown where nothing is known (rows that came into a larger window).
  static constexpr std::uint32_t Unknown = 0xFFFFFFFF;
  std::vector<std::uint32_t> shown_;
  // The cells of the caller's rows that may differ from what was sent: the
  // model's damage since changes were last sent, and rows that came into
  // view. Every other cell of those rows shows what the model holds, so a
  // byte costs a look at what it touched, not at the whole screen.
  platform::CellRange pending_;
  // Where the terminal's cursor stands; 0 when it is not known (after the
  // last column was written, terminals differ on where it is).
  int column_ = 0;
  int row_ = 0;
  std::uint8_t pen_ = 0x07;
  bool penKnown_ = false;
  std::uint32_t bells_ = 0;
};

// The board's maker of the vt profile's filters.
std::unique_ptr<platform::LineFilter> MakeVtProfile(std::uint8_t screenRows);

}  // namespace console
