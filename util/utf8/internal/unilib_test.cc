/*
 * Tests the UniLib functions declared in unilib.h with fixed cases, randomized comparisons and
 * death checks. A LogCapture collects log records for its scope, so tests can require no record
 * for valid input and exactly one ERROR record per conversion call on invalid input. Two tests
 * send generated texts to lumenta_test::PythonMap with a small Python function; after checking
 * that the sizes match, each returned entry is compared with the UniLib result for the text at the
 * same index. Every random generator has a fixed seed, so each run sees the same inputs.
 */
#include "util/utf8/internal/unilib.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "strings/cord.h"
#include "strings/escaping.h"
#include "util/testing/log_capture.h"
#include "util/testing/python_oracle.h"
#include "util/utf8/internal/offsetmap.h"

namespace {

using lumenta_test::LogCapture;

// Each case folds a whole string through the std::string overload, including the empty string,
// which must fold to an empty string.
TEST(UniLibFoldTest, FoldsWholeTextsCharacterByCharacter) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"Stra\xC3\x9F"
       "e",
       "strasse"},
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x83"},  // every sigma to U+03C3
      {"\xC4\xB0", "i\xCC\x87"},
      {"\xE1\xBA\x9E", "ss"},
      {"\xE2\x84\xAA", "k"},
      {"\xCE\x90", "\xCE\xB9\xCC\x88\xCC\x81"},
      {"Caf\xC3\x89 MIT Milch", "caf\xC3\xA9 mit milch"},
      {"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",
       "\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"},
      {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"\xED\x95\x9C\xEA\xB5\xAD", "\xED\x95\x9C\xEA\xB5\xAD"},  // Hangul: ED leads, valid
  };
  // The capture spans the whole loop, so an "Invalid UTF-8" record from any case fails the final
  // check.
  LogCapture log;
  for (const auto& c : cases) {
    EXPECT_EQ(c.out, UniLib::ToFolded(c.in));
  }
  EXPECT_TRUE(log.records().empty());
}

// The string form has to enlarge its output when the result outgrows the first guess; the 300-byte
// case needs no growth, because each folded capital keeps its one-byte length.
TEST(UniLibFoldTest, GrowsItsBufferUntilEverythingFits) {
  // 300 capitals: one buffer on the heap.
  EXPECT_EQ(std::string(300, 'q'), UniLib::ToFolded(std::string(300, 'Q')));
  // U+0390 folds from 2 bytes to 6: far longer than len + len / 16 + 8.
  for (int n : {1, 5, 40, 200, 1000}) {
    std::string in, want;
    for (int i = 0; i < n; ++i) {
      in += "\xCE\x90";
      want += "\xCE\xB9\xCC\x88\xCC\x81";
    }
    // Both string overloads, std::string and pointer with length, must agree at every size.
    EXPECT_EQ(want, UniLib::ToFolded(in)) << n;
    EXPECT_EQ(want, UniLib::ToFolded(in.data(), in.size())) << n;
  }
}

// The escaped field is the expected log text after "Invalid UTF-8: ": every byte of the input,
// with the bad ones as lowercase \x escapes. Every bad byte becomes one space, so "a\xE2\x82"
// gives "a" and two spaces.
TEST(UniLibFoldTest, RepairsAndLogsInvalidInput) {
  const struct {
    std::string in;
    std::string out;
    std::string escaped;
  } cases[] = {
      {"a\xFF"
       "b",
       "a b", "a\\xff\\x62"},  // a hex digit after an escape is escaped
      {"a\xE2\x82", "a  ", "a\\xe2\\x82"},
      {"\xED\xA0\x80", "   ", "\\xed\\xa0\\x80"},
      {"A\xC0\x80Z", "a  z", "A\\xc0\\x80Z"},
  };
  // Ill-formed bytes found only after the buffer had to grow.
  std::string long_in, long_out;
  // 100 copies give a 600-byte result before the bad byte is reached, so the repair also has to
  // work after the output has grown.
  for (int i = 0; i < 100; ++i) {
    long_in += "\xCE\x90";
    long_out += "\xCE\xB9\xCC\x88\xCC\x81";
  }
  long_in += "\xFF";
  long_out += " ";
  {
    LogCapture log;
    EXPECT_EQ(long_out, UniLib::ToFolded(long_in));
    EXPECT_EQ(1u, log.records().size());
  }
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(c.out, UniLib::ToFolded(c.in));
    // ASSERT stops the case before records()[0] is read from an empty list.
    ASSERT_EQ(1u, log.records().size());
    EXPECT_EQ(ANDROID_LOG_ERROR, log.records()[0].prio);
    EXPECT_EQ("native", log.records()[0].tag);
    EXPECT_EQ("Invalid UTF-8: " + c.escaped, LogCapture::Message(log.records()[0]));
  }
}

