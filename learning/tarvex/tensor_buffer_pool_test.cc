// The tensor buffer pool: reuse and growth windows, trimming and teardown with their totals,
// alignment, release scopes, and the refusal of pointers it never handed out; the same rules
// against a plain model of them over random sequences, also with each allocation of the
// pool's own records failing in turn; giving buffers back allocating nothing; eight threads
// sharing the pool. The program replaces operator new, so that it can count and fail the
// allocations of the thread under test.

#include "learning/tarvex/tensor_buffer_pool.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace {

// While counting, the calling thread's allocations are counted, and the one that brings the
// count to fail_at (when positive) throws std::bad_alloc.
thread_local bool t_counting = false;
thread_local long t_allocations = 0;
thread_local long t_fail_at = 0;

}  // namespace

// Not inlined: GCC takes a replaced operator delete that calls free, inlined, for a mismatch.
__attribute__((noinline)) void* operator new(size_t size) {
  if (t_counting && ++t_allocations == t_fail_at) throw std::bad_alloc();
  void* p = malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
__attribute__((noinline)) void operator delete(void* p) noexcept { free(p); }
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { free(p); }

namespace okalune {
namespace tarvex {
namespace {

// Runs f with the calling thread's allocations counted; returns their number.
template <typename F>
long CountAllocations(F f) {
  t_allocations = 0;
  t_counting = true;
  f();
  t_counting = false;
  return t_allocations;
}

// Runs f with the calling thread's allocation number `failing` throwing std::bad_alloc; true
// when that allocation was reached (f then let the exception out).
template <typename F>
bool FailsAtAllocation(long failing, F f) {
  t_allocations = 0;
  t_fail_at = failing;
  t_counting = true;
  bool thrown = false;
  try {
    f();
  } catch (const std::bad_alloc&) {
    thrown = true;
  }
  t_counting = false;
  t_fail_at = 0;
  return thrown;
}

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

// A scope's releases take effect together at its end, followed by FreeUnused.
TEST(TensorBufferPool, ReleaseScopeCarriesOutItsReleasesAtItsEnd) {
  struct {
    const char* what;
    size_t kept;                // a buffer held through the scope (0: none)
    std::vector<size_t> sizes;  // buffers allocated before and released inside the scope
    size_t in_use, pooled;      // after the scope
  } cases[] = {
      {"two releases, then the free blocks go", 1000, {100, 200}, 1000, 1000},
      {"more releases than one hold of the mutex takes", 100000, std::vector<size_t>(150, 64),
       100000, 100000},
      {"nothing left in use: the pool empties", 0, {300, 10, 5000}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    void* kept = TensorBufferPool::Allocate(c.kept);
    std::vector<void*> buffers;
    for (size_t size : c.sizes) buffers.push_back(TensorBufferPool::Allocate(size));
    size_t in_use, pooled, before_in_use, before_pooled;
    TensorBufferPool::GetStats(&before_in_use, &before_pooled);
    {
      TensorBufferPool::ReleaseScope scope;
      for (size_t i = 0; i < buffers.size(); ++i) {
        TensorBufferPool::Release(buffers[i], c.sizes[i]);
      }
      // Only collected so far, but for the releases that filled a hold of the mutex.
      TensorBufferPool::GetStats(&in_use, &pooled);
      if (buffers.size() <= 64) {
        EXPECT_EQ(in_use, before_in_use);
        EXPECT_EQ(pooled, before_pooled);
      }
    }
    TensorBufferPool::GetStats(&in_use, &pooled);
    EXPECT_EQ(in_use, c.in_use);
    EXPECT_EQ(pooled, c.pooled);
    TensorBufferPool::Release(kept, c.kept);
    // The pool works on after the scope, also when it was torn down in it.
    void* again = TensorBufferPool::Allocate(32);
    TensorBufferPool::Release(again, 32);
    TensorBufferPool::GetStats(&in_use, &pooled);
    EXPECT_EQ(in_use, 0u);
    EXPECT_EQ(pooled, 0u);
  }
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
  // In a scope the pointer is checked when the scope carries its releases out.
  EXPECT_DEATH(
      {
        TensorBufferPool::ReleaseScope scope;
        TensorBufferPool::Release(b, 100);
      },
      "is not one the pool handed out");
  EXPECT_DEATH(
      {
        TensorBufferPool::ReleaseScope outer;
        TensorBufferPool::ReleaseScope inner;
      },
      "release scopes do not nest");
  TensorBufferPool::Release(a, 100);
}

// ---- The rules against a plain model of them.

// The pool's rules as they read: a list of blocks walked whole for every request. Blocks are
// known by their size, which the random sequences below keep distinct.
class ReferencePool {
 public:
  enum Kind { kReused, kGrown, kNew };
  struct Choice {
    Kind kind;
    size_t size;  // the chosen free block's size; for a new block, the request's
  };

  explicit ReferencePool(int alignment) : alignment_(alignment) {}

  size_t Round(size_t size) const {
    if (alignment_ == 0 || (size & (alignment_ - 1)) == 0) return size;
    return size + alignment_ - (size & (alignment_ - 1));
  }

  // size is rounded already.
  Choice Allocate(size_t size) {
    Block* best = nullptr;
    for (Block& b : blocks_) {
      if (b.used == 0 && b.size >= size && b.size < 2 * size && (!best || b.size < best->size)) {
        best = &b;
      }
    }
    in_use_ += size;
    if (best != nullptr) {
      best->used = size;
      return {kReused, best->size};
    }
    if (alignment_ == 0) {
      Block* grow = nullptr;
      for (Block& b : blocks_) {
        if (b.used == 0 && b.size >= size / 2 && b.size < size && (!grow || b.size > grow->size)) {
          grow = &b;
        }
      }
      if (grow != nullptr) {
        const size_t old_size = grow->size;
        pooled_ += size - old_size;
        *grow = Block{size, size};
        return {kGrown, old_size};
      }
    }
    blocks_.push_back(Block{size, size});
    pooled_ += size;
    return {kNew, size};
  }

  // Releases the block of block_size, allocated for `size` bytes (rounded); true when the
  // free blocks were freed (trim or teardown).
  bool Release(size_t block_size, size_t size) {
    for (Block& b : blocks_) {
      if (b.size == block_size) b.used = 0;
    }
    in_use_ -= size;
    if ((pooled_ > 2 * in_use_ && pooled_ != in_use_) || in_use_ == 0) {
      FreeFreeBlocks();
      return true;
    }
    return false;
  }

  bool FreeUnused() {
    if (in_use_ == pooled_) return false;
    FreeFreeBlocks();
    return true;
  }

  size_t in_use() const { return in_use_; }
  size_t pooled() const { return pooled_; }

 private:
  struct Block {
    size_t size, used;
  };
  void FreeFreeBlocks() {
    std::vector<Block> kept;
    for (const Block& b : blocks_) {
      if (b.used != 0)
        kept.push_back(b);
      else
        pooled_ -= b.size;
    }
    blocks_ = kept;
  }

  const int alignment_;
  std::vector<Block> blocks_;
  size_t in_use_ = 0, pooled_ = 0;
};

const char* KindName(ReferencePool::Kind kind) {
  return kind == ReferencePool::kReused  ? "reused"
         : kind == ReferencePool::kGrown ? "grown"
                                         : "new";
}

// A random sequence of pool calls, checked step by step against ReferencePool.
struct ModelCase {
  const char* what;
  unsigned seed;
  int alignment;
  size_t max_size;      // requests of 1 to max_size bytes, each size asked once
  int release_percent;  // the other steps allocate, but for one in 20 that calls FreeUnused
  int scope_percent;    // steps that release up to 100 buffers in a ReleaseScope
};

const ModelCase kModelCases[] = {
    {"sizes up to 4 KiB, as many releases as allocations", 1, 0, 4096, 45, 0},
    {"sizes up to 600 bytes, mostly held (few trims, many reuses)", 2, 0, 600, 30, 0},
    {"sizes up to 2 KiB, mostly released (trims and teardowns)", 3, 0, 2048, 60, 0},
    {"alignment 16: sizes rounded, no growth", 4, 16, 8192, 45, 0},
    {"releases in scopes, each then FreeUnused", 5, 0, 4096, 40, 3},
};

// Runs c against the model. With failing_allocations, every Allocate is first called with its
// first allocation failing, then its second, and so on until it gets through: each failed call
// must throw std::bad_alloc and leave the totals as they were, and the pool must then go on
// choosing as the model does (a block lost from its tables or counted twice would show); and
// every release, scope and FreeUnused must allocate nothing. Returns the failed calls.
long RunAgainstModel(const ModelCase& c, bool failing_allocations) {
  SCOPED_TRACE(c.what);
  long failed_calls = 0;
  TensorBufferPool::SetAlignment(c.alignment);
  ReferencePool model(c.alignment);
  std::mt19937 random(c.seed);
  // Distinct requests, so that every block has a size of its own (the order among blocks of
  // one size is not part of the rules); with an alignment, distinct once rounded.
  std::vector<size_t> requests;
  const size_t step = c.alignment == 0 ? 1 : c.alignment;
  for (size_t size = step; size <= c.max_size; size += step) {
    requests.push_back(size - random() % step);
  }
  std::shuffle(requests.begin(), requests.end(), random);

  struct Held {
    void* buffer;
    size_t asked, block_size;
  };
  std::vector<Held> held;
  std::map<size_t, void*> free_blocks;  // the pool's free blocks by size, as the model has them
  size_t in_use = 0, pooled = 0;
  // Runs a call that gives buffers back; with failing_allocations, checks it allocates nothing.
  auto giving_back = [&](auto call) {
    if (!failing_allocations) {
      call();
      return;
    }
    const long allocations = CountAllocations(call);
    EXPECT_EQ(allocations, 0) << "giving buffers back allocated";
  };
  for (int n = 0; !requests.empty(); ++n) {
    SCOPED_TRACE("step " + std::to_string(n));
    const int dice = static_cast<int>(random() % 100);
    if (dice < 5) {
      if (model.FreeUnused()) free_blocks.clear();
      giving_back([] { TensorBufferPool::FreeUnused(); });
    } else if (dice < 5 + c.scope_percent && !held.empty()) {
      // The model releases one after another, then frees the free blocks.
      std::vector<Held> released;
      for (size_t k = 1 + random() % 100; k > 0 && !held.empty(); --k) {
        const size_t i = random() % held.size();
        released.push_back(held[i]);
        held.erase(held.begin() + i);
        model.Release(released.back().block_size, model.Round(released.back().asked));
      }
      model.FreeUnused();
      free_blocks.clear();
      giving_back([&released] {
        TensorBufferPool::ReleaseScope scope;
        for (const Held& h : released) TensorBufferPool::Release(h.buffer, h.asked);
      });
    } else if (dice < 5 + c.scope_percent + c.release_percent && !held.empty()) {
      const size_t i = random() % held.size();
      const Held h = held[i];
      held.erase(held.begin() + i);
      free_blocks[h.block_size] = h.buffer;
      if (model.Release(h.block_size, model.Round(h.asked))) free_blocks.clear();
      giving_back([&h] { TensorBufferPool::Release(h.buffer, h.asked); });
    } else {
      const size_t asked = requests.back();
      requests.pop_back();
      const size_t size = model.Round(asked);
      const ReferencePool::Choice expected = model.Allocate(size);
      void* buffer = nullptr;
      for (long failing = 1; failing_allocations; ++failing) {
        if (!FailsAtAllocation(failing, [&] { buffer = TensorBufferPool::Allocate(asked); })) {
          break;
        }
        ++failed_calls;
        size_t after_in_use, after_pooled;
        TensorBufferPool::GetStats(&after_in_use, &after_pooled);
        EXPECT_EQ(after_in_use, in_use) << "request " << asked << ", allocation " << failing;
        EXPECT_EQ(after_pooled, pooled) << "request " << asked << ", allocation " << failing;
      }
      if (!failing_allocations) buffer = TensorBufferPool::Allocate(asked);
      EXPECT_NE(buffer, nullptr);
      if (buffer == nullptr) return failed_calls;
      memset(buffer, 0x5a, asked);
      size_t new_in_use, new_pooled;
      TensorBufferPool::GetStats(&new_in_use, &new_pooled);
      // What the pool did, from its totals: a reused block adds nothing to the pooled
      // bytes, a block grown from s adds size - s, a new block size.
      ReferencePool::Choice got{ReferencePool::kNew, size};
      if (new_pooled == pooled) {
        got.kind = ReferencePool::kReused;
        got.size = 0;  // the block's own size, when the buffer is one of the free blocks
        for (const auto& f : free_blocks) {
          if (f.second == buffer) got.size = f.first;
        }
      } else if (new_pooled > pooled && new_pooled - pooled < size) {
        got = {ReferencePool::kGrown, size - (new_pooled - pooled)};
      }
      EXPECT_EQ(KindName(got.kind), std::string(KindName(expected.kind))) << "request " << asked;
      EXPECT_EQ(got.size, expected.size) << "request " << asked;
      if (expected.kind != ReferencePool::kNew) free_blocks.erase(expected.size);
      held.push_back({buffer, asked, size});
      if (expected.kind == ReferencePool::kReused) held.back().block_size = expected.size;
    }
    TensorBufferPool::GetStats(&in_use, &pooled);
    EXPECT_EQ(in_use, model.in_use());
    EXPECT_EQ(pooled, model.pooled());
    if (in_use != model.in_use() || pooled != model.pooled()) return failed_calls;
  }
  giving_back([&held] {
    for (const Held& h : held) TensorBufferPool::Release(h.buffer, h.asked);
  });
  TensorBufferPool::GetStats(&in_use, &pooled);
  EXPECT_EQ(in_use, 0u);
  EXPECT_EQ(pooled, 0u);
  TensorBufferPool::SetAlignment(0);
  return failed_calls;
}

TEST(TensorBufferPool, ChoosesAsThePlainRulesOverRandomSequences) {
  for (const ModelCase& c : kModelCases) RunAgainstModel(c, false);
}

// Allocate with each allocation of the pool's own records failing in turn (the first request,
// which makes the tables; a new block, whose slot, index node and room for it are made; the
// table growing and shrinking; reuse and growth, which need none), and every way of giving
// buffers back, over the model's random sequences.
TEST(TensorBufferPoolOutOfMemory, AFailedAllocateLeavesThePoolAsItWasAndGivingBackNeverAllocates) {
  for (const ModelCase& c : kModelCases) {
    EXPECT_GT(RunAgainstModel(c, true), 0) << c.what << ": no allocation failed";
  }
}

// Giving back many buffers at once, the ways compute contexts and graphs do, allocates nothing:
// more free blocks than the pool keeps index nodes for, and many blocks leaving the table at
// once (which made it shrink).
TEST(TensorBufferPoolOutOfMemory, GivingBackManyBuffersAllocatesNothing) {
  enum How { kOneByOne, kOneByOneThenFreeUnused, kInAScope };
  const struct {
    const char* what;
    size_t kept;  // a buffer held throughout (0: none)
    int buffers;  // of 100 to 100 + buffers - 1 bytes
    How how;
  } cases[] = {
      {"200 free blocks kept", 1000000, 200, kOneByOne},
      {"1000 free blocks, then all of them freed", 1000000, 1000, kOneByOneThenFreeUnused},
      {"1000 releases in a scope", 1000000, 1000, kInAScope},
      {"1000 releases in a scope, down to teardown", 0, 1000, kInAScope},
      {"1000 releases, trims down to teardown", 0, 1000, kOneByOne},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    void* kept = TensorBufferPool::Allocate(c.kept);
    std::vector<void*> buffers;
    for (int i = 0; i < c.buffers; ++i) buffers.push_back(TensorBufferPool::Allocate(100 + i));
    const long allocations = CountAllocations([&] {
      if (c.how == kInAScope) {
        TensorBufferPool::ReleaseScope scope;
        for (int i = 0; i < c.buffers; ++i) TensorBufferPool::Release(buffers[i], 100 + i);
      } else {
        for (int i = 0; i < c.buffers; ++i) TensorBufferPool::Release(buffers[i], 100 + i);
        if (c.how == kOneByOneThenFreeUnused) TensorBufferPool::FreeUnused();
      }
    });
    EXPECT_EQ(allocations, 0);
    const long release_allocations =
        CountAllocations([&] { TensorBufferPool::Release(kept, c.kept); });
    EXPECT_EQ(release_allocations, 0);
    size_t in_use, pooled;
    TensorBufferPool::GetStats(&in_use, &pooled);
    EXPECT_EQ(in_use, 0u);
    EXPECT_EQ(pooled, 0u);
  }
}

// ---- Threads. Also run under ThreadSanitizer (scripts/tsan.sh).

// Eight threads allocate, fill, check and release buffers of their own (some in release
// scopes), and call FreeUnused and GetStats, while the others do the same. No buffer is handed to
// two holders at once (each still holds the bytes its holder wrote when it is released), the bytes
// in use never exceed the bytes pooled, at a point where every thread holds its buffers the bytes
// in use are exactly theirs, and the pool is empty at the end.
TEST(TensorBufferPoolThreads, EightThreadsShareThePoolAndItsTotals) {
  const int kThreads = 8;
  const int kSteps = 1500;
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  bool checked = false;
  std::vector<size_t> held_bytes(kThreads, 0);
  std::vector<std::thread> threads;
  std::vector<std::string> failures(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(100 + t);
      struct Held {
        unsigned char* buffer;
        size_t size;
        unsigned char fill;
      };
      std::vector<Held> held;
      auto release = [&](size_t i) {
        const Held h = held[i];
        for (size_t k = 0; k < h.size; ++k) {
          if (h.buffer[k] != h.fill) {
            failures[t] = "a buffer was changed while its holder held it";
            break;
          }
        }
        TensorBufferPool::Release(h.buffer, h.size);
        held.erase(held.begin() + i);
      };
      for (int step = 0; step < kSteps; ++step) {
        if (step == kSteps / 2) {
          // Every thread holds its buffers: the bytes in use are exactly theirs.
          std::unique_lock<std::mutex> lock(mu);
          for (const Held& h : held) held_bytes[t] += h.size;
          ++arrived;
          cv.notify_all();
          cv.wait(lock, [&] { return checked; });
        }
        const int dice = static_cast<int>(random() % 100);
        if (dice < 3) {
          TensorBufferPool::FreeUnused();
        } else if (dice < 6) {
          size_t in_use, pooled;
          TensorBufferPool::GetStats(&in_use, &pooled);
          if (in_use > pooled) failures[t] = "more bytes in use than pooled";
        } else if (dice < 10 && !held.empty()) {
          // A few releases and a FreeUnused in one go, as a compute context ends.
          TensorBufferPool::ReleaseScope scope;
          for (int k = 0; k < 4 && !held.empty(); ++k) release(random() % held.size());
        } else if (dice < 50 && !held.empty()) {
          release(random() % held.size());
        } else {
          const size_t size = 1 + random() % 2048;
          const unsigned char fill = static_cast<unsigned char>(t * 31 + step);
          auto* buffer = static_cast<unsigned char*>(TensorBufferPool::Allocate(size));
          memset(buffer, fill, size);
          held.push_back({buffer, size, fill});
        }
      }
      while (!held.empty()) release(held.size() - 1);
    });
  }
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return arrived == kThreads; });
    size_t in_use, pooled;
    TensorBufferPool::GetStats(&in_use, &pooled);
    size_t expected = 0;
    for (size_t bytes : held_bytes) expected += bytes;
    EXPECT_EQ(in_use, expected);
    EXPECT_GE(pooled, in_use);
    checked = true;
    cv.notify_all();
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  size_t in_use, pooled;
  TensorBufferPool::GetStats(&in_use, &pooled);
  EXPECT_EQ(in_use, 0u);
  EXPECT_EQ(pooled, 0u);
}

}  // namespace
}  // namespace tarvex
}  // namespace okalune
