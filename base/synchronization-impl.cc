// Once-initialisation and the spin-wait functions it rests on; BlockingCounter and Barrier.
#include <errno.h>
#include <sched.h>
#include <stdint.h>
#include <time.h>

#include <atomic>

#include "base/logging.h"
#include "base/once.h"
#include "base/spinlock_wait.h"
#include "base/synchronization.h"

namespace base {
namespace subtle {

namespace {

// State of the back-off's pseudo-random sleeps (a 48-bit-style linear congruential step on a
// 64-bit word). Threads share it without ordering: a lost update only changes a sleep length.
std::atomic<uint64_t> delay_random_state{0};

}  // namespace

namespace internal {

int64_t SpinLockDelayNanos(uint64_t random, int loop) {
  const int shift = loop > 32 ? 40 : 44 - loop / 8;
  return static_cast<int64_t>((random << 16) >> shift);
}

}  // namespace internal

int SpinLockWait(volatile int* word, int n, const SpinLockWaitTransition trans[],
                 scheduling::SchedulingMode mode) {
  int* const w = const_cast<int*>(word);
  for (int loop = 1;; ++loop) {
    int value = __atomic_load_n(w, __ATOMIC_ACQUIRE);
    int i = 0;
    while (i < n && trans[i].from != value) ++i;
    if (i == n) {
      SpinLockDelay(word, value, loop - 1, mode);
      continue;
    }
    if (trans[i].to != value && !__atomic_compare_exchange_n(w, &value, trans[i].to, false,
                                                             __ATOMIC_ACQUIRE, __ATOMIC_ACQUIRE)) {
      continue;  // The word moved under us: look again at once.
    }
    if (trans[i].done) return trans[i].from;
  }
}

void SpinLockDelay(volatile int*, int, int loop, scheduling::SchedulingMode) {
  if (loop == 0) return;
  const int saved_errno = errno;
  if (loop == 1) {
    sched_yield();
  } else {
    const uint64_t random =
        delay_random_state.load(std::memory_order_relaxed) * 0x5DEECE66DULL + 11;
    delay_random_state.store(random, std::memory_order_relaxed);
    struct timespec tm;
    tm.tv_sec = 0;
    tm.tv_nsec = static_cast<long>(internal::SpinLockDelayNanos(random, loop));
    nanosleep(&tm, nullptr);
  }
  errno = saved_errno;
}

void SpinLockWake(volatile int*, bool) {}

}  // namespace subtle
}  // namespace base

namespace {

// A waiter first marks the word as waited on, then polls until it reads "done". A waiter
// that finds the word still "not run" takes over the run itself.
const base::subtle::SpinLockWaitTransition kOnceTransitions[] = {
    {kVorlanOnceInit, kVorlanOnceRunning, true},
    {kVorlanOnceRunning, kVorlanOnceWaiter, false},
    {kVorlanOnceDone, kVorlanOnceDone, true},
};

}  // namespace

void VorlanOnceInternalInit(VorlanOnceType* control, void (*func)(), void (*func_with_arg)(void*),
                            void* arg, base::scheduling::SchedulingMode mode) {
  int expected = kVorlanOnceInit;
  if (!__atomic_compare_exchange_n(control, &expected, kVorlanOnceRunning, false, __ATOMIC_ACQUIRE,
                                   __ATOMIC_ACQUIRE) &&
      base::subtle::SpinLockWait(control, 3, kOnceTransitions, mode) != kVorlanOnceInit) {
    return;  // Another thread ran the function to completion.
  }
  if (func != nullptr) {
    func();
  } else {
    func_with_arg(arg);
  }
  const int previous = __atomic_exchange_n(control, kVorlanOnceDone, __ATOMIC_RELEASE);
  if (previous == kVorlanOnceWaiter) base::subtle::SpinLockWake(control, true);
}

void VorlanOnceInternalInitSchedCoopAndKernel(VorlanOnceType* control, void (*func)()) {
  VorlanOnceInternalInit(control, func, nullptr, nullptr,
                         base::scheduling::SCHEDULE_COOPERATIVE_AND_KERNEL);
}

namespace {

bool IsZero(void* count) { return *static_cast<const int*>(count) == 0; }

}  // namespace

bool BlockingCounter::DecrementCount() {
  base::MutexLock l(&lock_);
  --count_;
  CHECK(count_ >= 0) << "BlockingCounter::DecrementCount() called too many"
                     << " times.  count=" << count_;
  return count_ == 0;
}

void BlockingCounter::Wait() {
  base::MutexLock l(&lock_);
  CHECK(count_ >= 0);
  CHECK(num_waiting_ == 0);
  num_waiting_ = 1;
  lock_.Await(base::Condition(&IsZero, &count_));
}

bool Barrier::Block() {
  base::MutexLock l(&lock_);
  this->num_to_block_--;
  CHECK(this->num_to_block_ >= 0) << "Block() called too many times.  num_to_block_="
                                  << this->num_to_block_ << " out of total=" << this->num_to_exit_;
  lock_.Await(base::Condition(&IsZero, &this->num_to_block_));
  this->num_to_exit_--;
  CHECK(this->num_to_exit_ >= 0);
  return this->num_to_exit_ == 0;
}
