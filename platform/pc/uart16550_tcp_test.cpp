#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/links/tcp.h"
#include "platform/links/tcp_client_fixture.h"
#include "platform/links/telnet.h"
#include "platform/pc/uart16550.h"

namespace platform {
namespace {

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
      TcpCaller caller(link->Port());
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
