#include "platform/links/tty.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

// A pty pair stands in for a serial device: the link opens the slave by its
// path, the test is the modem at the master.
class TtyLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[256];
    ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    path_ = name;
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  void TearDown() override {
    link_.reset();
    if (master_ >= 0) ::close(master_);
    ::close(slave_);
  }
  TtyLink* Open(bool clocal) {
    LinkOptions options;
    options.clocal = clocal;
    std::string why;
    link_ = TtyLink::Open(path_, clock_, options, why);
    EXPECT_NE(link_, nullptr) << why;
    return link_.get();
  }
  std::string FromDoor() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(master_, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

  VirtualClock clock_;
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::unique_ptr<TtyLink> link_;
};

TEST_F(TtyLinkTest, WithClocalBytesPassBothWaysUntilTheHangUp) {
  TtyLink* link = Open(true);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->ModemLines(), msr::Dcd | msr::Dsr | msr::Cts);
  for (char c : std::string("ATH\r\n\xFF\x80")) link->Transmit(static_cast<std::uint8_t>(c));
  link->Poll();
  EXPECT_EQ(FromDoor(), "ATH\r\n\xFF\x80");
  ASSERT_EQ(::write(master_, "\r\x03", 2), 2);
  std::string in;
  for (int i = 0; i < 1000 && in.size() < 2; ++i) {
    link->Poll();
    std::uint8_t b = 0;
    std::uint8_t errors = 0;
    while (link->Receive(b, errors)) in.push_back(static_cast<char>(b));
  }
  EXPECT_EQ(in, "\r\x03");  // raw: no CR to LF, Ctrl-C is a byte
  ::close(master_);
  master_ = -1;
  for (int i = 0; i < 1000 && !link->Gone(); ++i) link->Poll();
  EXPECT_EQ(link->ModemLines() & msr::Dcd, 0);
}

TEST_F(TtyLinkTest, WithoutClocalADeviceWithoutModemLinesHasNoCarrier) {
  TtyLink* link = Open(false);
  ASSERT_NE(link, nullptr);
  link->Poll();
  EXPECT_EQ(link->ModemLines(), 0);
}

struct FormatCase {
  std::uint32_t divisor;
  std::uint8_t lcr;
  speed_t speed;
  tcflag_t size;
  bool stop2;
  bool parity;
  bool odd;
};
class TtyLinkFormat : public ::testing::TestWithParam<FormatCase> {};

// A pty keeps eight bits without parity whatever it is told, so the format
// is checked on the termios the link hands the device.
TEST_P(TtyLinkFormat, FollowsTheChipsDivisorAndLineControl) {
  const FormatCase& c = GetParam();
  termios t{};
  t.c_cflag = CS8 | HUPCL | CRTSCTS;
  t.c_lflag = ICANON | ECHO;
  TtyLink::ApplyFormat(t, c.divisor, c.lcr, false);
  EXPECT_EQ(::cfgetospeed(&t), c.speed);
  EXPECT_EQ(::cfgetispeed(&t), c.speed);
  EXPECT_EQ(t.c_cflag & CSIZE, c.size);
  EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.stop2);
  EXPECT_EQ((t.c_cflag & PARENB) != 0, c.parity);
  EXPECT_EQ((t.c_cflag & PARODD) != 0, c.odd);
  EXPECT_FALSE(t.c_cflag & CLOCAL);
  // The door's end does not hang up the host's caller, and the driver
  // does its own flow control from CTS.
  EXPECT_FALSE(t.c_cflag & (HUPCL | CRTSCTS));
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TtyLinkFormat,
    ::testing::Values(FormatCase{48, 0x03, B2400, CS8, false, false, false},
                      FormatCase{1, 0x03, B115200, CS8, false, false, false},
                      FormatCase{3, 0x1A, B38400, CS7, false, true, false},   // 7E1
                      FormatCase{12, 0x0E, B9600, CS7, true, true, true},     // 7O2
                      FormatCase{384, 0x00, B300, CS5, false, false, false},  // 5N1
                      FormatCase{7, 0x03, B19200, CS8, false, false, false},  // 16457 baud
                      FormatCase{2, 0x07, B57600, CS8, true, false, false}));

TEST_F(TtyLinkTest, TheSpeedReachesTheDeviceAtThePoll) {
  TtyLink* link = Open(true);
  ASSERT_NE(link, nullptr);
  link->SetLineFormat(48, 0x07);
  termios t{};
  ASSERT_EQ(::tcgetattr(slave_, &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), B9600);  // not yet: the chip may be in the middle of programming
  link->Poll();
  ASSERT_EQ(::tcgetattr(slave_, &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), B2400);
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_TRUE(t.c_cflag & CLOCAL);
  EXPECT_FALSE(t.c_cflag & HUPCL);
}

TEST(TtyLinkOpen, RefusesAMissingDeviceOrOneThatIsNoTerminal) {
  VirtualClock clock;
  struct Case {
    const char* path;
    const char* why;
  };
  for (const Case& c : {Case{"/nonexistent/ttyS9",
                             "cannot open /nonexistent/ttyS9: No such file "
                             "or directory"},
                        Case{"/dev/null", "/dev/null is not a terminal"}}) {
    std::string why;
    EXPECT_EQ(TtyLink::Open(c.path, clock, {}, why), nullptr);
    EXPECT_EQ(why, c.why);
  }
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// The port is the host's again after the door: exclusive while the link
// has it, open to the next door once the link is gone.
TEST_F(TtyLinkTest, ExclusiveOnlyWhileTheLinkHasThePort) {
  ASSERT_NE(Open(true), nullptr);
  int exclusive = 0;
  ASSERT_EQ(::ioctl(slave_, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  link_.reset();
  ASSERT_EQ(::ioctl(slave_, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
}

}  // namespace
}  // namespace platform
