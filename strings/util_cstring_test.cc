/*
 * Checks the helpers declared in strings/util_cstring.h in two ways: against a reference on many
 * generated inputs, and against small case tables. The references are libbsd's strnstr, glibc's
 * strcasestr and strsep, strftime over gmtime_r, and a Python expression passed to PythonMap.
 * Results that are pointers are compared as offsets from their text's start, with -1 for null, so
 * a failure shows where each search stopped. Each generator has a fixed seed, so every run sees
 * the same inputs.
 */
#include "strings/util_cstring.h"

#include <bsd/string.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "util/testing/python_oracle.h"
#include "util/testing/random_bytes.h"

namespace {

using lumenta_test::RandomText;

// Offset of a result pointer in its text, -1 for null: readable in failure messages.
long Offset(const char* result, const char* base) { return result == nullptr ? -1 : result - base; }

TEST(EncodeUTF8Char, EveryCodePointMatchesPython) {
  // The lambda joins the UTF-8 encodings of every code point below 0x110000. With 'surrogatepass',
  // surrogates encode as ordinary 3-byte sequences, which is how the header says EncodeUTF8Char
  // treats them.
  const std::vector<std::string> expected = lumenta_test::PythonMap(
      "", "lambda _: b''.join(chr(c).encode('utf-8', 'surrogatepass') for c in range(0x110000))",
      {""});
  ASSERT_EQ(1u, expected.size());
  std::string ours;
  ours.reserve(expected[0].size());
  for (int cp = 0; cp < 0x110000; ++cp) {
    char buf[4];
    ours.append(buf, strings::EncodeUTF8Char(buf, cp));
  }
  ASSERT_EQ(expected[0].size(), ours.size());
  // EXPECT_TRUE over ==, not EXPECT_EQ, so that a mismatch does not print two texts of several
  // megabytes.
  EXPECT_TRUE(expected[0] == ours);
}

TEST(EncodeUTF8Char, LengthChangesAtEachBoundary) {
  struct Case {
    int cp;
    const char* utf8;
  } cases[] = {
      {0x00, "\x00"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
  };
  for (const Case& c : cases) {
    char buf[4];
    const int len = strings::EncodeUTF8Char(buf, c.cp);
    // strlen of "\x00" is 0, but code point 0 encodes as the one byte 0x00, so its expected length
    // is set to 1 by hand.
    const size_t want_len = c.cp == 0 ? 1 : strlen(c.utf8);
    EXPECT_EQ(std::string(c.utf8, want_len), std::string(buf, len)) << c.cp;
  }
}

TEST(CStringSearch, StrnstrMatchesLibbsd) {
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const std::string text = RandomText(&rng, 12, "ab");
    const std::string needle = RandomText(&rng, 3, "ab");
    // Room past the text's NUL, so that a search that ignored the NUL would be caught.
    std::string buffer = text + '\0' + "abab";
    // n runs from 0 to buffer.size() inclusive, so bounds ending before the text's NUL, on it, and
    // past it into "abab" are all tried.
    const size_t n = rng() % (buffer.size() + 1);
    const char* ours = strings::strnstr(buffer.c_str(), needle.c_str(), n);
    const char* theirs = ::strnstr(buffer.c_str(), needle.c_str(), n);
    ASSERT_EQ(Offset(theirs, buffer.c_str()), Offset(ours, buffer.c_str()))
        << "text '" << text << "' needle '" << needle << "' n " << n;
  }
}

TEST(CStringSearch, GstrcasestrMatchesGlibc) {
  std::mt19937 rng(11);
  for (int i = 0; i < 20000; ++i) {
    const std::string text = RandomText(&rng, 12, "aAbB\xC3\xA9");
    // The needle's alphabet differs from the text's, so some needles hold bytes above 0x7F that
    // only occur as part of longer runs in the text. Case folding must leave those bytes as they
    // are to agree with glibc.
    const std::string needle = RandomText(&rng, 3, "aAbB\xC3");
    const char* ours = gstrcasestr(text.c_str(), needle.c_str());
    const char* theirs = strcasestr(text.c_str(), needle.c_str());
    ASSERT_EQ(Offset(theirs, text.c_str()), Offset(ours, text.c_str()))
        << "text '" << text << "' needle '" << needle << "'";
  }
}

TEST(CStringSearch, GstrncasestrOnlyTakesMatchesInsideTheBound) {
  std::mt19937 rng(13);
  for (int i = 0; i < 20000; ++i) {
    const std::string text = RandomText(&rng, 12, "aAbB");
    const std::string needle = RandomText(&rng, 3, "ab");
    const size_t n = rng() % 16;
    // Reference: strcasestr over the text cut to n bytes.
    const std::string cut = text.substr(0, n);
    const char* theirs = strcasestr(cut.c_str(), needle.c_str());
    const char* ours = gstrncasestr(text.c_str(), needle.c_str(), n);
    // Each result is measured from its own buffer: theirs from the cut, ours from the full text.
    ASSERT_EQ(Offset(theirs, cut.c_str()), Offset(ours, text.c_str()))
        << "text '" << text << "' needle '" << needle << "' n " << n;
  }
}

TEST(CStringSearch, GstrsepMatchesGlibcStrsep) {
  std::mt19937 rng(17);
  for (int i = 0; i < 5000; ++i) {
    const std::string text = RandomText(&rng, 12, "ab,;");
    const std::string delims = RandomText(&rng, 2, ",;a");
    // Two separate copies are needed because both functions write NULs into the text they split.
    std::vector<char> ours_buf(text.begin(), text.end());
    ours_buf.push_back('\0');
    std::vector<char> theirs_buf = ours_buf;
    char* ours = ours_buf.data();
    char* theirs = theirs_buf.data();
    for (;;) {
      char* our_token = gstrsep(&ours, delims.c_str());
      char* their_token = strsep(&theirs, delims.c_str());
      ASSERT_EQ(Offset(their_token, theirs_buf.data()), Offset(our_token, ours_buf.data()));
      // After each step the cursors must also agree, including the null that ends the loop. For
      // "a,,b" with delimiter ",", the tokens are "a", "" and "b", and then the cursor is null.
      ASSERT_EQ(Offset(theirs, theirs_buf.data()), Offset(ours, ours_buf.data()));
      if (our_token == nullptr) break;
      ASSERT_STREQ(their_token, our_token);
    }
  }
  char* null_cursor = nullptr;
  EXPECT_EQ(nullptr, gstrsep(&null_cursor, ","));
  EXPECT_EQ(nullptr, gstrsep(nullptr, ","));
}

TEST(CStringSearch, GstrsepWithoutDelimiterReturnsWholeTextAndEndsTheCursor) {
  char text[] = "abc";
  char* cursor = text;
  EXPECT_STREQ("abc", gstrsep(&cursor, ","));
  // The cursor becomes null, rather than pointing at the NUL, because the token ran to the end of
  // the text.
  EXPECT_EQ(nullptr, cursor);
}

TEST(CStringSearch, PrefixAndSuffixTests) {
  const char* hello = "Hello, World";
  EXPECT_EQ(hello + 5, strnprefix(hello, 12, "Hello", 5));
  EXPECT_EQ(nullptr, strnprefix(hello, 12, "hello", 5));
  // A haystack_size of 4 is below the needle_size of 5, so there is no match, even though the
  // bytes do match.
  EXPECT_EQ(nullptr, strnprefix(hello, 4, "Hello", 5));  // The text is too short.
  // An empty needle matches at once and gives haystack + 0.
  EXPECT_EQ(hello, strnprefix(hello, 12, "", 0));
  EXPECT_EQ(hello + 5, strncaseprefix(hello, 12, "hELLO", 5));
  EXPECT_EQ(nullptr, strncaseprefix(hello, 12, "help", 4));

  EXPECT_EQ(hello + 7, strnsuffix(hello, 12, "World", 5));
  EXPECT_EQ(nullptr, strnsuffix(hello, 12, "world", 5));
  EXPECT_EQ(nullptr, strnsuffix(hello, 3, "World", 5));
  EXPECT_EQ(hello + 7, strncasesuffix(hello, 12, "wORLD", 5));
  EXPECT_EQ(nullptr, strncasesuffix(hello, 12, "word", 4));

  char text[] = "file.TXT";
  EXPECT_EQ(text + 4, strcasesuffix(text, ".txt"));
  // A suffix as long as the whole text gives the text's start when it equals the text, ignoring
  // case.
  EXPECT_EQ(text, strcasesuffix(text, "FILE.txt"));
  EXPECT_EQ(nullptr, strcasesuffix(text, ".doc"));
  EXPECT_EQ(nullptr, strcasesuffix(text, "longer than the text"));
}

TEST(CStringSearch, NthOccurrence) {
  const char* text = "a,b,c";
  // The commas of "a,b,c" are at offsets 1 and 3. For n of 0 or less, strchrnth gives the text
  // itself (offset 0), while AdjustedLastPos falls back to the last comma (3). For n 3, strchrnth
  // finds none, and AdjustedLastPos again gives 3.
  struct Case {
    int n;
    long strchrnth;
    long adjusted_last;
  } cases[] = {
      {-1, 0, 3}, {0, 0, 3}, {1, 1, 1}, {2, 3, 3}, {3, -1, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.strchrnth, Offset(strchrnth(text, ',', c.n), text)) << c.n;
    EXPECT_EQ(c.adjusted_last, Offset(AdjustedLastPos(text, ',', c.n), text)) << c.n;
  }
  EXPECT_EQ(nullptr, strchrnth(nullptr, ',', 1));
  EXPECT_EQ(nullptr, strchrnth("", ',', 1));
  EXPECT_EQ(nullptr, strchrnth("x,y", ',', 2));
  EXPECT_EQ(nullptr, AdjustedLastPos(nullptr, ',', 1));
  // With no comma at all, the strrchr fallback also gives null.
  EXPECT_EQ(nullptr, AdjustedLastPos("abc", ',', 1));
}

TEST(CStringSearch, CaseInsensitiveSplitSearch) {
  const char* text = "xx Foo-Bar yy";
  struct Case {
    const char* prefix;
    char separator;
    const char* suffix;
    size_t n;
    long expected;
  } cases[] = {
      {"foo", '-', "bar", 13, 3},
      {"FOO", '-', "BAR", 10, 3},    // Ends exactly at the bound.
      {"foo", '-', "bar", 9, -1},    // One byte short.
      {nullptr, '-', "bar", 13, 6},  // Points at the separator.
      {"foo", '-', nullptr, 13, 3},
      {"foo", '_', "bar", 13, -1},
      {"xx foo", '-', "bar yy", 13, 0},
      {"xx foo", '-', "bar yy", 12, -1},  // Prefix and suffix fill the whole bound.
      {"x", 'x', "", 13, 0},
  };
  // In "xx Foo-Bar yy", "Foo" starts at 3, '-' is at 6 and "Bar" ends at 10. So a bound of 10 just
  // holds the match and 9 does not. With prefix "x", separator 'x' and an empty suffix, the match
  // is the "xx" at 0.
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected,
              Offset(gstrncasestr_split(text, c.prefix, c.separator, c.suffix, c.n), text))
        << (c.prefix ? c.prefix : "(null)") << c.separator << (c.suffix ? c.suffix : "(null)")
        << " within " << c.n;
  }
}

