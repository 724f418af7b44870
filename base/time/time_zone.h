// Time zones: base::TimeZone, a small handle of a named zone loaded once per process from the
// system's zoneinfo files (or a fixed offset), and the conversions between absolute times and
// civil times in a zone.
//
// Threads: every function may be called from any thread. A zone is loaded once per process under a
// lock, and a loaded zone never changes and is never freed, so TimeZone handles are values that any
// thread may copy and use.
#ifndef BASE_TIME_TIME_ZONE_H_
#define BASE_TIME_TIME_ZONE_H_

#include <stdint.h>
#include <time.h>

#include <string>

#include "base/time/time.h"

namespace base {

namespace internal {
class TimeZoneImpl;
class TimeZoneInfo;
}  // namespace internal

// The civil reading of one instant in a zone.
struct CivilFields {
  int64_t year;
  int month;           // 1-12
  int day;             // 1-31
  int hour;            // 0-23
  int minute;          // 0-59
  int second;          // 0-59
  Duration subsecond;  // in [0, 1 s) for finite times; the time's infinity otherwise
  int weekday;         // 1 Monday to 7 Sunday
  int yearday;         // 1-366
  int utc_offset;      // seconds east of UTC
  bool is_dst;
  // Points into the zone's rules, which live as long as the process for a loaded zone.
  const char* abbreviation;
};

// The absolute times that a civil time denotes in a zone.
struct CivilLookup {
  enum Kind { kUnique = 0, kSkipped = 1, kRepeated = 2 };
  Time before;      // under the offset in effect before the nearest transition
  Time transition;  // that transition
  Time after;       // under the offset in effect after it
  int kind;         // kUnique: all three equal; kSkipped: in a gap; kRepeated: occurs twice
  bool normalized;  // fields out of range were normalised, or a result clamped to infinity
};

// A handle of a loaded zone; null stands for UTC. Copies share the zone, which is never freed.
class TimeZone {
 public:
  constexpr TimeZone() : impl_(nullptr) {}
  // The name the zone was loaded by ("UTC" for UTC).
  std::string Name() const;

 private:
  friend class internal::TimeZoneImpl;
  friend bool operator==(TimeZone a, TimeZone b);
  explicit TimeZone(const internal::TimeZoneImpl* impl) : impl_(impl) {}
  const internal::TimeZoneImpl* impl_;
};

// True when both are the same zone object (a null handle is UTC).
bool operator==(TimeZone a, TimeZone b);
inline bool operator!=(TimeZone a, TimeZone b) { return !(a == b); }

// Loads a zone by name ("America/New_York", "UTC", "Fixed/UTC+05:30:00", "localtime" for
// $TZ or /etc/localtime) once per process. Always stores a handle in *tz; returns false and
// UTC when the name cannot be loaded, and keeps failing for that name without reading files
// again.
bool LoadTimeZone(const std::string& name, TimeZone* tz);
TimeZone UTCTimeZone();
// The zone of a fixed offset in seconds east of UTC; UTC beyond +-86400.
TimeZone FixedTimeZone(int seconds);

// Unused by the library; the zone name of the platform's home.
extern const char kVorlanTimeZoneName[];

// struct tm of t in tz (other members zeroed): tm_year clamped to the int range,
// tm_wday 0 for Sunday.
struct tm ToTM(Time t, TimeZone tz);
// The time of tm's civil fields in tz; a skipped or repeated time is read with the offset
// before its transition when tm_isdst is not 0 and after it when it is 0.
Time FromTM(const struct tm& tm, TimeZone tz);
// The instants that the civil time denotes in tz (fields of any value are normalised).
CivilLookup ConvertDateTime(long long year, int month, int day, int hour, int minute, int second,
                            TimeZone tz);
// The `before` time of ConvertDateTime (exact UTC arithmetic for UTC).
Time FromDateTime(long long year, int month, int day, int hour, int minute, int second,
                  TimeZone tz);

namespace internal {

// A named zone: created once per name, never destroyed once registered.
class TimeZoneImpl {
 public:
  explicit TimeZoneImpl(const std::string& name);
  ~TimeZoneImpl();
  TimeZoneImpl(const TimeZoneImpl&) = delete;
  TimeZoneImpl& operator=(const TimeZoneImpl&) = delete;

  // The handle's zone, or the UTC zone for a null handle.
  static const TimeZoneImpl* Get(TimeZone tz);
  static bool IsUTC(TimeZone tz);
  static TimeZone Handle(const TimeZoneImpl* impl) { return TimeZone(impl); }

  // Loads the rules of name(); true when they loaded. A second call is a fatal check.
  bool LoadTimeZoneInfo();

  const std::string& name() const { return name_; }
  const TimeZoneInfo* info() const { return info_; }

 private:
  std::string name_;
  TimeZoneInfo* info_;
};

// "UTC" is 0; otherwise exactly "Fixed/UTC<+|->hh:mm:ss" with a total of at most 86400 s.
bool FixedOffsetFromName(const std::string& name, int* offset);
// "UTC" for 0, else "Fixed/UTC<sign>hh:mm:ss" (hours may take more digits).
std::string FixedOffsetToName(int seconds);
// The abbreviation of a fixed offset: UTC-5, UTC+0530, UTC+10, UTC+000045.
std::string FixedOffsetToAbbr(int seconds);
// Forgets every registered name (zones already handed out stay valid).
void ClearTimeZoneMapTestOnly();

}  // namespace internal
}  // namespace base

#endif  // BASE_TIME_TIME_ZONE_H_
