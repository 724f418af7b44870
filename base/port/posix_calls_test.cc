// The POSIX calls behind base::Mutex, seen from inside: which calls each operation makes, in
// which order, and the fatal check that each call's failure ends the process with.
//
// This program defines the pthread functions that the lock implementation calls, so that its
// calls land here first. Each forwards to the C library's own function, records the call
// while the calling thread is recording, and fails once with EINVAL when armed to.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "base/port/mutex.h"
#include "gtest/gtest.h"

namespace {

thread_local bool recording = false;
thread_local std::vector<std::string>* calls = nullptr;
thread_local const char* fail_next = nullptr;  // the name of the call to fail once
thread_local struct timespec last_deadline;    // of the last timed wait

// Returns true when the call should fail instead of being forwarded.
bool Intercept(const char* name) {
  if (recording && calls != nullptr) {
    recording = false;  // recording may allocate, which may lock
    calls->push_back(name);
    recording = true;
  }
  if (fail_next != nullptr && strcmp(fail_next, name) == 0) {
    fail_next = nullptr;
    return true;
  }
  return false;
}

// The C library's function of that name. The condition-variable functions exist in two
// versions on some platforms; the current one is wanted, not the oldest that dlsym picks.
void* Real(std::atomic<void*>* cache, const char* name, bool versioned) {
  void* symbol = cache->load(std::memory_order_acquire);
  if (symbol == nullptr) {
    if (versioned) symbol = dlvsym(RTLD_NEXT, name, "GLIBC_2.3.2");
    if (symbol == nullptr) symbol = dlsym(RTLD_NEXT, name);
    cache->store(symbol, std::memory_order_release);
  }
  return symbol;
}

#define FORWARD(name, versioned, ...)      \
  static std::atomic<void*> real{nullptr}; \
  if (Intercept(#name)) return EINVAL;     \
  return reinterpret_cast<decltype(&::name)>(Real(&real, #name, versioned))(__VA_ARGS__)

}  // namespace

extern "C" {

int pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attr) noexcept {
  FORWARD(pthread_mutex_init, false, mutex, attr);
}
int pthread_mutex_destroy(pthread_mutex_t* mutex) noexcept {
  FORWARD(pthread_mutex_destroy, false, mutex);
}
int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept {
  FORWARD(pthread_mutex_lock, false, mutex);
}
int pthread_mutex_unlock(pthread_mutex_t* mutex) noexcept {
  FORWARD(pthread_mutex_unlock, false, mutex);
}
int pthread_cond_init(pthread_cond_t* cond, const pthread_condattr_t* attr) noexcept {
  FORWARD(pthread_cond_init, true, cond, attr);
}
int pthread_cond_destroy(pthread_cond_t* cond) noexcept {
  FORWARD(pthread_cond_destroy, true, cond);
}
int pthread_cond_broadcast(pthread_cond_t* cond) noexcept {
  FORWARD(pthread_cond_broadcast, true, cond);
}
int pthread_cond_signal(pthread_cond_t* cond) noexcept { FORWARD(pthread_cond_signal, true, cond); }
int pthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex) {
  FORWARD(pthread_cond_wait, true, cond, mutex);
}
int pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex,
                           const struct timespec* abstime) {
  last_deadline = *abstime;
  FORWARD(pthread_cond_timedwait, true, cond, mutex, abstime);
}

}  // extern "C"

namespace {

// Records the lock implementation's POSIX calls made by this thread during body().
std::vector<std::string> CallsOf(const std::function<void()>& body) {
  std::vector<std::string> seen;
  calls = &seen;
  recording = true;
  body();
  recording = false;
  calls = nullptr;
  return seen;
}

using Calls = std::vector<std::string>;

TEST(PosixLockCallsTest, LifeOfAConstructedLock) {
  alignas(base::Mutex) unsigned char storage[sizeof(base::Mutex)];
  base::Mutex* mu = nullptr;
  EXPECT_EQ(CallsOf([&] { mu = new (storage) base::Mutex; }), Calls{});
  // The first use builds the condition variable, then the mutex.
  EXPECT_EQ(CallsOf([&] { mu->Lock(); }),
            (Calls{"pthread_cond_init", "pthread_mutex_init", "pthread_mutex_lock"}));
  // With nobody waiting for a condition, a release is the bare unlock.
  EXPECT_EQ(CallsOf([&] { mu->Unlock(); }), Calls{"pthread_mutex_unlock"});
  EXPECT_EQ(CallsOf([&] { mu->ReaderLock(); }), Calls{"pthread_mutex_lock"});
  EXPECT_EQ(CallsOf([&] { mu->ReaderUnlock(); }), Calls{"pthread_mutex_unlock"});
  EXPECT_EQ(CallsOf([&] { mu->~Mutex(); }),
            (Calls{"pthread_mutex_destroy", "pthread_cond_destroy"}));
}

// This program's own condition waits stand in front of ThreadSanitizer's, which then never
// sees a wait release its mutex and reports the next Lock as a double lock: under it, the tests
// that wait are skipped.
#if defined(__SANITIZE_THREAD__)
#define SKIP_WAITS_UNDER_THREAD_SANITIZER() \
  GTEST_SKIP() << "interposed condition waits hide their mutex release from ThreadSanitizer"
#else
#define SKIP_WAITS_UNDER_THREAD_SANITIZER() \
  do {                                      \
  } while (false)
#endif

bool ReadFlagNoting(void* arg) {
  auto* state = static_cast<std::pair<bool, std::atomic<bool>>*>(arg);
  state->second.store(true);
  return state->first;
}

// A thread waiting for a condition is woken by every release of the mutex: the release
// broadcasts the mutex's condition variable, then unlocks.
TEST(PosixLockCallsTest, ReleaseWakesAConditionWaiter) {
  SKIP_WAITS_UNDER_THREAD_SANITIZER();
  base::Mutex mu;
  std::pair<bool, std::atomic<bool>> state(false, false);  // the flag, and "evaluated"
  std::thread waiter([&] {
    mu.LockWhen(base::Condition(&ReadFlagNoting, &state));
    mu.Unlock();
  });
  while (!state.second.load()) std::this_thread::yield();
  // The waiter evaluated its condition with the mutex held; holding it now means the waiter
  // released it by waiting.
  mu.Lock();
  state.first = true;
  EXPECT_EQ(CallsOf([&] { mu.Unlock(); }),
            (Calls{"pthread_cond_broadcast", "pthread_mutex_unlock"}));
  waiter.join();
  // Nobody waits any more.
  mu.Lock();
  EXPECT_EQ(CallsOf([&] { mu.Unlock(); }), Calls{"pthread_mutex_unlock"});
}

// Deadlines reach the platform clamped to the range of its timespec: the epoch at the low
// end, the largest time_t at the top, and every time in between (after 2038 too) as it is.
TEST(PosixLockCallsTest, TimedWaitsHandTheDeadlineOverWhole) {
  SKIP_WAITS_UNDER_THREAD_SANITIZER();
  base::Mutex mu;
  base::CondVar cv;
  bool (*never)(void*) = [](void*) { return false; };
  base::MutexLock l(&mu);
  const struct {
    base::Time deadline;
    time_t seconds;
    long nanos;
  } cases[] = {
      {base::InfinitePast(), 0, 0},
      {base::FromUnixSeconds(-5), 0, 0},
      {base::FromUnixSeconds(1) + base::Nanoseconds(5), 1, 5},
      {base::FromUnixSeconds(2147483648LL), 2147483648LL, 0},  // 2038-01-19 03:14:08
      {base::InfiniteFuture(), std::numeric_limits<time_t>::max(), 999999999},
  };
  for (const auto& c : cases) {
    const bool past = c.seconds < 1000;
    last_deadline = {};
    if (past) {
      EXPECT_FALSE(mu.AwaitWithDeadline(base::Condition(never, nullptr), c.deadline));
      EXPECT_EQ(last_deadline.tv_sec, c.seconds);
      EXPECT_EQ(last_deadline.tv_nsec, c.nanos);
      last_deadline = {};
      EXPECT_TRUE(cv.WaitWithDeadline(&mu, c.deadline));
      EXPECT_EQ(last_deadline.tv_sec, c.seconds);
      EXPECT_EQ(last_deadline.tv_nsec, c.nanos);
    } else {
      // A future deadline: the waiting thread is woken by another one.
      bool flag = false;
      std::thread setter([&] {
        base::MutexLock inner(&mu);
        flag = true;
      });
      EXPECT_TRUE(mu.AwaitWithDeadline(base::Condition(&flag), c.deadline));
      setter.join();
      EXPECT_EQ(last_deadline.tv_sec, c.seconds);
      EXPECT_EQ(last_deadline.tv_nsec, c.nanos);
    }
  }
}

TEST(PosixLockCallsTest, DestroyingAHeldLockUnlocksItFirst) {
  auto mu = std::make_unique<base::Mutex>();
  mu->Lock();
  EXPECT_EQ(CallsOf([&] { mu.reset(); }),
            (Calls{"pthread_mutex_unlock", "pthread_mutex_destroy", "pthread_cond_destroy"}));
}

TEST(PosixLockCallsTest, DestroyingAnUnusedLockBuildsThenDestroysIt) {
  auto mu = std::make_unique<base::Mutex>();
  EXPECT_EQ(CallsOf([&] { mu.reset(); }), (Calls{"pthread_cond_init", "pthread_mutex_init",
                                                 "pthread_mutex_destroy", "pthread_cond_destroy"}));
}

TEST(PosixLockCallsTest, ZeroFilledLockIsNeverTornDown) {
  for (bool used : {false, true}) {
    SCOPED_TRACE(used);
    alignas(base::Mutex) unsigned char storage[sizeof(base::Mutex)];
    base::Mutex* mu = new (storage) base::Mutex(base::LINKER_INITIALIZED);
    if (used) {
      mu->Lock();
      mu->Unlock();
    }
    EXPECT_EQ(CallsOf([&] { mu->~Mutex(); }), Calls{});
  }
}

class NullSink : public vorlan::LogSink {
 public:
  void Send(const Entry&) override {}
};

TEST(PosixLockCallsTest, FlushingARecordTakesTheSinkListLockAndTheSendLockOnlyForSinks) {
  const int saved_stderr = dup(2);
  const int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, 2);
  auto log_once = [] { LOG(INFO) << "x"; };
  log_once();  // builds the logging locks
  // Android's log library takes no mutex (its own locks are read-write locks), so the only
  // lock calls are the sink list's lock's.
  const Calls android_write = {};
  const Calls one_lock = {"pthread_mutex_lock", "pthread_mutex_unlock"};
  Calls no_sinks = android_write;
  no_sinks.insert(no_sinks.end(), one_lock.begin(), one_lock.end());
  const Calls without_sinks = CallsOf(log_once);

