/*
 * Checks the number and text conversions of strings/numbers.h, mostly against reference code:
 * std::to_chars for integer formatting, snprintf plus a strtof or strtod read-back for floating
 * formatting, and std::from_chars with the whitespace, sign and base-prefix rules layered on top
 * for the whole-text parsers. The remaining functions are checked through tables of worked cases,
 * and fatal misuse through death tests. Every random generator has a fixed seed, so a failing
 * input recurs on each run and is printed with the assertion.
 */
#include "strings/numbers.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <type_traits>

#include "gtest/gtest.h"

namespace {

// ---- Integer formatting, against std::to_chars.

template <typename T>
void ExpectFormatsLikeToChars(T value, char* (*format)(T, char*)) {
  // 32 bytes hold any 64-bit integer's text (at most 20 characters). to_chars writes no NUL, so
  // the expected text is the range up to res.ptr.
  char expected[32];
  const auto res = std::to_chars(expected, expected + sizeof(expected), value);
  const std::string want(expected, res.ptr);
  char buffer[32];
  // Filling with 'x' means the NUL checked below must have been written by the formatter, not left
  // over from earlier stack contents.
  memset(buffer, 'x', sizeof(buffer));
  char* end = format(value, buffer);
  EXPECT_EQ(want, std::string(buffer)) << value;
  // The returned pointer must be buffer plus the text length, which is the NUL's position, so
  // callers can keep appending from it.
  EXPECT_EQ(static_cast<ptrdiff_t>(want.size()), end - buffer) << value;
  EXPECT_EQ('\0', *end);
}

template <typename T>
void CheckIntegerFormatting(char* (*format)(T, char*)) {
  // The extremes come first. For signed types the minimum is the value whose magnitude has no
  // positive counterpart.
  typedef std::numeric_limits<T> limits;
  ExpectFormatsLikeToChars<T>(0, format);
  ExpectFormatsLikeToChars<T>(limits::min(), format);
  ExpectFormatsLikeToChars<T>(limits::max(), format);
  // Every power of ten and its neighbours: each digit count and the zero-padded groups.
  for (T p = 1; p <= limits::max() / 10; p *= 10) {
    // With p = 100 this checks 99, 100, 101 and 999. The bound p <= max / 10 keeps p * 10 from
    // overflowing. For int32 the last p is 100000000, so ten-digit values are reached only through
    // min, max and the random loop.
    for (T v : {static_cast<T>(p - 1), p, static_cast<T>(p + 1), static_cast<T>(p * 10 - 1)}) {
      ExpectFormatsLikeToChars<T>(v, format);
      // For signed types each value is also checked negated. The unsigned types skip this.
      if (std::is_signed<T>::value) ExpectFormatsLikeToChars<T>(static_cast<T>(0 - v), format);
    }
  }
  // A fixed seed makes every failing value recur on the next run.
  std::mt19937_64 rng(99);
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns with a random number of leading bits cleared, so that every
    // magnitude is covered.
    const uint64_t bits = rng() >> (rng() % 64);
    // The cast keeps only T's width. For the 32-bit types, only shifts of 32 or more yield short
    // values, and patterns with the sign bit set become negative numbers.
    ExpectFormatsLikeToChars<T>(static_cast<T>(bits), format);
  }
}

// All four formatters go through the same powers-of-ten, extreme and random checks, each with its
// own type.
TEST(IntegerFormattingTest, AgreesWithToChars) {
  CheckIntegerFormatting<int32_t>(&FastInt32ToBufferLeft);
  CheckIntegerFormatting<uint32_t>(&FastUInt32ToBufferLeft);
  CheckIntegerFormatting<int64_t>(&FastInt64ToBufferLeft);
  CheckIntegerFormatting<uint64_t>(&FastUInt64ToBufferLeft);
}

// "-2147483648" is 11 characters, so its NUL is at buffer + 11. This is why int32 needs a 12-byte
// buffer.
TEST(IntegerFormattingTest, ReturnsThePositionOfTheNul) {
  char buffer[32];
  EXPECT_EQ(buffer + 11, FastInt32ToBufferLeft(INT32_MIN, buffer));
  EXPECT_STREQ("-2147483648", buffer);
  EXPECT_EQ(buffer + 1, FastUInt32ToBufferLeft(0, buffer));
  EXPECT_STREQ("0", buffer);
  EXPECT_EQ(buffer + 20, FastInt64ToBufferLeft(INT64_MIN, buffer));
  EXPECT_STREQ("-9223372036854775808", buffer);
  // Ten billion needs more than 32 bits and has 11 digits.
  EXPECT_EQ(buffer + 11, FastUInt64ToBufferLeft(10000000000ULL, buffer));
  EXPECT_STREQ("10000000000", buffer);
}

// ---- Floating point formatting, against snprintf and strtof / strtod.

std::string FloatOracle(float f) {
  // This follows the declared rule. "%.6g" is kept only when strtof reads the whole text back to
  // the same float; otherwise "%.8g" is used.
  char buf[64];
  snprintf(buf, sizeof(buf), "%.6g", static_cast<double>(f));
  char* end;
  const float back = strtof(buf, &end);
  // back == f is false for NaN, so NaN always takes the "%.8g" path. The NaN example below relies
  // on this.
  if (*end == '\0' && back == f) return buf;
  snprintf(buf, sizeof(buf), "%.8g", static_cast<double>(f));
  return buf;
}

std::string DoubleOracle(double d) {
  char buf[64];
  // Infinities and magnitudes above this bound skip the "%.15g" attempt. NaN skips it too, because
  // the comparison is false. DBL_MAX therefore prints with 17 digits, as in
  // "1.7976931348623157e+308".
  if (std::fabs(d) <= 1.7976931348623137e308) {
    snprintf(buf, sizeof(buf), "%.15g", d);
    // Unlike the float oracle, a null end pointer means trailing text is not inspected here.
    if (strtod(buf, nullptr) == d) return buf;
  }
  snprintf(buf, sizeof(buf), "%.17g", d);
  return buf;
}

