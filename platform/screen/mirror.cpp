#include "platform/screen/mirror.h"

#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>

#include "platform/base/cp437.h"

namespace platform {

namespace {

// The PC numbers its colours blue=1, green=2, red=4; ANSI numbers red=1,
// green=2, blue=4.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The BIOS hides the cursor when bit 5 of the start scan line is set.
constexpr std::uint16_t kCursorOff = 0x2000;

// SIGWINCH only counts: the handler may run amid any write, so the size is
// read again, and the frame drawn whole, at the next frame. A count rather
// than a flag, so that each mirror sees the change whoever looks first.
std::atomic<std::uint32_t> resizes{0};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

void CountResize(int) {
  resizes.fetch_add(1, std::memory_order_relaxed);
}

// The handler is ours while any mirror follows a terminal; the one that was
// there before comes back when the last of them ends.
int resizeFollowers = 0;
struct sigaction resizeBefore {};

bool FollowResizes() {
  if (resizeFollowers == 0) {
    struct sigaction ours {};
    ours.sa_handler = CountResize;
    sigemptyset(&ours.sa_mask);
    // The door's own reads and writes go on as if nothing had happened.
    ours.sa_flags = SA_RESTART;
    if (::sigaction(SIGWINCH, &ours, &resizeBefore) != 0) {
      return false;
    }
  }
  ++resizeFollowers;
  return true;
}

void UnfollowResizes() {
  if (--resizeFollowers == 0) {
    ::sigaction(SIGWINCH, &resizeBefore, nullptr);
  }
}

// Whether two descriptors lead to the same terminal: stdout reopened by the
// mirror and stderr are different descriptions of one device.
bool SameTerminal(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && S_ISCHR(sa.st_mode) &&
         S_ISCHR(sb.st_mode) && sa.st_rdev == sb.st_rdev;
}

void AppendCursorMove(std::string& out, int row, int column) {
  out += "\x1b[";
  out += std::to_string(row);
  out += ';';
  out += std::to_string(column);
  out += 'H';
}

// The write loop of WriteWithin, with SIGPIPE already held back by the
// caller; failure is the errno that ended it.
WriteEnd WriteOut(int fd, std::string_view bytes, int timeoutMs, int& failure) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      int ready = 0;
      while ((ready = ::poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
      }
      if (ready == 0) {
        return WriteEnd::Stalled;
      }
      continue;
    }
    failure = n < 0 ? errno : EIO;
    return WriteEnd::Failed;
  }
  return WriteEnd::Done;
}

sigset_t PipeSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

bool PipeSignalPending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

// A SIGPIPE that a failed write raised while it was blocked is taken back,
// so that it does not end the program the moment it is unblocked.
void TakeBackPipeSignal() {
  const sigset_t pipeSignal = PipeSignal();
  const timespec zero{};
  while (sigtimedwait(&pipeSignal, nullptr, &zero) < 0 && errno == EINTR) {
  }
}

// SIGPIPE is held back while any mirror runs; the mask is as it was once
// the last of them ends.
struct PipeSignalHold {
  int holders = 0;
  bool blockedBefore = false;  // someone else's block: left in place
  bool pendingBefore = false;  // someone else's signal: not ours to take
};
PipeSignalHold pipeHold;

void HoldPipeSignal() {
  if (pipeHold.holders++ > 0) {
    return;
  }
  const sigset_t pipeSignal = PipeSignal();
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
  pipeHold.blockedBefore = sigismember(&before, SIGPIPE) == 1;
  pipeHold.pendingBefore = PipeSignalPending();
}

void ReleasePipeSignal() {
  if (--pipeHold.holders > 0) {
    return;
  }
  if (!pipeHold.blockedBefore) {
    const sigset_t pipeSignal = PipeSignal();
    pthread_sigmask(SIG_UNBLOCK, &pipeSignal, nullptr);
  }
}

// One SGR sequence per attribute, composed once: a frame drawn whole
// changes colour at nearly every cell of a picture.
const std::string& CachedSgr(std::uint8_t attr) {
  static const std::vector<std::string> table = [] {
    std::vector<std::string> t;
    t.reserve(256);
    for (int a = 0; a < 256; ++a) t.push_back(TerminalSgr(static_cast<std::uint8_t>(a)));
    return t;
  }();
  return table[attr];
}

}  // namespace

std::int64_t MonotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

FramePacing TerminalPacing(FrameClock clock) {
  return FramePacing{std::move(clock), 1'000'000'000 / 60};
}

bool WriteAll(int fd, std::string_view bytes) {
  return WriteWithin(fd, bytes, -1) == WriteEnd::Done;
}

WriteEnd WriteWithin(int fd, std::string_view bytes, int timeoutMs) {
  const sigset_t pipeSignal = PipeSignal();
  sigset_t oldMask;
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &oldMask);
  const bool alreadyPending = PipeSignalPending();
  int failure = 0;
  const WriteEnd end = WriteOut(fd, bytes, timeoutMs, failure);
  if (failure == EPIPE && !alreadyPending) {
    TakeBackPipeSignal();
  }
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  return end;
}

