#include "util/testing/baseline_copies.h"

#include <stdlib.h>

#include "base/port/cpu_features.h"

namespace lumenta_test {

bool BaselineCopiesForced() {
  static const bool forced = [] {
    const char* value = getenv("LUMENTA_TEST_BASELINE_COPIES");
    return value != nullptr && value[0] != '\0';
  }();
  return forced;
}

namespace {

// Sets the switch for the whole program before any test runs. This file is linked into every
// test program as an object of its own (not from an archive), so the initialiser always runs.
const bool kForcedAtStart = [] {
  if (BaselineCopiesForced()) base::g_baseline_copies_only_for_testing = true;
  return true;
}();

}  // namespace

ScopedBaselineCopies::ScopedBaselineCopies(bool baseline)
    : before_(base::g_baseline_copies_only_for_testing.load()) {
  base::g_baseline_copies_only_for_testing = baseline || BaselineCopiesForced();
}

ScopedBaselineCopies::~ScopedBaselineCopies() {
  base::g_baseline_copies_only_for_testing = before_;
}

}  // namespace lumenta_test