// Random 32-bit patterns cover NaNs, infinities, subnormals and both zeros, not only ordinary
// values.
TEST(FloatFormattingTest, AgreesWithSnprintfReadBackOverRandomBitPatterns) {
  std::mt19937 rng(1234);
  char buffer[kFastToBufferSize];
  for (int i = 0; i < 200000; ++i) {
    const uint32_t bits = rng();
    float f;
    memcpy(&f, &bits, sizeof(f));
    const std::string want = FloatOracle(f);
    ASSERT_EQ(want, FloatToBuffer(f, buffer)) << std::hex << bits;
    // Unlike the integer formatters, FloatToBuffer returns the start of the buffer, not the
    // position of its NUL.
    ASSERT_EQ(buffer, FloatToBuffer(f, buffer));
  }
  // Short decimals, the values score texts carry.
  for (int i = 0; i <= 10000; ++i) {
    // Values 0, 0.001, ..., 10.0 are checked. Most of them read back exactly from six significant
    // digits.
    const float f = static_cast<float>(i) / 1000.0f;
    EXPECT_EQ(FloatOracle(f), SimpleFtoa(f)) << i;
  }
}

// In these examples, 1.0f / 3.0f needs eight digits because "0.333333" reads back as a different
// float. 123456.789f likewise becomes "123456.79".
TEST(FloatFormattingTest, Examples) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {0.1f, "0.1"},
      {1.0f / 3.0f, "0.33333334"},
      {16777216.0f, "16777216"},
      {1e10f, "1e+10"},
      {123456.789f, "123456.79"},
      {-0.0f, "-0"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
      {3.14159274f, "3.1415927"},
      {1e-5f, "1e-05"},
      {100.0f, "100"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, SimpleFtoa(c.value));
  // NaN texts are the C library's.
  char nan_text[64];
  // The expected NaN text comes from the C library, because its spelling (case, sign) is the
  // library's own.
  snprintf(nan_text, sizeof(nan_text), "%.8g", std::nan(""));
  EXPECT_EQ(nan_text, SimpleFtoa(std::numeric_limits<float>::quiet_NaN()));
}

TEST(DoubleFormattingTest, AgreesWithSnprintfReadBackOverRandomBitPatterns) {
  std::mt19937_64 rng(4321);
  char buffer[kFastToBufferSize];
  for (int i = 0; i < 100000; ++i) {
    // Every 64-bit pattern is a valid double, including NaN payloads and subnormals.
    const uint64_t bits = rng();
    double d;
    memcpy(&d, &bits, sizeof(d));
    ASSERT_EQ(DoubleOracle(d), DoubleToBuffer(d, buffer)) << std::hex << bits;
  }
}

TEST(DoubleFormattingTest, Examples) {
  EXPECT_EQ("0.1", SimpleDtoa(0.1));
  // 1.0 / 3.0 does not survive "%.15g", so it falls back to 17 digits.
  EXPECT_EQ("0.33333333333333331", SimpleDtoa(1.0 / 3.0));
  EXPECT_EQ("1.7976931348623157e+308", SimpleDtoa(std::numeric_limits<double>::max()));
  EXPECT_EQ("inf", SimpleDtoa(std::numeric_limits<double>::infinity()));
  EXPECT_EQ("-0", SimpleDtoa(-0.0));
  EXPECT_EQ("true", SimpleBtoa(true));
  EXPECT_EQ("false", SimpleBtoa(false));
}

// ---- Whole-text integer parsing.

template <typename T>
struct ParseCase {
  // In a ParseCase, value is expected in both outcomes, because the parsers store a result even on
  // failure.
  const char* text;
  int base;
  bool ok;
  T value;
};

TEST(SafeStrto32Test, Examples) {
  // In these cases: "09" in base 0 picks octal through the leading '0', then fails at '9' with 0.
  // "1 2" fails with 1 because inner whitespace is a bad byte. "80000000" in base 16 is 2^31 and
  // overflows to the maximum, while its negation fits exactly. Byte 0xA0 is not ASCII whitespace.
  const ParseCase<int32_t> cases[] = {
      {"  -42 ", 10, true, -42},
      {"+7", 10, true, 7},
      {"0x1F", 0, true, 31},
      {"0X1f", 16, true, 31},
      {"1f", 16, true, 31},
      {"017", 0, true, 15},
      {"09", 0, false, 0},
      {"0", 0, true, 0},
      {"-0", 10, true, 0},
      {"0x", 0, false, 0},
      {"0x", 16, false, 0},
      {"+", 10, false, 0},
      {"-", 10, false, 0},
      {"   ", 10, false, 0},
      {"", 10, false, 0},
      {" + 5", 10, false, 0},
      {"+-5", 10, false, 0},
      {"- 5", 10, false, 0},
      {"1 2", 10, false, 1},
      {"12x", 10, false, 12},
      {"x12", 10, false, 0},
      {"2147483647", 10, true, 2147483647},
      {"2147483648", 10, false, 2147483647},
      {"99999999999", 10, false, 2147483647},
      {"-2147483648", 10, true, INT32_MIN},
      {"-2147483649", 10, false, INT32_MIN},
      {"80000000", 16, false, 2147483647},
      {"-80000000", 16, true, INT32_MIN},
      {"z", 36, true, 35},
      {"Z", 36, true, 35},
      {"10", 2, true, 2},
      {"2", 2, false, 0},
      {"5", 1, false, 0},
      {"5", 37, false, 0},
      {"5", -1, false, 0},
      {"\t\n\v\f\r 12 \r\n", 10, true, 12},
      {"\xa0"
       "12",
       10, false, 0},
  };
  for (const auto& c : cases) {
    // The sentinel 99 shows whether the parser wrote the output, since even failures must
    // overwrite it.
    int32_t value = 99;
    EXPECT_EQ(c.ok, safe_strto32_base(c.text, &value, c.base)) << c.text << " base " << c.base;
    EXPECT_EQ(c.value, value) << c.text << " base " << c.base;
  }
  int32_t value = 99;
  // A default-constructed view has no bytes. It fails like "" and still stores 0.
  EXPECT_FALSE(safe_strto32_base(StringPiece(), &value, 10));
  EXPECT_EQ(0, value);
  // The view's length bounds the text: no NUL is needed after it.
  const char digits[] = "12345";
  // Only the first two bytes are read, so the result is 12, not 12345.
  EXPECT_TRUE(safe_strto32_base(StringPiece(digits, 2), &value, 10));
  EXPECT_EQ(12, value);
}

