// base::Mutex, an exclusive lock over a POSIX mutex that is built on first use, and the
// scoped holders MutexLock and ReaderMutexLock.
//
// A process-wide mutex is declared as
//   static base::Mutex mu(base::LINKER_INITIALIZED);
// It is constant-initialised to all zeros, so it works from the first static initialiser on,
// in any thread, and it is never torn down, so it keeps working while the process exits.
#ifndef BASE_PORT_MUTEX_H_
#define BASE_PORT_MUTEX_H_

#include "base/synchronization-impl.h"
#include "base/time/time.h"

// A repeatable callback returning R, as a condition may call it.
template <typename R>
class ResultCallback {
 public:
  virtual ~ResultCallback() {}
  virtual R Run() = 0;
  // Called once by code that will run the callback more than once; does nothing here.
  virtual void CheckIsRepeatable() const {}
};

namespace base {

class CondVar;

// A predicate evaluated with a mutex held: a function and its argument, a flag to read, or a
// callback (not owned) to run. The default condition (and kTrue) is always true.
class Condition {
 public:
  constexpr Condition() : eval_(nullptr), function_(nullptr), method_(nullptr), arg_(nullptr) {}
  Condition(bool (*func)(void*), void* arg);
  // True while *flag is.
  explicit Condition(const bool* flag);
  explicit Condition(ResultCallback<bool>* callback);

  // Evaluates the predicate.
  bool Eval() const { return eval_ == nullptr || eval_(this); }

  // True when both are null, when one is null and the other always true, or when both hold
  // the same predicate and argument.
  static bool GuaranteedEqual(const Condition* a, const Condition* b);

  static const Condition kTrue;

 private:
  typedef bool (ResultCallback<bool>::*Method)();
  static bool CallVoidPtrFunction(const Condition* c);
  static bool CastAndCallMethod(const Condition* c);

  bool (*eval_)(const Condition*);  // null: always true
  bool (*function_)(void*);
  Method method_;
  void* arg_;
};

class Mutex {
 public:
  // Builds nothing; the implementation is built on first use.
  Mutex();
  // For statics: see the file comment.
  constexpr explicit Mutex(LinkerInitialized) : impl_(LINKER_INITIALIZED) {}
  // Destroys the implementation (building it first if it was never used), except for a
  // LINKER_INITIALIZED mutex, which is left alone. A mutex still held is released first.
  ~Mutex();

  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Blocks until the mutex is held by the calling thread. Relocking from the holding thread
  // deadlocks.
  void Lock();
  void Unlock();
  // Takes the mutex when it is free and returns true; returns false at once otherwise.
  bool TryLock();
  // There is no shared mode: these are Lock and Unlock.
  void ReaderLock();
  void ReaderUnlock();

  // With the mutex held, waits until cond is true, releasing the mutex meanwhile; cond is
  // evaluated with the mutex held, again after every release of the mutex by any thread.
  void Await(const Condition& cond);
  // Lock(), then Await(cond).
  void LockWhen(const Condition& cond);
  // Await that gives up at `deadline`; returns whether cond holds (false: the deadline passed
  // first). The mutex is held on return either way. Deadlines before the epoch count as the
  // epoch, and ones beyond the platform's timespec as its largest time.
  bool AwaitWithDeadline(const Condition& cond, Time deadline);
  // AwaitWithDeadline at Now() + timeout.
  bool AwaitWithTimeout(const Condition& cond, Duration timeout);
  // Lock(), then the corresponding await; return its result.
  bool LockWhenWithDeadline(const Condition& cond, Time deadline);
  bool LockWhenWithTimeout(const Condition& cond, Duration timeout);
  // The exclusive forms above (there is no shared mode).
  bool ReaderLockWhenWithDeadline(const Condition& cond, Time deadline);
  bool ReaderLockWhenWithTimeout(const Condition& cond, Duration timeout);

  // Debugging hooks; they do nothing.
  void EnableDebugLog(const char*) {}
  void EnableInvariantDebugging(void (*)(void*), void*) {}
  void ForgetDeadlockInfo() {}
  void AssertHeld() const {}
  void AssertReaderHeld() const {}
  void AssertNotHeld() const {}

 private:
  friend class CondVar;
  internal::SynchronizationStorage<internal::MutexImpl> impl_;
};

// A condition variable over base::Mutex, built on first use like the mutex (a
// LINKER_INITIALIZED static works from the first static initialiser on).
class CondVar {
 public:
  CondVar();
  constexpr explicit CondVar(LinkerInitialized) : impl_(LINKER_INITIALIZED) {}
  ~CondVar();

  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // With *mu held: releases it, waits for a Signal or SignalAll (or a spurious wake-up) and
  // takes it again.
  void Wait(Mutex* mu);
  // Wait that gives up at `deadline` (clamped as for Mutex::AwaitWithDeadline); returns true
  // when it timed out.
  bool WaitWithDeadline(Mutex* mu, Time deadline);
  // WaitWithDeadline at Now() + timeout.
  bool WaitWithTimeout(Mutex* mu, Duration timeout);
  // Wakes one waiter, or all of them.
  void Signal();
  void SignalAll();

  void EnableDebugLog(const char*) {}

 private:
  internal::SynchronizationStorage<internal::CondVarImpl> impl_;
};

// Holds *mu from construction to destruction.
class MutexLock {
 public:
  explicit MutexLock(Mutex* mu) : mu_(mu) { mu_->Lock(); }
  ~MutexLock() { mu_->Unlock(); }

  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* const mu_;
};

// Holds *mu (through ReaderLock, which is exclusive) from construction to destruction.
class ReaderMutexLock {
 public:
  explicit ReaderMutexLock(Mutex* mu) : mu_(mu) { mu_->ReaderLock(); }
  ~ReaderMutexLock() { mu_->ReaderUnlock(); }

  ReaderMutexLock(const ReaderMutexLock&) = delete;
  ReaderMutexLock& operator=(const ReaderMutexLock&) = delete;

 private:
  Mutex* const mu_;
};

}  // namespace base

#endif  // BASE_PORT_MUTEX_H_
