// The port trace hash itself, in the builds that have it (tools/port-hash):
// the same accesses give the same hashes, and any access that differs in
// value, port or direction gives another; reads leave the writes' hash be.
#ifdef KELVARIN_PORT_TRACE_HASH

#include "platform/pc/port_trace_hash.h"

#include <gtest/gtest.h>

#include "platform/pc/machine.h"

namespace platform {
namespace {

struct Access {
  bool write;
  std::uint16_t port;
  std::uint8_t value;
};

// The hashes of a sequence made on a fresh machine's bus, where no device
// answers and a read gives the floating bus's FFh.
port_hash::Hash HashOf(std::initializer_list<Access> accesses) {
  Machine m;
  port_hash::Take();
  for (const Access& a : accesses) {
    if (a.write) {
      m.Out(a.port, a.value);
    } else {
      m.In(a.port);
    }
  }
  return port_hash::Take();
}

TEST(PortTraceHash, FollowsEveryAccessInOrder) {
  const auto base = HashOf({{true, 0x3FB, 0x83}, {true, 0x3F8, 0x0C}, {false, 0x3FD, 0}});
  const auto same = HashOf({{true, 0x3FB, 0x83}, {true, 0x3F8, 0x0C}, {false, 0x3FD, 0}});
  EXPECT_EQ(base.all, same.all);
  EXPECT_EQ(base.writes, same.writes);
  EXPECT_EQ(base.accesses, 3U);

  struct Row {
    const char* change;
    port_hash::Hash hash;
    bool writesChange;
  };
  const Row rows[] = {
      {"a written value", HashOf({{true, 0x3FB, 0x03}, {true, 0x3F8, 0x0C}, {false, 0x3FD, 0}}),
       true},
      {"a written port", HashOf({{true, 0x2FB, 0x83}, {true, 0x3F8, 0x0C}, {false, 0x3FD, 0}}),
       true},
      {"the order", HashOf({{true, 0x3F8, 0x0C}, {true, 0x3FB, 0x83}, {false, 0x3FD, 0}}), true},
      {"a read port", HashOf({{true, 0x3FB, 0x83}, {true, 0x3F8, 0x0C}, {false, 0x3FE, 0}}), false},
      {"a read more",
       HashOf({{true, 0x3FB, 0x83}, {true, 0x3F8, 0x0C}, {false, 0x3FD, 0}, {false, 0x3FD, 0}}),
       false},
      {"a read made a write",
       HashOf({{true, 0x3FB, 0x83}, {true, 0x3F8, 0x0C}, {true, 0x3FD, 0xFF}}), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.change);
    EXPECT_NE(row.hash.all, base.all);
    EXPECT_EQ(row.hash.writes != base.writes, row.writesChange);
  }
}

}  // namespace
}  // namespace platform

#endif
