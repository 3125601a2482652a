#include "comm/uart_driver.h"

#include "comm/comm_fixture.h"

namespace comm {
namespace {

using platform::UartVariant;

TEST_F(SerialTest, OpenFailsWithoutAChipAndLeavesNothingAllocated) {
  const std::size_t heap = platform::HeapInUse();
  Drivers().OpenPort(port, 0, 5000, 5000);
  EXPECT_EQ(AsyncError(), 8906);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(platform::HeapInUse(), heap);
}

struct SizeCase {
  std::uint16_t in, out;
  std::uint16_t error;
};
class OpenSizes : public SerialTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(OpenSizes, BufferSizesMustLieIn10To65521) {
  Attach(UartVariant::Uart16550A);
  Drivers().OpenPort(port, 0, GetParam().in, GetParam().out);
  EXPECT_EQ(AsyncError(), GetParam().error);
  EXPECT_EQ(port != nullptr, GetParam().error == 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenSizes,
                         ::testing::Values(SizeCase{9, 100, 8901}, SizeCase{100, 9, 8901},
                                           SizeCase{65522, 100, 8901}, SizeCase{10, 10, 0},
                                           SizeCase{65521, 65521, 0}));

TEST_F(SerialTest, HeapShortageIs8) {
  Attach(UartVariant::Uart16550A);
  platform::SetHeapLimit(platform::HeapInUse() + sizeof(PortRecord) + 100);
  Drivers().OpenPort(port, 0, 100, 100);
  EXPECT_EQ(AsyncError(), 8);
  EXPECT_EQ(port, nullptr);
}

TEST_F(SerialTest, PortNumberAboveSevenFindsNoUart) {
  Attach(UartVariant::Uart16550A);
  Drivers().OpenPort(port, 8, 100, 100);
  EXPECT_EQ(AsyncError(), 8906);
  Drivers().OpenPort(port, 255, 100, 100);
  EXPECT_EQ(AsyncError(), 8906);
  EXPECT_EQ(port, nullptr);
}

TEST_F(SerialTest, NinthUartPortFindsNoEntryPoint) {
  std::vector<std::unique_ptr<platform::LoopbackLink>> lines;
  std::vector<PortRef> ports(8, nullptr);
  for (std::uint8_t n = 0; n < 8; ++n) {
    lines.push_back(std::make_unique<platform::LoopbackLink>());
    Attach(UartVariant::Uart16550A, false, UartChip().ComBaseTable[n], UartChip().ComIrqTable[n],
           lines.back().get());
    Drivers().OpenPort(ports[n], n, 100, 100);
    ASSERT_EQ(AsyncError(), 0) << int{n};
    EXPECT_EQ(ports[n]->TableSlot, n + 1);
  }
  Drivers().OpenPort(port, 0, 100, 100);
  EXPECT_EQ(AsyncError(), 2900);
  EXPECT_EQ(port, nullptr);
  for (auto& p : ports) Drivers().ClosePort(p);
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(OpenPortTable()[i], nullptr);
  chips.clear();  // before their lines go
}

TEST_F(SerialTest, CloseOfNullDoesNothing) {
  AsyncError() = 77;
  Drivers().ClosePort(port);
  EXPECT_EQ(AsyncError(), 0);
}

// ---- open and close restore what was found ------------------------------------------

struct RestoreCase {
  std::uint16_t options;  // 0010h and 0020h as the test leaves them
  bool fifoOn;
  std::uint8_t ier, mcr, lcr;
  std::uint16_t divisor;
  std::uint8_t wantIer, wantMcr;
  bool wantFifo;
};
class OpenClose : public SerialTest, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(OpenClose, ChipAndVectorAreBackAsFound) {
  const RestoreCase& c = GetParam();
  auto& chip = Attach(UartVariant::Uart16550A);
  out(0x3F8, 3, 0x80);
  out(0x3F8, 0, static_cast<std::uint8_t>(c.divisor));
  out(0x3F8, 1, static_cast<std::uint8_t>(c.divisor >> 8));
  out(0x3F8, 3, c.lcr);
  out(0x3F8, 1, c.ier);
  out(0x3F8, 4, c.mcr);
  if (c.fifoOn) out(0x3F8, 2, 0x81);
  const platform::FarPointer hostVector{0x1234, 0x5678};
  m.SetVector(0x0C, hostVector);
  Open(0);
  EXPECT_EQ(m.GetVector(0x0C), UartDriver().EntryPoints[1]);
  EXPECT_EQ(chip.FifoEnabled(), c.fifoOn);
  if (c.fifoOn) {
    EXPECT_EQ(chip.ReceiveTrigger(), 14);
  }
  EXPECT_EQ(m.MasterPic().Imr() & 0x10, 0);
  ClearPortOptions(port, option::RestoreState | option::DropLinesAtClose);
  SetPortOptions(port, c.options);
  Drivers().ClosePort(port);
  EXPECT_EQ(chip.InterruptEnable(), c.wantIer);
  EXPECT_EQ(chip.ModemControl(), c.wantMcr);
  EXPECT_EQ(chip.LineControl(), c.lcr);
  EXPECT_EQ(chip.Divisor(), c.divisor);
  EXPECT_EQ(chip.FifoEnabled(), c.wantFifo);
  if (c.wantFifo && (c.options & option::RestoreState)) {
    EXPECT_EQ(chip.ReceiveTrigger(), 8);
  }
  EXPECT_EQ(m.GetVector(0x0C), hostVector);
  EXPECT_EQ(m.MasterPic().Imr() & 0x10, 0x10);  // the line stays masked
  EXPECT_EQ(m.MasterPic().Isr(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenClose,
    ::testing::Values(RestoreCase{0x0010, false, 0x00, 0x03, 0x03, 3, 0x00, 0x03, false},
                      RestoreCase{0x0010, true, 0x00, 0x03, 0x03, 3, 0x00, 0x03, true},
                      RestoreCase{0x0010, false, 0x05, 0x0B, 0x1B, 12, 0x05, 0x0B, false},
                      RestoreCase{0x0030, true, 0x05, 0x0B, 0x1B, 12, 0x05, 0x00, true},
                      RestoreCase{0x0000, false, 0x00, 0x03, 0x03, 3, 0x00, 0x03, false},
                      // Without 0010h only the vector goes back; IER stays off, OUT2 drops.
                      RestoreCase{0x0000, true, 0x05, 0x0B, 0x1B, 12, 0x00, 0x03, true},
                      RestoreCase{0x0020, false, 0x00, 0x03, 0x03, 3, 0x00, 0x00, false}));

TEST_F(SerialTest, SharedBaseAddressDoesNotClobberAnotherPortsVector) {
  Attach(UartVariant::Uart16550A, false, 0x02E8, 5);
  Drivers().SetPortResources(1, 0x02E8, 5, 0);  // COM2 moved onto COM4's address
  const platform::FarPointer host3{0x0003, 0xC000}, host5{0x0005, 0xC000};
  m.SetVector(0x0B, host3);
  m.SetVector(0x0D, host5);
  Open(1);
  EXPECT_EQ(m.GetVector(0x0D), UartDriver().EntryPoints[1]);
  Drivers().ClosePort(port);
  EXPECT_EQ(m.GetVector(0x0B), host3);
  EXPECT_EQ(m.GetVector(0x0D), host5);
}

TEST_F(SerialTest, Irq2PortRunsOnIrq9AndTheCascadeIsNeverMasked) {
  auto& chip = Attach(UartVariant::Uart16550A, false, 0x02F8, 2);
  Drivers().SetPortResources(1, 0, 2, 0);
  Open(1);
  EXPECT_EQ(port->Irq, 9);
  EXPECT_EQ(port->IntVector, 0x71);
  EXPECT_TRUE(PortOptionsSet(port, option::SlaveIrq));
  EXPECT_EQ(m.GetVector(0x71), UartDriver().EntryPoints[1]);
  Drivers().TransmitChar(port, 'x');
  EXPECT_EQ(link.SentText(), "x");
  EXPECT_EQ(m.SlavePic().Isr(), 0);
  (void)chip;
  Drivers().ClosePort(port);
  EXPECT_EQ(m.MasterPic().Imr() & 0x04, 0);
  EXPECT_EQ(m.SlavePic().Imr() & 0x02, 0x02);
}

TEST_F(SerialTest, EntryPointOfAnEmptyTableEntryEndsTheInterrupt) {
  Attach(UartVariant::Uart16450, false, 0x02F8, 3);
  m.SetVector(0x0B, UartDriver().EntryPoints[5]);
  m.Out(0x21, static_cast<std::uint8_t>(m.In(0x21) & ~0x08));
  out(0x02F8, 4, 0x08);
  out(0x02F8, 1, 0x02);  // transmit empty: IRQ 3 goes up
  EXPECT_EQ(m.InterruptsDelivered(), 1u);
  EXPECT_EQ(m.MasterPic().Isr(), 0);
}

// ---- transmission ------------------------------------------------------------------------

class Transmission : public SerialTest, public ::testing::WithParamInterface<bool> {};

TEST_P(Transmission, EveryByteOfALongTextReachesTheLineInOrder) {
  Attach(UartVariant::Uart16550A, /*paced=*/GetParam());
  Open(0, 100, 64);
  std::string text;
  for (int i = 0; i < 3000; ++i) text += static_cast<char>((i * 7 + i / 13) & 0xFF);
  for (char c : text) {
    while (!Drivers().TransmitReady(port)) m.Idle();
    Drivers().TransmitChar(port, static_cast<std::uint8_t>(c));
    ASSERT_EQ(AsyncError(), 0);
  }
  DrainOutput(port, 100);
  EXPECT_EQ(AsyncError(), 0);
  while (!TransmitterEmpty(port)) m.Idle();
  EXPECT_EQ(link.SentText(), text);
}

INSTANTIATE_TEST_SUITE_P(PacedAndUnpaced, Transmission, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "Paced" : "Unpaced"; });

TEST_F(SerialTest, FullTransmitRingLosesTheCharacterWith12921) {
  Attach(UartVariant::Uart16550A, /*paced=*/true);
  Open(0, 100, 10);
  // Two go straight on: one into the shift register, one into THR.
  for (int i = 0; i < 12; ++i) {
    Drivers().TransmitChar(port, 'a');
    ASSERT_EQ(AsyncError(), 0) << i;
  }
  EXPECT_FALSE(Drivers().TransmitReady(port));
  Drivers().TransmitChar(port, 'b');
  EXPECT_EQ(AsyncError(), 12921);
}

TEST_F(SerialTest, FifoIsDrainedInOneInterrupt) {
  Attach(UartVariant::Uart16550A);
  SetUartFifo(0x3F8, true, 14);
  Open(0);
  const auto before = m.InterruptsDelivered();
  link.ScriptReceive("0123456789abcdefghij");
  EXPECT_EQ(m.InterruptsDelivered() - before, 1u);
  EXPECT_EQ(port->InCount, 20);
  EXPECT_EQ(ReceiveAll(), "0123456789abcdefghij");
}

TEST_F(SerialTest, ReceiveOverflowIsReportedWithTheNextCharacter) {
  Attach(UartVariant::Uart16450);
  Open(0, 10, 10);
  link.ScriptReceive("abcdefghijklmno");
  EXPECT_EQ(port->InCount, 10);
  EXPECT_EQ(port->InOverflows, 5);
  std::uint8_t c = 0;
  Drivers().ReceiveChar(port, c);
  EXPECT_EQ(c, 'a');
  EXPECT_EQ(AsyncError(), 12921);
  Drivers().ReceiveChar(port, c);
  EXPECT_EQ(c, 'b');
  EXPECT_EQ(AsyncError(), 0);
}

struct LineErrorCase {
  std::uint8_t errors;
  std::uint16_t code;
};
class LineErrors : public SerialTest, public ::testing::WithParamInterface<LineErrorCase> {};

TEST_P(LineErrors, AreReportedWithTheNextReceiveChar) {
  Attach(UartVariant::Uart16550A);
  Open(0);
  link.ScriptReceive('e', GetParam().errors);
  std::uint8_t c = 0;
  Drivers().ReceiveChar(port, c);
  EXPECT_EQ(c, 'e');  // delivered all the same
  EXPECT_EQ(AsyncError(), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineErrors,
    ::testing::Values(LineErrorCase{platform::line_error::Parity, 12902},
                      LineErrorCase{platform::line_error::Framing, 12903},
                      LineErrorCase{platform::line_error::Parity | platform::line_error::Framing,
                                    12902},
                      LineErrorCase{platform::line_error::Break, 0}, LineErrorCase{0, 0}));

TEST_F(SerialTest, ChipOverrunIsReportedAs12901) {
  auto& chip = Attach(UartVariant::Uart16450, /*paced=*/true);
  Open(0);
  const bool saved = m.DisableInterrupts();  // the handler cannot run for two characters
  link.ScriptReceive("xy");
  m.AdvanceTime(2 * chip.CharTime());
  m.RestoreInterrupts(saved);
  std::uint8_t c = 0;
  Drivers().ReceiveChar(port, c);
  EXPECT_EQ(c, 'y');
  EXPECT_EQ(AsyncError(), 12901);
}

TEST_F(SerialTest, PeekCharPositions) {
  Attach(UartVariant::Uart16550A);
  Open(0, 10, 10);
  link.ScriptReceive("abcdefgh");
  std::uint8_t c = 0;
  for (int i = 0; i < 6; ++i) Drivers().ReceiveChar(port, c);
  link.ScriptReceive("ijkl");  // wraps round the end of the ring
  ASSERT_EQ(port->InCount, 6);
  const std::string expect = "ghijkl";
  for (std::uint16_t pos = 1; pos <= 6; ++pos) {
    Drivers().PeekChar(port, c, pos);
    EXPECT_EQ(c, expect[pos - 1]);
    EXPECT_EQ(AsyncError(), 0);
  }
  Drivers().PeekChar(port, c, 7);
  EXPECT_EQ(c, 0xFF);
  EXPECT_EQ(AsyncError(), 2922);
  Drivers().PeekChar(port, c, 0);
  EXPECT_EQ(c, 0xFF);
  EXPECT_EQ(AsyncError(), 18904);
  Drivers().ReceiveChar(port, c);
  EXPECT_EQ(c, 'g');
}

TEST_F(SerialTest, ReceiveWithNothingWaiting) {
  Attach(UartVariant::Uart16550A);
  Open(0);
  std::uint8_t c = 0;
  Drivers().ReceiveChar(port, c);
  EXPECT_EQ(c, 0xFF);
  EXPECT_EQ(AsyncError(), 2922);
}

// ---- flow control ----------------------------------------------------------------------------

TEST_F(SerialTest, CtsLowHoldsSendingAndItsReturnResumes) {
  Attach(UartVariant::Uart16550A, /*paced=*/true);
  Open(0);
  EnableHardwareFlow(port, 4000, 500, 0x0A);
  link.OnTransmit([this](std::uint8_t b) {
    if (b == '5') link.SetCts(false);
  });
  const std::string text = "0123456789";
  for (char c : text) Drivers().TransmitChar(port, static_cast<std::uint8_t>(c));
  for (int i = 0; i < 40; ++i) m.Idle();
  // What the chip already held when CTS dropped still goes out: the shift
  // register, THR, and the one the transmit-empty interrupt (served before
  // the modem-status one) put in.
  EXPECT_EQ(link.SentText(), "01234567");
  EXPECT_EQ(text.substr(0, link.SentText().size()), link.SentText());
  EXPECT_EQ(Drivers().HardwareFlowState(port), 2);
  link.OnTransmit(nullptr);
  link.SetCts(true);
  for (int i = 0; i < 40; ++i) m.Idle();
  EXPECT_EQ(link.SentText(), text);
  EXPECT_EQ(Drivers().HardwareFlowState(port), 1);
}

TEST_F(SerialTest, RtsTogglesAtTheStopAndResumeThresholds) {
  Attach(UartVariant::Uart16550A);
  Open(0, 100, 100);
  SetRts(port, true);
  EnableHardwareFlow(port, 20, 12, 0x0A);
  link.ScriptReceive(std::string(20, 'r'));
  EXPECT_TRUE(link.Rts());
  link.ScriptReceive("s");  // the count reached 20 before this one
  EXPECT_FALSE(link.Rts());
  EXPECT_EQ(Drivers().HardwareFlowState(port), 3);
  std::uint8_t c = 0;
  while (port->InCount >= 12) {
    EXPECT_FALSE(link.Rts());
    Drivers().ReceiveChar(port, c);
  }
  EXPECT_TRUE(link.Rts());
}

TEST_F(SerialTest, XoffAndXonBothWays) {
  Attach(UartVariant::Uart16550A);
  Open(0, 100, 100);
  Drivers().SetSoftwareFlow(port, true, 20, 10, 0x03);
  // The remote holds us: neither flow character is stored.
  link.ScriptReceive("\x13");
  EXPECT_EQ(Drivers().SoftwareFlowState(port), 2);
  Drivers().TransmitChar(port, 'a');
  EXPECT_EQ(link.SentText(), "");
  link.ScriptReceive("\x11");
  EXPECT_EQ(link.SentText(), "a");
  EXPECT_EQ(port->InCount, 0);
  // We hold the remote when the ring fills, and let it go as it drains.
  link.ClearSent();
  link.ScriptReceive(std::string(21, 'z'));
  EXPECT_EQ(link.SentText(), "\x13");
  EXPECT_EQ(Drivers().SoftwareFlowState(port), 3);
  std::uint8_t c = 0;
  while (port->InCount >= 10) Drivers().ReceiveChar(port, c);
  EXPECT_EQ(link.SentText(), "\x13\x11");
  EXPECT_EQ(Drivers().SoftwareFlowState(port), 1);
}

// ---- DrainOutput -------------------------------------------------------------------------------

class Drain : public SerialTest, public ::testing::WithParamInterface<platform::TimeNs> {
 protected:
  Drain() : SerialTest(GetParam()) {}
};

TEST_P(Drain, HeldPortTimesOutAfterTenToElevenTicks) {
  Attach(UartVariant::Uart16550A);
  Open(0);
  EnableHardwareFlow(port, 4000, 500, 0x0A);
  link.SetCts(false);
  Drivers().TransmitChar(port, 'h');
  ASSERT_EQ(port->OutCount, 1);
  const platform::TimeNs start = m.Now();
  DrainOutput(port, 10);
  const platform::TimeNs took = m.Now() - start;
  EXPECT_EQ(AsyncError(), 12923);
  EXPECT_GE(took, 10 * (TickNs - 1));
  EXPECT_LE(took, 11 * TickNs);
  EXPECT_EQ(link.SentText(), "");
}

INSTANTIATE_TEST_SUITE_P(Moments, Drain,
                         ::testing::Values(platform::TimeNs{3600} * platform::NsPerSecond,
                                           platform::NsPerDay - 5 * TickNs,
                                           platform::NsPerDay - 10 * TickNs - 1000));

TEST_F(SerialTest, DrainOfAnEmptyRingReturnsAtOnce) {
  Attach(UartVariant::Uart16550A);
  Open(0);
  const platform::TimeNs start = m.Now();
  DrainOutput(port, 10);
  EXPECT_EQ(AsyncError(), 0);
  EXPECT_EQ(m.Now(), start);
}

// ---- line parameters and modem lines ------------------------------------------------------------

struct LineCase {
  std::int32_t baud;
  std::uint8_t parity, data, stop;
  std::uint16_t error;
  std::uint8_t lcr;
  std::uint32_t divisor;
};
class LineParams : public SerialTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineParams, SetAndReadBack) {
  auto& chip = Attach(UartVariant::Uart16550A);
  Open(0);
  const LineCase& c = GetParam();
  Drivers().SetLineParams(port, c.baud, c.parity, c.data, c.stop);
  EXPECT_EQ(AsyncError(), c.error);
  EXPECT_EQ(chip.LineControl(), c.lcr);
  EXPECT_EQ(chip.Divisor(), c.divisor);
  if (c.error == 0) {
    std::int32_t baud = 0;
    std::uint8_t parity = 0, data = 0, stop = 0;
    Drivers().GetLineParams(port, baud, parity, data, stop, true);
    EXPECT_EQ(baud, 115200 / static_cast<std::int32_t>(c.divisor));
    EXPECT_EQ(parity, c.parity);
    EXPECT_EQ(data, c.data);
    EXPECT_EQ(stop, c.stop);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LineParams,
                         ::testing::Values(LineCase{9600, 0, 8, 1, 0, 0x03, 12},
                                           LineCase{38400, 2, 7, 1, 0, 0x1A, 3},
                                           LineCase{0, 1, 8, 2, 0, 0x0F, 3},
                                           LineCase{10, 4, 5, 1, 0, 0x38, 11520},
                                           LineCase{9, 0, 8, 1, 18903, 0x03, 3},
                                           LineCase{115201, 0, 8, 1, 18903, 0x03, 3},
                                           LineCase{9600, 5, 8, 1, 18904, 0x03, 3},
                                           LineCase{9600, 0, 9, 1, 18904, 0x03, 3},
                                           LineCase{9600, 0, 8, 3, 18904, 0x03, 3}));

TEST_F(SerialTest, SetDtrKeepsRtsAsItIs) {
  auto& chip = Attach(UartVariant::Uart16550A);
  Open(0);
  SetRts(port, false);
  SetDtr(port, true);
  EXPECT_EQ(chip.ModemControl(), 0x09);
  EXPECT_TRUE(link.Dtr());
  EXPECT_FALSE(link.Rts());
}

TEST_F(SerialTest, CarrierFollowsTheLine) {
  Attach(UartVariant::Uart16550A);
  Open(0);
  EXPECT_TRUE(CarrierDetected(port));
  link.SetCarrier(false);
  EXPECT_FALSE(CarrierDetected(port));
  link.SetCarrier(true);
  EXPECT_TRUE(CarrierDetected(port));
}

TEST_F(SerialTest, SendBreakHoldsTheLineForOneCharacter) {
  Attach(UartVariant::Uart16450, /*paced=*/true);
  Open(0);
  Drivers().SendBreak(port);
  EXPECT_EQ(link.Breaks(), 1);
  EXPECT_EQ(link.SentCount(), 0u);
}

TEST_F(SerialTest, CloseAllPortsClosesWhatIsLeftAtProgramEnd) {
  Attach(UartVariant::Uart16550A);
  const int code = platform::RunProgram({"kelvarin"}, [this] {
    StartSerialLayer();
    Open(0);
    platform::Halt(3);
  });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(OpenPortTable()[1], nullptr);
  EXPECT_FALSE(UartDriver().HandlerInUse[1]);
  port = nullptr;
}

}  // namespace
}  // namespace comm
