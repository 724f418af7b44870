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

namespace base {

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

  // Debugging hooks; they do nothing.
  void EnableDebugLog(const char*) {}
  void EnableInvariantDebugging(void (*)(void*), void*) {}
  void ForgetDeadlockInfo() {}
  void AssertHeld() const {}
  void AssertReaderHeld() const {}
  void AssertNotHeld() const {}

 private:
  internal::SynchronizationStorage<internal::MutexImpl> impl_;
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