TEST(SafeStrtoUnsignedTest, Examples) {
  // The unsigned forms reject '-' even before zero. "-0" fails and stores 0.
  const ParseCase<uint32_t> cases32[] = {
      {"-5", 10, false, 0},
      {"-0", 10, false, 0},
      {"+5", 10, true, 5},
      {"4294967295", 10, true, 4294967295u},
      {"4294967296", 10, false, 4294967295u},
      {"ffffffff", 16, true, 4294967295u},
      {"-0x5", 0, false, 0},
  };
  for (const auto& c : cases32) {
    uint32_t value = 99;
    EXPECT_EQ(c.ok, safe_strtou32_base(c.text, &value, c.base)) << c.text;
    EXPECT_EQ(c.value, value) << c.text;
  }
  const ParseCase<uint64_t> cases64[] = {
      {"18446744073709551615", 10, true, UINT64_MAX},
      {"18446744073709551616", 10, false, UINT64_MAX},
      {"0xFFFFFFFFFFFFFFFF", 0, true, UINT64_MAX},
      {"-1", 10, false, 0},
  };
  // The same cases also run through safe_strtosize_t_base. Its expectations match these uint64
  // values when size_t is 64 bits wide.
  for (const auto& c : cases64) {
    uint64_t value = 99;
    EXPECT_EQ(c.ok, safe_strtou64_base(c.text, &value, c.base)) << c.text;
    EXPECT_EQ(c.value, value) << c.text;
    size_t size_value = 99;
    EXPECT_EQ(c.ok, safe_strtosize_t_base(c.text, &size_value, c.base)) << c.text;
    EXPECT_EQ(c.value, size_value) << c.text;
  }
  int64_t value = 99;
  // The most negative int64 parses because the '-' is taken into account before the limit check.
  // Its positive counterpart overflows to INT64_MAX.
  EXPECT_TRUE(safe_strto64_base("-9223372036854775808", &value, 10));
  EXPECT_EQ(INT64_MIN, value);
  EXPECT_FALSE(safe_strto64_base("9223372036854775808", &value, 10));
  EXPECT_EQ(INT64_MAX, value);
}

// The reference for the digits, their value and overflow is std::from_chars; the rules of
// whitespace, sign and base prefix are applied on top of it.
template <typename T>
void ExpectedParse(const std::string& text, int base, bool* ok, T* value) {
  *ok = false;
  *value = 0;
  // These are the six ASCII whitespace bytes the parsers skip. Bytes such as 0xA0 are not among
  // them.
  const char* ws = " \t\n\v\f\r";
  const size_t first = text.find_first_not_of(ws);
  // Empty or all-whitespace text fails with 0.
  if (first == std::string::npos) return;
  const size_t last = text.find_last_not_of(ws);
  std::string s = text.substr(first, last - first + 1);
  bool negative = false;
  // Only one sign is stripped here. A second sign, as in "+-5", is caught after the base is
  // chosen.
  if (s[0] == '-' || s[0] == '+') {
    negative = s[0] == '-';
    s.erase(0, 1);
    if (s.empty()) return;
  }
  // The prefix is looked for after the sign, so "-0x1f" is negative hexadecimal.
  const bool hex_prefix = s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  // Base 0 picks the base. For example, "017" becomes base 8 with digits "17", giving 15, and
  // "0x1F" becomes base 16 with digits "1F".
  if (base == 0) {
    if (hex_prefix) {
      base = 16;
      s.erase(0, 2);
      if (s.empty()) return;
    } else if (s[0] == '0') {
      base = 8;
      // Only the leading '0' is removed. "09" leaves "9", which from_chars rejects in base 8, so
      // the result is false with 0.
      s.erase(0, 1);
    } else {
      base = 10;
    }
  } else if (base == 16 && hex_prefix) {
    s.erase(0, 2);
    // A bare "0x" fails with 0, in base 0 and in base 16 alike.
    if (s.empty()) return;
  } else if (base < 2 || base > 36) {
    return;
  }
  // A '-' on an unsigned type fails with 0, even for "-0".
  if (negative && std::is_unsigned<T>::value) return;
  // This is reached only when base 0 stripped a lone "0", which is a valid zero.
  if (s.empty()) {
    *ok = true;
    return;
  }
  // from_chars would accept a '-' here, as in "0x-5" or "+-5", but the parsers allow only one
  // sign, placed before any prefix.
  if (s[0] == '-' || s[0] == '+') return;  // from_chars would take this sign; we do not.
  // The '-' is put back so that from_chars range-checks the negative value itself. "-2147483648"
  // then fits int32, although its digits alone would overflow.
  if (negative) s.insert(0, "-");
  T parsed = 0;
  const auto res = std::from_chars(s.data(), s.data() + s.size(), parsed, base);
  // On overflow the parsers store the type's limit in the sign's direction and report failure.
  if (res.ec == std::errc::result_out_of_range) {
    *value = negative ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    return;
  }
  // A partial match leaves the value of the digits read so far, as in "12x" giving 12. With no
  // digits at all, as in "x12", the value stays 0.
  if (res.ec == std::errc()) *value = parsed;
  *ok = res.ec == std::errc() && res.ptr == s.data() + s.size();
}