std::string TerminalSgr(std::uint8_t attr) {
  const int fg = kAnsiColour[attr & 0x07] + ((attr & 0x08) != 0 ? 90 : 30);
  const int bg = kAnsiColour[(attr >> 4) & 0x07] + 40;
  std::string s = "\x1b[0;" + std::to_string(fg) + ';' + std::to_string(bg);
  if ((attr & 0x80) != 0) {
    s += ";5";
  }
  s += 'm';
  return s;
}

ScreenMirror::ScreenMirror(const TextScreen& screen, int fd, int noteFd, FramePacing pacing)
    : screen_(screen), fd_(fd), noteFd_(noteFd), pacing_(std::move(pacing)) {
  HoldPipeSignal();
  holdingPipeSignal_ = true;
  // Only a terminal has a window to change; a pipe or a file keeps its size.
  if (::isatty(fd_) == 1) {
    followingResizes_ = FollowResizes();
  }
  noteOnTerminal_ = noteFd_ >= 0 && SameTerminal(fd_, noteFd_);
  // The count is taken before the size, so a resize in between is seen.
  resizesSeen_ = resizes.load(std::memory_order_relaxed);
  ReadTerminalSize();
}

ScreenMirror::~ScreenMirror() {
  StopFollowingResizes();
  if (holdingPipeSignal_) {
    ReleasePipeSignal();
  }
}

void ScreenMirror::StopFollowingResizes() {
  if (followingResizes_) {
    followingResizes_ = false;
    UnfollowResizes();
  }
}

void ScreenMirror::ReadTerminalSize() {
  winsize size{};
  if (::ioctl(fd_, TIOCGWINSZ, &size) != 0) {
    size = winsize{};
  }
  terminalColumns_ = size.ws_col;
  terminalRows_ = size.ws_row;
}

void ScreenMirror::Fit() {
  const std::uint8_t columns = screen_.Columns();
  const std::uint8_t rows = screen_.Rows();
  // A side the terminal reports as 0 is taken as big enough: a pty that
  // nobody gave a size still shows the whole screen.
  visibleColumns_ =
      terminalColumns_ == 0
          ? columns
          : static_cast<std::uint8_t>(std::min<std::uint16_t>(columns, terminalColumns_));
  visibleRows_ = terminalRows_ == 0
                     ? rows
                     : static_cast<std::uint8_t>(std::min<std::uint16_t>(rows, terminalRows_));
  if (noteMade_ || noteFd_ < 0 || (visibleColumns_ == columns && visibleRows_ == rows)) {
    return;
  }
  noteMade_ = true;
  note_ = "kelvarin: the terminal is " + std::to_string(terminalColumns_) + "x" +
          std::to_string(terminalRows_) + ", the local screen needs " + std::to_string(columns) +
          "x" + std::to_string(rows) + ": showing what fits\n";
}

void ScreenMirror::SayNote() {
  if (note_.empty()) {
    return;
  }
  // Said once, whatever becomes of the write: a note lost to a full pipe is
  // not worth holding the door for again.
  WriteWithin(noteFd_, note_, FinishMs);
  note_.clear();
}

// Where the terminal's cursor stands and the colour it draws in, after the
// bytes of the frame so far. Each frame assumes nothing of them: another
// writer (a message on stderr) may have moved them since the last one.
struct ScreenMirror::Pen {
  int colour = -1;
  int row = 0;
  int column = 0;
};

bool ScreenMirror::StartFrame(std::string& out) {
  const std::uint8_t columns = screen_.Columns();
  const std::uint8_t rows = screen_.Rows();
  bool full = !drawn_ || columns != shownColumns_ || rows != shownRows_;
  const std::uint32_t seen = resizes.load(std::memory_order_relaxed);
  if (seen != resizesSeen_) {
    // A resized terminal may have rewrapped or scrolled what it showed:
    // nothing of the last frame can be trusted.
    resizesSeen_ = seen;
    ReadTerminalSize();
    full = true;
  }
  if (full) {
    out += "\x1b[0m\x1b[2J";
    drawn_ = true;
    shownColumns_ = columns;
    shownRows_ = rows;
    shown_ = screen_.Cells();
    Fit();
  }
  return full;
}