// consumed counts every source byte, including the repaired one, so offsets in the caller's input
// stay valid.
TEST(UniLibFoldTest, BufferFormsKeepCountsAlignedWithTheInput) {
  char dst[16];
  int consumed, written;
  LogCapture log;
  UniLib::ToFolded(
      "AB\xFF"
      "CD",
      5, dst, sizeof(dst), &consumed, &written);
  EXPECT_EQ(5, consumed);
  EXPECT_EQ("ab cd", std::string(dst, written));
  EXPECT_EQ(1u, log.records().size());
  // A destination too small converts what fits.
  UniLib::ToFolded("\xCE\x90\xCE\x90", 4, dst, 8, &consumed, &written);
  EXPECT_EQ(2, consumed);
  EXPECT_EQ(6, written);
}

// Mappings are one character to one character: ToUpper keeps the sharp s, which has no
// single-character uppercase, while the ASCII string uppercases as usual.
TEST(UniLibCaseTest, SimpleMappings) {
  EXPECT_EQ("i", UniLib::ToLower(std::string("\xC4\xB0")));
  EXPECT_EQ("hello \xC3\xA9t\xC3\xA9", UniLib::ToLower(std::string("HELLO \xC3\x89T\xC3\x89")));
  EXPECT_EQ("\xC3\x9F", UniLib::ToUpper(std::string("\xC3\x9F")));
  EXPECT_EQ("STRASSE", UniLib::ToUpper(std::string("strasse")));
  // ToTitle maps every character, so all of "hello world" comes back capitalized, and both
  // characters of the 4-byte case map to the same 2-byte form.
  EXPECT_EQ("HELLO WORLD", UniLib::ToTitle("hello world", 11));
  EXPECT_EQ("\xC7\x85\xC7\x85", UniLib::ToTitle("\xC7\x84\xC7\x86", 4));
  // Halfwidth katakana: joined with their sound marks only when asked.
  const std::string data = "\xEF\xBE\x83\xEF\xBE\x9E\xEF\xBD\xB0\xEF\xBE\x80";
  EXPECT_EQ("\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF",
            UniLib::ToLowerHack(data.data(), data.size(), true));
  EXPECT_EQ(data, UniLib::ToLowerHack(data.data(), data.size(), false));
  // Fullwidth letters and digits become lowercase ASCII whatever halfwidth_kana is; the input is 3
  // + 2 + 3 = 8 bytes.
  EXPECT_EQ("abc1", UniLib::ToLowerHack("\xEF\xBC\xA1"
                                        "bC\xEF\xBC\x91",
                                        8, false));
  // Lengthening characters still convert whole: U+023A becomes U+2C65.
  std::string many, want;
  // 100 two-byte characters become 300 bytes, so both ToLower and ToLowerHack must grow past the
  // input length.
  for (int i = 0; i < 100; ++i) {
    many += "\xC8\xBA";
    want += "\xE2\xB1\xA5";
  }
  EXPECT_EQ(want, UniLib::ToLower(many));
  EXPECT_EQ(want, UniLib::ToLowerHack(many.data(), many.size(), false));
}

