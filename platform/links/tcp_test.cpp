#include "platform/links/tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base/signals.h"
#include "platform/links/tcp_client_fixture.h"
#include "platform/links/telnet.h"

namespace platform {
namespace {

// A listening socket with nobody accepting, or a bound one nobody listens on.
class TestSocket {
 public:
  explicit TestSocket(bool listening) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (listening) ::listen(fd_, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~TestSocket() { ::close(fd_); }
  std::uint16_t Port() const { return port_; }
  int Accept() { return ::accept(fd_, nullptr, nullptr); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

std::string Received(Link& link) {
  link.Poll();
  std::string out;
  std::uint8_t b = 0;
  std::uint8_t errors = 0;
  while (link.Receive(b, errors)) out.push_back(static_cast<char>(b));
  return out;
}

std::unique_ptr<TcpListenLink> Listen(const Clock& clock, const LinkOptions& options = {}) {
  std::string why;
  auto link = TcpListenLink::Open("127.0.0.1:0", clock, options, why);
  EXPECT_NE(link, nullptr) << why;
  return link;
}

TEST(TcpListenLink, CarrierComesUpWhenTheCallerConnects) {
  VirtualClock clock;
  auto link = Listen(clock);
  ASSERT_NE(link, nullptr);
  ASSERT_NE(link->Port(), 0);
  EXPECT_EQ(link->Address(), "127.0.0.1:" + std::to_string(link->Port()));
  link->Poll();
  EXPECT_EQ(link->ModemLines(), msr::Dsr | msr::Cts);
  EXPECT_TRUE(link->Transmit('x'));  // nobody there: into the void
  std::vector<pollfd> fds;
  link->AddWaits(fds);
  ASSERT_EQ(fds.size(), 1u);

  TcpCaller caller(link->Port());
  ASSERT_TRUE(caller.Connected());
  link->WaitForCaller();
  EXPECT_FALSE(link->Listening());
  EXPECT_EQ(link->ModemLines(), msr::Dcd | msr::Dsr | msr::Cts);
  // One caller per door.
  TcpCaller second(link->Port());
  EXPECT_FALSE(second.Connected());

  for (char c : std::string("screen\xFF"))
    ASSERT_TRUE(link->Transmit(static_cast<std::uint8_t>(c)));
  link->Poll();
  EXPECT_EQ(caller.Read(7), "screen\xFF");
  caller.Write("key\r");
  std::string in;
  for (int i = 0; i < 1000 && in.size() < 4; ++i) in += Received(*link);
  EXPECT_EQ(in, "key\r");

  caller.Close();
  for (int i = 0; i < 1000 && !link->Gone(); ++i) link->Poll();
  EXPECT_EQ(link->ModemLines(), msr::Dsr | msr::Cts);
}

TEST(TcpListenLink, TelnetOpensTheNegotiationWhenTheCallerComes) {
  VirtualClock clock;
  auto link = Listen(clock, {true, false});
  ASSERT_NE(link, nullptr);
  TcpCaller caller(link->Port());
  link->WaitForCaller();
  link->Transmit(0xFF);
  link->Poll();
  std::string expected;
  TelnetProtocol().Start(expected);
  expected += "\xFF\xFF";
  EXPECT_EQ(caller.Read(expected.size()), expected);
}

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// A hostile caller on a real socket: it sends a flood of telnet commands as
// fast as the door takes them and reads whatever comes back, while the door
// sends its screen. The work is counted, not timed: the bytes each poll
// takes from the socket, the replies that come back.
struct FlooderCase {
  const char* what;
  std::string prefix;
  std::string unit;
  bool lineFault;          // the call ends as a lost carrier
  std::size_t maxReplies;  // bytes answered beyond the opening offers
};

class TelnetFlooder : public ::testing::TestWithParam<FlooderCase> {};

TEST_P(TelnetFlooder, IsBoundedInWork) {
  const FlooderCase& c = GetParam();
  VirtualClock clock;
  LinkOptions options;
  options.telnet = true;
  auto link = Listen(clock, options);
  ASSERT_NE(link, nullptr);
  TcpCaller caller(link->Port());
  ASSERT_TRUE(link->WaitForCaller());
  std::string opening;
  TelnetProtocol().Start(opening);
  std::string screen;
  for (int i = 0; i < 3000; ++i) screen.push_back(static_cast<char>('A' + i % 26));

  std::string flood = c.prefix;
  while (flood.size() < (1u << 20)) flood += c.unit;
  std::size_t sent = 0;
  std::size_t shown = 0;
  std::string back;
  char buf[65536];
  for (int round = 0; round < 100000 && !link->Gone(); ++round) {
    if (sent < flood.size()) {
      const ssize_t n = ::send(caller.Fd(), flood.data() + sent, flood.size() - sent, MSG_DONTWAIT);
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
    while (shown < screen.size() && link->Transmit(static_cast<std::uint8_t>(screen[shown]))) {
      ++shown;
    }
    const std::uint64_t before = link->Received();
    link->Poll();
    ASSERT_LE(link->Received() - before, StreamLink::Room + StreamLink::CommandAllowance);
    ssize_t n = 0;
    while ((n = ::recv(caller.Fd(), buf, sizeof buf, MSG_DONTWAIT)) > 0) {
      back.append(buf, static_cast<std::size_t>(n));
    }
    if (sent == flood.size() && shown == screen.size() && link->QueuedOut() == 0 &&
        link->Received() == flood.size()) {
      break;
    }
  }
  EXPECT_EQ(link->Gone(), c.lineFault);
  if (c.lineFault) {
    EXPECT_EQ(link->ModemLines() & msr::Dcd, 0);
    // Reading stopped at the fault, not at the end of the flood.
    EXPECT_LE(link->Received(),
              TelnetProtocol::MaxSubnegotiation + StreamLink::Room + StreamLink::CommandAllowance);
    return;
  }
  EXPECT_EQ(link->Received(), flood.size());
  // What came back is the opening, the screen whole and the replies, each
  // reply a three-byte command.
  ASSERT_EQ(back.rfind(opening, 0), 0u);
  std::string text;
  std::size_t replies = 0;
  for (std::size_t i = opening.size(); i < back.size(); ++i) {
    if (static_cast<std::uint8_t>(back[i]) == telnet::Iac && i + 2 < back.size()) {
      replies += 3;
      i += 2;
    } else {
      text.push_back(back[i]);
    }
  }
  EXPECT_EQ(text, screen);
  EXPECT_LE(replies, c.maxReplies);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TelnetFlooder,
    ::testing::Values(FlooderCase{"UnterminatedSubnegotiation",
                                  Bytes({telnet::Iac, telnet::Sb, 24}), "x", true, 0},
                      FlooderCase{"SameRequestAgain", "", Bytes({telnet::Iac, telnet::Do, 24}),
                                  false, 3},
                      FlooderCase{"OnAndOff", "",
                                  Bytes({telnet::Iac, telnet::Do, telnet::Echo, telnet::Iac,
                                         telnet::Dont, telnet::Echo}),
                                  false, 3 * TelnetProtocol::MaxAnswers},
                      FlooderCase{"NoOperations", "", Bytes({telnet::Iac, telnet::Nop}), false, 0}),
    [](const ::testing::TestParamInfo<FlooderCase>& row) { return std::string(row.param.what); });

TEST(TcpListenLink, NobodyWithinTheWaitLeavesTheLineWithoutCarrier) {
  VirtualClock clock;
  LinkOptions options;
  options.waitSeconds = 1;
  auto link = Listen(clock, options);
  ASSERT_NE(link, nullptr);
  const std::uint16_t port = link->Port();
  EXPECT_FALSE(link->WaitForCaller());
  EXPECT_FALSE(link->Listening());
  link->Poll();
  EXPECT_EQ(link->ModemLines() & msr::Dcd, 0);
  // A caller who comes late finds the port closed.
  TcpCaller late(port);
  EXPECT_FALSE(late.Connected());
}

TEST(TcpListenLink, APortInUseIsRefused) {
  VirtualClock clock;
  TestSocket taken(true);
  std::string why;
  EXPECT_EQ(TcpListenLink::Open("127.0.0.1:" + std::to_string(taken.Port()), clock, {}, why),
            nullptr);
  EXPECT_EQ(why, "cannot listen on 127.0.0.1:" + std::to_string(taken.Port()) +
                     ": Address already in use");
}

TEST(TcpLink, ConnectsToTheCallersSide) {
  VirtualClock clock;
  TestSocket caller(true);
  std::string why;
  auto link = TcpLink::Open("127.0.0.1:" + std::to_string(caller.Port()), clock, {}, why);
  ASSERT_NE(link, nullptr) << why;
  const int peer = caller.Accept();
  ASSERT_GE(peer, 0);
  EXPECT_EQ(link->ModemLines(), msr::Dcd | msr::Dsr | msr::Cts);
  link->Transmit('A');
  link->Poll();
  char c = 0;
  EXPECT_EQ(::recv(peer, &c, 1, 0), 1);
  EXPECT_EQ(c, 'A');
  EXPECT_EQ(::send(peer, "B", 1, 0), 1);
  std::string in;
  for (int i = 0; i < 1000 && in.empty(); ++i) in = Received(*link);
  EXPECT_EQ(in, "B");
  // A reset, not a polite close: the caller's machine went away.
  linger hard{1, 0};
  ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(peer);
  for (int i = 0; i < 1000 && !link->Gone(); ++i) link->Poll();
  EXPECT_EQ(link->ModemLines() & msr::Dcd, 0);
}

TEST(TcpLink, ARefusedConnectionIsReported) {
  VirtualClock clock;
  TestSocket nobody(false);
  std::string why;
  EXPECT_EQ(TcpLink::Open("127.0.0.1:" + std::to_string(nobody.Port()), clock, {}, why), nullptr);
  EXPECT_EQ(
      why, "cannot connect to 127.0.0.1:" + std::to_string(nobody.Port()) + ": Connection refused");
}

// A listener whose queue of callers is full takes no more: the next
// connection is never answered, as a host that is down never answers.
class UnansweredAddress {
 public:
  UnansweredAddress() {
    full_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(full_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(full_, 0);
    socklen_t len = sizeof a;
    ::getsockname(full_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // A backlog of 0 still queues one connection; the next ones fill the
    // queue while their handshakes are held.
    for (int i = 0; i < 5; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      knocking_.push_back(fd);
    }
  }
  ~UnansweredAddress() {
    for (int fd : knocking_) ::close(fd);
    ::close(full_);
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int full_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> knocking_;
};

TEST(TcpLink, AConnectionNeverAnsweredGivesUpAtTheTimeOut) {
  VirtualClock clock;
  UnansweredAddress nobody;
  LinkOptions options;
  options.connectSeconds = 1;
  std::string why;
  EXPECT_EQ(TcpLink::Open(nobody.Address(), clock, options, why), nullptr);
  EXPECT_EQ(why, "cannot connect to " + nobody.Address() + ": no answer within 1 s");
}

TEST(TcpLink, ASignalWhileConnectingGivesALineWithoutCarrier) {
  VirtualClock clock;
  UnansweredAddress nobody;
  CatchEndSignals();
  ::raise(SIGTERM);
  std::string why;
  // The default time-out is never waited for.
  auto link = TcpLink::Open(nobody.Address(), clock, {}, why);
  ReleaseEndSignals();
  ForgetEndSignals();
  ASSERT_NE(link, nullptr) << why;
  link->Poll();
  EXPECT_EQ(link->ModemLines(), msr::Dsr | msr::Cts);
  EXPECT_TRUE(link->Transmit('x'));  // into the void
}

}  // namespace
}  // namespace platform
