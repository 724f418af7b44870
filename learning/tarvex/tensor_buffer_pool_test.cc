// The tensor buffer pool: reuse and growth windows, trimming and teardown with their totals,
// alignment, and the refusal of pointers it never handed out.

#include "learning/tarvex/tensor_buffer_pool.h"

#include <stdint.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace okalune {
namespace tarvex {
namespace {

// One step of a scenario: allocate or release a named buffer, then the totals expected.
struct Step {
  char op;           // 'a' allocate, 'r' release
  std::string name;  // 'a' with the name of an earlier buffer: expect that block back
  size_t size;
  size_t in_use, pooled;
};

TEST(TensorBufferPool, ReusesGrowsTrimsAndTearsDown) {
  struct {
    const char* what;
    std::vector<Step> steps;
  } scenarios[] = {
      {"a free block in [size, 2 size) is reused",
       {{'a', "A", 1000, 1000, 1000},
        {'a', "B", 100, 1100, 1100},
        {'r', "B", 100, 1000, 1100},
        {'a', "B", 60, 1060, 1100}}},
      {"a block outside both windows is kept and a new one made",
       {{'a', "A", 1000, 1000, 1000},
        {'a', "B", 100, 1100, 1100},
        {'r', "B", 100, 1000, 1100},
        {'a', "C", 40, 1040, 1140}}},
      {"a block in [size / 2, size) is grown",
       {{'a', "A", 1000, 1000, 1000},
        {'a', "B", 300, 1300, 1300},
        {'r', "B", 300, 1000, 1300},
        {'a', "C", 400, 1400, 1400}}},
      {"more than twice the bytes in use pooled: free blocks are freed",
       {{'a', "A", 100, 100, 100}, {'a', "B", 300, 400, 400}, {'r', "B", 300, 100, 100}}},
      {"nothing in use: the pool empties", {{'a', "A", 64, 64, 64}, {'r', "A", 64, 0, 0}}},
      {"the smallest fitting block wins",
       {{'a', "X", 1000, 1000, 1000},
        {'a', "P", 120, 1120, 1120},
        {'a', "Q", 110, 1230, 1230},
        {'r', "P", 120, 1110, 1230},
        {'r', "Q", 110, 1000, 1230},
        {'a', "Q", 100, 1100, 1230}}},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.what);
    std::map<std::string, void*> buffers;
    std::map<std::string, size_t> sizes;
    for (const Step& step : s.steps) {
      if (step.op == 'a') {
        void* p = TensorBufferPool::Allocate(step.size);
        ASSERT_NE(p, nullptr);
        if (buffers.count(step.name)) {
          EXPECT_EQ(p, buffers[step.name]) << step.name;
        }
        memset(p, 0xab, step.size);  // the whole request is usable
        buffers[step.name] = p;
        sizes[step.name] = step.size;
      } else {
        TensorBufferPool::Release(buffers[step.name], step.size);
        sizes.erase(step.name);
      }
      size_t in_use, pooled;
      TensorBufferPool::GetStats(&in_use, &pooled);
      EXPECT_EQ(in_use, step.in_use) << step.op << " " << step.name;
      EXPECT_EQ(pooled, step.pooled) << step.op << " " << step.name;
    }
    // Give back what is still held; the pool must end empty.
    for (const auto& held : sizes) TensorBufferPool::Release(buffers[held.first], held.second);
    size_t in_use, pooled;
    TensorBufferPool::GetStats(&in_use, &pooled);
    EXPECT_EQ(in_use, 0u);
    EXPECT_EQ(pooled, 0u);
  }
}

TEST(TensorBufferPool, ZeroSizesAndNullAreNoOps) {
  EXPECT_EQ(TensorBufferPool::Allocate(0), nullptr);
  TensorBufferPool::Release(nullptr, 16);
  size_t in_use, pooled;
  TensorBufferPool::GetStats(&in_use, &pooled);
  EXPECT_EQ(in_use, 0u);
  EXPECT_EQ(pooled, 0u);
}

TEST(TensorBufferPool, FreeUnusedKeepsOnlyBlocksInUse) {
  void* a = TensorBufferPool::Allocate(1000);
  void* b = TensorBufferPool::Allocate(200);
  TensorBufferPool::Release(b, 200);
  size_t in_use, pooled;
  TensorBufferPool::GetStats(&in_use, &pooled);
  EXPECT_EQ(pooled, 1200u);
  TensorBufferPool::FreeUnused();
  TensorBufferPool::GetStats(&in_use, &pooled);
  EXPECT_EQ(in_use, 1000u);
  EXPECT_EQ(pooled, 1000u);
  TensorBufferPool::Release(a, 1000);
}

TEST(TensorBufferPool, AlignmentRoundsSizesUp) {
  TensorBufferPool::SetAlignment(16);
  void* p = TensorBufferPool::Allocate(20);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  size_t in_use, pooled;
  TensorBufferPool::GetStats(&in_use, &pooled);
  EXPECT_EQ(in_use, 32u);
  EXPECT_EQ(pooled, 32u);
  void* keep = TensorBufferPool::Allocate(64);
  TensorBufferPool::Release(p, 20);  // subtracts the rounded 32
  TensorBufferPool::GetStats(&in_use, &pooled);
  EXPECT_EQ(in_use, 64u);
  TensorBufferPool::Release(keep, 64);
  TensorBufferPool::SetAlignment(0);
}

TEST(TensorBufferPoolDeathTest, UnknownPointersAreFatal) {
  int local = 0;
  EXPECT_DEATH(TensorBufferPool::Release(&local, 4), "is not one the pool handed out");
  void* a = TensorBufferPool::Allocate(100);
  void* b = TensorBufferPool::Allocate(100);
  TensorBufferPool::Release(b, 100);
  // Released already (still pooled as a free block), and an address inside a block.
  EXPECT_DEATH(TensorBufferPool::Release(b, 100), "is not one the pool handed out");
  EXPECT_DEATH(TensorBufferPool::Release(static_cast<char*>(a) + 8, 92),
               "is not one the pool handed out");
  TensorBufferPool::Release(a, 100);
}

}  // namespace
}  // namespace tarvex
}  // namespace okalune
