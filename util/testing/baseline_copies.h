// Test support: running the baseline copy of every kernel that has instruction-set copies (the
// runtime's kernels, the entity pair kernels; base/port/cpu_features.h) on any CPU.
//
// The environment variable LUMENTA_TEST_BASELINE_COPIES (set and not empty) makes a test
// program run the baseline copies from its start to its end, also where a test asks for the
// copy of this CPU: ctest runs the kernel tests a second time so on x86-64
// (lumenta_baseline_copies_test in cmake/lumenta.cmake), to run the copies that CPUs without
// the extensions run. Every program made by lumenta_test honours it.
//
// Threads: a ScopedBaselineCopies belongs to the test's main thread (it changes a process-wide
// switch); BaselineCopiesForced() may be called from any thread.
#ifndef UTIL_TESTING_BASELINE_COPIES_H_
#define UTIL_TESTING_BASELINE_COPIES_H_

namespace lumenta_test {

// True when LUMENTA_TEST_BASELINE_COPIES is set and not empty.
bool BaselineCopiesForced();

// Runs the baseline copies (baseline true) or the copies this CPU selects (false; still the
// baseline ones while BaselineCopiesForced()) for one scope; the earlier choice comes back when
// the scope ends, also when a failed assertion leaves it early.
class ScopedBaselineCopies {
 public:
  explicit ScopedBaselineCopies(bool baseline);
  ~ScopedBaselineCopies();
  ScopedBaselineCopies(const ScopedBaselineCopies&) = delete;
  ScopedBaselineCopies& operator=(const ScopedBaselineCopies&) = delete;

 private:
  const bool before_;
};

}  // namespace lumenta_test

#endif  // UTIL_TESTING_BASELINE_COPIES_H_
