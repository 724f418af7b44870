/*
 * Tests StringPiece against std::string_view and fixed tables. A seeded random run builds short
 * texts over three letters and compares every search overload with string_view at positions
 * inside, at and past the end and at npos. The remaining tests pin edge cases one by one: empty
 * and null views, high bytes, copying out, consuming, unsigned comparison, substr clamping, stream
 * padding, fatal oversize lengths, the case-insensitive hash and helpers, whitespace removal,
 * digit consumption and prefix parsing.
 */
#include "strings/stringpiece.h"

#include <errno.h>

#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"

namespace {

const size_t npos = StringPiece::npos;

// Random texts over a three-letter alphabet, so that matches and near-matches are common.
std::string RandomText(std::mt19937* rng, size_t max_len) {
  // Length 0 is allowed, so empty haystacks and needles appear in the random run.
  std::uniform_int_distribution<size_t> len_dist(0, max_len);
  std::uniform_int_distribution<int> byte_dist(0, 2);
  std::string s(len_dist(*rng), 'a');
  for (char& c : s) c = static_cast<char>('a' + byte_dist(*rng));
  return s;
}

TEST(StringPieceSearchTest, EverySearchAgreesWithStringView) {
  // A fixed seed makes each run, and any failure, repeat exactly.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 4000; ++round) {
    const std::string hay = RandomText(&rng, 12);
    const std::string needle = RandomText(&rng, 4);
    const StringPiece sp(hay);
    const StringPiece np(needle);
    const std::string_view sv(hay);
    const std::string_view nv(needle);
    const char c = static_cast<char>('a' + round % 3);
    // Positions inside, at and past the end, and npos itself.
    for (size_t pos :
         {size_t{0}, size_t{1}, hay.size() / 2, hay.size(), hay.size() + 1, hay.size() + 7, npos}) {
      SCOPED_TRACE("hay=" + hay + " needle=" + needle + " pos=" + std::to_string(pos));
      EXPECT_EQ(sv.find(nv, pos), sp.find(np, pos));
      EXPECT_EQ(sv.find(c, pos), sp.find(c, pos));
      EXPECT_EQ(sv.rfind(nv, pos), sp.rfind(np, pos));
      EXPECT_EQ(sv.rfind(c, pos), sp.rfind(c, pos));
      EXPECT_EQ(sv.find_first_of(nv, pos), sp.find_first_of(np, pos));
      EXPECT_EQ(sv.find_first_of(c, pos), sp.find_first_of(c, pos));
      EXPECT_EQ(sv.find_first_not_of(nv, pos), sp.find_first_not_of(np, pos));
      EXPECT_EQ(sv.find_first_not_of(c, pos), sp.find_first_not_of(c, pos));
      EXPECT_EQ(sv.find_last_of(nv, pos), sp.find_last_of(np, pos));
      EXPECT_EQ(sv.find_last_of(c, pos), sp.find_last_of(c, pos));
      EXPECT_EQ(sv.find_last_not_of(nv, pos), sp.find_last_not_of(np, pos));
      EXPECT_EQ(sv.find_last_not_of(c, pos), sp.find_last_not_of(c, pos));
    }
    EXPECT_EQ(sv.find(nv) != std::string_view::npos, sp.contains(np));
  }
}

TEST(StringPieceSearchTest, EmptyViewsAndNullData) {
  const StringPiece null_view;
  const StringPiece empty_text("");
  for (const StringPiece& v : {null_view, empty_text}) {
    // An empty needle is found at 0 but not at 1, which lies past the end of an empty view.
    EXPECT_EQ(0u, v.find(StringPiece(), 0));
    EXPECT_EQ(npos, v.find(StringPiece(), 1));
    EXPECT_EQ(npos, v.find('a', 0));
    EXPECT_EQ(0u, v.rfind(StringPiece()));
    EXPECT_EQ(npos, v.rfind('a'));
    EXPECT_EQ(npos, v.find_first_of("ab"));
    // The empty-view check comes before the empty-set rule, so even an empty set finds nothing in
    // an empty view.
    EXPECT_EQ(npos, v.find_first_not_of(""));
    EXPECT_EQ(npos, v.find_last_of("ab"));
    EXPECT_EQ(npos, v.find_last_not_of(""));
    EXPECT_EQ(npos, v.find_last_not_of('a'));
  }
  // Bytes above 0x7F in sets and needles take the same paths as the others.
  const StringPiece high(
      "a\xff"
      "b\x80");
  // The ByteTable path: 0xff at index 1 is found through its unsigned index.
  EXPECT_EQ(1u, high.find_first_of("\x80\xff"));
  EXPECT_EQ(3u, high.find_last_of("\x80\xff"));
  EXPECT_EQ(3u, high.find('\x80'));
  // The literals are split so that b is not read as part of the preceding hex escape.
  EXPECT_EQ(1u, high.rfind("\xff"
                           "b"));
}

