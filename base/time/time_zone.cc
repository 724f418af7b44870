// The registry of named zones, fixed-offset names, and the conversions that take a zone.
#include "base/time/time_zone.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <vector>

#include "base/logging.h"
#include "base/once.h"
#include "base/port/mutex.h"
#include "base/time/time_zone_info.h"

namespace base {

const char kVorlanTimeZoneName[] = "America/Los_Angeles";

namespace internal {

namespace {

// The UTC zone, built lazily by InitUtcTimeZone and never freed. Every null handle, every "UTC"
// request and every name that failed to load resolves to it.
const TimeZoneImpl* utc_time_zone = nullptr;
VorlanOnceType utc_time_zone_once = 0;

// Names ever asked for; a failed name maps to utc_time_zone. Never freed.
std::map<std::string, const TimeZoneImpl*>* time_zone_map = nullptr;
// Zones removed from the map by ClearTimeZoneMapTestOnly: handles to them stay valid, so they
// are kept (and stay reachable) for the life of the process.
std::vector<const TimeZoneImpl*>* cleared_zones = nullptr;
// Guards time_zone_map and cleared_zones. Lookups in LoadTimeZone take it shared; inserting and
// clearing take it exclusively.
Mutex time_zone_map_mutex(LINKER_INITIALIZED);

void InitUtcTimeZone() {
  // UTC's rules are checked to load, because every null handle and every failed name falls back to
  // this zone.
  TimeZoneImpl* utc_impl = new TimeZoneImpl("UTC");
  RAW_CHECK(utc_impl->LoadTimeZoneInfo(), "UTC should not fail");
  RAW_CHECK(utc_time_zone == nullptr, "UTC should not (yet) exist");
  utc_time_zone = utc_impl;
}

const TimeZoneImpl* UtcZone() {
  VorlanOnceInternalInitSchedCoopAndKernel(&utc_time_zone_once, &InitUtcTimeZone);
  return utc_time_zone;
}

}  // namespace

TimeZoneImpl::TimeZoneImpl(const std::string& name) : name_(name), info_(nullptr) {}

TimeZoneImpl::~TimeZoneImpl() { delete info_; }

const TimeZoneImpl* TimeZoneImpl::Get(TimeZone tz) {
  // A default-constructed handle has a null impl_, so it reads as UTC.
  return tz.impl_ != nullptr ? tz.impl_ : UtcZone();
}

// A null handle and an explicit UTC handle both count as UTC, so the direct UTC arithmetic in
// FromDateTime and FromTM covers both.
bool TimeZoneImpl::IsUTC(TimeZone tz) { return tz.impl_ == nullptr || tz.impl_ == UtcZone(); }

bool TimeZoneImpl::LoadTimeZoneInfo() {
  RAW_CHECK(info_ == nullptr, "Unexpected LoadTimeZoneInfo() call");
  info_ = TimeZoneInfo::Load(name_);
  return info_ != nullptr;
}

bool FixedOffsetFromName(const std::string& name, int* offset) {
  if (name == "UTC") {
    *offset = 0;
    return true;
  }
  // Only the exact 18-character form passes. In "Fixed/UTC+05:30:00" the sign is at index 9, the
  // colons at 12 and 15, and the digit pairs start at 10, 13 and 16.
  if (name.size() != 18 || name.compare(0, 9, "Fixed/UTC") != 0 ||
      (name[9] != '+' && name[9] != '-') || name[12] != ':' || name[15] != ':') {
    return false;
  }
  int parts[3];
  for (int i = 0; i < 3; ++i) {
    const char a = name[10 + 3 * i];
    const char b = name[11 + 3 * i];
    if (a < '0' || a > '9' || b < '0' || b > '9') return false;
    parts[i] = (a - '0') * 10 + (b - '0');
  }
  // For "+05:30:00" the parts are 5, 30 and 0, so the total is 5*3600 + 30*60 = 19800.
  const int total = parts[0] * 3600 + parts[1] * 60 + parts[2];
  if (total > 86400) return false;
  *offset = name[9] == '-' ? -total : total;
  return true;
}

std::string FixedOffsetToName(int seconds) {
  if (seconds == 0) return "UTC";
  // Negating in unsigned arithmetic takes INT_MIN's magnitude without signed overflow.
  const unsigned magnitude =
      seconds < 0 ? 0u - static_cast<unsigned>(seconds) : static_cast<unsigned>(seconds);
  char buffer[24];
  snprintf(buffer, sizeof(buffer), "%sUTC%c%02u:%02u:%02u", "Fixed/", seconds < 0 ? '-' : '+',
           magnitude / 3600, magnitude / 60 % 60, magnitude % 60);
  return buffer;
}

std::string FixedOffsetToAbbr(int seconds) {
  std::string name = FixedOffsetToName(seconds);
  // A name without the "Fixed/" prefix, which here is only "UTC", passes through unchanged.
  if (name.size() < 6 || name.compare(0, 6, "Fixed/") != 0) return name;
  name.erase(0, 6);
  if (name.size() != 12) return name;
  // The later colon is removed first so the earlier index still holds, turning "UTC-05:00:00" into
  // "UTC-050000".
  name.erase(9, 1);
  name.erase(6, 1);  // UTC, sign, hhmmss
  // Zero seconds, then zero minutes, then a leading hour zero are trimmed. So -18000 gives
  // "UTC-5", while 45 keeps "UTC+000045" because its seconds are not zero.
  if (name.compare(8, 2, "00") == 0) {
    name.erase(8, 2);
    if (name.compare(6, 2, "00") == 0) {
      name.erase(6, 2);
      if (name[4] == '0') name.erase(4, 1);
    }
  }
  return name;
}

void ClearTimeZoneMapTestOnly() {
  MutexLock lock(&time_zone_map_mutex);
  if (time_zone_map == nullptr) return;
  if (cleared_zones == nullptr) cleared_zones = new std::vector<const TimeZoneImpl*>;
  for (const auto& entry : *time_zone_map) {
    // A failed name maps to the UTC zone, which utc_time_zone already keeps, so only zones that
    // loaded are kept here.
    if (entry.second != utc_time_zone) cleared_zones->push_back(entry.second);
  }
  time_zone_map->clear();
}

}  // namespace internal

using internal::TimeZoneImpl;

std::string TimeZone::Name() const { return TimeZoneImpl::Get(*this)->name(); }

bool operator==(TimeZone a, TimeZone b) { return TimeZoneImpl::Get(a) == TimeZoneImpl::Get(b); }

bool LoadTimeZone(const std::string& name, TimeZone* tz) {
  if (name == "localtime") {
    if (const char* env = getenv("TZ")) {
      // A leading ':' in TZ is skipped and an empty value means UTC. A TZ of "localtime" falls
      // through to load the name "localtime" itself, which also keeps the recursion from looping.
      const char* value = env[0] == ':' ? env + 1 : env;
      if (value[0] == '\0') return LoadTimeZone("UTC", tz);
      if (strcmp(value, "localtime") != 0) return LoadTimeZone(value, tz);
    }
  }
  if (name == "UTC") {
    *tz = UTCTimeZone();
    return true;
  }
  {
    // A shared lock is enough for a name that is already registered. This includes a cached
    // failure, which returns false with the UTC handle.
    ReaderMutexLock lock(&internal::time_zone_map_mutex);
    if (internal::time_zone_map != nullptr) {
      auto it = internal::time_zone_map->find(name);
      if (it != internal::time_zone_map->end()) {
        *tz = TimeZoneImpl::Handle(it->second);
        return it->second != internal::utc_time_zone;
      }
    }
  }
  // UTC is fetched before the exclusive lock, so its one-time setup never runs while the map mutex
  // is held.
  const TimeZoneImpl* const utc = internal::UtcZone();
  MutexLock lock(&internal::time_zone_map_mutex);
  if (internal::time_zone_map == nullptr) {
    internal::time_zone_map = new std::map<std::string, const TimeZoneImpl*>;
  }
  // Another thread may register the name between the two locks, and operator[] then returns that
  // thread's entry. Only a new, null entry triggers a load, so each name is read from files at
  // most once.
  const TimeZoneImpl*& entry = (*internal::time_zone_map)[name];
  if (entry == nullptr) {
    TimeZoneImpl* impl = new TimeZoneImpl(name);
    if (impl->LoadTimeZoneInfo()) {
      entry = impl;
    } else {
      delete impl;
      // The failure is cached as UTC, so later calls for this name fail without touching files.
      entry = utc;
    }
  }
  *tz = TimeZoneImpl::Handle(entry);
  return entry != utc;
}

TimeZone UTCTimeZone() { return TimeZoneImpl::Handle(internal::UtcZone()); }

TimeZone FixedTimeZone(int seconds) {
  TimeZone tz;
  if (!LoadTimeZone(internal::FixedOffsetToName(seconds), &tz)) return UTCTimeZone();
  return tz;
}

CivilFields Time::In(TimeZone tz) const { return TimeZoneImpl::Get(tz)->info()->ToCivil(*this); }

struct tm ToTM(Time t, TimeZone tz) {
  const CivilFields f = t.In(tz);
  struct tm tm;
  memset(&tm, 0, sizeof(tm));
  tm.tm_sec = f.second;
  tm.tm_min = f.minute;
  tm.tm_hour = f.hour;
  tm.tm_mday = f.day;
  tm.tm_mon = f.month - 1;
  // The lower clamp keeps year - 1900 from going below INT_MIN.
  const int64_t year = f.year < static_cast<int64_t>(INT_MIN) + 1900
                           ? static_cast<int64_t>(INT_MIN) + 1900
                       : f.year > INT_MAX ? INT_MAX
                                          : f.year;
  tm.tm_year = static_cast<int>(year - 1900);
  // weekday runs from 1 for Monday to 7 for Sunday, so % 7 maps Sunday to 0 and leaves Monday to
  // Saturday as 1 to 6.
  tm.tm_wday = f.weekday % 7;
  tm.tm_yday = f.yearday - 1;
  tm.tm_isdst = f.is_dst ? 1 : 0;
  return tm;
}

CivilLookup ConvertDateTime(long long year, int month, int day, int hour, int minute, int second,
                            TimeZone tz) {
  return TimeZoneImpl::Get(tz)->info()->FromCivil(year, month, day, hour, minute, second);
}

Time FromDateTime(long long year, int month, int day, int hour, int minute, int second,
                  TimeZone tz) {
  // Within these year bounds a UTC zone uses direct arithmetic. Other years, and every other zone,
  // go through the zone's rules and take the before reading.
  if (TimeZoneImpl::IsUTC(tz) && year >= -292091936940LL && year <= 292091940881LL) {
    return FromUnixSeconds(internal::ConvertUTC(year, month, day, hour, minute, second));
  }
  return ConvertDateTime(year, month, day, hour, minute, second, tz).before;
}

Time FromTM(const struct tm& tm, TimeZone tz) {
  // The sum is done in long long so tm_year + 1900 cannot overflow int.
  long long year = static_cast<long long>(tm.tm_year) + 1900;
  int month = tm.tm_mon + 1;
  // tm_mon + 1 would overflow here, so twelve months move into the year. Year + 1 with month
  // INT_MAX - 11 names the same normalised month.
  if (tm.tm_mon == INT_MAX) {
    year = static_cast<long long>(tm.tm_year) + 1901;
    month = INT_MAX - 11;
  }
  if (TimeZoneImpl::IsUTC(tz)) {
    return FromUnixSeconds(
        internal::ConvertUTC(year, month, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec));
  }
  const CivilLookup r =
      ConvertDateTime(year, month, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tz);
  // A negative tm_isdst, like any other non-zero value, selects the before reading.
  return tm.tm_isdst != 0 ? r.before : r.after;
}

}  // namespace base
