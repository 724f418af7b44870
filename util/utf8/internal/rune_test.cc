/*
 * Tests the single-character UTF-8 functions against pinned byte sequences and edge cases, then
 * against Python's encoder as a reference. The RuneVersusPythonTest fixture runs Python once per
 * suite and keeps all 0x110000 encodings in encodings_ for both of its tests. One of those tests
 * checks runetochar and runelen for every code point. The other checks that each valid form
 * decodes back, and that across all 1-, 2- and 3-byte inputs and the candidate 4-byte inputs,
 * whatever the decoders accept is exactly a valid form.
 */
#include "util/utf8/internal/rune.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "util/testing/python_oracle.h"

namespace {

// One expected decode: used is the byte count both decoders should return, and rune is the value
// they should store.
struct DecodeCase {
  std::string bytes;
  int n;  // available bytes for charntorune
  Rune rune;
  int used;
};

TEST(RuneDecodeTest, PinnedSequencesDecodeAsDocumented) {
  // Overlong forms (C0 80, E0 80 80, F0 80 80 80), values past U+10FFFF and the leads F5 and F8
  // all give Runeerror with 1 byte, while ED A0 80 decodes to the surrogate U+D800.
  const DecodeCase cases[] = {
      {"\x41", 1, 0x41, 1},
      {"\xC3\xA9", 2, 0xE9, 2},
      {"\xE2\x82\xAC", 3, 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 4, 0x1F600, 4},
      {"\xC0\x80", 2, Runeerror, 1},
      {"\xC1\xBF", 2, Runeerror, 1},
      {"\xE0\x80\x80", 3, Runeerror, 1},
      {"\xF0\x80\x80\x80", 4, Runeerror, 1},
      {"\xED\xA0\x80", 3, 0xD800, 3},
      {"\xF4\x90\x80\x80", 4, Runeerror, 1},
      {"\xF5\x80\x80\x80", 4, Runeerror, 1},
      {"\xF8\x88\x80\x80\x80", 5, Runeerror, 1},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF, 4},
      {"\xEF\xBF\xBD", 3, 0xFFFD, 3},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    Rune r = 0;
    // c_str() puts a NUL after the bytes, and chartorune stops at the first byte that is not a
    // continuation byte.
    EXPECT_EQ(c.used, chartorune(&r, c.bytes.c_str()));
    EXPECT_EQ(c.rune, r);
    r = 0;
    EXPECT_EQ(c.used, charntorune(&r, c.bytes.data(), c.n));
    EXPECT_EQ(c.rune, r);
  }
}

TEST(RuneDecodeTest, BoundedDecoderReportsShortInputAsZero) {
  // A negative count is handled like 0. E2 41 gives 1 rather than 0 because the decoder rejects
  // the second byte before it needs a third.
  const DecodeCase cases[] = {
      {"", 0, Runeerror, 0},
      {"\x41", -3, Runeerror, 0},
      {"\x80", 1, Runeerror, 0},  // even a continuation byte needs a second byte to decide
      {"\xFF", 1, Runeerror, 0},
      {"\xE2\x82", 2, Runeerror, 0},
      {"\xE2\x41", 2, Runeerror, 1},  // the bad second byte is seen first
      {"\xF0\x9F\x98", 3, Runeerror, 0},
      {"\xF0\x9F\x41", 3, Runeerror, 1},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    Rune r = 0;
    EXPECT_EQ(c.used, charntorune(&r, c.bytes.data(), c.n));
    EXPECT_EQ(c.rune, r);
  }
  // chartorune stops at the terminator of a lone continuation byte.
  Rune r = 0;
  // chartorune reads the NUL after 80 as a second byte; since it is no continuation byte, the call
  // ends in the error case with 1 byte.
  EXPECT_EQ(1, chartorune(&r, "\x80"));
  EXPECT_EQ(Runeerror, r);
}

TEST(RuneDecodeTest, ValidityKeepsGenuineReplacementCharacter) {
  Rune r;
  int used;
  EXPECT_TRUE(isvalidcharntorune("\xEF\xBF\xBD", 3, &r, &used));
  EXPECT_EQ(3, used);
  EXPECT_EQ(0xFFFD, r);
  // FF with n=1 and E2 82 with n=2 both stop at 0 bytes with Runeerror, so neither counts as
  // valid.
  EXPECT_FALSE(isvalidcharntorune("\xFF", 1, &r, &used));
  EXPECT_FALSE(isvalidcharntorune("\xE2\x82", 2, &r, &used));
  EXPECT_EQ(0, used);
  EXPECT_TRUE(isvalidcharntorune("a", 1, &r, &used));
  EXPECT_EQ(1, used);
}

TEST(RuneEncodeTest, OutOfRangeValuesBecomeReplacementCharacter) {
  // Covers both ends of the signed range; negatives become huge once runetochar compares them
  // unsigned.
  for (Rune bad : {Rune(-1), Rune(0x110000), Rune(0x7FFFFFFF), Rune(-0x7FFFFFFF - 1)}) {
    char buf[UTFmax] = {};
    EXPECT_EQ(3, runetochar(buf, &bad));
    EXPECT_EQ(0, memcmp(buf, "\xEF\xBF\xBD", 3));
    EXPECT_EQ(3, runelen(bad));
    EXPECT_EQ(3, runenlen(&bad, 1));
  }
  const Rune mixed[] = {0x41, 0xE9, 0x20AC, 0x1F600};
  // 1 + 2 + 3 + 4 bytes for U+0041, U+00E9, U+20AC and U+1F600.
  EXPECT_EQ(10, runenlen(mixed, 4));
  EXPECT_EQ(0, runenlen(mixed, 0));
  Rune surrogate = 0xD800;
  char buf[UTFmax];
  EXPECT_EQ(3, runetochar(buf, &surrogate));
  EXPECT_EQ(0, memcmp(buf, "\xED\xA0\x80", 3));
}

