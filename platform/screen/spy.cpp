#include "platform/screen/spy.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {

namespace {

// The BIOS hides the cursor when bit 5 of the start scan line is set.
constexpr std::uint16_t CursorOff = 0x2000;

bool SocketAddress(const std::string& path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

std::string Reason(int error) {
  return std::strerror(error);
}

// Whether a program answers on the socket at path: a door still serving
// there (or anything else listening) must keep it.
bool SomeoneAnswers(const sockaddr_un& address) {
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (probe < 0) return true;
  const int rc =
      ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);  // NOLINT
  // A full backlog (EAGAIN) is someone who answers, only busy.
  const bool answers = rc == 0 || errno != ECONNREFUSED;
  ::close(probe);
  return answers;
}

}  // namespace

SpyPathUse LookAtSpyPath(const std::string& path) {
  sockaddr_un address{};
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return SpyPathUse::Free;
  if (!S_ISSOCK(st.st_mode) || !SocketAddress(path, address)) return SpyPathUse::Other;
  return SomeoneAnswers(address) ? SpyPathUse::Answered : SpyPathUse::Stale;
}

std::unique_ptr<SpyServer> SpyServer::Open(const TextScreen& screen, const std::string& path,
                                           std::string& why, FramePacing pacing) {
  sockaddr_un address{};
  if (!SocketAddress(path, address)) {
    why = "the name is too long for a socket";
    return nullptr;
  }
  switch (LookAtSpyPath(path)) {
    case SpyPathUse::Free:
      break;
    case SpyPathUse::Stale:
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        why = "the stale socket at the path cannot be removed: " + Reason(errno);
        return nullptr;
      }
      break;
    case SpyPathUse::Answered:
      why = "another program answers on the socket at the path; it is left as it is";
      return nullptr;
    case SpyPathUse::Other:
      why = "something that is not a socket is at the path; it is left as it is";
      return nullptr;
  }
  struct stat st {};
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    why = "no socket: " + Reason(errno);
    return nullptr;
  }
  // The socket's file takes its mode at bind from the umask: owner-only from
  // the first moment, so no other user can connect in between.
  const mode_t umaskBefore = ::umask(0177);
  const int bound =
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);  // NOLINT
  const int bindError = errno;
  ::umask(umaskBefore);
  if (bound != 0) {
    why = "the socket cannot be made: " + Reason(bindError);
    ::close(fd);
    return nullptr;
  }
  if (::listen(fd, static_cast<int>(MaxViewers)) != 0 || ::lstat(path.c_str(), &st) != 0) {
    why = "the socket cannot listen: " + Reason(errno);
    ::unlink(path.c_str());
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<SpyServer>(
      new SpyServer(screen, fd, path, st.st_dev, st.st_ino, std::move(pacing)));
}

SpyServer::SpyServer(const TextScreen& screen, int listenFd, std::string path, dev_t device,
                     ino_t inode, FramePacing pacing)
    : screen_(screen),
      listenFd_(listenFd),
      path_(std::move(path)),
      device_(device),
      inode_(inode),
      pacing_(std::move(pacing)) {}

SpyServer::~SpyServer() {
  for (const auto& v : viewers_) ::close(v->fd);
  ::close(listenFd_);
  // Only our own socket: a path another run has taken over since is theirs.
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == device_ &&
      st.st_ino == inode_) {
    ::unlink(path_.c_str());
  }
}

void SpyServer::Accept() {
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;  // none waiting (EAGAIN), or one that gave up already
    if (viewers_.size() >= MaxViewers) {
      ::close(fd);
      continue;
    }
    auto viewer = std::make_unique<Viewer>();
    viewer->fd = fd;
    viewer->out.assign(spy::Magic, sizeof spy::Magic);
    viewer->out += static_cast<char>(spy::Version);
    viewers_.push_back(std::move(viewer));
  }
}

bool SpyServer::StillThere(Viewer& viewer) {
  // A viewer sends nothing that matters; what it sends is read and dropped,
  // and the end of its stream is its going away.
  char scratch[256];
  for (;;) {
    const ssize_t n = ::recv(viewer.fd, scratch, sizeof scratch, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n == 0) return false;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  }
}

