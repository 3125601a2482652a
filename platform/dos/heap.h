// The program's heap. An allocation that cannot be met ends the program
// with run-time error 203 ("Heap overflow"), unless a module has installed
// the policy under which it yields null instead (the serial layer does, and
// its callers test for null). A test caps the heap to provoke a shortage.
#pragma once

#include "platform/dos/runtime.h"

#include <cstddef>

namespace platform {

// Where memory that ran out outside the serial layer is reported (203).
constexpr CodeAddress HeapOverflowSite{0x0F00, 0x0203};

void* HeapAllocate(std::size_t size);
void HeapRelease(void* block, std::size_t size);

// The heap-failure policy: true, a shortage yields null.
void SetHeapFailureYieldsNull(bool yieldsNull);
bool HeapFailureYieldsNull();

// At most this many bytes in use at once (the default: no cap).
void SetHeapLimit(std::size_t bytes);
void ClearHeapLimit();
std::size_t HeapInUse();

}  // namespace platform
