/*
 * Converts between instants and civil fields for one zone, using the proleptic Gregorian calendar.
 * ToCivilSeconds turns six fields, which may be out of range, into a count of civil seconds, and
 * BreakDown turns Unix seconds plus an offset back into fields. TzifTimeZoneInfo looks up its
 * sorted transitions_ to map instants to local types and civil seconds to instants; unix_times_
 * mirrors their Unix times for the instant search. Each lookup keeps a relaxed atomic hint of the
 * index it last found, so repeated lookups in the same interval skip the binary search. When
 * extended_ is set, times past the last transition are moved back by whole 400-year cycles and the
 * results moved forward again.
 */
#include "base/time/time_zone_info.h"

#include <algorithm>

#include "base/time/time_zone.h"

namespace base {
namespace internal {

namespace {

// Day and second counts are derived from int64 years and can exceed int64 (a year times 365 times
// 86400), so they are held in 128 bits.
typedef __int128 i128;

// Division rounded toward negative infinity; b must be nonzero.
template <typename T>
T FloorDiv(T a, T b) {
  T q = a / b;
  // C++ truncates toward zero, so a nonzero remainder with mixed signs needs one step down:
  // FloorDiv(-7, 2) gives q = -3, remainder -1, then -4.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Correct for negative years too, since each test compares the remainder only with zero.
bool IsLeapYear(i128 y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must already be 1-12; callers normalise the month before calling.
int DaysInMonth(i128 y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to y-m-d of the proleptic Gregorian calendar (m 1-12, d 1-31).
i128 DaysFromCivil(i128 y, int m, int d) {
  // Years are counted from 1 March so the leap day falls at the end of the year; January and
  // February belong to the previous year.
  y -= m <= 2;
  const i128 era = FloorDiv<i128>(y, 400);
  // Floor division keeps yoe in [0, 399] for years before 0 as well.
  const int yoe = static_cast<int>(y - era * 400);                  // [0, 399]
  // The month term gives the days before the month in a March-based year: March gives 0, January
  // (m + 9 = 10) gives (1530 + 2) / 5 = 306.
  const int doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // [0, 365]
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;            // [0, 146096]
  // 719468 makes 1970-01-01 day 0: y = 1969 after the shift, era 4, yoe 369, doy 306, doe 134685 +
  // 92 - 3 + 306 = 135080, and 4 * 146097 + 135080 = 719468.
  return era * 146097 + doe - 719468;
}

// Cumulative days before each month, row 0 for common years and row 1 for leap years; entry 12 is
// the length of the year.
const int kDaysBeforeMonth[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

// Clamps to the infinite past or future and sets *normalized only when it clamps; otherwise
// *normalized is left as the caller set it.
Time TimeFromWide(i128 unix_seconds, bool* normalized) {
  if (unix_seconds > INT64_MAX) {
    *normalized = true;
    return InfiniteFuture();
  }
  if (unix_seconds < INT64_MIN) {
    *normalized = true;
    return InfinitePast();
  }
  return FromUnixSeconds(static_cast<int64_t>(unix_seconds));
}

// The anchor transition of fixed-offset zones (and of many TZif files), never reported.
constexpr int64_t kAnchorTime = -(int64_t{1} << 59);

}  // namespace

// Seconds carry into minutes, minutes into hours, hours into days and months into years. The day
// is not carried into months; it is added as days after the 1st of the normalised month. So (2000,
// 2, 30) becomes 2000-02-01 plus 29 days, which is 2000-03-01, and it is flagged as normalized.
CivilSeconds ToCivilSeconds(int64_t year, int month, int day, int hour, int minute, int second,
                            bool* normalized) {
  *normalized = second < 0 || second > 59 || minute < 0 || minute > 59 || hour < 0 || hour > 23 ||
                month < 1 || month > 12;
  // Floor division keeps each remainder in range for negative input: second = -1 gives s = -1 and
  // sec = 59, and one minute is borrowed.
  const int64_t s = FloorDiv<int64_t>(second, 60);
  const int sec = static_cast<int>(second - s * 60);
  const int64_t minutes = minute + s;
  const int64_t h = FloorDiv<int64_t>(minutes, 60);
  const int min = static_cast<int>(minutes - h * 60);
  const int64_t hours = hour + h;
  const int64_t carried_days = FloorDiv<int64_t>(hours, 24);
  const int hr = static_cast<int>(hours - carried_days * 24);
  // The month is made 0-based so that it can carry: month 13 gives month0 12, one carried year,
  // and mon 1.
  const int64_t month0 = static_cast<int64_t>(month) - 1;
  const int64_t carried_years = FloorDiv<int64_t>(month0, 12);
  const int mon = static_cast<int>(month0 - carried_years * 12) + 1;
  // In 128 bits, because an int64 year near its limit plus a carried year could overflow.
  const i128 y = static_cast<i128>(year) + carried_years;
  // The day is checked against the month after normalisation, so a day that is valid only in some
  // other month still counts as normalized.
  if (day < 1 || day > DaysInMonth(y, mon)) *normalized = true;
  const i128 days = DaysFromCivil(y, mon, 1) + (static_cast<i128>(day) - 1) + carried_days;
  return days * 86400 + hr * 3600 + min * 60 + sec;
}

// The date has two paths: a 32-bit path for days within the window checked below, and a general
// 64-bit path for all other days.
void BreakDown(int64_t s, int offset, CivilFields* f) {
  int64_t days;
  int sod;
  int64_t local;
  // The fast path applies when s + offset fits in int64; otherwise the sum is formed in 128 bits.
  if (!__builtin_add_overflow(s, offset, &local)) {
    days = local / 86400;
    sod = static_cast<int>(local % 86400);
    // Truncating division leaves a negative remainder before 1970: local = -1 gives days 0 and sod
    // -1, which are adjusted to day -1 and second 86399.
    if (sod < 0) {
      sod += 86400;
      --days;
    }
  } else {
    // Even the widest sum divided by 86400 fits in int64.
    const i128 wide = static_cast<i128>(s) + offset;
    days = static_cast<int64_t>(FloorDiv<i128>(wide, 86400));
    sod = static_cast<int>(wide - static_cast<i128>(days) * 86400);
  }
  f->hour = sod / 3600;
  f->minute = sod / 60 % 60;
  f->second = sod % 60;
  if (days > -12000000 && days < 12000000) {
    // Within about 32,800 years of 1970: the date in 32-bit arithmetic (Neri and Schneider's
    // Euclidean affine functions), counting from 1 March of a year 32,800 years before 1970.
    constexpr uint32_t kShiftCycles = 82;
    // Adding 82 cycles of 146097 days keeps n positive in the window: days > -12,000,000 gives n >
    // 699,422. 4n + 3 also stays below 2^32 for days < 12,000,000.
    constexpr uint32_t kK = 719468 + 146097 * kShiftCycles;
    const uint32_t n = static_cast<uint32_t>(days + kK);
    const uint32_t n1 = 4 * n + 3;
    // 4n + 3 over 146097 equals n over 36524.25 rounded down, so this counts whole Gregorian
    // centuries of the shifted day count.
    const uint32_t century = n1 / 146097;
    const uint32_t nc = n1 % 146097 / 4;
    const uint64_t p2 = uint64_t{2939745} * (4 * nc + 3);
    const uint32_t z = static_cast<uint32_t>(p2 >> 32);
    const uint32_t ny = static_cast<uint32_t>(p2) / 2939745 / 4;  // day of the March-based year
    const uint32_t march_year = 100 * century + z;
    const uint32_t n3 = 2141 * ny + 197913;
    const uint32_t m = n3 >> 16;
    // Days 306 and later of a March-based year fall in January or February, which belong to the
    // next calendar year.
    const bool january_or_february = ny >= 306;
    const uint32_t year = march_year + january_or_february;
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    // Removes the 82 * 400 = 32,800 years that the day shift added.
    f->year = static_cast<int64_t>(year) - 400 * static_cast<int64_t>(kShiftCycles);
    f->month = static_cast<int>(january_or_february ? m - 12 : m);
    f->day = static_cast<int>((n3 & 0xFFFF) / 2141) + 1;
    // Day 306 (1 January) gives yearday 1, and day 0 (1 March) gives 60 plus one in a leap year.
    f->yearday = static_cast<int>(january_or_february ? ny - 305 : ny + 60 + leap);
    // 1970-01-01 was a Thursday (4).
    constexpr uint32_t kWeekShift = (7 - (kK - 3) % 7) % 7;
    // Weekdays run 1 (Monday) to 7 (Sunday). kWeekShift makes kK + kWeekShift leave remainder 3
    // mod 7, so day 0 gives 3 + 1 = 4.
    f->weekday = static_cast<int>((n + kWeekShift) % 7) + 1;
    return;
  }
  // Civil date of a day count (eras of 400 years starting on 1 March).
  const int64_t z = days + 719468;
  // Floor division by 400-year eras keeps doe in [0, 146096] for any int64 day count.
  const int64_t era = FloorDiv<int64_t>(z, 146097);
  const int doe = static_cast<int>(z - era * 146097);
  // Removes the leap days counted in doe before dividing by 365, so yoe lands in [0, 399].
  const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int mp = (5 * doy + 2) / 153;
  const int day = doy - (153 * mp + 2) / 5 + 1;
  const int month = mp < 10 ? mp + 3 : mp - 9;
  // January and February were counted in the previous March-based year, so they add one year.
  const int64_t year = era * 400 + yoe + (month <= 2);
  f->year = year;
  f->month = month;
  f->day = day;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  f->yearday = kDaysBeforeMonth[leap][month - 1] + day;
  // 1970-01-01 was a Thursday (4).
  f->weekday = static_cast<int>(days + 3 - FloorDiv<int64_t>(days + 3, 7) * 7) + 1;
}

// A fixed-offset zone as one type and one anchor transition at kAnchorTime. Lookups therefore take
// the same table path as TZif zones, and the begin checks in PrevTransition and NextTransition
// stop the anchor from being reported.
void TzifTimeZoneInfo::InitFixed(int offset) {
  transitions_.clear();
  types_.assign(1, LocalType{offset, false, 0});
  default_type_ = 0;
  // abbreviations_ holds the text with its terminating NUL, so abbr_index 0 points at it.
  abbreviations_ = FixedOffsetToAbbr(offset);
  abbreviations_.push_back('\0');
  posix_spec_.clear();
  extended_ = false;
  last_year_ = 0;
  Transition anchor;
  anchor.unix_time = kAnchorTime;
  anchor.type_index = 0;
  anchor.civil_time = static_cast<CivilSeconds>(kAnchorTime) + offset;
  // prev_civil_time is exactly one civil second before civil_time, so the anchor has neither a gap
  // nor an overlap.
  anchor.prev_civil_time = anchor.civil_time - 1;
  transitions_.push_back(anchor);
  // unix_times_ must stay parallel to transitions_, because ToCivil looks up instants there.
  unix_times_.assign(1, kAnchorTime);
}

// For UTC this gives "#trans=1 #types=1 spec=''".
std::string TzifTimeZoneInfo::Description() const {
  return "#trans=" + std::to_string(transitions_.size()) +
         " #types=" + std::to_string(types_.size()) + " spec='" + posix_spec_ + "'";
}

// i must be at least 1. The abbreviation is compared by index, so two indices with the same text
// count as a change.
bool TzifTimeZoneInfo::IsNoOp(size_t i) const {
  const uint8_t a = transitions_[i - 1].type_index;
  const uint8_t b = transitions_[i].type_index;
  if (a == b) return true;
  const LocalType& x = types_[a];
  const LocalType& y = types_[b];
  return x.utc_offset == y.utc_offset && x.is_dst == y.is_dst && x.abbr_index == y.abbr_index;
}

Time TzifTimeZoneInfo::PrevTransition(Time t) const {
  if (transitions_.empty()) return InfinitePast();
  // A first transition at or before kAnchorTime is an anchor and is never reported, so both the
  // search and the backward walk start after it.
  const size_t begin = transitions_[0].unix_time <= kAnchorTime ? 1 : 0;
  const Duration d = ToUnixDuration(t);
  int64_t s = GetSeconds(d);
  size_t i;
  // A time within the last representable second lies after every transition, so the search is
  // skipped rather than incrementing s past INT64_MAX.
  if (GetTicks(d) != 0 && s == INT64_MAX) {
    i = transitions_.size();
  } else {
    if (GetTicks(d) != 0) ++s;  // a transition in the same second lies before t
    // lower_bound finds the first transition at or after s, so index i - 1 is the latest one
    // strictly before t.
    i = std::lower_bound(transitions_.begin() + begin, transitions_.end(), s,
                         [](const Transition& tr, int64_t v) { return tr.unix_time < v; }) -
        transitions_.begin();
  }
  // Steps back over transitions that change nothing visible. Index 0 has no predecessor to compare
  // with, so it is reported as it stands.
  while (i > begin) {
    --i;
    if (i == 0 || !IsNoOp(i)) return FromUnixSeconds(transitions_[i].unix_time);
  }
  return InfinitePast();
}

Time TzifTimeZoneInfo::NextTransition(Time t) const {
  if (transitions_.empty()) return InfiniteFuture();
  const size_t begin = transitions_[0].unix_time <= kAnchorTime ? 1 : 0;
  const int64_t s = GetSeconds(ToUnixDuration(t));
  // upper_bound finds the first transition strictly after s. The loop that follows skips no-ops
  // forward, stopping at the end of the table.
  size_t i = std::upper_bound(transitions_.begin() + begin, transitions_.end(), s,
                              [](int64_t v, const Transition& tr) { return v < tr.unix_time; }) -
             transitions_.begin();
  while (i < transitions_.size() && i > 0 && IsNoOp(i)) ++i;
  if (i == transitions_.size()) return InfiniteFuture();
  return FromUnixSeconds(transitions_[i].unix_time);
}

CivilFields TzifTimeZoneInfo::ToCivil(Time t) const {
  const Duration d = ToUnixDuration(t);
  const int64_t s = GetSeconds(d);
  const size_t count = transitions_.size();
  int type_index;
  // Instants before the first transition, and any instant when there are no transitions, use the
  // default type.
  if (count == 0 || s < transitions_[0].unix_time) {
    type_index = default_type_;
  } else if (s < transitions_[count - 1].unix_time) {
    // The hint h is valid only when transitions_[h - 1] <= s < transitions_[h]. A stale or racing
    // value only costs a fresh search.
    const int h = to_civil_hint_.load(std::memory_order_relaxed);
    if (h > 0 && static_cast<size_t>(h) < count && transitions_[h - 1].unix_time <= s &&
        s < transitions_[h].unix_time) {
      type_index = transitions_[h - 1].type_index;
    } else {
      // Here s is at or after the first transition and before the last one, so i lies in [1, count
      // - 1] and i - 1 is the transition in effect.
      const size_t i =
          std::upper_bound(unix_times_.begin(), unix_times_.end(), s) - unix_times_.begin();
      to_civil_hint_.store(static_cast<int>(i), std::memory_order_relaxed);
      type_index = transitions_[i - 1].type_index;
    }
  } else if (extended_ && t != InfiniteFuture()) {
    // Every field but the year repeats every 400 years.
    int64_t k = (s - transitions_[count - 1].unix_time) / kSecondsPer400Years + 1;
    if (k > INT64_MAX / kSecondsPer400Years) --k;  // the shift must fit; one more step then
    // k is one more than the whole cycles past the last transition, so the shifted instant lies
    // before the last transition. The recursion then takes an earlier branch, unless k had to be
    // reduced.
    CivilFields f = ToCivil(t - Seconds(k * kSecondsPer400Years));
    f.year += 400 * k;
    return f;
  } else {
    // Past the last transition, with no extension or at the infinite future, the last transition's
    // type holds indefinitely.
    type_index = transitions_[count - 1].type_index;
  }
  const LocalType& type = types_[type_index];
  CivilFields f;
  // Infinite times get fixed fields at the extreme years. The sign of s tells the future from the
  // past.
  if (GetTicks(d) == kInfiniteTicks) {
    const bool future = s > 0;
    f.year = future ? INT64_MAX : INT64_MIN;
    f.month = future ? 12 : 1;
    f.day = future ? 31 : 1;
    f.hour = future ? 23 : 0;
    f.minute = future ? 59 : 0;
    f.second = future ? 59 : 0;
    f.subsecond = d;
    f.weekday = future ? 4 : 7;
    f.yearday = future ? 365 : 1;
  } else {
    BreakDown(s, type.utc_offset, &f);
    // Only the fraction of the second is kept, since BreakDown has already used the whole seconds.
    f.subsecond = MakeDuration(0, GetTicks(d));
  }
  f.utc_offset = type.utc_offset;
  f.is_dst = type.is_dst;
  f.abbreviation = Abbreviation(type);
  return f;
}

CivilLookup TzifTimeZoneInfo::FromCivil(int64_t year, int month, int day, int hour, int minute,
                                        int second) const {
  bool normalized;
  const CivilSeconds cs = ToCivilSeconds(year, month, day, hour, minute, second, &normalized);
  const size_t count = transitions_.size();
  // Only civil times beyond the last transition's overlap are moved; earlier ones are answered by
  // the table.
  if (extended_ && count > 0 && cs > transitions_[count - 1].prev_civil_time) {
    // Past the added transitions: the same civil time 400k years earlier, shifted back.
    const CivilSeconds limit = DaysFromCivil(static_cast<i128>(last_year_) + 1, 1, 1) * 86400;
    // limit is the start of the year after last_year_. Earlier civil times are resolved directly.
    if (cs >= limit) {
      // One more than the whole cycles past limit, so cs - shift falls below limit.
      const i128 k = (cs - limit) / kSecondsPer400Years + 1;
      const i128 shift = k * kSecondsPer400Years;
      CivilLookup r = FromCivilSeconds(cs - shift, normalized);
      // Civil seconds and Unix seconds both advance by the same shift, so moving each result
      // forward undoes the move. Clamping to infinity sets r.normalized.
      r.before = TimeFromWide(ToUnixSeconds(r.before) + shift, &r.normalized);
      r.transition = TimeFromWide(ToUnixSeconds(r.transition) + shift, &r.normalized);
      r.after = TimeFromWide(ToUnixSeconds(r.after) + shift, &r.normalized);
      return r;
    }
  }
  return FromCivilSeconds(cs, normalized);
}

// Classifies cs against the transitions. A gap (prev_civil_time < cs < civil_time) gives kSkipped,
// and an overlap (civil_time <= cs <= prev_civil_time) gives kRepeated. Any other cs has one
// reading under the type in effect.
CivilLookup TzifTimeZoneInfo::FromCivilSeconds(CivilSeconds cs, bool normalized) const {
  CivilLookup r;
  r.normalized = normalized;
  auto unique = [&r](i128 u) {
    r.before = r.transition = r.after = TimeFromWide(u, &r.normalized);
    r.kind = CivilLookup::kUnique;
    return r;
  };
  auto skipped = [&r, cs](const Transition& tr) {
    // Reads cs under the old offset. With Los Angeles springing forward at 10:00 UTC
    // (prev_civil_time 01:59:59, civil_time 03:00), cs 02:30 gives 10:00 - 1 s + 30:01 = 10:30
    // UTC, and after gives 10:00 - 30:00 = 09:30 UTC.
    r.before = TimeFromWide(static_cast<i128>(tr.unix_time) - 1 + (cs - tr.prev_civil_time),
                            &r.normalized);
    r.transition = FromUnixSeconds(tr.unix_time);
    r.after = TimeFromWide(tr.unix_time - (tr.civil_time - cs), &r.normalized);
    r.kind = CivilLookup::kSkipped;
    return r;
  };
  auto repeated = [&r, cs](const Transition& tr) {
    // Reads cs under the old offset, the earlier instant. With Los Angeles falling back at 09:00
    // UTC (prev_civil_time 01:59:59, civil_time 01:00), cs 01:30 gives 08:30 UTC, and after gives
    // 09:30 UTC.
    r.before = TimeFromWide(static_cast<i128>(tr.unix_time) - 1 - (tr.prev_civil_time - cs),
                            &r.normalized);
    r.transition = FromUnixSeconds(tr.unix_time);
    r.after = TimeFromWide(tr.unix_time + (cs - tr.civil_time), &r.normalized);
    r.kind = CivilLookup::kRepeated;
    return r;
  };
  const size_t count = transitions_.size();
  if (count == 0) return unique(cs - types_[default_type_].utc_offset);
  const Transition& first = transitions_[0];
  // Before the first transition, cs can still fall in that transition's gap. Otherwise it is read
  // under the default type.
  if (cs < first.civil_time) {
    if (cs > first.prev_civil_time) return skipped(first);
    return unique(cs - types_[default_type_].utc_offset);
  }
  const Transition& last = transitions_[count - 1];
  // At or after the last transition, cs is either in its overlap or read under its type.
  if (cs >= last.civil_time) {
    if (cs <= last.prev_civil_time) return repeated(last);
    return unique(last.unix_time + (cs - last.civil_time));
  }
  size_t i;
  const int h = from_civil_hint_.load(std::memory_order_relaxed);
  if (h > 0 && static_cast<size_t>(h) < count && transitions_[h - 1].civil_time <= cs &&
      cs < transitions_[h].civil_time) {
    i = h;
  } else {
    // upper_bound finds the first transition whose civil_time is after cs, so i lies in [1, count
    // - 1]. This requires civil_time to be sorted.
    i = std::upper_bound(transitions_.begin(), transitions_.end(), cs,
                         [](CivilSeconds v, const Transition& tr) { return v < tr.civil_time; }) -
        transitions_.begin();
    from_civil_hint_.store(static_cast<int>(i), std::memory_order_relaxed);
  }
  const Transition& next = transitions_[i];
  // A cs past the next transition's last old second lies in that transition's gap.
  if (cs > next.prev_civil_time) return skipped(next);
  const Transition& prev = transitions_[i - 1];
  // A cs not yet past the previous transition's last old second lies in that transition's overlap.
  if (cs <= prev.prev_civil_time) return repeated(prev);
  return unique(prev.unix_time + (cs - prev.civil_time));
}

}  // namespace internal
}  // namespace base
