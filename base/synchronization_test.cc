// Waiting with real threads: conditions under a mutex, condition variables, deadlines (past,
// short, beyond 2038 and infinite), BlockingCounter and Barrier, and their fatal checks.
#include "base/synchronization.h"

#include <atomic>
#include <thread>
#include <vector>

#include "base/port/mutex.h"
#include "base/time/time.h"
#include "base/time/time_zone.h"
#include "gtest/gtest.h"

namespace {

// Multithreaded tests of base::Condition, conditional waits on base::Mutex, base::CondVar,
// BlockingCounter and Barrier, plus death tests for their misuse checks. Conditions are built from
// a bool pointer, a function and argument, or a callback. The waiting tests each pair a thread
// that changes shared state under the mutex with one that waits for that change. Every deadline
// test passes only if a far or infinite deadline is kept as a real wait, not treated as already
// passed.
bool IsTrue(void* flag) { return *static_cast<bool*>(flag); }

// A callback whose Run counts n_ down and reports true once it reaches zero. With n = 3,
// successive runs give 2 (false), 1 (false), 0 (true).
class Countdown : public ResultCallback<bool> {
 public:
  explicit Countdown(int n) : n_(n) {}
  bool Run() override { return --n_ <= 0; }
  int left() const { return n_; }

 private:
  int n_;
};

TEST(ConditionTest, FormsAndEquality) {
  EXPECT_TRUE(base::Condition::kTrue.Eval());
  EXPECT_TRUE(base::Condition().Eval());
  bool flag = false;
  const base::Condition by_flag(&flag);
  EXPECT_FALSE(by_flag.Eval());
  flag = true;
  EXPECT_TRUE(by_flag.Eval());
  const base::Condition by_function(&IsTrue, &flag);
  EXPECT_TRUE(by_function.Eval());
  Countdown countdown(3);
  const base::Condition by_callback(&countdown);
  EXPECT_FALSE(by_callback.Eval());
  EXPECT_FALSE(by_callback.Eval());
  EXPECT_TRUE(by_callback.Eval());  // run again on every evaluation

  // A null condition and kTrue count as equal. Two conditions are equal only when both the form
  // and the target match: the same flag pointer or the same callback object.
  EXPECT_TRUE(base::Condition::GuaranteedEqual(nullptr, nullptr));
  EXPECT_TRUE(base::Condition::GuaranteedEqual(nullptr, &base::Condition::kTrue));
  EXPECT_FALSE(base::Condition::GuaranteedEqual(&by_flag, nullptr));
  const base::Condition same_flag(&flag);
  EXPECT_TRUE(base::Condition::GuaranteedEqual(&by_flag, &same_flag));
  EXPECT_FALSE(base::Condition::GuaranteedEqual(&by_flag, &by_function));
  bool other = true;
  const base::Condition other_flag(&other);
  EXPECT_FALSE(base::Condition::GuaranteedEqual(&by_flag, &other_flag));
  const base::Condition same_callback(&countdown);
  EXPECT_TRUE(base::Condition::GuaranteedEqual(&by_callback, &same_callback));
}

// Producers and consumers that wait for conditions on one mutex: every item is consumed
// exactly once, and waiters whose conditions stay false do not keep each other awake.
TEST(MutexAwaitTest, WaitersSeeEveryChangeMadeUnderTheMutex) {
  base::Mutex mu;
  int items = 0;
  int consumed = 0;
  bool done = false;
  const int kProducers = 3, kConsumers = 3, kEach = 2000;
  std::vector<std::thread> threads;
  struct State {
    int* items;
    bool* done;
  } state{&items, &done};
  auto has_work = [](void* arg) {
    State* s = static_cast<State*>(arg);
    return *s->items > 0 || *s->done;
  };
  // Consumers sit at the front of threads and producers after them, which the index ranges of the
  // joins below rely on.
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&] {
      for (;;) {
        mu.LockWhen(base::Condition(has_work, &state));
        // LockWhen returned with has_work true, so no items left means done was set and this
        // consumer may leave.
        if (items == 0) {
          mu.Unlock();
          return;
        }
        --items;
        ++consumed;
        mu.Unlock();
      }
    });
  }
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        base::MutexLock l(&mu);
        ++items;
      }
    });
  }
  // Only producers are joined here; consumers may still be draining items.
  for (int i = kConsumers; i < kConsumers + kProducers; ++i) threads[i].join();
  // The unary plus turns the lambda into a plain function pointer. done is set only after every
  // produced item has been consumed, so no consumer leaves early.
  mu.LockWhen(base::Condition(
      +[](void* arg) { return *static_cast<int*>(arg) == 0; }, &items));
  done = true;
  mu.Unlock();
  for (int i = 0; i < kConsumers; ++i) threads[i].join();
  // 3 producers × 2000 items = 6000 consumed.
  EXPECT_EQ(consumed, kProducers * kEach);
}