TEST(CStringSearch, AlphanumericSearchSkipsOtherBytes) {
  struct Case {
    const char* haystack;
    const char* needle;
    long expected;
  } cases[] = {
      {"call 555-12-34 now", "5551234", 5},
      {"call 555-12-34 now", "555 12 34", 5},
      {"Flight U.A. 123", "ua123", 7},
      {"--abc", "abc", 2},
      {"abd abc", "a-b-c", 4},
      {"abc", "abcd", -1},
      {"abc", "--", 0},  // No letters or digits in the needle.
      {"", "", 0},
      {"x y", "xz", -1},
  };
  // "Flight U.A. 123" / "ua123" matches at 7, the 'U', because the dots and the space are skipped.
  // For "abd abc" / "a-b-c", the try at 0 fails at 'd' against 'c', and the one at 4 succeeds. For
  // "x y" / "xz", the space is skipped but 'y' is not 'z'.
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, Offset(strcasestr_alnum(c.haystack, c.needle), c.haystack))
        << c.haystack << " / " << c.needle;
  }
}

TEST(CStringSearch, DelimitedItemSearch) {
  struct Case {
    const char* haystack;
    const char* needle;
    long expected;
  } cases[] = {
      {"a,b,c", "a", 0},  {"a,b,c", "b", 2},    {"a,b,c", "c", 4}, {"abc", "abc", 0},
      {"ab,c", "a", -1},  {"xa,b", "a", -1},    {"b,ab", "a", -1}, {"ab,b", "b", 3},
      {"a,bb,b", "b", 5}, {"c,bb,b,d", "b", 5}, {"a,b", "", 0},    {"", "a", -1},
      {"a", "a,b", -1},
  };
  // "ab,b" / "b" is found only by the end-of-text rule, at 3. In "a,bb,b" the inner ",bb," is not
  // ",b,", so the trailing ",b" gives 5. In "c,bb,b,d" the ",b," at 4 puts the needle at 5. "b,ab"
  // / "a" fails because the 'a' is followed by 'b'.
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, Offset(strstr_delimited(c.haystack, c.needle, ','), c.haystack))
        << c.haystack << " / " << c.needle;
  }
  EXPECT_EQ(nullptr, strstr_delimited(nullptr, "a", ','));
  EXPECT_EQ(nullptr, strstr_delimited("a", nullptr, ','));
}

