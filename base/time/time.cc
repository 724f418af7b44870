#include "base/time/time.h"

#include <errno.h>
#include <locale.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace base {

namespace {

using internal::GetSeconds;
using internal::GetTicks;
using internal::IsInfinite;
using internal::kInfiniteTicks;
using internal::kTicksPerSecond;
using internal::MakeDuration;

typedef unsigned __int128 u128;

constexpr Duration kNegativeInfinity = internal::MakeDuration(INT64_MIN, kInfiniteTicks);

bool IsNegative(Duration d) { return GetSeconds(d) < 0; }

Duration InfinityOfSign(bool negative) { return negative ? kNegativeInfinity : InfiniteDuration(); }

// |d| in ticks, for a finite d.
u128 TickCount(Duration d) {
  const int64_t s = GetSeconds(d);
  if (s >= 0) return static_cast<u128>(s) * kTicksPerSecond + GetTicks(d);
  return static_cast<u128>(-(s + 1)) * kTicksPerSecond + (kTicksPerSecond - GetTicks(d));
}

// The largest size of a finite duration in ticks: 2^63 s = 2^74 * 5^9 ticks when negative, a
// tick less when positive.
u128 LargestTickCount(bool negative) {
  return (static_cast<u128>(1953125) << 74) - (negative ? 0 : 1);
}

// The duration of u ticks, negated when `negative`; beyond the finite range, an infinity.
Duration FromTickCount(u128 u, bool negative) {
  const uint64_t hi = static_cast<uint64_t>(u >> 64);
  if (hi >= 2000000000u) {
    if (negative && u == (static_cast<u128>(2000000000u) << 64)) return MakeDuration(INT64_MIN, 0);
    return InfinityOfSign(negative);
  }
  // u < 2^63 * 4e9, so the quotient fits 63 bits.
  const uint64_t q = static_cast<uint64_t>(u / kTicksPerSecond);
  const uint32_t r = static_cast<uint32_t>(u % kTicksPerSecond);
  if (!negative) return MakeDuration(static_cast<int64_t>(q), r);
  if (r == 0) return MakeDuration(-static_cast<int64_t>(q), 0);
  return MakeDuration(-static_cast<int64_t>(q) - 1, kTicksPerSecond - r);
}

// seconds + carry, saturating to the infinities.
Duration FromWideSeconds(__int128 seconds, uint32_t ticks) {
  if (seconds > INT64_MAX) return InfiniteDuration();
  if (seconds < INT64_MIN) return kNegativeInfinity;
  return MakeDuration(static_cast<int64_t>(seconds), ticks);
}

// The floor division of n by `per_second` into a duration with ticks_per_unit ticks a unit.
Duration FromUnits(long long n, int64_t per_second, uint32_t ticks_per_unit) {
  int64_t q = n / per_second;
  int64_t r = n % per_second;
  if (r < 0) {
    --q;
    r += per_second;
  }
  return MakeDuration(q, static_cast<uint32_t>(r) * ticks_per_unit);
}

// An unsigned number of up to 192 bits, lowest word first: room for the exact products that
// decide whether a duration times or divided by a double leaves the finite range.
struct Wide {
  uint64_t w[3];
};

// a * b, for a below 2^96.
Wide Product(u128 a, uint64_t b) {
  const u128 low = static_cast<u128>(static_cast<uint64_t>(a)) * b;
  const u128 high = static_cast<u128>(static_cast<uint64_t>(a >> 64)) * b;
  const u128 middle = (low >> 64) + static_cast<uint64_t>(high);
  return Wide{{static_cast<uint64_t>(low), static_cast<uint64_t>(middle),
               static_cast<uint64_t>((middle >> 64) + (high >> 64))}};
}

int BitLength(const Wide& v) {
  for (int i = 2; i >= 0; --i) {
    if (v.w[i] != 0) return 64 * i + 64 - __builtin_clzll(v.w[i]);
  }
  return 0;
}

// v * 2^n; the caller keeps the result below 2^192.
Wide ShiftLeft(const Wide& v, int n) {
  Wide out = {{0, 0, 0}};
  const int words = n / 64, bits = n % 64;
  for (int i = 2; i >= words; --i) {
    uint64_t word = v.w[i - words] << bits;
    if (bits != 0 && i - words > 0) word |= v.w[i - words - 1] >> (64 - bits);
    out.w[i] = word;
  }
  return out;
}

// The sign of a * 2^p - c * 2^q, for nonzero a and c.
int CompareScaled(const Wide& a, int p, const Wide& c, int q) {
  const int la = BitLength(a) + p, lc = BitLength(c) + q;
  if (la != lc) return la < lc ? -1 : 1;
  // Equal lengths: the shifted operand gets the other's length, at most 160 bits.
  const Wide x = p >= q ? ShiftLeft(a, p - q) : a;
  const Wide y = p >= q ? c : ShiftLeft(c, q - p);
  for (int i = 2; i >= 0; --i) {
    if (x.w[i] != y.w[i]) return x.w[i] < y.w[i] ? -1 : 1;
  }
  return 0;
}

// Where the exact value of d * x (or d / x when `divide`) lies against the finite range: 1
// above it, -1 below it, 0 within. d and x are finite, and x is not zero when dividing. The
// double arithmetic below rounds, and two of its parts may even overflow to opposite
// infinities, so it cannot tell by itself.
int ExactSide(Duration d, double x, bool divide) {
  const u128 ticks = TickCount(d);
  if (ticks == 0 || x == 0) return 0;
  const bool negative = IsNegative(d) != static_cast<bool>(signbit(x));
  // |x| = mantissa * 2^exponent, the mantissa a 53-bit integer.
  int exponent;
  const uint64_t mantissa = static_cast<uint64_t>(ldexp(frexp(fabs(x), &exponent), 53));
  exponent -= 53;
  const u128 limit = LargestTickCount(negative);
  // Beyond the range: ticks * |x| > limit, or ticks / |x| > limit.
  const int side = divide ? CompareScaled(Product(ticks, 1), 0, Product(limit, mantissa), exponent)
                          : CompareScaled(Product(ticks, mantissa), exponent, Product(limit, 1), 0);
  if (side <= 0) return 0;
  return negative ? -1 : 1;
}

// The size of a finite duration as two exact doubles: whole seconds as a double holds them
// (exactly below 2^53 s, and 2^63 s for the most negative value) and ticks for the rest,
// negative when that rounding went up (by at most 1024 s).
struct Magnitude {
  double seconds;
  double ticks;
};

Magnitude MagnitudeOf(Duration d) {
  const u128 count = TickCount(d);
  const uint64_t whole = static_cast<uint64_t>(count / kTicksPerSecond);  // at most 2^63
  const uint32_t ticks = static_cast<uint32_t>(count % kTicksPerSecond);
  const double seconds = static_cast<double>(whole);
  const __int128 rest = static_cast<__int128>(whole) - static_cast<uint64_t>(seconds);
  return {seconds, static_cast<double>(rest * kTicksPerSecond + ticks)};
}

// The double multiplication and division work on the size of the operand and of the factor,
// and give the result its sign at the end. The parts then share the result's sign and are no
// larger than it (the ticks' correction aside, which is tiny against seconds of 2^53 and
// more), so each rounding is small against the result. On a negative operand's own fields, a
// negative seconds count and ticks counted up from it, the two parts have opposite signs,
// each is rounded against its own size, and they cancel: -1 ns times 1e10 would come out
// 2 us short of -10 s.
//
// The last steps, shared: a + b whole seconds and g a fraction of a second (b and g negative
// only from the ticks' correction; the sum is never negative). The exact result lies in the
// finite range here (its size is at most 2^63 s, a tick less when positive); the rounding of
// the double arithmetic may still carry it a little past the end, which gives the nearest
// finite value.
Duration FromScaledMagnitude(double a, double b, double g, bool negative) {
  const double whole = a + b;
  const __int128 limit = static_cast<__int128>(LargestTickCount(negative));
  __int128 count = limit;
  if (whole < 18446744073709551616.0) {
    // round: halves away from zero.
    count = static_cast<__int128>(whole) * kTicksPerSecond + static_cast<int64_t>(round(g * 4e9));
    if (count > limit) count = limit;
    if (count < 0) count = 0;
  }
  return FromTickCount(static_cast<u128>(count), negative);
}

}  // namespace

