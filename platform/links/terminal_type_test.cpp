// term=auto's side of a telnet line: which terminals get the VT profile,
// and the wait for a caller's terminal to name itself, against scripted
// callers on the other end of a socket pair.
#include "platform/links/terminal_type.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>

#include "platform/base/signals.h"
#include "platform/links/fd.h"

namespace platform {
namespace {

using namespace telnet;

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

struct TypeCase {
  const char* type;
  bool vt;
};

class TerminalTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(TerminalTypes, PickTheProfile) {
  EXPECT_EQ(NamesVtTerminal(GetParam().type), GetParam().vt) << GetParam().type;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TerminalTypes,
    ::testing::Values(
        TypeCase{"xterm", true}, TypeCase{"XTERM-256COLOR", true}, TypeCase{"xterm-kitty", true},
        TypeCase{"VT100", true}, TypeCase{"vt220", true}, TypeCase{"vt102", true},
        TypeCase{"screen.xterm-256color", true}, TypeCase{"SCREEN", true},
        TypeCase{"tmux-256color", true}, TypeCase{"linux", true}, TypeCase{"LINUX-16COLOR", true},
        TypeCase{"PuTTY", true}, TypeCase{"putty-256color", true},
        TypeCase{"rxvt-unicode-256color", true}, TypeCase{"alacritty", true},
        TypeCase{"foot", true}, TypeCase{"foot-extra", true},
        // BBS terminals and what is not known: the door's own bytes.
        TypeCase{"ansi", false}, TypeCase{"ANSI-BBS", false}, TypeCase{"PCANSI", false},
        TypeCase{"syncterm", false}, TypeCase{"NetRunner", false}, TypeCase{"vt52", false},
        TypeCase{"VTNT", false}, TypeCase{"dumb", false}, TypeCase{"", false},
        TypeCase{"footer", false}, TypeCase{"linuxish", false}, TypeCase{"x", false}),
    [](const ::testing::TestParamInfo<TypeCase>& row) {
      std::string name = std::to_string(row.index) + "_";
      for (const char* p = row.param.type; *p != 0; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) name.push_back(*p);
      }
      return name;
    });

TEST(TerminalWindow, SmallerThanTheScreenIsSaid) {
  EXPECT_EQ(SmallWindow({80, 24}), "80x24, smaller than 80x25");
  EXPECT_EQ(SmallWindow({79, 50}), "79x50, smaller than 80x25");
  EXPECT_EQ(SmallWindow({80, 25}), "");
  EXPECT_EQ(SmallWindow({132, 60}), "");
  EXPECT_EQ(SmallWindow({0, 0}), "");   // the client does not know
  EXPECT_EQ(SmallWindow({0, 24}), "");  // nor half of it
}

// A caller on the other end of a socket pair, scripted: what it says at
// connect, and how it answers the door's requests. Time is a virtual clock:
// each wait of the link is the network's delay, or the whole time asked for
// when the caller is silent.
class ScriptedCaller : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.telnet = true;
    Fresh();
  }
  void TearDown() override {
    Close();
    // A signal a test raised is not the next test's.
    ForgetEndSignals();
  }
  // A new caller on a new line, from time 0.
  void Fresh() {
    Close();
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
  }
  void Close() {
    link_.reset();
    for (int& fd : fds_) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  }
  FdLink& Make() {
    link_ = std::make_unique<FdLink>(clock_, options_, fds_[0]);
    return *link_;
  }
  void Say(const std::string& bytes) {
    ASSERT_EQ(::send(fds_[1], bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  // What the door sent since the last look.
  std::string Heard() {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fds_[1], buf, sizeof buf, MSG_DONTWAIT)) > 0;) {
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  // A terminal that agrees to name itself and answers the door's SEND
  // with name, a millisecond after each request.
  IdleWait Naming(const std::string& name) {
    return [this, name](TimeNs left) {
      waits_.push_back(left);
      const std::string heard = Heard();
      if (heard.find(Bytes({Iac, Do, TerminalType})) != std::string::npos) {
        Say(Bytes({Iac, Will, TerminalType}));
      }
      if (heard.find(Bytes({Iac, Sb, TerminalType, TypeSend, Iac, Se})) != std::string::npos) {
        Say(Bytes({Iac, Sb, TerminalType, TypeIs}) + name + Bytes({Iac, Se}));
      }
      clock_.Set(clock_.Now() + 1'000'000);
    };
  }
  // A caller that never answers: every wait lasts as long as it may.
  IdleWait Silent() {
    return [this](TimeNs left) {
      waits_.push_back(left);
      clock_.Set(clock_.Now() + left);
    };
  }

  int fds_[2] = {-1, -1};
  VirtualClock clock_;
  LinkOptions options_;
  std::unique_ptr<FdLink> link_;
  std::vector<TimeNs> waits_;
};

TEST_F(ScriptedCaller, ThatNamesItsTerminalIsAskedAndChosenFor) {
  const struct {
    const char* name;
    bool vt;
  } cases[] = {{"XTERM-256COLOR", true}, {"syncterm", false}, {"ANSI", false}, {"putty", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    FdLink& link = Make();
    const TimeNs start = clock_.Now();
    WaitForTerminalType(link, clock_, 500, Naming(c.name));
    EXPECT_EQ(link.Telnet().TerminalTypeName(), c.name);
    // Two round trips: the request, then the name.
    EXPECT_EQ(clock_.Now() - start, 2'000'000u);
    const TerminalChoice choice = ChooseTerminal(link.Telnet(), 500);
    EXPECT_EQ(choice.vt, c.vt);
    EXPECT_EQ(choice.why, std::string("terminal type ") + c.name +
                              (c.vt ? " is xterm-class" : " is not xterm-class"));
  }
}

TEST_F(ScriptedCaller, ThatNeverAnswersGetsTheDoorsBytesAfterTheWaitAndNoLonger) {
  FdLink& link = Make();
  const TimeNs start = clock_.Now();
  WaitForTerminalType(link, clock_, 500, Silent());
  EXPECT_EQ(clock_.Now() - start, 500'000'000u);
  ASSERT_FALSE(waits_.empty());
  EXPECT_EQ(waits_.front(), 500'000'000u);
  // The door's offers went out, the question among them.
  EXPECT_NE(Heard().find(Bytes({Iac, Do, TerminalType, Iac, Do, Naws})), std::string::npos);
  const TerminalChoice choice = ChooseTerminal(link.Telnet(), 500);
  EXPECT_FALSE(choice.vt);
  EXPECT_EQ(choice.why, "no terminal type within 500 ms");
}

TEST_F(ScriptedCaller, ThatAnswersWithItsConnectionIsNotWaitedFor) {
  // Some clients say everything at once, before reading a byte.
  Say(Bytes(
      {Iac, Will, TerminalType, Iac, Sb, TerminalType, TypeIs, 'v', 't', '2', '2', '0', Iac, Se}));
  FdLink& link = Make();
  WaitForTerminalType(link, clock_, 500, Silent());
  EXPECT_TRUE(waits_.empty());
  EXPECT_TRUE(ChooseTerminal(link.Telnet(), 500).vt);
}

TEST_F(ScriptedCaller, ThatRefusesIsNotWaitedForAfterItsNo) {
  FdLink& link = Make();
  bool refused = false;
  WaitForTerminalType(link, clock_, 500, [&](TimeNs) {
    if (!refused) Say(Bytes({Iac, Wont, TerminalType}));
    refused = true;
    clock_.Set(clock_.Now() + 1'000'000);
  });
  EXPECT_EQ(clock_.Now(), 1'000'000u);
  const TerminalChoice choice = ChooseTerminal(link.Telnet(), 500);
  EXPECT_FALSE(choice.vt);
  EXPECT_EQ(choice.why, "the caller's terminal would not name its type");
}

TEST_F(ScriptedCaller, ThatHangsUpEndsTheWait) {
  FdLink& link = Make();
  WaitForTerminalType(link, clock_, 500, [&](TimeNs) {
    ::close(fds_[1]);
    fds_[1] = -1;
    clock_.Set(clock_.Now() + 1'000'000);
  });
  EXPECT_TRUE(link.Gone());
  EXPECT_EQ(clock_.Now(), 1'000'000u);
}

TEST_F(ScriptedCaller, ASignalEndsTheWait) {
  CatchEndSignals();
  FdLink& link = Make();
  WaitForTerminalType(link, clock_, 500, [&](TimeNs) {
    std::raise(SIGTERM);
    clock_.Set(clock_.Now() + 1'000'000);
  });
  EXPECT_EQ(EndSignalCount(), 1);
  EXPECT_EQ(clock_.Now(), 1'000'000u);
}

TEST_F(ScriptedCaller, ThatTellsItsWindowAndAResize) {
  // NAWS 80 x 24 at connect, beside its refusal to name itself.
  Say(Bytes({Iac, Will, Naws, Iac, Sb, Naws, 0, 80, 0, 24, Iac, Se, Iac, Wont, TerminalType}));
  FdLink& link = Make();
  WaitForTerminalType(link, clock_, 500, Silent());
  EXPECT_EQ(link.Telnet().Window(), (WindowSize{80, 24}));
  EXPECT_EQ(SmallWindow(link.Telnet().Window()), "80x24, smaller than 80x25");
  // The caller's window grows while the door runs.
  Say(Bytes({Iac, Sb, Naws, 0, 120, 0, 40, Iac, Se}));
  link.Poll();
  EXPECT_EQ(link.Telnet().FirstWindow(), (WindowSize{80, 24}));
  EXPECT_EQ(link.Telnet().Window(), (WindowSize{120, 40}));
  EXPECT_EQ(link.Telnet().WindowReports(), 2u);
  // The door's offers were answered by nothing but an agreement.
  EXPECT_EQ(Heard().find(Bytes({Iac, Dont})), std::string::npos);
}

// What the profile is told of the caller's window: every report, the one
// at connect before the first byte as well as a resize after it.
TEST_F(ScriptedCaller, TheWindowReachesTheProfile) {
  struct Recorder final : LineFilter {
    explicit Recorder(std::vector<WindowSize>& into) : told(into) {}
    void Put(std::uint8_t byte, LineBytes& out) override { out.Push(static_cast<char>(byte)); }
    void CallerWindow(std::uint16_t columns, std::uint16_t rows) override {
      told.push_back({columns, rows});
    }
    std::vector<WindowSize>& told;
  };
  std::vector<WindowSize> told;
  FdLink& link = Make();
  link.SetVtMaker([&told](std::uint8_t) { return std::make_unique<Recorder>(told); }, 25);
  ASSERT_TRUE(link.SelectProfile(TermProfile::Vt));
  Say(Bytes({Iac, Will, Naws, Iac, Sb, Naws, 0, 80, 0, 24, Iac, Se}));
  link.Poll();
  ASSERT_TRUE(link.Transmit('A'));
  Say(Bytes({Iac, Sb, Naws, 0, 132, 0, 43, Iac, Se}));
  link.Poll();
  EXPECT_EQ(told, (std::vector<WindowSize>{{80, 24}, {132, 43}}));
}

// The real wait: poll(2) on the line, a caller answering from a thread of
// its own. Only the outcome is looked at, not how long it took.
TEST_F(ScriptedCaller, OnTheRealClockTheAnswerEndsTheWait) {
  RealClock clock;
  link_ = std::make_unique<FdLink>(clock, options_, fds_[0]);
  std::thread caller([this] {
    std::string heard;
    char buf[256];
    while (heard.find(Bytes({Iac, Do, TerminalType})) == std::string::npos) {
      const ssize_t n = ::recv(fds_[1], buf, sizeof buf, 0);
      if (n <= 0) return;
      heard.append(buf, static_cast<std::size_t>(n));
    }
    Say(Bytes({Iac, Will, TerminalType}));
    while (heard.find(Bytes({Iac, Sb, TerminalType, TypeSend})) == std::string::npos) {
      const ssize_t n = ::recv(fds_[1], buf, sizeof buf, 0);
      if (n <= 0) return;
      heard.append(buf, static_cast<std::size_t>(n));
    }
    Say(Bytes({Iac, Sb, TerminalType, TypeIs, 'x', 't', 'e', 'r', 'm', Iac, Se}));
  });
  WaitForTerminalType(*link_, clock, MaxTypeWaitMs,
                      [this](TimeNs left) { IdleOnLink(*link_, left); });
  EXPECT_EQ(link_->Telnet().TerminalTypeName(), "xterm");
  // A caller still reading for a request that never came reads the end.
  ::shutdown(fds_[0], SHUT_RDWR);
  caller.join();
}

}  // namespace
}  // namespace platform
