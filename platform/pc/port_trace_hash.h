#pragma once

// A fingerprint of every port access, for proving that a change to the
// serial path leaves the door's conversation with its chips as it was: the
// direction, port and value of each access (for a read, the value the
// device returned) folded in order into a 64-bit FNV-1a hash, and beside it
// a hash of the writes alone, which stays put on a real line where the
// number of status reads in a wait depends on timing. Compiled in only with
// the build option KELVARIN_PORT_TRACE_HASH; without it this header declares
// nothing and Machine::In and Out are untouched. tools/port-hash compares two
// trees with it.
#ifdef KELVARIN_PORT_TRACE_HASH

#include <cstdint>
#include <string_view>

namespace platform::port_hash {

struct Hash {
  static constexpr std::uint64_t Basis = 14695981039346656037ULL;
  static constexpr std::uint64_t Prime = 1099511628211ULL;
  std::uint64_t all = Basis;
  std::uint64_t writes = Basis;
  std::uint64_t accesses = 0;

  static constexpr std::uint64_t Fold(std::uint64_t h, bool write, std::uint16_t port,
                                      std::uint8_t value) {
    const std::uint8_t bytes[] = {static_cast<std::uint8_t>(write ? 'O' : 'I'),
                                  static_cast<std::uint8_t>(port & 0xFF),
                                  static_cast<std::uint8_t>(port >> 8), value};
    for (const std::uint8_t b : bytes) h = (h ^ b) * Prime;
    return h;
  }
  constexpr void NoteIn(std::uint16_t port, std::uint8_t value) {
    all = Fold(all, false, port, value);
    ++accesses;
  }
  constexpr void NoteOut(std::uint16_t port, std::uint8_t value) {
    all = Fold(all, true, port, value);
    writes = Fold(writes, true, port, value);
    ++accesses;
  }
};

// The process's running hash, over every machine in it, in access order.
// One thread makes the accesses, as one CPU did.
extern Hash running;

// The running hash as it stands, and a fresh start.
Hash Take();

// Appends "NAME ALL WRITES ACCESSES" (the hashes in hex) to the file the
// environment's PORT_TRACE_HASH_OUT names, when it names one. The name is
// outside the KELVARIN_ settings on purpose: the door reports settings it
// does not know.
void WriteLine(std::string_view name, const Hash& hash);

// From now on the process writes no line of its own at exit: a test
// program's listener writes one per test instead.
void LinesPerTest();

}  // namespace platform::port_hash

#endif
