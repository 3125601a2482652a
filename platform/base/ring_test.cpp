#include "platform/base/ring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>

namespace platform {
namespace {

// A script of ring operations on a ring of four: 'p' pushes the next byte
// (1, 2, 3, ...), 'o' pops, 'r' replaces the front with the next byte, 'c'
// clears; after the script, the bytes left, oldest first.
struct ScriptCase {
  const char* script;
  std::string left;
};

class RingScripts : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(RingScripts, KeepTheBytesInOrderAcrossTheWrap) {
  ByteRing<4> ring;
  std::uint8_t next = 1;
  for (const char* op = GetParam().script; *op != '\0'; ++op) {
    switch (*op) {
      case 'p':
        ring.Push(next++);
        break;
      case 'o':
        ring.Pop();
        break;
      case 'r':
        ring.ReplaceFront(next++);
        break;
      default:
        ring.Clear();
        break;
    }
  }
  std::string left;
  EXPECT_EQ(ring.Free(), 4 - ring.Count());
  EXPECT_EQ(ring.Full(), ring.Count() == 4);
  while (!ring.Empty()) {
    left += static_cast<char>('0' + ring.Pop());
  }
  EXPECT_EQ(left, GetParam().left);
}

INSTANTIATE_TEST_SUITE_P(Cases, RingScripts,
                         ::testing::Values(ScriptCase{"", ""}, ScriptCase{"ppp", "123"},
                                           ScriptCase{"pppp", "1234"},          // full
                                           ScriptCase{"ppppoop", "345"},        // the wrap
                                           ScriptCase{"ppppoooopppp", "5678"},  // once round
                                           ScriptCase{"ppoppoppop", "4567"},
                                           ScriptCase{"pr", "2"},      // the one byte replaced
                                           ScriptCase{"ppopr", "43"},  // at a position past 0
                                           ScriptCase{"pppcpp", "45"}));

TEST(Ring, ThousandsOfBytesThroughASmallRingComeOutAsTheyWentIn) {
  ByteRing<16> ring;
  std::deque<std::uint8_t> model;
  std::uint32_t seed = 12345;
  for (int step = 0; step < 20000; ++step) {
    seed = seed * 1103515245u + 12345u;
    const bool push = (seed >> 16) % 3 != 0 ? !ring.Full() : ring.Empty();
    if (push) {
      const auto b = static_cast<std::uint8_t>(seed >> 24);
      ring.Push(b);
      model.push_back(b);
    } else {
      ASSERT_EQ(ring.Front(), model.front()) << "step " << step;
      ASSERT_EQ(ring.Pop(), model.front()) << "step " << step;
      model.pop_front();
    }
    ASSERT_EQ(ring.Count(), model.size()) << "step " << step;
  }
}

}  // namespace
}  // namespace platform
