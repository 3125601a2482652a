#include "platform/pc/uart16550.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/links/loopback.h"

namespace platform {
namespace {

constexpr std::uint16_t Base = 0x3F8;

class UartTest : public ::testing::Test {
 protected:
  void Make(UartVariant variant, bool paced = false) {
    uart.reset();
    uart = std::make_unique<Uart16550>(m, UartConfig{Base, 4, variant, paced}, &link);
  }
  std::uint8_t in(std::uint8_t reg) { return m.In(static_cast<std::uint16_t>(Base + reg)); }
  void out(std::uint8_t reg, std::uint8_t v) { m.Out(static_cast<std::uint16_t>(Base + reg), v); }
  void SetDivisor(std::uint16_t divisor, std::uint8_t format) {
    out(uart_reg::Lcr, lcr::Dlab);
    out(uart_reg::Dll, static_cast<std::uint8_t>(divisor & 0xFF));
    out(uart_reg::Dlm, static_cast<std::uint8_t>(divisor >> 8));
    out(uart_reg::Lcr, format);
  }
  std::uint8_t Cause() { return static_cast<std::uint8_t>(in(uart_reg::Iir)&0x0F); }

  Machine m;
  LoopbackLink link;
  std::unique_ptr<Uart16550> uart;
};

// ---- a line that holds bytes of its own -------------------------------------------

// A socket's or a terminal's queue: the chip's TEMT waits for it too.
class QueuingLink final : public Link {
 public:
  bool Transmit(std::uint8_t byte) override {
    sent.push_back(static_cast<char>(byte));
    return true;
  }
  bool Receive(std::uint8_t& /*byte*/, std::uint8_t& /*errors*/) override { return false; }
  std::uint8_t ModemLines() override { return msr::Dcd | msr::Dsr | msr::Cts; }
  void SetModemControl(bool /*dtr*/, bool /*rts*/) override {}
  bool Drained() override {
    ++asked;
    return drained;
  }
  bool Queues() const override { return true; }
  // What a line that queues says when it starts or stops holding bytes.
  void Hold(bool holding) { SetHolding(holding); }
  std::string sent;
  bool drained = false;
  int asked = 0;
};

// Such a line needs no general path for its accesses (only its LSR read
// asks the line): the chip answers it as it does a loopback until a trace
// or DLAB asks for more, and TEMT follows the line all the same.
TEST(UartQueuingLine, TakesTheFastPathAndTemtWaitsForTheLine) {
  Machine m;
  QueuingLink link;
  Uart16550 uart(m, UartConfig{Base, 4, UartVariant::Uart16550A, false}, &link);
  const auto lsrPort = static_cast<std::uint16_t>(Base + uart_reg::Lsr);
  EXPECT_FALSE(uart.OnGeneralPath());
  m.Out(Base + uart_reg::Thr, 'x');
  EXPECT_EQ(link.sent, "x");
  EXPECT_EQ(m.In(lsrPort) & (lsr::Thre | lsr::Temt), lsr::Thre);
  EXPECT_EQ(link.asked, 1);
  link.drained = true;
  EXPECT_EQ(m.In(lsrPort) & (lsr::Thre | lsr::Temt), lsr::Thre | lsr::Temt);
  m.Out(Base + uart_reg::Lcr, lcr::Dlab);
  EXPECT_TRUE(uart.OnGeneralPath());
  m.Out(Base + uart_reg::Lcr, 0x03);
  EXPECT_FALSE(uart.OnGeneralPath());
  link.drained = false;
  EXPECT_EQ(m.In(lsrPort) & (lsr::Thre | lsr::Temt), lsr::Thre);
}

// A line that says it holds bytes clears TEMT without a call per LSR read.
// A read that found the chip's own transmitter empty is the door asking
// whether the caller has everything: the line is asked at the next poll,
// so that it reports when it has emptied; a read that found the
// transmitter busy, or one before the chip handed over another byte, asks
// nothing.
TEST(UartQueuingLine, AHeldLineIsAskedAtThePollWhatItsLsrReadsAsked) {
  struct Case {
    const char* name;
    bool readAfterTheByte;
    bool anotherByteAfterTheRead;
    int askedAtThePoll;
  };
  for (const Case& c :
       {Case{"read, then poll", true, false, 1}, Case{"no read before the poll", false, false, 0},
        Case{"a byte after the read", true, true, 0}}) {
    SCOPED_TRACE(c.name);
    Machine m;
    QueuingLink link;
    Uart16550 uart(m, UartConfig{Base, 4, UartVariant::Uart16550A, false}, &link);
    const auto lsrPort = static_cast<std::uint16_t>(Base + uart_reg::Lsr);
    m.Out(Base + uart_reg::Thr, 'x');
    link.Hold(true);
    if (c.readAfterTheByte) {
      EXPECT_EQ(m.In(lsrPort) & (lsr::Thre | lsr::Temt), lsr::Thre);
    }
    if (c.anotherByteAfterTheRead) m.Out(Base + uart_reg::Thr, 'y');
    EXPECT_EQ(link.asked, 0);
    uart.Poll();
    EXPECT_EQ(link.asked, c.askedAtThePoll);
    // Emptied, the line is asked by the read itself again.
    link.Hold(false);
    link.drained = true;
    EXPECT_EQ(m.In(lsrPort) & (lsr::Thre | lsr::Temt), lsr::Thre | lsr::Temt);
    EXPECT_EQ(link.asked, c.askedAtThePoll + 1);
  }
}

// ---- divisor and format --------------------------------------------------------

struct FormatCase {
  std::uint16_t divisor;
  std::uint8_t lcr;
  TimeNs charTime;
};
class UartFormat : public UartTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(UartFormat, DlabReachesTheDivisorAndTimesTheCharacter) {
  Make(UartVariant::Uart16550A);
  out(uart_reg::Ier, 0x05);
  SetDivisor(GetParam().divisor, GetParam().lcr);
  EXPECT_EQ(in(uart_reg::Lcr), GetParam().lcr);
  EXPECT_EQ(in(uart_reg::Ier), 0x05);  // DLAB off: IER again, untouched by DLM
  out(uart_reg::Lcr, static_cast<std::uint8_t>(GetParam().lcr | lcr::Dlab));
  EXPECT_EQ(in(uart_reg::Dll), GetParam().divisor & 0xFF);
  EXPECT_EQ(in(uart_reg::Dlm), GetParam().divisor >> 8);
  out(uart_reg::Lcr, GetParam().lcr);
  const std::uint32_t effective = GetParam().divisor == 0 ? 65536 : GetParam().divisor;
  EXPECT_EQ(uart->Divisor(), effective);
  EXPECT_EQ(link.Divisor(), effective);
  EXPECT_EQ(link.LineFormat(), GetParam().lcr & 0x3F);
  EXPECT_EQ(uart->CharTime(), GetParam().charTime);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UartFormat,
    ::testing::Values(FormatCase{12, 0x03, 1'041'666},       // 9600 8N1: 10 bits
                      FormatCase{3, 0x03, 260'416},          // 38400 8N1
                      FormatCase{1, 0x07, 95'486},           // 115200 8N2: 11 bits
                      FormatCase{1, 0x1B, 95'486},           // 115200 8E1: 11 bits
                      FormatCase{3, 0x00, 182'291},          // 5N1: 7 bits
                      FormatCase{3, 0x04, 195'312},          // 5N1.5: 7.5 bits
                      FormatCase{0, 0x03, 5'688'888'888}));  // divisor 0 counts as 65536

// ---- bits that read 0, scratch, FIFO bits by variant --------------------------------

TEST_F(UartTest, UnusedBitsReadZero) {
  Make(UartVariant::Uart16550A);
  out(uart_reg::Ier, 0xFF);
  EXPECT_EQ(in(uart_reg::Ier), 0x0F);
  out(uart_reg::Mcr, 0xE3);
  EXPECT_EQ(in(uart_reg::Mcr), 0x03);
  for (int fcrValue : {0x00, 0xC1}) {
    out(uart_reg::Fcr, static_cast<std::uint8_t>(fcrValue));
    EXPECT_EQ(in(uart_reg::Iir)&0x30, 0);
  }
}

struct VariantCase {
  UartVariant variant;
  std::uint8_t scratchReadsBack;
  std::uint8_t iirFifoBits;
};
class UartVariants : public UartTest, public ::testing::WithParamInterface<VariantCase> {};

TEST_P(UartVariants, ScratchAndFifoBits) {
  Make(GetParam().variant);
  out(uart_reg::Scr, 0xF0);
  EXPECT_EQ(in(uart_reg::Scr), GetParam().scratchReadsBack);
  EXPECT_EQ(in(uart_reg::Iir), iir::NonePending);
  out(uart_reg::Fcr, 0xC1);
  EXPECT_EQ(in(uart_reg::Iir), iir::NonePending | GetParam().iirFifoBits);
  out(uart_reg::Fcr, 0x00);
  EXPECT_EQ(in(uart_reg::Iir), iir::NonePending);
}

INSTANTIATE_TEST_SUITE_P(Cases, UartVariants,
                         ::testing::Values(VariantCase{UartVariant::Uart8250, 0xFF, 0x00},
                                           VariantCase{UartVariant::Uart16450, 0xF0, 0x00},
                                           VariantCase{UartVariant::Uart16550, 0xF0, 0x80},
                                           VariantCase{UartVariant::Uart16550A, 0xF0, 0xC0}));

TEST_F(UartTest, NoChipReadsFloatingBus) {
  for (std::uint8_t reg = 0; reg < 8; ++reg) EXPECT_EQ(in(reg), 0xFF) << int{reg};
}

// ---- interrupt identification ----------------------------------------------------------

TEST_F(UartTest, CausesComeInPriorityOrderAndEachIsClearedByItsOwnRead) {
  Make(UartVariant::Uart16450);
  out(uart_reg::Mcr, mcr::Out2);
  link.ScriptReceive('x', line_error::Parity);
  link.SetCts(false);
  out(uart_reg::Ier, 0x0F);
  struct Step {
    std::uint8_t cause;
    std::uint8_t clearingRead;
  };
  const std::vector<Step> steps = {{iir::LineStatus, uart_reg::Lsr},
                                   {iir::ReceivedData, uart_reg::Rbr},
                                   {iir::TransmitEmpty, uart_reg::Iir},
                                   {iir::ModemStatus, uart_reg::Msr},
                                   {iir::NonePending, uart_reg::Iir}};
  for (const Step& s : steps) {
    EXPECT_EQ(in(uart_reg::Iir)&0x0F, s.cause);
    EXPECT_EQ(uart->IrqLevel(), s.cause != iir::NonePending);
    if (s.clearingRead != uart_reg::Iir) in(s.clearingRead);
  }
}

TEST_F(UartTest, IirReadsOtherThanTransmitEmptyClearNothing) {
  Make(UartVariant::Uart16450);
  link.ScriptReceive("a");
  out(uart_reg::Ier, ier::ReceivedData);
  EXPECT_EQ(Cause(), iir::ReceivedData);
  EXPECT_EQ(Cause(), iir::ReceivedData);
  EXPECT_EQ(in(uart_reg::Rbr), 'a');
  EXPECT_EQ(Cause(), iir::NonePending);
}

TEST_F(UartTest, TransmitEmptyIsRaisedAgainByEveryIerWriteWithBit1) {
  Make(UartVariant::Uart16450);
  EXPECT_EQ(Cause(), iir::NonePending);  // nothing before the bit is written
  out(uart_reg::Ier, ier::TransmitEmpty);
  EXPECT_EQ(Cause(), iir::TransmitEmpty);
  EXPECT_EQ(Cause(), iir::NonePending);  // the IIR read took it
  out(uart_reg::Ier, ier::TransmitEmpty);
  EXPECT_EQ(Cause(), iir::TransmitEmpty);
  out(uart_reg::Ier, 0x00);
  EXPECT_EQ(Cause(), iir::NonePending);
  out(uart_reg::Ier, ier::ReceivedData);  // without bit 1 nothing is raised
  EXPECT_EQ(Cause(), iir::NonePending);
}

TEST_F(UartTest, ThrAndShiftRegisterAreDoubleBuffered) {
  Make(UartVariant::Uart16450, /*paced=*/true);
  SetDivisor(12, 0x03);
  const TimeNs ct = uart->CharTime();
  out(uart_reg::Ier, ier::TransmitEmpty);
  EXPECT_EQ(Cause(), iir::TransmitEmpty);
  out(uart_reg::Thr, 'A');  // straight into the shift register: THR empty again
  EXPECT_EQ(in(uart_reg::Lsr)&0x60, lsr::Thre);
  EXPECT_EQ(Cause(), iir::TransmitEmpty);
  out(uart_reg::Thr, 'B');  // waits in THR; the write took the cause
  EXPECT_EQ(in(uart_reg::Lsr)&0x60, 0);
  EXPECT_EQ(Cause(), iir::NonePending);
  m.AdvanceTime(ct - 1);
  EXPECT_EQ(link.SentText(), "");
  m.AdvanceTime(1);
  EXPECT_EQ(link.SentText(), "A");
  EXPECT_EQ(in(uart_reg::Lsr)&0x60, lsr::Thre);
  EXPECT_EQ(Cause(), iir::TransmitEmpty);
  m.AdvanceTime(ct);
  EXPECT_EQ(link.SentText(), "AB");
  EXPECT_EQ(in(uart_reg::Lsr)&0x60, lsr::Thre | lsr::Temt);
}

TEST_F(UartTest, UnpacedTransmitterIsEmptyAtOnce) {
  Make(UartVariant::Uart16550A);
  for (char c : std::string("hello")) {
    out(uart_reg::Thr, static_cast<std::uint8_t>(c));
    EXPECT_EQ(in(uart_reg::Lsr)&0x60, lsr::Thre | lsr::Temt);
  }
  EXPECT_EQ(link.SentText(), "hello");
}

// ---- line status --------------------------------------------------------------------------

struct LineErrorCase {
  std::uint8_t errors;
  std::uint8_t lsrSeen;
};
class UartLineErrors : public UartTest, public ::testing::WithParamInterface<LineErrorCase> {};

TEST_P(UartLineErrors, ErrorBitsAreClearedByTheLsrRead) {
  Make(UartVariant::Uart16550A);
  out(uart_reg::Fcr, 0x01);
  link.ScriptReceive('z', GetParam().errors);
  EXPECT_EQ(in(uart_reg::Lsr)&0x9F, GetParam().lsrSeen | lsr::DataReady);
  EXPECT_EQ(in(uart_reg::Lsr)&0x9F, lsr::DataReady);
  EXPECT_EQ(in(uart_reg::Rbr), 'z');
  EXPECT_EQ(in(uart_reg::Lsr)&0x9F, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, UartLineErrors,
                         ::testing::Values(LineErrorCase{line_error::Parity, 0x84},
                                           LineErrorCase{line_error::Framing, 0x88},
                                           LineErrorCase{line_error::Break, 0x90},
                                           LineErrorCase{0, 0x00}));

TEST_F(UartTest, PacedReceiverOverrunsAn8250ThatIsNotRead) {
  Make(UartVariant::Uart16450, /*paced=*/true);
  SetDivisor(12, 0x03);
  link.ScriptReceive("ab");
  m.AdvanceTime(2 * uart->CharTime());
  EXPECT_EQ(in(uart_reg::Lsr)&0x03, lsr::DataReady | lsr::Overrun);
  EXPECT_EQ(in(uart_reg::Rbr), 'b');  // the second character took the RBR
  EXPECT_EQ(in(uart_reg::Lsr)&0x03, 0);
}

TEST_F(UartTest, PacedReceiverOverrunKeepsTheFullFifo) {
  Make(UartVariant::Uart16550A, /*paced=*/true);
  SetDivisor(1, 0x03);
  out(uart_reg::Fcr, 0xC1);
  std::string bytes;
  for (int i = 0; i < 17; ++i) bytes += static_cast<char>('A' + i);
  link.ScriptReceive(bytes);
  m.AdvanceTime(17 * uart->CharTime());
  EXPECT_EQ(uart->ReceiveCount(), 16u);
  EXPECT_EQ(in(uart_reg::Lsr)&lsr::Overrun, lsr::Overrun);
  std::string got;
  for (int i = 0; i < 16; ++i) got += static_cast<char>(in(uart_reg::Rbr));
  EXPECT_EQ(got, bytes.substr(0, 16));
}

// ---- FIFO -----------------------------------------------------------------------------------

struct TriggerCase {
  std::uint8_t fcr;
  std::size_t trigger;
};
class UartTriggers : public UartTest, public ::testing::WithParamInterface<TriggerCase> {};

TEST_P(UartTriggers, ReceivedDataAtTheTriggerAndTimeOutBelowIt) {
  Make(UartVariant::Uart16550A);
  SetDivisor(3, 0x03);
  out(uart_reg::Fcr, GetParam().fcr);
  out(uart_reg::Ier, ier::ReceivedData);
  const std::size_t trigger = GetParam().trigger;
  link.ScriptReceive(std::string(trigger - 1, 'q'));
  EXPECT_EQ(Cause(), iir::NonePending);
  link.ScriptReceive("r");
  EXPECT_EQ(Cause(), iir::ReceivedData);
  if (trigger > 1) {
    in(uart_reg::Rbr);  // below the trigger again
    EXPECT_EQ(Cause(), iir::NonePending);
    m.AdvanceTime(4 * uart->CharTime() - 1);
    EXPECT_EQ(Cause(), iir::NonePending);
    m.AdvanceTime(1);
    EXPECT_EQ(Cause(), iir::CharTimeout);
    EXPECT_EQ(in(uart_reg::Iir), 0xCC);
    in(uart_reg::Rbr);  // a read restarts the time-out
    EXPECT_EQ(Cause(), iir::NonePending);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UartTriggers,
                         ::testing::Values(TriggerCase{0x01, 1}, TriggerCase{0x41, 4},
                                           TriggerCase{0x81, 8}, TriggerCase{0xC1, 14}));

TEST_F(UartTest, ChangingFcrBit0EmptiesTheFifos) {
  Make(UartVariant::Uart16550A);
  out(uart_reg::Fcr, 0xC1);
  link.ScriptReceive("12345");
  EXPECT_EQ(uart->ReceiveCount(), 5u);
  out(uart_reg::Fcr, 0xC1);  // bit 0 unchanged: kept
  EXPECT_EQ(uart->ReceiveCount(), 5u);
  out(uart_reg::Fcr, 0x00);
  EXPECT_EQ(uart->ReceiveCount(), 0u);
  EXPECT_EQ(in(uart_reg::Lsr)&lsr::DataReady, 0);
  link.ScriptReceive("6");
  out(uart_reg::Fcr, 0x01);
  EXPECT_EQ(uart->ReceiveCount(), 0u);
}

TEST_F(UartTest, FcrIsIgnoredWithoutAFifo) {
  Make(UartVariant::Uart16450);
  out(uart_reg::Fcr, 0xC1);
  EXPECT_FALSE(uart->FifoEnabled());
  link.ScriptReceive("ab");
  EXPECT_EQ(uart->ReceiveCount(), 1u);  // one RBR, the far end waits
}

// ---- OUT2 and the 8259 ------------------------------------------------------------------------

TEST_F(UartTest, Out2GatesTheIrqLine) {
  Make(UartVariant::Uart16550A);
  out(uart_reg::Ier, ier::TransmitEmpty);
  EXPECT_FALSE(uart->IrqLevel());
  EXPECT_EQ(m.MasterPic().Irr() & 0x10, 0);
  out(uart_reg::Mcr, mcr::Out2);
  EXPECT_TRUE(uart->IrqLevel());
  EXPECT_EQ(m.MasterPic().Irr() & 0x10, 0x10);  // latched although IRQ 4 is masked
  out(uart_reg::Mcr, 0);
  EXPECT_FALSE(uart->IrqLevel());
}

// A change the outside world makes is taken at once; one the link makes
// while it takes a character from the THR write waits for the write to end.
TEST_F(UartTest, LinkNewsInterruptsOutsideAnAccessAndAfterOneInside) {
  Make(UartVariant::Uart16550A);
  std::vector<std::string> log;
  m.SetVector(0x0C, m.RegisterHandler("test.com1", [&](Registers&) {
    log.push_back("handler");
    in(uart_reg::Msr);
    m.Out(0x20, pic::NonSpecificEoi);
  }));
  out(uart_reg::Mcr, mcr::Out2);
  out(uart_reg::Ier, ier::ModemStatus);
  m.Out(0x21, static_cast<std::uint8_t>(m.MasterPic().Imr() & ~0x10));
  link.SetCarrier(false);
  EXPECT_EQ(log, std::vector<std::string>{"handler"});
  link.OnTransmit([&](std::uint8_t) {
    link.SetCts(false);
    log.push_back("link done");
  });
  out(uart_reg::Thr, 'x');
  EXPECT_EQ(log, (std::vector<std::string>{"handler", "link done", "handler"}));
  EXPECT_EQ(link.SentText(), "x");
}

// ---- the real clock ----------------------------------------------------------------------------

// Not the virtual clock (the machine takes its real-clock ways) but moved
// only by the test.
class SteppedClock final : public Clock {
 public:
  TimeNs Now() const override { return now; }
  bool IsVirtual() const override { return false; }
  TimeNs DayOffset() const override { return 0; }
  TimeNs now = 0;
};

// A program that wakes late (or touches the chip late) finds every
// character that was due on the line, each started when the one before it
// ended, as if its handler had refilled THR on time.
TEST(UartRealClock, PacedTransmitterKeepsItsLineTimeWhenTheProgramComesLate) {
  auto owned = std::make_unique<SteppedClock>();
  SteppedClock& clock = *owned;
  Machine m(std::move(owned));
  LoopbackLink link;
  Uart16550 uart(m, UartConfig{Base, 4, UartVariant::Uart16450, true}, &link);
  const std::string text = "0123456789abcdef";
  std::size_t next = 1;
  auto at = [](std::uint8_t reg) { return static_cast<std::uint16_t>(Base + reg); };
  // A driver's handler: one character for each transmit-empty interrupt.
  m.SetVector(0x0C, m.RegisterHandler("test.com1", [&](Registers&) {
    while ((m.In(at(uart_reg::Iir)) & iir::NonePending) == 0) {
      if (next < text.size()) {
        m.Out(at(uart_reg::Thr), static_cast<std::uint8_t>(text[next++]));
      } else {
        m.Out(at(uart_reg::Ier), 0);
      }
    }
    m.Out(0x20, pic::NonSpecificEoi);
  }));
  m.Out(at(uart_reg::Lcr), lcr::Dlab);
  m.Out(at(uart_reg::Dll), 3);
  m.Out(at(uart_reg::Lcr), 0x03);
  m.Out(at(uart_reg::Mcr), mcr::Out2);
  m.Out(0x21, static_cast<std::uint8_t>(m.MasterPic().Imr() & ~0x10));
  m.Out(at(uart_reg::Thr), static_cast<std::uint8_t>(text[0]));
  m.Out(at(uart_reg::Ier), ier::TransmitEmpty);
  const TimeNs ct = uart.CharTime();
  clock.now = 10 * ct + ct / 2;
  m.Idle();
  EXPECT_EQ(link.SentText(), text.substr(0, 10));
  // The last character ends sixteen character times after the first began.
  clock.now = 16 * ct - 1;
  EXPECT_EQ(m.In(at(uart_reg::Lsr)) & lsr::Temt, 0);
  EXPECT_EQ(link.SentText(), text.substr(0, 15));
  clock.now = 16 * ct;
  EXPECT_EQ(m.In(at(uart_reg::Lsr)) & lsr::Temt, lsr::Temt);
  EXPECT_EQ(link.SentText(), text);
}

// ---- modem status -------------------------------------------------------------------------------

struct ModemCase {
  const char* name;
  void (*change)(LoopbackLink&);
  std::uint8_t msr;
};
class UartModem : public UartTest, public ::testing::WithParamInterface<ModemCase> {};

TEST_P(UartModem, DeltasOnEveryChangeClearedByTheRead) {
  Make(UartVariant::Uart16550A);
  EXPECT_EQ(in(uart_reg::Msr), msr::Dcd | msr::Dsr | msr::Cts);
  GetParam().change(link);
  EXPECT_EQ(in(uart_reg::Msr), GetParam().msr);
  EXPECT_EQ(in(uart_reg::Msr), GetParam().msr & msr::Lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UartModem,
    ::testing::Values(
        ModemCase{"cts", [](LoopbackLink& l) { l.SetCts(false); }, msr::Dcd | msr::Dsr | msr::Dcts},
        ModemCase{"dsr", [](LoopbackLink& l) { l.SetDsr(false); }, msr::Dcd | msr::Cts | msr::Ddsr},
        ModemCase{"dcd", [](LoopbackLink& l) { l.SetCarrier(false); },
                  msr::Dsr | msr::Cts | msr::Ddcd},
        ModemCase{"ring on", [](LoopbackLink& l) { l.SetRing(true); },
                  msr::Dcd | msr::Dsr | msr::Cts | msr::Ri},
        ModemCase{"ring off",
                  [](LoopbackLink& l) {
                    l.SetRing(true);
                    l.SetRing(false);
                  },
                  msr::Dcd | msr::Dsr | msr::Cts | msr::Teri},
        ModemCase{"both ways",
                  [](LoopbackLink& l) {
                    l.SetCts(false);
                    l.SetCts(true);
                  },
                  msr::Dcd | msr::Dsr | msr::Cts | msr::Dcts}),
    [](const ::testing::TestParamInfo<ModemCase>& p) {
      std::string n = p.param.name;
      for (char& c : n)
        if (c == ' ') c = '_';
      return n;
    });

TEST_F(UartTest, LoopModeWiresOutputsToInputsAndKeepsTheLineQuiet) {
  Make(UartVariant::Uart16550A);
  out(uart_reg::Mcr, mcr::Loop | mcr::Rts | mcr::Out2);
  EXPECT_EQ(in(uart_reg::Msr)&msr::Lines, msr::Cts | msr::Dcd);
  out(uart_reg::Thr, 'L');
  EXPECT_EQ(in(uart_reg::Rbr), 'L');
  EXPECT_EQ(link.SentText(), "");
  EXPECT_FALSE(link.Rts());
}

TEST_F(UartTest, ModemControlReachesTheLink) {
  Make(UartVariant::Uart16450);
  out(uart_reg::Mcr, mcr::Dtr);
  EXPECT_TRUE(link.Dtr());
  EXPECT_FALSE(link.Rts());
  out(uart_reg::Mcr, mcr::Rts | mcr::Out2);
  EXPECT_FALSE(link.Dtr());
  EXPECT_TRUE(link.Rts());
}

TEST_F(UartTest, BreakSwallowsTheCharacterOnTheLine) {
  Make(UartVariant::Uart16450, /*paced=*/true);
  SetDivisor(12, 0x03);
  out(uart_reg::Thr, 0x00);
  out(uart_reg::Lcr, 0x43);
  m.AdvanceTime(uart->CharTime());
  out(uart_reg::Lcr, 0x03);
  EXPECT_EQ(link.Breaks(), 1);
  EXPECT_EQ(link.SentCount(), 0u);
}

// ---- the held register view against the state behind it ----------------------------------

// A far end that the sequence below drives at random: it refuses bytes
// while its line is "full", hands over scripted characters with errors and
// moves the modem lines.
class RandomLink final : public Link {
 public:
  bool Transmit(std::uint8_t /*byte*/) override {
    if (full) return false;
    ++sent;
    return true;
  }
  bool Receive(std::uint8_t& byte, std::uint8_t& errors) override {
    if (incoming.empty()) return false;
    byte = incoming.front().first;
    errors = incoming.front().second;
    incoming.erase(incoming.begin());
    return true;
  }
  std::uint8_t ModemLines() override { return lines; }
  void SetModemControl(bool /*dtr*/, bool /*rts*/) override {}
  void Arrive(std::uint8_t byte, std::uint8_t errors) {
    incoming.emplace_back(byte, errors);
    Changed();
  }
  void SetLines(std::uint8_t value) {
    lines = value;
    Changed();
  }
  void Full(bool on) {
    full = on;
    Changed();
  }

  bool full = false;
  std::uint64_t sent = 0;
  std::uint8_t lines = msr::Dcd | msr::Dsr | msr::Cts;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> incoming;
};

struct HeldCase {
  UartVariant variant;
  bool paced;
};
class UartHeldState : public ::testing::TestWithParam<HeldCase> {};

// IIR, LSR, the IRQ output and the chip's wish for time are kept up to date
// by each change rather than worked out at every access. After every step
// of a long random mix of register accesses, far-end events and time, they
// must equal what the FIFOs, shift registers, enables and modem lines say,
// and IIR and LSR reads must answer exactly that.
TEST_P(UartHeldState, MatchesTheStateAfterEveryStep) {
  Machine m;
  RandomLink link;
  Uart16550 uart(m, UartConfig{Base, 4, GetParam().variant, GetParam().paced}, &link);
  auto in = [&m](std::uint8_t reg) { return m.In(static_cast<std::uint16_t>(Base + reg)); };
  auto out = [&m](std::uint8_t reg, std::uint8_t v) {
    m.Out(static_cast<std::uint16_t>(Base + reg), v);
  };
  out(uart_reg::Lcr, lcr::Dlab);
  out(uart_reg::Dll, 1);
  out(uart_reg::Lcr, 0x03);
  std::uint32_t seed =
      2024u + static_cast<std::uint32_t>(GetParam().variant) * 7u + (GetParam().paced ? 1u : 0u);
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(seed >> 16);
  };
  std::vector<int> seen(16, 0);
  int irqChanges = 0;
  bool irqWas = false;
  for (int step = 0; step < 30000; ++step) {
    const std::uint8_t r = next();
    const std::uint8_t v = next();
    const bool dlab = (uart.LineControl() & lcr::Dlab) != 0;
    switch (r % 12) {
      case 0:
      case 1: {  // a read, checked against the state when it is an IIR or LSR read
        const auto reg = static_cast<std::uint8_t>(v & 7);
        const Uart16550::Status before = uart.Derived();
        const std::uint8_t got = in(reg);
        if (reg == uart_reg::Iir) {
          ASSERT_EQ(got, before.iir) << "step " << step;
        }
        if (reg == uart_reg::Lsr) {
          ASSERT_EQ(got, before.lsr) << "step " << step;
        }
        break;
      }
      case 2:
        out(uart_reg::Thr, v);  // THR, or DLL while DLAB is set
        break;
      case 3:
        out(uart_reg::Ier, dlab ? std::uint8_t{0} : v);
        break;
      case 4:
        // FCR: mostly on, with clears and trigger levels; sometimes off.
        out(uart_reg::Fcr, (v & 0xE0) == 0 ? std::uint8_t{0} : static_cast<std::uint8_t>(v | 1));
        break;
      case 5: {
        // LCR: DLAB and break now and then, back to plain 8N1 mostly.
        std::uint8_t lcrValue = 0x03;
        if ((v & 0x0F) == 0) lcrValue |= lcr::Dlab;
        if ((v & 0xF0) == 0) lcrValue |= lcr::Break;
        out(uart_reg::Lcr, lcrValue);
        break;
      }
      case 6: {
        // MCR: OUT2 mostly on, loop mode now and then.
        std::uint8_t mcrValue = static_cast<std::uint8_t>(v & 0x0F);
        if ((v & 0x30) != 0) mcrValue |= mcr::Out2;
        if ((v & 0xE0) == 0) mcrValue |= mcr::Loop;
        out(uart_reg::Mcr, mcrValue);
        break;
      }
      case 7:
        link.Arrive(v, (next() & 3) == 0 ? static_cast<std::uint8_t>(next() & 0x1C) : 0);
        break;
      case 8:
        link.SetLines(static_cast<std::uint8_t>(v & msr::Lines));
        break;
      case 9:
        link.Full((v & 3) == 0);
        break;
      case 10:
        m.AdvanceTime(TimeNs{v} * 2'000);  // up to half a millisecond: a few characters
        break;
      default:
        if ((v & 7) == 0) {
          m.Idle();
        } else {
          out(uart_reg::Scr, v);
        }
        break;
    }
    ASSERT_EQ(uart.Held(), uart.Derived()) << "step " << step;
    ++seen[uart.Held().iir & 0x0F];
    if (uart.IrqLevel() != irqWas) ++irqChanges;
    irqWas = uart.IrqLevel();
  }
  // The sequence really went through every cause the variant has.
  for (std::uint8_t id : {iir::LineStatus, iir::ReceivedData, iir::TransmitEmpty, iir::ModemStatus,
                          iir::NonePending}) {
    EXPECT_GT(seen[id], 0) << "IIR cause " << int{id};
  }
  if (GetParam().variant == UartVariant::Uart16550A) {
    EXPECT_GT(seen[iir::CharTimeout], 0);
  }
  EXPECT_GT(irqChanges, 100);
  EXPECT_GT(link.sent, 50u);
}

INSTANTIATE_TEST_SUITE_P(Cases, UartHeldState,
                         ::testing::Values(HeldCase{UartVariant::Uart8250, false},
                                           HeldCase{UartVariant::Uart16450, true},
                                           HeldCase{UartVariant::Uart16550, false},
                                           HeldCase{UartVariant::Uart16550, true},
                                           HeldCase{UartVariant::Uart16550A, false},
                                           HeldCase{UartVariant::Uart16550A, true}));

}  // namespace
}  // namespace platform