Duration::Duration(DurationPod pod) {
  switch (pod.unit) {
    case 0:
      *this = Nanoseconds(pod.count);
      break;
    case 1:
      *this = Microseconds(pod.count);
      break;
    case 2:
      *this = Milliseconds(pod.count);
      break;
    case 3:
      *this = Seconds(pod.count);
      break;
    case 4:
      *this = Minutes(pod.count);
      break;
    case 5:
      *this = Hours(pod.count);
      break;
    case 6:
      *this = InfinityOfSign(pod.count < 0);
      break;
    default:
      *this = Duration();
      break;
  }
}

Duration& Duration::operator+=(Duration d) {
  if (IsInfinite(*this)) return *this;
  if (IsInfinite(d)) return *this = d;
  uint32_t ticks = ticks_ + d.ticks_;  // both below 4e9 < 2^32... their sum may wrap
  __int128 seconds = static_cast<__int128>(seconds_) + d.seconds_;
  if (ticks_ >= kTicksPerSecond - d.ticks_) {
    ticks = ticks_ - (kTicksPerSecond - d.ticks_);
    ++seconds;
  }
  return *this = FromWideSeconds(seconds, ticks);
}

Duration& Duration::operator-=(Duration d) {
  if (IsInfinite(*this)) return *this;
  if (IsInfinite(d)) return *this = InfinityOfSign(!IsNegative(d));
  uint32_t ticks;
  __int128 seconds = static_cast<__int128>(seconds_) - d.seconds_;
  if (ticks_ >= d.ticks_) {
    ticks = ticks_ - d.ticks_;
  } else {
    ticks = ticks_ + (kTicksPerSecond - d.ticks_);
    --seconds;
  }
  return *this = FromWideSeconds(seconds, ticks);
}