TEST(ByteClasses, AsciiPrintAndWhitespaceTests) {
  struct Case {
    std::string text;
    bool ascii, print, contains_space, only_space;
  } cases[] = {
      {"", true, true, false, true},
      {"abc", true, true, false, false},
      {"a b", true, true, true, false},
      {" \t\n\v\f\r", true, false, true, true},
      {std::string("a\0b", 3), true, false, false, false},
      {"~\x7f", true, false, false, false},
      {"caf\xC3\xA9", false, false, false, false},
      {"\xA0", false, false, false, false},  // Not whitespace either.
  };
  // The views carry their length, so the embedded NUL in "a\0b" counts as a byte and makes it
  // unprintable. 0x7F lies just past the printable range. 0xA0 is neither ASCII nor whitespace.
  for (const Case& c : cases) {
    EXPECT_EQ(c.ascii, IsAscii(c.text.data(), c.text.size())) << c.text;
    EXPECT_EQ(c.print, strings::IsPrint(c.text)) << c.text;
    EXPECT_EQ(c.contains_space, strings::ContainsWhitespace(c.text)) << c.text;
    EXPECT_EQ(c.only_space, OnlyWhitespace(c.text)) << c.text;
  }
}

TEST(Scanning, FirstWord) {
  const char* text = "  \thello world";
  const char* end = nullptr;
  // Two spaces and a tab put the word at 3. The space after "hello" puts the end at 8.
  EXPECT_EQ(text + 3, ScanForFirstWord(text, &end));
  EXPECT_EQ(text + 8, end);
  const char* word_only = "word";
  EXPECT_EQ(word_only, ScanForFirstWord(word_only, &end));
  EXPECT_EQ(word_only + 4, end);

  const char* untouched = "sentinel";
  end = untouched;
  EXPECT_EQ(nullptr, ScanForFirstWord(" \n ", &end));
  EXPECT_EQ(nullptr, ScanForFirstWord("", &end));
  EXPECT_EQ(nullptr, ScanForFirstWord(nullptr, &end));
  // After three null results, end still holds the sentinel, because a failed scan never writes it.
  EXPECT_EQ(untouched, end);

  const std::string input = " \t ab c ";
  const StringPiece word = strings::ScanForFirstWord(input);
  EXPECT_EQ("ab", word.ToString());
  EXPECT_EQ(input.data() + 3, word.data());
  const std::string spaces = "   ";
  const StringPiece none = strings::ScanForFirstWord(spaces);
  EXPECT_TRUE(none.empty());
  // A view of only whitespace yields the empty view at its end, not one at its start.
  EXPECT_EQ(spaces.data() + 3, none.data());
}

