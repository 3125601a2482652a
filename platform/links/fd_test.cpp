// The common behaviour of every descriptor link, seen through `fd:N` on a
// socket pair: the test holds the caller's end.
#include "platform/links/fd.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/base/cp437.h"
#include "platform/links/line_filter.h"
#include "platform/links/stdio.h"
#include "platform/links/telnet.h"

namespace platform {
namespace {

struct CountChanges final : LinkListener {
  void LinkChanged() override { ++changes; }
  void LinkHolding(bool holding) override { holdings += holding ? '+' : '-'; }
  int changes = 0;
  std::string holdings;  // what the line said of its holding bytes, in order
};

// Everything that waits on a non-blocking descriptor.
std::string Take(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::string Opening() {
  std::string s;
  TelnetProtocol().Start(s);
  return s;
}

class FdLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
  void TearDown() override {
    link_.reset();
    ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  FdLink& Make(const LinkOptions& options = {}) {
    link_ = std::make_unique<FdLink>(clock_, options, fds_[0]);
    link_->SetListener(&listener_);
    return *link_;
  }
  void Send(FdLink& link, std::string_view bytes) {
    for (char c : bytes) ASSERT_TRUE(link.Transmit(static_cast<std::uint8_t>(c)));
    link.Poll();
  }
  std::string Received(FdLink& link) {
    link.Poll();
    std::string out;
    std::uint8_t b = 0;
    std::uint8_t errors = 0;
    while (link.Receive(b, errors)) {
      EXPECT_EQ(errors, 0);
      out.push_back(static_cast<char>(b));
    }
    return out;
  }
  void CloseCaller() {
    ::close(fds_[1]);
    fds_[1] = -1;
  }
  int Caller() const { return fds_[1]; }

  VirtualClock clock_;
  int fds_[2] = {-1, -1};
  CountChanges listener_;
  std::unique_ptr<FdLink> link_;
};

struct OutCase {
  const char* what;
  bool telnet;
  bool utf8;
  std::string sent;
  std::string line;  // after the telnet opening, when telnet
};

class FdLinkOut : public FdLinkTest, public ::testing::WithParamInterface<OutCase> {};

TEST_P(FdLinkOut, PutsTheBytesOnTheLine) {
  const OutCase& c = GetParam();
  FdLink& link = Make({c.telnet, c.utf8});
  Send(link, c.sent);
  EXPECT_EQ(Take(Caller()), (c.telnet ? Opening() : std::string()) + c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FdLinkOut,
    ::testing::Values(
        OutCase{"raw", false, false, "A\xFF\xB0\x1B[0m\r\n", "A\xFF\xB0\x1B[0m\r\n"},
        OutCase{"telnet doubles FF", true, false, "A\xFF\xB0\xFF", "A\xFF\xFF\xB0\xFF\xFF"},
        // Control codes are the terminal's, not glyphs: only the upper half is
        // turned into characters.
        OutCase{"utf8", false, true, "\x1B[1mA\xB0\xC9\xCD\xFF\r\n",
                "\x1B[1mA" + Cp437Utf8(0xB0) + Cp437Utf8(0xC9) + Cp437Utf8(0xCD) + Cp437Utf8(0xFF) +
                    "\r\n"},
        OutCase{"telnet and utf8", true, true, "\xFF\xDB", Cp437Utf8(0xFF) + Cp437Utf8(0xDB)}),
    [](const ::testing::TestParamInfo<OutCase>& row) {
      std::string name;
      for (const char* p = row.param.what; *p != 0; ++p) {
        if (*p != ' ') name.push_back(*p);
      }
      return name;
    });

TEST_F(FdLinkTest, Utf8DecodesToTheSameText) {
  FdLink& link = Make({false, true});
  std::string all;
  for (int b = 0x80; b <= 0xFF; ++b) all.push_back(static_cast<char>(b));
  Send(link, all);
  // The caller's terminal decodes each character back to the code's glyph.
  const std::string line = Take(Caller());
  std::size_t at = 0;
  for (int b = 0x80; b <= 0xFF; ++b) {
    const std::string glyph = Cp437Utf8(static_cast<std::uint8_t>(b));
    ASSERT_EQ(line.compare(at, glyph.size(), glyph), 0) << "code " << b;
    at += glyph.size();
  }
  EXPECT_EQ(at, line.size());
}

// Once a machine's wait has answered for the link, only what a wait found
// ready is read, and a link's bytes wait for the next poll instead of
// leaving one write at a time.
TEST_F(FdLinkTest, AnsweredByAWaitItReadsWhatWasReadyAndWritesAtPolls) {
  FdLink& link = Make();
  ASSERT_EQ(::write(Caller(), "hi", 2), 2);
  std::vector<pollfd> fds;
  link.AddWaits(fds);
  ASSERT_EQ(fds.size(), 1u);
  fds[0].revents = 0;  // the wait ended before the bytes were seen
  link.WaitAnswered(fds.data(), fds.size());
  EXPECT_EQ(Received(link), "");
  fds[0].revents = POLLIN;
  link.WaitAnswered(fds.data(), fds.size());
  EXPECT_EQ(Received(link), "hi");
  // The short read took all there was: the next poll reads nothing more
  // until a wait says so, even if bytes have come meanwhile.
  ASSERT_EQ(::write(Caller(), "!", 1), 1);
  EXPECT_EQ(Received(link), "");
  link.WaitAnswered(fds.data(), fds.size());
  EXPECT_EQ(Received(link), "!");
  // A quiet line's byte waits for the poll.
  clock_.Set(clock_.Now() + NsPerSecond);
  ASSERT_TRUE(link.Transmit('a'));
  ASSERT_TRUE(link.Transmit('b'));
  EXPECT_EQ(Take(Caller()), "");
  link.Poll();
  EXPECT_EQ(Take(Caller()), "ab");
}

// A profile of the test's own: each byte goes out in brackets, and "!"
// becomes FFh, which telnet still doubles after the profile.
class Bracketing final : public LineFilter {
 public:
  void Put(std::uint8_t byte, LineBytes& out) override {
    if (byte == '!') {
      out += '\xFF';
      return;
    }
    out += '<';
    out += static_cast<char>(byte);
    out += '>';
  }
};

VtFilterMaker BracketingMaker() {
  return [](std::uint8_t /*rows*/) { return std::make_unique<Bracketing>(); };
}

TEST_F(FdLinkTest, AProfileChosenBeforeTheFirstByteRewritesTheStream) {
  LinkOptions options;
  options.telnet = true;  // term=auto: ansi until a choice is made
  FdLink& link = Make(options);
  link.SetVtMaker(BracketingMaker(), 25);
  EXPECT_EQ(link.Profile(), TermProfile::Ansi);
  EXPECT_FALSE(link.SelectProfile(TermProfile::Auto));
  EXPECT_TRUE(link.SelectProfile(TermProfile::Vt));
  EXPECT_FALSE(link.ProfileFixed());
  Send(link, "ab!");
  EXPECT_TRUE(link.ProfileFixed());
  EXPECT_FALSE(link.SelectProfile(TermProfile::Ansi));
  Send(link, "c");
  EXPECT_EQ(link.Profile(), TermProfile::Vt);
  EXPECT_EQ(Take(Caller()), Opening() + "<a><b>\xFF\xFF<c>");
}

TEST_F(FdLinkTest, AfterTheFirstByteTheProfileStaysAsItWas) {
  struct Row {
    TermProfile option;
    TermProfile chosen;
    std::string line;
  };
  for (const Row& row : {Row{TermProfile::Ansi, TermProfile::Vt, "ab"},
                         Row{TermProfile::Vt, TermProfile::Ansi, "<a><b>"}}) {
    ::close(fds_[1]);
    link_.reset();
    ::close(fds_[0]);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    LinkOptions options;
    options.term = row.option;
    FdLink& link = Make(options);
    link.SetVtMaker(BracketingMaker(), 25);
    EXPECT_EQ(link.Profile(), row.option);
    Send(link, "a");
    EXPECT_FALSE(link.SelectProfile(row.chosen));
    Send(link, "b");
    EXPECT_EQ(Take(Caller()), row.line);
  }
}

TEST_F(FdLinkTest, BringsTheCallersBytesIn) {
  FdLink& link = Make();
  EXPECT_EQ(Received(link), "");
  ASSERT_EQ(::write(Caller(), "hi\xFF\r\0", 5), 5);
  EXPECT_EQ(Received(link), std::string("hi\xFF\r\0", 5));
  EXPECT_GE(listener_.changes, 1);
}

TEST_F(FdLinkTest, TelnetTakesCommandsOutAndAnswers) {
  FdLink& link = Make({true, false});
  link.Poll();
  EXPECT_EQ(Take(Caller()), Opening());
  using namespace telnet;
  const unsigned char in[] = {'a', Iac, Iac, Iac, Do, 24, Iac, Do, Echo, 'b', '\r', 0};
  ASSERT_EQ(::write(Caller(), in, sizeof in), static_cast<ssize_t>(sizeof in));
  EXPECT_EQ(Received(link),
            "a\xFF"
            "b\r");
  const unsigned char refuse[] = {Iac, Wont, 24};
  EXPECT_EQ(Take(Caller()), std::string(reinterpret_cast<const char*>(refuse), sizeof refuse));
  EXPECT_TRUE(link.Telnet().Ours(Echo));
}

TEST_F(FdLinkTest, WithoutTelnetNothingIsNegotiatedOrTakenOut) {
  FdLink& link = Make();
  const unsigned char in[] = {telnet::Iac, telnet::Do, telnet::Echo};
  ASSERT_EQ(::write(Caller(), in, sizeof in), 3);
  EXPECT_EQ(Received(link), std::string(reinterpret_cast<const char*>(in), sizeof in));
  EXPECT_EQ(Take(Caller()), "");
}

TEST_F(FdLinkTest, CarrierDropsWhenTheCallerGoes) {
  // Gone while reading (end of file) and while writing (a broken pipe, which
  // must not raise SIGPIPE).
  for (bool writing : {false, true}) {
    SCOPED_TRACE(writing ? "writing" : "reading");
    TearDown();
    SetUp();
    listener_.changes = 0;
    FdLink& link = Make();
    EXPECT_EQ(link.ModemLines(), msr::Dcd | msr::Dsr | msr::Cts);
    link.Poll();
    const int before = listener_.changes;
    CloseCaller();
    if (writing) {
      EXPECT_TRUE(link.Transmit('x'));
      link.Poll();
    } else {
      link.Poll();
    }
    EXPECT_TRUE(link.Gone());
    EXPECT_EQ(link.ModemLines(), msr::Dsr | msr::Cts);
    EXPECT_GT(listener_.changes, before);
    // Into the void, as after a modem's hang-up.
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(link.Transmit('y'));
    EXPECT_EQ(link.QueuedOut(), 0u);
    EXPECT_FALSE(link.Holding());
  }
}

TEST_F(FdLinkTest, AFullLineHoldsTheTransmitterUntilTheCallerReads) {
  int small = 4096;
  ::setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  FdLink& link = Make();
  std::string sent;
  for (int i = 0; i < 10'000'000; ++i) {
    const auto b = static_cast<std::uint8_t>('a' + i % 26);
    if (!link.Transmit(b)) break;
    sent.push_back(static_cast<char>(b));
  }
  ASSERT_LT(sent.size(), 10'000'000u) << "the line never filled";
  EXPECT_FALSE(link.Transmit('!'));
  EXPECT_FALSE(link.Gone());
  // Whatever the caller reads makes room again; nothing is lost or doubled.
  std::string line;
  for (int round = 0; round < 1000 && line.size() < sent.size(); ++round) {
    line += Take(Caller());
    link.Poll();
  }
  EXPECT_EQ(line, sent);
  EXPECT_TRUE(link.Transmit('!'));
}

struct StallCase {
  std::uint32_t stall;
  TimeNs notYet;  // still there after this long
  TimeNs gone;    // gone after this long (Never: never)
};
class FdLinkStall : public FdLinkTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(FdLinkStall, ACallerWhoTakesNothingIsGone) {
  int small = 4096;
  ::setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  LinkOptions options;
  options.stallSeconds = GetParam().stall;
  FdLink& link = Make(options);
  clock_.Set(NsPerSecond);
  int n = 0;
  while (link.Transmit('z') && n < 10'000'000) ++n;
  clock_.Set(NsPerSecond + GetParam().notYet);
  link.Poll();
  EXPECT_FALSE(link.Gone());
  EXPECT_FALSE(link.Transmit('z'));
  if (GetParam().gone != Never) {
    clock_.Set(NsPerSecond + GetParam().gone);
    link.Poll();
    EXPECT_TRUE(link.Gone());
    EXPECT_EQ(link.ModemLines() & msr::Dcd, 0);
    EXPECT_TRUE(link.Transmit('z'));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FdLinkStall,
                         ::testing::Values(StallCase{120, 119 * NsPerSecond, 120 * NsPerSecond},
                                           StallCase{5, 4 * NsPerSecond, 5 * NsPerSecond},
                                           StallCase{0, 100'000 * NsPerSecond, Never}));

TEST_F(FdLinkTest, WaitsOnWhatItNeeds) {
  FdLink& link = Make();
  std::vector<pollfd> fds;
  link.AddWaits(fds);
  ASSERT_EQ(fds.size(), 1u);
  EXPECT_EQ(fds[0].fd, fds_[0]);
  EXPECT_EQ(fds[0].events, POLLIN);
  CloseCaller();
  link.Poll();
  fds.clear();
  link.AddWaits(fds);
  EXPECT_TRUE(fds.empty());
}

TEST(FdLinkOpen, RefusesWhatIsNotAConnectedDescriptor) {
  VirtualClock clock;
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  struct Case {
    std::string args;
    std::string why;
  };
  const Case cases[] = {{"x", "fd takes a descriptor number"},
                        {"-1", "fd takes a descriptor number"},
                        {"999", "descriptor 999 is not open"},
                        {std::to_string(p[0]), "descriptor " + std::to_string(p[0]) +
                                                   " is not open for reading and writing"}};
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(FdLink::Open(c.args, clock, {}, why), nullptr) << c.args;
    EXPECT_EQ(why, c.why);
  }
  ::close(p[0]);
  ::close(p[1]);
}

TEST_F(FdLinkTest, LeavesTheHostsDescriptorOpen) {
  Make();
  link_.reset();
  EXPECT_GE(::fcntl(fds_[0], F_GETFD), 0);
}

// A program waiting for the line to empty (Drained said no) is told the
// moment it has: the poll that finds it so reports a change, and until then
// a wait looks again within a millisecond, since no readiness announces a
// send queue running dry. Nothing is reported to a link nobody asked.
struct DrainNewsCase {
  const char* what;
  bool pipe;   // else a socket pair, whose caller must read the bytes
  bool asked;  // whether Drained was asked while bytes were queued
};

const DrainNewsCase kDrainNewsCases[] = {
    {"socket, asked", false, true},
    {"pipe, asked", true, true},
    {"socket, never asked", false, false},
};

TEST(FdLinkDrain, AnEmptiedLineIsNewsToTheOneWaitingForIt) {
  for (const auto& c : kDrainNewsCases) {
    SCOPED_TRACE(c.what);
    // The caller's side: a socket pair, or two pipes as a host's stdio.
    int line[2];
    int input[2] = {-1, -1};
    ASSERT_EQ(c.pipe ? ::pipe(line) : ::socketpair(AF_UNIX, SOCK_STREAM, 0, line), 0);
    if (c.pipe) {
      ASSERT_EQ(::pipe(input), 0);
    }
    const int doorOut = c.pipe ? line[1] : line[0];
    const int doorIn = c.pipe ? input[0] : line[0];
    const int callerEnd = c.pipe ? line[0] : line[1];
    VirtualClock clock;
    CountChanges changes;
    {
      StdioLink link(clock, {}, doorIn, doorOut);
      link.SetListener(&changes);
      link.Poll();
      link.WaitAnswered(nullptr, 0);  // as under the machine's waits: sent at the next poll
      changes.changes = 0;
      for (const char ch : std::string("abc")) ASSERT_TRUE(link.Transmit(ch));
      ASSERT_EQ(link.QueuedOut(), 3u);
      // The chip hears once that the line holds bytes (it then clears TEMT
      // without asking), and once that it has passed them on.
      EXPECT_TRUE(link.Holding());
      EXPECT_EQ(changes.holdings, "+");
      EXPECT_EQ(link.LookAgainWithin(), Never);
      if (c.asked) {
        EXPECT_FALSE(link.Drained());
        EXPECT_EQ(link.LookAgainWithin(), TimeNs{1'000'000});
      }
      link.Poll();  // the bytes go to the descriptor
      ASSERT_EQ(link.QueuedOut(), 0u);
      EXPECT_FALSE(link.Holding());
      EXPECT_EQ(changes.holdings, "+-");
      // A pipe has passed them on; a socket's caller has not read them yet.
      EXPECT_EQ(changes.changes, c.asked && c.pipe ? 1 : 0);
      char got[3];
      ASSERT_EQ(::read(callerEnd, got, sizeof got), 3);
      link.Poll();
      EXPECT_EQ(changes.changes, c.asked ? 1 : 0);
      EXPECT_EQ(link.LookAgainWithin(), Never);
      link.Poll();
      EXPECT_EQ(changes.changes, c.asked ? 1 : 0);  // reported once
      EXPECT_TRUE(link.Drained());
    }
    for (const int fd : {line[0], line[1], input[0], input[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// A telnet caller who floods requests and reads none of the answers is not
// read any further while the answers wait: the queue stays bounded.
TEST_F(FdLinkTest, AFloodOfTelnetRequestsDoesNotGrowTheQueue) {
  FdLink& link = Make({true, false});
  ::fcntl(Caller(), F_SETFL, ::fcntl(Caller(), F_GETFL) | O_NONBLOCK);
  using namespace telnet;
  std::string flood;
  for (int i = 0; i < 4000; ++i) flood += std::string{char(Iac), char(Do), char(24)};
  std::size_t most = 0;
  for (int round = 0; round < 200; ++round) {
    (void)!::write(Caller(), flood.data(), flood.size());
    link.Poll();
    most = std::max(most, link.QueuedOut());
  }
  EXPECT_LE(most, 2 * FdLink::Room);
  EXPECT_TRUE(link.ModemLines() & msr::Dcd);
  CloseCaller();  // the answers will never be read
}

// A socket's bytes count as delivered only once the caller has read them
// (a Unix socket's SIOCOUTQ is what the peer has not read); a caller who
// hangs up before that has missed some, and says so by its reset.
struct DrainCase {
  const char* what;
  std::size_t sent;
  std::size_t read;
  bool hangUp;
  bool drained;
};

const DrainCase kDrainCases[] = {
    {"nothing sent", 0, 0, false, true},
    {"sent, nothing read yet", 10, 0, false, false},
    {"sent, half of it read", 10, 5, false, false},
    {"sent and all read", 10, 10, false, true},
    {"all read, then hung up", 10, 10, true, true},
    {"half read, then hung up", 10, 5, true, false},
    {"hung up without reading", 10, 0, true, false},
    {"hung up with nothing sent", 0, 0, true, true},
};

TEST(FdLinkDrain, TheLineIsDrainedWhenTheCallerHasReadEverything) {
  for (const auto& c : kDrainCases) {
    SCOPED_TRACE(c.what);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    VirtualClock clock;
    {
      FdLink link(clock, {}, fds[0]);
      for (std::size_t i = 0; i < c.sent; ++i) ASSERT_TRUE(link.Transmit('a'));
      link.Poll();
      ASSERT_EQ(link.QueuedOut(), 0u);  // all of it in the socket
      std::string got(c.read, '\0');
      if (c.read > 0) {
        ASSERT_EQ(::recv(fds[1], got.data(), c.read, MSG_DONTWAIT), static_cast<ssize_t>(c.read));
      }
      if (c.hangUp) {
        ::close(fds[1]);
        fds[1] = -1;
        link.Poll();
        ASSERT_TRUE(link.Gone());
      }
      EXPECT_EQ(link.Drained(), c.drained);
    }
    ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
  }
}

// A pipe cannot tell what its reader has taken: what the pipe holds counts
// as gone, as before.
TEST(FdLinkDrain, APipeIsDrainedOnceTheBytesAreInIt) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  VirtualClock clock;
  {
    FdLink link(clock, {}, p[1]);
    ASSERT_TRUE(link.Transmit('a'));
    link.Poll();
    EXPECT_TRUE(link.Drained());
  }
  ::close(p[0]);
  ::close(p[1]);
}

}  // namespace
}  // namespace platform
