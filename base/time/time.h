// Durations and absolute times: base::Duration (a signed span) and base::Time (an instant),
// each a signed count of seconds plus a count of quarter nanoseconds ("ticks"), with infinite
// values and exact saturating arithmetic; their conversions to and from integer and floating
// units, timespec, timeval and time_t; the text form of durations; and the real-time clock.
//
// Threads: Duration and Time are value types, like built-in integers; the functions, the clock
// reads included, keep no shared state and may be called from any thread.
#ifndef BASE_TIME_TIME_H_
#define BASE_TIME_TIME_H_

#include <stdint.h>
#include <sys/time.h>
#include <time.h>

#include <string>

namespace base {

class Duration;
class Time;
class TimeZone;
struct CivilFields;

// A duration that can be built before any code runs: a count and a unit code (0 ns, 1 us,
// 2 ms, 3 s, 4 min, 5 h, 6 infinite: a negative count is negative infinity, any other
// positive infinity). Any other unit code gives a zero duration.
struct DurationPod {
  int64_t count;
  int unit;
};

namespace internal {
constexpr Duration MakeDuration(int64_t seconds, uint32_t ticks);
constexpr int64_t GetSeconds(Duration d);
constexpr uint32_t GetTicks(Duration d);
constexpr Time MakeTime(int64_t seconds, uint32_t ticks);
constexpr Duration ToUnixDuration(Time t);
constexpr Time FromUnixDuration(Duration d);

// Integer division with remainder, truncated toward zero; *rem (when not null) receives
// num - quotient * den, which carries the sign of num. An infinite num or a zero den gives
// INT64_MAX or INT64_MIN (by the signs) and an infinite remainder; an infinite den with a
// finite num gives 0 and num. With saturate, quotients beyond the int64 range give its
// limits; without it only the low 63 bits of the quotient's magnitude remain.
int64_t IDivDuration(bool saturate, Duration num, Duration den, Duration* rem);

// The civil time read as UTC, in seconds since the Unix epoch. Every field is a plain count
// that may lie outside its usual range (day 0 is the last day of the previous month, hour 24
// the next midnight). Computed in 64 bits: years beyond about 2.9e11 from 1970 overflow.
int64_t ConvertUTC(long long year, int month, int day, int hour, int minute, int second);
}  // namespace internal

// A signed span of time: seconds + ticks / 4e9 s, ticks in [0, 4e9). A negative duration has
// a negative seconds field and ticks counted upwards from it. The infinities have all tick
// bits set. Finite values run from -2^63 s to 2^63 s minus one tick; every operation
// saturates to the infinity (or the int64 limit) of its side.
class Duration {
 public:
  constexpr Duration() : seconds_(0), ticks_(0) {}
  // Built from a pod; see DurationPod.
  Duration(DurationPod pod);  // implicit: a pod stands for a duration

  // Exact; a result beyond the finite range is the infinity of its side. An infinite left
  // operand never changes (infinity minus infinity is the left infinity); a finite one plus
  // or minus an infinity becomes that infinity (minus: the opposite one).
  Duration& operator+=(Duration d);
  Duration& operator-=(Duration d);
  // Exact, saturating; an infinity keeps its sign times the sign of r (0 counts positive).
  Duration& operator*=(long long r);
  // Truncated toward zero to a whole tick; division by zero gives the infinity of sign
  // (this < 0) != (r < 0).
  Duration& operator/=(long long r);
  // The nearest tick to the product (quotient) in double precision; an infinite x, operand,
  // or a NaN x gives the infinity of sign signbit(x) != (this < 0); dividing by zero too.
  // The exact result decides whether it leaves the finite range (the infinity of its sign);
  // within it, a negative operand gives the negation of its magnitude's result, so d * x ==
  // -((-d) * x) and d / x == -((-d) / x) except where one side reaches an end of the range.
  Duration& operator*=(double x);
  Duration& operator/=(double x);
  // The remainder of the truncated division (sign of the left operand).
  Duration& operator%=(Duration den);

 private:
  friend constexpr Duration internal::MakeDuration(int64_t, uint32_t);
  friend constexpr int64_t internal::GetSeconds(Duration);
  friend constexpr uint32_t internal::GetTicks(Duration);
  constexpr Duration(int64_t seconds, uint32_t ticks) : seconds_(seconds), ticks_(ticks) {}

