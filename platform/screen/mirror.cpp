#include "platform/screen/mirror.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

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

void AppendCursorMove(std::string& out, int row, int column) {
  out += "\x1b[";
  out += std::to_string(row);
  out += ';';
  out += std::to_string(column);
  out += 'H';
}

}  // namespace

bool WriteAll(int fd, std::string_view bytes) {
  return WriteWithin(fd, bytes, -1) == WriteEnd::Done;
}

WriteEnd WriteWithin(int fd, std::string_view bytes, int timeoutMs) {
  sigset_t pipeSignal;
  sigset_t oldMask;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &oldMask);
  sigset_t pending;
  sigpending(&pending);
  const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;

  WriteEnd end = WriteEnd::Done;
  int failure = 0;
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
        end = WriteEnd::Stalled;
        break;
      }
      continue;
    }
    failure = n < 0 ? errno : EIO;
    end = WriteEnd::Failed;
    break;
  }
  // A SIGPIPE raised by this write is taken back, so that it does not end the
  // program the moment the mask is restored.
  if (failure == EPIPE && !alreadyPending) {
    const timespec zero{};
    while (sigtimedwait(&pipeSignal, nullptr, &zero) < 0 && errno == EINTR) {
    }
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

ScreenMirror::ScreenMirror(const TextScreen& screen, int fd) : screen_(screen), fd_(fd) {}

std::string ScreenMirror::NextFrame() {
  std::string out;
  const std::uint8_t columns = screen_.Columns();
  const std::uint8_t rows = screen_.Rows();
  const std::vector<Cell>& cells = screen_.Cells();
  const bool full = !drawn_ || columns != shownColumns_ || rows != shownRows_;
  if (full) {
    out += "\x1b[0m\x1b[2J";
    drawn_ = true;
    shownColumns_ = columns;
    shownRows_ = rows;
    shown_ = cells;
  }
  // Each frame assumes nothing of the terminal's colour and cursor: another
  // writer (a message on stderr) may have moved them since the last one.
  int colour = -1;
  int atRow = 0;
  int atColumn = 0;
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= columns; ++c) {
      const std::size_t i =
          static_cast<std::size_t>(r - 1) * columns + static_cast<std::size_t>(c - 1);
      const Cell cell = cells[i];
      if (!full && cell.ch == shown_[i].ch && cell.attr == shown_[i].attr) {
        continue;
      }
      shown_[i] = cell;
      if (atRow != r || atColumn != c) {
        AppendCursorMove(out, r, c);
      }
      if (colour != cell.attr) {
        out += TerminalSgr(cell.attr);
        colour = cell.attr;
      }
      AppendUtf8(out, Cp437Glyph(cell.ch));
      atRow = r;
      // After the last column a terminal may or may not have wrapped: the next
      // cell is placed with a move of its own.
      atColumn = c < columns ? c + 1 : 0;
    }
  }
  const bool hidden = (screen_.CursorShape() & kCursorOff) != 0;
  if (hidden != cursorHidden_) {
    out += hidden ? "\x1b[?25l" : "\x1b[?25h";
    cursorHidden_ = hidden;
  }
  if (!out.empty() || screen_.WhereX() != shownCursorColumn_ ||
      screen_.WhereY() != shownCursorRow_) {
    shownCursorColumn_ = screen_.WhereX();
    shownCursorRow_ = screen_.WhereY();
    AppendCursorMove(out, shownCursorRow_, shownCursorColumn_);
  }
  return out;
}

void ScreenMirror::Send(const std::string& bytes, int timeoutMs) {
  if (bytes.empty() || !Active()) {
    return;
  }
  switch (WriteWithin(fd_, bytes, timeoutMs)) {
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

void ScreenMirror::Refresh() {
  if (!Active()) {
    return;
  }
  Send(NextFrame());
}

void ScreenMirror::Speaker(std::uint16_t hz) {
  const bool ring = hz != 0 && speakerHz_ == 0;
  speakerHz_ = hz;
  if (!ring || !Active()) {
    return;
  }
  Send(NextFrame() + "\a");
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
  AppendCursorMove(out, shownRows_ + 1, 1);
  out += '\n';
  // The last frame is worth a longer wait: nothing of the door is left to
  // hold up, and the sysop should see how the screen ended.
  Send(out, FinishMs);
  finished_ = true;
}

}  // namespace platform
