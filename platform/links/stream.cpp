#include "platform/links/stream.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <utility>

namespace platform {

namespace {

constexpr TimeNs QuietLine = 1'000'000;
// How often a wait looks at the kernel's send queue while the chip waits for
// it to empty: a peer's acknowledgement or a terminal's last character comes
// with no readiness to wake on.
constexpr TimeNs KernelQueueLook = 1'000'000;
// What one byte of the door's may become on the line without a profile's
// rewriting: a glyph in UTF-8, or FFh doubled for telnet.
constexpr std::size_t Headroom = 4;
// A run's worth of queued bytes goes out without waiting for the next poll:
// the queue's room, less a byte's headroom, so that an unpaced burst costs
// the kernel a write and a wake-up of the reader per 4 KiB.
constexpr std::size_t RunLength = StreamLink::Room - Headroom;

bool IsSocket(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Descriptors that are not sockets cannot be asked per call not to block:
// they are switched to non-blocking, and the old flags are kept to be put
// back for whoever shares them (the host's terminal).
int MakeNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_NONBLOCK)) return -1;
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return flags;
}

}  // namespace

StreamLink::StreamLink(const Clock& clock, const LinkOptions& options)
    : clock_(clock),
      options_(options),
      out_(Room),
      doubled_(options.telnet ? telnet::Iac : -1),
      profile_(options.term == TermProfile::Vt ? TermProfile::Vt : TermProfile::Ansi) {}

void StreamLink::Replan() {
  const bool holding = connected_ && !gone_ && !out_.Empty();
  // The byte that starts a queue (on a line polled by hand it may go at
  // once, by the clock) and the one that fills a run take the long way.
  const std::size_t run = holding && filterBuilt_ ? RunLength - 1 : 0;
  plainLimit_ = !filter_ ? run : 0;
  filteredLimit_ = filter_ && !options_.telnet ? run : 0;
  SetHolding(holding);
}

void StreamLink::SetVtMaker(VtFilterMaker maker, std::uint8_t screenRows) {
  vtMaker_ = std::move(maker);
  screenRows_ = screenRows;
}

bool StreamLink::SelectProfile(TermProfile profile) {
  if (filterBuilt_ || profile == TermProfile::Auto) return false;
  profile_ = profile;
  return true;
}

void StreamLink::CallerWindow(std::uint16_t columns, std::uint16_t rows) {
  windowColumns_ = columns;
  windowRows_ = rows;
  if (filter_) filter_->CallerWindow(columns, rows);
}

StreamLink::~StreamLink() {
  Drain(2 * NsPerSecond);
  Release();
}

void StreamLink::Connect(int in, int out, bool own) {
  in_fd_ = in;
  out_fd_ = out;
  own_ = own;
  inSocket_ = IsSocket(in);
  outSocket_ = IsSocket(out);
  outTerminal_ = !outSocket_ && ::isatty(out) == 1;
  // A caller's terminal that hangs up sends SIGHUP to the door when the
  // line is its controlling terminal; left to its default, the signal ends
  // the door before its exit steps write the drop file back. The hang-up is
  // seen as EIO or end of file on the line instead, and drops carrier.
  // A program that catches SIGHUP itself (to end the run as its own) keeps
  // its handler.
  struct sigaction hup {};
  if (::sigaction(SIGHUP, nullptr, &hup) == 0 && hup.sa_handler == SIG_DFL) {
    std::signal(SIGHUP, SIG_IGN);
  }
  if (!inSocket_) inFlags_ = MakeNonBlocking(in);
  if (!outSocket_) {
    // A write to a pipe whose reader has gone raises SIGPIPE, which would
    // end the door before its exit steps run; the write's EPIPE is what we
    // act on.
    std::signal(SIGPIPE, SIG_IGN);
    if (out != in) outFlags_ = MakeNonBlocking(out);
  }
  connected_ = true;
  if (options_.telnet) {
    telnetOut_.clear();
    telnet_.Start(telnetOut_);
    out_.Append(telnetOut_);
  }
  Replan();
  NoteChange();
}

void StreamLink::Release() {
  if (in_fd_ < 0) return;
  if (own_) {
    ::close(in_fd_);
    if (out_fd_ != in_fd_) ::close(out_fd_);
  } else {
    if (inFlags_ >= 0) ::fcntl(in_fd_, F_SETFL, inFlags_);
    if (outFlags_ >= 0) ::fcntl(out_fd_, F_SETFL, outFlags_);
  }
  in_fd_ = out_fd_ = -1;
}

void StreamLink::HangUp(int error) {
  if (gone_) return;
  // A peer that closes with bytes unread, or that has closed when more
  // arrive, answers with a reset, and its kernel throws those bytes away;
  // ours, having been told, throws away what it still held. So the reset
  // itself says the caller missed some, whatever the queues show now.
  lost_ = QueuedOut() > 0 || error == ECONNRESET || error == EPIPE || KernelQueued() > 0;
  gone_ = true;
  out_.Clear();
  blocked_ = false;
  Replan();
  NoteChange();
}

