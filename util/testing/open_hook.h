// Lets a test act at the instant a file is opened. A program that links this has its own
// open() and openat(), which the code under test calls: they run an armed action just before
// or just after the open of a path whose text ends with a given suffix (a file renamed over
// the path, a folder switched to another version), then return what the C library's open
// would. Nothing else changes; with nothing armed they only open.
//
// Threads: any thread may open; one hook is armed at a time, by one thread.
#ifndef UTIL_TESTING_OPEN_HOOK_H_
#define UTIL_TESTING_OPEN_HOOK_H_

#include <functional>
#include <string>

namespace lumenta_test {

class ScopedOpenHook {
 public:
  enum When { kBefore, kAfter };

  // Arms action for the first open (by open() or openat(), successful or not) of a path that
  // ends with suffix, to run once, before or after that open. Fatal when a hook is already
  // armed.
  ScopedOpenHook(std::string suffix, When when, std::function<void()> action);
  // Disarms the hook if it has not run.
  ~ScopedOpenHook();

  ScopedOpenHook(const ScopedOpenHook&) = delete;
  ScopedOpenHook& operator=(const ScopedOpenHook&) = delete;

  // Whether the action has run.
  bool fired() const;
};

}  // namespace lumenta_test

#endif  // UTIL_TESTING_OPEN_HOOK_H_