// Every string-form conversion repairs the same byte to a space before converting, so the
// uppercasing conversions turn only the letters around it into capitals.
TEST(UniLibCaseTest, InvalidInputIsRepairedInEveryConversion) {
  const std::string bad = "x\xFFy";
  LogCapture log;
  EXPECT_EQ("x y", UniLib::ToLower(bad));
  EXPECT_EQ("X Y", UniLib::ToUpper(bad));
  EXPECT_EQ("X Y", UniLib::ToTitle(bad.data(), bad.size()));
  EXPECT_EQ("x y", UniLib::ToLowerHack(bad.data(), bad.size(), true));
  EXPECT_EQ("x y", UniLib::FullwidthToHalfwidth(bad.data(), bad.size(), true));
  EXPECT_EQ("x y", UniLib::FullwidthAlphanumToHalfwidth(bad.data(), bad.size()));
  EXPECT_EQ("x y", UniLib::FullwidthKatakanaToHalfwidth(bad.data(), bad.size()));
  EXPECT_EQ("x y", UniLib::UTF8EscapeString(bad));
  // One record per call.
  ASSERT_EQ(8u, log.records().size());
  for (const auto& r : log.records()) EXPECT_EQ("Invalid UTF-8: x\\xffy", LogCapture::Message(r));
}

// The map ties source offsets to output offsets: source 2, the end of the shrunk character, maps
// to output 1; the end, 9, maps to 8; and MapBack(1) returns 2.
TEST(UniLibCaseTest, LowerBufferFormRecordsOffsets) {
  // "İSTANBUL": the first character shrinks from 2 bytes to 1.
  const std::string in = "\xC4\xB0STANBUL";
  char dst[32];
  int consumed, written;
  OffsetMap map;
  UniLib::ToLower(in.data(), in.size(), dst, sizeof(dst), &consumed, &written, &map);
  EXPECT_EQ("istanbul", std::string(dst, written));
  EXPECT_EQ(0, map.MapForward(0));
  EXPECT_EQ(1, map.MapForward(2));
  EXPECT_EQ(8, map.MapForward(9));
  EXPECT_EQ(2, map.MapBack(1));
}

// Six 3-byte fullwidth characters (18 bytes) become six ASCII bytes in both width conversions.
TEST(UniLibWidthTest, ConvertsFullwidthForms) {
  const std::string abc =
      "\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93";
  EXPECT_EQ("ABC123", UniLib::FullwidthToHalfwidth(abc.data(), abc.size(), true));
  EXPECT_EQ("ABC123", UniLib::FullwidthAlphanumToHalfwidth(abc.data(), abc.size()));
  EXPECT_EQ("&lt;", UniLib::FullwidthToHalfwidth("\xEF\xBC\x9C", 3, false));
  EXPECT_EQ("<", UniLib::FullwidthToHalfwidth("\xEF\xBC\x9C", 3, true));
  // Markup grows the text well past its length.
  std::string amps, want;
  for (int i = 0; i < 100; ++i) {
    amps += "x\xEF\xBC\x86";
    want += "x&amp;";
  }
  EXPECT_EQ(want, UniLib::FullwidthToHalfwidth(amps.data(), amps.size(), false));
  // The fullwidth ampersand is no letter.
  EXPECT_EQ(
      "\xEF\xBC\x86"
      "A",
      UniLib::FullwidthAlphanumToHalfwidth("\xEF\xBC\x86\xEF\xBC\xA1", 6));
  // Katakana: GA becomes KA and the voiced mark, 3 bytes to 6.
  EXPECT_EQ("\xEF\xBD\xB6\xEF\xBE\x9E", UniLib::FullwidthKatakanaToHalfwidth("\xE3\x82\xAC", 3));
  // 50 copies of 4 bytes (200) grow to 50 copies of 7 bytes (350).
  std::string ga, half;
  for (int i = 0; i < 50; ++i) {
    ga +=
        "\xE3\x82\xAC"
        "a";
    half +=
        "\xEF\xBD\xB6\xEF\xBE\x9E"
        "a";
  }
  EXPECT_EQ(half, UniLib::FullwidthKatakanaToHalfwidth(ga.data(), ga.size()));
  // A character with no halfwidth form is copied unchanged.
  EXPECT_EQ("\xE3\x83\xB0",
            UniLib::FullwidthKatakanaToHalfwidth("\xE3\x83\xB0", 3));  // no halfwidth WI

  // Buffer forms: the unchanged prefix is copied, the rest converted; a destination shorter
  // than the input converts nothing.
  char dst[32];
  int consumed, written;
  UniLib::FullwidthToHalfwidth("ab\xEF\xBC\x86", 5, dst, sizeof(dst), false, &consumed, &written);
  EXPECT_EQ("ab&amp;", std::string(dst, written));
  EXPECT_EQ(5, consumed);
  UniLib::FullwidthAlphanumToHalfwidth("ab\xEF\xBC\xA1", 5, dst, 4, &consumed, &written);
  EXPECT_EQ(0, consumed);
  EXPECT_EQ(0, written);
  UniLib::FullwidthKatakanaToHalfwidth("\xE3\x82\xAC", 3, dst, 3, &consumed, &written);
  EXPECT_EQ(0, consumed);  // no room for the longer result
}

