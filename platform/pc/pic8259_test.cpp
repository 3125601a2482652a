#include "platform/pc/pic8259.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

TEST(Pic8259, EdgeIsLatchedWhileMaskedAndTakenOnceUnmasked) {
  Pic8259 pic(0x08);
  pic.Write(1, 0x10);  // IR4 masked
  pic.SetLine(4, true);
  pic.SetLine(4, false);  // the line drops again before anyone looks
  EXPECT_EQ(pic.Irr(), 0x10);
  EXPECT_FALSE(pic.Output());
  pic.Write(1, 0x00);
  ASSERT_TRUE(pic.Output());
  EXPECT_EQ(pic.Acknowledge(), 4);
  EXPECT_EQ(pic.Isr(), 0x10);
  EXPECT_EQ(pic.Irr(), 0x00);
}

TEST(Pic8259, HighLevelWithoutNewEdgeRequestsOnlyOnce) {
  Pic8259 pic(0x08);
  pic.SetLine(3, true);
  EXPECT_EQ(pic.Acknowledge(), 3);
  pic.Write(0, pic::NonSpecificEoi);
  pic.SetLine(3, true);  // still high: no edge
  EXPECT_FALSE(pic.Output());
  pic.SetLine(3, false);
  pic.SetLine(3, true);
  EXPECT_TRUE(pic.Output());
}

struct PriorityCase {
  std::vector<int> raised;
  std::vector<int> order;  // as taken with an end of interrupt after each
};

class PicPriority : public ::testing::TestWithParam<PriorityCase> {};

TEST_P(PicPriority, LowerLevelFirst) {
  Pic8259 pic(0x08);
  for (int ir : GetParam().raised) pic.SetLine(static_cast<std::uint8_t>(ir), true);
  std::vector<int> taken;
  while (pic.Output()) {
    taken.push_back(pic.Acknowledge());
    pic.Write(0, pic::NonSpecificEoi);
  }
  EXPECT_EQ(taken, GetParam().order);
}

INSTANTIATE_TEST_SUITE_P(Cases, PicPriority,
                         ::testing::Values(PriorityCase{{4, 3}, {3, 4}},
                                           PriorityCase{{7, 0, 5}, {0, 5, 7}},
                                           PriorityCase{{6}, {6}}));

TEST(Pic8259, InServiceBlocksItsOwnAndLowerLevelsUntilEndOfInterrupt) {
  Pic8259 pic(0x08);
  pic.SetLine(3, true);
  EXPECT_EQ(pic.Acknowledge(), 3);
  pic.SetLine(4, true);
  EXPECT_FALSE(pic.Output());  // 4 waits behind 3 in service
  pic.SetLine(1, true);
  EXPECT_EQ(pic.PendingLevel(), 1);  // a higher level nests
  EXPECT_EQ(pic.Acknowledge(), 1);
  pic.Write(0, pic::NonSpecificEoi);  // ends 1, the highest in service
  EXPECT_EQ(pic.Isr(), 0x08);
  EXPECT_FALSE(pic.Output());
  pic.Write(0, pic::SpecificEoi | 3);
  EXPECT_EQ(pic.Isr(), 0x00);
  EXPECT_EQ(pic.Acknowledge(), 4);
}

TEST(Pic8259, Ocw3SelectsIrrOrIsrAndMaskReadsBack) {
  Pic8259 pic(0x08);
  pic.Write(1, 0xA5);
  EXPECT_EQ(pic.Read(1), 0xA5);
  pic.SetLine(0, true);
  pic.SetLine(2, true);
  EXPECT_EQ(pic.Read(0), 0x05);  // IRR by default
  pic.Write(1, 0x00);
  pic.Acknowledge();
  pic.Write(0, pic::ReadIsr);
  EXPECT_EQ(pic.Read(0), 0x01);
  pic.Write(0, pic::ReadIrr);
  EXPECT_EQ(pic.Read(0), 0x04);
}

TEST(Pic8259, InitialisationSetsVectorBaseAndClearsMask) {
  Pic8259 pic(0x08);
  pic.Write(1, 0xFF);
  pic.Write(0, 0x11);  // ICW1: edge, cascade, ICW4 follows
  pic.Write(1, 0x50);  // ICW2
  pic.Write(1, 0x04);  // ICW3
  pic.Write(1, 0x01);  // ICW4
  EXPECT_EQ(pic.VectorBase(), 0x50);
  EXPECT_EQ(pic.Imr(), 0x00);
  pic.Write(1, 0x0F);  // the next data write is a mask again
  EXPECT_EQ(pic.Imr(), 0x0F);
}

