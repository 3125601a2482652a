#include "platform/links/telnet.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace platform {
namespace {

using namespace telnet;

// An option a door has no use for.
constexpr int Linemode = 34;

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

TEST(TelnetProtocol, OpensWithTheDoorsOffers) {
  TelnetProtocol t;
  std::string out;
  t.Start(out);
  EXPECT_EQ(out, Bytes({Iac, Will, Echo,   Iac, Will, SuppressGoAhead, Iac, Do, SuppressGoAhead,
                        Iac, Will, Binary, Iac, Do,   Binary,          Iac, Do, TerminalType,
                        Iac, Do,   Naws}));
  EXPECT_EQ(t.TypeState(), TelnetProtocol::TypeAnswer::Waiting);
}

TEST(TelnetProtocol, DoublesOnlyFf) {
  std::string out;
  for (int b : {0x00, 0x41, 0xFE, 0xFF, 0x0D, 0xFF}) {
    TelnetProtocol::Encode(static_cast<std::uint8_t>(b), out);
  }
  EXPECT_EQ(out, Bytes({0x00, 0x41, 0xFE, 0xFF, 0xFF, 0x0D, 0xFF, 0xFF}));
}

struct DecodeCase {
  const char* what;
  std::string in;
  std::string data;
  std::string replies;
};

class TelnetDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(TelnetDecode, TakesCommandsOutAndAnswers) {
  TelnetProtocol t;
  std::string opening;
  t.Start(opening);
  const DecodeCase& c = GetParam();
  // Fed one byte at a time and all at once: a command split over two reads
  // is the same command.
  for (bool bytewise : {false, true}) {
    SCOPED_TRACE(bytewise ? "byte by byte" : "in one piece");
    TelnetProtocol p = t;
    std::string data;
    std::string replies;
    const auto* in = reinterpret_cast<const std::uint8_t*>(c.in.data());
    if (bytewise) {
      for (std::size_t i = 0; i < c.in.size(); ++i) p.Decode(in + i, 1, data, replies);
    } else {
      p.Decode(in, c.in.size(), data, replies);
    }
    EXPECT_EQ(data, c.data);
    EXPECT_EQ(replies, c.replies);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TelnetDecode,
    ::testing::Values(
        DecodeCase{"plain text", "hello\r\n", "hello\r\n", ""},
        DecodeCase{"doubled FF is one data byte", Bytes({'a', Iac, Iac, 'b'}),
                   Bytes({'a', 0xFF, 'b'}), ""},
        DecodeCase{"CR NUL is a CR", Bytes({'x', '\r', 0, 'y', '\r'}), "x\ry\r", ""},
        DecodeCase{"NUL elsewhere is data", Bytes({0, 'a'}), Bytes({0, 'a'}), ""},
        DecodeCase{"a command right after CR is a command",
                   Bytes({'\r', Iac, Nop, 'a', '\r', Iac, Iac}), Bytes({'\r', 'a', '\r', 0xFF}),
                   ""},
        DecodeCase{"agreement to our offers is not answered",
                   Bytes({Iac, Do, Echo, Iac, Do, SuppressGoAhead, Iac, Will, SuppressGoAhead, Iac,
                          Do, Binary, Iac, Will, Binary, 'k'}),
                   "k", ""},
        DecodeCase{"unknown options are refused",
                   Bytes({Iac, Do, 24, Iac, Will, Linemode, Iac, Will, Echo, Iac, Do, Naws}), "",
                   Bytes({Iac, Wont, 24, Iac, Dont, Linemode, Iac, Dont, Echo, Iac, Wont, Naws})},
        DecodeCase{"refusal of an offer is not answered",
                   Bytes({Iac, Dont, Echo, Iac, Wont, Binary}), "", ""},
        DecodeCase{"an agreed option withdrawn is acknowledged",
                   Bytes({Iac, Do, Echo, Iac, Dont, Echo, Iac, Will, Binary, Iac, Wont, Binary}),
                   "", Bytes({Iac, Wont, Echo, Iac, Dont, Binary})},
        DecodeCase{"a repeated request after agreement is quiet",
                   Bytes({Iac, Do, Echo, Iac, Do, Echo}), "", ""},
        DecodeCase{"a repeated refusal is given once",
                   Bytes({Iac, Do, 24, Iac, Do, 24, Iac, Will, Linemode, Iac, Will, Linemode, Iac,
                          Do, 24}),
                   "", Bytes({Iac, Wont, 24, Iac, Dont, Linemode})},
        DecodeCase{"a request asked again after another is answered again",
                   Bytes({Iac, Do, 24, Iac, Dont, 24, Iac, Do, 24}), "",
                   Bytes({Iac, Wont, 24, Iac, Wont, 24})},
        DecodeCase{"subnegotiation is skipped whole",
                   Bytes({'a', Iac, Sb, 24, 0, 'x', Iac, Iac, 'y', Iac, Se, 'b'}), "ab", ""},
        DecodeCase{"a command inside a subnegotiation does not end it",
                   Bytes({'a', Iac, Sb, 24, 0, 'x', Iac, Nop, 'y', Iac, Se, 'b'}), "ab", ""},
        DecodeCase{"other commands vanish", Bytes({'a', Iac, Nop, Iac, 249, Iac, 243, 'b'}), "ab",
                   ""}),
    [](const ::testing::TestParamInfo<DecodeCase>& row) {
      std::string name;
      for (const char* p = row.param.what; *p != 0; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) name.push_back(*p);
      }
      return name;
    });

// A caller who sends commands for ever: what it costs, counted in replies
// and in whether the line still counts as sound.
struct FloodCase {
  const char* what;
  std::string prefix;
  std::string unit;  // repeated until 1 MB has been sent
  std::size_t maxReplies;
  bool fault;
  std::size_t dataPerUnit;
};

class TelnetFlood : public ::testing::TestWithParam<FloodCase> {};

TEST_P(TelnetFlood, CostsBoundedReplies) {
  const FloodCase& c = GetParam();
  TelnetProtocol t;
  std::string opening;
  t.Start(opening);
  std::string data;
  std::string replies;
  const auto feed = [&](const std::string& bytes) {
    t.Decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), data, replies);
  };
  feed(c.prefix);
  std::string chunk;
  while (chunk.size() < 4096) chunk += c.unit;
  std::size_t units = 0;
  for (std::size_t sent = 0; sent < (1u << 20); sent += chunk.size()) {
    feed(chunk);
    units += chunk.size() / c.unit.size();
  }
  EXPECT_LE(replies.size(), c.maxReplies);
  EXPECT_EQ(t.Fault(), c.fault);
  EXPECT_EQ(data.size(), c.fault ? 0 : units * c.dataPerUnit);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TelnetFlood,
    ::testing::Values(
        FloodCase{"the same refused request", "", Bytes({Iac, Do, 24}), 3, false, 0},
        FloodCase{"the same agreed request", "", Bytes({Iac, Will, Binary}), 0, false, 0},
        FloodCase{"an option on and off", "",
                  Bytes({Iac, Do, Echo, Iac, Dont, Echo, Iac, Will, Binary, Iac, Wont, Binary}),
                  2 * 3 * TelnetProtocol::MaxAnswers, false, 0},
        FloodCase{"a refused option asked and withdrawn", "",
                  Bytes({Iac, Do, 24, Iac, Dont, 24, Iac, Will, Linemode, Iac, Wont, Linemode}),
                  2 * 3 * TelnetProtocol::MaxAnswers, false, 0},
        FloodCase{"an unterminated subnegotiation", Bytes({Iac, Sb, 24}), "x", 0, true, 0},
        FloodCase{"doubled FF inside a subnegotiation", Bytes({Iac, Sb, 24}), Bytes({Iac, Iac}), 0,
                  true, 0},
        FloodCase{"short subnegotiations", "", Bytes({Iac, Sb, 24, 0, 'v', 't', Iac, Se}), 0, false,
                  0},
        FloodCase{"no-operations between data", "", Bytes({Iac, Nop, 'a'}), 0, false, 1},
        // Each agreement asks for the name again (DO and SEND, 9 bytes),
        // each withdrawal is acknowledged (DONT, 3).
        FloodCase{"a terminal type offered and withdrawn", "",
                  Bytes({Iac, Will, TerminalType, Iac, Wont, TerminalType}),
                  9 * TelnetProtocol::MaxAnswers, false, 0},
        FloodCase{"window sizes without end", "", Bytes({Iac, Sb, Naws, 0, 80, 0, 25, Iac, Se}), 0,
                  false, 0}),
    [](const ::testing::TestParamInfo<FloodCase>& row) {
      std::string name;
      for (const char* p = row.param.what; *p != 0; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) name.push_back(*p);
      }
      return name;
    });