Duration& Duration::operator*=(long long r) {
  if (IsInfinite(*this)) return *this = InfinityOfSign(IsNegative(*this) != (r < 0));
  const uint64_t magnitude = r < 0 ? 0 - static_cast<uint64_t>(r) : static_cast<uint64_t>(r);
  u128 product;
  if (__builtin_mul_overflow(TickCount(*this), static_cast<u128>(magnitude), &product)) {
    product = ~static_cast<u128>(0);
  }
  return *this = FromTickCount(product, IsNegative(*this) != (r < 0));
}

Duration& Duration::operator/=(long long r) {
  if (IsInfinite(*this) || r == 0) return *this = InfinityOfSign(IsNegative(*this) != (r < 0));
  const uint64_t magnitude = r < 0 ? 0 - static_cast<uint64_t>(r) : static_cast<uint64_t>(r);
  return *this = FromTickCount(TickCount(*this) / magnitude, IsNegative(*this) != (r < 0));
}

Duration& Duration::operator*=(double x) {
  if (IsInfinite(*this) || !(x <= 1.7976931348623157e308 && x >= -1.7976931348623157e308)) {
    return *this = InfinityOfSign(signbit(x) != IsNegative(*this));
  }
  const int side = ExactSide(*this, x, false);
  if (side != 0) return *this = InfinityOfSign(side < 0);
  const Magnitude m = MagnitudeOf(*this);
  const double scale = fabs(x);
  double a;
  const double f = modf(scale * m.seconds, &a);
  double b;
  const double g = modf(f + (scale * m.ticks) / 4e9, &b);
  return *this = FromScaledMagnitude(a, b, g, IsNegative(*this) != static_cast<bool>(signbit(x)));
}

Duration& Duration::operator/=(double x) {
  if (IsInfinite(*this) || x == 0 || isnan(x)) {
    return *this = InfinityOfSign(signbit(x) != IsNegative(*this));
  }
  if (!isinf(x)) {
    const int side = ExactSide(*this, x, true);
    if (side != 0) return *this = InfinityOfSign(side < 0);
  }
  const Magnitude m = MagnitudeOf(*this);
  const double scale = fabs(x);
  double a;
  const double f = modf(m.seconds / scale, &a);
  double b;
  const double g = modf(f + (m.ticks / scale) / 4e9, &b);
  return *this = FromScaledMagnitude(a, b, g, IsNegative(*this) != static_cast<bool>(signbit(x)));
}

Duration& Duration::operator%=(Duration den) {
  internal::IDivDuration(false, *this, den, this);
  return *this;
}

