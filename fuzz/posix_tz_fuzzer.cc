// POSIX TZ strings: the parser reads only its input, and a parsed string used as a zone's
// footer extends the zone without crossing its own changes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/time/time_zone_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string spec(reinterpret_cast<const char*>(data), size);
  base::internal::PosixTimeZone posix;
  if (!base::internal::ParsePosixSpec(spec, &posix) || spec.find('\n') != std::string::npos) {
    return 0;
  }
  // A zone with two transitions in 2021 and the string as its footer.
  std::string tzif = "TZif2";
  tzif.append(39, '\0');
  std::string header = "TZif2";
  header.append(27, '\0');
  const unsigned char counts[] = {0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 8};
  header.append(reinterpret_cast<const char*>(counts), sizeof(counts));
  tzif += header;
  const unsigned char block[] = {0,    0,    0,    0,    0x60, 0x4d, 0xc1, 0x80, 0,    0,
                                 0,    0,    0x61, 0x87, 0x79, 0x70, 1,    0,    0xff, 0xff,
                                 0xb9, 0xb0, 0,    0,    0xff, 0xff, 0xc7, 0xc0, 1,    4,
                                 'E',  'S',  'T',  0,    'E',  'D',  'T',  0};
  tzif.append(reinterpret_cast<const char*>(block), sizeof(block));
  tzif += "\n" + spec + "\n";
  base::internal::ZoneDataMemoryReader reader(tzif.data(), tzif.size());
  base::internal::TzifTimeZoneInfo info;
  if (!info.Load("fuzz", &reader)) return 0;
  for (int64_t s : {int64_t{0}, int64_t{1700000000}, int64_t{1} << 36, INT64_MAX - 1}) {
    const base::CivilFields f = info.ToCivil(base::FromUnixSeconds(s));
    info.FromCivil(f.year, f.month, f.day, f.hour, f.minute, f.second);
  }
  return 0;
}