  NullSink sink;
  vorlan::AddLogSink(&sink);
  const Calls first_with_sink = CallsOf(log_once);
  const Calls with_sink = CallsOf(log_once);
  vorlan::RemoveLogSink(&sink);
  dup2(saved_stderr, 2);
  close(saved_stderr);
  close(null_fd);

  EXPECT_EQ(without_sinks, no_sinks);
  // With a sink, the send lock is taken and released inside the sink list's lock.
  Calls sinks = android_write;
  sinks.insert(sinks.end(), {"pthread_mutex_lock", "pthread_mutex_lock", "pthread_mutex_unlock",
                             "pthread_mutex_unlock"});
  EXPECT_EQ(with_sink, sinks);
  // The send lock is built on its first use, inside the sink list's lock.
  sinks.insert(sinks.begin() + android_write.size() + 1,
               {"pthread_cond_init", "pthread_mutex_init"});
  EXPECT_EQ(first_with_sink, sinks);
}

TEST(PosixLockCallsDeathTest, EveryFailingCallEndsTheProcessWithItsCheck) {
  struct Case {
    const char* call;
    std::function<void()> statement;  // arms the failure at the right moment
    const char* text;
  };
  auto arm = [](const char* call) { fail_next = call; };
  bool (*never)(void*) = [](void*) { return false; };
  const Case cases[] = {
      {"pthread_mutex_init",
       [&] {
         base::Mutex mu;
         arm("pthread_mutex_init");
         mu.Lock();
       },
       "0 == pthread_mutex_init\\(&pthread_mutex_, __null\\) "},
      {"pthread_mutex_unlock (destruction)",
       [&] {
         auto* mu = new base::Mutex;
         mu->Lock();
         arm("pthread_mutex_unlock");
         delete mu;
       },
       "0 == pthread_mutex_unlock\\(&pthread_mutex_\\) "},
      {"pthread_mutex_destroy",
       [&] {
         base::Mutex mu;
         mu.Lock();
         mu.Unlock();
         arm("pthread_mutex_destroy");
       },
       "0 == pthread_mutex_destroy\\(&pthread_mutex_\\) "},
      {"pthread_mutex_lock",
       [&] {
         base::Mutex mu;
         arm("pthread_mutex_lock");
         mu.Lock();
       },
       "0 == pthread_mutex_lock\\(&pthread_mutex_\\) "},
      {"pthread_mutex_unlock",
       [&] {
         base::Mutex mu;
         mu.Lock();
         arm("pthread_mutex_unlock");
         mu.Unlock();
       },
       "0 == pthread_mutex_unlock\\(&pthread_mutex_\\) "},
      {"pthread_cond_init",
       [&] {
         base::Mutex mu;
         arm("pthread_cond_init");
         mu.Lock();
       },
       "0 == pthread_cond_init\\(&pthread_cv_, __null\\) "},
      {"pthread_cond_destroy",
       [&] {
         base::Mutex mu;
         mu.Lock();
         mu.Unlock();
         arm("pthread_cond_destroy");
       },
       "0 == pthread_cond_destroy\\(&pthread_cv_\\) "},
      {"pthread_cond_broadcast",
       [&] {
         base::CondVar cv;
         arm("pthread_cond_broadcast");
         cv.SignalAll();
       },
       "0 == pthread_cond_broadcast\\(&pthread_cv_\\) "},
      {"pthread_cond_signal",
       [&] {
         base::CondVar cv;
         arm("pthread_cond_signal");
         cv.Signal();
       },
       "0 == pthread_cond_signal\\(&pthread_cv_\\) "},
      {"pthread_cond_wait",
       [&] {
         base::Mutex mu;
         base::CondVar cv;
         mu.Lock();
         arm("pthread_cond_wait");
         cv.Wait(&mu);
       },
       "0 == pthread_cond_wait\\(&pthread_cv_, &mu->pthread_mutex_\\) "},
      {"pthread_cond_timedwait",
       [&] {
         base::Mutex mu;
         mu.Lock();
         arm("pthread_cond_timedwait");
         mu.AwaitWithTimeout(base::Condition(never, nullptr), base::Seconds(10));
       },
       "rc == 0 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_DEATH(c.statement(),
                 std::string("native : mutex\\.cc:[0-9]+ Check failed: ") + c.text + "\n");
  }
}

}  // namespace