void ScreenMirror::AppendRow(std::string& out, int r, bool full, Pen& pen) {
  const std::vector<Cell>& cells = screen_.Cells();
  const std::size_t rowStart = static_cast<std::size_t>(r - 1) * screen_.Columns();
  // A row that did not change is passed over whole: most frames change a
  // few rows of the screen.
  if (!full &&
      std::equal(cells.begin() + static_cast<std::ptrdiff_t>(rowStart),
                 cells.begin() + static_cast<std::ptrdiff_t>(rowStart + visibleColumns_),
                 shown_.begin() + static_cast<std::ptrdiff_t>(rowStart),
                 [](const Cell& a, const Cell& b) { return a.ch == b.ch && a.attr == b.attr; })) {
    return;
  }
  for (int c = 1; c <= visibleColumns_; ++c) {
    const std::size_t i = rowStart + static_cast<std::size_t>(c - 1);
    const Cell cell = cells[i];
    if (!full && cell.ch == shown_[i].ch && cell.attr == shown_[i].attr) {
      continue;
    }
    shown_[i] = cell;
    if (pen.row != r || pen.column != c) {
      AppendCursorMove(out, r, c);
    }
    if (pen.colour != cell.attr) {
      out += CachedSgr(cell.attr);
      pen.colour = cell.attr;
    }
    AppendUtf8(out, Cp437Glyph(cell.ch));
    pen.row = r;
    // After the last column a terminal may or may not have wrapped: the next
    // cell is placed with a move of its own. On the terminal's last row
    // that move is also what keeps the glyph there from scrolling it.
    pen.column = c < visibleColumns_ ? c + 1 : 0;
  }
}

void ScreenMirror::AppendCursor(std::string& out) {
  const bool hidden = (screen_.CursorShape() & kCursorOff) != 0;
  if (hidden != cursorHidden_) {
    out += hidden ? "\x1b[?25l" : "\x1b[?25h";
    cursorHidden_ = hidden;
  }
  if (!out.empty() || screen_.WhereX() != shownCursorColumn_ ||
      screen_.WhereY() != shownCursorRow_) {
    shownCursorColumn_ = screen_.WhereX();
    shownCursorRow_ = screen_.WhereY();
    // A cursor beyond the terminal's edge waits at the nearest cell shown.
    AppendCursorMove(out, std::min<int>(shownCursorRow_, visibleRows_),
                     std::min<int>(shownCursorColumn_, visibleColumns_));
  }
}

std::string ScreenMirror::NextFrame() {
  std::string out;
  const bool full = StartFrame(out);
  Pen pen;
  // Cells beyond the terminal's edge are left for a frame drawn whole after
  // it grows; until then their copy in shown_ stays as it was.
  for (int r = 1; r <= visibleRows_; ++r) {
    AppendRow(out, r, full, pen);
  }
  AppendCursor(out);
  return out;
}

void ScreenMirror::Send(const std::string& bytes, int timeoutMs) {
  if (bytes.empty() || !Active()) {
    return;
  }
  int failure = 0;
  const WriteEnd end = WriteOut(fd_, bytes, timeoutMs, failure);
  if (failure == EPIPE && !pipeHold.pendingBefore) {
    TakeBackPipeSignal();
  }
  switch (end) {
    case WriteEnd::Done:
      break;
    case WriteEnd::Stalled:
      // Part of a frame may be out: the next one draws everything again.
      drawn_ = false;
      break;
    case WriteEnd::Failed:
      gone_ = true;
      break;
  }
}

void ScreenMirror::Frame() {
  pending_ = false;
  if (pacing_.clock) {
    nextFrameAt_ = pacing_.clock() + pacing_.intervalNs;
  }
  Send(NextFrame());
  if (!noteOnTerminal_) {
    SayNote();
  }
}

void ScreenMirror::Refresh() {
  if (!Active()) {
    return;
  }
  if (pacing_.clock && pacing_.clock() < nextFrameAt_) {
    pending_ = true;
    return;
  }
  Frame();
}

void ScreenMirror::ShowDue() {
  if (Pending() && (!pacing_.clock || pacing_.clock() >= nextFrameAt_)) {
    Frame();
  }
}

void ScreenMirror::Speaker(std::uint16_t hz) {
  const bool ring = hz != 0 && speakerHz_ == 0;
  speakerHz_ = hz;
  if (!ring || !Active()) {
    return;
  }
  pending_ = false;
  if (pacing_.clock) {
    nextFrameAt_ = pacing_.clock() + pacing_.intervalNs;
  }
  Send(NextFrame() + "\a");
  if (!noteOnTerminal_) {
    SayNote();
  }
}

void ScreenMirror::Finish() {
  if (!Active()) {
    return;
  }
  std::string out = NextFrame();
  if (cursorHidden_) {
    out += "\x1b[?25h";
  }
  out += "\x1b[0m";
  // The row below the screen, unless the terminal has no such row: then its
  // last, where the newline scrolls the screen up by one for the prompt.
  int below = visibleRows_ + 1;
  if (terminalRows_ != 0) {
    below = std::min<int>(below, terminalRows_);
  }
  AppendCursorMove(out, below, 1);
  out += '\n';
  // The last frame is worth a longer wait: nothing of the door is left to
  // hold up, and the sysop should see how the screen ended.
  Send(out, FinishMs);
  finished_ = true;
  pending_ = false;
  if (!gone_) {
    SayNote();
  }
  StopFollowingResizes();
}

}  // namespace platform