// 0x10FFFD is valid because only the last two code points of a plane are rejected; 0x1FFFF is the
// last one of plane 1. Tab passes while 0x0B does not.
TEST(UniLibValidityTest, CodePointsAndPrefixes) {
  const struct {
    int c;
    bool valid;
  } code_points[] = {{0x41, true},    {0x0B, false},     {0x09, true},    {0xD800, false},
                     {0xFFFE, false}, {0x110000, false}, {0xFDD0, false}, {0x10FFFD, true},
                     {0x9F, false},   {0xA0, true},      {-1, false},     {0x1FFFF, false}};
  for (const auto& c : code_points) EXPECT_EQ(c.valid, UniLib::IsInterchangeValid(c.c)) << c.c;

  EXPECT_TRUE(UniLib::IsUTF8ValidCodepoint("\xEF\xBF\xBD"));
  EXPECT_FALSE(UniLib::IsUTF8ValidCodepoint("\xED\xA0\x80"));
  EXPECT_FALSE(UniLib::IsUTF8ValidCodepoint(""));
  // Only the leading character is examined, so the bad byte after "a" does not matter, while a
  // truncated first character fails.
  EXPECT_TRUE(UniLib::IsUTF8ValidCodepoint("a\xFF"));  // only the first character counts
  EXPECT_FALSE(UniLib::IsUTF8ValidCodepoint("\xE2\x82"));

  EXPECT_TRUE(UniLib::IsStructurallyValid("\xC3\xA9", 2));
  EXPECT_FALSE(UniLib::IsStructurallyValid(StringPiece("\xC3")));
  // The span stops before the unfinished character and before the surrogate, counting just "a" in
  // both cases.
  EXPECT_EQ(1, UniLib::SpanStructurallyValid("a\xC3", 2));
  EXPECT_EQ(1, UniLib::SpanStructurallyValid(StringPiece("a\xED\xA0\x80")));
  EXPECT_TRUE(UniLib::IsInterchangeValid(StringPiece("tab\there\r\n")));
  EXPECT_FALSE(UniLib::IsInterchangeValid("a\x7F", 2));
  // The span counts the bytes before the first rejected character: 3 and 2 here.
  EXPECT_EQ(3, UniLib::SpanInterchangeValid(StringPiece("abc\xC2\x85")));
  EXPECT_EQ(2, UniLib::SpanInterchangeValid("ab\x01", 3));

  // 0x0C and 0xA0..0xFF are accepted, 0x85 lies in the rejected 0x80..0x9F range, and an empty
  // input counts as valid.
  EXPECT_TRUE(UniLib::IsValidLatin1("a\x0c\xA0\xFF", 4));
  EXPECT_FALSE(UniLib::IsValidLatin1(std::string("\x85")));
  EXPECT_TRUE(UniLib::IsValidLatin1("", 0));
}

// The 7-bit span against a byte-at-a-time reading, over lengths around the 8-byte groups.
TEST(UniLibValidityTest, SevenBitSpanMatchesBytewiseReading) {
  // Lengths run from 0 to 39. Half of the strings are mostly letters with a 1-in-10 alphabet byte,
  // so accepted runs often cross several 8-byte groups; the other half draw only from the
  // alphabet, which mixes accepted bytes with rejected ones next to the limits (0x1F, 0x7F, 0x80).
  std::mt19937 rng(3);
  const unsigned char alphabet[] = {'a',  ' ',  '~',  '\t', '\n', '\x0c', '\r', 0x00,
                                    0x0B, 0x1F, 0x7F, 0x80, 0xFF, 0x20,   0x41};
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    const int len = rng() % 40;
    const bool mostly_good = rng() % 2;
    for (int j = 0; j < len; ++j) {
      s += static_cast<char>(mostly_good && rng() % 10 != 0 ? 'a' + rng() % 26
                                                            : alphabet[rng() % sizeof(alphabet)]);
    }
    // The loop is the reference: it counts leading bytes accepted by the header's rule, one byte
    // at a time.
    int want = 0;
    while (want < len) {
      const unsigned char c = s[want];
      if (!(c == 9 || c == 10 || c == 12 || c == 13 || (c >= 0x20 && c <= 0x7E))) break;
      ++want;
    }
    ASSERT_EQ(want, UniLib::SpanInterchangeValid7BitAscii(s.data(), len));
    ASSERT_EQ(want == len, UniLib::IsInterchangeValid7BitAscii(StringPiece(s)));
  }
}

