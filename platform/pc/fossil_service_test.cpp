#include "platform/pc/fossil_service.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "platform/dos/runtime.h"
#include "platform/links/loopback.h"
#include "platform/pc/uart16550.h"

namespace platform {
namespace {

using fossil::RoomToSend;
using fossil::SendEmpty;

std::string LongText(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('!' + (i * 7 + i / 94) % 94);
  return s;
}

// COM1 as the host leaves it (38400 8N1, DTR and RTS up) with the FOSSIL
// loaded for it.
class FossilServiceTest : public ::testing::Test {
 protected:
  explicit FossilServiceTest(bool paced = false, UartVariant variant = UartVariant::Uart16550A) {
    chip = std::make_unique<Uart16550>(m, UartConfig{0x3F8, 4, variant, paced}, &link);
    m.Out(0x3FB, 0x80);
    m.Out(0x3F8, 3);
    m.Out(0x3F9, 0);
    m.Out(0x3FB, 0x03);
    m.Out(0x3FC, 0x03);
    fossil = std::make_unique<FossilService>(m, std::vector<FossilPortSetup>{{0, 0x3F8, 4}});
  }

  Registers Call(std::uint8_t ah, std::uint8_t al = 0, std::uint16_t dx = 0) {
    Registers r;
    r.ax = static_cast<std::uint16_t>(ah << 8 | al);
    r.dx = dx;
    m.Interrupt(0x14, r);
    return r;
  }
  std::uint8_t StatusAh() { return static_cast<std::uint8_t>(Call(0x03).ax >> 8); }
  void Send(std::string_view text) {
    for (char c : text) Call(0x01, static_cast<std::uint8_t>(c));
  }
  // Until the buffer and the chip have sent everything.
  void LetItRun() {
    for (int i = 0; i < 1'000'000 && (StatusAh() & SendEmpty) == 0; ++i) m.Idle();
  }

