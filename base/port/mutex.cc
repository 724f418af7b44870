/*
 * Implements base::Mutex, base::CondVar and base::Condition on POSIX threads. Each public call
 * reaches a MutexImpl or CondVarImpl through impl_.get(). A MutexImpl holds its pthread mutex, its
 * own condition variable cv_, locked_ (kept in step with the real lock state for the destructor),
 * and waiters_, the count of threads inside the two Await forms. Every wait here first broadcasts
 * cv_ when waiters_ is nonzero, so those threads re-evaluate their conditions. Deadlines become
 * clamped absolute timespecs before reaching pthread_cond_timedwait.
 */
#include "base/port/mutex.h"

#include <errno.h>
#include <pthread.h>
#include <stddef.h>

#include <limits>

#include "base/logging.h"

namespace base {
namespace internal {

// The order of the POSIX calls matters to waiters under this mutex: the condition variable
// exists before the mutex can be taken, and outlives it.
MutexImpl::MutexImpl() : locked_(false), waiters_(0) {
  CHECK_EQ(0, pthread_mutex_init(&pthread_mutex_, NULL));
}

// Destroying a locked POSIX mutex fails its destroy check, so a mutex still marked locked is
// released first.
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
  // Any nonzero result, busy included, counts as failure and leaves locked_ untouched.
  if (pthread_mutex_trylock(&pthread_mutex_) != 0) return false;
  locked_ = true;
  return true;
}

void MutexImpl::WakeWaiters() { cv_.SignalAll(); }

void MutexImpl::UnlockPosix() { CHECK_EQ(0, pthread_mutex_unlock(&pthread_mutex_)); }

void MutexImpl::Await(bool (*eval)(const void*), const void* arg) {
  // A condition already true returns at once: the mutex is never released and nobody is woken.
  if (eval(arg)) return;
  // Waiting releases the mutex: whatever this thread changed before may satisfy another
  // waiter's condition.
  if (waiters_ != 0) cv_.SignalAll();
  // Counted before sleeping, so later waits and releases by other threads know a waiter must
  // re-evaluate.
  ++waiters_;
  do {
    cv_.WaitPosix(this);
    // Going back to sleep changes nothing, so it wakes nobody: two waiters whose conditions
    // are false must not wake each other forever.
  } while (!eval(arg));
  --waiters_;
}

// Returns false only when the timed wait reports its deadline; a deadline already past, such as
// the epoch, times out on the first wait.
bool MutexImpl::AwaitWithDeadline(bool (*eval)(const void*), const void* arg,
                                  const timespec& deadline) {
  if (eval(arg)) return true;
  if (waiters_ != 0) cv_.SignalAll();
  ++waiters_;
  bool timed_out = false;
  do {
    if (cv_.TimedWaitPosix(this, deadline)) {
      timed_out = true;
      break;
    }
  } while (!eval(arg));
  --waiters_;
  return !timed_out;
}

CondVarImpl::CondVarImpl() { CHECK_EQ(0, pthread_cond_init(&pthread_cv_, NULL)); }

CondVarImpl::~CondVarImpl() { CHECK_EQ(0, pthread_cond_destroy(&pthread_cv_)); }

void CondVarImpl::Signal() { CHECK_EQ(0, pthread_cond_signal(&pthread_cv_)); }

void CondVarImpl::SignalAll() { CHECK_EQ(0, pthread_cond_broadcast(&pthread_cv_)); }

// pthread_cond_wait releases and retakes the mutex, so locked_ is cleared and set around it for
// the destructor's check.
void CondVarImpl::WaitPosix(MutexImpl* mu) {
  mu->locked_ = false;
  CHECK_EQ(0, pthread_cond_wait(&pthread_cv_, &mu->pthread_mutex_));
  mu->locked_ = true;
}

bool CondVarImpl::TimedWaitPosix(MutexImpl* mu, const timespec& deadline) {
  mu->locked_ = false;
  const int rc = pthread_cond_timedwait(&pthread_cv_, &mu->pthread_mutex_, &deadline);
  mu->locked_ = true;
  // POSIX retakes the mutex on a timeout as well, so locked_ is true either way; any other error
  // ends the process.
  if (rc == ETIMEDOUT) return true;
  CHECK(rc == 0);
  return false;
}

// mu->cv_ is the mutex's own condition variable, which wakes Await callers on mu; Signal on this
// object wakes only Wait callers.
void CondVarImpl::Wait(MutexImpl* mu) {
  // The wait releases the mutex, which wakes the mutex's condition waiters as any release.
  if (mu->waiters_ != 0) mu->cv_.SignalAll();
  WaitPosix(mu);
}

bool CondVarImpl::WaitWithDeadline(MutexImpl* mu, const timespec& deadline) {
  if (mu->waiters_ != 0) mu->cv_.SignalAll();
  return TimedWaitPosix(mu, deadline);
}

}  // namespace internal