// The interchange coercion replaces every byte of a rejected character, giving one, two or three
// replacement characters, while the structural coercion leaves 0x0B alone because it is
// well-formed.
TEST(UniLibCoerceTest, InterchangeReplacesEveryByteOfRejectedCharacters) {
  EXPECT_EQ("a?b", UniLib::CoerceToInterchangeValid(StringPiece("a\x0b"
                                                                "b"),
                                                    '?'));
  EXPECT_EQ("a??b", UniLib::CoerceToInterchangeValid(StringPiece("a\xC2\x85"
                                                                 "b"),
                                                     '?'));
  EXPECT_EQ("???x", UniLib::CoerceToInterchangeValid("\xEF\xBF\xBEx", 4, '?'));
  EXPECT_EQ("a?b", UniLib::CoerceToStructurallyValid("a\xFF"
                                                     "b",
                                                     3, '?'));
  EXPECT_EQ(
      "a\x0b"
      "b",
      UniLib::CoerceToStructurallyValid("a\x0b"
                                        "b",
                                        3, '?'));
  std::string s = "\xED\xA0\x80ok";
  UniLib::CoerceToStructurallyValid(&s, '_');
  EXPECT_EQ("___ok", s);
  s = "x\x7Fy";
  UniLib::CoerceToInterchangeValid(&s, ' ');
  EXPECT_EQ("x y", s);
  // The cast selects the std::string* overload; a null string must be left alone without a crash.
  UniLib::CoerceToInterchangeValid(static_cast<std::string*>(nullptr), ' ');
  std::string empty;
  UniLib::CoerceToStructurallyValid(&empty, ' ');
  EXPECT_EQ("", empty);
  char buf[8];
  // The buffer form returns src_bytes, here 3, and repairs the single bad byte.
  EXPECT_EQ(3, UniLib::CoerceToStructurallyValid("a\xC0z", 3, '.', buf, 8));
  EXPECT_EQ("a.z", std::string(buf, 3));
}

// Each death message is the text of the failed check: a destination shorter than the source, or a
// replacement outside 0x20..0x7E.
TEST(UniLibCoerceDeathTest, RefusesShortDestinationAndUnprintableReplacement) {
  char buf[8];
  EXPECT_DEATH(UniLib::CoerceToStructurallyValid("abcd", 4, ' ', buf, 3),
               "Check failed: dst_bytes >= src_bytes ");
  EXPECT_DEATH(UniLib::CoerceToStructurallyValid("abcd", 4, '\x7F', buf, 8),
               "Check failed: replace_char >= 0x20 && replace_char <= 0x7E ");
  EXPECT_DEATH(UniLib::CoerceToInterchangeValid("abcd", 4, ' ', buf, 2),
               "Check failed: dst_bytes >= src_bytes ");
  EXPECT_DEATH(UniLib::CoerceToInterchangeValid("abcd", 4, '\x80', buf, 8),
               "Check failed: replace_char >= 0x20 && replace_char <= 0x7E ");
}

