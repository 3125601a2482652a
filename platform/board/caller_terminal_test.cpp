// What the board makes of a telnet caller's terminal before the door's
// first byte: the profile and charset chosen, in precedence, and what the
// run's log line says of them. The callers answer with their connection,
// so no case waits.
#include "platform/board/caller_terminal.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/dos/run_log.h"
#include "platform/links/fd.h"

namespace platform {
namespace {

using namespace telnet;

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

std::string Names(const std::string& type) {
  return Bytes({Iac, Will, TerminalType, Iac, Sb, TerminalType, TypeIs}) + type + Bytes({Iac, Se});
}

const std::string Refuses = Bytes({Iac, Wont, TerminalType});

struct ChoiceCase {
  const char* what;
  std::string options;  // as a line's setting gives them
  bool haveVt;
  std::string says;  // what the caller sends with its connection
  TermProfile profile;
  const char* term;
  const char* why;
  const char* charset;  // "" where none is noted
};

class CallerTerminal : public ::testing::TestWithParam<ChoiceCase> {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    StartRunLog(LogTarget{});
  }
  void TearDown() override {
    FinishRunLog(0);
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int fds_[2] = {-1, -1};
};

TEST_P(CallerTerminal, IsChosenInPrecedence) {
  const ChoiceCase& c = GetParam();
  std::string why;
  const auto setting = ParseComSetting(0, "fd:" + std::to_string(fds_[0]) + c.options, why);
  ASSERT_TRUE(setting) << why;
  ASSERT_EQ(::send(fds_[1], c.says.data(), c.says.size(), 0), static_cast<ssize_t>(c.says.size()));
  RealClock clock;
  FdLink line(clock, setting->link, fds_[0]);
  ChooseCallerTerminal(line, c.haveVt);
  EXPECT_EQ(line.Profile(), c.profile);
  EXPECT_EQ(RunNote("term"), c.term);
  EXPECT_EQ(RunNote("term-why"), c.why);
  EXPECT_EQ(RunNote("charset"), c.charset);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CallerTerminal,
    ::testing::Values(
        ChoiceCase{"an xterm gets vt in UTF-8", ",telnet", true, Names("XTERM"), TermProfile::Vt,
                   "vt", "terminal type XTERM is xterm-class", "utf8"},
        ChoiceCase{"a BBS terminal gets the door's bytes", ",telnet", true, Names("syncterm"),
                   TermProfile::Ansi, "ansi", "terminal type syncterm is not xterm-class", "cp437"},
        ChoiceCase{"a refusal gets the door's bytes", ",telnet", true, Refuses, TermProfile::Ansi,
                   "ansi", "the caller's terminal would not name its type", "cp437"},
        ChoiceCase{"the sysop's cp437 comes before the terminal's type", ",telnet,cp437", true,
                   Names("xterm"), TermProfile::Ansi, "ansi", "cp437 is set", "cp437"},
        ChoiceCase{"the sysop's utf8 keeps to the door's meanings for a BBS terminal",
                   ",telnet,utf8", true, Names("ansi-bbs"), TermProfile::Ansi, "ansi",
                   "terminal type ansi-bbs is not xterm-class", "utf8"},
        ChoiceCase{"the sysop's utf8 lets an xterm have vt", ",utf8,telnet", true,
                   Names("xterm-256color"), TermProfile::Vt, "vt",
                   "terminal type xterm-256color is xterm-class", "utf8"},
        ChoiceCase{"term=ansi is not asked", ",telnet,term=ansi", true, Names("xterm"),
                   TermProfile::Ansi, "ansi", "term=ansi is set", ""},
        ChoiceCase{"term=vt is not asked", ",telnet,term=vt", true, Names("syncterm"),
                   TermProfile::Vt, "vt", "term=vt is set", ""},
        ChoiceCase{"no telnet, nobody to ask", "", true, Names("xterm"), TermProfile::Ansi, "ansi",
                   "no telnet on the line to ask the terminal", ""},
        ChoiceCase{"without the vt profile an xterm gets the door's bytes", ",telnet", false,
                   Names("xterm"), TermProfile::Ansi, "ansi", "this program has no vt profile",
                   ""}),
    [](const ::testing::TestParamInfo<ChoiceCase>& row) {
      std::string name;
      for (const char* p = row.param.what; *p != 0; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) name.push_back(*p);
      }
      return name;
    });

// The window: the caller's first report, the one it ended with, and the
// first that was too small for the door's screen, with when it came.
TEST(CallerWindow, IsNotedAtTheEnd) {
  const std::string Naws80x24 = Bytes({Iac, Sb, Naws, 0, 80, 0, 24, Iac, Se});
  const std::string Naws100x40 = Bytes({Iac, Sb, Naws, 0, 100, 0, 40, Iac, Se});
  const struct {
    std::string reports;
    const char* window;
    const char* last;
    const char* small;
  } cases[] = {
      {Naws80x24 + Naws100x40, "80x24", "100x40", "80x24, smaller than 80x25 at connect"},
      {Naws100x40 + Naws80x24, "100x40", "80x24", "80x24, smaller than 80x25 during the run"},
      {Naws100x40, "100x40", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    StartRunLog(LogTarget{});
    {
      RealClock clock;
      LinkOptions options;
      options.telnet = true;
      FdLink line(clock, options, fds[0]);
      // Each report read apart, as a caller's resizes come.
      for (const std::string& part :
           {c.reports.substr(0, c.reports.size() / 2), c.reports.substr(c.reports.size() / 2)}) {
        ASSERT_EQ(::send(fds[1], part.data(), part.size(), 0), static_cast<ssize_t>(part.size()));
        line.Poll();
      }
      NoteCallerWindow(line);
    }
    EXPECT_EQ(RunNote("window"), c.window);
    EXPECT_EQ(RunNote("window-last"), c.last);
    EXPECT_EQ(RunNote("window-small"), c.small);
    FinishRunLog(0);
    ::close(fds[0]);
    ::close(fds[1]);
  }
}

}  // namespace
}  // namespace platform
