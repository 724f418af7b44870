/*
 * Tests the key encoders against fixed byte examples, against Python's struct packing and against
 * numeric order over many values, then checks that wrong key lengths abort and how DictionaryParse
 * splits text. The random inputs come from mt19937_64 with fixed seeds, so every run sees the same
 * values. Hex and Bytes convert between raw key bytes and readable expectations.
 */
#include "strings/serialize.h"

#include <string.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "util/testing/python_oracle.h"

namespace {

// Writes two lowercase hex digits per byte, the same form Python's bytes.hex() prints, so the two
// outputs compare as plain strings.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    out.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(kDigits[static_cast<unsigned char>(c) & 0xf]);
  }
  return out;
}

// Ints from 128 to 255 go through the char cast, so 0xff yields a byte with all bits set.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// Python's struct module gives the big-endian bytes of every fixed-width integer key.
TEST(IntegerKeysTest, BigEndianBytesAgreeWithPythonStruct) {
  std::mt19937_64 rng(8);
  std::vector<uint64_t> values = {0, 1, 255, 256, UINT32_MAX, uint64_t{1} << 63, UINT64_MAX};
  // Shifting by i % 64 spreads the values from full 64-bit width down to 0 or 1, so both short and
  // long byte patterns appear.
  for (int i = 0; i < 300; ++i) values.push_back(rng() >> (i % 64));

  std::string script = "import struct\nfor v in [";
  for (uint64_t v : values) script += std::to_string(v) + ",";
  // Each Python line holds four hex keys: the 64-bit and 32-bit unsigned keys, then the same bits
  // read as signed 64 and 32 by subtracting 2^64 or 2^32 when the top bit is set. The list literal
  // ends with a comma, which Python accepts.
  script +=
      "]:\n"
      "  print(struct.pack('>Q', v).hex(), struct.pack('>I', v & 0xffffffff).hex(),\n"
      "        struct.pack('>q', v - (1 << 64) if v >= (1 << 63) else v).hex(),\n"
      "        struct.pack('>i', (v & 0xffffffff) - (1 << 32) if v & 0x80000000 else\n"
      "                    v & 0xffffffff).hex())\n";
  const std::string out = lumenta_test::RunPython(script);
  // An empty result fails here, before the comparison below would report one long mismatch.
  ASSERT_FALSE(out.empty()) << "no output from /usr/bin/python3";

  std::string ours;
  std::string key;
  for (uint64_t v : values) {
    // Uses the same order and separators as Python's print, which puts one space between arguments
    // and ends each line with a newline.
    ours += Hex(Uint64ToKey(v)) + " " + Hex(Uint32ToKey(static_cast<uint32_t>(v))) + " ";
    KeyFromInt64(static_cast<int64_t>(v), &key);
    ours += Hex(key) + " ";
    KeyFromInt32(static_cast<int32_t>(static_cast<uint32_t>(v)), &key);
    ours += Hex(key) + "\n";
  }
  EXPECT_EQ(out, ours);
}

TEST(IntegerKeysTest, Examples) {
  // 72623859790382856 is 0x0102030405060708, so its key is the bytes 1 to 8.
  EXPECT_EQ(Bytes({1, 2, 3, 4, 5, 6, 7, 8}), Uint64ToKey(72623859790382856ULL));
  EXPECT_EQ(Bytes({0, 0, 0, 1}), Uint32ToKey(1));
  // uint128(1, 0) sets only the high half, which is written first.
  EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}), Uint128ToKey(uint128(1, 0)));
  EXPECT_EQ(Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x2a}), Uint128ToKey(uint128(42)));

  // The five-byte start shows that the writer replaces the contents instead of appending to them.
  std::string key = "hello";
  KeyFromInt32(-1, &key);
  EXPECT_EQ(Bytes({0xff, 0xff, 0xff, 0xff}), key);
  std::string one;
  KeyFromInt32(1, &one);
  EXPECT_GT(key, one);  // Negative values sort after non-negative ones.
  EXPECT_EQ(-1, KeyToInt32(key));
  KeyFromInt64(-2, &key);
  EXPECT_EQ(8u, key.size());
  EXPECT_EQ(-2, KeyToInt64(key));
}

TEST(OrderedStringTest, Examples) {
  EXPECT_EQ(Bytes({0x7f, 0xff, 0xff, 0xff}), Int32ToOrderedString(-1));
  EXPECT_EQ(Bytes({0x80, 0, 0, 0}), Int32ToOrderedString(0));
  EXPECT_EQ(Bytes({0, 0, 0, 0}), Int32ToOrderedString(INT32_MIN));
  EXPECT_EQ(Bytes({0xff, 0xff, 0xff, 0xff}), Int32ToOrderedString(INT32_MAX));
  EXPECT_EQ(Bytes({0x7f, 0xff, 0xff, 0xff}), Int32ToReverseOrderedString(0));
  EXPECT_EQ(Bytes({0x7f, 0xff, 0xff, 0xfe}), Int32ToReverseOrderedString(1));
  EXPECT_EQ(42, OrderedStringToInt64(Bytes({0x80, 0, 0, 0, 0, 0, 0, 0x2a})));

  std::string key = "longer than a key";
  OrderedStringFromInt64(-5, &key);
  EXPECT_EQ(8u, key.size());
  ReverseOrderedStringFromInt32(7, &key);
  EXPECT_EQ(4u, key.size());
  EXPECT_EQ(7, ReverseOrderedStringToInt32(key));
}