template <typename T>
void CheckParserAgainstReference(bool (*parse)(StringPiece, T*, int)) {
  std::mt19937 rng(555);
  // The alphabet mixes digits, letters valid only in larger bases, 'x' for prefixes, signs and
  // whitespace.
  const char alphabet[] = "0123456789abcfxzAFXZ+- \t";
  const int bases[] = {0, 2, 8, 10, 16, 36, 1, 37};
  // Up to 24 characters is enough to overflow 64 bits in base 10, which takes 20 digits at most.
  std::uniform_int_distribution<int> len_dist(0, 24);
  // The upper bound sizeof - 2 excludes the array's terminating NUL.
  std::uniform_int_distribution<int> char_dist(0, sizeof(alphabet) - 2);
  std::uniform_int_distribution<int> digit_dist(0, 9);
  for (int i = 0; i < 40000; ++i) {
    std::string text(len_dist(rng), ' ');
    if (i % 2 == 0) {
      for (char& c : text) c = alphabet[char_dist(rng)];
    } else {
      // Mostly digits, with a sign and a prefix now and then: long enough to overflow.
      for (char& c : text) c = static_cast<char>('0' + digit_dist(rng));
      // Both insertions fall only on odd iterations, which are the digit strings. At i = 13 both
      // apply, giving "0x-..." text that must fail.
      if (i % 6 == 1) text.insert(0, "-");
      if (i % 10 == 3) text.insert(0, "0x");
    }
    // The base index has the same parity as i. Random-alphabet texts therefore get bases 0, 8, 16
    // and 1, and digit texts get 2, 10, 36 and 37.
    const int base = bases[i % 8];
    bool want_ok;
    T want;
    ExpectedParse(text, base, &want_ok, &want);
    T got = 99;
    ASSERT_EQ(want_ok, parse(text, &got, base)) << "'" << text << "' base " << base;
    ASSERT_EQ(want, got) << "'" << text << "' base " << base;
  }
}

TEST(SafeStrtoBaseTest, AgreesWithFromCharsUnderTheWhitespaceSignAndBaseRules) {
  CheckParserAgainstReference<int32_t>(&safe_strto32_base);
  CheckParserAgainstReference<int64_t>(&safe_strto64_base);
  CheckParserAgainstReference<uint32_t>(&safe_strtou32_base);
  CheckParserAgainstReference<uint64_t>(&safe_strtou64_base);
  CheckParserAgainstReference<size_t>(&safe_strtosize_t_base);
}

template <typename T>
void ExpectDivBaseTable(const char* name, const T* table, T limit) {
  // Entries 0 and 1 are not real bases and must hold 0.
  EXPECT_EQ(T{0}, table[0]) << name;
  EXPECT_EQ(T{0}, table[1]) << name;
  for (int base = 2; base <= 36; ++base) {
    // Division happens in T, and C++ integer division truncates toward zero. INT32_MIN / 3 is
    // -715827882.67, so the entry is -715827882.
    EXPECT_EQ(static_cast<T>(limit / static_cast<T>(base)), table[base])
        << name << "[" << base << "]";
  }
}

TEST(ParserTablesTest, DigitValuesAndPerBaseLimits) {
  // Every byte's digit value against std::from_chars in base 36, which knows both letter
  // cases; bytes it rejects are 36.
  for (int c = 0; c < 256; ++c) {
    // Bytes 128 to 255 are checked as negative chars as well. from_chars rejects them, so they
    // must be 36.
    const char byte = static_cast<char>(c);
    int digit = 0;
    const auto res = std::from_chars(&byte, &byte + 1, digit, 36);
    const int want = res.ec == std::errc() ? digit : 36;
    EXPECT_EQ(want, static_cast<int>(kCharToDigitValue[c])) << "byte " << c;
  }

  ExpectDivBaseTable("kInt32MaxDivBase", kInt32MaxDivBase, std::numeric_limits<int32_t>::max());
  ExpectDivBaseTable("kInt32MinDivBase", kInt32MinDivBase, std::numeric_limits<int32_t>::min());
  ExpectDivBaseTable("kUint32MaxDivBase", kUint32MaxDivBase, std::numeric_limits<uint32_t>::max());
  ExpectDivBaseTable("kInt64MaxDivBase", kInt64MaxDivBase, std::numeric_limits<int64_t>::max());
  ExpectDivBaseTable("kInt64MinDivBase", kInt64MinDivBase, std::numeric_limits<int64_t>::min());
  ExpectDivBaseTable("kUint64MaxDivBase", kUint64MaxDivBase, std::numeric_limits<uint64_t>::max());
  ExpectDivBaseTable("kSizeMaxDivBase", kSizeMaxDivBase, std::numeric_limits<size_t>::max());

  // A few entries written out: the minimum tables round toward zero, not down.
  EXPECT_EQ(214748364, kInt32MaxDivBase[10]);
  // The exact quotient is -214748364.8. Rounding down would give -214748365.
  EXPECT_EQ(-214748364, kInt32MinDivBase[10]);
  EXPECT_EQ(-715827882, kInt32MinDivBase[3]);
  // 4294967295 / 36 is 119304647.08, truncated.
  EXPECT_EQ(119304647u, kUint32MaxDivBase[36]);
  EXPECT_EQ(INT64_C(-3074457345618258602), kInt64MinDivBase[3]);
  EXPECT_EQ(UINT64_C(0x0FFFFFFFFFFFFFFF), kUint64MaxDivBase[16]);
  EXPECT_EQ(UINT64_C(0x0FFFFFFFFFFFFFFF), kSizeMaxDivBase[16]);
}

// ---- Floating point parsing.

TEST(SafeStrtofTest, AcceptsWhatTheCLibraryReadsWithTrailingWhitespace) {
  struct Case {
    std::string text;
    bool ok;
    double value;
  } cases[] = {
      {"1.5", true, 1.5},
      {"  -2.25  ", true, -2.25},
      {"1e3\n", true, 1000},
      {"1.5x", false, 1.5},
      {"", false, 0},
      {"   ", false, 0},
      {"abc", false, 0},
      {"0x10", true, 16},
      {std::string("2\0junk", 6), true, 2},
      // Longer than the stack copy.
      {"1.0000000000000000000000000000000000000000000000000000", true, 1.0},
      {"                                        7", true, 7},
  };
  for (const Case& c : cases) {
    float f = 99;
    EXPECT_EQ(c.ok, safe_strtof(c.text, &f)) << c.text;
    // The expected values are written as doubles. Each one used here is exact in float, so the
    // cast compares precisely.
    EXPECT_EQ(static_cast<float>(c.value), f) << c.text;
    double d = 99;
    EXPECT_EQ(c.ok, safe_strtod(c.text, &d)) << c.text;
    EXPECT_EQ(c.value, d) << c.text;
  }
  float f;
  EXPECT_TRUE(safe_strtof("inf", &f));
  EXPECT_TRUE(std::isinf(f));
  EXPECT_TRUE(safe_strtof("nan", &f));
  EXPECT_TRUE(std::isnan(f));
  double d;
  EXPECT_TRUE(safe_strtod("1e400", &d));  // Range errors keep the C library's value.
  EXPECT_TRUE(std::isinf(d));
}

