#include "platform/links/tty.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/links/stdio.h"

namespace platform {

namespace {

struct Rate {
  std::uint32_t baud;
  speed_t speed;
};
constexpr Rate Rates[] = {{50, B50},        {75, B75},       {110, B110},     {134, B134},
                          {150, B150},      {200, B200},     {300, B300},     {600, B600},
                          {1200, B1200},    {1800, B1800},   {2400, B2400},   {4800, B4800},
                          {9600, B9600},    {19200, B19200}, {38400, B38400}, {57600, B57600},
                          {115200, B115200}};

}  // namespace

speed_t TtyLink::SpeedFor(std::uint32_t divisor) {
  const std::uint32_t baud = 115200 / (divisor == 0 ? 1 : divisor);
  const Rate* best = &Rates[0];
  for (const Rate& r : Rates) {
    const auto far = [baud](std::uint32_t b) { return b > baud ? b - baud : baud - b; };
    if (far(r.baud) < far(best->baud)) best = &r;
  }
  return best->speed;
}

void TtyLink::ApplyFormat(termios& t, std::uint32_t divisor, std::uint8_t lcr, bool clocal) {
  MakeRaw(t);
  constexpr tcflag_t Sizes[4] = {CS5, CS6, CS7, CS8};
  t.c_cflag &=
      ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS | HUPCL | CLOCAL);
  t.c_cflag |= Sizes[lcr & 3] | CREAD;
  if (lcr & 0x04) t.c_cflag |= CSTOPB;
  if (lcr & 0x08) {
    t.c_cflag |= PARENB;
    if (!(lcr & 0x10)) t.c_cflag |= PARODD;  // LCR bit 4 selects even parity
    if (lcr & 0x20) t.c_cflag |= CMSPAR;     // stick parity
  }
  if (clocal) t.c_cflag |= CLOCAL;
  const speed_t speed = SpeedFor(divisor);
  ::cfsetispeed(&t, speed);
  ::cfsetospeed(&t, speed);
}

std::unique_ptr<TtyLink> TtyLink::Open(std::string_view args, const Clock& clock,
                                       const LinkOptions& options, std::string& why) {
  const std::string path(args);
  if (path.empty()) {
    why = "tty takes a device path";
    return nullptr;
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  termios t{};
  if (::isatty(fd) != 1 || ::tcgetattr(fd, &t) != 0) {
    ::close(fd);
    why = path + " is not a terminal";
    return nullptr;
  }
  ApplyFormat(t, 12, 0x03, options.clocal);
  if (::tcsetattr(fd, TCSANOW, &t) != 0) {
    why = "cannot set up " + path + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  // A second door on the same port would share the caller's bytes.
  ::ioctl(fd, TIOCEXCL);
  return std::make_unique<TtyLink>(clock, options, fd);
}

TtyLink::TtyLink(const Clock& clock, const LinkOptions& options, int fd)
    : StreamLink(clock, options), fd_(fd) {
  Connect(fd, fd, true);
  PollKind();
}

TtyLink::~TtyLink() {
  ::ioctl(fd_, TIOCNXCL);
}

std::uint8_t TtyLink::ModemLines() {
  if (Options().clocal) return StreamLink::ModemLines();
  // The device's own lines; after a hang-up the carrier counts as lost
  // whatever the line says.
  return Gone() ? static_cast<std::uint8_t>(lines_ & ~msr::Dcd) : lines_;
}

void TtyLink::SetModemControl(bool dtr, bool rts) {
  dtr_ = dtr;
  rts_ = rts;
  controlPending_ = true;
}

void TtyLink::SetLineFormat(std::uint32_t divisor, std::uint8_t lcr) {
  divisor_ = divisor;
  lcr_ = lcr;
  formatPending_ = true;
}

void TtyLink::SetBreak(bool on) {
  ::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK);
}

void TtyLink::PollKind() {
  if (formatPending_) {
    formatPending_ = false;
    termios t{};
    if (::tcgetattr(fd_, &t) == 0) {
      ApplyFormat(t, divisor_, lcr_, Options().clocal);
      ::tcsetattr(fd_, TCSANOW, &t);
    }
  }
  if (controlPending_) {
    controlPending_ = false;
    const int on = (dtr_ ? TIOCM_DTR : 0) | (rts_ ? TIOCM_RTS : 0);
    const int off = (dtr_ ? 0 : TIOCM_DTR) | (rts_ ? 0 : TIOCM_RTS);
    if (on != 0) ::ioctl(fd_, TIOCMBIS, &on);
    if (off != 0) ::ioctl(fd_, TIOCMBIC, &off);
  }
  if (Options().clocal) return;
  int status = 0;
  std::uint8_t lines = 0;
  // A device without modem lines answers nothing: no carrier, no CTS.
  if (::ioctl(fd_, TIOCMGET, &status) == 0) {
    if (status & TIOCM_CAR) lines |= msr::Dcd;
    if (status & TIOCM_CTS) lines |= msr::Cts;
    if (status & TIOCM_DSR) lines |= msr::Dsr;
    if (status & TIOCM_RNG) lines |= msr::Ri;
  }
  if (lines != lines_) {
    lines_ = lines;
    NoteChange();
  }
}

}  // namespace platform