TEST(UniLibEscapeTest, EscapesByCharacter) {
  EXPECT_EQ("\\n\\\"\\u00E9", UniLib::UTF8EscapeString(StringPiece("\n\"\xC3\xA9")));
  EXPECT_EQ("\\U0001F600", UniLib::UTF8EscapeString("\xF0\x9F\x98\x80", 4));
  EXPECT_EQ("a\\t\\r\\'\\\\\\u007F\\u0000",
            UniLib::UTF8EscapeString(StringPiece("a\t\r'\\\x7F\0", 7)));
  EXPECT_EQ("", UniLib::UTF8EscapeString(StringPiece("")));

  char dst[16];
  int consumed = -1, written = -1;
  // The 6-byte escape does not fit in 5 bytes, so nothing is consumed or written.
  UniLib::UTF8EscapeString("\xC3\xA9", 2, dst, 5, &consumed, &written);
  EXPECT_EQ(0, consumed);
  EXPECT_EQ(0, written);
  // "ab" needs 2 bytes and the escape 6 more; 8 > 7, so only "ab" is written.
  UniLib::UTF8EscapeString(
      "ab\xC3\xA9"
      "c",
      5, dst, 7, &consumed, &written);
  EXPECT_EQ(2, consumed);
  EXPECT_EQ("ab", std::string(dst, written));
  UniLib::UTF8EscapeString(
      "ab\xC3\xA9"
      "c",
      5, dst, 8, &consumed, &written);
  EXPECT_EQ(4, consumed);
  EXPECT_EQ("ab\\u00E9", std::string(dst, written));
  UniLib::UTF8EscapeString("abc", 3, dst, 0, &consumed, &written);
  EXPECT_EQ(0, consumed);
  EXPECT_EQ(0, written);
}

// Python's unicode_escape writes the same escapes for non-ASCII characters (lowercase hex).
TEST(UniLibEscapeTest, MatchesPythonForNonAscii) {
  // Each text holds 0 to 7 characters: one in four is supplementary (0x10000..0x10FFFF), the rest
  // lie in 0xA0..0xD09F, below the surrogates, so every generated text is valid.
  std::mt19937 rng(11);
  std::vector<std::string> texts;
  for (int i = 0; i < 300; ++i) {
    std::u32string cps;
    std::string t;
    for (int j = rng() % 8; j > 0; --j) {
      int c = rng() % 4 == 0 ? 0x10000 + rng() % 0x100000 : 0xA0 + rng() % 0xD000;
      char buf[4];
      int n;
      // The encoder writes 2, 3 or 4 bytes by range, with the lead byte marking the length and six
      // payload bits per continuation byte.
      if (c < 0x800) {
        buf[0] = 0xC0 | (c >> 6);
        buf[1] = 0x80 | (c & 0x3F);
        n = 2;
      } else if (c < 0x10000) {
        buf[0] = 0xE0 | (c >> 12);
        buf[1] = 0x80 | ((c >> 6) & 0x3F);
        buf[2] = 0x80 | (c & 0x3F);
        n = 3;
      } else {
        buf[0] = 0xF0 | (c >> 18);
        buf[1] = 0x80 | ((c >> 12) & 0x3F);
        buf[2] = 0x80 | ((c >> 6) & 0x3F);
        buf[3] = 0x80 | (c & 0x3F);
        n = 4;
      }
      t.append(buf, n);
    }
    texts.push_back(t);
  }
  const std::vector<std::string> want = lumenta_test::PythonMap(
      "import re\n"
      "def escape(t):\n"
      "    e = t.decode('utf-8').encode('unicode_escape').decode('ascii')\n"
      "    e = re.sub(r'\\\\x([0-9a-f]{2})', lambda m: '\\\\u00' + m.group(1), e)\n"
      "    e = re.sub(r'\\\\[uU][0-9a-f]+', lambda m: m.group(0)[:2] + m.group(0)[2:].upper(), e)\n"
      "    return e.encode()\n",
      "escape", texts);
  ASSERT_EQ(texts.size(), want.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(want[i], UniLib::UTF8EscapeString(StringPiece(texts[i])));
  }
}

// Stray continuation bytes count for nothing: two of them give 0, and a trailing one after a
// 2-byte character gives 2.
TEST(UniLibBytesTest, CompleteCharLengthAndCharEqual) {
  const struct {
    std::string s;
    int len;
  } cases[] = {{"abc", 3}, {"a\xE2\x82", 1},    {"a\xE2\x82\xAC", 4},   {"\x80\x80", 0},
               {"", 0},    {"\xC3\xA9\x80", 2}, {"\xF0\x9F\x98\x80", 4}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.len, UniLib::CompleteCharLength(c.s.data(), c.s.size())) << c.s;
  }
  // A negative length yields 0.
  EXPECT_EQ(0, UniLib::CompleteCharLength("abc", -1));
  EXPECT_TRUE(UniLib::UTF8CharEqual("\xC3\xA9xyz",
                                    "\xC3\xA9"
                                    "abc"));
  EXPECT_FALSE(UniLib::UTF8CharEqual("\xC3\xA9", "\xC3\xA8"));
  // Only a's character is compared, so "ab" and "ac" match on their first byte.
  EXPECT_TRUE(UniLib::UTF8CharEqual("ab", "ac"));
}