TEST(ScanningDeathTest, FirstWordNeedsAnEndPointer) {
  // The regular expression must match the failure message printed when end_ptr is null.
  EXPECT_DEATH(ScanForFirstWord("a", nullptr),
               "Check failed: end_ptr != nullptr : precondition violated");
}

TEST(Scanning, Identifiers) {
  struct Case {
    const char* text;
    long advance;
    bool identifier;
  } cases[] = {
      {"abc", 3, true},  {"_a1", 3, true}, {"a1 b", 2, false}, {"A_b-c", 3, false},
      {"1a", -1, false}, {"", -1, false},  {"-", -1, false},   {"\xC3\xA9", -1, false},
  };
  // "a1 b" and "A_b-c" show that an identifier may start a text without being all of it:
  // AdvanceIdentifier stops at the space or '-', so IsIdentifier is false. A leading digit or a
  // byte above 0x7F gives null.
  for (const Case& c : cases) {
    EXPECT_EQ(c.advance, Offset(AdvanceIdentifier(c.text), c.text)) << c.text;
    EXPECT_EQ(c.identifier, IsIdentifier(c.text)) << c.text;
  }
}

TEST(Scanning, NthFromEitherEnd) {
  const StringPiece text("a.b.c.d");
  const size_t npos = StringPiece::npos;
  struct Case {
    int n;
    size_t forward, reverse;
  } cases[] = {{1, 1, 5}, {2, 3, 3}, {3, 5, 1}, {4, npos, npos}, {0, npos, npos}, {-1, npos, npos}};
  // The dots of "a.b.c.d" are at 1, 3 and 5, so the reverse count mirrors the forward one. A
  // fourth dot does not exist, and n of 0 or less finds nothing.
  for (const Case& c : cases) {
    EXPECT_EQ(c.forward, FindNth(text, '.', c.n)) << c.n;
    EXPECT_EQ(c.reverse, ReverseFindNth(text, '.', c.n)) << c.n;
  }
  EXPECT_EQ(npos, FindNth(StringPiece(), '.', 1));
}

