/*
 * Checks the byte-level string helpers declared in strings/util.h: replacing, collapsing and
 * removing bytes, stripping prefixes, suffixes, whitespace and bracketed sections, and replacing
 * or counting substrings. Most tests run a table of cases through both the in-place form of a
 * helper and its pointer, buffer or appending form, and expect the same result from each. Two
 * tests compare against std::regex results on random texts from RandomText. Those texts come from
 * fixed seeds, so a failing text recurs on every run.
 */
#include "strings/util.h"

#include <string.h>

#include <random>
// libstdc++'s <regex>, used for the reference results, warns of itself under the sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

// Returns between 0 and max_len bytes, each drawn uniformly from alphabet. The alphabet must not
// be empty, since its size minus one bounds the byte draw.
std::string RandomText(std::mt19937* rng, const std::string& alphabet, int max_len) {
  std::uniform_int_distribution<int> len_dist(0, max_len);
  std::uniform_int_distribution<size_t> char_dist(0, alphabet.size() - 1);
  std::string s(len_dist(*rng), ' ');
  for (char& c : s) c = alphabet[char_dist(*rng)];
  return s;
}

// ---- Replacing and collapsing bytes.

TEST(ReplaceCharactersTest, ReplacesEveryByteOfTheSet) {
  // The fields are std::string, not C pointers, so the cases can hold an embedded NUL; the NUL
  // case builds its texts with explicit lengths.
  struct Case {
    std::string text;
    std::string remove;
    char with;
    std::string result;
  } cases[] = {
      {"a,b;c", ",;", ' ', "a b c"},
      {"abc", "", 'x', "abc"},
      {"", "abc", 'x', ""},
      {std::string("a\0b", 3), std::string("\0", 1), '-', "a-b"},
      {"\xe9t\xe9", "\xe9", 'e', "ete"},
  };
  for (const Case& c : cases) {
    std::string s = c.text;
    ReplaceCharacters(&s, c.remove, c.with);
    EXPECT_EQ(c.result, s);
    std::string buf = c.text;
    // The buffer form gets the same text as a pointer and a length; for the empty case that length
    // is 0.
    ReplaceCharacters(&buf[0], buf.size(), c.remove, c.with);
    EXPECT_EQ(c.result, buf);
  }
  // A copy of the string made before is not changed with it.
  std::string original = "a-b";
  std::string copy = original;
  ReplaceCharacters(&copy, "-", '+');
  EXPECT_EQ("a-b", original);
  EXPECT_EQ("a+b", copy);
}

// Bytes before start are kept as they are; a negative start acts like 0, and a start at or past
// the end changes nothing. For "/////" from 2, the first two slashes stay and the run of three
// from index 2 becomes one, giving "///" with 2 removed.
TEST(StripDupCharactersTest, CollapsesRunsFromTheStartPosition) {
  struct Case {
    const char* text;
    char dup;
    long start;
    const char* result;
    int removed;
  } cases[] = {
      {"/////", '/', 0, "/", 4},      {"/////", '/', 2, "///", 2},
      {"/////", '/', -3, "/", 4},     {"/////", '/', 5, "/////", 0},
      {"/////", '/', 99, "/////", 0}, {"a//b///c/", '/', 0, "a/b/c/", 3},
      {"a  b", ' ', 0, "a b", 1},     {"", '/', 0, "", 0},
      {"abc", '/', 0, "abc", 0},
  };
  for (const Case& c : cases) {
    std::string s = c.text;
    // The text and start are printed so a failing row of the table can be found.
    EXPECT_EQ(c.removed, StripDupCharacters(&s, c.dup, c.start)) << c.text << " " << c.start;
    EXPECT_EQ(c.result, s) << c.text << " " << c.start;
  }
}

// Ends are trimmed and each inner run of whitespace becomes its last byte, so "a\t b" gives "a b".
// A single tab stays, and 0xA0 is not taken for whitespace.
TEST(RemoveExtraWhitespaceTest, Examples) {
  struct Case {
    const char* text;
    const char* result;
  } cases[] = {
      {"", ""},         {"   ", ""},          {"a", "a"},
      {"a\t b", "a b"}, {"a\tb", "a\tb"},     {"  a  b  ", "a b"},
      {"a \t\n", "a"},  {"\xa0 a", "\xa0 a"}, {"a\n\nb", "a\nb"},
  };
  for (const Case& c : cases) {
    std::string s = c.text;
    RemoveExtraWhitespace(&s);
    EXPECT_EQ(c.result, s) << c.text;
  }
}

