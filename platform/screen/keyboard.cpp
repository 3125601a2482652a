#include "platform/screen/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

void LocalKeyboard::Start() {
  started_ = true;
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) return;
  saved_ = t;
  restored_ = false;
  // Each key as it is typed, unechoed; Ctrl-C and the like still signal.
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  ::tcsetattr(fd_, TCSANOW, &t);
  // What was typed while the door ran is no answer to what it asks now.
  ::tcflush(fd_, TCIFLUSH);
}

std::optional<std::uint8_t> LocalKeyboard::KeyWaiting() {
  if (!started_) Start();
  if (waiting_) return waiting_;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, 0) != 1 || (p.revents & POLLIN) == 0) return std::nullopt;
  std::uint8_t key = 0;
  ssize_t n = 0;
  do {
    n = ::read(fd_, &key, 1);
  } while (n < 0 && errno == EINTR);
  if (n == 1) waiting_ = key;
  return waiting_;
}

std::optional<std::uint8_t> LocalKeyboard::TakeKey() {
  const std::optional<std::uint8_t> key = KeyWaiting();
  waiting_.reset();
  return key;
}

void LocalKeyboard::Restore() {
  if (restored_) return;
  restored_ = true;
  ::tcsetattr(fd_, TCSANOW, &saved_);
}

}  // namespace platform
