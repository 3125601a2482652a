#include "platform/links/stdio.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/links/telnet.h"

namespace platform {
namespace {

std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::fcntl(fd, F_SETFL, flags);
  return out;
}

std::string Received(Link& link) {
  link.Poll();
  std::string out;
  std::uint8_t b = 0;
  std::uint8_t errors = 0;
  while (link.Receive(b, errors)) out.push_back(static_cast<char>(b));
  return out;
}

// A host that runs the door with two pipes for standard input and output.
TEST(StdioLink, PipesBothWaysAndAHostThatGoes) {
  VirtualClock clock;
  int toDoor[2];
  int fromDoor[2];
  ASSERT_EQ(::pipe(toDoor), 0);
  ASSERT_EQ(::pipe(fromDoor), 0);
  const int hostFlags = ::fcntl(fromDoor[1], F_GETFL);
  {
    StdioLink link(clock, {}, toDoor[0], fromDoor[1]);
    EXPECT_EQ(link.ModemLines(), msr::Dcd | msr::Dsr | msr::Cts);
    for (char c : std::string("\x1B[2J\xB0")) link.Transmit(static_cast<std::uint8_t>(c));
    link.Poll();
    EXPECT_EQ(ReadAll(fromDoor[0]), "\x1B[2J\xB0");
    ASSERT_EQ(::write(toDoor[1], "y\r", 2), 2);
    EXPECT_EQ(Received(link), "y\r");
    // The host's end of the output closes: the next write meets a broken
    // pipe, which must not kill the door.
    ::close(fromDoor[0]);
    EXPECT_TRUE(link.Transmit('x'));
    link.Poll();
    EXPECT_TRUE(link.Gone());
    EXPECT_EQ(link.ModemLines() & msr::Dcd, 0);
  }
  // The descriptors are the host's: left open, flags as they were.
  EXPECT_EQ(::fcntl(fromDoor[1], F_GETFL), hostFlags);
  ::close(toDoor[0]);
  ::close(toDoor[1]);
  ::close(fromDoor[1]);
}

TEST(StdioLink, EndOfInputIsAHangUp) {
  VirtualClock clock;
  int toDoor[2];
  int fromDoor[2];
  ASSERT_EQ(::pipe(toDoor), 0);
  ASSERT_EQ(::pipe(fromDoor), 0);
  StdioLink link(clock, {}, toDoor[0], fromDoor[1]);
  ::close(toDoor[1]);
  link.Poll();
  EXPECT_TRUE(link.Gone());
  ::close(toDoor[0]);
  ::close(fromDoor[0]);
  ::close(fromDoor[1]);
}

// The way Linux hosts run doors: a pty whose slave is the door's standard
// input and output. The link makes it raw for its time and puts it back.
TEST(StdioLink, APtyIsRawWhileTheDoorRuns) {
  VirtualClock clock;
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  ASSERT_TRUE(before.c_lflag & ICANON);
  {
    StdioLink link(clock, {true, false}, slave, slave);
    termios during{};
    ASSERT_EQ(::tcgetattr(slave, &during), 0);
    EXPECT_FALSE(during.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(during.c_oflag & OPOST);
    link.Poll();
    std::string opening;
    TelnetProtocol().Start(opening);
    for (char c : std::string("line\n\xFF")) link.Transmit(static_cast<std::uint8_t>(c));
    link.Poll();
    // No LF to CR LF, no echo of anything: the bytes as sent, FFh doubled.
    EXPECT_EQ(ReadAll(master), opening + "line\n\xFF\xFF");
    ASSERT_EQ(::write(master, "k", 1), 1);
    std::string in;
    for (int i = 0; i < 1000 && in.empty(); ++i) in = Received(link);
    EXPECT_EQ(in, "k");
    EXPECT_EQ(ReadAll(master), "");
  }
  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  ::close(master);
  ::close(slave);
}

TEST(StdioLink, TakesNoArguments) {
  VirtualClock clock;
  std::string why;
  EXPECT_EQ(StdioLink::Open("x", clock, {}, why), nullptr);
  EXPECT_EQ(why, "stdio takes no arguments");
}

}  // namespace
}  // namespace platform
