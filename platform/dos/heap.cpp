#include "platform/dos/heap.h"

#include <cstdlib>
#include <limits>

#include "platform/dos/runtime.h"

namespace platform {

namespace {
struct HeapState {
  bool yieldsNull = false;
  std::size_t limit = std::numeric_limits<std::size_t>::max();
  std::size_t inUse = 0;
};
HeapState heap;
}  // namespace

void* HeapAllocate(std::size_t size) {
  void* block = nullptr;
  // A limit set below what is already in use leaves no room at all.
  if (heap.inUse <= heap.limit && size <= heap.limit - heap.inUse) {
    block = std::malloc(size == 0 ? 1 : size);
  }
  if (block == nullptr) {
    if (!heap.yieldsNull) RunError(203, HeapOverflowSite);
    return nullptr;
  }
  heap.inUse += size;
  return block;
}

void HeapRelease(void* block, std::size_t size) {
  if (block == nullptr) return;
  std::free(block);
  heap.inUse -= size;
}

void SetHeapFailureYieldsNull(bool yieldsNull) {
  heap.yieldsNull = yieldsNull;
}
bool HeapFailureYieldsNull() {
  return heap.yieldsNull;
}
void SetHeapLimit(std::size_t bytes) {
  heap.limit = bytes;
}
void ClearHeapLimit() {
  heap.limit = std::numeric_limits<std::size_t>::max();
}
std::size_t HeapInUse() {
  return heap.inUse;
}

}  // namespace platform
