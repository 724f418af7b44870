// The rules of one time zone in memory (transitions between local time types, read from a
// TZif zoneinfo file or made for a fixed offset), the POSIX TZ strings that extend them, and
// the civil-time arithmetic of the proleptic Gregorian calendar behind both.
#ifndef BASE_TIME_TIME_ZONE_INFO_H_
#define BASE_TIME_TIME_ZONE_INFO_H_

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/time/time.h"
#include "base/time/time_zone.h"

namespace base {
namespace internal {

// Seconds since 1970-01-01 00:00:00 of a civil time read without any offset.
typedef __int128 CivilSeconds;

// Seconds in 400 Gregorian years (146,097 days).
constexpr int64_t kSecondsPer400Years = 12622780800;

// The civil seconds of six fields of any value, normalised by carrying (seconds into
// minutes, ..., months into years). *normalized tells whether any field was out of range.
CivilSeconds ToCivilSeconds(int64_t year, int month, int day, int hour, int minute, int second,
                            bool* normalized);

// The civil fields (year to second, weekday, yearday) of Unix seconds s under offset o.
void BreakDown(int64_t s, int offset, CivilFields* fields);

// The rules of one zone. Implementations are immutable once loaded (apart from lookup hints)
// and usable from any thread.
class TimeZoneInfo {
 public:
  virtual ~TimeZoneInfo() {}
  virtual std::string Description() const = 0;
  // The last (first) real change of offset, daylight flag or abbreviation strictly before
  // (after) t; the infinite past (future) when there is none.
  virtual Time PrevTransition(Time t) const = 0;
  virtual Time NextTransition(Time t) const = 0;
  virtual CivilFields ToCivil(Time t) const = 0;
  virtual CivilLookup FromCivil(int64_t year, int month, int day, int hour, int minute,
                                int second) const = 0;

  // Rules for a zone name: a fixed-offset name, or a zoneinfo file found as the loader's
  // directory rules say. Null (after a warning) when the name cannot be loaded. Not safe to
  // call from two threads at once (the registry serialises it).
  static TimeZoneInfo* Load(const std::string& name);
};

// A byte source for the TZif parser.
class ZoneDataReader {
 public:
  virtual ~ZoneDataReader() {}
  // Skips n bytes; 0 on success.
  virtual int Skip(size_t n) = 0;
  // Reads up to n bytes; returns how many were read.
  virtual size_t Read(void* buffer, size_t n) = 0;
  // The next byte, or -1 at the end.
  virtual int ReadByte() = 0;
  // The bytes left, or -1 when unknown; lets the parser refuse a size before allocating it.
  virtual int64_t Remaining() = 0;
};

// Reads a stdio stream, which it owns and closes.
class ZoneDataFileReader : public ZoneDataReader {
 public:
  explicit ZoneDataFileReader(FILE* file) : file_(file) {}
  ~ZoneDataFileReader() override;
  int Skip(size_t n) override;
  size_t Read(void* buffer, size_t n) override;
  int ReadByte() override;
  int64_t Remaining() override;

 private:
  FILE* file_;
};

// Reads bytes it does not own.
class ZoneDataMemoryReader : public ZoneDataReader {
 public:
  ZoneDataMemoryReader(const char* data, size_t size) : cursor_(data), end_(data + size) {}
  int Skip(size_t n) override;
  size_t Read(void* buffer, size_t n) override;
  int ReadByte() override;
  int64_t Remaining() override { return end_ - cursor_; }

 private:
  const char* cursor_;
  const char* end_;
};

// One rule of a POSIX TZ string: a date (Jn, n or Mm.w.d) and a local time of day.
struct PosixRule {
  enum DateForm { kUnset = -1, kJulian = 0, kDay = 1, kMonthWeekDay = 2 };
  int date_form = kUnset;
  int16_t day = 0;      // Jn: 1-365; n: 0-365
  int8_t month = 0;     // 1-12
  int8_t week = 0;      // 1-5, 5 the last
  int8_t weekday = 0;   // 0 Sunday to 6 Saturday
  int32_t time = 7200;  // seconds after local midnight (may be negative or past a day)
};

// A parsed POSIX TZ string; offsets in seconds east of UTC.
struct PosixTimeZone {
  std::string std_name;
  int std_offset = 0;
  std::string dst_name;  // empty: no daylight-saving time
  int dst_offset = 0;
  PosixRule dst_begin;
  PosixRule dst_end;
};

// Reads a POSIX TZ string ("EST5EDT,M3.2.0,M11.1.0", "<+03>-3"). False for any text it
// does not accept whole; *out may then be partly filled.
bool ParsePosixSpec(const std::string& spec, PosixTimeZone* out);

// Rules as a list of transitions between local time types.
class TzifTimeZoneInfo : public TimeZoneInfo {
 public:
  struct Transition {
    int64_t unix_time;
    uint8_t type_index;
    CivilSeconds civil_time;       // the first civil second under the new offset
    CivilSeconds prev_civil_time;  // the last civil second under the previous offset
  };
  struct LocalType {
    int32_t utc_offset;
    bool is_dst;
    uint8_t abbr_index;
  };

  TzifTimeZoneInfo() {}

  // Fills *this as the zone of a fixed offset (within +-86400 s).
  void InitFixed(int offset);
  // Parses TZif data (version 2 or later with its footer); `name` goes into log lines.
  // False, with *this unusable, when the data is malformed.
  bool Load(const std::string& name, ZoneDataReader* reader);

  std::string Description() const override;
  Time PrevTransition(Time t) const override;
  Time NextTransition(Time t) const override;
  CivilFields ToCivil(Time t) const override;
  CivilLookup FromCivil(int64_t year, int month, int day, int hour, int minute,
                        int second) const override;

 private:
  bool Extend(const std::string& name);
  const char* Abbreviation(const LocalType& type) const {
    return abbreviations_.c_str() + type.abbr_index;
  }
  // Whether transition i (not the first) changes nothing that a reader sees.
  bool IsNoOp(size_t i) const;
  CivilLookup FromCivilSeconds(CivilSeconds cs, bool normalized) const;
  // The index of the first transition whose civil time does not follow its predecessor's,
  // or the count when all do.
  size_t FillCivilTimes();

  std::vector<Transition> transitions_;
  // The transitions' Unix times again, packed for the search by instant.
  std::vector<int64_t> unix_times_;
  std::vector<LocalType> types_;
  int default_type_ = 0;
  std::string abbreviations_;
  std::string posix_spec_;
  bool extended_ = false;
  int64_t last_year_ = 0;
  mutable std::atomic<int> to_civil_hint_{0};
  mutable std::atomic<int> from_civil_hint_{0};
};

}  // namespace internal
}  // namespace base

#endif  // BASE_TIME_TIME_ZONE_INFO_H_
