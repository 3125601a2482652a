#include "comm/fossil_driver.h"

#include <algorithm>

#include "comm/comm_fixture.h"
#include "platform/pc/fossil_service.h"

namespace comm {
namespace {

using platform::Registers;

// A FOSSIL of the test's own on INT 14h: it records every call and answers
// as the fields below say.
class FossilDriverTest : public SerialTest {
 protected:
  FossilDriverTest() {
    InstallFossilDriver();
    info.fill(0);
    SetInfo(1024, 1024, 1024, 1024, 0xE3);
    m.SetVector(0x14, m.RegisterHandler("test.fossil", [this](Registers& r) {
      calls.push_back(r);
      Answer(r);
    }));
  }

  void SetInfo(std::uint16_t inSize, std::uint16_t inFree, std::uint16_t outSize,
               std::uint16_t outFree, std::uint8_t params) {
    auto put = [this](int o, std::uint16_t v) {
      info[o] = static_cast<std::uint8_t>(v & 0xFF);
      info[o + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    put(8, inSize);
    put(10, inFree);
    put(12, outSize);
    put(14, outFree);
    info[18] = params;
  }

  void Answer(Registers& r) {
    if (!present) return;
    switch (r.ax >> 8) {
      case 0x04:
        r.ax = 0x1954;
        r.bx = 0x051B;
        break;
      case 0x00:
        if (takesLine) r.ax = status;
        break;
      case 0x01:
      case 0x03:
        r.ax = status;
        break;
      case 0x0B:
        r.ax = full ? 0 : status;
        break;
      case 0x02:
        r.ax = receiveAx;
        break;
      case 0x0C:
        r.ax = peekAx;
        break;
      case 0x1B: {
        std::uint8_t* b = m.DataAt({r.di, r.es}, r.cx);
        if (b == nullptr) break;
        infoFilledFF = std::all_of(b, b + r.cx, [](std::uint8_t x) { return x == 0xFF; });
        std::copy_n(info.begin(), std::min<std::size_t>(r.cx, 19), b);
        r.ax = 19;
        break;
      }
      default:
        break;
    }
  }

  void OpenFossil(std::uint8_t n = 0) {
    Drivers().OpenPort(port, n, 0, 0);
    ASSERT_EQ(AsyncError(), 0);
    ASSERT_NE(port, nullptr);
    calls.clear();
  }
  std::uint8_t Ah(std::size_t i) const { return static_cast<std::uint8_t>(calls.at(i).ax >> 8); }
  std::uint8_t Al(std::size_t i) const { return static_cast<std::uint8_t>(calls.at(i).ax); }

  std::vector<Registers> calls;
  bool present = true;
  bool takesLine = true;
  bool full = false;
  std::uint16_t status = 0x60B0;  // room, empty; DCD, DSR, CTS
  std::uint16_t receiveAx = 'r';
  std::uint16_t peekAx = 'p';
  std::array<std::uint8_t, 19> info{};
  bool infoFilledFF = false;
};

// ---- open ------------------------------------------------------------------------

TEST_F(FossilDriverTest, OpenWithoutAFossilIs2950AndLeavesThePortAsItWas) {
  present = false;
  PortRecord mine;
  port = &mine;
  const std::size_t heap = platform::HeapInUse();
  Drivers().OpenPort(port, 0, 0, 0);
  EXPECT_EQ(AsyncError(), 2950);
  EXPECT_EQ(port, &mine);
  EXPECT_EQ(platform::HeapInUse(), heap);
  for (int i = 1; i <= OpenPortEntries; ++i) EXPECT_EQ(OpenPortTable()[i], nullptr);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].ax >> 8, 0x04);
  EXPECT_EQ(calls[0].bx, 0);
  port = nullptr;
}

TEST_F(SerialTest, OpenWithTheServiceForAnotherPortIs2950) {
  Attach(platform::UartVariant::Uart16550A);
  platform::FossilService fossil(m, {{0, 0x3F8, 4}});
  InstallFossilDriver();
  for (const int n : {1, 7, 8}) {
    port = nullptr;
    Drivers().OpenPort(port, static_cast<std::uint8_t>(n), 0, 0);
    EXPECT_EQ(AsyncError(), 2950) << n;
    EXPECT_EQ(port, nullptr);
  }
  EXPECT_EQ(fossil.Calls(), 0u);
}

TEST_F(FossilDriverTest, OpenFillsTheRecord) {
  const std::size_t heap = platform::HeapInUse();
  Drivers().OpenPort(port, 3, 100, 200);
  ASSERT_EQ(AsyncError(), 0);
  ASSERT_NE(port, nullptr);
  EXPECT_GT(platform::HeapInUse(), heap);
  EXPECT_EQ(calls.at(0).dx, 3);
  EXPECT_EQ(Ah(1), 0x1B);
  EXPECT_EQ(calls[1].cx, FossilInfoSize);
  EXPECT_TRUE(infoFilledFF);
  EXPECT_EQ(port->PortIndex, 3);
  EXPECT_EQ(port->TableSlot, 9);
  EXPECT_EQ(OpenPortTable()[9], port);
  EXPECT_EQ(port->Options, 0xA077);
  EXPECT_EQ(port->InSize, 65535);
  EXPECT_EQ(port->OutSize, 65535);
  EXPECT_EQ(port->InCount, 0);
  EXPECT_EQ(port->OutCount, 0);
  EXPECT_EQ(port->InStart, nullptr);
  EXPECT_EQ(port->OutEnd, nullptr);
  EXPECT_FALSE(port->Buffered);
  EXPECT_TRUE(port->TransmitterIdle);
  EXPECT_EQ(port->XonChar, 0x11);
  EXPECT_EQ(port->XoffChar, 0x13);
  EXPECT_EQ(port->ModemControl, 0);
  EXPECT_EQ(port->LineStatus, 0);
  EXPECT_EQ(port->HwReceiveMask, 0);
  EXPECT_EQ(port->ErrorHook, NoErrorHook);
  EXPECT_EQ(port->AbortCheck, NeverAbort);
  EXPECT_EQ(port->Baud, 9600);
  EXPECT_EQ(port->Parity, 0);
  EXPECT_EQ(port->DataBits, 8);
  EXPECT_EQ(port->StopBits, 1);
  EXPECT_NE(port->CloseProc, nullptr);
}

struct RateCase {
  std::uint8_t params;
  std::int32_t baud;
};
class OpenRate : public FossilDriverTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(OpenRate, LineParametersComeFromTheRateCodeOnly) {
  SetInfo(1024, 1024, 1024, 1024, GetParam().params);
  OpenFossil();
  EXPECT_EQ(port->Baud, GetParam().baud);
  EXPECT_EQ(port->Parity, 0);
  EXPECT_EQ(port->DataBits, 8);
  EXPECT_EQ(port->StopBits, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenRate,
                         ::testing::Values(RateCase{0x03, 19200}, RateCase{0x27, 38400},
                                           RateCase{0x5A, 300}, RateCase{0x7B, 600},
                                           RateCase{0x80, 1200}, RateCase{0xBF, 2400},
                                           RateCase{0xC2, 4800}, RateCase{0xFB, 9600}));

TEST_F(FossilDriverTest, HeapShortageAndFullTableLeaveThePortAsItWas) {
  PortRecord mine;
  platform::SetHeapLimit(platform::HeapInUse() + sizeof(PortRecord) - 1);
  port = &mine;
  Drivers().OpenPort(port, 0, 0, 0);
  EXPECT_EQ(AsyncError(), 8);
  EXPECT_EQ(port, &mine);
  platform::ClearHeapLimit();
  std::vector<PortRef> ports(28, nullptr);
  for (auto& p : ports) Drivers().OpenPort(p, 0, 0, 0);
  EXPECT_EQ(ports.back()->TableSlot, 36);
  const std::size_t heap = platform::HeapInUse();
  Drivers().OpenPort(port, 0, 0, 0);
  EXPECT_EQ(AsyncError(), 2900);
  EXPECT_EQ(port, &mine);
  EXPECT_EQ(platform::HeapInUse(), heap);
  for (auto& p : ports) Drivers().ClosePort(p);
  port = nullptr;
}

TEST_F(FossilDriverTest, CloseReleasesTheRecordWithoutCallingTheFossil) {
  const std::size_t heap = platform::HeapInUse();
  OpenFossil();
  AsyncError() = 5;
  Drivers().ClosePort(port);
  EXPECT_EQ(AsyncError(), 0);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(OpenPortTable()[9], nullptr);
  EXPECT_EQ(platform::HeapInUse(), heap);
  EXPECT_TRUE(calls.empty());
}

TEST_F(FossilDriverTest, OpenConfiguredClosesAgainWhenTheLineIsRefused) {
  Drivers().OpenPortConfigured(port, 0, 57600, 0, 8, 1, 0, 0, 0xA077);
  EXPECT_EQ(AsyncError(), 8903);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(OpenPortTable()[9], nullptr);
  Drivers().OpenPortConfigured(port, 0, 2400, 1, 7, 1, 0, 0, 0x2000);
  ASSERT_EQ(AsyncError(), 0);
  EXPECT_EQ(port->Options, 0x2000);
  EXPECT_EQ(port->Baud, 2400);
  EXPECT_EQ(port->Parity, 1);
  for (const auto& r : calls) EXPECT_NE(r.ax >> 8, 0x06);  // DTR untouched
}

// ---- line ------------------------------------------------------------------------

struct LineCase {
  std::int32_t baud;
  std::uint8_t parity, dataBits, stopBits;
  std::uint16_t error;
  std::uint8_t al;
};
class SetLine : public FossilDriverTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(SetLine, SendsTheParameterByteOrRefuses) {
  OpenFossil();
  port->Baud = 2400;
  const LineCase& c = GetParam();
  Drivers().SetLineParams(port, c.baud, c.parity, c.dataBits, c.stopBits);
  EXPECT_EQ(AsyncError(), c.error);
  if (c.error != 0) {
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(port->Baud, 2400);
    EXPECT_EQ(port->DataBits, 8);
    return;
  }
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(Ah(0), 0x00);
  EXPECT_EQ(Al(0), c.al);
  EXPECT_EQ(port->Baud, c.baud == 0 ? 2400 : c.baud);
  EXPECT_EQ(port->Parity, c.parity);
  EXPECT_EQ(port->DataBits, c.dataBits);
  EXPECT_EQ(port->StopBits, c.stopBits);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetLine,
    ::testing::Values(LineCase{9600, 0, 8, 1, 0, 0xE3}, LineCase{9600, 2, 8, 1, 0, 0xFB},
                      LineCase{300, 1, 7, 2, 0, 0x4E}, LineCase{19200, 0, 8, 1, 0, 0x03},
                      LineCase{38400, 0, 5, 1, 0, 0x20},
                      LineCase{9609, 0, 8, 1, 0, 0xE3},  // the tenth decides
                      LineCase{0, 0, 8, 1, 0, 0xA3},     // the record's 2400
                      LineCase{57600, 0, 8, 1, 8903, 0}, LineCase{110, 0, 8, 1, 8903, 0},
                      LineCase{115200, 0, 8, 1, 8903, 0}, LineCase{9600, 3, 8, 1, 8907, 0},
                      LineCase{9600, 4, 8, 1, 8907, 0}));

TEST_F(FossilDriverTest, ZeroBaudWithoutACodeUsesCode0) {
  OpenFossil();
  port->Baud = 57600;
  Drivers().SetLineParams(port, 0, 0, 8, 1);
  EXPECT_EQ(AsyncError(), 0);
  EXPECT_EQ(Al(0), 0x03);
  EXPECT_EQ(port->Baud, 57600);
}

TEST_F(FossilDriverTest, AxUnchangedIs8900AndTheRecordKeepsItsFields) {
  OpenFossil();
  takesLine = false;
  Drivers().SetLineParams(port, 2400, 2, 7, 2);
  EXPECT_EQ(AsyncError(), 8900);
  EXPECT_EQ(port->Baud, 9600);
  EXPECT_EQ(port->Parity, 0);
  EXPECT_EQ(port->DataBits, 8);
  EXPECT_EQ(port->StopBits, 1);
}

TEST_F(FossilDriverTest, Function00hMasksThePortNumberTheOthersPassItWhole) {
  OpenFossil(9);
  Drivers().SetLineParams(port, 9600, 0, 8, 1);
  Drivers().CharAvailable(port);
  Drivers().TransmitChar(port, 'x');
  EXPECT_EQ(calls.at(0).dx, 1);
  EXPECT_EQ(calls.at(1).dx, 9);
  EXPECT_EQ(calls.at(2).dx, 9);
}

// ---- the register block ------------------------------------------------------------

TEST_F(FossilDriverTest, ACallSetsOnlyItsOwnRegisters) {
  OpenFossil();
  FossilRegisters& regs = FossilDriver().Registers;
  EXPECT_EQ(regs.BX, 0x051B);  // what the initialise call gave back
  regs.SI = 0x5151;
  regs.BP = 0xB0B0;
  Drivers().TransmitChar(port, 'A');
  EXPECT_EQ(Al(0), 'A');
  Drivers().CharAvailable(port);
  // Function 03h sets AH and DX: AL is what function 01h gave back, BX what
  // 04h did, CX and ES:DI what 1Bh was given.
  EXPECT_EQ(Ah(1), 0x03);
  EXPECT_EQ(Al(1), status & 0xFF);
  EXPECT_EQ(calls[1].bx, 0x051B);
  EXPECT_EQ(calls[1].cx, FossilInfoSize);
  EXPECT_EQ(calls[1].si, 0x5151);
  EXPECT_EQ(regs.BP, 0xB0B0);
  EXPECT_EQ(regs.AX, status);
}

// ---- status, transmit, receive -----------------------------------------------------------

class StatusBits : public FossilDriverTest, public ::testing::WithParamInterface<std::uint16_t> {};

TEST_P(StatusBits, ReadinessAndEmptinessFollowBits5And6) {
  OpenFossil();
  status = GetParam();
  const std::uint8_t ah = static_cast<std::uint8_t>(status >> 8);
  EXPECT_EQ(Drivers().TransmitReady(port), (ah & 0x20) != 0);
  EXPECT_EQ(TransmitterEmpty(port), (ah & 0x40) != 0);
  EXPECT_EQ(Drivers().CharAvailable(port), (ah & 0x01) != 0);
  EXPECT_EQ(port->LineStatus, ah);
  EXPECT_EQ(port->ModemStatus, status & 0xFF);
  EXPECT_EQ(CarrierDetected(port), (status & 0x80) != 0);
  for (const auto& r : calls) EXPECT_EQ(r.ax >> 8, 0x03);
}

INSTANTIATE_TEST_SUITE_P(Cases, StatusBits,
                         ::testing::Values(0x0000, 0x2080, 0x4030, 0x6188, 0x01B0));

TEST_F(FossilDriverTest, TransmitWaitsOrNotAsTheOptionSays) {
  OpenFossil();
  status = 0x2180;
  Drivers().TransmitChar(port, 'w');
  EXPECT_EQ(Ah(0), 0x01);
  EXPECT_EQ(port->LineStatus, 0x21);
  ClearPortOptions(port, option::FossilWaitTransmit);
  Drivers().TransmitChar(port, 'n');
  EXPECT_EQ(Ah(1), 0x0B);
  EXPECT_EQ(Al(1), 'n');
  EXPECT_EQ(AsyncError(), 0);
  full = true;
  port->LineStatus = 0x77;
  Drivers().TransmitChar(port, 'l');
  EXPECT_EQ(AsyncError(), 12921);
  EXPECT_EQ(port->LineStatus, 0x77);
}

TEST_F(FossilDriverTest, ReceiveWithNothingWaitingLeavesTheCharacter) {
  OpenFossil();
  status = 0x6080;
  std::uint8_t c = 'k';
  Drivers().ReceiveChar(port, c);
  EXPECT_EQ(AsyncError(), 12922);
  EXPECT_EQ(c, 'k');
  EXPECT_EQ(calls.size(), 1u);  // only the status call
  status = 0x6180;
  receiveAx = 0x0041;
  Drivers().ReceiveChar(port, c);
  EXPECT_EQ(AsyncError(), 0);
  EXPECT_EQ(c, 'A');
  EXPECT_EQ(port->LineStatus, 0);
  receiveAx = 0x8741;  // AH AND 7 = 7: the FOSSIL failed
  Drivers().ReceiveChar(port, c);
  EXPECT_EQ(AsyncError(), 12923);
  EXPECT_EQ(c, 0xFF);
}

TEST_F(FossilDriverTest, PeekOnlyAtPosition1) {
  OpenFossil();
  std::uint8_t c = 'k';
  Drivers().PeekChar(port, c, 2);
  EXPECT_EQ(AsyncError(), 18904);
  EXPECT_EQ(c, 0xFF);
  EXPECT_TRUE(calls.empty());
  peekAx = 0xFFFF;
  c = 'k';
  Drivers().PeekChar(port, c, 1);
  EXPECT_EQ(AsyncError(), 12922);
  EXPECT_EQ(c, 'k');
  peekAx = 0x0050;
  Drivers().PeekChar(port, c, 1);
  EXPECT_EQ(AsyncError(), 0);
  EXPECT_EQ(c, 'P');
  EXPECT_EQ(Ah(1), 0x0C);
}

TEST_F(FossilDriverTest, ErrorCodesAreReducedOnlyAfterAHook) {
  OpenFossil();
  port->ReduceErrorCodes = true;
  std::uint8_t c = 0;
  status = 0x6080;
  Drivers().ReceiveChar(port, c);
  EXPECT_EQ(AsyncError(), 12922);
  static int hooked = 0;
  hooked = 0;
  port->ErrorHook = [](void*, ErrorReport& r) { hooked = r.Code; };
  Drivers().ReceiveChar(port, c);
  EXPECT_EQ(hooked, 12922);
  EXPECT_EQ(AsyncError(), 2922);
}

// ---- what a FOSSIL does not offer, and the slots that do nothing --------------------------

TEST_F(FossilDriverTest, NotOfferedIs18911) {
  OpenFossil();
  bool dtr = false, rts = false;
  Drivers().GetModemLines(port, dtr, rts);
  EXPECT_EQ(AsyncError(), 18911);
  EXPECT_TRUE(dtr && rts);
  AsyncError() = 0;
  Drivers().SendBreak(port);
  EXPECT_EQ(AsyncError(), 18911);
  AsyncError() = 0;
  Drivers().SetFlowChars(port, 1, 2, true);
  EXPECT_EQ(AsyncError(), 18911);
  AsyncError() = 0;
  Drivers().SetPortResources(0, 0x3F8, 4, 0x0C);
  EXPECT_EQ(AsyncError(), 18911);
  SavedStateBytes s{};
  AsyncError() = 0;
  Drivers().ActivatePort(port, true);
  Drivers().DeactivatePort(port, true);
  Drivers().SaveHardwareState(port, s);
  Drivers().RestoreHardwareState(port, s);
  EXPECT_EQ(AsyncError(), 0);
  EXPECT_TRUE(calls.empty());
}

void MarkerKick(PortRef) {}

TEST_F(FossilDriverTest, InstallLeavesKickTransmitterAsItWas) {
  Drivers().KickTransmitter = MarkerKick;
  InstallFossilDriver();
  EXPECT_EQ(Drivers().KickTransmitter, MarkerKick);
  StartSerialLayer();  // the program's order: the UART's stands after it
  InstallFossilDriver();
  EXPECT_NE(Drivers().KickTransmitter, MarkerKick);
  EXPECT_NE(Drivers().KickTransmitter, nullptr);
}

TEST_F(FossilDriverTest, ModemLinesAndFlush) {
  OpenFossil();
  SetDtr(port, true);
  EXPECT_EQ(Ah(0), 0x06);
  EXPECT_EQ(Al(0), 1);
  EXPECT_EQ(port->ModemControl, 0x01);
  SetRts(port, true);
  EXPECT_EQ(Al(1), 1);
  EXPECT_EQ(port->ModemControl, 0x03);
  SetDtr(port, false);
  EXPECT_EQ(Al(2), 0);
  EXPECT_EQ(port->ModemControl, 0x02);
  calls.clear();
  Drivers().FlushBuffers(port, true, true);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(Ah(0), 0x0A);
  EXPECT_EQ(Ah(1), 0x09);
  FlushInput(port);
  EXPECT_EQ(Ah(2), 0x0A);
  DrainOutput(port, 10);
  EXPECT_EQ(AsyncError(), 0);
  EXPECT_EQ(calls.size(), 3u);
}

// ---- flow control ----------------------------------------------------------------------

struct FlowCase {
  bool software;  // SetSoftwareFlow, else SetHardwareFlow
  bool enable;
  std::uint16_t options;
  std::uint8_t softBefore;  // SoftFlowMode before the call
  std::uint8_t hwBefore;    // HwReceiveMask before the call
  std::uint16_t error;
  std::uint8_t al;
};
class Flow : public FossilDriverTest, public ::testing::WithParamInterface<FlowCase> {};

TEST_P(Flow, SendsFunction0FhWithTheBits) {
  OpenFossil();
  const FlowCase& c = GetParam();
  port->SoftFlowMode = c.softBefore;
  port->HwReceiveMask = c.hwBefore;
  if (c.software) {
    Drivers().SetSoftwareFlow(port, c.enable, 100, 50, static_cast<std::uint8_t>(c.options));
  } else {
    Drivers().SetHardwareFlow(port, c.enable, 100, 50, c.options);
  }
  EXPECT_EQ(AsyncError(), c.error);
  if (c.error != 0) {
    EXPECT_TRUE(calls.empty());
    return;
  }
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(Ah(0), 0x0F);
  EXPECT_EQ(Al(0), c.al);
  if (c.software) {
    EXPECT_EQ(port->SoftFlowMode, c.enable ? c.options : 0);
    EXPECT_EQ(Drivers().SoftwareFlowState(port), c.enable && c.options != 0 ? 1 : 0);
  } else {
    EXPECT_EQ(port->HwReceiveMask, c.enable ? 1 : 0);
    EXPECT_EQ(Drivers().HardwareFlowState(port), c.enable ? 1 : 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Flow,
                         ::testing::Values(FlowCase{false, true, 0x0A, 0, 0, 0, 0x02},
                                           FlowCase{false, true, 0xFF, 3, 0, 0, 0x0B},
                                           FlowCase{false, true, 0x0A, 2, 0, 0, 0x03},
                                           FlowCase{false, true, 0x08, 0, 0, 8904, 0},
                                           FlowCase{false, true, 0x05, 0, 0, 8904, 0},
                                           FlowCase{false, false, 0, 1, 1, 0, 0x08},
                                           FlowCase{true, true, 0x03, 0, 0, 0, 0x09},
                                           FlowCase{true, true, 0x02, 0, 1, 0, 0x03},
                                           FlowCase{true, true, 0x01, 0, 0, 0, 0x08},
                                           FlowCase{true, false, 0, 3, 1, 0, 0x02},
                                           FlowCase{true, false, 0, 3, 0, 0, 0x00}));

// ---- buffer status ------------------------------------------------------------------------

struct BufferCase {
  std::uint16_t options;
  std::uint16_t outSize, outFree;
  std::uint16_t receiveFree, transmitFree, receiveUsed, transmitUsed;
};
class Buffers : public FossilDriverTest, public ::testing::WithParamInterface<BufferCase> {};

TEST_P(Buffers, CountsFromTheInformationBlock) {
  OpenFossil();
  const BufferCase& c = GetParam();
  port->Options = c.options;
  SetInfo(2048, 2000, c.outSize, c.outFree, 0xE3);
  std::uint16_t rf = 1, tf = 1, ru = 1, tu = 1;
  Drivers().BufferStatus(port, rf, tf, ru, tu);
  EXPECT_EQ(Ah(0), 0x1B);
  EXPECT_EQ(rf, c.receiveFree);
  EXPECT_EQ(tf, c.transmitFree);
  EXPECT_EQ(ru, c.receiveUsed);
  EXPECT_EQ(tu, c.transmitUsed);
}

INSTANTIATE_TEST_SUITE_P(Cases, Buffers,
                         ::testing::Values(
                             // As opened: 8000h set, 4000h clear: free is 0 or 65535.
                             BufferCase{0xA077, 1024, 1023, 2000, 65535, 48, 0},
                             BufferCase{0xA077, 1024, 1024, 2000, 65535, 48, 0},
                             BufferCase{0xA077, 1000, 911, 2000, 65535, 48, 89},
                             BufferCase{0xA077, 1000, 900, 2000, 0, 48, 100},
                             BufferCase{0xA077, 0, 0, 2000, 0, 48, 0},
                             // 4000h: the FOSSIL's own count, corrected by 8000h.
                             BufferCase{0xE077, 1024, 1023, 2000, 1024, 48, 0},
                             BufferCase{0xE077, 1024, 500, 2000, 500, 48, 524},
                             BufferCase{0x6077, 1024, 1023, 2000, 1023, 48, 1},
                             // Neither.
                             BufferCase{0x2077, 1024, 1023, 2000, 65535, 48, 1},
                             BufferCase{0x2077, 1024, 10, 2000, 0, 48, 1014}));

// ---- through the platform's FOSSIL to the line ----------------------------------------------

TEST_F(SerialTest, ALongTextThroughTheDriverReachesTheLineWholeAndInOrder) {
  Attach(platform::UartVariant::Uart16550A, /*paced=*/true);
  platform::FossilService fossil(m, {{0, 0x3F8, 4}});
  InstallFossilDriver();
  Drivers().OpenPortConfigured(port, 0, 19200, 0, 8, 1, 0, 0, 0xA077);
  ASSERT_EQ(AsyncError(), 0);
  EXPECT_EQ(link.Divisor(), 6u);
  std::string text;
  for (int i = 0; i < 5000; ++i) text += static_cast<char>(' ' + (i * 31 + i / 95) % 95);
  for (char c : text) {
    while (!Drivers().TransmitReady(port)) m.Idle();
    Drivers().TransmitChar(port, static_cast<std::uint8_t>(c));
    ASSERT_EQ(AsyncError(), 0);
  }
  std::uint16_t rf = 0, tf = 0, ru = 0, tu = 0;
  Drivers().BufferStatus(port, rf, tf, ru, tu);
  EXPECT_EQ(tu, fossil.TransmitCount(0));
  for (int i = 0; i < 1'000'000 && !TransmitterEmpty(port); ++i) m.Idle();
  EXPECT_EQ(link.SentText(), text);
  Drivers().BufferStatus(port, rf, tf, ru, tu);
  EXPECT_EQ(tf, 65535);
  EXPECT_EQ(tu, 0);
  EXPECT_EQ(rf, platform::fossil::ReceiveSize);
  Drivers().ClosePort(port);
  chips.clear();
}

}  // namespace
}  // namespace comm