TEST(Scanning, LineEnds) {
  struct Case {
    std::string text;
    size_t pos, len;
  } cases[] = {
      {"ab\ncd", 2, 1}, {"ab\r\ncd", 2, 2}, {"ab\rcd", 2, 1}, {"ab\r", 2, 1},
      {"ab\n\r", 2, 1}, {"\r\r\n", 0, 1},   {"abc", 3, 0},    {"", 0, 0},
  };
  // "ab\n\r" ends at the '\n' with length 1, since "\n\r" is not a pair. In "\r\r\n" the first
  // '\r' stands alone at 0. A '\r' at the very end of the view also has length 1.
  for (const Case& c : cases) {
    const StringPiece eol = strings::FindEol(c.text);
    EXPECT_EQ(c.text.data() + c.pos, eol.data()) << c.text;
    EXPECT_EQ(c.len, eol.size()) << c.text;
  }
}

TEST(Successors, PrefixSuccessorBoundsEveryExtension) {
  struct Case {
    std::string prefix, successor;
  } cases[] = {
      {"a", "b"},
      {"a\xFF\xFF", "b"},
      {"\xFF", ""},
      {"", ""},
      {std::string("ab\0", 3), "ab\x01"},
      {"a\xFE", "a\xFF"},
  };
  // For "a\xFF\xFF" the two 0xFF bytes are dropped and 'a' becomes 'b'. For "ab\0" the NUL becomes
  // 0x01. For "\xFF" nothing is left, so the result is empty, meaning no bound.
  for (const Case& c : cases) EXPECT_EQ(c.successor, PrefixSuccessor(c.prefix)) << c.prefix;

  // Property: every extension of a random prefix sorts below its successor.
  std::mt19937 rng(3);
  for (int i = 0; i < 2000; ++i) {
    const std::string prefix = RandomText(&rng, 4, "a\xFE\xFF");
    const std::string successor = PrefixSuccessor(prefix);
    // An empty successor means no upper bound, so there is nothing to compare with.
    if (successor.empty()) continue;
    const std::string extended = prefix + RandomText(&rng, 4, "a\xFE\xFF");
    EXPECT_LT(StringPiece(extended), StringPiece(successor)) << i;
    EXPECT_LT(StringPiece(prefix), StringPiece(successor)) << i;
  }
}

TEST(Successors, ImmediateSuccessorAppendsNul) {
  EXPECT_EQ(std::string(1, '\0'), ImmediateSuccessor(StringPiece()));
  // Only a NUL is appended; the bytes of s stay unchanged.
  EXPECT_EQ(std::string("ab\0", 3), ImmediateSuccessor("ab"));
}