TEST(StringPieceTest, CopyAppendAndCopyOut) {
  std::string target = "old";
  StringPiece().CopyToString(&target);
  EXPECT_EQ("", target);
  StringPiece("abc").CopyToString(&target);
  EXPECT_EQ("abc", target);
  StringPiece().AppendToString(&target);
  EXPECT_EQ("abc", target);
  StringPiece("de").AppendToString(&target);
  EXPECT_EQ("abcde", target);

  // copy: min(n, length - pos) bytes from pos.
  char buf[8] = {0};
  const StringPiece p("hello");
  // From pos 1, 3 of the 4 remaining bytes are copied.
  EXPECT_EQ(3u, p.copy(buf, 3, 1));
  EXPECT_EQ("ell", std::string(buf, 3));
  // n is larger than what remains, so only 2 bytes from pos 3.
  EXPECT_EQ(2u, p.copy(buf, 100, 3));
  EXPECT_EQ("lo", std::string(buf, 2));
  EXPECT_EQ(0u, p.copy(buf, 4, 5));
}

TEST(StringPieceTest, ConsumeChangesTheViewOnlyOnAMatch) {
  struct Case {
    const char* text;
    const char* x;
    bool front_ok;
    const char* after_front;
    bool back_ok;
    const char* after_back;
  } cases[] = {
      {"foobar", "foo", true, "bar", false, "foobar"},
      {"foobar", "bar", false, "foobar", true, "foo"},
      {"foobar", "", true, "foobar", true, "foobar"},
      {"foo", "foobar", false, "foo", false, "foo"},
      {"abcdefghijklmnopq", "abcdefghijklmnop", true, "q", false, "abcdefghijklmnopq"},
      {"abcdefghijklmnopq", "abcdefghijklmnoX", false, "abcdefghijklmnopq", false,
       "abcdefghijklmnopq"},
  };
  for (const Case& c : cases) {
    StringPiece front(c.text);
    // Each case runs on fresh views, since a successful Consume changes the view it is called on.
    EXPECT_EQ(c.front_ok, front.Consume(c.x)) << c.text << " / " << c.x;
    EXPECT_EQ(c.after_front, front.ToString());
    StringPiece back(c.text);
    EXPECT_EQ(c.back_ok, back.ConsumeFromEnd(c.x)) << c.text << " / " << c.x;
    EXPECT_EQ(c.after_back, back.ToString());
  }
}

TEST(StringPieceTest, ComparesBytesAsUnsigned) {
  // 0xff sorts after a because memcmp compares unsigned bytes.
  EXPECT_LT(StringPiece("a"), StringPiece("\xff"));
  EXPECT_LT(StringPiece("ab"), StringPiece("abc"));
  // With a zero common length memcmp is skipped and the shorter view is less.
  EXPECT_LT(StringPiece(), StringPiece("a"));
  EXPECT_EQ(StringPiece(), StringPiece(""));
  // The first differing byte decides before the lengths are compared.
  EXPECT_GT(StringPiece("b"), StringPiece("abc"));
  // With an explicit length the embedded NUL is part of both views.
  EXPECT_EQ(StringPiece("a\0b", 3), StringPiece(std::string("a\0b", 3)));
  EXPECT_NE(StringPiece("a\0b", 3), StringPiece("a"));
}

TEST(StringPieceTest, SubstrClampsToTheView) {
  const StringPiece p("hello");
  EXPECT_EQ("ell", p.substr(1, 3));
  EXPECT_EQ("llo", p.substr(2));
  EXPECT_EQ("", p.substr(5));
  // pos past the end is clamped to the end instead of failing.
  EXPECT_EQ("", p.substr(9));
  EXPECT_EQ("lo", p.substr(3, 100));
}