// The INT output is kept up to date as the registers change; after every
// step of a long mixed sequence it must equal what IRR, ISR and IMR say.
TEST(Pic8259, OutputFollowsEveryChangeOfRequestServiceAndMask) {
  Pic8259 pic(0x08);
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(seed >> 16);
  };
  auto expected = [&pic] {
    const unsigned request = pic.Irr() & ~unsigned{pic.Imr()} & 0xFFu;
    for (int level = 0; level < 8; ++level) {
      if (pic.Isr() & (1u << level)) return false;  // in service at or above the request
      if (request & (1u << level)) return true;
    }
    return false;
  };
  int raised = 0;
  for (int step = 0; step < 20000; ++step) {
    const std::uint8_t r = next();
    switch (r % 6) {
      case 0:
      case 1:
        pic.SetLine(static_cast<std::uint8_t>(r >> 3), (r & 0x80) != 0);
        break;
      case 2:
        pic.Write(1, next());  // mask
        break;
      case 3:
        pic.Write(0, (r & 0x80) ? pic::NonSpecificEoi
                                : static_cast<std::uint8_t>(pic::SpecificEoi | (r >> 4 & 7)));
        break;
      case 4:
        if (pic.Output()) {
          pic.Acknowledge();
          ++raised;
        }
        break;
      default:
        pic.Write(0, (r & 0x80) ? pic::ReadIsr : pic::ReadIrr);  // changes nothing
        break;
    }
    ASSERT_EQ(pic.Output(), expected()) << "step " << step;
    ASSERT_EQ(pic.Output(), pic.PendingLevel() >= 0) << "step " << step;
  }
  EXPECT_GT(raised, 100);  // the sequence really went through interrupts
}

// The acknowledge takes the level the priorities name (or answers a
// spurious 7 and changes nothing), moves exactly that bit from IRR to ISR
// and leaves the output low: checked against the registers over a long
// mixed sequence that acknowledges whether or not a request is up.
TEST(Pic8259, AcknowledgeTakesThePendingLevelAndDropsTheOutput) {
  Pic8259 pic(0x08);
  std::uint32_t seed = 777;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(seed >> 16);
  };
  int taken = 0;
  int spurious = 0;
  for (int step = 0; step < 20000; ++step) {
    const std::uint8_t r = next();
    switch (r % 5) {
      case 0:
      case 1:
        pic.SetLine(static_cast<std::uint8_t>(r >> 3), (r & 0x80) != 0);
        break;
      case 2:
        pic.Write(1, static_cast<std::uint8_t>(next() & next()));  // mask
        break;
      case 3:
        pic.Write(0, (r & 0x80) ? static_cast<std::uint8_t>(pic::NonSpecificEoi | (r >> 4 & 7))
                                : static_cast<std::uint8_t>(pic::SpecificEoi | (r >> 4 & 7)));
        break;
      default: {
        const int pending = pic.PendingLevel();
        const std::uint8_t irr = pic.Irr();
        const std::uint8_t isr = pic.Isr();
        const std::uint8_t level = pic.Acknowledge();
        if (pending < 0) {
          ++spurious;
          ASSERT_EQ(level, 7) << "step " << step;
          ASSERT_EQ(pic.Irr(), irr) << "step " << step;
          ASSERT_EQ(pic.Isr(), isr) << "step " << step;
        } else {
          ++taken;
          const auto bit = static_cast<std::uint8_t>(1u << pending);
          ASSERT_EQ(level, pending) << "step " << step;
          ASSERT_EQ(pic.Irr(), irr & ~bit) << "step " << step;
          ASSERT_EQ(pic.Isr(), isr | bit) << "step " << step;
        }
        break;
      }
    }
    ASSERT_EQ(pic.Output(), pic.PendingLevel() >= 0) << "step " << step;
  }
  EXPECT_GT(taken, 100);
  EXPECT_GT(spurious, 100);
}

}  // namespace
}  // namespace platform