// Reference: trim with one regular expression, then keep the last byte of each inner run.
TEST(RemoveExtraWhitespaceTest, AgreesWithARegularExpressionOracle) {
  const std::regex ends("^[ \\t\\n\\v\\f\\r]+|[ \\t\\n\\v\\f\\r]+$");
  // The greedy star takes all but the last whitespace byte of a run and the group captures that
  // one, so replacing with $1 keeps the last byte: "a \tb" becomes "a\tb".
  const std::regex inner("[ \\t\\n\\v\\f\\r]*([ \\t\\n\\v\\f\\r])");
  std::mt19937 rng(11);
  for (int i = 0; i < 3000; ++i) {
    // 0xA0 is in the alphabet as a high byte that must be left alone; texts reach 12 bytes.
    const std::string text = RandomText(&rng, "ab \t\n\v\xa0", 12);
    const std::string trimmed = std::regex_replace(text, ends, "");
    const std::string want = std::regex_replace(trimmed, inner, "$1");
    std::string got = text;
    RemoveExtraWhitespace(&got);
    // ASSERT stops at the first mismatch; the quotes show leading and trailing whitespace in the
    // message.
    ASSERT_EQ(want, got) << "'" << text << "'";
  }
}

TEST(RemoveNullsInStringTest, KeepsTheOtherBytesInOrder) {
  // The length is given because a literal with NULs would end at its first one.
  std::string s("\0a\0\0b\0", 6);
  RemoveNullsInString(&s);
  EXPECT_EQ("ab", s);
  std::string nuls(5, '\0');
  RemoveNullsInString(&nuls);
  EXPECT_EQ("", nuls);
}

// ---- Prefixes, suffixes and whitespace.

TEST(StripPrefixSuffixTest, StripsOnlyWhenPresent) {
  EXPECT_EQ("bar", StripPrefixString("foobar", "foo"));
  EXPECT_EQ("foobar", StripPrefixString("foobar", "bar"));
  // A default StringPiece is empty, and stripping from it gives an empty result.
  EXPECT_EQ("", StripPrefixString(StringPiece(), "x"));
  EXPECT_EQ("foo", StripSuffixString("foobar", "bar"));
  EXPECT_EQ("foobar", StripSuffixString("foobar", "foo"));
  EXPECT_EQ("", StripSuffixString(StringPiece(), ""));

  // Preset so the checks show that the result is written on failure too: a missing prefix or
  // suffix stores the whole input.
  std::string result = "old";
  EXPECT_TRUE(TryStripPrefixString("foobar", "foo", &result));
  EXPECT_EQ("bar", result);
  EXPECT_FALSE(TryStripPrefixString("foobar", "x", &result));
  EXPECT_EQ("foobar", result);
  EXPECT_TRUE(TryStripSuffixString("foobar", "bar", &result));
  EXPECT_EQ("foo", result);
  EXPECT_FALSE(TryStripSuffixString("foobar", "x", &result));
  EXPECT_EQ("foobar", result);
  // An empty prefix matches and leaves the text whole.
  EXPECT_TRUE(TryStripPrefixString("abc", "", &result));
  EXPECT_EQ("abc", result);
}

// Only ASCII whitespace bytes are stripped: 0x85 and 0xA0 stay at either end.
TEST(StripWhitespaceTest, StringAndPointerForms) {
  struct Case {
    std::string text;
    std::string result;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\v\f\v", ""},
      {"", ""},
      {"\x85"
       "a\xa0",
       "\x85"
       "a\xa0"},
      {"\t\r\nx\n", "x"},
      {"x", "x"},
  };
  for (const Case& c : cases) {
    std::string s = c.text;
    StripWhitespace(&s);
    EXPECT_EQ(c.result, s);

    const char* p = c.text.data();
    long len = static_cast<long>(c.text.size());
    // The pointer form narrows p and len to the stripped part and never changes the bytes.
    StripWhitespace(&p, &len);
    EXPECT_EQ(c.result, std::string(p, len));
    if (c.result.empty()) {
      EXPECT_EQ(c.text.data(), p);  // All whitespace: the pointer stays.
    }
  }
}

