#include "platform/dos/heap.h"

#include <gtest/gtest.h>

#include "platform/dos/runtime.h"

namespace platform {
namespace {

class HeapTest : public ::testing::Test {
 protected:
  ~HeapTest() override {
    ClearHeapLimit();
    SetHeapFailureYieldsNull(false);
  }
};

TEST_F(HeapTest, ShortageYieldsNullUnderThePolicy) {
  SetHeapFailureYieldsNull(true);
  SetHeapLimit(HeapInUse() + 100);
  void* a = HeapAllocate(60);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(HeapAllocate(41), nullptr);
  void* b = HeapAllocate(40);
  EXPECT_NE(b, nullptr);
  HeapRelease(a, 60);
  HeapRelease(b, 40);
}

TEST_F(HeapTest, ShortageWithoutThePolicyIsRuntimeError203) {
  SetHeapLimit(HeapInUse());
  testing::internal::CaptureStdout();
  const int code = RunProgram({"kelvarin"}, [] { (void)HeapAllocate(1); });
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 203);
  EXPECT_EQ(out, "Runtime error 203 at 0F00:0203.\r\n");
}

}  // namespace
}  // namespace platform