// Bytewise order of the keys against numeric order of the values, with round trips.
TEST(OrderedKeysTest, ByteOrderMatchesNumericOrder) {
  std::mt19937_64 rng(77);
  std::vector<int64_t> values = {0, 1, -1, INT64_MIN, INT64_MAX, INT32_MIN, INT32_MAX};
  for (int i = 0; i < 2000; ++i) values.push_back(static_cast<int64_t>(rng() >> (i % 64)));
  // Shifting by at least 1 keeps the magnitude below 2^63, so the negation cannot overflow.
  for (int i = 0; i < 2000; ++i) values.push_back(-static_cast<int64_t>(rng() >> (i % 63 + 1)));

  // Each value is compared only with its neighbour in the list.
  for (size_t i = 1; i < values.size(); ++i) {
    const int64_t a = values[i - 1];
    const int64_t b = values[i];
    SCOPED_TRACE(std::to_string(a) + " vs " + std::to_string(b));
    // Truncating to 32 bits gives int32 pairs from the same list, including wrapped values.
    const int32_t a32 = static_cast<int32_t>(a);
    const int32_t b32 = static_cast<int32_t>(b);
    EXPECT_EQ(a < b, Int64ToOrderedString(a) < Int64ToOrderedString(b));
    EXPECT_EQ(a > b, Int64ToReverseOrderedString(a) < Int64ToReverseOrderedString(b));
    EXPECT_EQ(a32 < b32, Int32ToOrderedString(a32) < Int32ToOrderedString(b32));
    EXPECT_EQ(a32 > b32, Int32ToReverseOrderedString(a32) < Int32ToReverseOrderedString(b32));
    const uint64_t ua = static_cast<uint64_t>(a);
    const uint64_t ub = static_cast<uint64_t>(b);
    EXPECT_EQ(ua < ub, Uint64ToKey(ua) < Uint64ToKey(ub));
    EXPECT_EQ(static_cast<uint32_t>(ua) < static_cast<uint32_t>(ub),
              Uint32ToKey(static_cast<uint32_t>(ua)) < Uint32ToKey(static_cast<uint32_t>(ub)));
    // Swapping the halves gives two values that differ in both halves, so the key order must
    // follow the high half first.
    const uint128 wa(ua, ub);
    const uint128 wb(ub, ua);
    EXPECT_EQ(wa < wb, Uint128ToKey(wa) < Uint128ToKey(wb));
    // Plain signed keys keep numeric order only when both values are non-negative, because
    // negative values sort after them.
    if (a >= 0 && b >= 0) {
      std::string ka, kb;
      KeyFromInt64(a, &ka);
      KeyFromInt64(b, &kb);
      EXPECT_EQ(a < b, ka < kb);
    }

    EXPECT_EQ(a, OrderedStringToInt64(Int64ToOrderedString(a)));
    EXPECT_EQ(a, ReverseOrderedStringToInt64(Int64ToReverseOrderedString(a)));
    EXPECT_EQ(a32, OrderedStringToInt32(Int32ToOrderedString(a32)));
    EXPECT_EQ(a32, ReverseOrderedStringToInt32(Int32ToReverseOrderedString(a32)));
  }
}

TEST(FloatingKeysTest, Examples) {
  // 1.0 is 0x3FF0000000000000 and gains the top bit, giving BF F0. -1.0 (0xBFF0...) is negated to
  // 0x4010....
  EXPECT_EQ(Bytes({0xbf, 0xf0, 0, 0, 0, 0, 0, 0}), DoubleToKey(1.0));
  EXPECT_EQ(Bytes({0x40, 0x10, 0, 0, 0, 0, 0, 0}), DoubleToKey(-1.0));
  EXPECT_EQ(Bytes({0x80, 0, 0, 0, 0, 0, 0, 0}), DoubleToKey(0.0));
  EXPECT_EQ(Bytes({0x80, 0, 0, 0, 0, 0, 0, 0}), DoubleToKey(-0.0));
  // The shared zero key reads back as +0.0, equal in value with the sign bit clear.
  const double zero = KeyToDouble(DoubleToKey(-0.0));
  EXPECT_EQ(0.0, zero);
  EXPECT_FALSE(std::signbit(zero));
  EXPECT_EQ(Bytes({0xbf, 0x80, 0, 0}), FloatToKey(1.0f));
  EXPECT_EQ(Bytes({0x40, 0x80, 0, 0}), FloatToKey(-1.0f));

  std::string key = "old contents";
  KeyFromFloat(2.5f, &key);
  EXPECT_EQ(4u, key.size());
  EXPECT_EQ(2.5f, KeyToFloat(key));
  KeyFromDouble(-2.5, &key);
  EXPECT_EQ(8u, key.size());
  // Only the first bytes are read.
  EXPECT_EQ(-2.5, KeyToDouble(key + "trailing"));

  // A positive quiet NaN has a larger bit pattern than +inf, so its key is larger. Negating it
  // sets the sign bit, which puts its key below that of -inf.
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_GT(DoubleToKey(nan), DoubleToKey(inf));
  EXPECT_LT(DoubleToKey(-nan), DoubleToKey(-inf));
}