TEST(StripWhitespaceTest, LeadingAndTrailingForms) {
  std::string s("\t a\0b", 5);
  StripLeadingWhitespace(&s);
  EXPECT_EQ("a", s);  // Taken as a C text: the NUL ends it.
  s = "   ";
  StripLeadingWhitespace(&s);
  EXPECT_EQ("", s);
  s = "a b \n";
  StripTrailingWhitespace(&s);
  EXPECT_EQ("a b", s);
  s = " \t";
  StripTrailingWhitespace(&s);
  EXPECT_EQ("", s);

  // StripTrailingNewline removes one "\n" or "\r\n" and reports whether it did. A lone "\r" is
  // kept, and of "a\n\n" only the last newline goes.
  struct Case {
    const char* text;
    bool stripped;
    const char* result;
  } newline_cases[] = {
      {"line\r\n", true, "line"},
      {"line\n", true, "line"},
      {"line\r", false, "line\r"},
      {"", false, ""},
      {"\n", true, ""},
      {"a\n\n", true, "a\n"},
      {"\r\n", true, ""},
  };
  for (const Case& c : newline_cases) {
    std::string t = c.text;
    EXPECT_EQ(c.stripped, StripTrailingNewline(&t)) << c.text;
    EXPECT_EQ(c.result, t);
  }
}

TEST(TrimTest, LeftRightAndRuns) {
  std::string s = "xxyabcyx";
  // Bytes from the set are trimmed whatever their order: "xxy" goes from the left (3), then "yx"
  // from the right (2). The return value is how many bytes were removed.
  EXPECT_EQ(3, TrimStringLeft(&s, "xy"));
  EXPECT_EQ("abcyx", s);
  EXPECT_EQ(2, TrimStringRight(&s, "xy"));
  EXPECT_EQ("abc", s);
  EXPECT_EQ(0, TrimStringRight(&s, ""));
  s = "xxx";
  EXPECT_EQ(3, TrimStringLeft(&s, "x"));
  EXPECT_EQ("", s);

  // TrimRunsInString trims bytes of the set from both ends and turns each inner run of them into
  // the set's first byte. In "--a-_-b__" with "_-", the run "-_-" becomes "_", giving "a_b".
  struct Case {
    const char* text;
    const char* remove;
    const char* result;
  } runs[] = {
      {"  a  b c  ", " ", "a b c"},
      {"--a-_-b__", "_-", "a_b"},
      {"abc", "", "abc"},
      {"___", "_", ""},
      {"", "_", ""},
      {"a", "_", "a"},
  };
  for (const Case& c : runs) {
    std::string t = c.text;
    TrimRunsInString(&t, c.remove);
    EXPECT_EQ(c.result, t) << c.text;
  }
}

// ---- Brackets and markup.

TEST(StripBracketsTest, SectionsFromLeftToTheNextRight) {
  // A section runs from a left bracket to the first right bracket after it, with no nesting, so
  // "a{b{c}d}e" loses "{b{c}" and keeps "d}e". An unclosed brace is kept, while an unclosed markup
  // tag is cut to the end of the text.
  struct Case {
    const char* text;
    const char* brackets;  // null: markup tags
    const char* result;
  } cases[] = {
      {"a{b}c{d}e", "{}", "ace"},
      {"a{b{c}d}e", "{}", "ad}e"},
      {"a{bc", "{}", "a{bc"},
      {"a{b}c{d", "{}", "ac{d"},
      {"a}b{", "{}", "a}b{"},
      {"(x)y", "()", "y"},
      {"<b>bold</b> text", nullptr, "bold text"},
      {"keep <unclosed", nullptr, "keep "},
      {"a<b>c<d", nullptr, "ac"},
      {"a>b", nullptr, "a>b"},
  };
  for (const Case& c : cases) {
    std::string s = c.text;
    // Tag rows check both the returning and the in-place form against one result. Brace rows use
    // StripCurlyBraces, and the rest use StripBrackets with the row's pair.
    if (c.brackets == nullptr) {
      EXPECT_EQ(c.result, OutputWithMarkupTagsStripped(s)) << c.text;
      StripMarkupTags(&s);
    } else if (c.brackets[0] == '{') {
      StripCurlyBraces(&s);
    } else {
      StripBrackets(c.brackets[0], c.brackets[1], &s);
    }
    EXPECT_EQ(c.result, s) << c.text;
  }
}