  int64_t seconds_;
  uint32_t ticks_;
};

namespace internal {
constexpr uint32_t kTicksPerSecond = 4000000000u;
constexpr uint32_t kInfiniteTicks = ~0u;
constexpr Duration MakeDuration(int64_t seconds, uint32_t ticks) {
  return Duration(seconds, ticks);
}
constexpr int64_t GetSeconds(Duration d) { return d.seconds_; }
constexpr uint32_t GetTicks(Duration d) { return d.ticks_; }
constexpr bool IsInfinite(Duration d) { return GetTicks(d) == kInfiniteTicks; }
}  // namespace internal

constexpr Duration ZeroDuration() { return Duration(); }
constexpr Duration InfiniteDuration() {
  return internal::MakeDuration(INT64_MAX, internal::kInfiniteTicks);
}

// Ordering: negative infinity below everything, positive infinity above every finite value.
constexpr bool operator<(Duration a, Duration b) {
  return internal::GetSeconds(a) != internal::GetSeconds(b)
             ? internal::GetSeconds(a) < internal::GetSeconds(b)
             : (internal::GetSeconds(a) == INT64_MIN
                    ? (internal::GetTicks(a) != internal::GetTicks(b) &&
                       (internal::GetTicks(a) == internal::kInfiniteTicks ||
                        (internal::GetTicks(b) != internal::kInfiniteTicks &&
                         internal::GetTicks(a) < internal::GetTicks(b))))
                    : internal::GetTicks(a) < internal::GetTicks(b));
}
constexpr bool operator==(Duration a, Duration b) {
  return internal::GetSeconds(a) == internal::GetSeconds(b) &&
         internal::GetTicks(a) == internal::GetTicks(b);
}
constexpr bool operator!=(Duration a, Duration b) { return !(a == b); }
constexpr bool operator>(Duration a, Duration b) { return b < a; }
constexpr bool operator<=(Duration a, Duration b) { return !(b < a); }
constexpr bool operator>=(Duration a, Duration b) { return !(a < b); }

inline Duration operator+(Duration a, Duration b) { return a += b; }
inline Duration operator-(Duration a, Duration b) { return a -= b; }
inline Duration operator-(Duration d) { return ZeroDuration() - d; }
inline Duration operator*(Duration d, long long r) { return d *= r; }
inline Duration operator*(long long r, Duration d) { return d *= r; }
inline Duration operator*(Duration d, double x) { return d *= x; }
inline Duration operator*(double x, Duration d) { return d *= x; }
inline Duration operator/(Duration d, long long r) { return d /= r; }
inline Duration operator/(Duration d, double x) { return d /= x; }
inline Duration operator%(Duration a, Duration b) { return a %= b; }
// Saturating integer quotient (IDivDuration with saturate).
inline int64_t operator/(Duration a, Duration b) {
  return internal::IDivDuration(true, a, b, nullptr);
}

// num / den in double; an infinite num or zero den gives +-inf by the signs, an infinite den
// with a finite num 0.0.
double FDivDuration(Duration num, Duration den);

// d minus its remainder by unit; Floor rounds down and Ceil up to a multiple of |unit|.
Duration Trunc(Duration d, Duration unit);
Duration Floor(Duration d, Duration unit);
Duration Ceil(Duration d, Duration unit);

// Exact for every int64 (floor division into seconds and ticks).
Duration Nanoseconds(long long n);
Duration Microseconds(long long n);
Duration Milliseconds(long long n);
constexpr Duration Seconds(long long n) { return internal::MakeDuration(n, 0); }
// Saturate to the infinities beyond INT64_MAX seconds.
Duration Minutes(long long n);
Duration Hours(long long n);

Duration DurationFromTimespec(timespec ts);
Duration DurationFromTimeval(timeval tv);

// Truncated toward zero; infinities and overflows give INT64_MAX or INT64_MIN.
int64_t ToInt64Nanoseconds(Duration d);
int64_t ToInt64Microseconds(Duration d);
int64_t ToInt64Milliseconds(Duration d);
int64_t ToInt64Seconds(Duration d);
int64_t ToInt64Minutes(Duration d);
int64_t ToInt64Hours(Duration d);
double ToDoubleNanoseconds(Duration d);
double ToDoubleMicroseconds(Duration d);
double ToDoubleMilliseconds(Duration d);
double ToDoubleSeconds(Duration d);
double ToDoubleMinutes(Duration d);
double ToDoubleHours(Duration d);
// Truncated toward zero to a whole nanosecond (microsecond); +inf gives {INT64_MAX,
// 999999999}, -inf {INT64_MIN, 0}.
timespec ToTimespec(Duration d);
timeval ToTimeval(Duration d);

// The shortest text of the form [-][<h>h][<m>m][<s>[.<frac>]s] for a second and more, and
// <n>[.<frac>](ns|us|ms) below a second: 1.5s, 1h30m, 0.25ns, -3ms, inf, -inf, 0.
std::string FormatDuration(Duration d);
// Reads [+-](0|inf|(<number><unit>)+) with units ns, us, ms, s, m, h and numbers as strtod
// reads them in the "C" locale, whatever the process locale. On failure *out is unchanged.
bool ParseDuration(const std::string& text, Duration* out);
// ParseDuration; the error text is never written.
bool ParseFlag(const std::string& text, Duration* out, std::string* error);
// FormatDuration.
std::string UnparseFlag(Duration d);

// An absolute instant: the duration since the Unix epoch, 1970-01-01 00:00:00 UTC. The
// infinite future and past are the durations' infinities.
class Time {
 public:
  constexpr Time() : rep_() {}