// What the caller says of its terminal: its type and its window.
struct TerminalCase {
  const char* what;
  std::string in;
  std::string replies;
  TelnetProtocol::TypeAnswer type;
  std::string name;
  WindowSize first;
  WindowSize window;
  std::uint32_t reports;
  WindowSize small = {};
  std::uint32_t smallReport = 0;
};

class TelnetTerminal : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(TelnetTerminal, TakesTypeAndWindow) {
  const TerminalCase& c = GetParam();
  for (bool bytewise : {false, true}) {
    SCOPED_TRACE(bytewise ? "byte by byte" : "in one piece");
    TelnetProtocol t;
    std::string opening;
    t.Start(opening);
    std::string data;
    std::string replies;
    const auto* in = reinterpret_cast<const std::uint8_t*>(c.in.data());
    if (bytewise) {
      for (std::size_t i = 0; i < c.in.size(); ++i) t.Decode(in + i, 1, data, replies);
    } else {
      t.Decode(in, c.in.size(), data, replies);
    }
    EXPECT_EQ(data, "");
    EXPECT_EQ(replies, c.replies);
    EXPECT_EQ(t.TypeState(), c.type);
    EXPECT_EQ(t.TerminalTypeName(), c.name);
    EXPECT_EQ(t.FirstWindow(), c.first);
    EXPECT_EQ(t.Window(), c.window);
    EXPECT_EQ(t.WindowReports(), c.reports);
    EXPECT_EQ(t.FirstSmallWindow(), c.small);
    EXPECT_EQ(t.FirstSmallReport(), c.smallReport);
  }
}