TEST(StringPieceTest, StreamOutputHonoursWidthFillAndAdjustment) {
  struct Case {
    int width;
    bool left;
    const char* expected;
  } cases[] = {
      {0, false, "abc"},    {2, false, "abc"},   {3, false, "abc"},
      {6, false, "***abc"}, {6, true, "abc***"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    out.fill('*');
    if (c.left) out << std::left;
    out.width(c.width);
    out << StringPiece("abc");
    // The output resets the width to 0, so the following ! is written without padding.
    EXPECT_EQ(0, out.width());
    out << StringPiece("!");  // The width applied to one output only.
    EXPECT_EQ(std::string(c.expected) + "!", out.str());
  }
  std::ostringstream with_nul;
  // Bytes go out through write, so the embedded NUL reaches the stream.
  with_nul << StringPiece("a\0b", 3);
  EXPECT_EQ(std::string("a\0b", 3), with_nul.str());
}

TEST(StringPieceDeathTest, SizeTooBigIsFatal) {
  EXPECT_DEATH(StringPiece::LogFatalSizeTooBig(42, "why"), "size too big: 42 details: why");
  const char* p = "x";
  // npos exceeds INT64_MAX, so the length check fails and prints the value as unsigned.
  EXPECT_DEATH(StringPiece(p, npos), "size too big: 18446744073709551615 details: ");
}

TEST(StringPieceCaseHashTest, IgnoresAsciiCaseOnly) {
  StringPieceCaseHash hash;
  EXPECT_EQ(0u, hash(StringPiece()));
  // h = h * 5 + lower(byte): "ab" = 97 * 5 + 98.
  EXPECT_EQ(97u * 5 + 98, hash("AB"));
  EXPECT_EQ(hash("Hello World"), hash("hELLO wORLD"));
  // Only ASCII letters are folded; these two high bytes hash differently.
  EXPECT_NE(hash("\xc0"), hash("\xe0"));  // Latin-1 letters have no case here.
}

TEST(WhitespaceRemovalTest, RemovesTheAsciiWhitespaceClass) {
  struct Case {
    const char* text;
    size_t leading;
    size_t trailing;
    const char* stripped;
  } cases[] = {
      {"", 0, 0, ""},
      {"abc", 0, 0, "abc"},
      {" \t\n\v\f\rabc \r", 6, 2, "abc"},
      {"   ", 3, 3, ""},
      {"\xa0"
       "a\x85",
       0, 0,
       "\xa0"
       "a\x85"},
      {"a b", 0, 0, "a b"},
  };
  // The bytes 0xa0 and 0x85 are outside the whitespace class, so nothing around them is removed.
  for (const Case& c : cases) {
    StringPiece lead(c.text);
    EXPECT_EQ(c.leading, strings::RemoveLeadingWhitespace(&lead)) << c.text;
    StringPiece trail(c.text);
    EXPECT_EQ(c.trailing, strings::RemoveTrailingWhitespace(&trail)) << c.text;
    StringPiece both(c.text);
    const size_t removed = strings::RemoveWhitespaceContext(&both);
    EXPECT_EQ(c.stripped, both.ToString());
    // The total removed equals the length difference; for three spaces that is 3, since trailing
    // removal sees the already emptied view.
    EXPECT_EQ(strlen(c.text) - strlen(c.stripped), removed);
  }
}

TEST(RemoveUntilTest, RemovesThroughTheFirstByteOrEverything) {
  StringPiece p("key=value=x");
  EXPECT_EQ(4u, strings::RemoveUntil(&p, '='));
  EXPECT_EQ("value=x", p);
  StringPiece q("abc");
  EXPECT_EQ(3u, strings::RemoveUntil(&q, '='));
  EXPECT_TRUE(q.empty());
}

TEST(ConsumeLeadingDigitsTest, ReadsDigitsUpToTheUnsigned64BitRange) {
  struct Case {
    const char* text;
    bool ok;
    unsigned long long value;
    const char* rest;
  } cases[] = {
      {"123abc", true, 123, "abc"},
      {"0", true, 0, ""},
      {"007x", true, 7, "x"},
      {"18446744073709551615", true, 18446744073709551615ull, ""},
      {"18446744073709551615 ", true, 18446744073709551615ull, " "},
      {"18446744073709551616", false, 99, "18446744073709551616"},
      {"99999999999999999999", false, 99, "99999999999999999999"},
      {"184467440737095516150", false, 99, "184467440737095516150"},
      {"abc", false, 99, "abc"},
      {"", false, 99, ""},
      {" 1", false, 99, " 1"},
      {"-1", false, 99, "-1"},
  };
  for (const Case& c : cases) {
    StringPiece p(c.text);
    // 99 is a sentinel: a failing case must leave it unchanged, along with the view.
    unsigned long long v = 99;
    // Overflow example: 184467440737095516150 reads 20 digits up to 2^64 - 1, and one more 0
    // wraps, so the call fails and keeps the whole text.
    EXPECT_EQ(c.ok, strings::ConsumeLeadingDigits(&p, &v)) << c.text;
    EXPECT_EQ(c.value, v) << c.text;
    EXPECT_EQ(c.rest, p.ToString()) << c.text;
  }
}

TEST(IgnoreCaseTest, ComparisonsAndSearch) {
  EXPECT_TRUE(strings::EqualIgnoreCase("Hello", "hELLO"));
  EXPECT_FALSE(strings::EqualIgnoreCase("Hello", "Hell"));
  EXPECT_FALSE(strings::EqualIgnoreCase("\xc0", "\xe0"));
  // A null view and an empty text are equal: both have size 0.
  EXPECT_TRUE(strings::EqualIgnoreCase(StringPiece(), ""));
  EXPECT_TRUE(strings::StartsWithIgnoreCase("Hello", "hE"));
  EXPECT_TRUE(strings::StartsWithIgnoreCase("Hello", ""));
  EXPECT_FALSE(strings::StartsWithIgnoreCase("He", "hello"));
  EXPECT_TRUE(strings::EndsWithIgnoreCase("Hello", "LLO"));
  EXPECT_FALSE(strings::EndsWithIgnoreCase("Hello", "LL"));
  EXPECT_FALSE(strings::EndsWithIgnoreCase("lo", "hello"));

  EXPECT_EQ(2u, strings::FindIgnoreCase("abCDcd", "cd"));
  EXPECT_EQ(0u, strings::FindIgnoreCase("abc", ""));
  EXPECT_EQ(0u, strings::FindIgnoreCase("", ""));
  EXPECT_EQ(npos, strings::FindIgnoreCase("ab", "abc"));
  EXPECT_EQ(npos, strings::FindIgnoreCase("abc", "x"));
  // Positions 0 and 1 give aa and aA; position 2 gives AB, the first match.
  EXPECT_EQ(2u, strings::FindIgnoreCase("aaAB", "ab"));
  EXPECT_EQ(1u, strings::FindIgnoreCase("xaAB", "AA"));
}

TEST(FindLongestCommonPrefixTest, ViewsIntoTheFirstArgument) {
  const std::string a = "interstellar";
  const StringPiece common = strings::FindLongestCommonPrefix(a, "internet");
  EXPECT_EQ("inter", common);
  EXPECT_EQ(a.data(), common.data());

  const StringPiece none = strings::FindLongestCommonPrefix(a, "xyz");
  EXPECT_TRUE(none.empty());
  // With no common byte the result is still a view of length 0 into a, unlike the empty-argument
  // case below.
  EXPECT_EQ(a.data(), none.data());

  // An empty argument returns the default view, whose pointer is null.
  EXPECT_EQ(nullptr, strings::FindLongestCommonPrefix(a, "").data());
  EXPECT_EQ(nullptr, strings::FindLongestCommonPrefix("", a).data());
  EXPECT_EQ("abc", strings::FindLongestCommonPrefix("abc", "abcdef"));
}

TEST(ParseIntPrefixTest, ReportsTheBytesTheParserUsed) {
  struct Case {
    const char* text;
    int base;
    int64_t value32;
    int64_t value64;
    size_t consumed;
  } cases[] = {
      {"42abc", 10, 42, 42, 2},
      {"  -17 ", 10, -17, -17, 5},
      {"0x1f!", 0, 31, 31, 4},
      {"abc", 10, 0, 0, 0},
      {"", 10, 0, 0, 0},
      {"ff", 16, 255, 255, 2},
      {"3000000000", 10, 2147483647, 3000000000, 10},
      {"-3000000000", 10, -2147483648LL, -3000000000LL, 11},
  };
  // For the text with spaces around -17, the two leading spaces and the sign count towards the 5
  // consumed bytes while the trailing space does not; for 0x1f! with base 0 the parser picks hex
  // from the prefix and uses 4 bytes.
  for (const Case& c : cases) {
    // 99 shows that consumed is written even when nothing is parsed.
    size_t consumed = 99;
    // For 3000000000 the expected 32-bit result is the int32 maximum while all 10 digits still
    // count as consumed.
    EXPECT_EQ(c.value32, strings::ParseInt32Prefix(c.text, &consumed, c.base)) << c.text;
    EXPECT_EQ(c.consumed, consumed) << c.text;
    consumed = 99;
    EXPECT_EQ(c.value64, strings::ParseInt64Prefix(c.text, &consumed, c.base)) << c.text;
    EXPECT_EQ(c.consumed, consumed) << c.text;
  }
  EXPECT_EQ(12, strings::ParseInt32Prefix("12", nullptr, 10));
  // A view is not NUL-terminated: the parse stops at its end.
  const char digits[] = "12345";
  // Only the first 3 bytes are parsed though more digits follow in memory, because the view is
  // copied into its own string first.
  EXPECT_EQ(123, strings::ParseInt32Prefix(StringPiece(digits, 3), nullptr, 10));
}

}  // namespace
