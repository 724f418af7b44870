// TZif bytes through the zone loader: no read outside the input, no huge allocation from its
// counts, and a zone that loads answers conversions across its whole range.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/time/time_zone_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  base::internal::ZoneDataMemoryReader reader(bytes.data(), bytes.size());
  base::internal::TzifTimeZoneInfo info;
  if (!info.Load("fuzz", &reader)) return 0;
  for (int64_t s : {INT64_MIN, -(int64_t{1} << 40), int64_t{0}, int64_t{2147483647},
                    int64_t{1} << 40, INT64_MAX}) {
    const base::Time t = base::FromUnixSeconds(s);
    const base::CivilFields f = info.ToCivil(t);
    info.FromCivil(f.year, f.month, f.day, f.hour, f.minute, f.second);
    info.PrevTransition(t);
    info.NextTransition(t);
  }
  info.ToCivil(base::InfiniteFuture());
  info.ToCivil(base::InfinitePast());
  return 0;
}
