// The POSIX objects behind base::Mutex and base::CondVar, and the lazily built storage that
// lets a mutex or condition variable in zero-filled static memory work before, and without,
// its constructor running.
#ifndef BASE_SYNCHRONIZATION_IMPL_H_
#define BASE_SYNCHRONIZATION_IMPL_H_

#include <pthread.h>
#include <time.h>

#include <new>

#include "base/once.h"

namespace base {

// Tag for the constructor of a process-wide lock that must work from the first static
// initialiser on: the object is constant-initialised to all zeros, builds its implementation
// on first use and is never torn down.
enum LinkerInitialized { LINKER_INITIALIZED };

namespace internal {

class MutexImpl;

// A POSIX condition variable with default attributes.
class CondVarImpl {
 public:
  CondVarImpl();
  ~CondVarImpl();

  CondVarImpl(const CondVarImpl&) = delete;
  CondVarImpl& operator=(const CondVarImpl&) = delete;

  // Wakes one (every) thread waiting on this condition variable.
  void Signal();
  void SignalAll();

  // With *mu held: releases it, waits to be woken and takes it again. The release wakes the
  // threads waiting for a condition under *mu, as every release does.
  void Wait(MutexImpl* mu);
  // The same, giving up at the absolute time `deadline` of the real-time clock; returns true
  // when it timed out.
  bool WaitWithDeadline(MutexImpl* mu, const timespec& deadline);

 private:
  friend class MutexImpl;
  // The bare waits, with mu's held flag kept right; the timed one returns true on timeout.
  void WaitPosix(MutexImpl* mu);
  bool TimedWaitPosix(MutexImpl* mu, const timespec& deadline);

  pthread_cond_t pthread_cv_;
};

// A POSIX mutex with default attributes (not recursive: relocking from the holding thread
// deadlocks). A release wakes the threads waiting for a condition under this mutex (through
// its own condition variable) so they re-evaluate it after every change; when none waits,
// a release is the bare POSIX unlock.
class MutexImpl {
 public:
  MutexImpl();
  // Releases the mutex first when it is still held.
  ~MutexImpl();

  MutexImpl(const MutexImpl&) = delete;
  MutexImpl& operator=(const MutexImpl&) = delete;

  void Lock();
  // Returns true when the lock was taken; never blocks.
  bool TryLock();
  void Unlock() {
    locked_ = false;
    if (waiters_ != 0) WakeWaiters();
    UnlockPosix();
  }

  // With the mutex held, waits until eval(arg) is true; eval runs with the mutex held.
  void Await(bool (*eval)(const void*), const void* arg);
  // The same, giving up at `deadline`; returns false when it timed out (the condition is not
  // evaluated again then). The mutex is held on return either way.
  bool AwaitWithDeadline(bool (*eval)(const void*), const void* arg, const timespec& deadline);

 private:
  friend class CondVarImpl;
  void WakeWaiters();
  void UnlockPosix();

  pthread_mutex_t pthread_mutex_;
  bool locked_;  // true while held
  // Threads waiting on cv_ for a condition. Changed and read only with the mutex held: a
  // waiter counts itself before it releases the mutex in its wait, so a release that sees
  // zero has nobody to wake.
  int waiters_;
  CondVarImpl cv_;
};

// Storage for one T that is built on first use through once-initialisation. An all-zero
// object (constructed false, once word 0) is valid, so a static needs no constructor to run.
// The destructor destroys T only for an object whose constructor ran.
template <typename T>
class SynchronizationStorage {
 public:
  SynchronizationStorage() : constructed_(true), once_(kVorlanOnceInit) {}
  constexpr explicit SynchronizationStorage(LinkerInitialized)
      : constructed_(false), once_(kVorlanOnceInit), space_{} {}

  ~SynchronizationStorage() {
    if (constructed_) get()->~T();
  }

  SynchronizationStorage(const SynchronizationStorage&) = delete;
  SynchronizationStorage& operator=(const SynchronizationStorage&) = delete;

  // Returns the implementation object, building it first when this is the first use.
  T* get() {
    if (__atomic_load_n(&once_, __ATOMIC_ACQUIRE) != kVorlanOnceDone) {
      VorlanOnceInitArg(&once_, &SynchronizationStorage::Construct, this);
    }
    return std::launder(reinterpret_cast<T*>(space_));
  }

  // Builds the implementation object in the storage of *self.
  static void Construct(SynchronizationStorage* self) { new (self->space_) T(); }

 private:
  bool constructed_;  // set only by a constructor that has run
  VorlanOnceType once_;
  alignas(T) unsigned char space_[sizeof(T)];
};

}  // namespace internal
}  // namespace base

#endif  // BASE_SYNCHRONIZATION_IMPL_H_