  Time& operator+=(Duration d) {
    rep_ += d;
    return *this;
  }
  Time& operator-=(Duration d) {
    rep_ -= d;
    return *this;
  }

  // The civil reading of this instant in a zone (time_zone.h).
  CivilFields In(TimeZone tz) const;

 private:
  friend constexpr Duration internal::ToUnixDuration(Time);
  friend constexpr Time internal::FromUnixDuration(Duration);
  constexpr explicit Time(Duration rep) : rep_(rep) {}
  Duration rep_;
};

namespace internal {
constexpr Duration ToUnixDuration(Time t) { return t.rep_; }
constexpr Time FromUnixDuration(Duration d) { return Time(d); }
constexpr Time MakeTime(int64_t seconds, uint32_t ticks) {
  return FromUnixDuration(MakeDuration(seconds, ticks));
}
}  // namespace internal

constexpr Time UnixEpoch() { return Time(); }
constexpr Time InfiniteFuture() { return internal::FromUnixDuration(InfiniteDuration()); }
constexpr Time InfinitePast() { return internal::MakeTime(INT64_MIN, internal::kInfiniteTicks); }
// 0001-01-01 00:00:00 UTC.
constexpr Time UniversalEpoch() { return internal::MakeTime(-62135596800LL, 0); }

constexpr bool operator<(Time a, Time b) {
  return internal::ToUnixDuration(a) < internal::ToUnixDuration(b);
}
constexpr bool operator==(Time a, Time b) {
  return internal::ToUnixDuration(a) == internal::ToUnixDuration(b);
}
constexpr bool operator!=(Time a, Time b) { return !(a == b); }
constexpr bool operator>(Time a, Time b) { return b < a; }
constexpr bool operator<=(Time a, Time b) { return !(b < a); }
constexpr bool operator>=(Time a, Time b) { return !(a < b); }
inline Time operator+(Time t, Duration d) { return t += d; }
inline Time operator+(Duration d, Time t) { return t += d; }
inline Time operator-(Time t, Duration d) { return t -= d; }
inline Duration operator-(Time a, Time b) {
  return internal::ToUnixDuration(a) - internal::ToUnixDuration(b);
}

Time FromUnixNanos(long long n);
Time FromUnixMicros(long long n);
Time FromUnixMillis(long long n);
Time FromUnixSeconds(long long n);
Time FromTimeT(time_t t);
Time TimeFromTimespec(timespec ts);
Time TimeFromTimeval(timeval tv);
// Milliseconds (seconds) since the epoch, to the nearest tick.
Time FromUDate(double udate);
Time FromWallTime(double seconds);
// 100-nanosecond units since 0001-01-01 00:00:00 UTC.
Time FromUniversal(long long universal);

// Floors, saturating at the int64 limits (the infinite times give them).
int64_t ToUnixNanos(Time t);
int64_t ToUnixMicros(Time t);
int64_t ToUnixMillis(Time t);
int64_t ToUnixSeconds(Time t);
timespec ToTimespec(Time t);
time_t ToTimeT(Time t);
timeval ToTimeval(Time t);
double ToUDate(Time t);
double ToWallTime(Time t);
int64_t ToUniversal(Time t);

// Nanoseconds since the Unix epoch from the real-time clock; a failing clock ends the
// process.
int64_t GetCurrentTimeNanos();
Time Now();

}  // namespace base

#endif  // BASE_TIME_TIME_H_