// Unlike the integer parsers, safe_strtob skips no whitespace: " true" and "yes " both fail.
// Partial words such as "tru" and other words such as "on" fail too.
TEST(SafeStrtobTest, KnownWordsIgnoringCase) {
  struct Case {
    const char* text;
    bool ok;
    bool value;
  } cases[] = {
      {"T", true, true},    {"y", true, true},      {"1", true, true},       {"Yes", true, true},
      {"TRUE", true, true}, {"F", true, false},     {"N", true, false},      {"0", true, false},
      {"NO", true, false},  {"false", true, false}, {" true", false, false}, {"on", false, false},
      {"", false, false},   {"yes ", false, false}, {"tru", false, false},
  };
  for (const Case& c : cases) {
    // Running each case with both starting values proves a failure leaves *value as it was.
    for (bool initial : {false, true}) {
      bool value = initial;
      EXPECT_EQ(c.ok, safe_strtob(c.text, &value)) << c.text;
      EXPECT_EQ(c.ok ? c.value : initial, value) << c.text;
    }
  }
}

TEST(SafeStrtobDeathTest, NullOutputIsFatal) {
  // A null output aborts, and the message must match the CHECK text.
  EXPECT_DEATH(safe_strtob("true", nullptr),
               "Check failed: value != nullptr nullptr output boolean given.");
}

TEST(FingerprintTextTest, SixteenHexDigitsBothWays) {
  // Output is always zero-padded to sixteen digits.
  EXPECT_EQ("00000000000000ff", FpToString(255));
  EXPECT_EQ("ffffffffffffffff", FpToString(UINT64_MAX));
  struct Case {
    const char* text;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"00000000000000ff", true, 255},
      {"FFFFFFFFFFFFFFFF", true, UINT64_MAX},
      {"0123456789abcdef", true, 0x0123456789abcdefULL},
      {"00000000000000f", false, 7},
      {"000000000000000ff", false, 7},
      {"0x000000000000ff", false, 7},
      {"00000000000000fg", false, 7},
      {" 0000000000000ff", false, 7},
  };
  for (const Case& c : cases) {
    uint64_t value = 7;
    // On every failing case the output keeps its sentinel 7: fifteen or seventeen digits, a
    // prefix, a non-hex byte, or a leading space.
    EXPECT_EQ(c.ok, StringToFp(c.text, &value)) << c.text;
    EXPECT_EQ(c.value, value) << c.text;
  }
}

TEST(Uint128HexTest, BothWays) {
  EXPECT_EQ(std::string(31, '0') + "1", Uint128ToHexString(uint128(1)));
  // uint128(1, 0) is 2^64. Its high half prints first, as the last digit of the first sixteen.
  EXPECT_EQ(
      "0000000000000001"
      "0000000000000000",
      Uint128ToHexString(uint128(1, 0)));
  EXPECT_EQ(std::string(32, 'f'), Uint128ToHexString(kuint128max));

  struct Case {
    std::string text;
    bool ok;
    uint128 value;
  } cases[] = {
      {"1", true, uint128(1)},
      {"ABC", true, uint128(0xabc)},
      {"10000000000000000", true, uint128(1, 0)},
      {std::string(32, 'f'), true, kuint128max},
      {"0123456789abcdef0011223344556677", true,
       uint128(0x0123456789abcdefULL, 0x0011223344556677ULL)},
      {std::string(33, '0'), false, uint128(0)},
      {"", false, uint128(0)},
      {"0x1", false, uint128(0)},
      {"12 ", false, uint128(0)},
  };
  for (const Case& c : cases) {
    uint128 value(5);
    EXPECT_EQ(c.ok, HexStringToUint128(c.text, &value)) << c.text;
    EXPECT_EQ(c.value, value) << c.text;
  }
  // Round trip.
  std::mt19937_64 rng(3);
  for (int i = 0; i < 1000; ++i) {
    // Uint128ToHexString always writes 32 digits, so the leading zeros from the shifted high half
    // are part of every round trip.
    const uint128 v(rng() >> (i % 64), rng());
    uint128 back;
    ASSERT_TRUE(HexStringToUint128(Uint128ToHexString(v), &back));
    EXPECT_EQ(v, back);
  }
}

// ---- Leading-value parsers.