std::string TypeIsName(const std::string& name) {
  return Bytes({Iac, Sb, TerminalType, TypeIs}) + name + Bytes({Iac, Se});
}

const std::string Send = Bytes({Iac, Sb, TerminalType, TypeSend, Iac, Se});
using Type = TelnetProtocol::TypeAnswer;

INSTANTIATE_TEST_SUITE_P(
    Cases, TelnetTerminal,
    ::testing::Values(
        TerminalCase{"agrees and is asked for the name",
                     Bytes({Iac, Will, TerminalType}) + TypeIsName("XTERM-256COLOR"),
                     Send,
                     Type::Named,
                     "XTERM-256COLOR",
                     {},
                     {},
                     0},
        TerminalCase{"offers before being asked, and is asked once",
                     Bytes({Iac, Will, TerminalType, Iac, Will, TerminalType}),
                     Send,
                     Type::Waiting,
                     "",
                     {},
                     {},
                     0},
        TerminalCase{"refuses", Bytes({Iac, Wont, TerminalType}), "", Type::Refused, "", {}, {}, 0},
        TerminalCase{
            "names itself unasked", TypeIsName("syncterm"), "", Type::Named, "syncterm", {}, {}, 0},
        // RFC 1091: asked again, a client names its next type.
        TerminalCase{"the first of several names stands",
                     TypeIsName("ANSI") + TypeIsName("VT100") + Bytes({Iac, Wont, TerminalType}),
                     "",
                     Type::Named,
                     "ANSI",
                     {},
                     {},
                     0},
        TerminalCase{
            "a SEND from the caller names nothing", Send, "", Type::Waiting, "", {}, {}, 0},
        TerminalCase{"a name longer than any terminal's is cut",
                     TypeIsName(std::string(100, 'x')),
                     "",
                     Type::Named,
                     std::string(TelnetProtocol::MaxTypeName, 'x'),
                     {},
                     {},
                     0},
        TerminalCase{"a window at connect",
                     Bytes({Iac, Will, Naws, Iac, Sb, Naws, 0, 80, 0, 24, Iac, Se}),
                     "",
                     Type::Waiting,
                     "",
                     {80, 24},
                     {80, 24},
                     1,
                     {80, 24},
                     1},
        TerminalCase{
            "a window resized during the run",
            Bytes({Iac, Sb, Naws, 0, 80, 0, 24, Iac, Se, Iac, Sb, Naws, 1, 4, 0, 50, Iac, Se}),
            "",
            Type::Waiting,
            "",
            {80, 24},
            {260, 50},
            2,
            {80, 24},
            1},
        TerminalCase{"a window made too narrow during the run",
                     Bytes({Iac, Sb, Naws, 0,  80,  0,  25,   Iac, Se, Iac, Sb, Naws, 0, 79,
                            0,   60, Iac,  Se, Iac, Sb, Naws, 0,   40, 0,   10, Iac,  Se}),
                     "",
                     Type::Waiting,
                     "",
                     {80, 25},
                     {40, 10},
                     3,
                     {79, 60},
                     2},
        TerminalCase{"a window of unknown size holds the screen",
                     Bytes({Iac, Sb, Naws, 0, 0, 0, 0, Iac, Se}),
                     "",
                     Type::Waiting,
                     "",
                     {0, 0},
                     {0, 0},
                     1},
        TerminalCase{"a size byte FFh comes doubled",
                     Bytes({Iac, Sb, Naws, 0, Iac, Iac, Iac, Iac, 0, Iac, Se}),
                     "",
                     Type::Waiting,
                     "",
                     {255, 0xFF00},
                     {255, 0xFF00},
                     1},
        TerminalCase{"a window report of the wrong length is dropped",
                     Bytes({Iac, Sb,  Naws, 0,   80, 0,    24, Iac, Se, Iac, Sb, Naws, 0, 40,
                            0,   Iac, Se,   Iac, Sb, Naws, 0,  40,  0,  10,  0,  Iac,  Se}),
                     "",
                     Type::Waiting,
                     "",
                     {80, 24},
                     {80, 24},
                     1,
                     {80, 24},
                     1},
        TerminalCase{"a stray command inside a report is dropped",
                     Bytes({Iac, Sb, Naws, 0, 80, Iac, Nop, 0, 24, Iac, Se}),
                     "",
                     Type::Waiting,
                     "",
                     {80, 24},
                     {80, 24},
                     1,
                     {80, 24},
                     1}),
    [](const ::testing::TestParamInfo<TerminalCase>& row) {
      std::string name;
      for (const char* p = row.param.what; *p != 0; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) name.push_back(*p);
      }
      return name;
    });

