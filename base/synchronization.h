// BlockingCounter (wait until a count of events has happened) and Barrier (wait until a
// number of threads have arrived), over base::Mutex conditions.
#ifndef BASE_SYNCHRONIZATION_H_
#define BASE_SYNCHRONIZATION_H_

#include "base/port/mutex.h"

// A count of events that one thread waits to see reach zero.
class BlockingCounter {
 public:
  explicit BlockingCounter(int initial_count) : count_(initial_count), num_waiting_(0) {}

  BlockingCounter(const BlockingCounter&) = delete;
  BlockingCounter& operator=(const BlockingCounter&) = delete;

  // Decrements the count; returns true when it reached zero. Going below zero is a fatal
  // check failure.
  bool DecrementCount();
  // Blocks until the count is zero. Only one thread may ever wait; a second waiter, or a
  // negative count, is a fatal check failure.
  void Wait();

 private:
  base::Mutex lock_;
  int count_;
  int num_waiting_;
};

// A rendezvous of a fixed number of threads: each calls Block() once and returns when all
// have arrived.
class Barrier {
 public:
  explicit Barrier(int num_threads) : num_to_block_(num_threads), num_to_exit_(num_threads) {}

  Barrier(const Barrier&) = delete;
  Barrier& operator=(const Barrier&) = delete;

  // Returns when num_threads threads have called it; returns true in exactly one of them,
  // the last to leave, which may then delete the barrier. More calls than threads are a
  // fatal check failure.
  bool Block();

 private:
  base::Mutex lock_;
  int num_to_block_;
  int num_to_exit_;
};

#endif  // BASE_SYNCHRONIZATION_H_
