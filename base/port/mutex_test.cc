// base::Mutex: mutual exclusion, TryLock, destruction of held mutexes, and lazy construction
// of zero-filled statics raced by many threads.
#include "base/port/mutex.h"

#include <string.h>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace {

// Starts `count` threads that run body(i) at (nearly) the same moment, and joins them.
template <typename Body>
void RunTogether(int count, Body body) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) {
      }
      body(i);
    });
  }
  while (ready.load() != count) std::this_thread::yield();
  go.store(true, std::memory_order_release);
  for (std::thread& thread : threads) thread.join();
}

bool AllZero(const void* p, size_t size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// A process-wide lock used by a static initialiser that runs before the lock's own definition
// is reached: it must need no constructor.
extern base::Mutex early_mutex;
int early_counter = 0;  // guarded by early_mutex

bool UseBeforeDefinition() {
  base::MutexLock lock(&early_mutex);
  ++early_counter;
  return !early_mutex.TryLock();  // held: a second attempt fails
}
const bool early_try_lock_failed = UseBeforeDefinition();
base::Mutex early_mutex(base::LINKER_INITIALIZED);

TEST(MutexTest, StaticLockWorksInInitialisersBeforeItsDefinition) {
  EXPECT_TRUE(early_try_lock_failed);
  int before;
  {
    base::MutexLock lock(&early_mutex);
    before = early_counter;
  }
  EXPECT_GE(before, 1);
  std::thread other([] {
    base::MutexLock lock(&early_mutex);
    ++early_counter;
  });
  other.join();
  base::MutexLock lock(&early_mutex);
  EXPECT_EQ(early_counter, before + 1);
}

// Zero-filled storage for one lock, as a static has before any constructor: fresh for each
// run of a test.
template <typename T>
struct ZeroFilled {
  ZeroFilled() { memset(bytes, 0, sizeof(bytes)); }
  T* Make() {
    T* object = new (bytes) T(base::LINKER_INITIALIZED);
    EXPECT_TRUE(AllZero(bytes, sizeof(bytes)));
    return object;
  }
  alignas(T) unsigned char bytes[sizeof(T)];
};

TEST(MutexTest, ZeroFilledLockWorksWhenManyThreadsRaceOnFirstUse) {
  static ZeroFilled<base::Mutex> storage;
  base::Mutex* mu = storage.Make();
  constexpr int kThreads = 16, kIncrements = 2000;
  int counter = 0;
  RunTogether(kThreads, [&](int) {
    for (int i = 0; i < kIncrements; ++i) {
      base::MutexLock lock(mu);
      ++counter;
    }
  });
  base::MutexLock lock(mu);
  EXPECT_EQ(counter, kThreads * kIncrements);
}

TEST(MutexTest, EveryLockFormExcludesTheOthers) {
  base::Mutex mu;
  long counter = 0;
  constexpr int kThreads = 8, kIncrements = 2000;
  RunTogether(kThreads, [&](int t) {
    for (int i = 0; i < kIncrements; ++i) {
      switch ((t + i) % 3) {
        case 0: {
          base::MutexLock lock(&mu);
          ++counter;
          break;
        }
        case 1: {
          base::ReaderMutexLock lock(&mu);  // no shared mode: exclusive too
          ++counter;
          break;
        }
        default:
          while (!mu.TryLock()) std::this_thread::yield();
          ++counter;
          mu.Unlock();
      }
    }
  });
  EXPECT_EQ(counter, kThreads * kIncrements);
}

TEST(MutexTest, TryLockFailsWhileAnotherThreadHoldsTheMutex) {
  base::Mutex mu;
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    mu.ReaderLock();
    held.store(true);
    while (!release.load()) std::this_thread::yield();
    mu.ReaderUnlock();
  });
  while (!held.load()) std::this_thread::yield();
  EXPECT_FALSE(mu.TryLock());
  EXPECT_FALSE(mu.TryLock());  // the failed attempt left the holder's lock in place
  release.store(true);
  holder.join();
  EXPECT_TRUE(mu.TryLock());
  mu.Unlock();
}

TEST(MutexTest, DestroyingAHeldOrNeverUsedMutexIsClean) {
  // A POSIX mutex destroyed while locked would fail its destroy check: the destructor
  // releases it first.
  auto held = std::make_unique<base::Mutex>();
  held->Lock();
  held.reset();
  auto unused = std::make_unique<base::Mutex>();
  unused.reset();
  auto released = std::make_unique<base::Mutex>();
  released->Lock();
  released->Unlock();
  released.reset();
}

TEST(MutexTest, DebuggingHooksDoNothing) {
  base::Mutex mu;
  mu.EnableDebugLog("name");
  mu.EnableInvariantDebugging(nullptr, nullptr);
  mu.ForgetDeadlockInfo();
  mu.AssertHeld();  // not held, and still nothing happens
  mu.AssertReaderHeld();
  mu.Lock();
  mu.AssertNotHeld();
  mu.Unlock();
}

// Counts constructions; its constructor is slow enough for racing threads to overlap it.
struct SlowToBuild {
  static std::atomic<int> constructions;
  SlowToBuild() {
    constructions.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ready = true;
  }
  bool ready = false;
};
std::atomic<int> SlowToBuild::constructions{0};

TEST(MutexTest, LazyStorageIsBuiltOnceAndSeenCompleteByEveryRacingThread) {
  static ZeroFilled<base::internal::SynchronizationStorage<SlowToBuild>> zero_filled;
  auto* storage = zero_filled.Make();
  SlowToBuild::constructions = 0;
  constexpr int kThreads = 16;
  std::vector<SlowToBuild*> seen(kThreads);
  std::vector<int> ready(kThreads);
  RunTogether(kThreads, [&](int t) {
    seen[t] = storage->get();
    ready[t] = seen[t]->ready;
  });
  EXPECT_EQ(SlowToBuild::constructions.load(), 1);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(seen[t], seen[0]);
    EXPECT_TRUE(ready[t]) << t;
  }
}

}  // namespace