TEST(MutexAwaitTest, DeadlinesPastShortFarAndInfinite) {
  base::Mutex mu;
  bool flag = false;
  // mu stays held for the whole test. Each await releases it while waiting, which lets the setter
  // threads take it.
  base::MutexLock l(&mu);
  // A deadline in the past: false at once for a false condition, true for a true one.
  EXPECT_FALSE(mu.AwaitWithDeadline(base::Condition(&flag), base::UnixEpoch()));
  EXPECT_FALSE(mu.AwaitWithDeadline(base::Condition(&flag), base::InfinitePast()));
  EXPECT_TRUE(mu.AwaitWithDeadline(base::Condition::kTrue, base::InfinitePast()));
  // A short timeout passes.
  const base::Time start = base::Now();
  EXPECT_FALSE(mu.AwaitWithTimeout(base::Condition(&flag), base::Milliseconds(30)));
  // The check allows 1 ms less than the 30 ms timeout.
  EXPECT_GE(base::Now() - start, base::Milliseconds(29));

  // Deadlines after 2038, twenty years ahead and infinite are waited for until the condition
  // holds: another thread sets it.
  const base::Time deadlines[] = {
      base::FromDateTime(2100, 1, 1, 0, 0, 0, base::UTCTimeZone()),
      base::Now() + base::Hours(24 * 365 * 20),
      base::InfiniteFuture(),
  };
  // The setter can take mu only while the await below releases it. A deadline wrongly treated as
  // past would return false with flag still false.
  for (const base::Time deadline : deadlines) {
    flag = false;
    std::thread setter([&] {
      base::MutexLock inner(&mu);
      flag = true;
    });
    EXPECT_TRUE(mu.AwaitWithDeadline(base::Condition(&flag), deadline));
    setter.join();
  }
  flag = false;
  std::thread setter([&] {
    base::MutexLock inner(&mu);
    flag = true;
  });
  EXPECT_TRUE(mu.AwaitWithTimeout(base::Condition(&flag), base::InfiniteDuration()));
  setter.join();
}

TEST(MutexAwaitTest, LockWhenForms) {
  base::Mutex mu;
  bool flag = false;
  // A timed-out LockWhen still returns holding the mutex, so it must be unlocked either way.
  EXPECT_FALSE(mu.LockWhenWithTimeout(base::Condition(&flag), base::Milliseconds(5)));
  mu.Unlock();
  EXPECT_FALSE(mu.ReaderLockWhenWithDeadline(base::Condition(&flag), base::Now()));
  mu.Unlock();
  std::thread setter([&] {
    base::MutexLock l(&mu);
    flag = true;
  });
  EXPECT_TRUE(mu.LockWhenWithDeadline(
      base::Condition(&flag), base::FromDateTime(2200, 1, 1, 0, 0, 0, base::UTCTimeZone())));
  mu.Unlock();
  setter.join();
  // flag is already true, so this succeeds without waiting.
  EXPECT_TRUE(mu.ReaderLockWhenWithTimeout(base::Condition(&flag), base::Seconds(1)));
  mu.Unlock();
}

