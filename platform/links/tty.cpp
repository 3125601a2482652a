#include "platform/links/tty.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/line_kinds.h"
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

bool SameFile(int fd, const std::string& path) {
  struct stat a {};
  struct stat b {};
  return ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// The process number a lock file names: ten digits and a newline, though
// older programs leave no padding; 0 when there is none.
long LockOwner(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  const char* p = text;
  const char* end = text + n;
  while (p < end && *p == ' ') ++p;
  long pid = 0;
  std::from_chars(p, end, pid);
  return pid > 0 ? pid : 0;
}

// Takes the port's lock in dir: the descriptor that holds it, or -1 with
// the reason in why. The lock file is made whole under a name of its own
// and linked to its real name, so that nobody ever reads it without its
// process number, and is held with flock before the name exists.
int TakeLock(const std::string& dir, const std::string& device, std::string& lockPath,
             std::string& why) {
  const std::string lock = dir + "/" + TtyLink::LockName(device);
  std::string temp = dir + "/LTMP.XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    why = "cannot make a lock file in " + dir + ": " + std::strerror(errno);
    return -1;
  }
  char pid[16];
  const int len = std::snprintf(pid, sizeof pid, "%10ld\n", static_cast<long>(::getpid()));
  // Every program that shares ports reads the owner's number.
  const bool made = ::fchmod(fd, 0644) == 0 &&
                    ::write(fd, pid, static_cast<std::size_t>(len)) == len &&
                    ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  int error = errno;
  // Three tries: a stale lock removed may be taken by another program
  // between our look and our link.
  for (int attempt = 0; made && attempt < 3; ++attempt) {
    if (::link(temp.c_str(), lock.c_str()) == 0) {
      ::unlink(temp.c_str());
      lockPath = lock;
      return fd;
    }
    error = errno;
    if (error != EEXIST) break;
    const int other = ::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (other < 0) {
      if (errno == ENOENT) continue;  // let go of meanwhile
      error = errno;
      break;
    }
    const bool held = ::flock(other, LOCK_SH | LOCK_NB) != 0;
    const long owner = LockOwner(other);
    const bool alive = owner > 0 && (::kill(static_cast<pid_t>(owner), 0) == 0 || errno == EPERM);
    if (held || alive) {
      why = device;
      why += " is in use: ";
      why += lock;
      why += owner > 0 ? " is held by process " + std::to_string(owner) : " is held";
      ::close(other);
      ::unlink(temp.c_str());
      ::close(fd);
      return -1;
    }
    // Left by a program that has gone: taken over, unless another has
    // replaced it since we looked.
    if (SameFile(other, lock)) ::unlink(lock.c_str());
    ::close(other);
    error = EEXIST;
  }
  why = "cannot lock " + device + " with " + lock + ": " + std::strerror(error);
  ::unlink(temp.c_str());
  ::close(fd);
  return -1;
}

// DTR and RTS as the chip's MCR has them: those on raised, those off
// dropped.
void SetControlLines(int fd, bool dtr, bool rts) {
  const int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
  const int off = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
  if (on != 0) ::ioctl(fd, TIOCMBIS, &on);
  if (off != 0) ::ioctl(fd, TIOCMBIC, &off);
}

// The device's modem status lines, as the MSR's bits show them. A device
// without modem lines answers nothing: no carrier, no CTS.
std::uint8_t ModemStatus(int fd) {
  struct StatusLine {
    int device;
    std::uint8_t msr;
  };
  constexpr StatusLine StatusLines[] = {
      {TIOCM_CAR, msr::Dcd}, {TIOCM_CTS, msr::Cts}, {TIOCM_DSR, msr::Dsr}, {TIOCM_RNG, msr::Ri}};
  int status = 0;
  if (::ioctl(fd, TIOCMGET, &status) != 0) return 0;
  std::uint8_t lines = 0;
  for (const StatusLine& l : StatusLines) {
    if (status & l.device) lines |= l.msr;
  }
  return lines;
}

}  // namespace

std::string TtyLink::LockName(const std::string& device) {
  // Two names for one device (a /dev/modem link) must find one lock.
  std::string name = device;
  if (char* real = ::realpath(device.c_str(), nullptr)) {
    name = real;
    std::free(real);
  }
  if (name.starts_with("/dev/")) name.erase(0, 5);
  while (name.starts_with('/')) name.erase(0, 1);
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return "LCK.." + name;
}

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
    why = std::string(LineKindName(LineKind::Tty)) + " takes a device path";
    return nullptr;
  }
  std::string lockPath;
  const int lockFd = TakeLock(options.lockDir, path, lockPath, why);
  if (lockFd < 0) return nullptr;
  const auto fail = [&](std::string reason) {
    why = std::move(reason);
    ::unlink(lockPath.c_str());
    ::close(lockFd);
    return nullptr;
  };
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail("cannot open " + path + ": " + std::strerror(errno));
  termios saved{};
  if (::isatty(fd) != 1 || ::tcgetattr(fd, &saved) != 0) {
    ::close(fd);
    return fail(path + " is not a terminal");
  }
  // Exclusive before anything is set: a program opening the port meanwhile
  // must not see it half set up.
  ::ioctl(fd, TIOCEXCL);
  termios t = saved;
  ApplyFormat(t, 12, 0x03, options.clocal);
  if (::tcsetattr(fd, TCSANOW, &t) != 0) {
    const std::string reason = "cannot set up " + path + ": " + std::strerror(errno);
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
    return fail(reason);
  }
  return std::make_unique<TtyLink>(clock, options, fd, saved, lockFd, lockPath);
}

TtyLink::TtyLink(const Clock& clock, const LinkOptions& options, int fd, const termios& saved,
                 int lockFd, std::string lockPath)
    : StreamLink(clock, options),
      fd_(fd),
      saved_(saved),
      lockFd_(lockFd),
      lockPath_(std::move(lockPath)) {
  Connect(fd, fd, true);
  PollKind();
}

TtyLink::~TtyLink() {
  // The door's last words go at the door's own speed and format, before the
  // device gets back the ones it had.
  Drain(2 * NsPerSecond);
  ::tcsetattr(fd_, TCSANOW, &saved_);
  ::ioctl(fd_, TIOCNXCL);
  // The lock goes while the device is still open for a moment; nothing is
  // read from it any more, so whoever takes the port next has it whole.
  if (lockFd_ >= 0) {
    if (SameFile(lockFd_, lockPath_)) ::unlink(lockPath_.c_str());
    ::close(lockFd_);
  }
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
    SetControlLines(fd_, dtr_, rts_);
  }
  if (Options().clocal) return;
  const std::uint8_t lines = ModemStatus(fd_);
  if (lines != lines_) {
    lines_ = lines;
    NoteChange();
  }
}

}  // namespace platform
