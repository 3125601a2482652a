#include "platform/com_setup.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/runtime.h"

namespace platform {
namespace {

struct GoodCase {
  int port;
  const char* value;
  UartVariant variant;
  std::uint16_t base;
  std::uint8_t irq;
  std::uint32_t baud;
  bool paced;
};
class ComSettingGood : public ::testing::TestWithParam<GoodCase> {};

TEST_P(ComSettingGood, Parses) {
  std::string why;
  const auto spec = ParseComSetting(GetParam().port, GetParam().value, why);
  ASSERT_TRUE(spec) << why;
  EXPECT_EQ(spec->kind, "loopback");
  EXPECT_EQ(spec->uart.variant, GetParam().variant);
  EXPECT_EQ(spec->uart.base, GetParam().base);
  EXPECT_EQ(spec->uart.irq, GetParam().irq);
  EXPECT_EQ(spec->baud, GetParam().baud);
  EXPECT_EQ(spec->uart.paced, GetParam().paced);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComSettingGood,
    ::testing::Values(GoodCase{0, "loopback", UartVariant::Uart16550A, 0x3F8, 4, 38400, false},
                      GoodCase{1, "LOOPBACK", UartVariant::Uart16550A, 0x2F8, 3, 38400, false},
                      GoodCase{3, "loopback,chip=8250", UartVariant::Uart8250, 0x2E8, 3, 38400,
                               false},
                      GoodCase{2, "loopback,chip=16450,base=2e8,irq=5", UartVariant::Uart16450,
                               0x2E8, 5, 38400, false},
                      GoodCase{7, "loopback,base=0x3220h,baud=9600,paced,chip=16550",
                               UartVariant::Uart16550, 0x3220, 3, 9600, true},
                      GoodCase{4, "loopback,irq=15,baud=115200", UartVariant::Uart16550A, 0x4220,
                               15, 115200, false}));

class ComSettingBad : public ::testing::TestWithParam<const char*> {};

TEST_P(ComSettingBad, IsRefusedWithAReason) {
  std::string why;
  EXPECT_FALSE(ParseComSetting(0, GetParam(), why));
  EXPECT_FALSE(why.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ComSettingBad,
                         ::testing::Values("tcp:2323", "loopback:x", "loopback,chip=16750",
                                           "loopback,base=", "loopback,base=xyz",
                                           "loopback,base=FFFF", "loopback,irq=0",
                                           "loopback,irq=16", "loopback,baud=1",
                                           "loopback,baud=115201", "loopback,speed=9600",
                                           "loopback,", "loopback,paced=1", ""));

TEST(ComSetup, AttachesAChipProgrammedAsTheHostLeftIt) {
  Machine m;
  const std::map<std::string, std::string> env = {{"KELVARIN_COM2", "loopback,baud=9600"}};
  const int n = AttachComPorts(m, [&env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
  EXPECT_EQ(n, 1);
  EXPECT_EQ(m.In(0x3F8 + 3), 0xFF);  // COM1: nothing answers
  EXPECT_EQ(m.In(0x2F8 + 3), 0x03);
  EXPECT_EQ(m.In(0x2F8 + 4), 0x03);
  m.Out(0x2F8 + 3, 0x83);
  EXPECT_EQ(m.In(0x2F8), 12);
  EXPECT_EQ(m.In(0x2F8 + 1), 0);
  EXPECT_EQ(m.In(0x2F8 + 6) & 0x80, 0x80);  // carrier
}

TEST(ComSetup, BadValueEndsTheProgramWithCode1) {
  Machine m;
  const int code = RunProgram({"kelvarin"}, [&m] {
    AttachComPorts(m, [](std::string_view name) -> std::optional<std::string> {
      if (name == "KELVARIN_COM3") return std::string("loopback,irq=99");
      return std::nullopt;
    });
  });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(m.In(0x3E8 + 3), 0xFF);
}

}  // namespace
}  // namespace platform