TEST(Successors, ShortestSeparatorLiesBetweenStartAndLimit) {
  struct Case {
    std::string start, limit, separator;
  } cases[] = {
      {"abcd", "abzz", "abd"},
      {"ab", "abc", "ab"},
      {"abc", "abz", "abc"},  // last byte
      {"\xFFxa", "\xFFz", "\xFFy"},
      {"a\xFFxx", "az", "a\xFFxx"},  // 0xFF cannot grow
      {"abcd", "abd", "abcd"},       // "abd" is not below the limit
      {"abc", "ab", "abc"},
      {"", "a", ""},
      {"a", "a", "a"},
  };
  // "abcd" / "abzz" first differ at 2, and 'c' + 1 = 'd' is below 'z', giving "abd". "abc" / "abz"
  // keeps "abc", since the differing byte is start's last. "abcd" / "abd" keeps start because 'c'
  // + 1 equals the limit's 'd'. A 0xFF byte cannot be incremented.
  for (const Case& c : cases) {
    // The "junk" preset shows that separator is overwritten, not appended to.
    std::string separator = "junk";
    FindShortestSeparator(c.start, c.limit, &separator);
    EXPECT_EQ(c.separator, separator) << c.start << " / " << c.limit;
  }

  std::mt19937 rng(5);
  for (int i = 0; i < 5000; ++i) {
    std::string start = RandomText(&rng, 5, "ab\xFF");
    std::string limit = RandomText(&rng, 5, "ab\xFF");
    if (StringPiece(limit) < StringPiece(start)) std::swap(start, limit);
    // Equal texts are skipped because no separator can be both at least start and less than limit.
    if (start == limit) continue;
    std::string separator;
    FindShortestSeparator(start, limit, &separator);
    EXPECT_LE(StringPiece(start), StringPiece(separator));
    EXPECT_LT(StringPiece(separator), StringPiece(limit));
    // Besides lying in the range, the separator must never be longer than start.
    EXPECT_LE(separator.size(), start.size());
  }
}

