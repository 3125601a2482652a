#include "platform/links/tty.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace platform {
namespace {

// The lock directory of a test: its own, so that no test touches the
// system's locks or sees another's.
class LockDir {
 public:
  LockDir() {
    char name[] = "/tmp/kelvarin-lock-XXXXXX";
    path_ = ::mkdtemp(name) != nullptr ? name : "";
  }
  ~LockDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string PidText(long pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10ld\n", pid);
  return text;
}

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
  LinkOptions Options(bool clocal) const {
    LinkOptions options;
    options.clocal = clocal;
    options.lockDir = locks_.Path();
    return options;
  }
  std::string LockPath() const { return locks_.Path() + "/" + TtyLink::LockName(path_); }
  TtyLink* Open(bool clocal) {
    const LinkOptions options = Options(clocal);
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

  LockDir locks_;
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
    LockDir locks;
    LinkOptions options;
    options.lockDir = locks.Path();
    std::string why;
    EXPECT_EQ(TtyLink::Open(c.path, clock, options, why), nullptr);
    EXPECT_EQ(why, c.why);
    // The lock taken for the device is let go of again.
    EXPECT_TRUE(std::filesystem::is_empty(locks.Path()));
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

namespace platform {
namespace {

TEST_F(TtyLinkTest, HoldsTheLockFileWhileItHasThePort) {
  ASSERT_NE(Open(true), nullptr);
  // The owner's number as every program sharing ports writes it.
  EXPECT_EQ(Contents(LockPath()), PidText(::getpid()));
  struct stat st {};
  ASSERT_EQ(::stat(LockPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Another door on the same port is refused, root or not.
  std::string why;
  EXPECT_EQ(TtyLink::Open(path_, clock_, Options(true), why), nullptr);
  EXPECT_EQ(why, path_ + " is in use: " + LockPath() + " is held by process " +
                     std::to_string(::getpid()));
  link_.reset();
  EXPECT_FALSE(std::filesystem::exists(LockPath()));
  // Nothing but the lock was ever left in the directory.
  EXPECT_TRUE(std::filesystem::is_empty(locks_.Path()));
}

// What another program left at the lock's name before the door came.
enum class LeftBy { Nobody, LiveProcess, GoneProcess, HolderWithoutNumber };
struct LockCase {
  const char* what;
  LeftBy left;
  bool taken;
};
class TtyLinkLock : public TtyLinkTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(TtyLinkLock, TakesThePortOnlyWhenNobodyHasIt) {
  const LockCase& c = GetParam();
  int holder = -1;
  if (c.left == LeftBy::LiveProcess) {
    // The first process always lives.
    std::ofstream(LockPath()) << PidText(1);
  } else if (c.left == LeftBy::GoneProcess) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    std::ofstream(LockPath()) << PidText(child);
  } else if (c.left == LeftBy::HolderWithoutNumber) {
    holder = ::open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  }
  std::string why;
  link_ = TtyLink::Open(path_, clock_, Options(true), why);
  EXPECT_EQ(link_ != nullptr, c.taken) << why;
  if (c.taken) {
    EXPECT_EQ(Contents(LockPath()), PidText(::getpid()));
  } else {
    EXPECT_NE(why.find(" is in use: " + LockPath()), std::string::npos) << why;
    // A refused door leaves the other program's lock as it was.
    EXPECT_TRUE(std::filesystem::exists(LockPath()));
  }
  if (holder >= 0) ::close(holder);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TtyLinkLock,
    ::testing::Values(LockCase{"Nobody", LeftBy::Nobody, true},
                      LockCase{"ALiveProcess", LeftBy::LiveProcess, false},
                      LockCase{"AProcessThatHasGone", LeftBy::GoneProcess, true},
                      LockCase{"AHolderWithoutItsNumber", LeftBy::HolderWithoutNumber, false}),
    [](const ::testing::TestParamInfo<LockCase>& row) { return std::string(row.param.what); });

TEST_F(TtyLinkTest, TheDeviceGetsItsSettingsBackAtTheEnd) {
  termios before{};
  ASSERT_EQ(::tcgetattr(slave_, &before), 0);
  before.c_lflag |= ICANON | ECHO;
  before.c_iflag |= ICRNL;
  ::cfsetospeed(&before, B1200);
  ::cfsetispeed(&before, B1200);
  ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &before), 0);
  TtyLink* link = Open(false);
  ASSERT_NE(link, nullptr);
  termios during{};
  ASSERT_EQ(::tcgetattr(slave_, &during), 0);
  EXPECT_FALSE(during.c_lflag & ICANON);
  link_.reset();
  termios after{};
  ASSERT_EQ(::tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(::cfgetospeed(&after), B1200);
}

TEST(TtyLinkLockName, IsTheDevicesNameWithSlashesMadeUnderscores) {
  struct Case {
    const char* device;
    const char* name;
  };
  for (const Case& c : {Case{"/dev/ttyS0", "LCK..ttyS0"}, Case{"/dev/pts/3", "LCK..pts_3"},
                        Case{"/dev/serial/by-id/usb-x", "LCK..serial_by-id_usb-x"}}) {
    // A device that is not there keeps the name it was given.
    if (::access(c.device, F_OK) == 0) continue;
    EXPECT_EQ(TtyLink::LockName(c.device), c.name) << c.device;
  }
  // Two names for one device share one lock.
  LockDir dir;
  int master = -1;
  int slave = -1;
  char name[256];
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  const std::string alias = dir.Path() + "/modem";
  ASSERT_EQ(::symlink(name, alias.c_str()), 0);
  EXPECT_EQ(TtyLink::LockName(alias), TtyLink::LockName(name));
  std::string pts = name;
  EXPECT_EQ(TtyLink::LockName(name), "LCK.." + pts.substr(5).replace(3, 1, "_"));
  ::close(master);
  ::close(slave);
}

}  // namespace
}  // namespace platform
