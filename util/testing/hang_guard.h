// Test support: turns a hang into a failure. While a HangGuard lives, a scope that outlasts its
// time ends the test program with a message naming what hung, so a call that must return (an
// open() at a FIFO) fails the test instead of blocking it for ever.
#ifndef UTIL_TESTING_HANG_GUARD_H_
#define UTIL_TESTING_HANG_GUARD_H_

#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace lumenta_test {

// Uses SIGALRM and alarm(); one at a time, in the main thread of the test program (or of a
// death test's child).
class HangGuard {
 public:
  // what is kept, not copied: it must outlive the guard.
  explicit HangGuard(const char* what, unsigned seconds = 20) {
    what_ = what;
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = &HangGuard::Expired;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, &saved_);
    alarm(seconds);
  }
  ~HangGuard() {
    alarm(0);
    sigaction(SIGALRM, &saved_, nullptr);
  }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;

 private:
  // Only async-signal-safe calls.
  static void Expired(int) {
    static const char kPrefix[] = "hang guard: still waiting in ";
    ssize_t ignored = write(2, kPrefix, sizeof(kPrefix) - 1);
    ignored = write(2, what_, strlen(what_));
    ignored = write(2, "\n", 1);
    (void)ignored;
    _exit(124);
  }

  static inline const char* what_ = "";
  struct sigaction saved_;
};

}  // namespace lumenta_test

#endif  // UTIL_TESTING_HANG_GUARD_H_
