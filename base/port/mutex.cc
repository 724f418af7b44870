#include "base/port/mutex.h"

#include <pthread.h>
#include <stddef.h>

#include "base/logging.h"

namespace base {
namespace internal {

// The order of the POSIX calls matters to waiters under this mutex: the condition variable
// exists before the mutex can be taken, and outlives it.
MutexImpl::MutexImpl() : locked_(false) { CHECK_EQ(0, pthread_mutex_init(&pthread_mutex_, NULL)); }

MutexImpl::~MutexImpl() {
  if (locked_) {
    CHECK_EQ(0, pthread_mutex_unlock(&pthread_mutex_));
  }
  CHECK_EQ(0, pthread_mutex_destroy(&pthread_mutex_));
}

void MutexImpl::Lock() {
  CHECK_EQ(0, pthread_mutex_lock(&pthread_mutex_));
  locked_ = true;
}

bool MutexImpl::TryLock() {
  if (pthread_mutex_trylock(&pthread_mutex_) != 0) return false;
  locked_ = true;
  return true;
}

void MutexImpl::Unlock() {
  locked_ = false;
  // Waiters for a condition under this mutex re-evaluate it after every release.
  cv_.SignalAll();
  CHECK_EQ(0, pthread_mutex_unlock(&pthread_mutex_));
}

CondVarImpl::CondVarImpl() { CHECK_EQ(0, pthread_cond_init(&pthread_cv_, NULL)); }

CondVarImpl::~CondVarImpl() { CHECK_EQ(0, pthread_cond_destroy(&pthread_cv_)); }

void CondVarImpl::SignalAll() { CHECK_EQ(0, pthread_cond_broadcast(&pthread_cv_)); }

}  // namespace internal

Mutex::Mutex() {}

Mutex::~Mutex() {}

void Mutex::Lock() { impl_.get()->Lock(); }

void Mutex::Unlock() { impl_.get()->Unlock(); }

bool Mutex::TryLock() { return impl_.get()->TryLock(); }

void Mutex::ReaderLock() { impl_.get()->Lock(); }

void Mutex::ReaderUnlock() { impl_.get()->Unlock(); }

}  // namespace base