TEST(ParseLeadingValueTest, IntegersReadAPrefixWithTheCLibrary) {
  // strtol's result is clamped to the int32 range, and below it clamping goes to INT32_MIN.
  EXPECT_EQ(2147483647, ParseLeadingInt32Value("99999999999", 5));
  EXPECT_EQ(INT32_MIN, ParseLeadingInt32Value("-99999999999", 5));
  EXPECT_EQ(5, ParseLeadingInt32Value("abc", 5));
  EXPECT_EQ(5, ParseLeadingInt32Value("", 5));
  // Leading whitespace is skipped, base 0 reads "0x1f" as 31, and the '!' after it is ignored.
  EXPECT_EQ(31, ParseLeadingInt32Value(" 0x1f!", 5));
  EXPECT_EQ(8, ParseLeadingInt32Value("010", 5));
  EXPECT_EQ(10, ParseLeadingDec32Value("010", 5));
  // Base 10 reads the '0' and stops at 'x'. A byte was consumed, so the result is 0, not the
  // default.
  EXPECT_EQ(0, ParseLeadingDec32Value("0x1f", 5));

  // -1 wraps modulo 2^32 to 4294967295, and -4294967295 wraps to 1.
  EXPECT_EQ(4294967295u, ParseLeadingUInt32Value("-1", 5));
  EXPECT_EQ(1u, ParseLeadingUInt32Value("-4294967295", 5));
  // Values past plus or minus 4294967295 in either direction give 4294967295.
  EXPECT_EQ(4294967295u, ParseLeadingUInt32Value("-4294967296", 5));
  EXPECT_EQ(4294967295u, ParseLeadingUInt32Value("4294967296", 5));
  EXPECT_EQ(255u, ParseLeadingUInt32Value("0xff", 5));
  EXPECT_EQ(5u, ParseLeadingUInt32Value("x", 5));
  EXPECT_EQ(17u, ParseLeadingUDec32Value("017", 5));

  // strtoll saturates at INT64_MAX, and the value is returned as is.
  EXPECT_EQ(INT64_MAX, ParseLeadingInt64Value("99999999999999999999", 5));
  EXPECT_EQ(-8, ParseLeadingInt64Value("-010", 5));
  EXPECT_EQ(-10, ParseLeadingDec64Value("-010", 5));
  // A lone '-' consumes nothing for strtoll, so the default is returned.
  EXPECT_EQ(5, ParseLeadingDec64Value("-", 5));
  EXPECT_EQ(UINT64_MAX, ParseLeadingUInt64Value("99999999999999999999", 5));
  EXPECT_EQ(8u, ParseLeadingUInt64Value("010", 5));
  EXPECT_EQ(10u, ParseLeadingUDec64Value("010", 5));
  // Hexadecimal reading stops at the space and returns 255. "zz" has no hex digit, so it gets the
  // default.
  EXPECT_EQ(255u, ParseLeadingHex64Value("ff zz", 5));
  EXPECT_EQ(5u, ParseLeadingHex64Value("zz", 5));

  // Texts longer than the stack copy, and views that are not NUL-terminated.
  EXPECT_EQ(42, ParseLeadingInt32Value(std::string(60, ' ') + "42", 5));
  const char digits[] = "12345";
  // A three-byte view reads "123", not the whole array.
  EXPECT_EQ(123, ParseLeadingInt32Value(StringPiece(digits, 3), 5));
}

TEST(ParseLeadingValueTest, DoubleFallsBackOnRangeErrors) {
  EXPECT_EQ(1.5, ParseLeadingDoubleValue("1.5abc", -1));
  EXPECT_EQ(-1, ParseLeadingDoubleValue("abc", -1));
  // Overflow and underflow set errno to ERANGE, and both return the default.
  EXPECT_EQ(-1, ParseLeadingDoubleValue("1e999", -1));
  EXPECT_EQ(-1, ParseLeadingDoubleValue("1e-999", -1));
  errno = EINVAL;  // A stale error from earlier does not count.
  EXPECT_EQ(2, ParseLeadingDoubleValue(" 2", -1));
}

TEST(ParseLeadingValueTest, BoolReadsTheLeadingWord) {
  struct Case {
    const char* text;
    int expected;  // 0 false, 1 true, -1 the default
  } cases[] = {
      {" yes", 1},    {"YES!", 1},  {"true", 1}, {"TRUE x", 1}, {"y", 1},   {"Y", 1},
      {"1", 1},       {"n", 0},     {"N", 0},    {"0", 0},      {"no", 0},  {"False", 0},
      {"t", -1},      {"off", -1},  {"no1", -1}, {"", -1},      {"  ", -1}, {"yesss", -1},
      {"truest", -1}, {"!yes", -1}, {"f", -1},
  };
  for (const Case& c : cases) {
    for (bool deflt : {false, true}) {
      // A case of -1 expects whatever default was passed.
      const bool want = c.expected < 0 ? deflt : c.expected == 1;
      EXPECT_EQ(want, ParseLeadingBoolValue(c.text, deflt)) << c.text << " " << deflt;
    }
  }
}

// ---- Miscellaneous.

TEST(ItoaKMGTTest, ShiftsWithoutRounding) {
  struct Case {
    int64_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {2047, "2047"},
      {2048, "2K"},
      {3000, "2K"},
      {2097151, "2047K"},
      {2097152, "2M"},
      {2147483648LL, "2G"},
      {2199023255552LL, "2T"},
      {-2048, "-2K"},
      {-4096, "-4K"},
      {-1, "-1"},
      {INT64_MIN, "-8388607T"},
      {INT64_MAX, "8388607T"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, ItoaKMGT(c.value)) << c.value;
}

TEST(AtoiKMGTTest, UnitLetters) {
  struct Case {
    const char* text;
    int64_t value;
  } cases[] = {
      {"10K", 10240},  {"10k", 10240},          {"10KB", 10240}, {"1g", 1073741824},
      {"2M", 2097152}, {"1t", 1099511627776LL}, {"5", 5},        {"", 0},
      {" 7", 7},       {"16777216T", 0},  // wraps modulo 2^64
  };
  // "10KB" ignores the B after the unit. "16777216T" is 2^24 times 2^40, which is 2^64 and wraps
  // to 0.
  for (const Case& c : cases) EXPECT_EQ(c.value, atoi_kmgt(c.text)) << c.text;
}

TEST(AtoiKMGTDeathTest, OtherLettersAreFatal) {
  // The message names the letter in upper case, 'X' for the "5x" input.
  EXPECT_DEATH(atoi_kmgt("5x"), "Invalid mnemonic: `X'; should be one of `K', `M', `G', and `T'.");
}

TEST(Base36Test, DigitsAndBufferLimits) {
  struct Case {
    uint64_t value;
    size_t buf_size;
    size_t result;
    const char* text;  // null when the result is 0
  } cases[] = {
      {0, 20, 1, "0"},
      {35, 20, 1, "z"},
      {36, 20, 2, "10"},
      {1295, 3, 2, "zz"},
      {1296, 3, 0, nullptr},
      {5, 1, 0, nullptr},
      {5, 2, 1, "5"},
      {UINT64_MAX, 14, 13, "3w5e11264sgsf"},
      {UINT64_MAX, 13, 0, nullptr},
  };
  for (const Case& c : cases) {
    char buffer[32];
    // Filling with 'x' lets the check below see whether any byte at or past buf_size was written,
    // even when the call fails.
    memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(c.result, u64tostr_base36(c.value, c.buf_size, buffer)) << c.value;
    if (c.text != nullptr) {
      EXPECT_STREQ(c.text, buffer);
    }
    EXPECT_EQ('x', buffer[c.buf_size]) << "wrote past the buffer";
  }
}

TEST(Base36DeathTest, ZeroSizeAndNullBufferAreFatal) {
  char buffer[4];
  // Zero size and a null buffer are each fatal, and each message names its failed check.
  EXPECT_DEATH(u64tostr_base36(1, 0, buffer), "Check failed: buf_size > 0 ");
  EXPECT_DEATH(u64tostr_base36(1, 4, nullptr), "Check failed: buffer ");
}

TEST(ConsumeStrayLeadingZeroesTest, Examples) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"0012", "12"}, {"000", "0"},   {"0", "0"},  {"", ""},
      {"0.5", ".5"},  {"100", "100"}, {"00", "0"}, {"0a", "a"},
  };
  for (const Case& c : cases) {
    std::string s = c.in;
    ConsumeStrayLeadingZeroes(&s);
    EXPECT_EQ(c.out, s) << c.in;
  }
}