namespace internal {

namespace {

// Denominators with a quick quotient: ticks of the unit and its count per second, and the
// largest numerator seconds for which seconds * units + ticks / den stays below INT64_MAX.
struct FastUnit {
  uint32_t ticks;
  int64_t per_second;
  int64_t max_seconds;
};
constexpr FastUnit kFastUnits[] = {
    {4, 1000000000, 9223372032},
    {400, 10000000, 922337203285},
    {4000, 1000000, 9223372032854},
    {4000000, 1000, 9223372032854775},
};

}  // namespace

int64_t IDivDuration(bool saturate, Duration num, Duration den, Duration* rem) {
  const bool num_negative = IsNegative(num);
  const bool den_negative = IsNegative(den);
  if (IsInfinite(num) || den == ZeroDuration()) {
    if (rem != nullptr) *rem = InfinityOfSign(num_negative);
    return num_negative != den_negative ? INT64_MIN : INT64_MAX;
  }
  if (IsInfinite(den)) {
    if (rem != nullptr) *rem = num;
    return 0;
  }
  const int64_t num_seconds = GetSeconds(num);
  const int64_t den_seconds = GetSeconds(den);
  if (num_seconds >= 0) {
    if (den_seconds == 0) {
      for (const FastUnit& unit : kFastUnits) {
        if (GetTicks(den) == unit.ticks && num_seconds < unit.max_seconds) {
          if (rem != nullptr) *rem = MakeDuration(0, GetTicks(num) % unit.ticks);
          return num_seconds * unit.per_second + GetTicks(num) / unit.ticks;
        }
      }
    } else if (den_seconds > 0 && GetTicks(den) == 0) {
      if (rem != nullptr) {
        *rem = MakeDuration(num_seconds % den_seconds, GetTicks(num));
      }
      return num_seconds / den_seconds;
    }
  }
  const u128 a = TickCount(num);
  const u128 b = TickCount(den);
  u128 q = a / b;
  const bool negative = num_negative != den_negative;
  if (saturate && q > static_cast<u128>(INT64_MAX)) {
    q = negative ? (static_cast<u128>(1) << 63) : static_cast<u128>(INT64_MAX);
  }
  if (rem != nullptr) {
    // a - q * b stays below a, except when the quotient was saturated; the tick count then
    // saturates like every other.
    u128 product;
    u128 left;
    if (__builtin_mul_overflow(q, b, &product) || product > a) {
      left = 0;
    } else {
      left = a - product;
    }
    *rem = FromTickCount(left, num_negative);
  }
  const uint64_t magnitude = static_cast<uint64_t>(q) & (saturate ? ~0ULL : INT64_MAX);
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

int64_t ConvertUTC(long long year, int month, int day, int hour, int minute, int second) {
  static const int kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const int64_t month0 = static_cast<int64_t>(month) - 1;
  int64_t carry = month0 / 12;
  int64_t m = month0 % 12;
  if (m < 0) {
    m += 12;
    --carry;
  }
  // 128 bits, so that no year overflows on the way; the result wraps beyond 64 bits.
  typedef __int128 i128;
  const i128 y = static_cast<i128>(year) - 1970 + carry;
  const i128 yl = m < 2 ? y - 1 : y;
  auto floor_div = [](i128 a, int b) { return a / b - ((a % b != 0) && a < 0); };
  i128 days = 365 * y + kDaysBeforeMonth[m] + (static_cast<i128>(day) - 1);
  if (yl >= 0 && yl < 130) {
    days += (yl + 2) / 4;
  } else {
    days += floor_div(yl + 2, 4) - floor_div(yl + 70, 100) + floor_div(yl + 370, 400);
  }
  return static_cast<int64_t>(((days * 24 + hour) * 60 + minute) * 60 + second);
}

}  // namespace internal

double FDivDuration(Duration num, Duration den) {
  if (IsInfinite(num) || den == ZeroDuration()) {
    return IsNegative(num) == IsNegative(den) ? HUGE_VAL : -HUGE_VAL;
  }
  if (IsInfinite(den)) return 0.0;
  const double a = static_cast<double>(GetSeconds(num)) * 4e9 + GetTicks(num);
  const double b = static_cast<double>(GetSeconds(den)) * 4e9 + GetTicks(den);
  return a / b;
}

Duration Trunc(Duration d, Duration unit) { return d - (d % unit); }

Duration Floor(Duration d, Duration unit) {
  const Duration t = Trunc(d, unit);
  return t <= d ? t : t - (unit < ZeroDuration() ? -unit : unit);
}

Duration Ceil(Duration d, Duration unit) {
  const Duration t = Trunc(d, unit);
  return t >= d ? t : t + (unit < ZeroDuration() ? -unit : unit);
}

Duration Nanoseconds(long long n) { return FromUnits(n, 1000000000, 4); }
Duration Microseconds(long long n) { return FromUnits(n, 1000000, 4000); }
Duration Milliseconds(long long n) { return FromUnits(n, 1000, 4000000); }

Duration Minutes(long long n) {
  if (n > INT64_MAX / 60) return InfiniteDuration();
  if (n < -(INT64_MAX / 60)) return kNegativeInfinity;
  return Seconds(n * 60);
}

Duration Hours(long long n) {
  if (n > INT64_MAX / 3600) return InfiniteDuration();
  if (n < -(INT64_MAX / 3600)) return kNegativeInfinity;
  return Seconds(n * 3600);
}

Duration DurationFromTimespec(timespec ts) {
  if (ts.tv_nsec >= 0 && ts.tv_nsec < 1000000000) {
    return MakeDuration(ts.tv_sec, static_cast<uint32_t>(ts.tv_nsec) * 4);
  }
  return Seconds(ts.tv_sec) + Nanoseconds(ts.tv_nsec);
}

Duration DurationFromTimeval(timeval tv) {
  if (tv.tv_usec >= 0 && tv.tv_usec < 1000000) {
    return MakeDuration(tv.tv_sec, static_cast<uint32_t>(tv.tv_usec) * 4000);
  }
  return Seconds(tv.tv_sec) + Microseconds(tv.tv_usec);
}

int64_t ToInt64Nanoseconds(Duration d) { return d / Nanoseconds(1); }
int64_t ToInt64Microseconds(Duration d) { return d / Microseconds(1); }
int64_t ToInt64Milliseconds(Duration d) { return d / Milliseconds(1); }
int64_t ToInt64Seconds(Duration d) { return d / Seconds(1); }
int64_t ToInt64Minutes(Duration d) { return d / Minutes(1); }
int64_t ToInt64Hours(Duration d) { return d / Hours(1); }
double ToDoubleNanoseconds(Duration d) { return FDivDuration(d, Nanoseconds(1)); }
double ToDoubleMicroseconds(Duration d) { return FDivDuration(d, Microseconds(1)); }
double ToDoubleMilliseconds(Duration d) { return FDivDuration(d, Milliseconds(1)); }
double ToDoubleSeconds(Duration d) { return FDivDuration(d, Seconds(1)); }
double ToDoubleMinutes(Duration d) { return FDivDuration(d, Minutes(1)); }
double ToDoubleHours(Duration d) { return FDivDuration(d, Hours(1)); }

timespec ToTimespec(Duration d) {
  timespec ts;
  if (IsInfinite(d)) {
    ts.tv_sec = IsNegative(d) ? INT64_MIN : INT64_MAX;
    ts.tv_nsec = IsNegative(d) ? 0 : 999999999;
    return ts;
  }
  int64_t seconds = GetSeconds(d);
  uint32_t ticks = GetTicks(d);
  if (seconds < 0) {
    // Round the ticks up, so the whole value is truncated toward zero.
    ticks += 3;
    if (ticks >= kTicksPerSecond) {
      ticks -= kTicksPerSecond;
      ++seconds;
    }
  }
  ts.tv_sec = seconds;
  ts.tv_nsec = ticks / 4;
  return ts;
}

timeval ToTimeval(Duration d) {
  timespec ts = ToTimespec(d);
  if (ts.tv_sec < 0) {
    ts.tv_nsec += 999;
    if (ts.tv_nsec >= 1000000000) {
      ts.tv_nsec -= 1000000000;
      ++ts.tv_sec;
    }
  }
  timeval tv;
  tv.tv_sec = ts.tv_sec;
  tv.tv_usec = static_cast<suseconds_t>(ts.tv_nsec / 1000);
  return tv;
}

namespace {

// Appends the decimal digits of v.
char* AppendUnsigned(uint64_t v, char* out) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

// Appends whole units and a fraction of `width` digits (trailing zeros dropped), then the
// unit's name; nothing when both are zero. `fraction` is below 10^width.
char* AppendUnitValue(uint64_t whole, uint64_t fraction, int width, const char* unit, char* out) {
  if (whole == 0 && fraction == 0) return out;
  out = AppendUnsigned(whole, out);
  if (fraction != 0) {
    *out++ = '.';
    char* end = out + width;
    for (char* p = end; p != out;) {
      *--p = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    while (end[-1] == '0') --end;
    out = end;
  }
  while (*unit != '\0') *out++ = *unit++;
  return out;
}

}  // namespace

std::string FormatDuration(Duration d) {
  if (d == Seconds(INT64_MIN)) return "-2562047788015215h30m8s";
  char buffer[64];
  char* out = buffer;
  if (d < ZeroDuration()) {
    *out++ = '-';
    d = -d;
  }
  if (IsInfinite(d)) {
    memcpy(out, "inf", 3);
    out += 3;
  } else if (GetSeconds(d) == 0) {
    // One unit with a fraction. The fraction of a whole count of ticks in these units is an
    // exact multiple of 25 in the last place, so integer arithmetic gives the rounded digits.
    const uint32_t ticks = GetTicks(d);
    if (ticks < 4000) {
      out = AppendUnitValue(ticks / 4, (ticks % 4) * 25, 2, "ns", out);
    } else if (ticks < 4000000) {
      out = AppendUnitValue(ticks / 4000, (ticks % 4000) * 25, 5, "us", out);
    } else {
      out = AppendUnitValue(ticks / 4000000, (ticks % 4000000) * 25ULL, 8, "ms", out);
    }
  } else {
    const int64_t seconds = GetSeconds(d);
    const uint64_t hours = static_cast<uint64_t>(seconds / 3600);
    const uint64_t minutes = static_cast<uint64_t>(seconds % 3600 / 60);
    if (hours != 0) {
      out = AppendUnsigned(hours, out);
      *out++ = 'h';
    }
    if (minutes != 0) {
      out = AppendUnsigned(minutes, out);
      *out++ = 'm';
    }
    out = AppendUnitValue(static_cast<uint64_t>(seconds % 60), GetTicks(d) * 25ULL, 11, "s", out);
  }
  if (out == buffer || (out == buffer + 1 && buffer[0] == '-')) return "0";
  return std::string(buffer, out);
}

namespace {

locale_t CLocale() {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c_locale;
}

bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

bool ParseDuration(const std::string& text, Duration* out) {
  const char* p = text.c_str();
  const char* const end = p + text.size();
  double sign = 1.0;
  if (p != end && (*p == '+' || *p == '-')) {
    if (*p == '-') sign = -1.0;
    ++p;
  }
  if (p == end) return false;
  const size_t rest = static_cast<size_t>(end - p);
  if (rest == 1 && *p == '0') {
    *out = ZeroDuration();
    return true;
  }
  if (rest == 3 && memcmp(p, "inf", 3) == 0) {
    *out = InfiniteDuration() * static_cast<long long>(sign);
    return true;
  }
  Duration total;
  while (p != end) {
    if (IsCSpace(*p)) return false;
    errno = 0;
    char* number_end;
    const double value = strtod_l(p, &number_end, CLocale());
    if (number_end == p || !(value >= 0) || errno != 0) return false;
    p = number_end;
    Duration unit;
    const size_t left = static_cast<size_t>(end - p);
    if (left >= 2 && p[1] == 's' && (p[0] == 'n' || p[0] == 'u' || p[0] == 'm')) {
      unit = p[0] == 'n' ? Nanoseconds(1) : p[0] == 'u' ? Microseconds(1) : Milliseconds(1);
      p += 2;
    } else if (left >= 1 && (p[0] == 's' || p[0] == 'm' || p[0] == 'h')) {
      unit = p[0] == 's' ? Seconds(1) : p[0] == 'm' ? Minutes(1) : Hours(1);
      p += 1;
    } else {
      return false;
    }
    total += unit * (sign * value);
  }
  *out = total;
  return true;
}

bool ParseFlag(const std::string& text, Duration* out, std::string*) {
  return ParseDuration(text, out);
}

std::string UnparseFlag(Duration d) { return FormatDuration(d); }

Time FromUnixNanos(long long n) { return UnixEpoch() + Nanoseconds(n); }
Time FromUnixMicros(long long n) { return UnixEpoch() + Microseconds(n); }
Time FromUnixMillis(long long n) { return UnixEpoch() + Milliseconds(n); }
Time FromUnixSeconds(long long n) { return UnixEpoch() + Seconds(n); }
Time FromTimeT(time_t t) { return UnixEpoch() + Seconds(t); }
Time TimeFromTimespec(timespec ts) { return UnixEpoch() + DurationFromTimespec(ts); }
Time TimeFromTimeval(timeval tv) { return UnixEpoch() + DurationFromTimeval(tv); }
Time FromUDate(double udate) { return UnixEpoch() + Milliseconds(1) * udate; }
Time FromWallTime(double seconds) { return UnixEpoch() + Seconds(1) * seconds; }
Time FromUniversal(long long universal) {
  return UniversalEpoch() + Nanoseconds(universal) * 100LL;
}

namespace {

// The floor of (t - origin) / unit, saturating.
int64_t FloorDivide(Time t, Time origin, Duration unit) {
  Duration rem;
  int64_t q = internal::IDivDuration(true, t - origin, unit, &rem);
  if (q <= 0 && rem < ZeroDuration() && q != INT64_MIN) --q;
  return q;
}

}  // namespace

int64_t ToUnixNanos(Time t) {
  const Duration d = internal::ToUnixDuration(t);
  const int64_t s = GetSeconds(d);
  if (s >= 0 && (s >> 33) == 0) return s * 1000000000 + GetTicks(d) / 4;
  return FloorDivide(t, UnixEpoch(), Nanoseconds(1));
}

int64_t ToUnixMicros(Time t) {
  const Duration d = internal::ToUnixDuration(t);
  const int64_t s = GetSeconds(d);
  if (s >= 0 && (s >> 43) == 0) return s * 1000000 + GetTicks(d) / 4000;
  return FloorDivide(t, UnixEpoch(), Microseconds(1));
}

int64_t ToUnixMillis(Time t) {
  const Duration d = internal::ToUnixDuration(t);
  const int64_t s = GetSeconds(d);
  if (s >= 0 && (s >> 53) == 0) return s * 1000 + GetTicks(d) / 4000000;
  return FloorDivide(t, UnixEpoch(), Milliseconds(1));
}

int64_t ToUnixSeconds(Time t) { return GetSeconds(internal::ToUnixDuration(t)); }

timespec ToTimespec(Time t) {
  const Duration d = internal::ToUnixDuration(t);
  timespec ts;
  if (IsInfinite(d)) {
    ts.tv_sec = IsNegative(d) ? INT64_MIN : INT64_MAX;
    ts.tv_nsec = IsNegative(d) ? 0 : 999999999;
    return ts;
  }
  ts.tv_sec = GetSeconds(d);
  ts.tv_nsec = GetTicks(d) / 4;
  return ts;
}

time_t ToTimeT(Time t) { return ToTimespec(t).tv_sec; }

timeval ToTimeval(Time t) {
  const timespec ts = ToTimespec(t);
  timeval tv;
  tv.tv_sec = ts.tv_sec;
  tv.tv_usec = static_cast<suseconds_t>(ts.tv_nsec / 1000);
  return tv;
}

double ToUDate(Time t) { return FDivDuration(t - UnixEpoch(), Milliseconds(1)); }
double ToWallTime(Time t) { return FDivDuration(t - UnixEpoch(), Seconds(1)); }
int64_t ToUniversal(Time t) { return FloorDivide(t, UniversalEpoch(), Nanoseconds(100)); }

Time Now() {
  const int64_t n = GetCurrentTimeNanos();
  if (n >= 0) {
    return internal::MakeTime(n / 1000000000, static_cast<uint32_t>(n % 1000000000) * 4);
  }
  return UnixEpoch() + Nanoseconds(n);
}

}  // namespace base