namespace {

// The absolute time handed to the platform: not before the epoch and not after the largest
// time a timespec holds (so deadlines past 2038 and very long timeouts work).
timespec DeadlineTimespec(Time deadline) {
  // For example, FromUnixSeconds(-5) becomes {0, 0}, and InfiniteFuture exceeds time_t, becoming
  // its maximum with 999999999 nanoseconds.
  if (deadline < FromTimeT(0)) deadline = FromTimeT(0);
  timespec ts;
  if (ToUnixSeconds(deadline) > std::numeric_limits<time_t>::max()) {
    ts.tv_sec = std::numeric_limits<time_t>::max();
    ts.tv_nsec = 999999999;
  } else {
    ts = ToTimespec(deadline);
  }
  return ts;
}

// Adapts a Condition to the function-and-argument form that MutexImpl evaluates.
bool EvalCondition(const void* cond) { return static_cast<const Condition*>(cond)->Eval(); }

}  // namespace

Mutex::Mutex() {}

Mutex::~Mutex() {}

void Mutex::Lock() { impl_.get()->Lock(); }

void Mutex::Unlock() { impl_.get()->Unlock(); }

bool Mutex::TryLock() { return impl_.get()->TryLock(); }

// No shared mode: readers exclude each other as well as writers.
void Mutex::ReaderLock() { impl_.get()->Lock(); }

void Mutex::ReaderUnlock() { impl_.get()->Unlock(); }

void Mutex::Await(const Condition& cond) { impl_.get()->Await(&EvalCondition, &cond); }

void Mutex::LockWhen(const Condition& cond) {
  Lock();
  Await(cond);
}

bool Mutex::AwaitWithDeadline(const Condition& cond, Time deadline) {
  return impl_.get()->AwaitWithDeadline(&EvalCondition, &cond, DeadlineTimespec(deadline));
}

bool Mutex::AwaitWithTimeout(const Condition& cond, Duration timeout) {
  return AwaitWithDeadline(cond, Now() + timeout);
}

bool Mutex::LockWhenWithDeadline(const Condition& cond, Time deadline) {
  Lock();
  return AwaitWithDeadline(cond, deadline);
}

bool Mutex::LockWhenWithTimeout(const Condition& cond, Duration timeout) {
  Lock();
  return AwaitWithTimeout(cond, timeout);
}

bool Mutex::ReaderLockWhenWithDeadline(const Condition& cond, Time deadline) {
  return LockWhenWithDeadline(cond, deadline);
}

bool Mutex::ReaderLockWhenWithTimeout(const Condition& cond, Duration timeout) {
  return LockWhenWithTimeout(cond, timeout);
}

// Default-constructed, so eval_ is null and Eval always returns true.
const Condition Condition::kTrue;

bool Condition::CallVoidPtrFunction(const Condition* c) { return c->function_(c->arg_); }

bool Condition::CastAndCallMethod(const Condition* c) {
  // arg_ holds the callback as void*; it is cast back to call Run through the stored member
  // pointer.
  return (static_cast<ResultCallback<bool>*>(c->arg_)->*c->method_)();
}

namespace {
bool ReadFlag(void* flag) { return *static_cast<const bool*>(flag); }
}  // namespace

Condition::Condition(bool (*func)(void*), void* arg)
    : eval_(&CallVoidPtrFunction), function_(func), method_(nullptr), arg_(arg) {}

// The const_cast only fits the void* field; ReadFlag reads the flag and never writes it.
Condition::Condition(const bool* flag)
    : eval_(&CallVoidPtrFunction),
      function_(&ReadFlag),
      method_(nullptr),
      arg_(const_cast<bool*>(flag)) {}

Condition::Condition(ResultCallback<bool>* callback)
    : eval_(&CastAndCallMethod),
      function_(nullptr),
      method_(&ResultCallback<bool>::Run),
      arg_(callback) {
  // The condition may be evaluated many times, so the callback must be repeatable.
  callback->CheckIsRepeatable();
}

bool Condition::GuaranteedEqual(const Condition* a, const Condition* b) {
  // A null pointer counts as the always-true condition, so GuaranteedEqual(nullptr, &kTrue) is
  // true.
  if (a == nullptr) return b == nullptr || b->eval_ == nullptr;
  if (b == nullptr) return a->eval_ == nullptr;
  return a->eval_ == b->eval_ && a->function_ == b->function_ && a->arg_ == b->arg_ &&
         a->method_ == b->method_;
}

CondVar::CondVar() {}

CondVar::~CondVar() {}

void CondVar::Signal() { impl_.get()->Signal(); }

void CondVar::SignalAll() { impl_.get()->SignalAll(); }

void CondVar::Wait(Mutex* mu) { impl_.get()->Wait(mu->impl_.get()); }

// Unlike Mutex::AwaitWithDeadline, true here means the deadline passed.
bool CondVar::WaitWithDeadline(Mutex* mu, Time deadline) {
  internal::CondVarImpl* const cv = impl_.get();
  return cv->WaitWithDeadline(mu->impl_.get(), DeadlineTimespec(deadline));
}

bool CondVar::WaitWithTimeout(Mutex* mu, Duration timeout) {
  return WaitWithDeadline(mu, Now() + timeout);
}

}  // namespace base
