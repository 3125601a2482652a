#include "platform/link_tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/link_telnet.h"
#include "platform/uart16550.h"

namespace platform {
namespace {

// A caller at the far end of a TCP connection.
class Client {
 public:
  explicit Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { Close(); }
  bool Connected() const { return connected_; }
  int Fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void Write(std::string_view s) {
    ASSERT_EQ(::send(fd_, s.data(), s.size(), 0), static_cast<ssize_t>(s.size()));
  }
  // Reads until count bytes have come (or the connection ends).
  std::string Read(std::size_t count) {
    std::string out;
    char buf[65536];
    while (out.size() < count) {
      const ssize_t n = ::recv(fd_, buf, std::min(sizeof buf, count - out.size()), 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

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

struct SplitCase {
  const char* args;
  bool listening;
  const char* host;  // null: refused
  std::uint16_t port;
};
class SplitHostPortTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitHostPortTest, Splits) {
  std::string host;
  std::uint16_t port = 0;
  std::string why;
  const bool ok = SplitHostPort(GetParam().args, GetParam().listening, host, port, why);
  ASSERT_EQ(ok, GetParam().host != nullptr) << why;
  if (ok) {
    EXPECT_EQ(host, GetParam().host);
    EXPECT_EQ(port, GetParam().port);
  } else {
    EXPECT_FALSE(why.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitHostPortTest,
    ::testing::Values(SplitCase{"127.0.0.1:2323", false, "127.0.0.1", 2323},
                      SplitCase{"bbs.example:23", false, "bbs.example", 23},
                      SplitCase{"[::1]:2323", true, "::1", 2323}, SplitCase{"*:0", true, "", 0},
                      SplitCase{":2323", true, "", 2323}, SplitCase{":2323", false, nullptr, 0},
                      SplitCase{"host:0", false, nullptr, 0},
                      SplitCase{"host:65536", true, nullptr, 0},
                      SplitCase{"host:23x", true, nullptr, 0}, SplitCase{"2323", true, nullptr, 0},
                      SplitCase{"[::1]2323", true, nullptr, 0},
                      SplitCase{"host:", false, nullptr, 0}));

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

  Client caller(link->Port());
  ASSERT_TRUE(caller.Connected());
  link->WaitForCaller();
  EXPECT_FALSE(link->Listening());
  EXPECT_EQ(link->ModemLines(), msr::Dcd | msr::Dsr | msr::Cts);
  // One caller per door.
  Client second(link->Port());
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
  Client caller(link->Port());
  link->WaitForCaller();
  link->Transmit(0xFF);
  link->Poll();
  std::string expected;
  TelnetProtocol().Start(expected);
  expected += "\xFF\xFF";
  EXPECT_EQ(caller.Read(expected.size()), expected);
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

// The statistics screen's template, sent by register writes through the
// chip into a TCP link, reaches a TCP caller byte for byte (with telnet:
// every FFh doubled and nothing else changed), unpaced and paced.
TEST(TcpListenLink, TheDoorsScreenPassesThroughTheChip) {
  std::ifstream file(std::string(KELVARIN_SOURCE_DIR) + "/examples/kelvarin.ans", std::ios::binary);
  std::string screen{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  ASSERT_GT(screen.size(), 1000u);
  // The template has no FFh; a figure or a name may.
  screen += "\xFF\xFE\xFF\r\n";
  for (bool paced : {false, true}) {
    for (bool telnet : {false, true}) {
      SCOPED_TRACE(std::string(paced ? "paced" : "unpaced") + (telnet ? " telnet" : ""));
      Machine m;
      std::string why;
      auto link = TcpListenLink::Open("127.0.0.1:0", m.GetClock(), {telnet, false}, why);
      ASSERT_NE(link, nullptr) << why;
      Client caller(link->Port());
      link->WaitForCaller();
      UartConfig config;
      config.paced = paced;
      Uart16550 chip(m, config, link.get());
      m.Out(0x3FB, 0x80);
      m.Out(0x3F8, 1);  // 115200 baud
      m.Out(0x3F9, 0);
      m.Out(0x3FB, 0x03);
      m.Out(0x3FC, 0x03);
      EXPECT_EQ(m.In(0x3FE) & msr::Dcd, msr::Dcd);
      const TimeNs start = m.Now();
      for (char c : screen) {
        while ((m.In(0x3FD) & lsr::Thre) == 0) {
        }
        m.Out(0x3F8, static_cast<std::uint8_t>(c));
      }
      while ((m.In(0x3FD) & lsr::Temt) == 0) {
      }
      link->Poll();
      std::string expected;
      if (telnet) TelnetProtocol().Start(expected);
      for (char c : screen) TelnetProtocol::Encode(static_cast<std::uint8_t>(c), expected);
      if (!telnet) expected = screen;
      std::string line;
      for (int i = 0; i < 100000 && line.size() < expected.size(); ++i) {
        line += caller.Read(1);
        link->Poll();
      }
      EXPECT_EQ(line, expected);
      if (paced) {
        // Ten bits a character at 115200 baud, on the machine's clock.
        EXPECT_GE(m.Now() - start, (screen.size() - 1) * chip.CharTime());
      }
    }
  }
}

}  // namespace
}  // namespace platform