std::uint8_t StreamLink::ModemLines() {
  const std::uint8_t ready = msr::Dsr | msr::Cts;
  return connected_ && !gone_ ? static_cast<std::uint8_t>(ready | msr::Dcd) : ready;
}

bool StreamLink::Transmit(std::uint8_t byte) {
  // In the middle of a run (a byte that neither starts the queue nor fills
  // it) the byte only joins the queue, as it is or as the line's filter
  // makes it.
  const std::size_t queued = out_.Size();
  if (queued < plainLimit_ && byte != doubled_) [[likely]] {
    out_.PushWithinRoom(static_cast<char>(byte));
    // More to send: whoever waited for the line to empty asks again after it.
    drainWatched_ = false;
    return true;
  }
  if (queued < filteredLimit_) [[likely]]
    return TransmitFiltered(byte);
  return TransmitOther(byte);
}

bool StreamLink::TransmitFiltered(std::uint8_t byte) {
  drainWatched_ = false;
  filter_->Put(byte, out_);
  if (out_.Size() >= RunLength) Flush();
  return true;
}

bool StreamLink::TransmitOther(std::uint8_t byte) {
  if (!connected_ || gone_) return true;  // no carrier: the byte is lost on the line
  drainWatched_ = false;
  if (!filterBuilt_) {
    filterBuilt_ = true;
    filter_ = MakeLineFilter(profile_, options_.utf8, vtMaker_, screenRows_);
    if (filter_ && (windowColumns_ != 0 || windowRows_ != 0)) {
      filter_->CallerWindow(windowColumns_, windowRows_);
    }
    Replan();
  }
  // A byte is taken only with room for what it becomes. A profile's output
  // for one byte can be longer than that (a screen redrawn after it
  // scrolled); it is queued whole all the same, since the profile has
  // already acted the byte out, and the next byte waits until it has left.
  if (QueuedOut() + Headroom > Room) {
    Flush();
    if (gone_) return true;
    if (QueuedOut() + Headroom > Room) {
      CheckStall();
      return gone_;
    }
  }
  const bool starts = QueuedOut() == 0;
  Queue(byte);
  // Only a queue that was empty can have changed whether the line holds.
  if (starts) Replan();
  // A link that the machine's waits answer is flushed at each of them
  // (before the program sleeps, and while it spins at least once a
  // millisecond): the bytes that come due together leave in one write.
  // Polled by hand, a quiet line's first byte goes at once; the clock is
  // read for the byte that starts a queue, not for every byte of a run.
  if (QueuedOut() >= RunLength ||
      (!answered_ && starts && (lastFlush_ == Never || Now() - lastFlush_ >= QuietLine))) {
    Flush();
  }
  return true;
}

void StreamLink::Queue(std::uint8_t byte) {
  if (!filter_) {
    if (options_.telnet) {
      TelnetProtocol::Encode(byte, out_);
    } else {
      out_.Push(static_cast<char>(byte));
    }
    return;
  }
  if (!options_.telnet) {
    filter_->Put(byte, out_);
    return;
  }
  filtered_.Clear();
  filter_->Put(byte, filtered_);
  for (const char c : filtered_.View()) TelnetProtocol::Encode(static_cast<std::uint8_t>(c), out_);
}

bool StreamLink::Receive(std::uint8_t& byte, std::uint8_t& errors) {
  if (inPos_ >= in_.size()) return false;
  byte = static_cast<std::uint8_t>(in_[inPos_++]);
  errors = 0;
  if (inPos_ == in_.size()) {
    in_.clear();
    inPos_ = 0;
  }
  return true;
}

void StreamLink::Poll() {
  PollKind();
  if (connected_ && !gone_) {
    ReadIncoming();
    Flush();
    CheckStall();
    if (drainWatched_ && !gone_ && QueuedOut() == 0 && KernelQueued() == 0) {
      drainWatched_ = false;
      NoteChange();
    }
  }
  if (changed_) {
    changed_ = false;
    Changed();
  }
}

void StreamLink::AddWaits(std::vector<pollfd>& fds) {
  AddKindWaits(fds);
  if (!connected_ || gone_) return;
  if (QueuedIn() < Room && QueuedOut() < Room) fds.push_back({in_fd_, POLLIN, 0});
  // Room in the kernel's queue matters only once it has refused bytes; a
  // queue of our own that it would take is flushed at the next poll.
  if (blocked_) fds.push_back({out_fd_, POLLOUT, 0});
}

