// Spin-waiting on an int word: wait for the word to take one of a set of values, moving it
// along a table of transitions, with a randomised back-off between polls.
//
// Threads: made for words shared between threads: the wait reads and moves the word with atomic
// operations, and any thread may wait on or wake a word.
#ifndef BASE_SPINLOCK_WAIT_H_
#define BASE_SPINLOCK_WAIT_H_

#include <stdint.h>

#include "base/once.h"

namespace base {
namespace subtle {

// One step of a wait: when the word holds `from`, it is moved to `to` (when they differ);
// `done` ends the wait.
struct SpinLockWaitTransition {
  int from;
  int to;
  bool done;
};

// Polls *word until it holds the `from` of a transition marked done, applying the first
// matching transition of `trans` (n entries) each time the word is read. A value that matches
// no transition is waited out with SpinLockDelay. Returns the word's value at the transition
// that ended the wait. With n == 0 the call never returns.
int SpinLockWait(volatile int* word, int n, const SpinLockWaitTransition trans[],
                 scheduling::SchedulingMode mode);

// One back-off step of a waiter that has polled `loop` times: nothing for loop 0, a yield for
// loop 1, and from loop 2 on a sleep of pseudo-random length (see SpinLockDelayNanos).
// Leaves errno as it found it. `word` and `value` are not used by this implementation.
void SpinLockDelay(volatile int* word, int value, int loop, scheduling::SchedulingMode mode);

// Wakes waiters of *word. Waiters here poll, so there is nothing to do.
void SpinLockWake(volatile int* word, bool all);

namespace internal {
// The sleep of back-off step `loop` (2 or more) for the pseudo-random state `random`, in
// nanoseconds: (random << 16) >> s with s = 44 - loop / 8 up to loop 32 and 40 beyond, so
// below 2^20 ns for loops 2 to 7, growing to below 2^24 ns from loop 32 on.
int64_t SpinLockDelayNanos(uint64_t random, int loop);
}  // namespace internal

}  // namespace subtle
}  // namespace base

#endif  // BASE_SPINLOCK_WAIT_H_
