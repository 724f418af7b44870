// The tensor buffer pool when the system allocator fails. This program replaces malloc and
// realloc (forwarding to the C library's own) so that a request of one chosen size fails;
// it is built only without sanitizers, which bring allocators of their own.

#include <stddef.h>

#include <atomic>

#include "gtest/gtest.h"
#include "learning/tarvex/tensor_buffer_pool.h"

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_realloc(void* block, size_t size);

namespace {
std::atomic<size_t> failing_malloc_size{0};
std::atomic<size_t> failing_realloc_size{0};
}  // namespace

extern "C" void* malloc(size_t size) {
  if (size != 0 && size == failing_malloc_size.load()) return nullptr;
  return __libc_malloc(size);
}

extern "C" void* realloc(void* block, size_t size) {
  if (size != 0 && size == failing_realloc_size.load()) return nullptr;
  return __libc_realloc(block, size);
}

namespace okalune {
namespace tarvex {
namespace {

TEST(TensorBufferPoolDeathTest, RefusedAllocationsAreFatal) {
  failing_malloc_size = 12345;
  EXPECT_DEATH(TensorBufferPool::Allocate(12345),
               "Tensor buffer pool: the system refused a block of 12345 bytes.");
  failing_malloc_size = 0;
}

TEST(TensorBufferPool, FailedGrowthKeepsTheOldBlock) {
  void* a = TensorBufferPool::Allocate(1000);
  void* b = TensorBufferPool::Allocate(300);
  TensorBufferPool::Release(b, 300);
  failing_realloc_size = 400;
  void* c = TensorBufferPool::Allocate(400);  // b could grow, but realloc fails
  failing_realloc_size = 0;
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c, b);
  size_t in_use, pooled;
  TensorBufferPool::GetStats(&in_use, &pooled);
  EXPECT_EQ(in_use, 1400u);
  EXPECT_EQ(pooled, 1700u);
  // b is still the pool's, free, and handed out again.
  EXPECT_EQ(TensorBufferPool::Allocate(300), b);
  TensorBufferPool::Release(b, 300);
  TensorBufferPool::Release(c, 400);
  TensorBufferPool::Release(a, 1000);
  TensorBufferPool::GetStats(&in_use, &pooled);
  EXPECT_EQ(in_use, 0u);
  EXPECT_EQ(pooled, 0u);
}

}  // namespace
}  // namespace tarvex
}  // namespace okalune