// ---- Removing bytes from C texts and buffers.

TEST(RemoveBytesTest, CTextAndBufferForms) {
  char text[] = "a-b--c-";
  // strrm and strrmm return the length left after removal: three '-' go from "a-b--c-", leaving 3.
  EXPECT_EQ(3, strrm(text, '-'));
  EXPECT_STREQ("abc", text);

  char buf[] = {'a', '-', '\0', '-', 'b', 'Z'};
  // Only the first 5 bytes are processed, with the NUL among them treated as an ordinary byte:
  // "a-\0-b" becomes "a\0b", length 3. The 'Z' after them is outside the length and is not
  // checked.
  EXPECT_EQ(3, memrm(buf, 5, '-'));
  EXPECT_EQ(0, memcmp(buf, "a\0b", 3));
  EXPECT_EQ(0, memrm(buf, 0, 'a'));

  char set_text[] = "a1b2c3";
  EXPECT_EQ(3, strrmm(set_text, "0123456789"));
  EXPECT_STREQ("abc", set_text);
  char untouched[] = "abc";
  // An empty set removes nothing, so the full length 3 comes back.
  EXPECT_EQ(3, strrmm(untouched, ""));

  std::string s = "a1b2c3";
  EXPECT_EQ(3, strrmm(&s, "123"));
  EXPECT_EQ("abc", s);
}

// ---- Substrings.

TEST(StringReplaceTest, FirstOrAllNonOverlapping) {
  // Matches are taken left to right without overlap, and replacements are not searched again:
  // "aaa" with "aa" gives "ba", and "aXa" with a to aa gives "aaXaa". An empty old text leaves the
  // input as it is.
  struct Case {
    const char* s;
    const char* oldsub;
    const char* newsub;
    bool all;
    const char* result;
  } cases[] = {
      {"aaa", "aa", "b", true, "ba"},      {"aaa", "a", "b", false, "baa"},
      {"abcabc", "bc", "X", true, "aXaX"}, {"abc", "", "X", true, "abc"},
      {"abc", "z", "X", true, "abc"},      {"", "a", "X", true, ""},
      {"abab", "ab", "", true, ""},        {"aXa", "a", "aa", true, "aaXaa"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, StringReplace(c.s, c.oldsub, c.newsub, c.all)) << c.s;
    // The appending form keeps what the output already holds and adds the result after it.
    std::string appended = "pre:";
    StringReplace(c.s, c.oldsub, c.newsub, c.all, &appended);
    EXPECT_EQ(std::string("pre:") + c.result, appended);
  }
}

TEST(CountSubstringTest, CountsOverlappingOccurrences) {
  // Overlapping matches count: "aa" is found at 0, 1 and 2 in "aaaa".
  EXPECT_EQ(3, CountSubstring("aaaa", "aa"));
  EXPECT_EQ(2, CountSubstring("abcabc", "abc"));
  EXPECT_EQ(0, CountSubstring("abc", "abcd"));
  EXPECT_EQ(0, CountSubstring("", "a"));
}

TEST(CountSubstringDeathTest, EmptySubstringIsFatal) {
  // The parentheses are escaped because the death message is matched as a regular expression.
  EXPECT_DEATH(CountSubstring("abc", ""), "Check failed: substring.length\\(\\) > 0 ");
}

