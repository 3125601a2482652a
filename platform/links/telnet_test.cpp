#include "platform/links/telnet.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace platform {
namespace {

using namespace telnet;

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

TEST(TelnetProtocol, OpensWithTheDoorsOffers) {
  TelnetProtocol t;
  std::string out;
  t.Start(out);
  EXPECT_EQ(out, Bytes({Iac, Will, Echo, Iac, Will, SuppressGoAhead, Iac, Do, SuppressGoAhead, Iac,
                        Will, Binary, Iac, Do, Binary}));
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
        DecodeCase{"agreement to our offers is not answered",
                   Bytes({Iac, Do, Echo, Iac, Do, SuppressGoAhead, Iac, Will, SuppressGoAhead, Iac,
                          Do, Binary, Iac, Will, Binary, 'k'}),
                   "k", ""},
        DecodeCase{"unknown options are refused",
                   Bytes({Iac, Do, 24, Iac, Will, 31, Iac, Will, Echo}), "",
                   Bytes({Iac, Wont, 24, Iac, Dont, 31, Iac, Dont, Echo})},
        DecodeCase{"refusal of an offer is not answered",
                   Bytes({Iac, Dont, Echo, Iac, Wont, Binary}), "", ""},
        DecodeCase{"an agreed option withdrawn is acknowledged",
                   Bytes({Iac, Do, Echo, Iac, Dont, Echo, Iac, Will, Binary, Iac, Wont, Binary}),
                   "", Bytes({Iac, Wont, Echo, Iac, Dont, Binary})},
        DecodeCase{"a repeated request after agreement is quiet",
                   Bytes({Iac, Do, Echo, Iac, Do, Echo}), "", ""},
        DecodeCase{"subnegotiation is skipped whole",
                   Bytes({'a', Iac, Sb, 24, 0, 'x', Iac, Iac, 'y', Iac, Se, 'b'}), "ab", ""},
        DecodeCase{"other commands vanish", Bytes({'a', Iac, Nop, Iac, 249, Iac, 243, 'b'}), "ab",
                   ""}),
    [](const ::testing::TestParamInfo<DecodeCase>& row) {
      std::string name;
      for (const char* p = row.param.what; *p != 0; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) name.push_back(*p);
      }
      return name;
    });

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
