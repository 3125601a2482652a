#include "platform/links/stdio.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/base/line_kinds.h"

namespace platform {

void MakeRaw(termios& t) {
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF | IXANY);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8 | CREAD;
  // With VMIN 0 a terminal's read answers 0 when nothing waits, which reads
  // as a hang-up; with VMIN 1 a non-blocking read says EAGAIN instead.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

std::unique_ptr<StdioLink> StdioLink::Open(std::string_view args, const Clock& clock,
                                           const LinkOptions& options, std::string& why) {
  if (!args.empty()) {
    why = std::string(LineKindName(LineKind::Stdio)) + " takes no arguments";
    return nullptr;
  }
  if (::fcntl(0, F_GETFL) < 0 || ::fcntl(1, F_GETFL) < 0) {
    why = "standard input or output is not open";
    return nullptr;
  }
  return std::make_unique<StdioLink>(clock, options);
}

StdioLink::StdioLink(const Clock& clock, const LinkOptions& options, int in, int out)
    : StreamLink(clock, options) {
  const int fds[2] = {in, out};
  for (int i = 0; i < 2; ++i) {
    termios t{};
    if (::isatty(fds[i]) != 1 || ::tcgetattr(fds[i], &t) != 0) continue;
    saved_[i] = {fds[i], t};
    MakeRaw(t);
    ::tcsetattr(fds[i], TCSANOW, &t);
  }
  Connect(in, out, false);
}

StdioLink::~StdioLink() {
  // The last bytes go out raw, before the terminal gets its old mode back.
  Drain(2 * NsPerSecond);
  for (int i = 1; i >= 0; --i) {
    if (saved_[i].fd >= 0) ::tcsetattr(saved_[i].fd, TCSADRAIN, &saved_[i].mode);
  }
}

}  // namespace platform