  Machine m;
  LoopbackLink link;
  std::unique_ptr<Uart16550> chip;
  std::unique_ptr<FossilService> fossil;
};

class PacedFossil : public FossilServiceTest {
 protected:
  PacedFossil() : FossilServiceTest(true) {}
};

// ---- who answers ----------------------------------------------------------------

struct SilentCase {
  bool loaded;
  std::uint16_t dx;
  std::uint8_t ah;
};
class Silent : public ::testing::TestWithParam<SilentCase> {};

TEST_P(Silent, INT14hLeavesEveryRegisterAsItWas) {
  Machine m;
  LoopbackLink link;
  Uart16550 chip(m, UartConfig{}, &link);
  std::unique_ptr<FossilService> fossil;
  if (GetParam().loaded) {
    fossil = std::make_unique<FossilService>(m, std::vector<FossilPortSetup>{{0, 0x3F8, 4}});
  }
  Registers r;
  r.ax = static_cast<std::uint16_t>(GetParam().ah << 8 | 0x5A);
  r.bx = 0x1111;
  r.cx = 0x2222;
  r.dx = GetParam().dx;
  r.di = 0x3333;
  r.es = 0x4444;
  const Registers before = r;
  m.Interrupt(0x14, r);
  EXPECT_EQ(r.ax, before.ax);
  EXPECT_EQ(r.bx, before.bx);
  EXPECT_EQ(r.cx, before.cx);
  EXPECT_EQ(r.dx, before.dx);
  EXPECT_EQ(r.di, before.di);
  EXPECT_EQ(r.es, before.es);
  if (fossil) {
    EXPECT_EQ(fossil->Calls(), 0u);
  }
  EXPECT_EQ(chip.InterruptEnable(), 0);  // nobody touched the chip
}

INSTANTIATE_TEST_SUITE_P(Cases, Silent,
                         ::testing::Values(SilentCase{false, 0, 0x04}, SilentCase{false, 0, 0x03},
                                           SilentCase{true, 1, 0x04}, SilentCase{true, 7, 0x00},
                                           SilentCase{true, 0x0100, 0x04}));

TEST_F(FossilServiceTest, InitialiseAnswersTheSignatureAndTakesTheChipOver) {
  const Registers r = Call(0x04);
  EXPECT_EQ(r.ax, fossil::Signature);
  EXPECT_EQ(r.bx, fossil::InitialiseBx);
  EXPECT_EQ(fossil->Calls(), 1u);
  EXPECT_EQ(m.HandlerName(m.GetVector(0x0C)), "fossil.irq_com1");
  EXPECT_EQ(chip->InterruptEnable(), 0x0D);  // the transmitter's only while sending
  EXPECT_TRUE(chip->ModemControl() & mcr::Out2);
  EXPECT_TRUE(chip->FifoEnabled());
  EXPECT_EQ(m.In(0x21) & 0x10, 0);  // IRQ 4 unmasked
  EXPECT_TRUE(link.Dtr());
}

TEST_F(FossilServiceTest, DeinitialiseGivesTheChipBack) {
  const FarPointer bios = m.GetVector(0x0C);
  Call(0x04);
  Call(0x05);
  EXPECT_EQ(m.GetVector(0x0C), bios);
  EXPECT_EQ(chip->InterruptEnable(), 0);
  EXPECT_FALSE(chip->ModemControl() & mcr::Out2);
  EXPECT_EQ(m.In(0x21) & 0x10, 0x10);
}

TEST_F(FossilServiceTest, UnloadingPutsINT14hBack) {
  const FarPointer before = m.GetVector(0x14);
  ASSERT_EQ(m.HandlerName(before), "fossil.int14");
  Call(0x04);
  fossil.reset();
  EXPECT_EQ(m.HandlerName(m.GetVector(0x14)), "bios.iret");
  EXPECT_EQ(m.HandlerName(m.GetVector(0x0C)), "bios.irq_master");
}

// ---- line ---------------------------------------------------------------------------

struct LineCase {
  std::uint8_t params;
  std::uint32_t divisor;
  std::uint8_t lcr;
};
class LineParams : public FossilServiceTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineParams, Function00hProgramsTheChip) {
  Call(0x04);
  const std::uint16_t before = GetParam().params;  // AH 00h, AL the byte
  const Registers r = Call(0x00, GetParam().params);
  EXPECT_NE(r.ax, before);  // the status comes back in AX
  EXPECT_EQ(r.ax >> 8 & (RoomToSend | SendEmpty), RoomToSend | SendEmpty);
  EXPECT_EQ(chip->Divisor(), GetParam().divisor);
  EXPECT_EQ(chip->LineControl(), GetParam().lcr);
  EXPECT_EQ(link.Divisor(), GetParam().divisor);
}

INSTANTIATE_TEST_SUITE_P(Cases, LineParams,
                         ::testing::Values(LineCase{0xE3, 12, 0x03},   // 9600 N81
                                           LineCase{0xFB, 12, 0x1B},   // 9600 E81
                                           LineCase{0x0B, 6, 0x0B},    // 19200 O81
                                           LineCase{0x27, 3, 0x07},    // 38400 N82
                                           LineCase{0x42, 384, 0x02},  // 300 N71
                                           LineCase{0xB0, 48,
                                                    0x00},  // 2400 N51 (parity code 2: none)
                                           LineCase{0x63, 192, 0x03}));  // 600

TEST(FossilLoad, TheLineAsTheHostLeftItIsInTheInformationByte) {
  struct Row {
    std::uint16_t divisor;
    std::uint8_t lcr;
    std::uint8_t params;
  };
  for (const Row row :
       {Row{3, 0x03, 0x23}, Row{12, 0x1B, 0xFB}, Row{2, 0x03, 0x23}, Row{1047, 0x07, 0x47}}) {
    Machine m;
    LoopbackLink link;
    Uart16550 chip(m, UartConfig{}, &link);
    m.Out(0x3FB, 0x80);
    m.Out(0x3F8, static_cast<std::uint8_t>(row.divisor & 0xFF));
    m.Out(0x3F9, static_cast<std::uint8_t>(row.divisor >> 8));
    m.Out(0x3FB, row.lcr);
    FossilService fossil(m, {{0, 0x3F8, 4}});
    std::array<std::uint8_t, 21> info{};
    const FarPointer at = m.DataAddress(info.data(), 21);
    Registers r;
    r.ax = 0x1B00;
    r.cx = 21;
    r.es = at.segment;
    r.di = at.offset;
    m.Interrupt(0x14, r);
    EXPECT_EQ(info[18], row.params) << row.divisor;
    EXPECT_EQ(chip.Divisor(), row.divisor);  // reading it changed nothing
  }
}

// ---- status, transmit, receive -------------------------------------------------------

TEST_F(FossilServiceTest, StatusShowsBuffersAndModemLines) {
  Call(0x04);
  Registers r = Call(0x03);
  EXPECT_EQ(r.ax, (RoomToSend | SendEmpty) << 8 | 0xB8);  // DCD, DSR, CTS, bit 3
  link.SetCarrier(false);
  link.ScriptReceive("x");
  r = Call(0x03);
  EXPECT_EQ(r.ax, (fossil::DataWaiting | RoomToSend | SendEmpty) << 8 | 0x38);
}

TEST_F(FossilServiceTest, ErrorsAreReportedOnceByTheNextStatus) {
  Call(0x04);
  link.ScriptReceive('a', line_error::Parity);
  EXPECT_EQ(StatusAh() & 0x1F, fossil::DataWaiting | fossil::ParityError);
  EXPECT_EQ(StatusAh() & 0x1F, fossil::DataWaiting);
}

TEST_F(FossilServiceTest, ReceiveAndPeek) {
  Call(0x04);
  EXPECT_EQ(Call(0x0C).ax, 0xFFFF);
  link.ScriptReceive("AB");
  EXPECT_EQ(Call(0x0C).ax, 'A');
  EXPECT_EQ(fossil->ReceiveCount(0), 2u);
  EXPECT_EQ(Call(0x02).ax, 'A');
  EXPECT_EQ(Call(0x0C).ax, 'B');
  EXPECT_EQ(Call(0x02).ax, 'B');
  EXPECT_EQ(Call(0x0C).ax, 0xFFFF);
}

// The caller, typing at a moment of the machine's time.
class Typist final : public Device {
 public:
  Typist(LoopbackLink& link, TimeNs at, std::string text) : link_(link), at_(at), text_(text) {}
  std::uint8_t In(std::uint16_t) override { return 0xFF; }
  void Out(std::uint16_t, std::uint8_t) override {}
  TimeNs NextEvent() const override { return done_ ? Never : at_; }
  void Advance(TimeNs now) override {
    if (!done_ && now >= at_) {
      done_ = true;
      link_.ScriptReceive(text_);
    }
  }