TEST(HexDigitsPrefixTest, ChecksTheGivenLengthOnly) {
  // Only the first num_digits bytes are examined, so the 'z' counts only when the count reaches
  // it. Counts of zero or below are always true.
  EXPECT_TRUE(HexDigitsPrefix("09afAF", 6));
  EXPECT_TRUE(HexDigitsPrefix("0fz", 2));
  EXPECT_FALSE(HexDigitsPrefix("0fz", 3));
  EXPECT_FALSE(HexDigitsPrefix("g", 1));
  EXPECT_TRUE(HexDigitsPrefix("zz", 0));
  EXPECT_TRUE(HexDigitsPrefix("zz", -3));
}

TEST(AutoDigitStrCmpTest, NaturalOrder) {
  struct Case {
    std::string a;
    std::string b;
    int loose;   // without the strict flag
    int strict;  // with it
  } cases[] = {
      {"a10", "a9", 1, 1},
      {"abc", "abd", -1, -1},
      {"", "", 0, 0},
      {"a", "", 1, 1},
      {"a010", "a10", 0, -1},
      {"007", "7", 0, -1},
      {"x1y", "x01y", 0, 1},
      {"00", "0", 0, -1},
      {"a\xff", "a1", 1, 1},
      {"0009", "10", -1, -1},
      {"1.5", "1.10", -1, -1},
      {"1a", "a", -1, -1},
      {"a1", "a1b", -1, -1},
      {"a2b3", "a2b03", 0, 1},
      {"a01b", "a1c", -1, -1},  // equal numbers, then the letters decide
      {"99999999999999999999999", "100000000000000000000000", -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(c.loose, AutoDigitStrCmp(c.a, c.b, false));
    // Swapping the arguments must negate the result, under both modes.
    EXPECT_EQ(-c.loose, AutoDigitStrCmp(c.b, c.a, false));
    EXPECT_EQ(c.strict, AutoDigitStrCmp(c.a, c.b, true));
    EXPECT_EQ(-c.strict, AutoDigitStrCmp(c.b, c.a, true));
    // The NUL-terminated form must give the same results as the view form.
    EXPECT_EQ(c.strict, AutoDigitStrCmpZ(c.a.c_str(), c.b.c_str(), true));
    EXPECT_EQ(c.loose, AutoDigitStrCmpZ(c.a.c_str(), c.b.c_str(), false));
  }
}

// ---- Numeric ranges.

const double kInf = std::numeric_limits<double>::infinity();

DoubleRangeOptions ExampleOptions() {
  // Every field is set, since DoubleRangeOptions has no default values. With '-' as the separator,
  // a '-' may act either as a sign or as a separator.
  DoubleRangeOptions opts;
  opts.separator_chars = "-";
  opts.separator_required = false;
  opts.terminator_chars = ",";
  opts.end_ok = true;
  opts.open_marker_ok = true;
  opts.required_bounds = 0;
  opts.keep_bounds = false;
  opts.currency_ok = true;
  opts.comparators_ok = true;
  return opts;
}

struct RangeCase {
  // In a RangeCase, from, to and currency are compared only when parsing is expected to succeed
  // and does.
  const char* text;
  bool ok;
  double from;
  double to;
  bool currency;
};

void CheckRanges(const DoubleRangeOptions& opts, const RangeCase* cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const RangeCase& c = cases[i];
    // Sentinels 123 and 456 would reveal unset bounds. Results are compared only on success,
    // because they are meaningful only then.
    double from = 123, to = 456;
    // With currency_ok the flag is reset on entry; without it nothing touches it.
    bool currency = opts.currency_ok;
    const char* end = nullptr;
    // A length of -1 reads up to the text's NUL.
    const bool ok = ParseDoubleRange(c.text, -1, &end, &from, &to, &currency, opts);
    EXPECT_EQ(c.ok, ok) << "'" << c.text << "'";
    if (!ok || !c.ok) continue;
    EXPECT_EQ(c.from, from) << "'" << c.text << "'";
    EXPECT_EQ(c.to, to) << "'" << c.text << "'";
    EXPECT_EQ(c.currency, currency) << "'" << c.text << "'";
  }
}

