/*
 * Checks uint128 against the compiler's unsigned __int128 and against Python's formatting. The
 * arithmetic, comparison, shift and step tests run over a fixed list plus seeded random values
 * from TestValues; ToNative turns each result into the native type, and Decimal names the operands
 * in failure traces. Division also gets hand-picked edge cases and death tests for the fatal
 * message on a zero divisor. Stream output is checked on written-out cases, then on random formats
 * whose expected text comes from a Python script fed one input line per case.
 */
#include "base/int128.h"

#include <iomanip>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "util/testing/python_oracle.h"

namespace {

// The compiler's own 128-bit integer is the reference for the arithmetic.
using u128 = unsigned __int128;

// The high word goes into the top 64 bits and is ORed with the low word, so uint128(5, 7) becomes
// 5·2^64 + 7.
u128 ToNative(const uint128& v) {
  return (static_cast<u128>(Uint128High64(v)) << 64) | Uint128Low64(v);
}

// Digits are produced least significant first, each inserted at the front: 120 gives "0", then
// "20", then "120". The do-while writes "0" for zero instead of an empty string.
std::string Decimal(u128 v) {
  std::string s;
  do {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return s;
}

// Values of every bit length, so division sees every shift, plus the usual suspects.
std::vector<uint128> TestValues(size_t random_count) {
  // The fixed values sit at word boundaries: 2^32-1, 2^64-1 and 2^64, 2^64+1, the top bit alone,
  // and the two largest values.
  std::vector<uint128> values = {0,
                                 1,
                                 2,
                                 3,
                                 10,
                                 0xFFFFFFFFu,
                                 uint128(0, ~uint64_t{0}),
                                 uint128(1, 0),
                                 uint128(1, 1),
                                 uint128(uint64_t{1} << 63, 0),
                                 kuint128max,
                                 kuint128max - 1};
  // A fixed seed makes every run see the same values.
  std::mt19937_64 rng(1234);
  for (size_t i = 0; i < random_count; ++i) {
    // bits ranges over 0..128; the right shift by 128-bits leaves at most bits significant bits,
    // e.g. bits 3 shifts by 125 and leaves a value below 8. So division sees shifts of every size.
    const int bits = static_cast<int>(rng() % 129);
    uint128 v(rng(), rng());
    v = bits == 0 ? uint128(0) : v >> (128 - bits);
    values.push_back(v);
  }
  return values;
}

TEST(Uint128Test, ArithmeticMatchesNativeIntegerOnRandomPairs) {
  const std::vector<uint128> values = TestValues(300);
  for (const uint128& a : values) {
    // A step of 7 pairs each value with every seventh value; index 0 holds the zero, which takes
    // only the non-dividing checks.
    for (size_t j = 0; j < values.size(); j += 7) {
      const uint128& b = values[j];
      const u128 na = ToNative(a), nb = ToNative(b);
      SCOPED_TRACE(Decimal(na) + " , " + Decimal(nb));
      EXPECT_EQ(ToNative(a + b), na + nb);
      EXPECT_EQ(ToNative(a - b), na - nb);
      EXPECT_EQ(ToNative(a * b), na * nb);
      EXPECT_EQ(ToNative(a & b), na & nb);
      EXPECT_EQ(ToNative(a | b), na | nb);
      EXPECT_EQ(ToNative(a ^ b), na ^ nb);
      EXPECT_EQ(a == b, na == nb);
      EXPECT_EQ(a != b, na != nb);
      EXPECT_EQ(a < b, na < nb);
      EXPECT_EQ(a <= b, na <= nb);
      EXPECT_EQ(a > b, na > nb);
      EXPECT_EQ(a >= b, na >= nb);
      // A zero divisor ends the process, so it is left to the death test.
      if (nb != 0) {
        EXPECT_EQ(ToNative(a / b), na / nb);
        EXPECT_EQ(ToNative(a % b), na % nb);
        // The compound forms pass this as one of DivModImpl's outputs, so they are checked apart
        // from the plain operators.
        uint128 q, r;
        uint128::DivModImpl(a, b, &q, &r);
        EXPECT_EQ(ToNative(q), na / nb);
        EXPECT_EQ(ToNative(r), na % nb);
        uint128 c = a;
        c /= b;
        EXPECT_EQ(ToNative(c), na / nb);
        c = a;
        c %= b;
        EXPECT_EQ(ToNative(c), na % nb);
      }
    }
  }
}

TEST(Uint128Test, UnaryShiftAndStepOperatorsMatchNativeInteger) {
  for (const uint128& a : TestValues(200)) {
    const u128 na = ToNative(a);
    SCOPED_TRACE(Decimal(na));
    EXPECT_EQ(ToNative(~a), ~na);
    EXPECT_EQ(ToNative(-a), -na);
    EXPECT_EQ(!a, na == 0);
    // These amounts reach every branch of both shift operators: 0 returns v unchanged, 1..63
    // carries bits between words, 64..127 moves one word into the other. 128 is checked apart
    // because a native shift by 128 is undefined.
    for (int shift : {0, 1, 7, 63, 64, 65, 100, 127}) {
      EXPECT_EQ(ToNative(a << shift), na << shift) << "<< " << shift;
      EXPECT_EQ(ToNative(a >> shift), na >> shift) << ">> " << shift;
    }
    EXPECT_EQ(ToNative(a << 128), 0u);
    EXPECT_EQ(ToNative(a >> 128), 0u);
    // For kuint128max, b++ wraps to 0 and --b wraps back, so both carries across the words are
    // exercised.
    uint128 b = a;
    EXPECT_EQ(ToNative(b++), na);
    EXPECT_EQ(ToNative(b), na + 1);
    EXPECT_EQ(ToNative(--b), na);
    EXPECT_EQ(ToNative(b--), na);
    EXPECT_EQ(ToNative(++b), na);
  }
}

TEST(Uint128Test, ConstructionKeepsWordsAndWrapsNegativeValues) {
  EXPECT_EQ(Uint128High64(uint128(5, 7)), 5u);
  EXPECT_EQ(Uint128Low64(uint128(5, 7)), 7u);
  // -1 is sign-extended, so both words are all ones.
  EXPECT_EQ(uint128(-1), kuint128max);
  EXPECT_EQ(ToNative(uint128(-5LL)), static_cast<u128>(-5LL));
  EXPECT_EQ(Uint128High64(kuint128max), ~uint64_t{0});
  EXPECT_EQ(Uint128Low64(kuint128max), ~uint64_t{0});
}

TEST(Uint128Test, DivisionEdgeCases) {
  struct Case {
    uint128 dividend, divisor, quotient, remainder;
  };
  const uint128 two64(1, 0);
  // The cases reach each early return of DivModImpl (divisor above dividend, equal values) as well
  // as the loop. kuint128max / 2^64 gives 2^64-1 for both the quotient and the remainder, since
  // kuint128max = (2^64-1)·2^64 + (2^64-1).
  const Case cases[] = {
      {10, 3, 3, 1},
      {3, 10, 0, 3},
      {kuint128max, kuint128max, 1, 0},
      {two64, two64, 1, 0},
      {0, 7, 0, 0},
      {kuint128max, two64, uint128(0, ~uint64_t{0}), uint128(0, ~uint64_t{0})},
      {kuint128max, 1, kuint128max, 0},
  };
  for (const Case& c : cases) {
    uint128 q, r;
    uint128::DivModImpl(c.dividend, c.divisor, &q, &r);
    EXPECT_EQ(q, c.quotient) << Decimal(ToNative(c.dividend)) << " / "
                             << Decimal(ToNative(c.divisor));
    EXPECT_EQ(r, c.remainder) << Decimal(ToNative(c.dividend)) << " % "
                              << Decimal(ToNative(c.divisor));
  }
}

TEST(Uint128DeathTest, DivisionByZeroNamesBothDividendWords) {
  const uint128 dividend(5, 7);
  // EXPECT_DEATH matches a regular expression, hence the escaped dots.
  const char kMessage[] = "Division or mod by zero: dividend\\.hi=5, lo=7";
  EXPECT_DEATH(dividend / 0, kMessage);
  EXPECT_DEATH(dividend % 0, kMessage);
  EXPECT_DEATH(
      {
        uint128 v = dividend;
        v /= 0;
      },
      kMessage);
  EXPECT_DEATH(
      {
        uint128 v = dividend;
        v %= 0;
      },
      kMessage);
  // 0/0 is still fatal because the zero check comes before the divisor-above-dividend check.
  EXPECT_DEATH(uint128(0) / uint128(0), "dividend\\.hi=0, lo=0");
}

// One way of writing a value to a stream.
struct Format {
  std::ios_base::fmtflags base;  // std::ios::dec, hex or oct
  bool showbase;
  bool uppercase;
  int width;
  char fill;
  std::ios_base::fmtflags adjust;  // std::ios::left, right or internal
};

// Base and adjustment are set through their masks, and the width applies to this one output only.
std::string Write(const uint128& v, const Format& f) {
  std::ostringstream out;
  out.setf(f.base, std::ios::basefield);
  out.setf(f.adjust, std::ios::adjustfield);
  if (f.showbase) out << std::showbase;
  if (f.uppercase) out << std::uppercase;
  out << std::setfill(f.fill) << std::setw(f.width) << v;
  return out.str();
}

TEST(Uint128Test, StreamOutputOfDocumentedCases) {
  const uint128 two64(1, 0);
  const Format dec = {std::ios::dec, false, false, 0, ' ', std::ios::right};
  Format hex_base = dec;
  hex_base.base = std::ios::hex;
  hex_base.showbase = true;
  Format stars = dec;
  stars.width = 5;
  stars.fill = '*';
  Format stars_left = stars;
  stars_left.adjust = std::ios::left;
  Format stars_internal = stars;
  stars_internal.adjust = std::ios::internal;
  Format hex_internal = hex_base;
  hex_internal.width = 8;
  hex_internal.fill = '*';
  hex_internal.adjust = std::ios::internal;

  EXPECT_EQ(Write(two64, dec), "18446744073709551616");
  EXPECT_EQ(Write(two64, hex_base), "0x10000000000000000");
  EXPECT_EQ(Write(0, dec), "0");
  EXPECT_EQ(Write(0, stars), "****0");
  EXPECT_EQ(Write(0, stars_left), "0****");
  EXPECT_EQ(Write(0, stars_internal), "****0");
  // Internal adjustment pads in front of the prefix, not between prefix and digits.
  EXPECT_EQ(Write(255, hex_internal), "****0xff");
  // 2^128-1 needs all three chunks of 19 decimal digits, so the middle and low chunks are
  // zero-padded to 19 digits.
  EXPECT_EQ(Write(kuint128max, dec), "340282366920938463463374607431768211455");

  // The width applies to one output only; the next value is written unpadded.
  std::ostringstream out;
  // operator<< takes the width and resets it to 0: 42 becomes "    42" and 7 follows unpadded.
  out << std::setw(6) << uint128(42) << uint128(7);
  EXPECT_EQ(out.str(), "    427");
}

// Python's arbitrary-precision formatting, with fill and alignment, is the reference. C++
// writes an octal prefix as "0" and no prefix at all for zero; the script follows that.
const char kFormatOracle[] = R"(
import sys
for line in sys.stdin:
    value, base, showbase, upper, width, fill, left = line.split()
    value = int(value)
    digits = format(value, {'dec': 'd', 'hex': 'x', 'oct': 'o'}[base])
    if upper == '1':
        digits = digits.upper()
    prefix = ''
    if showbase == '1' and value != 0:
        prefix = {'dec': '', 'hex': '0X' if upper == '1' else '0x', 'oct': '0'}[base]
    fill = chr(int(fill))
    print(format(prefix + digits, fill + ('<' if left == '1' else '>') + width))
)";

TEST(Uint128Test, StreamOutputMatchesPythonFormatting) {
  const std::vector<uint128> values = TestValues(150);
  const std::ios_base::fmtflags bases[] = {std::ios::dec, std::ios::hex, std::ios::oct};
  const char* base_names[] = {"dec", "hex", "oct"};
  const std::ios_base::fmtflags adjusts[] = {std::ios::right, std::ios::left, std::ios::internal};
  const char fills[] = {' ', '*', '0', '_'};
  const int widths[] = {0, 1, 20, 45};

  std::mt19937 rng(99);
  std::vector<std::string> ours;
  std::string input;
  // Each of the 162 values is written in 3 bases with 4 random formats, 1944 cases in all. The
  // fill is sent as a character code so that a space survives split(). Right and internal are both
  // sent as 0, because the operator pads in front of the text for both.
  for (const uint128& v : values) {
    for (int b = 0; b < 3; ++b) {
      for (int k = 0; k < 4; ++k) {
        Format f;
        f.base = bases[b];
        f.showbase = rng() % 2;
        f.uppercase = rng() % 2;
        f.width = widths[rng() % 4];
        f.fill = fills[rng() % 4];
        f.adjust = adjusts[rng() % 3];
        ours.push_back(Write(v, f));
        input += Decimal(ToNative(v)) + " " + base_names[b] + " " + (f.showbase ? "1" : "0") + " " +
                 (f.uppercase ? "1" : "0") + " " + std::to_string(f.width) + " " +
                 std::to_string(static_cast<int>(f.fill)) + " " +
                 (f.adjust == std::ios::left ? "1" : "0") + "\n";
      }
    }
  }
  // The script's output has one line per input line, in the same order.
  const std::string expected = lumenta_test::RunPython(kFormatOracle, input);
  std::istringstream lines(expected);
  std::istringstream inputs(input);
  std::string line, case_text;
  size_t i = 0;
  // Expected and input lines are read in step, so each mismatch reports its case; the count check
  // below catches a script that stops early.
  while (std::getline(lines, line) && std::getline(inputs, case_text)) {
    ASSERT_LT(i, ours.size());
    EXPECT_EQ(ours[i], line) << case_text;
    ++i;
  }
  EXPECT_EQ(i, ours.size()) << "python3 oracle gave too few lines";
}

}  // namespace