TEST(GlobalReplaceSubstringsTest, Examples) {
  // At each position the longest old text wins: at 0 of "abab", "ab" beats "a", giving "yy".
  EXPECT_EQ("yy", strings::GlobalReplaceSubstrings("abab", {{"a", "x"}, {"ab", "y"}}));
  EXPECT_EQ("xa", strings::GlobalReplaceSubstrings("aaa", {{"aa", "x"}}));
  // Equal old texts: the pair given later wins.
  EXPECT_EQ("22", strings::GlobalReplaceSubstrings("aa", {{"a", "1"}, {"a", "2"}}));
  // Replacements are never rescanned.
  EXPECT_EQ("ba", strings::GlobalReplaceSubstrings("ab", {{"a", "b"}, {"b", "a"}}));
  // An empty old text is passed over rather than matched everywhere.
  EXPECT_EQ("abc", strings::GlobalReplaceSubstrings("abc", {{"", "x"}}));
  EXPECT_EQ("", strings::GlobalReplaceSubstrings("", {{"a", "x"}}));

  std::string target = "aaa";
  // This form replaces in place and returns how many replacements it made.
  EXPECT_EQ(1, strings::GlobalReplaceSubstrings({{"aa", "x"}}, &target));
  EXPECT_EQ("xa", target);
  target = "hello";
  const char* const data = target.data();
  EXPECT_EQ(0, strings::GlobalReplaceSubstrings({{"z", "y"}, {"", "q"}}, &target));
  EXPECT_EQ("hello", target);
  EXPECT_EQ(data, target.data());  // Untouched, not rebuilt.
  target = "a.b.c";
  EXPECT_EQ(2, strings::GlobalReplaceSubstrings({{".", "::"}}, &target));
  EXPECT_EQ("a::b::c", target);
}

// Reference: one regular expression alternating the old texts, longest first and, among
// equal texts, the one given later first; each match is replaced by its pair's new text.
TEST(GlobalReplaceSubstringsTest, AgreesWithARegularExpressionOracle) {
  std::mt19937 rng(2024);
  for (int i = 0; i < 2000; ++i) {
    const std::string text = RandomText(&rng, "abc", 14);
    // Old texts are 0 to 3 bytes and may be empty or equal to each other. The second pair's new
    // text is empty, so its matches are deleted.
    const std::string olds[3] = {RandomText(&rng, "ab", 3), RandomText(&rng, "abc", 2),
                                 RandomText(&rng, "ab", 2)};
    const std::string news[3] = {"<1>", "", "<3>"};

    std::vector<int> order;
    // Walking k downward puts later pairs first, and the stable sort by length keeps that order
    // among equal lengths. For olds {"a","ab","a"} the order is 1, 2, 0 and the pattern is
    // "(ab)|(a)|(a)", so a lone "a" sets group 2 and gets news[2].
    for (int k = 2; k >= 0; --k) {
      if (!olds[k].empty()) order.push_back(k);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](int x, int y) { return olds[x].size() > olds[y].size(); });
    std::string want;
    int want_count = 0;
    if (order.empty()) {
      want = text;
    } else {
      std::string pattern;
      // Old texts hold only a, b and c, so they need no escaping. Each alternative has its own
      // group, so a match can be traced back to its pair.
      for (int k : order) pattern += (pattern.empty() ? "(" : "|(") + olds[k] + ")";
      const std::regex re(pattern);
      size_t pos = 0;
      for (auto it = std::sregex_iterator(text.begin(), text.end(), re);
           it != std::sregex_iterator(); ++it) {
        // Copies the unmatched text between the previous match and this one.
        want.append(text, pos, it->position() - pos);
        for (size_t g = 0; g < order.size(); ++g) {
          // Only the alternative that matched has its group set, so exactly one new text is
          // appended.
          if ((*it)[g + 1].matched) want += news[order[g]];
        }
        // Every old text in the pattern is non-empty, so each match moves pos forward.
        pos = it->position() + it->length();
        ++want_count;
      }
      want.append(text, pos, std::string::npos);
    }

    SCOPED_TRACE(text + " / " + olds[0] + " " + olds[1] + " " + olds[2]);
    const std::string got = strings::GlobalReplaceSubstrings(
        text, {{olds[0], news[0]}, {olds[1], news[1]}, {olds[2], news[2]}});
    ASSERT_EQ(want, got);
    std::string target = text;
    // The counting form must report one replacement per match of the pattern.
    ASSERT_EQ(want_count,
              strings::GlobalReplaceSubstrings(
                  {{olds[0], news[0]}, {olds[1], news[1]}, {olds[2], news[2]}}, &target));
    ASSERT_EQ(want, target);
  }
}

}  // namespace
