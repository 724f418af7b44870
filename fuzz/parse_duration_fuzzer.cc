// Duration texts: parsing reads only its input, and every parsed finite duration formats to a
// text that parses again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/time/time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  base::Duration d;
  if (!base::ParseDuration(text, &d)) return 0;
  base::Duration again;
  if (!base::ParseDuration(base::FormatDuration(d), &again)) abort();
  return 0;
}
