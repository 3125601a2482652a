#include "platform/links/tcp.h"

#include "platform/base/signals.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>

namespace platform {

namespace {

std::string Describe(const sockaddr* sa) {
  char host[NI_MAXHOST] = "?";
  char serv[NI_MAXSERV] = "?";
  ::getnameinfo(sa, sa->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in), host,
                sizeof host, serv, sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV);
  return sa->sa_family == AF_INET6 ? "[" + std::string(host) + "]:" + serv
                                   : std::string(host) + ":" + serv;
}

void NoDelay(int fd) {
  // The door's echo of a keystroke is one byte; it should not wait for more.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

struct AddressList {
  addrinfo* list = nullptr;
  ~AddressList() {
    if (list != nullptr) ::freeaddrinfo(list);
  }
};

bool Resolve(const std::string& host, std::uint16_t port, bool listening, AddressList& out,
             std::string& why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (listening ? AI_PASSIVE : 0);
  const std::string service = std::to_string(port);
  const int rc =
      ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &out.list);
  if (rc != 0) {
    why = "cannot resolve " + (host.empty() ? std::string("*") : host) + ": " + ::gai_strerror(rc);
    return false;
  }
  return true;
}

// Waits for the connection under way on fd to be made: its outcome comes as
// writability. 0 once it is made, else the errno that ended it: ETIMEDOUT
// when the time ran out, EINTR when a signal to end came.
int AwaitConnection(int fd, std::uint32_t seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int error = ETIMEDOUT;
  while (EndSignalCount() == 0) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;  // the time left is looked at again
    if (ready < 0) {
      error = errno;
      break;
    }
    socklen_t len = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
    break;
  }
  if (EndSignalCount() != 0) error = EINTR;
  return error;
}

// Connects fd to the address within the time-out: 0, or the errno of the
// failure. Made without blocking, so that an address that never answers
// costs the time-out and not the system's minutes of retries; an attempt
// that waited and got no answer is ETIMEDOUT.
int ConnectWithin(int fd, const addrinfo& address, std::uint32_t seconds) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) return 0;
  if (errno != EINPROGRESS && errno != EINTR) return errno;
  return AwaitConnection(fd, seconds);
}

}  // namespace

// ---- listening ------------------------------------------------------------

std::unique_ptr<TcpListenLink> TcpListenLink::Open(std::string_view args, const Clock& clock,
                                                   const LinkOptions& options, std::string& why) {
  std::string host;
  std::uint16_t port = 0;
  if (!SplitHostPort(args, true, host, port, why)) return nullptr;
  AddressList addresses;
  if (!Resolve(host, port, true, addresses, why)) return nullptr;
  const std::string where = (host.empty() ? std::string("*") : host) + ":" + std::to_string(port);
  int error = 0;
  for (const addrinfo* a = addresses.list; a != nullptr; a = a->ai_next) {
    // Non-blocking: a caller who gives up between the knock and the accept
    // must not leave the door hanging in accept().
    const int fd =
        ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      error = errno;
      continue;
    }
    // A door started again right after its last caller must not find the
    // port held by the old connection's TIME_WAIT; a port someone listens on
    // is still refused.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 1) == 0) {
      return std::make_unique<TcpListenLink>(clock, options, fd);
    }
    error = errno;
    ::close(fd);
  }
  why = "cannot listen on " + where + ": " + std::strerror(error);
  return nullptr;
}

TcpListenLink::TcpListenLink(const Clock& clock, const LinkOptions& options, int listener)
    : StreamLink(clock, options), listener_(listener) {
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
    address_ = Describe(reinterpret_cast<const sockaddr*>(&sa));
    port_ = ntohs(sa.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
  }
}

TcpListenLink::~TcpListenLink() {
  if (listener_ >= 0) ::close(listener_);
}

bool TcpListenLink::WaitForCaller() {
  // A signal to end stops the wait: the door then starts without carrier,
  // and ends as it does when nobody is on the line.
  const std::uint32_t limit = Options().waitSeconds;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
  while (Listening() && EndSignalCount() == 0) {
    int timeout = -1;
    if (limit != 0) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      timeout = static_cast<int>(left.count());
    }
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, timeout) < 0 && errno != EINTR) break;
    Poll();
  }
  if (!Listening()) return true;
  // Nobody came: the port closes, so a caller who comes while the door
  // runs without carrier is refused instead of finding a screen half gone.
  ::close(listener_);
  listener_ = -1;
  return false;
}

void TcpListenLink::PollKind() {
  if (listener_ < 0) return;
  const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;  // nobody yet (or a caller who gave up while knocking)
  // One caller per door: whoever comes next finds the port closed.
  ::close(listener_);
  listener_ = -1;
  NoDelay(fd);
  Connect(fd, fd, true);
}

void TcpListenLink::AddKindWaits(std::vector<pollfd>& fds) {
  if (listener_ >= 0) fds.push_back({listener_, POLLIN, 0});
}

// ---- connecting --------------------------------------------------------------

std::unique_ptr<TcpLink> TcpLink::Open(std::string_view args, const Clock& clock,
                                       const LinkOptions& options, std::string& why) {
  std::string host;
  std::uint16_t port = 0;
  if (!SplitHostPort(args, false, host, port, why)) return nullptr;
  AddressList addresses;
  if (!Resolve(host, port, false, addresses, why)) return nullptr;
  int error = 0;
  for (const addrinfo* a = addresses.list; a != nullptr; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      error = errno;
      continue;
    }
    error = ConnectWithin(fd, *a, options.connectSeconds);
    if (error == 0) return std::make_unique<TcpLink>(clock, options, fd);
    ::close(fd);
    // A signal to end stops the connecting as it stops a listener's wait:
    // the door starts without carrier and ends as a lost carrier does.
    if (EndSignalCount() != 0) return std::make_unique<TcpLink>(clock, options, -1);
  }
  // The reason is the last address's, not an earlier one's time-out.
  why = "cannot connect to " + host + ":" + std::to_string(port) + ": " +
        (error == ETIMEDOUT ? "no answer within " + std::to_string(options.connectSeconds) + " s"
                            : std::string(std::strerror(error)));
  return nullptr;
}

TcpLink::TcpLink(const Clock& clock, const LinkOptions& options, int connected)
    : StreamLink(clock, options) {
  if (connected < 0) return;
  NoDelay(connected);
  Connect(connected, connected, true);
}

}  // namespace platform
