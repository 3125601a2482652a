// The local screen shown on the sysop's terminal. The PC's monitor shows the
// video memory as it is; a Linux terminal has to be told. The mirror keeps
// the cells it last showed and, on each refresh, sends only the cells that
// changed, as cursor moves, SGR colour and CP437 glyphs in UTF-8.
//
// The terminal receives only what the renderer composes: every cell goes
// through the glyph table, so no byte a caller sent or a host file holds can
// reach the terminal as a control code.
//
// A terminal smaller than the screen shows its top-left corner: as much of
// each row as the terminal is wide, as many rows as it has, so that nothing
// wraps or scrolls the picture out of place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/screen/text_screen.h"

namespace platform {

// Writes all of bytes to fd: goes on after a partial write or EINTR, and waits
// for room when the descriptor is non-blocking. SIGPIPE is held back for the
// write, so a terminal or pipe that has gone away gives EPIPE instead of
// ending the program. False when the output cannot go on (EPIPE, EIO, any
// other error).
bool WriteAll(int fd, std::string_view bytes);

// What a write with a time limit came to.
enum class WriteEnd { Done, Stalled, Failed };
// As WriteAll, but a descriptor that takes nothing for timeoutMs (a terminal
// stopped with Ctrl-S, a stalled remote session) gives up with Stalled.
WriteEnd WriteWithin(int fd, std::string_view bytes, int timeoutMs);

// The SGR sequence that shows a PC attribute on a colour terminal: reset,
// then foreground (bits 0-2; bit 3 gives the bright colours 90-97, as the PC
// shows high intensity as a colour of its own), background (bits 4-6), and
// blink for bit 7. For 07h: "\x1b[0;37;40m".
std::string TerminalSgr(std::uint8_t attr);

// A monotonic clock in nanoseconds: the mirror's frame pacing reads it. A
// test hands over one it moves by hand.
using FrameClock = std::function<std::int64_t()>;
// CLOCK_MONOTONIC.
std::int64_t MonotonicNs();

// How often the mirror draws. A terminal shows perhaps 60 pictures a second;
// a frame for every text the door writes (two per template line) only
// makes the terminal parse pictures nobody sees. Frames are drawn at most
// every interval; a change within it waits for ShowDue (the door's idle
// points) or the next change after it, and Finish shows it in any case.
// Without a clock, every Refresh draws.
struct FramePacing {
  FrameClock clock;
  std::int64_t intervalNs = 0;
};
// The sysop's terminal: 60 frames a second.
FramePacing TerminalPacing(FrameClock clock = MonotonicNs);

class ScreenMirror final : public ScreenObserver {
 public:
  // The screen must outlive the mirror (or the mirror is dropped first).
  // noteFd is where the mirror says, once, that the terminal is too small
  // for the screen (stderr in the program; -1 says nothing). When it is the
  // mirror's own terminal, the note waits for Finish, below the screen,
  // where the next frame cannot wipe it out.
  // On a terminal, SIGWINCH is the mirror's from here to Finish (or until it
  // is dropped): its handler only notes that the window changed, and the one
  // that was there before comes back afterwards.
  // SIGPIPE is held back (blocked) for the mirror's whole life, so that a
  // terminal that has gone away gives EPIPE instead of ending the program,
  // without a change of the signal mask around every write. Only SIGPIPE:
  // SIGTERM, SIGINT and SIGHUP reach the program's handlers as ever.
  ScreenMirror(const TextScreen& screen, int fd, int noteFd = 2, FramePacing pacing = {});
  ~ScreenMirror() override;
  ScreenMirror(const ScreenMirror&) = delete;
  ScreenMirror& operator=(const ScreenMirror&) = delete;

  // Sends the changes since the last frame in one write, unless the last
  // frame is more recent than the pacing's interval: then the changes wait
  // (Pending). The first frame (and any frame after the screen changed its
  // size, or after SIGWINCH said the terminal did) clears the terminal and
  // draws every cell it has room for.
  void Refresh() override;
  // Draws the changes that wait, once their frame is due: called at the
  // door's idle points, so that a screen the door has stopped writing is
  // shown within a frame or so.
  void ShowDue();
  // Changes wait for a frame.
  bool Pending() const { return pending_ && Active(); }
  // When the waiting changes are due, on the pacing's clock.
  std::int64_t DueAt() const { return nextFrameAt_; }
  // The speaker coming on after silence rings the terminal's bell, after the
  // changes not yet shown, so the bell sounds where the PC's would.
  void Speaker(std::uint16_t hz) override;
  // Shows what is still pending, resets the colour and leaves the terminal's
  // cursor on a new line below the screen area, so the shell's prompt lands
  // cleanly (on the terminal's last row when there is none below). Nothing
  // is written after it but the note that the terminal was too small.
  void Finish();

  // A terminal that takes nothing for this long (stopped with Ctrl-S, a
  // stalled session) is skipped: the door must not wait for the sysop's
  // screen. The frame is drawn whole again once the terminal takes bytes.
  static constexpr int StallMs = 50;
  static constexpr int FinishMs = 2000;

  // False after Finish, or once the terminal has gone away (EPIPE, EIO):
  // mirroring then stops without a word, as a monitor that is switched off.
  bool Active() const { return !finished_ && !gone_; }

  // The bytes of the next frame, with the mirror's copy brought up to date
  // as if they had been written. Empty when nothing changed.
  std::string NextFrame();

 private:
  void Send(const std::string& bytes, int timeoutMs = StallMs);
  // The steps of NextFrame: the start, which says whether the frame is drawn
  // whole (clearing the terminal first); the cells of one row that the
  // terminal does not show yet; the cursor's shape and place.
  struct Pen;
  bool StartFrame(std::string& out);
  void AppendRow(std::string& out, int row, bool full, Pen& pen);
  void AppendCursor(std::string& out);
  // Composes and sends the next frame now.
  void Frame();
  void ReadTerminalSize();
  // Works out what of the screen the terminal has room for, and the note
  // when that is not all of it.
  void Fit();
  void SayNote();
  void StopFollowingResizes();

  const TextScreen& screen_;
  int fd_;
  int noteFd_;
  // The terminal's size as it last reported it; 0 when it does not say (a
  // pipe, a file, a pty nobody sized): the whole screen is drawn then.
  std::uint16_t terminalColumns_ = 0;
  std::uint16_t terminalRows_ = 0;
  std::uint8_t visibleColumns_ = 0;
  std::uint8_t visibleRows_ = 0;
  bool followingResizes_ = false;
  std::uint32_t resizesSeen_ = 0;
  bool noteMade_ = false;
  bool noteOnTerminal_ = false;  // noteFd_ is the mirror's own terminal
  std::string note_;             // made but not said yet
  bool drawn_ = false;           // a first frame has been composed
  bool finished_ = false;
  bool gone_ = false;
  std::vector<Cell> shown_;
  std::uint8_t shownColumns_ = 0;
  std::uint8_t shownRows_ = 0;
  int shownCursorColumn_ = 0;
  int shownCursorRow_ = 0;
  bool cursorHidden_ = false;
  std::uint16_t speakerHz_ = 0;
  FramePacing pacing_;
  std::int64_t nextFrameAt_ = 0;
  bool pending_ = false;
  bool holdingPipeSignal_ = false;
};

}  // namespace platform
