// A ring of bytes of a fixed capacity: what a UART's FIFO and a resident
// serial driver's buffers are. The capacity is a power of two, so that a
// position wraps with a mask, as the chips and drivers do it; nothing is
// allocated, so a ring costs its bytes and two counters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace platform {

template <std::size_t N>
class ByteRing {
  static_assert(N > 0 && (N & (N - 1)) == 0, "the capacity of a ring is a power of two");

 public:
  static constexpr std::size_t Capacity() { return N; }
  std::size_t Count() const { return count_; }
  std::size_t Free() const { return N - count_; }
  bool Empty() const { return count_ == 0; }
  bool Full() const { return count_ == N; }

  // Only into a ring that is not full, only out of one that is not empty:
  // the owner decides what a full or an empty ring means (an overrun, a
  // wait, a character read again).
  void Push(std::uint8_t b) {
    bytes_[(head_ + count_) & (N - 1)] = b;
    ++count_;
  }
  std::uint8_t Front() const { return bytes_[head_]; }
  std::uint8_t Pop() {
    const std::uint8_t b = bytes_[head_];
    head_ = (head_ + 1) & (N - 1);
    --count_;
    return b;
  }
  // The oldest byte replaced where it waits (a one-byte register written
  // again before it was taken).
  void ReplaceFront(std::uint8_t b) { bytes_[head_] = b; }
  void Clear() { head_ = count_ = 0; }

 private:
  std::array<std::uint8_t, N> bytes_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace platform