void StreamLink::WaitAnswered(const pollfd* fds, std::size_t count) {
  answered_ = true;
  for (std::size_t i = 0; i < count; ++i) {
    if (fds[i].fd == in_fd_ && (fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) {
      readable_ = true;
    }
  }
}

void StreamLink::Flush() {
  lastFlush_ = Now();
  while (!out_.Empty()) {
    const char* p = out_.Data();
    const std::size_t len = out_.Size();
    const ssize_t n = outSocket_ ? ::send(out_fd_, p, len, MSG_DONTWAIT | MSG_NOSIGNAL)
                                 : ::write(out_fd_, p, len);
    if (n > 0) {
      out_.Consume(static_cast<std::size_t>(n));
      blocked_ = false;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!blocked_) {
        blocked_ = true;
        blockedSince_ = Now();
      }
      break;
    } else {
      HangUp(n < 0 ? errno : 0);  // EPIPE, ECONNRESET, EIO after a hang-up
      return;
    }
  }
  if (out_.Empty()) blocked_ = false;
  Replan();
}

// What a read from the caller brought: through telnet when the line speaks
// it, else as it came.
inline void StreamLink::TakeIncoming(const std::uint8_t* bytes, std::size_t n) {
  received_ += n;
  if (options_.telnet) {
    telnetOut_.clear();
    telnet_.Decode(bytes, n, in_, telnetOut_);
    out_.Append(telnetOut_);
    Replan();
    // A window size reported (at connect, or the caller resized it)
    // reaches the profile, which keeps the picture inside it.
    if (telnet_.WindowReports() != windowReportsTaken_) {
      windowReportsTaken_ = telnet_.WindowReports();
      CallerWindow(telnet_.Window().width, telnet_.Window().height);
    }
    // A subnegotiation without end is a line gone bad, as noise is on
    // a modem: the call ends as a lost carrier does.
    if (telnet_.Fault()) HangUp();
  } else {
    in_.append(reinterpret_cast<const char*>(bytes), n);
  }
  NoteChange();
}

// A read that gave no bytes: true when a signal only interrupted it. Else
// the kernel holds nothing for now, or the caller is gone: an end of file,
// a reset, or the EIO of a hung-up terminal.
inline bool StreamLink::ReadAgainAfter(ssize_t n) {
  if (n < 0 && errno == EINTR) return true;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    readable_ = false;
  } else {
    HangUp(n < 0 ? errno : 0);
  }
  return false;
}

void StreamLink::ReadIncoming() {
  // Nothing is there to read unless the last wait said so: a read that
  // fails for want of bytes is a system call for nothing, and a paced line
  // polls a thousand times a second.
  if (answered_ && !readable_) return;
  std::uint8_t buf[Room];
  // A poll takes at most what the input queue has room for and a run of
  // telnet commands beside it, counting the bytes the protocol swallows:
  // otherwise a caller sending nothing but commands keeps the door reading
  // while the queue never fills, and the door's own work waits.
  std::size_t budget = Room - QueuedIn() + CommandAllowance;
  // Telnet answers go out beside the door's own bytes: a caller who sends
  // requests and reads nothing is not read any further while the answers
  // wait, so neither side's queue grows without end.
  while (!gone_ && budget > 0 && QueuedIn() < Room && QueuedOut() < Room) {
    const std::size_t want = std::min({Room - QueuedIn(), budget, sizeof buf});
    const ssize_t n =
        inSocket_ ? ::recv(in_fd_, buf, want, MSG_DONTWAIT) : ::read(in_fd_, buf, want);
    if (n <= 0) {
      if (ReadAgainAfter(n)) continue;
      break;
    }
    const auto got = static_cast<std::size_t>(n);
    // Less than was asked for is all the kernel held: asking again would
    // only fail.
    if (got < want) readable_ = false;
    budget -= got;
    TakeIncoming(buf, got);
    if (!readable_ && answered_) break;
  }
}

bool StreamLink::Drained() {
  if (!connected_) return true;
  if (gone_) return !lost_;
  const bool drained = QueuedOut() == 0 && KernelQueued() == 0;
  if (!drained) drainWatched_ = true;
  return drained;
}

TimeNs StreamLink::LookAgainWithin() {
  return drainWatched_ && connected_ && !gone_ ? KernelQueueLook : Never;
}

int StreamLink::KernelQueued() const {
  // SIOCOUTQ: a TCP socket's bytes not yet acknowledged by the peer, a Unix
  // socket's bytes the peer has not read. TIOCOUTQ: what a terminal's
  // driver has not yet put on the line. A pipe tells nothing.
  // Linux gives both requests the one number.
  static_assert(SIOCOUTQ == TIOCOUTQ);
  if (out_fd_ < 0 || (!outSocket_ && !outTerminal_)) return 0;
  int queued = 0;
  return ::ioctl(out_fd_, SIOCOUTQ, &queued) == 0 ? queued : 0;
}

void StreamLink::CheckStall() {
  if (blocked_ && options_.stallSeconds != 0 &&
      Now() - blockedSince_ >= TimeNs{options_.stallSeconds} * NsPerSecond) {
    HangUp();
  }
}

void StreamLink::Drain(TimeNs maxWait) {
  if (!connected_ || gone_ || QueuedOut() == 0) return;
  const auto end = std::chrono::steady_clock::now() + std::chrono::nanoseconds(maxWait);
  while (!gone_ && QueuedOut() > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{out_fd_, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return;
    Flush();
  }
}

}  // namespace platform