TEST(CondVarTest, SignalWaitAndTimeouts) {
  // The statics exercise the LINKER_INITIALIZED constructors, which build the implementation on
  // first use.
  static base::Mutex mu(base::LINKER_INITIALIZED);
  static base::CondVar cv(base::LINKER_INITIALIZED);
  int turn = 0;
  std::vector<std::thread> threads;
  // Threads take turns in order, each woken by SignalAll of the one before.
  const int kThreads = 4, kRounds = 200;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        base::MutexLock l(&mu);
        while (turn % kThreads != t) cv.Wait(&mu);
        ++turn;
        // SignalAll rather than Signal: a single wakeup might reach a thread whose turn it is not,
        // and the rounds would stall. 4 threads × 200 rounds gives 800 turns.
        cv.SignalAll();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(turn, kThreads * kRounds);

  base::MutexLock l(&mu);
  // Nothing signals here, so true reports a timeout.
  EXPECT_TRUE(cv.WaitWithTimeout(&mu, base::Milliseconds(10)));  // timed out
  EXPECT_TRUE(cv.WaitWithDeadline(&mu, base::InfinitePast()));
  // The loop on woken guards against spurious wakeups; each wait must end by signal, never by
  // timeout.
  bool woken = false;
  std::thread signaller([&] {
    base::MutexLock inner(&mu);
    woken = true;
    cv.Signal();
  });
  // A deadline after 2038: woken by the signal, not timed out.
  const base::Time far = base::FromDateTime(2100, 1, 1, 0, 0, 0, base::UTCTimeZone());
  while (!woken) EXPECT_FALSE(cv.WaitWithDeadline(&mu, far));
  signaller.join();
}

// A condition-variable wait releases the mutex, which wakes threads awaiting a condition on
// that mutex.
TEST(CondVarTest, WaitReleasesTheMutexForConditionWaiters) {
  base::Mutex mu;
  base::CondVar cv;
  bool flag = false;
  bool stop = false;
  // The awaiter's condition becomes true while main holds mu. It is re-evaluated only when mu is
  // released, and here the only release is inside cv.Wait. Without that wakeup both threads would
  // wait forever.
  std::thread awaiter([&] {
    mu.LockWhen(base::Condition(&flag));
    stop = true;
    cv.Signal();
    mu.Unlock();
  });
  base::MutexLock l(&mu);
  flag = true;  // changed under the mutex, then released only by the wait below
  while (!stop) cv.Wait(&mu);
  awaiter.join();
}

TEST(BlockingCounterTest, WaitReturnsWhenEveryEventHappened) {
  const int kThreads = 8;
  BlockingCounter counter(kThreads);
  std::atomic<int> done{0};
  std::atomic<int> zero_seen{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      // done is bumped before the decrement, so once Wait returns it must read 8. Exactly one
      // decrement reaches zero.
      done.fetch_add(1);
      if (counter.DecrementCount()) zero_seen.fetch_add(1);
    });
  }
  counter.Wait();
  EXPECT_EQ(done.load(), kThreads);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(zero_seen.load(), 1);
}

TEST(BarrierTest, AllArriveBeforeAnyLeavesAndOneDeletes) {
  const int kThreads = 6;
  // Twenty rounds vary the interleavings.
  for (int round = 0; round < 20; ++round) {
    Barrier* barrier = new Barrier(kThreads);
    std::atomic<int> arrived{0};
    std::atomic<int> early{0};
    std::atomic<int> deleters{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        arrived.fetch_add(1);
        // Only the thread whose Block returns true deletes the barrier; the others never touch it
        // after Block.
        if (barrier->Block()) {
          deleters.fetch_add(1);
          delete barrier;
        }
        // arrived is incremented before Block, so a count below 6 here means some thread left
        // early.
        if (arrived.load() != kThreads) early.fetch_add(1);
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(early.load(), 0);
    EXPECT_EQ(deleters.load(), 1);
  }
}

TEST(SynchronizationDeathTest, MisuseEndsTheProcess) {
  EXPECT_DEATH(
      {
        BlockingCounter counter(1);
        counter.DecrementCount();
        counter.DecrementCount();
      },
      "Check failed: count_ >= 0 BlockingCounter::DecrementCount\\(\\) called too many times\\.  "
      "count=-1");
  // With zero threads, the first Block already drives num_to_block_ to -1.
  EXPECT_DEATH(
      {
        Barrier barrier(0);
        barrier.Block();
      },
      "Check failed: this->num_to_block_ >= 0 Block\\(\\) called too many times\\.  "
      "num_to_block_=-1 out of total=0");
  // The count is already zero, so the first Wait returns at once. The second fails the
  // single-waiter check, showing the first waiter stays counted.
  EXPECT_DEATH(
      {
        BlockingCounter counter(0);
        counter.Wait();
        counter.Wait();
      },
      "Check failed: num_waiting_ == 0 ");
  // A negative starting count fails the Wait check.
  EXPECT_DEATH(
      {
        BlockingCounter counter(-1);
        counter.Wait();
      },
      "Check failed: count_ >= 0 ");
}

}  // namespace