// The release callback does nothing: the fragments point into strings that outlive the Cords built
// from them.
void KeepBytes(void*) {}

// A Cord whose fragments are the text cut at random points (one EXTERNAL node each, over the
// caller's bytes), so characters are split across fragments.
Cord RandomFragments(const std::string& text, std::mt19937* rng) {
  Cord cord;
  size_t start = 0;
  while (start < text.size()) {
    // Fragments are 1 to 6 bytes, the last one whatever remains.
    const size_t n = std::min<size_t>(text.size() - start, 1 + (*rng)() % 6);
    cord.AppendExternalMemory(StringPiece(text.data() + start, n), nullptr, KeepBytes);
    start += n;
  }
  return cord;
}

// Python's strict UTF-8 decoder is the reference: it refuses exactly the ill-formed
// sequences and the surrogates.
TEST(UniLibCordTest, StructuralValidityMatchesPythonOverRandomFragmentations) {
  // The first five pieces are drawn two thirds of the time; the others join in the remaining
  // draws.
  const char* pieces[] = {"a",
                          "\xC3\xA9",
                          "\xE2\x82\xAC",
                          "\xF0\x9F\x98\x80",
                          "\xED\x9F\xBF",
                          "\xED\xA0\x80",
                          "\xC0\x80",
                          "\xF4\x90\x80\x80",
                          "\xE2\x82",
                          "\x80",
                          "\xFF",
                          "\xEF\xBF\xBF"};
  std::mt19937 rng(17);
  // The starting texts are empty, a lone lead byte and a character cut short at the end.
  std::vector<std::string> texts = {"", "\xE2", "abc\xF0\x9F\x98"};
  for (int i = 0; i < 400; ++i) {
    std::string t;
    const int n = rng() % 30;
    for (int j = 0; j < n; ++j) {
      // Mostly valid pieces, so that some long texts stay valid.
      t += pieces[rng() % 3 == 0 ? rng() % 12 : rng() % 5];
    }
    texts.push_back(t);
  }
  const std::vector<std::string> valid = lumenta_test::PythonMap(
      "def valid(t):\n"
      "    try:\n"
      "        t.decode('utf-8', 'strict')\n"
      "        return b'1'\n"
      "    except UnicodeDecodeError:\n"
      "        return b'0'\n",
      "valid", texts);
  ASSERT_EQ(texts.size(), valid.size());
  int valid_count = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    valid_count += valid[i] == "1";
    for (int trial = 0; trial < 4; ++trial) {
      // Trial 0 tests a flat Cord, the other three random fragmentations of the same bytes.
      const Cord cord = trial == 0 ? Cord(StringPiece(texts[i])) : RandomFragments(texts[i], &rng);
      ASSERT_EQ(UniLib::CordIsStructurallyValid(cord), valid[i] == "1")
          << strings::CHexEscape(texts[i]) << " trial " << trial;
    }
  }
  // Requiring more than 50 valid texts makes sure the true result is tested often, not just
  // rejections.
  EXPECT_GT(valid_count, 50);
}

// The 3-byte character is split 1 + 2 across the two fragments; dropping the last byte leaves it
// unfinished, and an empty Cord is valid.
TEST(UniLibCordTest, CharacterSplitAcrossFragmentsAndCordEndingInsideOne) {
  const std::string euro = "x\xE2\x82\xAC";
  Cord split;
  split.AppendExternalMemory(StringPiece(euro.data(), 2), nullptr, KeepBytes);
  split.AppendExternalMemory(StringPiece(euro.data() + 2, 2), nullptr, KeepBytes);
  EXPECT_TRUE(UniLib::CordIsStructurallyValid(split));
  Cord cut = split;
  cut.RemoveSuffix(1);
  EXPECT_FALSE(UniLib::CordIsStructurallyValid(cut));
  EXPECT_TRUE(UniLib::CordIsStructurallyValid(Cord()));
}

}  // namespace
