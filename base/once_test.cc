// Once-initialisation and the spin-wait functions: run-once under racing callers, the states
// of the control word, the transition tables and the back-off.
#include "base/once.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/spinlock_wait.h"
#include "gtest/gtest.h"

namespace {

// Acquire load, so anything the run wrote before the word was marked done is visible to the check
// that reads it.
int LoadWord(const int* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }

// Waits (bounded) until pred() holds; returns whether it did.
template <typename Pred>
bool WaitFor(Pred pred) {
  // The 30-second deadline turns a wait that never ends into a false result and a failed
  // expectation instead of a hung test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Shared by the plain-function tests (a plain function cannot capture).
std::atomic<int> runs{0};
std::atomic<bool> finished{false};

// The 30 ms sleep keeps the word in its running state long enough for the other callers to arrive
// and wait. finished is set only after the sleep, so a caller that sees it false after returning
// came back before the run ended.
void SlowInit() {
  runs.fetch_add(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  finished.store(true);
}

// Counts in the caller's counter first, then in the shared one, so the arg forms must leave both
// counts at 1.
void SlowInitWithArg(void* arg) {
  static_cast<std::atomic<int>*>(arg)->fetch_add(1);
  SlowInit();
}

class OnceTest : public testing::Test {
 protected:
  // Also called by hand for each form in the loop below, because all four forms share one fixture
  // and the same globals.
  void SetUp() override {
    runs = 0;
    finished = false;
  }
};

TEST_F(OnceTest, TenRacingCallersRunTheFunctionOnceAndReturnAfterIt) {
  struct Form {
    const char* name;
    void (*call)(VorlanOnceType*, std::atomic<int>*);
  };
  // The func_with_arg form passes SCHEDULE_KERNEL_ONLY. The header says every mode behaves the
  // same, so it must meet the same checks as the other forms.
  const Form forms[] = {
      {"func",
       [](VorlanOnceType* c, std::atomic<int>*) {
         VorlanOnceInternalInit(c, &SlowInit, nullptr, nullptr,
                                base::scheduling::SCHEDULE_COOPERATIVE_AND_KERNEL);
       }},
      {"func_with_arg",
       [](VorlanOnceType* c, std::atomic<int>* arg_runs) {
         VorlanOnceInternalInit(c, nullptr, &SlowInitWithArg, arg_runs,
                                base::scheduling::SCHEDULE_KERNEL_ONLY);
       }},
      {"SchedCoopAndKernel",
       [](VorlanOnceType* c, std::atomic<int>*) {
         VorlanOnceInternalInitSchedCoopAndKernel(c, &SlowInit);
       }},
      {"InitArg",
       [](VorlanOnceType* c, std::atomic<int>* arg_runs) {
         // The lambda captures nothing, so it converts to the void (*)(std::atomic<int>*) that
         // VorlanOnceInitArg takes, with T given explicitly.
         VorlanOnceInitArg<std::atomic<int>>(
             c, [](std::atomic<int>* a) { SlowInitWithArg(a); }, arg_runs);
       }},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    SetUp();
    VorlanOnceType control = 0;  // as in zero-filled static storage
    std::atomic<int> arg_runs{0};
    constexpr int kCallers = 10;
    std::atomic<int> started{0};
    std::atomic<int> returned_early{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kCallers; ++i) {
      // Start barrier: each thread counts itself in, then spins until all ten have started, so the
      // calls race on the zero word instead of running one after another.
      threads.emplace_back([&] {
        started.fetch_add(1);
        while (started.load() != kCallers) {
        }
        form.call(&control, &arg_runs);
        if (!finished.load()) returned_early.fetch_add(1);
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(returned_early.load(), 0);
    EXPECT_EQ(LoadWord(&control), kVorlanOnceDone);
    // Only the two arg forms pass arg_runs to the function. The plain forms leave it at 0.
    if (strcmp(form.name, "func") != 0 && strcmp(form.name, "SchedCoopAndKernel") != 0) {
      EXPECT_EQ(arg_runs.load(), 1);
    }
    // Later calls find the word done and run nothing.
    form.call(&control, &arg_runs);
    EXPECT_EQ(runs.load(), 1);
  }
}

TEST_F(OnceTest, DoneWordReturnsAtOnceWithoutRunning) {
  VorlanOnceType control = kVorlanOnceDone;
  VorlanOnceInternalInitSchedCoopAndKernel(&control, &SlowInit);
  EXPECT_EQ(runs.load(), 0);
  EXPECT_EQ(control, kVorlanOnceDone);
}

// The function of the run below: holds the run until a second caller has marked the word as
// waited on, so the state machine's middle state is seen.
VorlanOnceType* observed_control = nullptr;
std::atomic<bool> saw_waiter{false};

void WaitForWaiterMark() {
  // Inside the run, before any second caller has arrived, the word holds kVorlanOnceRunning.
  EXPECT_EQ(LoadWord(observed_control), kVorlanOnceRunning);
  // Blocks the run until the second caller has moved the word to kVorlanOnceWaiter. If 30 s pass
  // first, saw_waiter is false and the test fails rather than hangs.
  saw_waiter.store(WaitFor([] { return LoadWord(observed_control) == kVorlanOnceWaiter; }));
  runs.fetch_add(1);
}

TEST_F(OnceTest, WaiterMarksTheRunningWordAndReturnsWhenDone) {
  VorlanOnceType control = 0;
  observed_control = &control;
  std::thread runner(
      [&] { VorlanOnceInternalInitSchedCoopAndKernel(&control, &WaitForWaiterMark); });
  // Waits until the runner has claimed the word, so the second thread arrives as a waiter and not
  // as the one that runs.
  ASSERT_TRUE(WaitFor([&] { return LoadWord(&control) != 0; }));
  std::thread waiter(
      [&] { VorlanOnceInternalInitSchedCoopAndKernel(&control, &WaitForWaiterMark); });
  runner.join();
  waiter.join();
  EXPECT_TRUE(saw_waiter.load());
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(LoadWord(&control), kVorlanOnceDone);
}

TEST(OnceSpinWaitTest, TransitionsMoveTheWordAndEndTheWait) {
  using base::subtle::SpinLockWaitTransition;
  // Init becomes running and ends the wait, so the caller makes the run. Running becomes waiter
  // but keeps polling. Done ends the wait with the word unchanged.
  const SpinLockWaitTransition once_table[] = {
      {kVorlanOnceInit, kVorlanOnceRunning, true},
      {kVorlanOnceRunning, kVorlanOnceWaiter, false},
      {kVorlanOnceDone, kVorlanOnceDone, true},
  };
  // Starting at 1: 1 moves the word to 2 and polling goes on, 2 moves it to 3, and 3 matches an
  // ending entry, so 3 is returned and left in the word.
  const SpinLockWaitTransition chain[] = {{1, 2, false}, {2, 3, false}, {3, 3, true}};
  const SpinLockWaitTransition take[] = {{5, 6, true}};
  const struct {
    const SpinLockWaitTransition* table;
    int n;
    int initial;
    int returned;
    int final_word;
  } cases[] = {
      {once_table, 3, kVorlanOnceInit, kVorlanOnceInit, kVorlanOnceRunning},
      {once_table, 3, kVorlanOnceDone, kVorlanOnceDone, kVorlanOnceDone},
      {chain, 3, 1, 3, 3},
      {chain, 3, 2, 3, 3},
      {take, 1, 5, 5, 6},  // the value returned is the one the ending transition matched
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.initial);
    volatile int word = c.initial;
    EXPECT_EQ(base::subtle::SpinLockWait(&word, c.n, c.table,
                                         base::scheduling::SCHEDULE_COOPERATIVE_AND_KERNEL),
              c.returned);
    EXPECT_EQ(word, c.final_word);
  }
}

// Word 0 matches no entry, so SpinLockWait keeps polling until the setter stores 7 about 20 ms
// later, then returns 7.
TEST(OnceSpinWaitTest, UnmatchedValueIsPolledUntilAnotherThreadChangesIt) {
  const base::subtle::SpinLockWaitTransition table[] = {{7, 7, true}};
  int word = 0;
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    __atomic_store_n(&word, 7, __ATOMIC_RELEASE);
  });
  EXPECT_EQ(base::subtle::SpinLockWait(&word, 1, table,
                                       base::scheduling::SCHEDULE_COOPERATIVE_AND_KERNEL),
            7);
  setter.join();
}

// With all bits set, the delay is 2^20-1 ns for loops 2 to 7 and grows after that, stopping at
// 2^24-1 from loop 32 on. With only bit 47 set, loop 2 gives 2^19, so bit 47 is the highest bit
// that counts.
TEST(OnceSpinWaitTest, DelayLengthsGrowWithTheLoopCount) {
  const uint64_t kAllOnes = ~0ULL;
  const struct {
    uint64_t random;
    int loop;
    int64_t nanos;
  } cases[] = {
      {kAllOnes, 2, (1 << 20) - 1},    {kAllOnes, 7, (1 << 20) - 1},
      {kAllOnes, 8, (1 << 21) - 1},    {kAllOnes, 31, (1 << 23) - 1},
      {kAllOnes, 32, (1 << 24) - 1},   {kAllOnes, 33, (1 << 24) - 1},
      {kAllOnes, 1000, (1 << 24) - 1}, {1, 2, 0},  // the top 16 bits of the state never count
      {1ULL << 47, 2, 1 << 19},        {1ULL << 47, 40, 1 << 23},
      {0xFFFFULL << 48, 2, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::subtle::internal::SpinLockDelayNanos(c.random, c.loop), c.nanos)
        << c.random << " " << c.loop;
  }
}

void IgnoreSignal(int) {}

// A SIGALRM every 200 µs, with no SA_RESTART flag, makes the sleeps fail with EINTR. The 12345
// sentinel must survive each SpinLockDelay call.
TEST(OnceSpinWaitTest, DelayKeepsErrnoEvenWhenTheSleepIsInterrupted) {
  // A fast interval timer interrupts the sleeps, which then set errno to EINTR.
  struct sigaction action = {};
  action.sa_handler = &IgnoreSignal;
  struct sigaction previous;
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  struct itimerval timer = {{0, 200}, {0, 200}};
  ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
  int word = 0;
  for (int loop : {0, 1, 2, 3, 8, 20, 33, 40}) {
    errno = 12345;
    base::subtle::SpinLockDelay(&word, 0, loop, base::scheduling::SCHEDULE_COOPERATIVE_AND_KERNEL);
    EXPECT_EQ(errno, 12345) << loop;
  }
  // Stops the timer and restores the old handler, so the signals do not reach later tests.
  timer = {};
  setitimer(ITIMER_REAL, &timer, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  // The wake is called even though waiters only poll, and the word must still be 0 afterwards.
  base::subtle::SpinLockWake(&word, true);  // nothing to wake: waiters poll
  EXPECT_EQ(word, 0);
}

}  // namespace
