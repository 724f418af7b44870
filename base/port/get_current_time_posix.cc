// The real-time clock.
#include <time.h>

#include "base/logging.h"
#include "base/time/time.h"

namespace base {

int64_t GetCurrentTimeNanos() {
  timespec ts;
  RAW_CHECK(clock_gettime(CLOCK_REALTIME, &ts) == 0, "Failed to read real-time clock.");
  // Widened to int64_t before multiplying by 1e9, so the product cannot overflow where time_t is
  // 32 bits.
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace base
