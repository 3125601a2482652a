#include "door/port_opening.h"

#include "comm/driver_table.h"
#include "comm/uart_detect.h"
#include "door/door_fixture.h"
#include "door/exit_handler.h"

namespace door {
namespace {

class PortOpeningTest : public DoorNode {
 protected:
  void SetComPort(std::uint8_t port) {
    hostfiles::WriteByte(doorInfo.Data(), hostfiles::DoorInfoRecord::Offsets::ComPort, port);
  }
  void SetNodePort(std::uint8_t irq, std::uint16_t base) {
    hostfiles::WriteByte(nodeConfig.Data(), hostfiles::NodeConfigRecord::Offsets::ComIrq, irq);
    hostfiles::WriteWord(nodeConfig.Data(), hostfiles::NodeConfigRecord::Offsets::ComBaseAddress,
                         base);
  }
};

TEST_F(PortOpeningTest, TheCallerGetsExactlyWhatTheLocalScreenIsGiven) {
  AttachCom1();
  WriteHostFiles();
  std::string local;
  bool dtr = false, rts = false;
  std::uint8_t flowState = 0;
  const int code = Run({"-C"}, [&] {
    SetLocalWriteObserver([&local](std::string_view t) { local += t; });
    EXPECT_EQ(Flags().CarrierWatch, 1);  // "-C" is overridden by the port opening
    SetColor(14, 1);
    SendLine("Hello |07caller @X1F!");
    SendText(std::string(300, 'x'));
    dtr = caller.Dtr();
    rts = caller.Rts();
    flowState = comm::Drivers().HardwareFlowState(Flags().DoorPort);
    SetLocalWriteObserver(nullptr);
  });
  EXPECT_EQ(code, 0) << stdout_;
  EXPECT_FALSE(local.empty());
  EXPECT_EQ(caller.SentText(), local);
  EXPECT_TRUE(dtr);
  EXPECT_TRUE(rts);
  EXPECT_EQ(flowState, 1);  // on and idle
  // The close puts the chip back as the host left it: lines up, no OUT2.
  EXPECT_EQ(m.In(0x3F8 + 4), 0x03);
  EXPECT_TRUE(caller.Dtr());
  EXPECT_TRUE(caller.Rts());
  EXPECT_EQ(comm::OpenPortTable()[1], nullptr);
}

TEST_F(PortOpeningTest, CtsLowHoldsTheCallersStream) {
  AttachCom1();
  WriteHostFiles();
  std::size_t whileHeld = 99;
  Run({}, [&] {
    caller.SetCts(false);
    SendText("held");
    m.AdvanceTime(platform::NsPerSecond / 10);
    whileHeld = caller.Sent().size();
    caller.SetCts(true);
  });
  EXPECT_EQ(whileHeld, 0u);
  EXPECT_EQ(caller.SentText(), "held");  // drained at the exit once CTS came back
}

struct FailCase {
  const char* what;
  std::uint8_t comPort;
  std::uint8_t commType;
  bool chip;
  bool carrier;
  int code;
  const char* message;
};

TEST_F(PortOpeningTest, FailuresEndWithTheirCodes) {
  const FailCase cases[] = {
      {"no UART at 03F8h", 1, 0, false, true, 202, "Failed to open port..."},
      {"zero-filled ComPort", 0, 0, true, true, 202, "Failed to open port..."},
      {"ComPort 9", 9, 0, true, true, 202, "Failed to open port..."},
      {"FOSSIL with ComPort 0", 0, 3, true, true, 134, "Failed to open port..."},
      {"no carrier", 1, 0, true, false, 99, "No carrier..."},
  };
  for (const auto& c : cases) {
    if (c.chip && !chip) AttachCom1();
    caller.SetCarrier(c.carrier);
    SetComPort(c.comPort);
    hostfiles::WriteByte(doorInfo.Data(), hostfiles::DoorInfoRecord::Offsets::CommType, c.commType);
    WriteHostFiles();
    bool reached = false;
    EXPECT_EQ(Run({}, [&reached] { reached = true; }), c.code) << c.what;
    EXPECT_FALSE(reached) << c.what;
    EXPECT_EQ(stdout_, std::string("\r\n") + c.message +
                           "\x07\r\nError code: " + std::to_string(c.code) + "\r\n")
        << c.what;
    EXPECT_EQ(Flags().DoorPort, nullptr) << c.what;
    // The records still went back.
    EXPECT_EQ(ReadAll("EXPRESS.CF0").size(), hostfiles::NodeConfigRecord::Size) << c.what;
  }
}

struct NodeAddressCase {
  std::uint8_t irq;
  std::uint16_t base;
  std::uint16_t expectBase;
  std::uint8_t expectIrq;
  std::uint8_t expectVector;
};

TEST_F(PortOpeningTest, TheNodesOwnAddressNeedsBothFieldsAndAVector) {
  const NodeAddressCase cases[] = {
      {5, 0x2E8, 0x2E8, 5, 0x0D},   {5, 0, 0x2F8, 3, 0x0B},      {0, 0x2E8, 0x2F8, 3, 0x0B},
      {1, 0x2E8, 0x2F8, 3, 0x0B},   {16, 0x2E8, 0x2F8, 3, 0x0B}, {255, 0x2E8, 0x2F8, 3, 0x0B},
      {10, 0x2E8, 0x2E8, 10, 0x72},
  };
  for (const auto& c : cases) {
    platform::Machine own(std::make_unique<platform::VirtualClock>());
    platform::LoopbackLink line;
    platform::Uart16550 chipAt(own, {c.expectBase, c.expectIrq}, &line);
    SetComPort(2);
    SetNodePort(c.irq, c.base);
    WriteHostFiles();
    comm::PortRecord seen;
    EXPECT_EQ(Run({}, [&seen] { seen = *Flags().DoorPort; }), 0) << int{c.irq};
    EXPECT_EQ(seen.BaseAddress, c.expectBase) << int{c.irq};
    EXPECT_EQ(seen.Irq, c.expectIrq) << int{c.irq};
    EXPECT_EQ(seen.IntVector, c.expectVector) << int{c.irq};
  }
}

TEST(IrqVectors, TableOfTheTwoControllers) {
  EXPECT_EQ(IrqVectorTable[0], 0);
  EXPECT_EQ(IrqVectorTable[1], 0);
  for (int irq = 2; irq < 8; ++irq) EXPECT_EQ(IrqVectorTable[irq], 0x08 + irq);
  for (int irq = 8; irq < 16; ++irq) EXPECT_EQ(IrqVectorTable[irq], 0x70 + irq - 8);
}

}  // namespace
}  // namespace door