bool SpyServer::Flush(Viewer& viewer) {
  while (viewer.sent < viewer.out.size()) {
    // MSG_NOSIGNAL: a viewer gone away is an error of this call, not a
    // SIGPIPE for the door.
    const ssize_t n = ::send(viewer.fd, viewer.out.data() + viewer.sent,
                             viewer.out.size() - viewer.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      viewer.sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // No room: the rest waits, and later frames are not composed until it
    // is out, so a stalled viewer costs the door one frame of memory.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
  viewer.out.clear();
  viewer.sent = 0;
  return true;
}

void SpyServer::Compose(Viewer& viewer) {
  const std::uint8_t columns = screen_.Columns();
  const std::uint8_t rows = screen_.Rows();
  const std::vector<Cell>& cells = screen_.Cells();
  const bool full = !viewer.drawn || viewer.columns != columns || viewer.rows != rows;
  const std::uint8_t flags = (screen_.CursorShape() & CursorOff) != 0 ? spy::CursorHidden : 0;
  std::string rowsOut;
  int count = 0;
  for (int r = 0; r < rows; ++r) {
    const auto begin = cells.begin() + static_cast<std::ptrdiff_t>(r) * columns;
    const auto end = begin + columns;
    if (!full &&
        std::equal(begin, end, viewer.shown.begin() + static_cast<std::ptrdiff_t>(r) * columns,
                   [](const Cell& a, const Cell& b) { return a.ch == b.ch && a.attr == b.attr; })) {
      continue;
    }
    ++count;
    rowsOut += static_cast<char>(r + 1);
    for (auto c = begin; c != end; ++c) {
      rowsOut += static_cast<char>(c->ch);
      rowsOut += static_cast<char>(c->attr);
    }
  }
  if (count == 0 && screen_.WhereX() == viewer.cursorColumn &&
      screen_.WhereY() == viewer.cursorRow && flags == viewer.flags) {
    return;
  }
  viewer.drawn = true;
  viewer.columns = columns;
  viewer.rows = rows;
  viewer.shown = cells;
  viewer.cursorColumn = screen_.WhereX();
  viewer.cursorRow = screen_.WhereY();
  viewer.flags = flags;
  const char header[] = {static_cast<char>(spy::FrameTag),
                         static_cast<char>(columns),
                         static_cast<char>(rows),
                         static_cast<char>(viewer.cursorColumn),
                         static_cast<char>(viewer.cursorRow),
                         static_cast<char>(flags),
                         static_cast<char>(count)};
  viewer.out.append(header, sizeof header);
  viewer.out += rowsOut;
}

void SpyServer::ServeAll(bool force) {
  const std::int64_t now = pacing_.clock ? pacing_.clock() : 0;
  if (!force && pacing_.clock && now < nextFrameAt_) return;
  nextFrameAt_ = now + pacing_.intervalNs;
  Accept();
  std::erase_if(viewers_, [this](const std::unique_ptr<Viewer>& v) {
    bool keep = Flush(*v);
    if (keep && v->out.empty()) {
      Compose(*v);
      keep = Flush(*v);
    }
    keep = keep && StillThere(*v);
    if (!keep) ::close(v->fd);
    return !keep;
  });
}

void SpyServer::Serve() {
  ServeAll(false);
}

void SpyServer::Finish() {
  ServeAll(true);
  for (const auto& v : viewers_) ::close(v->fd);
  viewers_.clear();
}

bool SpyPicture::Feed(std::string_view bytes) {
  if (bad_) return false;
  pending_.append(bytes);
  while (Take()) {
  }
  return !bad_;
}

// Takes one greeting or one whole frame off the front of what came; false
// when no whole one is there (or the bytes are bad).
bool SpyPicture::Take() {
  const auto byte = [this](std::size_t i) { return static_cast<std::uint8_t>(pending_[i]); };
  if (!greeted_) {
    if (pending_.size() < sizeof spy::Magic + 1) return false;
    if (pending_.compare(0, sizeof spy::Magic, spy::Magic, sizeof spy::Magic) != 0 ||
        byte(sizeof spy::Magic) != spy::Version) {
      bad_ = true;
      return false;
    }
    greeted_ = true;
    pending_.erase(0, sizeof spy::Magic + 1);
    return true;
  }
  constexpr std::size_t HeaderSize = 7;
  if (pending_.size() < HeaderSize) return false;
  const std::uint8_t columns = byte(1);
  const std::uint8_t rows = byte(2);
  const std::uint8_t count = byte(6);
  if (byte(0) != spy::FrameTag || columns == 0 || rows == 0 || count > rows) {
    bad_ = true;
    return false;
  }
  const std::size_t rowSize = 1 + 2 * std::size_t{columns};
  if (pending_.size() < HeaderSize + count * rowSize) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t row = byte(HeaderSize + i * rowSize);
    if (row == 0 || row > rows) {
      bad_ = true;
      return false;
    }
  }
  if (!screen_ || screen_->Columns() != columns || screen_->Rows() != rows) {
    screen_ = std::make_unique<TextScreen>(columns, rows);
    ++builds_;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = HeaderSize + i * rowSize;
    const int row = byte(at);
    for (int c = 1; c <= columns; ++c) {
      const std::size_t cell = at + 1 + 2 * static_cast<std::size_t>(c - 1);
      screen_->At(c, row) = Cell{byte(cell), byte(cell + 1)};
    }
  }
  screen_->GotoXY(byte(3), byte(4));
  const bool hidden = (byte(5) & spy::CursorHidden) != 0;
  screen_->SetCursorShape(hidden ? CursorOff | DefaultCursorShape : DefaultCursorShape);
  pending_.erase(0, HeaderSize + count * rowSize);
  ++frames_;
  return true;
}

}  // namespace platform