TEST(FloatingKeysTest, ByteOrderMatchesNumericOrderOverRandomBitPatterns) {
  std::mt19937_64 rng(5);
  for (int i = 0; i < 20000; ++i) {
    const uint64_t bits_a = rng();
    // One case in four changes only the low 8 bits of a, which gives close neighbours; the others
    // are unrelated patterns.
    const uint64_t bits_b = i % 4 == 0 ? bits_a ^ (rng() & 0xff) : rng();
    double a, b;
    memcpy(&a, &bits_a, sizeof(a));
    memcpy(&b, &bits_b, sizeof(b));
    // NaN compares false with everything, so it cannot be checked here. The continue also skips
    // the float half of that iteration.
    if (std::isnan(a) || std::isnan(b)) continue;
    ASSERT_EQ(a < b, DoubleToKey(a) < DoubleToKey(b)) << a << " " << b;
    // Covers -0.0 against +0.0: equal values must share a key.
    ASSERT_EQ(a == b, DoubleToKey(a) == DoubleToKey(b)) << a << " " << b;
    // Zero is left out because -0.0 reads back as +0.0.
    if (a != 0) {
      const double back = KeyToDouble(DoubleToKey(a));
      ASSERT_EQ(0, memcmp(&a, &back, sizeof(a)));  // Bit for bit.
    }

    // The float checks reuse the low 32 bits of the same patterns.
    const uint32_t fbits_a = static_cast<uint32_t>(bits_a);
    const uint32_t fbits_b = static_cast<uint32_t>(bits_b);
    float fa, fb;
    memcpy(&fa, &fbits_a, sizeof(fa));
    memcpy(&fb, &fbits_b, sizeof(fb));
    if (std::isnan(fa) || std::isnan(fb)) continue;
    ASSERT_EQ(fa < fb, FloatToKey(fa) < FloatToKey(fb)) << fa << " " << fb;
    ASSERT_EQ(fa == fb, FloatToKey(fa) == FloatToKey(fb)) << fa << " " << fb;
    if (fa != 0) {
      const float back = KeyToFloat(FloatToKey(fa));
      ASSERT_EQ(0, memcmp(&fa, &back, sizeof(fa)));
    }
  }
}

TEST(KeyLengthDeathTest, WrongLengthsAreFatal) {
  // The patterns escape the parentheses and end with a space, matching the CHECK text built from
  // the typedef names in serialize.cc.
  EXPECT_DEATH(KeyToInt32("abc"), "Check failed: key.size\\(\\) == sizeof\\(i32\\) ");
  EXPECT_DEATH(KeyToInt32("abcde"), "Check failed: key.size\\(\\) == sizeof\\(i32\\) ");
  EXPECT_DEATH(KeyToInt64("abcd"), "Check failed: key.size\\(\\) == sizeof\\(i64\\) ");
  EXPECT_DEATH(OrderedStringToInt32("ab"), "Check failed: key.size\\(\\) == sizeof\\(ui32\\) ");
  EXPECT_DEATH(ReverseOrderedStringToInt32("abcdefgh"),
               "Check failed: key.size\\(\\) == sizeof\\(ui32\\) ");
  EXPECT_DEATH(OrderedStringToInt64("abcd"), "Check failed: key.size\\(\\) == sizeof\\(ui64\\) ");
  EXPECT_DEATH(ReverseOrderedStringToInt64(""),
               "Check failed: key.size\\(\\) == sizeof\\(ui64\\) ");
}

TEST(DictionaryParseTest, KeyValueItems) {
  typedef std::vector<std::pair<std::string, std::string>> Items;
  struct Case {
    const char* text;
    bool ok;
    Items items;
  } cases[] = {
      {"a:1,b:2", true, {{"a", "1"}, {"b", "2"}}},
      {"a:1,,b:2,", true, {{"a", "1"}, {"b", "2"}}},
      {"a:", true, {{"a", ""}}},
      {":b", true, {{"", "b"}}},
      {" a : 1 ", true, {{" a ", " 1 "}}},
      {"", true, {}},
      {",,", true, {}},
      {"a", false, {}},
      {"a:1:2", false, {}},
      {"a:1,b", false, {{"a", "1"}}},
  };
  for (const Case& c : cases) {
    // The preset pair shows that items are appended to, and in the last case that pairs parsed
    // before a failure remain.
    Items items = {{"kept", "x"}};  // Appended to, never cleared.
    EXPECT_EQ(c.ok, DictionaryParse(c.text, &items)) << c.text;
    Items want = {{"kept", "x"}};
    want.insert(want.end(), c.items.begin(), c.items.end());
    EXPECT_EQ(want, items) << c.text;
  }
}

}  // namespace
