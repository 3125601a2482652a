#include "comm/uart_detect.h"

#include "comm/comm_fixture.h"

namespace comm {
namespace {

using async_error::BadArgument;
using platform::UartVariant;

struct DetectCase {
  bool present;
  UartVariant variant;
  std::uint8_t type;
};
class Detection : public SerialTest, public ::testing::WithParamInterface<DetectCase> {};

TEST_P(Detection, TellsEveryVariantApart) {
  if (GetParam().present) Attach(GetParam().variant);
  EXPECT_EQ(DetectUartType(0x3F8, true), GetParam().type);
  if (GetParam().present) {
    EXPECT_FALSE(UartFifoEnabled(0x3F8));  // a FIFO that was off is off again
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Detection,
                         ::testing::Values(DetectCase{false, UartVariant::Uart16550A, 0},
                                           DetectCase{true, UartVariant::Uart8250, 1},
                                           DetectCase{true, UartVariant::Uart16450, 2},
                                           DetectCase{true, UartVariant::Uart16550, 3},
                                           DetectCase{true, UartVariant::Uart16550A, 4}));

TEST_F(SerialTest, ProbeLeavesAFifoThatWasOnAtTheFourteenByteTrigger) {
  auto& chip = Attach(UartVariant::Uart16550A);
  SetUartFifo(0x3F8, true, 4);
  EXPECT_EQ(chip.ReceiveTrigger(), 4);
  EXPECT_EQ(DetectUartType(0x3F8, false), 4);
  EXPECT_TRUE(UartFifoEnabled(0x3F8));
  EXPECT_EQ(chip.ReceiveTrigger(), 14);
}

struct FifoCase {
  std::uint8_t trigger;
  std::uint8_t chipTrigger;
};
class FifoTriggers : public SerialTest, public ::testing::WithParamInterface<FifoCase> {};

TEST_P(FifoTriggers, SetUartFifoPicksTheLevel) {
  auto& chip = Attach(UartVariant::Uart16550A);
  SetUartFifo(0x3F8, true, GetParam().trigger);
  EXPECT_TRUE(chip.FifoEnabled());
  EXPECT_EQ(chip.ReceiveTrigger(), GetParam().chipTrigger);
  SetUartFifo(0x3F8, false, 0);
  EXPECT_FALSE(chip.FifoEnabled());
}

INSTANTIATE_TEST_SUITE_P(Cases, FifoTriggers,
                         ::testing::Values(FifoCase{0, 1}, FifoCase{3, 1}, FifoCase{4, 4},
                                           FifoCase{7, 4}, FifoCase{8, 8}, FifoCase{13, 8},
                                           FifoCase{14, 14}, FifoCase{200, 14}));

TEST_F(SerialTest, ChipWhoseIerKeepsBitsFailsThePresenceTest) {
  // Something that answers with a stuck IER: every bit reads back.
  struct Stuck : platform::Device {
    std::uint8_t In(std::uint16_t port) override { return (port & 7) == 1 ? 0x0F : 0x00; }
    void Out(std::uint16_t, std::uint8_t) override {}
  } stuck;
  m.Claim(0x3F8, 8, &stuck);
  EXPECT_TRUE(UartPresent(0x3F8));
  EXPECT_FALSE(UartIerTest(0x3F8));
  Drivers().OpenPort(port, 0, 100, 100);
  EXPECT_EQ(AsyncError(), 8906);
  EXPECT_EQ(port, nullptr);
  m.Unclaim(&stuck);
}

struct ResourceCase {
  std::uint8_t n;
  std::uint16_t base;
  std::uint8_t irq;
  std::uint8_t vector;
  std::uint16_t error;
  std::uint16_t wantBase;
  std::uint8_t wantIrq;
  std::uint8_t wantVector;
  std::uint8_t wantMode;
};
class Resources : public SerialTest, public ::testing::WithParamInterface<ResourceCase> {};

TEST_P(Resources, ChangeTheTablesOrLeaveThemAlone) {
  const ResourceCase& c = GetParam();
  const UartChipState before = UartChip();
  Drivers().SetPortResources(c.n, c.base, c.irq, c.vector);
  EXPECT_EQ(AsyncError(), c.error);
  const UartChipState& after = UartChip();
  if (c.error != 0) {
    EXPECT_EQ(after.ComBaseTable, before.ComBaseTable);
    EXPECT_EQ(after.ComIrqTable, before.ComIrqTable);
    EXPECT_EQ(after.ComVectorTable, before.ComVectorTable);
    EXPECT_EQ(after.Com34AddressMode, before.Com34AddressMode);
    return;
  }
  EXPECT_EQ(after.ComBaseTable[c.n], c.wantBase);
  EXPECT_EQ(after.ComIrqTable[c.n], c.wantIrq);
  EXPECT_EQ(after.ComVectorTable[c.n], c.wantVector);
  EXPECT_EQ(after.Com34AddressMode, c.wantMode);
}

INSTANTIATE_TEST_SUITE_P(Cases, Resources,
                         ::testing::Values(ResourceCase{2, 0x03E8, 5, 0, 0, 0x03E8, 5, 0x0D, 3},
                                           ResourceCase{0, 0, 0, 0x72, 0, 0x03F8, 10, 0x72, 2},
                                           ResourceCase{1, 0x02E8, 11, 0, 0, 0x02E8, 11, 0x73, 2},
                                           ResourceCase{1, 0, 2, 0x0A, 0, 0x02F8, 9, 0x71,
                                                        2},  // the cascade
                                           ResourceCase{1, 0, 0, 0x0A, 0, 0x02F8, 9, 0x71, 2},
                                           ResourceCase{3, 0, 7, 0x0F, 0, 0x02E8, 7, 0x0F, 3},
                                           ResourceCase{8, 0x03F8, 4, 0, BadArgument, 0, 0, 0, 0},
                                           ResourceCase{255, 0x03F8, 4, 0, BadArgument, 0, 0, 0, 0},
                                           ResourceCase{0, 0, 16, 0, BadArgument, 0, 0, 0, 0},
                                           ResourceCase{0, 0, 0, 0x10, BadArgument, 0, 0, 0, 0},
                                           ResourceCase{0, 0, 0, 0x6F, BadArgument, 0, 0, 0, 0},
                                           ResourceCase{0, 0, 0, 0x78, BadArgument, 0, 0, 0, 0}));

struct Ps2Case {
  platform::MachineModel model;
  std::uint8_t mode;
  bool ps2;
  std::uint16_t com3Base;
  std::uint8_t com3Irq;
};
class Com34 : public SerialTest, public ::testing::WithParamInterface<Ps2Case> {};

TEST_P(Com34, AddressSetByMachine) {
  m.SetModel(GetParam().model);
  EXPECT_EQ(IsPs2Machine(), GetParam().ps2);
  Attach(platform::UartVariant::Uart16550A, false, GetParam().com3Base, GetParam().com3Irq);
  UartChip().Com34AddressMode = GetParam().mode;
  Open(2);
  EXPECT_EQ(port->BaseAddress, GetParam().com3Base);
  EXPECT_EQ(port->Irq, GetParam().com3Irq);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Com34,
    ::testing::Values(Ps2Case{{0xFC, 0x04, 0, 0x70, true}, 2, true, 0x3220, 3},
                      Ps2Case{{0xFC, 0x01, 0, 0x70, true}, 2, false, 0x03E8, 4},
                      Ps2Case{{0xF8, 0x00, 0, 0x70, true}, 2, true, 0x3220, 3},
                      Ps2Case{{0xF8, 0x80, 0, 0x70, true}, 2, false, 0x03E8, 4},
                      Ps2Case{{0xFE, 0x00, 0, 0x00, false}, 2, false, 0x03E8, 4},
                      Ps2Case{{0xFC, 0x00, 0, 0x70, false}, 2, false, 0x03E8, 4},
                      Ps2Case{{0xFC, 0x01, 0, 0x70, true}, 0, false, 0x3220, 3},
                      Ps2Case{{0xF8, 0x00, 0, 0x70, true}, 1, true, 0x03E8, 4}));

}  // namespace
}  // namespace comm