// The F8 case with n=4 gives 1 though the literal holds a single byte, because fullrune reads only
// the first byte.
TEST(RuneFullTest, DecidesFromFirstByteAndCount) {
  struct Case {
    const char* bytes;
    int n;
    int full;
  } cases[] = {
      {"\xE2\x82", 2, 0},
      {"\xE2\x82\xAC", 3, 1},
      {"\xF0\x9F\x98", 3, 0},
      {"\xF0\x9F\x98\x80", 4, 1},
      {"\xC3", 1, 0},
      {"\xC3\xA9", 2, 1},
      {"a", 1, 1},
      {"a", 0, 0},
      {"\xE2\x41", 2, 0},
      {"\xF8", 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(c.full, fullrune(c.bytes, c.n));
  }
}

// Python's encoder gives the one valid UTF-8 form of every code point (surrogates through
// "surrogatepass", which the rune functions treat like any other value).
class RuneVersusPythonTest : public testing::Test {
 protected:
  // Runs once before the suite's first test. encodings_ is a heap pointer released in
  // TearDownTestSuite, and the fixture's tests only read it.
  static void SetUpTestSuite() {
    encodings_ = new std::vector<std::string>(lumenta_test::SplitRecords(lumenta_test::RunPython(
        "write_records(chr(c).encode('utf-8', 'surrogatepass') for c in range(0x110000))\n")));
  }
  static void TearDownTestSuite() {
    delete encodings_;
    encodings_ = nullptr;
  }
  static std::vector<std::string>* encodings_;
};
std::vector<std::string>* RuneVersusPythonTest::encodings_ = nullptr;

TEST_F(RuneVersusPythonTest, EncoderMatchesEveryCodePoint) {
  // Guards the indexing by code point below; a failed or cut-short Python run shows up here.
  ASSERT_EQ(0x110000u, encodings_->size());
  for (Rune cp = 0; cp <= Runemax; ++cp) {
    char buf[UTFmax];
    const int n = runetochar(buf, &cp);
    const std::string& want = (*encodings_)[cp];
    ASSERT_EQ(want, std::string(buf, n)) << std::hex << cp;
    ASSERT_EQ(n, runelen(cp));
  }
}

TEST_F(RuneVersusPythonTest, DecoderAcceptsExactlyTheValidForms) {
  // Every valid form decodes to its code point, whatever follows it.
  for (Rune cp = 0; cp <= Runemax; ++cp) {
    const std::string& form = (*encodings_)[cp];
    // Padding with continuation bytes checks that the decoder stops at the end of the form and
    // takes no extra 80 bytes.
    const std::string padded = form + "\x80\x80\x80";
    Rune r = -1;
    ASSERT_EQ(static_cast<int>(form.size()), chartorune(&r, padded.c_str())) << cp;
    ASSERT_EQ(cp, r);
    int used = 0;
    ASSERT_TRUE(isvalidcharntorune(form.data(), form.size(), &r, &used));
    ASSERT_EQ(static_cast<int>(form.size()), used);
  }
  // Every 1-, 2- and 3-byte sequence, and every 4-byte sequence with a lead of F0 or more:
  // whatever the decoders accept is the valid form of what they return.
  unsigned char s[5] = {};
  auto check = [&](int len) {
    Rune r;
    const int used = charntorune(&r, reinterpret_cast<char*>(s), len);
    Rune r2;
    const int used2 = chartorune(&r2, reinterpret_cast<char*>(s));
    // The same acceptance test as isvalidcharntorune; r is then at most U+10FFFF, so it can index
    // encodings_.
    if (used > 0 && (r != Runeerror || used == 3)) {
      const std::string& form = (*encodings_)[r];
      ASSERT_EQ(form, std::string(reinterpret_cast<char*>(s), used));
      ASSERT_EQ(used, used2);
      ASSERT_EQ(r, r2);
    } else {
      ASSERT_EQ(Runeerror, r);
      ASSERT_LE(used, 1);
    }
  };
  for (int a = 0; a < 256; ++a) {
    s[0] = a;
    s[1] = 0;
    check(1);
    for (int b = 0; b < 256; ++b) {
      s[1] = b;
      s[2] = 0;
      check(2);
      // Three-byte inputs matter only for leads E0 and up, and four-byte inputs only when the
      // lead, second and third bytes could still form a character; otherwise the first three bytes
      // decide.
      if (a < 0xE0) continue;
      for (int c = 0; c < 256; ++c) {
        s[2] = c;
        s[3] = 0;
        check(3);
        if (a < 0xF0 || (b & 0xC0) != 0x80 || (c & 0xC0) != 0x80) continue;
        for (int d = 0; d < 256; ++d) {
          s[3] = d;
          check(4);
        }
      }
    }
  }
}

}  // namespace
