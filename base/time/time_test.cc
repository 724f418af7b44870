// Durations and times: the saturating arithmetic and conversions against exact rational
// arithmetic in Python, the text forms, ConvertUTC against timegm, and the clock.
#include "base/time/time.h"

#include <locale.h>
#include <math.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "util/testing/python_oracle.h"

namespace base {
namespace {

using internal::GetSeconds;
using internal::GetTicks;
using internal::MakeDuration;

const uint32_t kInf = internal::kInfiniteTicks;
const Duration kNegInf = MakeDuration(INT64_MIN, kInf);

std::string Fields(Duration d) {
  return std::to_string(GetSeconds(d)) + " " + std::to_string(GetTicks(d));
}

// Operands: every limit and its neighbours, the infinities, small and random values.
std::vector<Duration> Operands() {
  std::vector<Duration> out;
  const int64_t seconds[] = {
      INT64_MIN,      INT64_MIN + 1, -4000000000LL, -1,       0, 1, 59, 3600, 9223372032LL,
      922337203285LL, 4000000000LL,  INT64_MAX - 1, INT64_MAX};
  const uint32_t ticks[] = {0, 1, 3, 4, 400, 4000, 4000000, 2000000000, 3999999999u};
  for (int64_t s : seconds) {
    for (uint32_t t : ticks) out.push_back(MakeDuration(s, t));
  }
  out.push_back(InfiniteDuration());
  out.push_back(kNegInf);
  std::mt19937_64 rng(42);
  for (int i = 0; i < 60; ++i) {
    const int64_t s = static_cast<int64_t>(rng()) >> (rng() % 64);
    out.push_back(MakeDuration(s, static_cast<uint32_t>(rng() % 4000000000u)));
  }
  return out;
}

const char kPythonReference[] = R"(
import sys
from fractions import Fraction as F
T = 4000000000
INF = 2**32 - 1
MIN, MAX = -2**63, 2**63 - 1
TOP = F(2**63) - F(1, T)
def val(s, t):
    s, t = int(s), int(t)
    if t == INF: return 'inf' if s >= 0 else '-inf'
    return F(s) + F(t, T)
def sat(v):
    if v == 'inf' or (v != '-inf' and v > TOP): return 'inf'
    if v == '-inf' or v < -2**63: return '-inf'
    return v
def fmt(v):
    v = sat(v)
    if v == 'inf': return '%d %d' % (MAX, INF)
    if v == '-inf': return '%d %d' % (MIN, INF)
    s = v.numerator // v.denominator
    return '%d %d' % (s, (v - s) * T)
def neg(v): return v < 0 if isinstance(v, F) else v == '-inf'
def trunc(v): return -((-v.numerator) // v.denominator) if v < 0 else v.numerator // v.denominator
def inf_of(negative): return '-inf' if negative else 'inf'
def isinf(v): return isinstance(v, str)
def add(a, b):
    if isinf(a): return a
    if isinf(b): return b
    return sat(a + b)
def sub(a, b):
    if isinf(a): return a
    if isinf(b): return inf_of(not neg(b))
    return sat(a - b)
def idiv(a, b, saturate):
    if isinf(a) or b == 0:
        return (MIN if neg(a) != neg(b) else MAX), inf_of(neg(a))
    if isinf(b): return 0, a
    q = trunc(a / b)
    if saturate and q > MAX: q = MAX
    if saturate and q < MIN: q = MIN
    r = sat(a - q * b)
    if not saturate:
        q = abs(q) & MAX
        q = -q if neg(a) != neg(b) else q
    return q, r
def lt(a, b):
    if a == b: return False
    if a == '-inf' or b == 'inf': return True
    if a == 'inf' or b == '-inf': return False
    return a < b
def floor_units(v, per_second):
    if v == 'inf': return MAX
    if v == '-inf': return MIN
    n = (v * per_second).numerator // (v * per_second).denominator
    return min(max(n, MIN), MAX)
out = []
for line in sys.stdin:
    w = line.split()
    op, a = w[0], val(w[1], w[2])
    if op == 'add': out.append(fmt(add(a, val(w[3], w[4]))))
    elif op == 'sub': out.append(fmt(sub(a, val(w[3], w[4]))))
    elif op == 'lt': out.append(str(int(lt(a, val(w[3], w[4])))))
    elif op == 'mul':
        r = int(w[3])
        out.append(fmt(inf_of(neg(a) != (r < 0)) if isinf(a) else a * r))
    elif op == 'div':
        r = int(w[3])
        if isinf(a) or r == 0: out.append(fmt(inf_of(neg(a) != (r < 0))))
        else: out.append(fmt(F(trunc(a * T / r), T)))
    elif op == 'idiv':
        q, r = idiv(a, val(w[3], w[4]), True)
        out.append('%d %s' % (q, fmt(r)))
    elif op == 'mod':
        out.append(fmt(idiv(a, val(w[3], w[4]), False)[1]))
    elif op == 'floor':
        u = val(w[3], w[4])
        t = sub(a, idiv(a, u, False)[1])
        au = sub(F(0), u) if lt(u, F(0)) else u
        fl = t if not lt(a, t) else sub(t, au)
        ce = t if not lt(t, a) else add(t, au)
        out.append('%s %s %s' % (fmt(t), fmt(fl), fmt(ce)))
    elif op == 'conv':
        ts = (MAX, 999999999) if a == 'inf' else (MIN, 0) if a == '-inf' else divmod(trunc(a * 10**9), 10**9)
        tv = (MAX, 999999) if a == 'inf' else (MIN, 0) if a == '-inf' else divmod(trunc(a * 10**6), 10**6)
        ints = [idiv(a, F(u), True)[0] for u in (F(1, 10**9), F(1, 10**6), F(1, 1000), 1, 60, 3600)]
        floors = [floor_units(a, p) for p in (10**9, 10**6, 1000)]
        if isinf(a): univ = MAX if a == 'inf' else MIN
        else: univ = min(max(trunc((a + 62135596800) * 10**7) - (1 if (a + 62135596800) * 10**7 % 1 and a + 62135596800 < 0 else 0), MIN), MAX)
        out.append(' '.join(str(x) for x in list(ts) + list(tv) + ints + floors + [univ]))
print('\n'.join(out))
)";

// Every operation on every pair (or with integer factors) against exact rational arithmetic
// with the saturation rules: results that leave the finite range become the infinity of
// their side, integer results the int64 limit.
TEST(DurationTest, ArithmeticMatchesExactRationalArithmetic) {
  const std::vector<Duration> ops = Operands();
  std::mt19937_64 rng(7);
  const long long factors[] = {0, 1, -1, 2, -3, 4000000000LL, INT64_MAX, INT64_MIN, 1000000007};
  std::ostringstream input;
  std::vector<std::string> ours;
  for (const Duration a : ops) {
    input << "conv " << Fields(a) << "\n";
    const Time t = UnixEpoch() + a;
    const timespec ts = ToTimespec(a);
    const timeval tv = ToTimeval(a);
    ours.push_back(
        std::to_string(ts.tv_sec) + " " + std::to_string(ts.tv_nsec) + " " +
        std::to_string(tv.tv_sec) + " " + std::to_string(tv.tv_usec) + " " +
        std::to_string(ToInt64Nanoseconds(a)) + " " + std::to_string(ToInt64Microseconds(a)) + " " +
        std::to_string(ToInt64Milliseconds(a)) + " " + std::to_string(ToInt64Seconds(a)) + " " +
        std::to_string(ToInt64Minutes(a)) + " " + std::to_string(ToInt64Hours(a)) + " " +
        std::to_string(ToUnixNanos(t)) + " " + std::to_string(ToUnixMicros(t)) + " " +
        std::to_string(ToUnixMillis(t)) + " " + std::to_string(ToUniversal(t)));
    for (long long r : factors) {
      input << "mul " << Fields(a) << " " << r << "\n";
      ours.push_back(Fields(a * r));
      input << "div " << Fields(a) << " " << r << "\n";
      ours.push_back(Fields(a / r));
    }
    for (int i = 0; i < 24; ++i) {
      const Duration b = ops[rng() % ops.size()];
      input << "add " << Fields(a) << " " << Fields(b) << "\n";
      ours.push_back(Fields(a + b));
      input << "sub " << Fields(a) << " " << Fields(b) << "\n";
      ours.push_back(Fields(a - b));
      input << "lt " << Fields(a) << " " << Fields(b) << "\n";
      ours.push_back(a < b ? "1" : "0");
      input << "idiv " << Fields(a) << " " << Fields(b) << "\n";
      Duration rem;
      const int64_t q = internal::IDivDuration(true, a, b, &rem);
      ours.push_back(std::to_string(q) + " " + Fields(rem));
      input << "mod " << Fields(a) << " " << Fields(b) << "\n";
      ours.push_back(Fields(a % b));
      if (b != ZeroDuration()) {
        input << "floor " << Fields(a) << " " << Fields(b) << "\n";
        ours.push_back(Fields(Trunc(a, b)) + " " + Fields(Floor(a, b)) + " " + Fields(Ceil(a, b)));
      }
    }
  }
  std::istringstream theirs(lumenta_test::RunPython(kPythonReference, input.str()));
  std::istringstream cases(input.str());
  int wrong = 0;
  for (const std::string& mine : ours) {
    std::string reference, what;
    std::getline(theirs, reference);
    std::getline(cases, what);
    if (mine != reference && ++wrong <= 20) {
      ADD_FAILURE() << what << ": ours '" << mine << "', exact '" << reference << "'";
    }
  }
  EXPECT_EQ(wrong, 0) << "of " << ours.size();
}

// The quick quotients for 1 ns, 100 ns, 1 us, 1 ms and whole seconds give what the general
// division gives for the same values written so that the quick path is not taken.
TEST(DurationTest, QuickQuotientsEqualTheGeneralDivision) {
  std::mt19937_64 rng(11);
  const Duration units[] = {Nanoseconds(1), Nanoseconds(100), Microseconds(1), Milliseconds(1),
                            Seconds(1),     Seconds(7),       Hours(1)};
  for (int i = 0; i < 20000; ++i) {
    const Duration num =
        MakeDuration(static_cast<int64_t>(rng() >> (1 + rng() % 63)), rng() % 4000000000u);
    for (const Duration unit : units) {
      Duration quick_rem, general_rem;
      const int64_t quick = internal::IDivDuration(true, num, unit, &quick_rem);
      // -num / -unit takes the general path and has the same quotient and the opposite
      // remainder.
      const int64_t general = internal::IDivDuration(true, -num, -unit, &general_rem);
      ASSERT_EQ(quick, general) << Fields(num) << " / " << Fields(unit);
      ASSERT_EQ(quick_rem, -general_rem) << Fields(num) << " / " << Fields(unit);
    }
  }
}

TEST(DurationTest, WorkedExamples) {
  EXPECT_EQ(Fields(Nanoseconds(-1)), "-1 3999999996");
  EXPECT_EQ(ToInt64Nanoseconds(Nanoseconds(-1)), -1);
  EXPECT_EQ(ToInt64Seconds(Milliseconds(-1500)), -1);
  EXPECT_EQ(ToUnixSeconds(UnixEpoch() - Milliseconds(1500)), -2);
  EXPECT_EQ(Minutes(153722867280912931LL), InfiniteDuration());
  EXPECT_EQ(Minutes(153722867280912930LL), Seconds(153722867280912930LL * 60));
  EXPECT_EQ(Hours(-2562047788015216LL), kNegInf);
  EXPECT_EQ(Seconds(INT64_MAX) + Seconds(1), InfiniteDuration());
  EXPECT_EQ(Seconds(INT64_MIN) - Nanoseconds(1), kNegInf);
  EXPECT_EQ(InfiniteDuration() - InfiniteDuration(), InfiniteDuration());
  EXPECT_EQ(Seconds(1) / 0LL, InfiniteDuration());
  EXPECT_EQ(Seconds(-1) / 0LL, kNegInf);
  EXPECT_EQ(Seconds(-1) * 0LL, ZeroDuration());
  EXPECT_EQ(InfiniteDuration() * 0LL, InfiniteDuration());
  EXPECT_EQ(FDivDuration(Seconds(1), Seconds(0)), HUGE_VAL);
  EXPECT_EQ(FDivDuration(Seconds(1), InfiniteDuration()), 0.0);
  EXPECT_EQ(Floor(Milliseconds(-2500), Seconds(1)), Seconds(-3));
  EXPECT_EQ(Ceil(Milliseconds(-2500), Seconds(1)), Seconds(-2));
  EXPECT_EQ(Trunc(Milliseconds(-2500), Seconds(1)), Seconds(-2));
  EXPECT_EQ(ToUnixNanos(InfinitePast()), INT64_MIN);
  EXPECT_EQ(ToUnixNanos(InfiniteFuture()), INT64_MAX);
  EXPECT_EQ(ToUnixSeconds(FromUniversal(0)), -62135596800LL);
  EXPECT_EQ(ToUniversal(UnixEpoch()), 621355968000000000LL);
  const timespec a = ToTimespec(MakeDuration(-1, 3999999999u));
  EXPECT_EQ(a.tv_sec, 0);
  EXPECT_EQ(a.tv_nsec, 0);
  const timespec b = ToTimespec(Seconds(-1) - Nanoseconds(1) / 4LL);
  EXPECT_EQ(b.tv_sec, -1);
  EXPECT_EQ(b.tv_nsec, 0);
  EXPECT_EQ(Duration(DurationPod{-3, 2}), Milliseconds(-3));
  EXPECT_EQ(Duration(DurationPod{-3, 6}), kNegInf);
  EXPECT_EQ(Duration(DurationPod{0, 6}), InfiniteDuration());
  EXPECT_EQ(Duration(DurationPod{5, 4}), Minutes(5));
  EXPECT_EQ(Duration(DurationPod{5, 9}), ZeroDuration());
  timespec odd;
  odd.tv_sec = 5;
  odd.tv_nsec = -1;
  EXPECT_EQ(DurationFromTimespec(odd), Seconds(5) - Nanoseconds(1));
  timeval odd_tv;
  odd_tv.tv_sec = 1;
  odd_tv.tv_usec = 2500000;
  EXPECT_EQ(DurationFromTimeval(odd_tv), Milliseconds(3500));
}

// Multiplication and division by doubles give the nearest tick (halves away from zero) and
// saturate; a NaN or infinite factor gives an infinity.
TEST(DurationTest, DoubleFactors) {
  EXPECT_EQ(Seconds(1) * 1.5, Milliseconds(1500));
  EXPECT_EQ(Seconds(3) / 2.0, Milliseconds(1500));
  EXPECT_EQ(Nanoseconds(1) * 0.125, MakeDuration(0, 1));  // half a tick rounds away from zero
  EXPECT_EQ(Nanoseconds(1) * 0.375, MakeDuration(0, 2));  // 1.5 ticks
  EXPECT_EQ(Seconds(-1) * 0.375, Milliseconds(-375));
  EXPECT_EQ(Seconds(-3) * 1e-10, -MakeDuration(0, 1));  // -1.2 ticks
  EXPECT_EQ(Seconds(1) * 1e300, InfiniteDuration());
  EXPECT_EQ(Seconds(1) * -1e300, kNegInf);
  EXPECT_EQ(Seconds(-1) * HUGE_VAL, kNegInf);
  EXPECT_EQ(Seconds(1) * -0.0, ZeroDuration());
  EXPECT_EQ(Seconds(1) / 0.0, InfiniteDuration());
  EXPECT_EQ(Seconds(1) / -0.0, kNegInf);
  EXPECT_EQ(Seconds(1) * NAN, InfiniteDuration());
  EXPECT_EQ(Seconds(5) / HUGE_VAL, ZeroDuration());
  EXPECT_EQ(FromUDate(1.5), UnixEpoch() + Microseconds(1500));
  EXPECT_EQ(FromWallTime(-0.25), UnixEpoch() - Milliseconds(250));
  EXPECT_EQ(ToUDate(UnixEpoch() + Microseconds(2500)), 2.5);
  EXPECT_EQ(ToWallTime(UnixEpoch() - Milliseconds(500)), -0.5);
}

// Exact results of a duration times or divided by a double: a result beyond the finite range
// is the infinity of its sign, one inside it is finite and as close as the double arithmetic
// gets: the nearest tick, give or take a few units in the last place of the exact result (and
// a hair more than half a tick, for a product a rounding error away from a half tick).
const char kDoubleReference[] = R"(
import sys
from fractions import Fraction as F
T = 4000000000
TOP = F(2**63) - F(1, T)
out = []
for line in sys.stdin:
    op, s, t, xh, os, ot = line.split()
    s, t, x = int(s), int(t), F(float.fromhex(xh))
    a = F(s) + F(t, T)
    exact = a * x if op == 'mul' else a / x
    if exact > TOP: want = 'inf'
    elif exact < -2**63: want = '-inf'
    else: want = None
    os, ot = int(os), int(ot)
    if ot == 2**32 - 1: ours = 'inf' if os >= 0 else '-inf'
    else: ours = F(os) + F(ot, T)
    if want is not None: good = ours == want
    else: good = not isinstance(ours, str) and abs(ours - exact) <= abs(exact) / 2**50 + F(1, T) * (F(1, 2) + F(1, 2**18))
    out.append('ok' if good else 'exact %s' % (want or float(exact)))
print('\n'.join(out))
)";

std::string Hex(double x) {
  char text[64];
  snprintf(text, sizeof(text), "%a", x);
  return text;
}

// Checks "op s t x ours" lines against kDoubleReference, naming up to 20 wrong cases.
void ExpectNearExact(const std::string& input) {
  std::istringstream verdicts(lumenta_test::RunPython(kDoubleReference, input));
  std::istringstream cases(input);
  std::string verdict, what;
  int wrong = 0, seen = 0;
  while (std::getline(cases, what)) {
    ASSERT_TRUE(std::getline(verdicts, verdict)) << what;
    ++seen;
    if (verdict != "ok" && ++wrong <= 20) ADD_FAILURE() << what << " (op s t x ours): " << verdict;
  }
  EXPECT_EQ(wrong, 0) << "of " << seen;
}

// Every finite operand times and divided by extreme factors, and by the factors that take it
// to 2^63 seconds and their neighbours. A negative duration times a huge negative factor is
// positive infinity, and a product whose parts overflow to opposite infinities (a negative
// seconds field with ticks) is the infinity of the exact product's sign, never a finite value.
TEST(DurationTest, DoubleFactorsNearOverflowFollowTheExactResult) {
  std::vector<Duration> ops;
  for (const Duration d : Operands()) {
    if (GetTicks(d) != kInf) ops.push_back(d);
  }
  const double fixed[] = {1.7976931348623157e308,
                          1e308,
                          1e300,
                          1.8446744073709552e19,
                          9223372036854775808.0,
                          4e18,
                          1e10,
                          3.0,
                          1.0,
                          0.5,
                          1e-10,
                          4.9406564584124654e-324,
                          1.0000000000000002,
                          0.9999999999999999};
  std::mt19937_64 rng(13);
  std::ostringstream input;
  for (const Duration d : ops) {
    std::vector<double> factors;
    for (double x : fixed) {
      factors.push_back(x);
      factors.push_back(-x);
    }
    // Random factors of every sign and of magnitudes from 2^-100 to 2^1000.
    for (int i = 0; i < 8; ++i) {
      const double x = ldexp(1.0 + static_cast<double>(rng() >> 11) / 9007199254740992.0,
                             static_cast<int>(rng() % 1101) - 100);
      factors.push_back(rng() % 2 ? x : -x);
    }
    const double v = ToDoubleSeconds(d);
    if (v != 0) {
      for (double k : {9223372036854775808.0 / v, v / 9223372036854775808.0}) {
        for (double x : {k, nextafter(k, HUGE_VAL), nextafter(k, -HUGE_VAL)}) {
          factors.push_back(x);
          factors.push_back(-x);
        }
      }
    }
    for (double x : factors) {
      input << "mul " << Fields(d) << " " << Hex(x) << " " << Fields(d * x) << "\n";
      input << "div " << Fields(d) << " " << Hex(x) << " " << Fields(d / x) << "\n";
    }
  }
  ExpectNearExact(input.str());
}

// Negative durations below a second (and the most negative one) times and divided by factors
// of every size and sign: each result is the nearest tick to the exact one. A negative value
// is held as a negative second plus ticks counted up from it; scaling those two parts apart
// made -1 ns times 1e10 come out as -9.999998 s.
TEST(DurationTest, NegativeDurationsScaleToTheNearestTick) {
  EXPECT_EQ(Fields(Nanoseconds(-1) * 1e10), Fields(Seconds(-10)));
  EXPECT_EQ(Fields(Nanoseconds(-1) * 1e12), Fields(Seconds(-1000)));
  EXPECT_EQ(Fields(Nanoseconds(-1) / 1e-10), Fields(Seconds(-10)));
  EXPECT_EQ(Fields(Nanoseconds(-1) * -1e12), Fields(Seconds(1000)));
  const Duration operands[] = {
      Nanoseconds(-1),
      MakeDuration(-1, 3999999999u),  // -1 tick
      MakeDuration(-1, 3999999997u),  // -3 ticks
      Milliseconds(-500),
      Nanoseconds(-999999999),
      Nanoseconds(-999999999) - MakeDuration(0, 3),  // a tick above -1 s
      Nanoseconds(-123456789),
      Microseconds(-1),
      Seconds(INT64_MIN),
  };
  const double factors[] = {1e10,
                            1e12,
                            3.0,
                            0.1,
                            1.0 / 3,
                            4e9,
                            1e18,
                            1e30,
                            1e300,
                            1e-10,
                            1e-30,
                            1e-300,
                            9223372036854775808e9,  // 2^63 s from -1 ns, exactly
                            nextafter(9223372036854775808e9, HUGE_VAL),
                            0.5,
                            1.0};
  std::ostringstream input;
  for (const Duration d : operands) {
    for (double x : factors) {
      for (double signed_x : {x, -x}) {
        input << "mul " << Fields(d) << " " << Hex(signed_x) << " " << Fields(d * signed_x) << "\n";
        input << "div " << Fields(d) << " " << Hex(signed_x) << " " << Fields(d / signed_x) << "\n";
      }
    }
  }
  ExpectNearExact(input.str());
}

// d * x == -((-d) * x) and d / x == -((-d) / x) for finite d of every size (negative ones
// below a second among them, and ones near both ends of the range) and factors of every size
// and sign. Only at the ends may the two differ: the finite range reaches 2^63 s below zero
// and a tick less above it, so where the positive side is infinite or its largest finite
// value, the negative side may be finite within the double arithmetic's reach of -2^63 s
// (2^j s times 2^(63-j) is one such pair: -2^63 s and positive infinity).
TEST(DurationTest, DoubleFactorsAreSymmetricInTheSign) {
  std::mt19937_64 rng(17);
  auto random_mantissa = [&rng] {
    return 1.0 + static_cast<double>(rng() >> 11) / 9007199254740992.0;
  };
  const Duration largest = MakeDuration(INT64_MAX, internal::kTicksPerSecond - 1);
  const Duration near_bottom = Seconds(INT64_MIN + 16384);
  int at_end[5] = {0, 0, 0, 0, 0};
  for (int i = 0; i < 50000; ++i) {
    Duration d;
    double x = ldexp(random_mantissa(), static_cast<int>(rng() % 161) - 80);  // 2^-80 to 2^81
    switch (i % 5) {
      case 0:  // below a second
        d = MakeDuration(-1, static_cast<uint32_t>(1 + rng() % 3999999999u));
        break;
      case 1:  // any size
        d = MakeDuration(static_cast<int64_t>(rng()) >> (rng() % 64),
                         static_cast<uint32_t>(rng() % 4000000000u));
        break;
      case 2:  // near an end, times factors between 1/8 and 2 or a few ulp from 1
      case 3: {
        d = MakeDuration(i % 5 == 2 ? INT64_MIN + 1 + static_cast<int64_t>(rng() % 4096)
                                    : INT64_MAX - static_cast<int64_t>(rng() % 4096),
                         static_cast<uint32_t>(rng() % 4000000000u));
        x = rng() % 2 == 0 ? ldexp(random_mantissa(), static_cast<int>(rng() % 4) - 3)
                           : 1.0 + ldexp(static_cast<double>(static_cast<int>(rng() % 5) - 2), -52);
        break;
      }
      default: {  // 2^j s by factors that take it to 2^63 s, or a unit in the last place off
        const int j = static_cast<int>(rng() % 63);
        d = Seconds(int64_t{1} << j);
        x = ldexp(1.0, 63 - j);
        if (rng() % 2 == 0) x = nextafter(x, rng() % 2 == 0 ? HUGE_VAL : 0.0);
        break;
      }
    }
    // Dividing by 1/x, so that the quotients meet the same ends.
    for (double signed_x : {x, -x}) {
      const Duration products[2][2] = {{d * signed_x, -((-d) * signed_x)},
                                       {d / (1 / signed_x), -((-d) / (1 / signed_x))}};
      for (const auto& p : products) {
        if (p[0] == p[1]) continue;
        const Duration positive = p[0] < ZeroDuration() ? -p[1] : p[0];
        const Duration negative = p[0] < ZeroDuration() ? p[0] : -p[1];
        ASSERT_TRUE(positive >= largest && negative < near_bottom)
            << Fields(d) << " by " << Hex(signed_x) << ": " << Fields(p[0]) << " against "
            << Fields(p[1]);
        ++at_end[i % 5];
      }
    }
  }
  // Only the pairs built to reach 2^63 s meet an end.
  EXPECT_GT(at_end[4], 0);
  EXPECT_EQ(at_end[0] + at_end[1] + at_end[2] + at_end[3], 0);
}

// The worked cases of the faults: the sign of the exact product, and no finite -2^63 s.
TEST(DurationTest, DoubleFactorsAtTheEdges) {
  const Duration quarter_less = MakeDuration(-1, 3000000000u);  // -0.25 s
  EXPECT_EQ(quarter_less * -1.7976931348623157e308, InfiniteDuration());
  EXPECT_EQ(quarter_less * 1.7976931348623157e308, kNegInf);
  EXPECT_EQ(MakeDuration(-1, 3999999999u) * 1e308, kNegInf);  // -1 tick
  EXPECT_EQ(MakeDuration(-1, 3999999999u) * -1e308, InfiniteDuration());
  EXPECT_EQ(MakeDuration(-1, 3999999999u) / -1e-300, InfiniteDuration());
  EXPECT_EQ(MakeDuration(-1, 3999999999u) / 1e-300, kNegInf);
  // Exactly -2^63 s is finite; just beyond is negative infinity.
  EXPECT_EQ(Seconds(INT64_MIN) * 1.0, Seconds(INT64_MIN));
  EXPECT_EQ(Seconds(-1) * 9223372036854775808.0, Seconds(INT64_MIN));
  EXPECT_EQ(Seconds(-1) * 9223372036854777856.0, kNegInf);
  EXPECT_EQ(Seconds(1) * 9223372036854775808.0, InfiniteDuration());
  // Within the range by less than the double arithmetic resolves: the nearest finite value.
  EXPECT_EQ(MakeDuration(INT64_MIN, 2000000000u) * 1.0, MakeDuration(INT64_MIN, 2000000000u));
  EXPECT_EQ(MakeDuration(INT64_MAX, 3999999999u) * 1.0, MakeDuration(INT64_MAX, 3999999999u));
  EXPECT_NE(Seconds(INT64_MAX) / 1.0, InfiniteDuration());
  EXPECT_EQ(Seconds(INT64_MIN) / -1.0, InfiniteDuration());
  EXPECT_EQ(Seconds(INT64_MIN) / -0.5, InfiniteDuration());
}

TEST(DurationTest, FormatsAsTheShortestText) {
  const struct {
    Duration d;
    const char* text;
  } cases[] = {
      {Milliseconds(1500), "1.5s"},
      {Minutes(90), "1h30m"},
      {Hours(2), "2h"},
      {Nanoseconds(1500), "1.5us"},
      {MakeDuration(0, 1), "0.25ns"},
      {Milliseconds(-3), "-3ms"},
      {kNegInf, "-inf"},
      {InfiniteDuration(), "inf"},
      {ZeroDuration(), "0"},
      {Seconds(INT64_MIN), "-2562047788015215h30m8s"},
      {Hours(1) + Seconds(1), "1h1s"},
      {Seconds(INT64_MAX), "2562047788015215h30m7s"},
      {Seconds(1) - MakeDuration(0, 1), "999.99999975ms"},
      {Seconds(61) + MakeDuration(0, 1), "1m1.00000000025s"},
      {Nanoseconds(999), "999ns"},
      {Microseconds(999) + Nanoseconds(1), "999.001us"},
      {Seconds(-1) - Nanoseconds(1), "-1.000000001s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.text) << Fields(c.d);
  EXPECT_EQ(UnparseFlag(Minutes(90)), "1h30m");
}

// Every formatted duration below 2^53 ticks' precision parses back to itself.
TEST(DurationTest, FormatParsesBack) {
  std::mt19937_64 rng(5);
  for (int i = 0; i < 20000; ++i) {
    const Duration d = MakeDuration(static_cast<int64_t>(rng() % 100000) - 50000,
                                    static_cast<uint32_t>(rng() % 4000000000u));
    Duration back;
    ASSERT_TRUE(ParseDuration(FormatDuration(d), &back)) << FormatDuration(d);
    EXPECT_EQ(back, d) << FormatDuration(d);
  }
}

TEST(DurationTest, ParsesTheTextForm) {
  const struct {
    const char* text;
    bool ok;
    Duration d;
  } cases[] = {
      {"1h30m", true, Minutes(90)},
      {"-1.5s", true, Milliseconds(-1500)},
      {"+0", true, ZeroDuration()},
      {"0", true, ZeroDuration()},
      {"-0", true, ZeroDuration()},
      {"inf", true, InfiniteDuration()},
      {"-inf", true, kNegInf},
      {".5s", true, Milliseconds(500)},
      {"1e3ms", true, Seconds(1)},
      {"1h+30m", true, Minutes(90)},
      {"1.5h", true, Minutes(90)},
      {"2us3ns", true, Nanoseconds(2003)},
      {"-1h30m", true, -Minutes(90)},
      {"", false, {}},
      {"-", false, {}},
      {"1", false, {}},
      {"1x", false, {}},
      {" 1s", false, {}},
      {"1s 2s", false, {}},
      {"1h-30m", false, {}},
      {"1e400s", false, {}},
      {"1e-400s", false, {}},
      {"nans", false, {}},
      {"s", false, {}},
  };
  for (const auto& c : cases) {
    Duration d = Seconds(777);
    EXPECT_EQ(ParseDuration(c.text, &d), c.ok) << c.text;
    EXPECT_EQ(d, c.ok ? c.d : Seconds(777)) << c.text;
  }
  Duration d;
  std::string error = "untouched";
  EXPECT_TRUE(ParseFlag("2m", &d, &error));
  EXPECT_EQ(d, Minutes(2));
  EXPECT_EQ(error, "untouched");
}

// A process locale with a decimal comma changes nothing: "1.5s" is still a second and a half
// and "1,5s" is still refused.
TEST(DurationTest, ParseIgnoresTheProcessLocale) {
  char dir[] = "/tmp/duration_locale_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string command =
      std::string("localedef -i de_DE -f UTF-8 ") + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
  if (system(command.c_str()) != 0) GTEST_SKIP() << "localedef could not build de_DE.UTF-8";
  setenv("LOCPATH", dir, 1);
  const char* set = setlocale(LC_ALL, "de_DE.UTF-8");
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(strtod("1,5", nullptr), 1.5);  // the locale does read a decimal comma
  Duration d;
  EXPECT_TRUE(ParseDuration("1.5s", &d));
  EXPECT_EQ(d, Milliseconds(1500));
  EXPECT_FALSE(ParseDuration("1,5s", &d));
  setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
  system((std::string("rm -rf ") + dir).c_str());
}

// ConvertUTC agrees with glibc's timegm for fields inside and outside their ranges.
TEST(ConvertUTCTest, AgreesWithTimegm) {
  EXPECT_EQ(internal::ConvertUTC(1970, 1, 1, 0, 0, 0), 0);
  EXPECT_EQ(internal::ConvertUTC(2000, 3, 1, 0, 0, 0), 951868800);
  EXPECT_EQ(internal::ConvertUTC(1999, 13, 1, 0, 0, 0), internal::ConvertUTC(2000, 1, 1, 0, 0, 0));
  EXPECT_EQ(internal::ConvertUTC(1970, 1, 0, 0, 0, 0), -86400);
  std::mt19937_64 rng(3);
  for (int i = 0; i < 200000; ++i) {
    struct tm tm = {};
    const bool wild = i % 2 == 0;
    tm.tm_year = static_cast<int>(rng() % (wild ? 4000000 : 1000)) - (wild ? 2000000 : 0);
    tm.tm_mon = static_cast<int>(rng() % (wild ? 200 : 12)) - (wild ? 100 : 0);
    tm.tm_mday = static_cast<int>(rng() % (wild ? 2000 : 31)) - (wild ? 1000 : -1);
    tm.tm_hour = static_cast<int>(rng() % (wild ? 200 : 24)) - (wild ? 100 : 0);
    tm.tm_min = static_cast<int>(rng() % (wild ? 2000 : 60)) - (wild ? 1000 : 0);
    tm.tm_sec = static_cast<int>(rng() % (wild ? 20000 : 60)) - (wild ? 10000 : 0);
    struct tm copy = tm;
    const time_t expected = timegm(&copy);
    ASSERT_EQ(internal::ConvertUTC(tm.tm_year + 1900LL, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                   tm.tm_min, tm.tm_sec),
              expected)
        << tm.tm_year << " " << tm.tm_mon << " " << tm.tm_mday << " " << tm.tm_hour;
  }
}

TEST(ClockTest, NowFollowsTheRealTimeClock) {
  timespec before;
  clock_gettime(CLOCK_REALTIME, &before);
  const Time now = Now();
  timespec after;
  clock_gettime(CLOCK_REALTIME, &after);
  EXPECT_LE(TimeFromTimespec(before), now);
  EXPECT_LE(now, TimeFromTimespec(after));
  const int64_t nanos = GetCurrentTimeNanos();
  EXPECT_GE(nanos, ToUnixNanos(now));
}

}  // namespace
}  // namespace base