TEST(ParseDoubleRangeTest, ExampleOptions) {
  const RangeCase cases[] = {
      {"5-10", true, 5, 10, false},
      {"5-", true, 5, kInf, false},
      {"?-10", true, -kInf, 10, false},
      {"<=5", true, -kInf, 5, false},
      {">5", true, 5, kInf, false},
      {"<-5", true, -kInf, -5, false},
      {"$5-$10", true, 5, 10, true},
      {"-$5", true, -kInf, 5, true},
      {"5-$10", false, 0, 0, false},
      {"?-$5", false, 0, 0, false},
      {"5-10-15", false, 0, 0, false},
      {"5 - 10", false, 0, 0, false},
      {"1e3-2e3", true, 1000, 2000, false},
      {"", true, -kInf, kInf, false},
      {"5", true, 5, kInf, false},
      {"-5", true, -kInf, 5, false},
      {"-5-10", true, -5, 10, false},
      {"5--3", true, 5, -3, false},
      {"--5", true, -kInf, -5, false},
      {"+5-+10", true, 5, 10, false},
      {"-", true, -kInf, kInf, false},
      {"-?", true, -kInf, kInf, false},
      {" 5", false, 0, 0, false},
      {"abc", false, 0, 0, false},
      {">", false, 0, 0, false},
      {">?", true, -kInf, kInf, false},
      {"<$7", true, -kInf, 7, true},
      {"<x", false, 0, 0, false},
      {"5-10;", false, 0, 0, false},
  };
  CheckRanges(ExampleOptions(), cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(ParseDoubleRangeTest, RequiredBoundsAndSeparators) {
  DoubleRangeOptions two = ExampleOptions();
  two.required_bounds = 2;
  // With two bounds required, '?' counts as a bound: "5-?" passes while "5-" fails.
  const RangeCase two_cases[] = {
      {"5", false, 0, 0, false},     {"-5", false, 0, 0, false},       {"5-", false, 0, 0, false},
      {"5-?", true, 5, kInf, false}, {"?-10", true, -kInf, 10, false}, {"1-2", true, 1, 2, false},
  };
  CheckRanges(two, two_cases, sizeof(two_cases) / sizeof(two_cases[0]));

  DoubleRangeOptions one = ExampleOptions();
  one.required_bounds = 1;
  // With one bound required, "" and "-" fail, but "-?" passes because '?' is a bound.
  const RangeCase one_cases[] = {
      {"5", true, 5, kInf, false},
      {"", false, 0, 0, false},
      {"-", false, 0, 0, false},
      {"-?", true, -kInf, kInf, false},
  };
  CheckRanges(one, one_cases, sizeof(one_cases) / sizeof(one_cases[0]));

  DoubleRangeOptions sep = ExampleOptions();
  sep.separator_required = true;
  // With the separator required, a lone number fails, but "-5" has the separator and passes.
  const RangeCase sep_cases[] = {
      {"5", false, 0, 0, false},
      {"-5", true, -kInf, 5, false},
      {"5-6", true, 5, 6, false},
  };
  CheckRanges(sep, sep_cases, sizeof(sep_cases) / sizeof(sep_cases[0]));

  DoubleRangeOptions dots = ExampleOptions();
  dots.separator_chars = ".";
  // With '.' as the separator, dots are shared between numbers and the separator. "1.5" stays one
  // number, while in "1....5" the final ".5" is the upper bound.
  const RangeCase dot_cases[] = {
      {"1..5", true, 1, 5, false},
      {"1...5", true, 1, 5, false},
      {"1....5", true, 1, 0.5, false},
      {"1.5", true, 1.5, kInf, false},
  };
  CheckRanges(dots, dot_cases, sizeof(dot_cases) / sizeof(dot_cases[0]));

  DoubleRangeOptions plain = ExampleOptions();
  plain.currency_ok = false;
  plain.comparators_ok = false;
  plain.open_marker_ok = false;
  // With currency, comparators and open markers off, '$', '<' and '?' are each rejected.
  const RangeCase plain_cases[] = {
      {"$5", false, 0, 0, false},
      {"<5", false, 0, 0, false},
      {"?-5", false, 0, 0, false},
      {"1-2", true, 1, 2, false},
  };
  CheckRanges(plain, plain_cases, sizeof(plain_cases) / sizeof(plain_cases[0]));
}

TEST(ParseDoubleRangeTest, EndLengthAndKeptBounds) {
  const DoubleRangeOptions opts = ExampleOptions();
  double from = 0, to = 0;
  bool currency = false;
  const char* end = nullptr;

  const char* text = "5-10,rest";
  EXPECT_TRUE(ParseDoubleRange(text, -1, &end, &from, &to, &currency, opts));
  // *end stops at the ',' terminator without consuming it.
  EXPECT_EQ(text + 4, end);

  // The length cuts the text: "5-1".
  EXPECT_TRUE(ParseDoubleRange("5-10", 3, &end, &from, &to, &currency, opts));
  EXPECT_EQ(5, from);
  EXPECT_EQ(1, to);

  // A NUL within the length ends the text.
  const char with_nul[] =
      "5-7\0"
      "9";
  // The NUL inside the given length ends the text, so *end points at the NUL.
  EXPECT_TRUE(ParseDoubleRange(with_nul, 5, &end, &from, &to, &currency, opts));
  EXPECT_EQ(7, to);
  EXPECT_EQ(with_nul + 3, end);

  DoubleRangeOptions keep = opts;
  keep.keep_bounds = true;
  from = -1;
  to = 99;
  // With keep_bounds, the upper bound the text leaves open keeps its earlier value, 99.
  EXPECT_TRUE(ParseDoubleRange("5", -1, &end, &from, &to, &currency, keep));
  EXPECT_EQ(5, from);
  EXPECT_EQ(99, to);

  DoubleRangeOptions no_end = opts;
  no_end.end_ok = false;
  // Without end_ok, a range must be followed by a terminator. Reaching the end of the text fails.
  EXPECT_FALSE(ParseDoubleRange("5-10", -1, &end, &from, &to, &currency, no_end));
  EXPECT_TRUE(ParseDoubleRange("5-10,", -1, &end, &from, &to, &currency, no_end));

  // A '.' terminator moves *end back by one byte (except after a comparator).
  DoubleRangeOptions dot_end = opts;
  dot_end.terminator_chars = ".";
  text = "5-?.";
  EXPECT_TRUE(ParseDoubleRange(text, -1, &end, &from, &to, &currency, dot_end));
  // The '.' is at text + 3, yet *end is text + 2. After ">?" it stays at the '.' itself.
  EXPECT_EQ(text + 2, end);
  text = ">?.";
  EXPECT_TRUE(ParseDoubleRange(text, -1, &end, &from, &to, &currency, dot_end));
  EXPECT_EQ(text + 2, end);
  // 'x' is not a terminator, so the range fails.
  EXPECT_FALSE(ParseDoubleRange("5-?x", -1, &end, &from, &to, &currency, dot_end));

  // No currency output needed.
  EXPECT_TRUE(ParseDoubleRange("$5", -1, &end, &from, &to, nullptr, opts));
  EXPECT_EQ(5, from);
}

}  // namespace