TEST(TimeText, MatchesStrftimeOverGmtime) {
  std::mt19937_64 rng(19);
  // strftime writes years below 1000 with fewer than four digits; those are tested below.
  const long kYear1000 = -30610224000L;
  const long kYear10000 = 253402300800L;
  // 784111777 is the example date from the header. The list also holds a second on each side of
  // the epoch and the first and last seconds of the range compared with strftime.
  std::vector<long> seconds = {784111777, 1, -1, 951782400, kYear1000, kYear10000 - 1};
  for (int i = 0; i < 2000; ++i) {
    seconds.push_back(kYear1000 + static_cast<long>(rng() % (kYear10000 - kYear1000)));
  }
  for (long s : seconds) {
    const time_t t = s;
    struct tm tm;
    ASSERT_NE(nullptr, gmtime_r(&t, &tm));
    char expected[64];
    strftime(expected, sizeof(expected), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    // The buffer has exactly the 30 bytes the header requires: 29 characters plus the NUL.
    char buffer[30];
    ASSERT_EQ(buffer, FastTimeToBuffer(s, buffer));
    ASSERT_STREQ(expected, buffer) << s;
  }
  char buffer[30];
  EXPECT_STREQ("Sun, 06 Nov 1994 08:49:37 GMT", FastTimeToBuffer(784111777, buffer));
}

TEST(TimeText, OutOfRangeYearsAreInvalid) {
  struct Case {
    long seconds;
    const char* text;
  } cases[] = {
      {253402300800L, "Invalid:253402300800"},  // Year 10000.
      {-62167219201L, "Invalid:-62167219201"},  // The last second of year -1.
      {-62167219200L, "Sat, 01 Jan 0000 00:00:00 GMT"},
      {-59011459200L, "Fri, 01 Jan 0100 00:00:00 GMT"},
      {LONG_MAX, "Invalid:9223372036854775807"},  // gmtime_r fails.
  };
  // Year 0 and year 100 are printed with four digits, which strftime does not do for years below
  // 1000, so those cases are fixed by hand. A second past either end of years 0 to 9999, or a
  // value gmtime_r cannot convert, yields "Invalid:" followed by the seconds.
  for (const Case& c : cases) {
    char buffer[30];
    EXPECT_STREQ(c.text, FastTimeToBuffer(c.seconds, buffer));
  }
}

TEST(TimeText, ZeroMeansNow) {
  char buffer[30];
  char before[64], after[64];
  struct tm tm;
  time_t t = time(nullptr);
  strftime(before, sizeof(before), "%a, %d %b %Y %H:%M:%S GMT", gmtime_r(&t, &tm));
  FastTimeToBuffer(0, buffer);
  t = time(nullptr);
  strftime(after, sizeof(after), "%a, %d %b %Y %H:%M:%S GMT", gmtime_r(&t, &tm));
  // Reading the clock before and after the call lets the check pass even if a second boundary is
  // crossed during it.
  EXPECT_TRUE(strcmp(buffer, before) == 0 || strcmp(buffer, after) == 0) << buffer;
}

TEST(Copies, NewedCopiesArePaddedAndTerminated) {
  // unique_ptr<char[]> frees with delete[], matching the header's new[] allocation.
  std::unique_ptr<char[]> copy(strndup_with_new("abcdef", 3));
  EXPECT_EQ(std::string("abc\0", 4), std::string(copy.get(), 4));
  copy.reset(strndup_with_new("ab", 5));
  // "ab" with n 5 gets NUL padding up to index 5: two bytes of text, then four NULs.
  EXPECT_EQ(std::string("ab\0\0\0\0", 6), std::string(copy.get(), 6));
  copy.reset(strdup_with_new("hello"));
  EXPECT_STREQ("hello", copy.get());
  EXPECT_EQ(nullptr, strndup_with_new(nullptr, 3));
  EXPECT_EQ(nullptr, strdup_with_new(nullptr));
}

TEST(Formatting, SafeSnprintfReportsTruncationAsZero) {
  char buf[8];
  EXPECT_EQ(5, SafeSnprintf(buf, sizeof(buf), "%d-%s", 12, "ab"));
  EXPECT_STREQ("12-ab", buf);
  EXPECT_EQ(7, SafeSnprintf(buf, sizeof(buf), "%s", "1234567"));
  // "12345678" has length 8, equal to the size, so the result is 0 even though vsnprintf wrote a
  // shortened text.
  EXPECT_EQ(0, SafeSnprintf(buf, sizeof(buf), "%s", "12345678"));
  // With a size of 0, even the empty text's length is not below the size, so the result is 0.
  EXPECT_EQ(0, SafeSnprintf(buf, 0, "%s", ""));
}

TEST(Input, GetlineReportsWhetherTheDelimiterEndedTheLine) {
  char data[] = "one\ntwo\n\nlast";
  FILE* file = fmemopen(data, strlen(data), "r");
  ASSERT_NE(nullptr, file);
  std::string line = "stale";
  EXPECT_TRUE(GetlineFromStdioFile(file, &line, '\n'));
  EXPECT_EQ("one", line);
  EXPECT_TRUE(GetlineFromStdioFile(file, &line, '\n'));
  EXPECT_EQ("two", line);
  // The two adjacent '\n' bytes yield an empty line that still counts as ended by the delimiter.
  EXPECT_TRUE(GetlineFromStdioFile(file, &line, '\n'));
  EXPECT_EQ("", line);
  // "last" is ended by the end of the file, so the result is false even though the line is filled.
  EXPECT_FALSE(GetlineFromStdioFile(file, &line, '\n'));
  EXPECT_EQ("last", line);
  EXPECT_FALSE(GetlineFromStdioFile(file, &line, '\n'));
  // At the end of the file, the line is still emptied, replacing "last".
  EXPECT_EQ("", line);
  fclose(file);

  char binary[] =
      "a\xFF"
      "b";  // A 0xFF byte is data, not the end of the file.
  // fmemopen's size is 3, so the buffer's own NUL is not part of the file.
  file = fmemopen(binary, 3, "r");
  ASSERT_NE(nullptr, file);
  EXPECT_TRUE(GetlineFromStdioFile(file, &line, 'b'));
  EXPECT_EQ("a\xFF", line);
  fclose(file);
}

TEST(Formatting, UniformInsertString) {
  struct Case {
    std::string text;
    int interval;
    const char* separator;
    std::string expected;
  } cases[] = {
      {"abcdefg", 2, "-", "ab-cd-ef-g"},
      {"abcdef", 2, "::", "ab::cd::ef"},
      {"abcdef", 6, "-", "abcdef"},
      {"abcdef", 0, "-", "abcdef"},
      {"abcdef", -2, "-", "abcdef"},
      {"abcdef", 2, "", "abcdef"},
      {"", 1, "-", ""},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    UniformInsertString(&text, c.interval, c.separator);
    // "abcdefg" every 2 gives "ab-cd-ef-g". "abcdef" every 2 has no separator after "ef", since
    // that would be at the end. An interval of 6 equals the text's length, so nothing is inserted.
    EXPECT_EQ(c.expected, text) << c.text << " every " << c.interval;
  }
}

}  // namespace
