/*
 * Tests for the byte-range helpers: fixed cases pin down NUL handling, byte signedness and case
 * folding, and a seeded random test checks the three substring searches against
 * std::string_view::find.
 */
#include "strings/memutil.h"

#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <string_view>

#include "gtest/gtest.h"

namespace {

TEST(MemcasecmpTest, ComparesThroughLowerCase) {
  EXPECT_EQ(0, strings::memcasecmp("Zebra", "zebra", 5));
  EXPECT_EQ(0, strings::memcasecmp("abc", "xyz", 0));
  // 'A' maps to 'a', so the result is 'a' - 'b', that is -1.
  EXPECT_EQ('a' - 'b', strings::memcasecmp("A", "b", 1));
  // Mapped bytes differ as values 0 to 255, whatever the signedness of char.
  EXPECT_EQ(0xff - 'a', strings::memcasecmp("\xff", "A", 1));
  // The NUL does not end the comparison; in the next case the third pair, 'a' against 'b',
  // decides.
  EXPECT_EQ(0, strings::memcasecmp("a\0b", "A\0B", 3));
  EXPECT_LT(strings::memcasecmp("a\0a", "A\0B", 3), 0);
  // Latin-1 letters have no case here.
  EXPECT_NE(0, strings::memcasecmp("\xc0", "\xe0", 1));
}

TEST(MemdupTest, CopiesTheBytesIncludingNuls) {
  const char src[] = {'a', '\0', 'b'};
  char* copy = strings::memdup(src, 3);
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(0, memcmp(src, copy, 3));
  // The copy is a separate allocation, released with free below.
  EXPECT_NE(src, copy);
  free(copy);
}

TEST(MemrchrTest, FindsTheLastMatchingByteValue) {
  const char text[] = "abcabc\xff";
  EXPECT_EQ(text + 4, strings::memrchr(text, 'b', 7));
  // Only "abca" is searched, so the earlier 'b' is the last one found.
  EXPECT_EQ(text + 1, strings::memrchr(text, 'b', 4));
  EXPECT_EQ(text + 6, strings::memrchr(text, 0xff, 7));
  // c is compared as an int with the byte value: -1 is not 0xFF.
  EXPECT_EQ(nullptr, strings::memrchr(text, -1, 7));
  // 'a' + 256 is no byte value, so nothing matches even though 'a' occurs.
  EXPECT_EQ(nullptr, strings::memrchr(text, 'a' + 256, 7));
  EXPECT_EQ(nullptr, strings::memrchr(text, 'a', 0));
  EXPECT_EQ(nullptr, strings::memrchr(text, 'z', 7));
  // The length 8 takes in the array's own terminating NUL at index 7.
  EXPECT_EQ(text + 7, strings::memrchr(text, 0, 8));
}

TEST(MemspnTest, SpanFunctionsTreatNulAsOrdinaryByte) {
  // Each case gives the expected memspn and memcspn lengths and mempbrk offset for one data string
  // and set; "a\0b" shows the span stopping at the NUL, and "\0\0" shows memcspn passing over
  // NULs.
  struct Case {
    std::string data;
    const char* set;
    size_t span;
    size_t cspan;
    ssize_t pbrk;  // -1 for null
  } cases[] = {
      {"aabxa", "ab", 3, 0, 0},
      {"xyzab", "ab", 0, 3, 3},
      {"", "ab", 0, 0, -1},
      {"xyz", "", 0, 3, -1},
      {std::string("a\0b", 3), "ab", 1, 0, 0},
      {std::string("x\0a", 3), "a", 0, 2, 2},
      {std::string("\0\0", 2), "a", 0, 2, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(c.span, strings::memspn(c.data.data(), c.data.size(), c.set));
    EXPECT_EQ(c.cspan, strings::memcspn(c.data.data(), c.data.size(), c.set));
    const char* p = strings::mempbrk(c.data.data(), c.data.size(), c.set);
    EXPECT_EQ(c.pbrk, p == nullptr ? -1 : p - c.data.data());
  }
}

// The three searches against std::string_view::find on random texts over a small alphabet;
// the case-insensitive one against a lower-cased copy.
TEST(MemmatchTest, AgreesWithStringViewFind) {
  // A fixed seed makes any failing round reproducible from its traced number.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> len_dist(0, 10);
  std::uniform_int_distribution<int> byte_dist(0, 3);
  // The alphabet has both cases of one letter and a NUL, so matches, case folding and embedded
  // NULs all occur often.
  const char alphabet[] = {'a', 'A', 'b', '\0'};
  for (int round = 0; round < 5000; ++round) {
    std::string hay(len_dist(rng), ' ');
    // Needles of 0 to 3 bytes keep matches frequent; for an empty needle find gives 0, the same
    // offset the searches return.
    std::string needle(len_dist(rng) % 4, ' ');
    for (char& c : hay) c = alphabet[byte_dist(rng)];
    for (char& c : needle) c = alphabet[byte_dist(rng)];
    SCOPED_TRACE(round);
    const size_t expected = std::string_view(hay).find(needle);
    const char* got = strings::memmatch(hay.data(), hay.size(), needle.data(), needle.size());
    EXPECT_EQ(expected, got == nullptr ? std::string::npos : got - hay.data());
    got = strings::int_memmatch<true>(hay.data(), hay.size(), needle.data(), needle.size());
    EXPECT_EQ(expected, got == nullptr ? std::string::npos : got - hay.data());

    std::string lower_hay = hay, lower_needle = needle;
    // 'A' is the alphabet's only upper-case letter, so replacing it is enough to get the expected
    // case-insensitive answer.
    for (char& c : lower_hay) c = c == 'A' ? 'a' : c;
    for (char& c : lower_needle) c = c == 'A' ? 'a' : c;
    const size_t expected_nocase = lower_hay.find(lower_needle);
    got = strings::int_memmatch<false>(hay.data(), hay.size(), needle.data(), needle.size());
    EXPECT_EQ(expected_nocase, got == nullptr ? std::string::npos : got - hay.data());
  }
}

TEST(MemmatchTest, EmptyNeedleGivesTheHaystackStart) {
  const char hay[] = "";
  EXPECT_EQ(hay, strings::memmatch(hay, 0, "", 0));
  EXPECT_EQ(hay, strings::int_memmatch<true>(hay, 0, "", 0));
  EXPECT_EQ(hay, strings::int_memmatch<false>(hay, 0, "", 0));
  // An empty haystack holds no non-empty needle.
  EXPECT_EQ(nullptr, strings::memmatch(hay, 0, "a", 1));
  // The restart after a partial match finds an overlapping occurrence.
  const char text[] = "aaab";
  EXPECT_EQ(text + 1, strings::int_memmatch<true>(text, 4, "aab", 3));
  EXPECT_EQ(text + 1, strings::int_memmatch<false>(text, 4, "AAB", 3));
}

}  // namespace