 private:
  LoopbackLink& link_;
  TimeNs at_;
  std::string text_;
  bool done_ = false;
};

TEST_F(FossilServiceTest, ReceiveWaitsForTheCharacter) {
  Call(0x04);
  Typist typist(link, m.Now() + NsPerSecond, "Z");
  m.Claim(0x300, 1, &typist);
  EXPECT_EQ(Call(0x02).ax, 'Z');
  EXPECT_GE(m.Now(), NsPerSecond);
  m.Unclaim(&typist);
}

TEST_F(FossilServiceTest, PurgeInputEmptiesTheReceiveBuffer) {
  Call(0x04);
  link.ScriptReceive("hello");
  Call(0x0A);
  EXPECT_EQ(fossil->ReceiveCount(0), 0u);
  EXPECT_EQ(StatusAh() & fossil::DataWaiting, 0);
}

TEST_F(FossilServiceTest, FullReceiveBufferDropsAndReportsOverrun) {
  Call(0x04);
  link.ScriptReceive(LongText(fossil::ReceiveSize + 10));
  EXPECT_EQ(fossil->ReceiveCount(0), fossil::ReceiveSize);
  EXPECT_TRUE(StatusAh() & fossil::Overrun);
  EXPECT_EQ(Call(0x02).ax, static_cast<std::uint8_t>(LongText(1)[0]));
}

TEST_F(FossilServiceTest, TransmitReachesTheLine) {
  Call(0x04);
  const Registers r = Call(0x01, 'H');
  EXPECT_EQ(r.ax >> 8 & RoomToSend, RoomToSend);
  EXPECT_EQ(Call(0x0B, 'i').ax, 1);
  EXPECT_EQ(link.SentText(), "Hi");
}

TEST_F(PacedFossil, ALongTextWaitsForRoomAndArrivesWholeAndInOrder) {
  Call(0x04);
  Call(0x00, 0xE3);
  const std::string text = LongText(3 * fossil::TransmitSize + 17);
  Send(text);
  LetItRun();
  EXPECT_EQ(link.SentText(), text);
  EXPECT_EQ(StatusAh() & SendEmpty, SendEmpty);
}

TEST_F(PacedFossil, TransmitWithoutWaitingRefusesWhenFull) {
  Call(0x04);
  Call(0x00, 0x43);  // 300 baud: nothing much leaves while the buffer fills
  std::string accepted;
  for (std::size_t i = 0; i < 2 * fossil::TransmitSize; ++i) {
    const auto c = static_cast<std::uint8_t>('a' + i % 26);
    if (Call(0x0B, c).ax == 0) break;
    accepted += static_cast<char>(c);
  }
  EXPECT_EQ(fossil->TransmitCount(0), fossil::TransmitSize);
  EXPECT_EQ(StatusAh() & (RoomToSend | SendEmpty), 0);
  EXPECT_GE(accepted.size(), fossil::TransmitSize);
  LetItRun();
  EXPECT_EQ(link.SentText(), accepted);
}

TEST_F(PacedFossil, PurgeOutputDropsWhatWaits) {
  Call(0x04);
  Call(0x00, 0x43);
  for (int i = 0; i < 100; ++i) Call(0x0B, 'x');
  Call(0x09);
  EXPECT_EQ(fossil->TransmitCount(0), 0u);
  LetItRun();
  EXPECT_LT(link.SentCount(), 100u);
}

TEST_F(FossilServiceTest, DtrFollowsFunction06h) {
  Call(0x04);
  Call(0x06, 0);
  EXPECT_FALSE(link.Dtr());
  EXPECT_TRUE(link.Rts());
  Call(0x06, 1);
  EXPECT_TRUE(link.Dtr());
}

// ---- flow control ------------------------------------------------------------------------

TEST_F(FossilServiceTest, RtsCtsHoldsSendingWhileCtsIsOff) {
  Call(0x04);
  Call(0x0F, fossil::RtsCts);
  link.SetCts(false);
  Send("held");
  EXPECT_EQ(link.SentText(), "");
  EXPECT_EQ(fossil->TransmitCount(0), 4u);
  link.SetCts(true);
  EXPECT_EQ(link.SentText(), "held");
}

TEST_F(FossilServiceTest, RtsCtsDropsRtsWhenTheReceiveBufferFills) {
  Call(0x04);
  Call(0x0F, fossil::RtsCts);
  link.ScriptReceive(LongText(fossil::ReceiveSize / 4 * 3));
  EXPECT_FALSE(link.Rts());
  Call(0x0A);
  EXPECT_TRUE(link.Rts());
}

TEST_F(FossilServiceTest, ObeyXoffHoldsUntilXon) {
  Call(0x04);
  Call(0x0F, fossil::ObeyXoff);
  link.ScriptReceive(fossil::Xoff);
  m.AdvanceTime(NsPerSecond / 100);  // the FIFO's time-out brings it to the handler
  Send("wait");
  EXPECT_EQ(link.SentText(), "");
  link.ScriptReceive(fossil::Xon);
  m.AdvanceTime(NsPerSecond / 100);
  EXPECT_EQ(link.SentText(), "wait");
  EXPECT_EQ(fossil->ReceiveCount(0), 0u);  // flow characters are not data
}

TEST_F(FossilServiceTest, SendXoffWhenFullAndXonWhenDrained) {
  Call(0x04);
  Call(0x0F, fossil::SendXoff);
  link.ScriptReceive(LongText(fossil::ReceiveSize / 4 * 3));
  EXPECT_EQ(link.SentText(), "\x13");
  Call(0x0A);
  EXPECT_EQ(link.SentText(), "\x13\x11");
}

TEST_F(FossilServiceTest, FlowOffReleasesAHold) {
  Call(0x04);
  Call(0x0F, fossil::ObeyXoff);
  link.ScriptReceive(fossil::Xoff);
  m.AdvanceTime(NsPerSecond / 100);
  Send("go");
  Call(0x0F, 0);
  EXPECT_EQ(link.SentText(), "go");
}

// ---- driver information ----------------------------------------------------------------

TEST_F(PacedFossil, InformationBlockTellsTheTruth) {
  Call(0x04);
  Call(0x00, 0x43);
  link.ScriptReceive("12345");
  m.AdvanceTime(NsPerSecond);  // five characters at 300 baud
  for (int i = 0; i < 300; ++i) Call(0x0B, 'q');
  std::array<std::uint8_t, 21> info;
  info.fill(0xFF);
  const FarPointer at = m.DataAddress(info.data(), 21);
  Registers r;
  r.ax = 0x1B00;
  r.cx = 21;
  r.es = at.segment;
  r.di = at.offset;
  m.Interrupt(0x14, r);
  auto word = [&info](int o) { return info[o] | info[o + 1] << 8; };
  EXPECT_EQ(r.ax, fossil::InfoSize);
  EXPECT_EQ(word(0), fossil::InfoSize);
  EXPECT_EQ(word(8), fossil::ReceiveSize);
  EXPECT_EQ(word(10), fossil::ReceiveSize - 5);
  EXPECT_EQ(word(12), fossil::TransmitSize);
  EXPECT_EQ(word(14), fossil::TransmitSize - fossil->TransmitCount(0));
  EXPECT_LT(fossil->TransmitCount(0), 300u);  // the chip has taken some
  EXPECT_GT(fossil->TransmitCount(0), 250u);
  EXPECT_EQ(info[18], 0x43);
  EXPECT_EQ(info[19], 0xFF);  // beyond the structure: untouched
  EXPECT_EQ(info[20], 0xFF);
  const FarPointer ident{static_cast<std::uint16_t>(word(4)), static_cast<std::uint16_t>(word(6))};
  const std::uint8_t* name = m.DataAt(ident, 8);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(name), 8), "kelvarin");
}

TEST_F(FossilServiceTest, InformationCutToTheRoomGivenAndNeverToUnmappedMemory) {
  std::array<std::uint8_t, 4> small;
  small.fill(0xFF);
  const FarPointer at = m.DataAddress(small.data(), 4);
  Registers r;
  r.ax = 0x1B00;
  r.cx = 4;
  r.es = at.segment;
  r.di = at.offset;
  m.Interrupt(0x14, r);
  EXPECT_EQ(r.ax, 4);
  EXPECT_EQ(small[0], fossil::InfoSize);
  r.ax = 0x1B00;
  r.cx = 21;  // more than the block holds
  m.Interrupt(0x14, r);
  EXPECT_EQ(r.ax, 0);
}

}  // namespace
}  // namespace platform