TEST(TelnetProtocol, ASubnegotiationIsTakenUpToItsLimit) {
  // IAC SB, then the option, its bytes and IAC SE count to the limit.
  for (const std::size_t length :
       {TelnetProtocol::MaxSubnegotiation, TelnetProtocol::MaxSubnegotiation + 1}) {
    SCOPED_TRACE(length);
    TelnetProtocol t;
    std::string in = Bytes({Iac, Sb, 24});
    in.append(length - 3, 'x');
    in += Bytes({Iac, Se, 'k'});
    std::string data;
    std::string replies;
    t.Decode(reinterpret_cast<const std::uint8_t*>(in.data()), in.size(), data, replies);
    const bool within = length <= TelnetProtocol::MaxSubnegotiation;
    EXPECT_EQ(t.Fault(), !within);
    EXPECT_EQ(data, within ? "k" : "");
  }
}

TEST(TelnetProtocol, AsksAgainAfterARefusalOnlyWhenAsked) {
  TelnetProtocol t;
  std::string out;
  t.Start(out);
  std::string data;
  std::string replies;
  const std::string refuse = Bytes({Iac, Dont, Echo});
  t.Decode(reinterpret_cast<const std::uint8_t*>(refuse.data()), refuse.size(), data, replies);
  EXPECT_FALSE(t.Ours(Echo));
  // The caller changes its mind: we agree, once.
  const std::string ask = Bytes({Iac, Do, Echo});
  t.Decode(reinterpret_cast<const std::uint8_t*>(ask.data()), ask.size(), data, replies);
  EXPECT_EQ(replies, Bytes({Iac, Will, Echo}));
  EXPECT_TRUE(t.Ours(Echo));
}

}  // namespace
}  // namespace platform
