/*
 * Exercises the table-driven UTF-8 engine declared in the header: the scans, coercion, the replace
 * drivers and single passes, property lookups and the two-byte engine. The small helpers run a
 * replace function into a buffer with one guard byte and gather its code, output, consumed,
 * written and change counts into a ReplaceResult, so most tests compare whole results. Some tests
 * check against a Python oracle run over seeded random texts, or against converting one character
 * at a time, rather than against pinned outputs. The last part builds tables in memory (property
 * tables, a remap machine, and WideMachine, which rewrites a one-byte machine in the two-byte
 * layout) to reach features that no generated machine uses.
 */
#include "util/utf8/internal/utf8statetable.h"

#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "util/testing/python_oracle.h"
#include "util/utf8/internal/offsetmap.h"

namespace {

// Renders each byte as two uppercase hex digits and a space for failure messages, since most test
// texts are not printable. buf holds the three characters of "%02X " plus the terminator, so
// snprintf never truncates.
std::string Hex(const std::string& s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    snprintf(buf, sizeof(buf), "%02X ", c);
    out += buf;
  }
  return out;
}

// Holds every output of a replace function; out keeps only the bytes reported as written, so bytes
// the function left alone never enter a comparison.
struct ReplaceResult {
  int code;
  std::string out;
  int consumed;
  int written;
  int changes;
};

// Runs a replace function with room for `room` bytes (default: four times the input).
template <typename F>
ReplaceResult RunReplace(F f, const std::string& src, int room = -1) {
  // The default room is four times the source plus 16, e.g. 10 source bytes get 56; the extra 16
  // keeps room above zero for an empty source.
  if (room < 0) room = 4 * static_cast<int>(src.size()) + 16;
  // One guard byte past room is filled with 0x55; the check after the call fails if the function
  // writes past dst_len.
  std::vector<char> dst(room + 1, '\x55');
  ReplaceResult r;
  r.code = f(StringPiece(src), dst.data(), room, &r.consumed, &r.written, &r.changes);
  r.out.assign(dst.data(), r.written);
  EXPECT_EQ('\x55', dst[room]) << "wrote past the destination";
  return r;
}

// Runs the folding driver, which converts ASCII runs a word at a time.
ReplaceResult Fold(const std::string& s, int room = -1) {
  return RunReplace(UTF8ToFoldedReplace, s, room);
}

// Calls the generic engine on any machine directly; step selects the single pass, which may stop
// with 253, instead of the form that loops until anything else is returned.
ReplaceResult Machine(const UTF8StateMachineObj* st, const std::string& s, bool plain_text,
                      int room = -1, OffsetMap* map = nullptr, bool step = false) {
  return RunReplace(
      [&](const StringPiece& src, char* dst, int n, int* c, int* w, int* ch) {
        return step ? UTF8GenericReplaceStep(st, src, dst, n, plain_text, c, w, ch, map)
                    : UTF8GenericReplace(st, src, dst, n, plain_text, c, w, ch, map);
      },
      s, room);
}

// The two flags choose among three machines (simple_only wins over halfwidth_kana), so tests can
// reach each through the driver.
ReplaceResult Lower(const std::string& s, bool simple_only, bool halfwidth_kana, int room = -1,
                    OffsetMap* map = nullptr) {
  return RunReplace(
      [&](const StringPiece& src, char* dst, int n, int* c, int* w, int* ch) {
        return UTF8ToLowerReplace(src, dst, n, c, w, ch, simple_only, halfwidth_kana, map);
      },
      s, room);
}

// ---------------------------------------------------------------------------------------
// Scans.

TEST(Utf8ScanTest, StructuralSpanStopsAtFirstIllFormedCharacter) {
  // An empty text spans 0; a character cut off by the end stops at its lead, so "a\xE3\x81" spans
  // 1; the 16-byte ASCII prefixes cross two 8-byte groups before the stop. The NUL case is built
  // with an explicit length so the zero byte is part of the text, and its span of 3 shows that NUL
  // is accepted.
  const struct {
    std::string text;
    int span;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"a\xE3\x81", 1},
      {"\xC0\x80", 0},
      {"\xED\xA0\x80", 0},
      {"\xEF\xBF\xBF", 3},
      {"\xF4\x90\x80\x80", 0},
      {"\xF4\x8F\xBF\xBF", 4},
      {"0123456789abcdef\xC3\xA9xyz", 21},
      {"0123456789abcdef\xC3", 16},
      {"0123456789abcdef\xC3"
       "0123456789",
       16},  // a lead byte followed by ASCII
      {"\xE2\x82\xAC\xE2\x82\xAC\x80", 6},
      {std::string("a\0b", 3), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.text));
    // The dedicated span function and the generic scan over kUtf8StructurallyValid must report the
    // same span for every case.
    EXPECT_EQ(c.span, UTF8SpnStructurallyValid(c.text));
    // Preset to -1 so a scan that never stores the length fails the comparison.
    int consumed = -1;
    UTF8GenericScan(&kUtf8StructurallyValid, c.text, &consumed);
    EXPECT_EQ(c.span, consumed);
  }
}

// Each case is run through both the plain and the fast-ASCII scan, which must agree on code and
// position. The cases separate 242 (well-formed but not accepted, e.g. the surrogate the header
// says gives 242) from 240 (0xFF or a character cut off by the end), and the 0x7F after 16 plain
// bytes checks that the reject is reported at byte 16.
TEST(Utf8ScanTest, ExitCodesTellRejectFromIllFormed) {
  const struct {
    const UTF8StateMachineObj* st;
    std::string text;
    int code;
    int consumed;
  } cases[] = {
      {&kUtf8StructurallyValid, "abc", kExitOK, 3},
      {&kUtf8StructurallyValid, "ab\xED\xA0\x80", kExitReject, 2},
      {&kUtf8StructurallyValid, "ab\xFF", kExitIllegalStructure, 2},
      {&kUtf8StructurallyValid, "ab\xE3\x81", kExitIllegalStructure, 2},
      {&kUtf8InterchangeValid,
       "a\x0b"
       "b",
       kExitReject, 1},
      {&kUtf8InterchangeValid, "a\r\nb", kExitOK, 4},
      {&kUtf8InterchangeValid, "\xC2\x85", kExitReject, 0},
      {&kUtf8InterchangeValid, "abcdefghijklmnop\x7F", kExitReject, 16},
      {&kUtf8InterchangeValid, "x\xEF\xBF\xBE", kExitReject, 1},
      {&kUtf8InterchangeValid, "x\xF4\x8F\xBF\xBF", kExitReject, 1},
      {&kUtf8InterchangeValid, "x\xEF\xB7\x90", kExitReject, 1},  // U+FDD0
      {&kUtf8InterchangeValid, "x\xEF\xB7\xB0", kExitOK, 4},      // U+FDF0
      {&kUtf8InterchangeValid,
       "tab\tform\x0c"
       "feed",
       kExitOK, 13},
      {&kUtf8FullwidthScan, "ab\xEF\xBC\xA1", kExitReject, 2},   // U+FF21
      {&kUtf8FullwidthAlnumScan, "ab\xEF\xBC\x86", kExitOK, 5},  // U+FF06 is no letter
      {&kUtf8FullwidthKanaScan, "\xE3\x82\xAB\xE3\x82\xAC", kExitReject, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.text));
    int consumed = -1;
    EXPECT_EQ(c.code, UTF8GenericScan(c.st, c.text, &consumed));
    EXPECT_EQ(c.consumed, consumed);
    // Reset so the fast scan has to store its own value rather than pass on the first one.
    consumed = -1;
    EXPECT_EQ(c.code, UTF8GenericScanFastAscii(c.st, c.text, &consumed));
    EXPECT_EQ(c.consumed, consumed);
  }
}

// Python's strict decoder reports where the first ill-formed sequence starts.
TEST(Utf8ScanTest, StructuralSpanMatchesPythonOnRandomText) {
  // A fixed seed makes the random texts the same on every run, so a failure can be reproduced.
  std::mt19937 rng(20240605);
  // Mixes well-formed characters, stray continuation bytes, leads with too few continuations and a
  // 10-byte ASCII run, so the spans stop in every kind of place.
  const char* pieces[] = {"a",
                          "Z",
                          " ",
                          "\xC3\xA9",
                          "\xE2\x82\xAC",
                          "\xF0\x9F\x98\x80",
                          "\x80",
                          "\xBF",
                          "\xC0",
                          "\xC1\xBF",
                          "\xC2",
                          "\xE0\x80",
                          "\xE0\xA0",
                          "\xED\xA0\x80",
                          "\xED\x9F\xBF",
                          "\xEF\xBF\xBF",
                          "\xF0\x8F",
                          "\xF4\x90",
                          "\xF4\x8F\xBF\xBF",
                          "\xF5",
                          "\xFF",
                          "0123456789"};
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) {
    std::string t;
    // Each text takes 0 to 11 pieces.
    const int n = rng() % 12;
    for (int j = 0; j < n; ++j) t += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
    // One text in four also gets up to 19 random bytes appended, reaching byte values the piece
    // list lacks.
    if (rng() % 4 == 0) {
      for (int j = rng() % 20; j > 0; --j) t += static_cast<char>(rng());
    }
    texts.push_back(t);
  }
  // For each text the oracle returns, as decimal text, the full length when Python's strict UTF-8
  // decoder accepts it or else the start of the first decode error; that decoder also rejects
  // encoded surrogates, as the span does.
  const std::vector<std::string> spans = lumenta_test::PythonMap(
      "def valid_span(t):\n"
      "    try:\n"
      "        t.decode('utf-8'); n = len(t)\n"
      "    except UnicodeDecodeError as e:\n"
      "        n = e.start\n"
      "    return str(n).encode()\n",
      "valid_span", texts);
  // ASSERT rather than EXPECT, so a count mismatch stops before the loop indexes spans.
  ASSERT_EQ(texts.size(), spans.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(std::stoi(spans[i]), UTF8SpnStructurallyValid(texts[i])) << Hex(texts[i]);
  }
}

// Every byte of an ill-formed sequence becomes one replacement byte; Python's
// surrogateescape handler escapes exactly those bytes, one escape each.
TEST(Utf8CoerceTest, ReplacesExactlyTheBytesPythonEscapes) {
  // Every byte of a bad sequence becomes one replacement: the 3-byte surrogate after "a" gives
  // three spaces and the cut-off pair after "xy" gives two.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"a\xFF"
       "b",
       "a b"},
      {"a\xED\xA0\x80", "a   "},
      {"xy\xE3\x81", "xy  "},
      {"", ""},
      {"\xC3\xA9", "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    // Coercion writes exactly src.size() bytes, so a buffer of the same size holds the whole
    // result.
    std::string dst(c.in.size(), '\0');
    UTF8CoerceToStructurallyValid(c.in, &dst[0], ' ');
    EXPECT_EQ(c.out, dst) << Hex(c.in);
    std::string in_place = c.in;
    // Source and destination are the same buffer, which the header allows.
    UTF8CoerceToStructurallyValid(in_place, &in_place[0], ' ');
    EXPECT_EQ(c.out, in_place);
  }

  std::mt19937 rng(7);
  std::vector<std::string> texts;
  for (int i = 0; i < 2000; ++i) {
    std::string t;
    // Each text has 0 to 23 bytes; kinds 2 and 3 both give printable ASCII (0x20..0x7E), so about
    // half the bytes are ASCII, a quarter are 0x80..0xFF and a quarter are 0xC0..0xFF.
    for (int j = rng() % 24; j > 0; --j) {
      const int kind = rng() % 4;
      if (kind == 0) {
        t += static_cast<char>(0x80 | (rng() & 0x7F));
      } else if (kind == 1) {
        t += static_cast<char>(0xC0 | (rng() & 0x3F));
      } else {
        t += static_cast<char>(0x20 + rng() % 0x5F);
      }
    }
    texts.push_back(t);
  }
  // surrogateescape turns each byte it cannot decode into one character in U+DC80..U+DCFF, and the
  // join swaps each of those for '?', so the expected text has one '?' for each byte coercion must
  // replace and the same length as the input.
  const std::vector<std::string> want = lumenta_test::PythonMap(
      "def coerced(t):\n"
      "    s = t.decode('utf-8', 'surrogateescape')\n"
      "    s = ''.join('?' if 0xDC80 <= ord(ch) <= 0xDCFF else ch for ch in s)\n"
      "    return s.encode('utf-8')\n",
      "coerced", texts);
  ASSERT_EQ(texts.size(), want.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    std::string dst(texts[i].size(), '\0');
    UTF8CoerceToStructurallyValid(texts[i], &dst[0], '?');
    ASSERT_EQ(want[i], dst) << Hex(texts[i]);
  }
}

TEST(Utf8CoerceTest, OverlappingDestinationIsMovedFirst) {
  // The literal is split because a hex escape takes every following hex digit, and "b" would
  // otherwise join the "\xFF".
  char buf[] =
      "..a\xFF"
      "b";
  // The source begins two bytes into buf and the destination is buf itself, so each output byte
  // lands two bytes before the byte being read.
  char* out = UTF8CoerceToStructurallyValid(StringPiece(buf + 2, 3), buf, '_');
  // The return value is the destination pointer.
  EXPECT_EQ(buf, out);
  EXPECT_EQ("a_b", std::string(buf, 3));
}

// ---------------------------------------------------------------------------------------
// Replaces.

TEST(Utf8ReplaceTest, FoldingPinnedExamples) {
  // The capital S and the 2-byte sharp s are the only changed characters: 7 bytes in, 7 out
  // ("strasse"), 2 changes.
  ReplaceResult r = Fold(
      "Stra\xC3\x9F"
      "e");
  EXPECT_EQ(kExitOK, r.code);
  EXPECT_EQ("strasse", r.out);
  EXPECT_EQ(7, r.consumed);
  EXPECT_EQ(2, r.changes);

  // Full folding of U+0130 yields two characters, i and a combining mark, unlike the simple
  // lowercase tested further down.
  r = Fold("\xC4\xB0");
  EXPECT_EQ("i\xCC\x87", r.out);

  r = Fold("ABCdefgh");
  EXPECT_EQ(kExitOK, r.code);
  EXPECT_EQ(8, r.consumed);
  EXPECT_EQ("abcdefgh", r.out);
  // Only A, B and C change; lowercase letters are copied and not counted.
  EXPECT_EQ(3, r.changes);

  // The machine alone hands ASCII back at the fourth plain byte in a row.
  r = Machine(&kUtf8Fold, "ABCdefgh", false, -1, nullptr, /*step=*/true);
  // A single pass hands back at the fourth unchanged ASCII byte in a row: d, e and f are copied,
  // so it stops at g with 6 consumed and "abcdef" written.
  EXPECT_EQ(kExitDoAgain, r.code);
  EXPECT_EQ(6, r.consumed);
  EXPECT_EQ("abcdef", r.out);
  r = Machine(&kUtf8Fold,
              "\xC3\xA9"
              "abcd",
              false, -1, nullptr, true);
  EXPECT_EQ(kExitDoAgain, r.code);
  // The 2-byte character does not count toward the run; a, b and c do, so the pass stops at d with
  // 5 consumed.
  EXPECT_EQ(5, r.consumed);
  // Without step the engine loops past each 253 and finishes the text.
  r = Machine(&kUtf8Fold, "ABCdefgh", false);
  EXPECT_EQ(kExitOK, r.code);
  EXPECT_EQ("abcdefgh", r.out);

  // Title and uppercase tables never hand back.
  r = Machine(&kUtf8Upper, "hello world", false, -1, nullptr, true);
  // Eleven ASCII bytes in one pass end with 241, showing kUtf8Upper never hands back.
  EXPECT_EQ(kExitOK, r.code);
  EXPECT_EQ("HELLO WORLD", r.out);
}

TEST(Utf8ReplaceTest, FoldingChangesLengthsBothWays) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"\xE2\x84\xAA", "k"},                     // U+212A KELVIN SIGN, 3 bytes to 1
      {"\xCE\x90", "\xCE\xB9\xCC\x88\xCC\x81"},  // U+0390, 2 bytes to 6
      {"\xE1\xBA\x9E", "ss"},                    // U+1E9E
      {"\xE1\xBE\x80", "\xE1\xBC\x80\xCE\xB9"},  // U+1F80
      {"\xC7\x84\xC7\x85\xC7\x86", "\xC7\x86\xC7\x86\xC7\x86"},
      {"\xC8\xBA", "\xE2\xB1\xA5"},  // U+023A, 2 bytes to 3
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x83"},
      {"\xEA\xAD\xB0", "\xE1\x8E\xA0"},  // small Cherokee folds to the capital
      {"\xE1\x8E\xA0", "\xE1\x8E\xA0"},
      {"\xE1\xB2\x80", "\xE1\xB2\x80"},          // U+1C80 is later than 8.0
      {"\xF0\x9E\xA4\x80", "\xF0\x9E\xA4\x80"},  // U+1E900 likewise
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret
      {"\xED\xA0\x80", "\xED\xA0\x80"},          // a surrogate passes unchanged
  };
  // Every case must end with 241 and consume all input whether its output is shorter, longer or
  // the same; characters later than the machines' Unicode data and the surrogate come out
  // unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.in));
    const ReplaceResult r = Fold(c.in);
    EXPECT_EQ(kExitOK, r.code);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(static_cast<int>(c.in.size()), r.consumed);
  }
}

TEST(Utf8ReplaceTest, IllFormedInputStopsAtItsLeadByte) {
  const struct {
    const UTF8StateMachineObj* st;
    std::string in;
    int consumed;
    std::string out;
  } cases[] = {
      {&kUtf8Fold,
       "AB\xFF"
       "CD",
       2, "ab"},
      {&kUtf8Fold, "AB\xC3", 2, "ab"},
      {&kUtf8Fold,
       "AB\xE2\x82"
       "A",
       2, "ab"},
      {&kUtf8Fold, "\xC3\x89\xE2\x84", 2, "\xC3\xA9"},
      {&kUtf8Lower, "x\x80", 1, "x"},
      {&kUtf8Upper, "x\xE0\x80\x80", 1, "X"},
      {&kUtf8FullwidthReplace, "\xEF\xBC\xA1\xF8", 3, "A"},
      {&kUtf8FullwidthKanaReplace, "\xC0\xAF", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.in));
    // plain_text is true throughout; it only affects characters with a markup form, not where
    // ill-formed input stops.
    const ReplaceResult r = Machine(c.st, c.in, true);
    // The output holds only the characters before the bad one, and consumed points at its lead:
    // after the 2-byte capital in "\xC3\x89\xE2\x84", the cut-off pair stops the pass at 2.
    EXPECT_EQ(kExitIllegalStructure, r.code);
    EXPECT_EQ(c.consumed, r.consumed);
    EXPECT_EQ(c.out, r.out);
  }
}

TEST(Utf8ReplaceTest, LowercasingWithHalfwidthKanaJoinsSoundMarks) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"\xEF\xBD\xB6\xEF\xBE\x9E", "\xE3\x82\xAC"},              // U+FF76 U+FF9E: U+30AC
      {"\xEF\xBE\x9C\xEF\xBE\x9E", "\xE3\x83\xAF\xE3\x82\x99"},  // U+30EF U+3099
      {"\xEF\xBE\x8A\xEF\xBE\x9F", "\xE3\x83\x91"},              // U+30D1
      {"\xEF\xBD\xB3\xEF\xBE\x9E", "\xE3\x83\xB4"},              // U+30F4
      {"\xEF\xBE\x80\xEF\xBE\x9E", "\xE3\x83\x80"},              // U+30C0
      {"\xEF\xBD\xB6\xEF\xBE\x9F", "\xE3\x82\xAB\xE3\x82\x9A"},  // no semi-voiced KA
      {"\xEF\xBE\x9E", "\xE3\x82\x99"},
      {"\xEF\xBD\xA1", "\xEF\xBD\xA1"},    // U+FF61 stays
      {"\xEF\xBC\xA1\xEF\xBC\x91", "a1"},  // fullwidth A and 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.in));
    // These flags select kUtf8LowerWidthKana. A halfwidth kana followed by a sound mark becomes
    // one 3-byte character where a precomposed form exists; otherwise base and mark map
    // separately, and a lone mark maps by itself.
    const ReplaceResult r = Lower(c.in, false, true);
    EXPECT_EQ(kExitOK, r.code);
    EXPECT_EQ(c.out, r.out);
    EXPECT_EQ(static_cast<int>(c.in.size()), r.consumed);
  }
  // Without halfwidth_kana the katakana stay; simple_only leaves fullwidth letters as
  // their fullwidth small forms.
  EXPECT_EQ(
      "\xEF\xBD\xB6\xEF\xBE\x9E"
      "a",
      Lower("\xEF\xBD\xB6\xEF\xBE\x9E"
            "A",
            false, false)
          .out);
  // simple_only selects kUtf8Lower, which lowercases fullwidth A to its 3-byte fullwidth small
  // form rather than to ASCII.
  EXPECT_EQ("\xEF\xBD\x81", Lower("\xEF\xBC\xA1", true, false).out);
  // The simple mapping of U+0130 is the single byte i, whereas the fold above adds a combining
  // mark.
  EXPECT_EQ("i", Lower("\xC4\xB0", true, false).out);
}

TEST(Utf8ReplaceTest, SoundMarkJoinRecordsTheDeletedMark) {
  OffsetMap map;
  // Source: x at 0, KA at 1..3, the mark at 4..6, y at 7. Output: x at 0, the joined character at
  // 1..3, y at 4.
  const ReplaceResult r = Lower("x\xEF\xBD\xB6\xEF\xBE\x9Ey", false, true, -1, &map);
  EXPECT_EQ(
      "x\xE3\x82\xAC"
      "y",
      r.out);
  // x, KA (3 bytes kept), the mark deleted, y.
  EXPECT_EQ(4, map.MapForward(4));
  EXPECT_EQ(4, map.MapForward(7));
  EXPECT_EQ(5, map.MapForward(8));
  EXPECT_EQ(7, map.MapBack(4));
}

TEST(Utf8ReplaceTest, FullwidthMarkupDependsOnPlainText) {
  // With plain_text the fullwidth ampersand becomes the single byte "&".
  ReplaceResult r = Machine(&kUtf8FullwidthReplace, "\xEF\xBC\x86", true);
  EXPECT_EQ("&", r.out);
  OffsetMap map;
  r = Machine(&kUtf8FullwidthReplace, "\xEF\xBC\x86", false, -1, &map);
  // Without plain_text the next remap entry, the markup form, is used: 3 source bytes become 5.
  EXPECT_EQ("&amp;", r.out);
  EXPECT_EQ(3, r.consumed);
  EXPECT_EQ(5, r.written);
  // The map is flushed before DebugString so its pending change is included; the expected text
  // pins how 3 source bytes became 5.
  map.Flush();
  EXPECT_EQ("{Offsetmap: 2 bytes =03 +02 }", map.DebugString());

  const struct {
    std::string in;
    std::string plain;
    std::string markup;
  } cases[] = {
      {"\xEF\xBC\x82", "\"", "&quot;"}, {"\xEF\xBC\x87", "'", "&apos;"},
      {"\xEF\xBC\x9C", "<", "&lt;"},    {"\xEF\xBC\x9E", ">", "&gt;"},
      {"\xE3\x80\x80", " ", " "},       {"\xEF\xBF\xA5", "\xC2\xA5", "\xC2\xA5"},
  };
  // Quote, apostrophe and the angle brackets differ between the settings; the last two inputs have
  // no markup form and give the same output either way.
  for (const auto& c : cases) {
    EXPECT_EQ(c.plain, Machine(&kUtf8FullwidthReplace, c.in, true).out);
    EXPECT_EQ(c.markup, Machine(&kUtf8FullwidthReplace, c.in, false).out);
  }
}

TEST(Utf8ReplaceTest, ExpansionWithoutRoomStopsBeforeTheCharacter) {
  // U+023A lowercases to U+2C65: with a destination exactly as long as the source there is
  // no room, and nothing from that character on is consumed.
  const std::string in =
      "ab\xC8\xBA"
      "cd";
  // Room equals the 6-byte source: "ab" is written and the pass returns 239 with 2 consumed, so a
  // caller resumes at U+023A with a larger buffer and nothing is lost.
  ReplaceResult r = Machine(&kUtf8Lower, in, false, in.size(), nullptr, true);
  EXPECT_EQ(kExitDstSpaceFull, r.code);
  EXPECT_EQ(2, r.consumed);
  EXPECT_EQ("ab", r.out);
  // The driver with simple_only reaches the same stop through kUtf8Lower.
  r = Lower(in, true, false, in.size());
  EXPECT_EQ(kExitDstSpaceFull, r.code);
  EXPECT_EQ(2, r.consumed);
  // A source longer than the destination converts nothing.
  r = Fold("abcdef", 5);
  EXPECT_EQ(kExitDstSpaceFull, r.code);
  EXPECT_EQ(0, r.consumed);
  EXPECT_EQ(0, r.written);
  // Room equal to the source length is enough when no character grows.
  r = Fold("ABCDEF", 6);
  EXPECT_EQ(kExitOK, r.code);
  EXPECT_EQ("abcdef", r.out);
}

// Converting a text piece by piece through small destinations gives the same result as
// converting it at once, and every piece is whole characters.
TEST(Utf8ReplaceTest, ResumingAfterFullDestinationLosesNothing) {
  const std::string in =
      "Die Stra\xC3\x9F"
      "e \xCE\x90\xCE\x90\xCE\x90 K\xE2\x84\xAA \xC8\xBA\xC8\xBE"
      "ABCDEFGHIJKLMNOP \xEF\xBD\xB6\xEF\xBE\x9E \xF0\x90\x90\x80";
  // The longest expansion here is 4 bytes (U+0390), so that much spare room always lets a
  // pass convert at least one character.
  for (int extra : {4, 5, 9, 16}) {
    const std::string whole = Fold(in).out;
    std::string pieces;
    size_t pos = 0;
    int rounds = 0;
    // The cap of 100 rounds ends the loop if passes stop advancing; the progress assertion below
    // names that case.
    while (pos < in.size() && rounds++ < 100) {
      const std::string rest = in.substr(pos);
      // Each pass gets the rest of the source plus extra room, so the source never exceeds the
      // room, which would convert nothing.
      const ReplaceResult r = Fold(rest, rest.size() + extra);
      pieces += r.out;
      pos += r.consumed;
      if (r.code == kExitOK) break;
      // Any exit other than 241 must be 239; an ill-formed stop or a hand-back would make the
      // pieces differ.
      ASSERT_EQ(kExitDstSpaceFull, r.code);
      ASSERT_GT(r.consumed, 0) << "no progress with " << extra << " spare bytes";
    }
    EXPECT_EQ(whole, pieces) << extra;
  }
}

TEST(Utf8ReplaceTest, TitleAndUpperMapEveryCharacter) {
  const struct {
    const UTF8StateMachineObj* st;
    std::string in;
    std::string out;
  } cases[] = {
      {&kUtf8Title, "hello world", "HELLO WORLD"},
      {&kUtf8Title, "\xC7\x84\xC7\x85\xC7\x86", "\xC7\x85\xC7\x85\xC7\x85"},
      {&kUtf8Upper, "\xC7\x84\xC7\x85\xC7\x86", "\xC7\x84\xC7\x84\xC7\x84"},
      {&kUtf8Upper, "\xC3\x9F\xEF\xAC\x80\xC5\x89", "\xC3\x9F\xEF\xAC\x80\xC5\x89"},
      {&kUtf8Title, "\xC3\x9F\xEF\xAC\x80\xC5\x89", "\xC3\x9F\xEF\xAC\x80\xC5\x89"},
      {&kUtf8Upper, "\xE1\xBE\x80", "\xE1\xBE\x88"},  // U+1F80 to U+1F88
      {&kUtf8Upper, "\xC4\xB1", "I"},                 // dotless i, 2 bytes to 1
      {&kUtf8Upper, "\xE2\xB1\xA5", "\xC8\xBA"},      // U+2C65 to U+023A, 3 to 2
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.in));
    // The machine pointer only selects the driver; the drivers pick their own machines. The case
    // starting with the 2-byte sharp s (folded to "ss" above) shows that both simple mappings
    // leave it and the next two characters unchanged.
    const ReplaceResult r =
        RunReplace(c.st == &kUtf8Title ? UTF8ToTitleReplace : UTF8ToUpperReplace, c.in);
    EXPECT_EQ(kExitOK, r.code);
    EXPECT_EQ(c.out, r.out);
  }
}

TEST(Utf8ReplaceTest, LowerRecordsOffsetMapAcrossAsciiRuns) {
  // U+0130 lowercases (simply) to i: 2 bytes to 1.
  const std::string in = "ABCDEFGH\xC4\xB0XYZ\xC8\xBAqrstuvwxyz";
  OffsetMap map;
  const ReplaceResult r = Lower(in, true, false, -1, &map);
  EXPECT_EQ("abcdefghixyz\xE2\xB1\xA5qrstuvwxyz", r.out);
  // Brute force: walk the characters and compare every offset.
  EXPECT_EQ(8, map.MapForward(8));
  EXPECT_EQ(9, map.MapForward(10));
  EXPECT_EQ(12, map.MapForward(13));
  EXPECT_EQ(15, map.MapForward(15));
  EXPECT_EQ(16, map.MapForward(16));
  EXPECT_EQ(25, map.MapForward(25));
  EXPECT_EQ(10, map.MapBack(9));
  EXPECT_EQ(15, map.MapBack(15));
  EXPECT_EQ(16, map.MapBack(16));
}

// The fold driver (word-at-a-time ASCII, hand-back, resume) agrees with folding one
// character at a time.
TEST(Utf8ReplaceTest, DriversAgreeWithCharacterByCharacterConversion) {
  std::mt19937 rng(99);
  const char* pieces[] = {"A",
                          "b",
                          "Z",
                          "0",
                          " ",
                          "\t",
                          "HELLO",
                          "world",
                          "\xC3\x89",
                          "\xC3\x9F",
                          "\xCE\x90",
                          "\xCE\xA3",
                          "\xD0\x96",
                          "\xE2\x84\xAA",
                          "\xE1\xBA\x9E",
                          "\xC8\xBA",
                          "\xEF\xBC\xA1",
                          "\xEF\xBD\xB6",
                          "\xEF\xBE\x9E",
                          "\xEF\xBE\x9F",
                          "\xF0\x90\x90\x80",
                          "\xE4\xB8\xAD",
                          "\xC4\xB0",
                          "\xE1\xBE\x80"};
  const int kPieces = sizeof(pieces) / sizeof(pieces[0]);
  for (int i = 0; i < 2000; ++i) {
    std::string in;
    std::vector<std::string> chars;
    // Each text joins 0 to 29 pieces.
    for (int j = rng() % 30; j > 0; --j) {
      const std::string p = pieces[rng() % kPieces];
      in += p;
      chars.push_back(p);
    }
    std::string want_fold, want_lower, want_upper;
    int fold_changes = 0;
    for (const std::string& c : chars) {
      // Splits each piece into characters, a lead plus the continuation bytes that follow it, so
      // "HELLO" yields five characters and each is converted by its own call.
      for (size_t k = 0; k < c.size();) {
        // One character of the piece.
        size_t n = 1;
        while (k + n < c.size() && (static_cast<unsigned char>(c[k + n]) & 0xC0) == 0x80) ++n;
        const std::string one = c.substr(k, n);
        const ReplaceResult f = Fold(one);
        want_fold += f.out;
        // Summed over the single-character calls, the change count must match the whole-text call,
        // so hand-backs and resumed passes neither skip nor double-count a change.
        fold_changes += f.changes;
        want_lower += Lower(one, false, false).out;
        want_upper += RunReplace(UTF8ToUpperReplace, one).out;
        k += n;
      }
    }
    const ReplaceResult f = Fold(in);
    ASSERT_EQ(kExitOK, f.code) << Hex(in);
    ASSERT_EQ(want_fold, f.out) << Hex(in);
    ASSERT_EQ(fold_changes, f.changes) << Hex(in);
    ASSERT_EQ(want_lower, Lower(in, false, false).out) << Hex(in);
    ASSERT_EQ(want_upper, RunReplace(UTF8ToUpperReplace, in).out) << Hex(in);
    // The generic loop over the bare machine gives the same as the driver.
    ASSERT_EQ(want_fold, Machine(&kUtf8Fold, in, false).out) << Hex(in);
  }
}

TEST(Utf8LowerShortTest, ProgressesOverCharactersThatLengthen) {
  std::string out;
  // Two 2-byte characters each grow to 3 bytes: 4 bytes in, 6 out, 2 changes.
  EXPECT_EQ(2, UTF8ToLowerShort("\xC8\xBA\xC8\xBE", 4, &out));
  EXPECT_EQ("\xE2\xB1\xA5\xE2\xB1\xA6", out);

  std::string many;
  for (int i = 0; i < 200; ++i)
    many +=
        "\xC8\xBA"
        "A";
  // 200 pairs of U+023A and A: 600 bytes in, 800 out and 400 changes, since each A changes too.
  EXPECT_EQ(400, UTF8ToLowerShort(many.data(), many.size(), &out));
  std::string want;
  for (int i = 0; i < 200; ++i)
    want +=
        "\xE2\xB1\xA5"
        "a";
  EXPECT_EQ(want, out);

  // Preset so the test shows *out is replaced rather than appended to.
  out = "junk";
  // Four halfwidth characters (12 bytes) become the three fullwidth ones the comment shows, since
  // the voiced mark joins the first; the count is 3.
  EXPECT_EQ(3, UTF8ToLowerShort("\xEF\xBE\x83\xEF\xBE\x9E\xEF\xBD\xB0\xEF\xBE\x80", 12, &out));
  EXPECT_EQ("\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF", out);  // データ
  // An empty source gives 0 changes and leaves *out empty.
  EXPECT_EQ(0, UTF8ToLowerShort("", 0, &out));
  EXPECT_EQ("", out);
}

TEST(Utf8TrimTest, RemovesPartialCharactersAtBothEnds) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"\x80"
       "ab",
       "ab"},
      {"ab\xE3\x81", "ab"},
      {"\xC3\xA9\x80", "\xC3\xA9"},
      {"\x80\x81\x82", ""},
      {"", ""},
      {"abc", "abc"},
      {"\xE3\x81\x82", "\xE3\x81\x82"},
      {"\x81\xE3\x81\x82\xF0\x9F\x98", "\xE3\x81\x82"},
      {"\x81\xE3", ""},
  };
  for (const auto& c : cases) {
    StringPiece p(c.in);
    UTF8TrimToChars(&p);
    EXPECT_EQ(c.out, std::string(p.data(), p.size())) << Hex(c.in);
  }
}

TEST(Utf8Latin1Test, FormFeedIsNotLatin1Here) {
  EXPECT_TRUE(IsValidLatin1CharStar("", 0));
  // A negative length is true without any byte being read.
  EXPECT_TRUE(IsValidLatin1CharStar("x", -1));
  EXPECT_TRUE(IsValidLatin1(StringPiece("a\tb\r\n\xA0\xFF")));
  // Form feed (0x0C) is outside the allowed set, unlike tab, line feed and carriage return.
  EXPECT_FALSE(IsValidLatin1(StringPiece("a\x0c")));
  EXPECT_FALSE(IsValidLatin1(StringPiece("\x7F")));
  // 0x7F..0x9F are all outside the set, as is NUL below.
  EXPECT_FALSE(IsValidLatin1(StringPiece("\x9F")));
  // Built from a one-byte std::string because a StringPiece from the literal "\0" would stop at
  // the zero and be empty.
  EXPECT_FALSE(IsValidLatin1(StringPiece(std::string(1, '\0'))));
}

// ---------------------------------------------------------------------------------------
// Hand-made machines for the parts no generated table uses.

// An 8-bit table: state 0 maps 'a' to property 5 and sends 0xC3 to state 1, whose bytes
// 0x80..0xBF give 7; the next-state numbers are also property values for these walks.
struct PropertyTable {
  // Two 256-entry states: state 0 at offset 0 and state 1 at 256.
  uint8_t states[512];
  UTF8StateMachineObj machine;
  PropertyTable() {
    memset(states, 0, sizeof(states));
    states['a'] = 5;
    states[0xC3] = 1;
    for (int b = 0x80; b < 0xC0; ++b) states[256 + b] = 7;
    // Start 0, boundary 256 (only state 0 lies between characters), 512 bytes, shift 8, one-byte
    // entries; there are no remaps or fast-path flags because the property lookups do not read
    // them.
    machine = {0, 256, 512, 0, 8, 1, 0x20202020, 0, states, nullptr, nullptr, nullptr};
  }
};

TEST(Utf8PropertyTest, LooksUpOneCharacterAndAdvances) {
  PropertyTable t;
  const std::string text = "a\xC3\xA9z\xE2\x82\x80\xC3";
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
  int len = text.size();
  // Source: 'a' at 0, the C3 A9 pair at 1..2, 'z' at 3, E2 82 80 at 4..6, a lone C3 at 7; len
  // starts at 8.
  EXPECT_EQ(5, UTF8GenericProperty(&t.machine, &p, &len));
  EXPECT_EQ(7, UTF8GenericProperty(&t.machine, &p, &len));
  EXPECT_EQ(3, reinterpret_cast<const char*>(p) - text.data());
  EXPECT_EQ(0, UTF8GenericProperty(&t.machine, &p, &len));  // z
  // T0[E2] is 0, so the walk stays in state 0 for three bytes and returns 0; len goes from 4 to 1.
  EXPECT_EQ(0, UTF8GenericProperty(&t.machine, &p, &len));  // E2 82 80 walks to state 0
  EXPECT_EQ(1, len);
  // The lone lead is cut off by the end: value 0 and one byte consumed.
  EXPECT_EQ(0, UTF8GenericProperty(&t.machine, &p, &len));  // cut off: one byte
  EXPECT_EQ(0, len);
  // With len at 0 the lookup returns 0 and moves nothing.
  EXPECT_EQ(0, UTF8GenericProperty(&t.machine, &p, &len));
  EXPECT_EQ(0, len);
  // The Has form takes no length and reads the whole 2-byte character to reach the 7.
  EXPECT_TRUE(UTF8HasGenericProperty(t.machine, "\xC3\xA9"));
  EXPECT_FALSE(UTF8HasGenericProperty(t.machine, "b"));

  const std::string stray =
      "\x80"
      "a";
  p = reinterpret_cast<const uint8_t*>(stray.data());
  len = 2;
  // 0x80 cannot lead, so it gives 0 and advances one byte; the 'a' after it is still found.
  EXPECT_EQ(0, UTF8GenericProperty(&t.machine, &p, &len));
  EXPECT_EQ(1, len);
  EXPECT_EQ(5, UTF8GenericProperty(&t.machine, &p, &len));
}

TEST(Utf8PropertyTest, BigFormJumpsFarThenRelative) {
  // 6-bit table. 3-byte characters: T0[E2] = 2 jumps to 2 << 10 = 2048; the entry there for
  // the second byte, -3 (signed), moves by -3 << 6 = -192 to 1856, where the third byte's
  // entry is the property.
  std::vector<uint8_t> states(4096, 0);
  states[0xE2] = 2;
  states[2048 + 0x82] = static_cast<uint8_t>(-3);
  states[1856 + 0xAC] = 42;
  // 4-byte characters: T0[F0] = 1 (state at 64), its entry for 0x9F = 3 jumps far to 3072,
  // then +1 (64) to 3136.
  states[0xF0] = 1;
  states[64 + 0x9F] = 3;
  states[3072 + 0x98] = 1;
  states[3136 + 0x80] = 43;
  // state_shift 6 gives 64-entry states; the second-to-last jump uses shift 6 + 4, so T0[E2] = 2
  // lands at 2048.
  const UTF8StateMachineObj st = {0,          256, 4096,          12,      6,       1,
                                  0x20202020, 0,   states.data(), nullptr, nullptr, nullptr};
  const std::string text = "\xE2\x82\xAC\xF0\x9F\x98\x80";
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
  int len = text.size();
  // The 3-byte character leaves len 4; the 4-byte one then takes the rest.
  EXPECT_EQ(42, UTF8GenericPropertyBigOneByte(&st, &p, &len));
  EXPECT_EQ(43, UTF8GenericPropertyBigOneByte(&st, &p, &len));
  EXPECT_EQ(0, len);
  EXPECT_TRUE(UTF8HasGenericPropertyBigOneByte(st, "\xE2\x82\xAC"));
  // The cell for 0xAD after the same two jumps is still 0, so the property is absent.
  EXPECT_FALSE(UTF8HasGenericPropertyBigOneByte(st, "\xE2\x82\xAD"));
}

// A two-byte property table: 'a' has 0x105 (low byte 5), 'b' 0x100 (low byte 0, but not zero
// as a whole); after the lead 0xC3 (state 1) every continuation byte has 7, except 0xA9
// which has 0.
struct TwoBytePropertyTable {
  // 16-bit entries, two 256-entry states as in the one-byte table above.
  uint16_t states[512];
  UTF8StateMachineObj_2 machine;
  TwoBytePropertyTable() {
    memset(states, 0, sizeof(states));
    states['a'] = 0x105;
    states['b'] = 0x100;
    states[0xC3] = 1;
    for (int b = 0x80; b < 0xC0; ++b) states[256 + b] = 7;
    states[256 + 0xA9] = 0;
    machine = {0, 256, 512, 0, 8, 2, 0x20202020, 0, states, nullptr, nullptr, nullptr};
  }
};

TEST(Utf8TwoByteTest, PropertyLookupsAndScan) {
  TwoBytePropertyTable t;
  const std::string text = "ab\xC3\xA8";
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
  int len = text.size();
  // 'a' has 0x105 and the lookup returns its low byte 5; 'b' has 0x100 and returns 0.
  EXPECT_EQ(5, UTF8GenericPropertyTwoByte(&t.machine, &p, &len));
  EXPECT_EQ(0, UTF8GenericPropertyTwoByte(&t.machine, &p, &len));
  EXPECT_EQ(7, UTF8GenericPropertyTwoByte(&t.machine, &p, &len));
  EXPECT_EQ(0, len);
  // The Has form tests all 16 bits, so 0x100 counts as present.
  EXPECT_TRUE(UTF8HasGenericPropertyTwoByte(t.machine, "b"));  // all 16 bits count
  EXPECT_FALSE(UTF8HasGenericPropertyTwoByte(t.machine, "\xC3\xA9"));

  const struct {
    std::string text;
    int code;
    int consumed;
  } scans[] = {
      {"", kExitOK, 0},
      {"xyz", kExitOK, 3},
      {"xy\xC3\xA9z", kExitOK, 5},
      {"xy\xC3\xA9"
       "bz",
       kExitOK, 4},  // stops at the first non-zero value
      {"x\xC3\xA8", kExitOK, 1},
      {"x\x80", kExitIllegalStructure, 1},
      {"xy\xC3", kExitIllegalStructure, 2},
      {"x\xF8\x80\x80\x80", kExitIllegalStructure, 1},
  };
  for (const auto& c : scans) {
    int consumed = -1;
    EXPECT_EQ(c.code, UTF8GenericScanTwoByte(&t.machine, c.text, &consumed)) << Hex(c.text);
    EXPECT_EQ(c.consumed, consumed) << Hex(c.text);
  }
}

// Converts a one-byte machine into the two-byte form: entries widened and codes moved to
// 0x8000 + (code - 240), replacement rows packed two bytes to an entry. The cells that are
// entries are found by walking every state reachable from state 0.
struct WideMachine {
  std::vector<uint16_t> states;
  std::vector<uint8_t> remap_bytes;
  UTF8StateMachineObj_2 machine;

  // The states are filled with 0x8000 (the two-byte 240), so any cell the walk never writes reads
  // as ill-formed. The 1024 spare entries take the rows packed after cells near the end of the
  // table. starts lists extra states to walk, for those reached only through a remap's continue
  // state.
  WideMachine(const UTF8StateMachineObj& m, std::vector<uint8_t> wide_remap_bytes = {},
              std::vector<uint32_t> starts = {0})
      : states(m.table_size + 1024, kExitIllegalStructure_2),
        remap_bytes(std::move(wide_remap_bytes)) {
    const uint8_t* t = m.states;
    // Entries per state: 64 for 6-bit tables and 256 for 8-bit ones.
    const int stride = 1 << m.state_shift;
    std::vector<bool> seen(m.table_size, false);
    std::vector<uint32_t> todo = starts;
    for (uint32_t start : starts) seen[start] = true;
    while (!todo.empty()) {
      const uint32_t state = todo.back();
      todo.pop_back();
      const bool boundary = state < m.boundary_size;
      // Between characters every byte value is converted; inside a character only 0x80..0xBF, the
      // only bytes the engine looks up there.
      for (int b = boundary ? 0 : 0x80; b < (boundary ? 256 : 0xC0); ++b) {
        const uint32_t p = state + b;
        const int e = t[p];
        // Entries below 240 name a next state and are copied unchanged; its offset (entry <<
        // state_shift) is queued once.
        if (e < kExitIllegalStructure) {
          states[p] = e;
          const uint32_t next = static_cast<uint32_t>(e) << m.state_shift;
          if (!seen[next]) {
            seen[next] = true;
            todo.push_back(next);
          }
          continue;
        }
        // Codes move to 0x8000 + (code - 240), e.g. 241 to 0x8001.
        states[p] = 0x8000 + (e - kExitIllegalStructure);
        // At states between characters, 249, 250 and 252 keep their rows 256 cells further on;
        // elsewhere rows are one state apart.
        const int rs = (boundary &&
                        (e == kExitReplaceOffset1 || e == kExitReplaceOffset2 || e == kExitSpecial))
                           ? 256
                           : stride;
        // Rows become 16-bit cells: row 2 in the high byte and row 1 in the low byte of the first
        // cell after the code, so rows 0x82 and 0xAC give 0x82AC; a third row goes alone into the
        // next cell. For 250 the packed cell equals the index row 2 * 256 + row 1.
        switch (e) {
          case kExitReplace1:
          case kExitReplace21:
          case kExitReplace31:
            states[p + stride] = t[p + stride];
            break;
          case kExitReplace2:
          case kExitReplace32:
            states[p + stride] = (t[p + 2 * stride] << 8) | t[p + stride];
            break;
          case kExitReplace3:
            states[p + stride] = (t[p + 2 * stride] << 8) | t[p + stride];
            states[p + 2 * stride] = t[p + 3 * stride];
            break;
          // 251 always keeps its byte 256 cells further on, whatever the state.
          case kExitReplace1S0:
            states[p + 256] = t[p + 256];
            break;
          case kExitReplaceOffset1:
          case kExitSpecial:
            states[p + rs] = t[p + rs];
            break;
          case kExitReplaceOffset2:
            states[p + rs] = (t[p + 2 * rs] << 8) | t[p + rs];
            break;
        }
      }
    }
    // Every field of the source machine is kept except entry_bytes, which becomes 2, and
    // remap_bytes, which is replaced when wide bytes are given.
    machine = {m.start_offset,
               m.boundary_size,
               m.table_size,
               m.max_expansion,
               m.state_shift,
               2,
               m.fast_low,
               m.fast_high,
               states.data(),
               m.remaps,
               remap_bytes.empty() ? m.remap_bytes : remap_bytes.data(),
               m.fast_bytes};
  }
};

ReplaceResult Wide(const UTF8StateMachineObj_2* st, const std::string& s, bool plain_text,
                   int room = -1, OffsetMap* map = nullptr) {
  return RunReplace(
      [&](const StringPiece& src, char* dst, int n, int* c, int* w, int* ch) {
        return UTF8GenericReplaceTwoByte(st, src, dst, n, plain_text, c, w, ch, map);
      },
      s, room);
}

TEST(Utf8TwoByteTest, ReplaceAgreesWithOneByteForm) {
  const WideMachine fold(kUtf8Fold), upper(kUtf8Upper), width(kUtf8FullwidthReplace),
      kana(kUtf8FullwidthKanaReplace);
  const struct {
    const UTF8StateMachineObj* one;
    const UTF8StateMachineObj_2* two;
  } machines[] = {{&kUtf8Fold, &fold.machine},
                  {&kUtf8Upper, &upper.machine},
                  {&kUtf8FullwidthReplace, &width.machine},
                  {&kUtf8FullwidthKanaReplace, &kana.machine}};
  std::mt19937 rng(5);
  const char* pieces[] = {"A",
                          "b",
                          "HELLO",
                          "\xC3\x89",
                          "\xC3\x9F",
                          "\xCE\x90",
                          "\xE2\x84\xAA",
                          "\xE1\xBA\x9E",
                          "\xC8\xBA",
                          "\xEF\xBC\xA1",
                          "\xEF\xBC\x86",
                          "\xE3\x82\xAC",
                          "\xF0\x90\x90\x80",
                          "\xFF",
                          "\xE2\x82",
                          "\xE1\xBE\x80",
                          "\xC5\xBF",
                          "\xE3\x80\x80",
                          "\xE3\x83\x91"};
  for (int i = 0; i < 1500; ++i) {
    std::string in;
    // The pieces include 0xFF and a cut-off pair, so ill-formed stops are compared as well as
    // replacements.
    for (int j = rng() % 12; j > 0; --j) in += pieces[rng() % (sizeof(pieces) / sizeof(*pieces))];
    const bool plain = rng() % 2;
    for (const auto& m : machines) {
      // One run in three gets room of the source size plus 0..3, so some passes end with 239 and
      // the stop positions are compared too.
      const int room = (rng() % 3 == 0) ? static_cast<int>(in.size()) + rng() % 4 : -1;
      OffsetMap map1, map2;
      const ReplaceResult a = Machine(m.one, in, plain, room, &map1);
      const ReplaceResult b = Wide(m.two, in, plain, room, &map2);
      ASSERT_EQ(a.code, b.code) << Hex(in);
      ASSERT_EQ(a.out, b.out) << Hex(in);
      ASSERT_EQ(a.consumed, b.consumed) << Hex(in);
      ASSERT_EQ(a.changes, b.changes) << Hex(in);
      // Both maps are flushed so their pending changes appear in the compared strings.
      map1.Flush();
      map2.Flush();
      ASSERT_EQ(map1.DebugString(), map2.DebugString()) << Hex(in);
    }
  }
}

TEST(Utf8TwoByteTest, SoundMarkCodeEndsTheTwoBytePass) {
  const WideMachine kana(kUtf8LowerWidthKana);
  // U+FF76 carries 252 in the lowercasing table; the two-byte form has no sound-mark rule.
  const ReplaceResult r = Wide(&kana.machine, "ab\xEF\xBD\xB6\xEF\xBE\x9E", false);
  EXPECT_EQ(kExitSpecial, r.code);
  EXPECT_EQ(2, r.consumed);
  EXPECT_EQ("ab", r.out);
}

// A tiny 8-bit machine for the remap features no generated table needs: a two-row remap
// index (250) and a remap entry that continues in a named state.
struct RemapMachine {
  // Four 256-entry states; boundary 768 puts the states at 0, 256 and 512 between characters,
  // while 256 and 768 only hold rows.
  uint8_t states[1024];
  RemapEntry remaps[258];
  UTF8StateMachineObj machine;
  RemapMachine() {
    memset(states, 0, sizeof(states));
    memset(remaps, 0, sizeof(remaps));
    // Bytes 0x80..0xFF are ill-formed in both states that are walked, so only ASCII reaches the
    // remaps.
    for (int b = 0x80; b < 0x100; ++b) states[b] = states[512 + b] = kExitIllegalStructure;
    // 'x' becomes "XXX" through remap entry 257 (rows 256 and 512 below).
    states['x'] = kExitReplaceOffset2;
    states[256 + 'x'] = 1;
    states[512 + 'x'] = 1;
    // Deletes the 'x' just copied and adds the 3 bytes at offset 0.
    remaps[257] = {1, 3, 0};
    // 'y' becomes "YY" and continues in state 2, where another 'y' becomes "Z".
    states['y'] = kExitReplaceOffset1;
    states[256 + 'y'] = 0;
    // Bit 7 of delete_bytes asks for the continue state: after the 2 added bytes at offset 3 comes
    // 2, i.e. state 2 << 8 = 512.
    remaps[0] = {0x80 | 1, 2, 3};
    // In state 512 another 'y' becomes "Z" through remaps[1]; any other byte there has entry 0 and
    // returns to state 0 unchanged.
    states[512 + 'y'] = kExitReplaceOffset1;
    states[768 + 'y'] = 1;
    remaps[1] = {1, 1, 6};
    machine = {0, 768, 1024, 0, 8, 1, 0x20202020, 0, states, remaps, kRemapBytes, nullptr};
  }
  // Declared in the struct and defined after it, so the constructor can point the machine at
  // kRemapBytes.
  static const uint8_t kRemapBytes[];
  static const uint8_t kWideRemapBytes[];
};
// "XXX", "YY" then the continue state, "Z"; the two-byte form stores the state in 2 bytes.
const uint8_t RemapMachine::kRemapBytes[] = {'X', 'X', 'X', 'Y', 'Y', 2, 'Z'};
// The continue state takes two bytes here, so "Z" sits at offset 7 rather than 6.
const uint8_t RemapMachine::kWideRemapBytes[] = {'X', 'X', 'X', 'Y', 'Y', 0, 2, 'Z'};

TEST(Utf8ReplaceTest, RemapIndexRowsAndContinueState) {
  RemapMachine m;
  OffsetMap map;
  // x gives XXX, y gives YY and moves to state 512, z is copied and returns to state 0, then y
  // gives YY and the last y gives Z: 4 changes.
  ReplaceResult r = Machine(&m.machine, "xyzyy", false, -1, &map);
  EXPECT_EQ(kExitOK, r.code);
  EXPECT_EQ("XXXYYzYYZ", r.out);
  EXPECT_EQ(4, r.changes);
  // The 1-byte x became 3 bytes, so source 1 maps to 3; source 4, the final y, maps to 8.
  EXPECT_EQ(3, map.MapForward(1));
  EXPECT_EQ(8, map.MapForward(4));

  RemapMachine wide_source;
  // The wide remap table shifts "Z" by one byte.
  wide_source.remaps[1].bytes_offset = 7;
  const WideMachine wide(wide_source.machine,
                         std::vector<uint8_t>(std::begin(RemapMachine::kWideRemapBytes),
                                              std::end(RemapMachine::kWideRemapBytes)),
                         {0, 512});
  r = Wide(&wide.machine, "xyzyy", false);
  EXPECT_EQ(kExitOK, r.code);
  EXPECT_EQ("XXXYYzYYZ", r.out);
}

TEST(Utf8ReplaceDeathTest, DoAgainWithoutProgressIsFatal) {
  static uint8_t states[256];
  // Every entry is 253, so the first byte never advances and the engine's check must end the
  // process.
  memset(states, kExitDoAgain, sizeof(states));
  static const UTF8StateMachineObj broken = {0,          256, 256,    0,       8,       1,
                                             0x20202020, 0,   states, nullptr, nullptr, nullptr};
  char dst[8];
  int consumed, written, changes;
  // EXPECT_DEATH treats the message as a regular expression, so the parentheses, the pipes and the
  // star are escaped.
  EXPECT_DEATH(UTF8GenericReplace(&broken, "ab", dst, sizeof(dst), false, &consumed, &written,
                                  &changes, nullptr),
               "Check failed: \\(e != kExitDoAgain\\) \\|\\| \\(\\*bytes_consumed > 0\\) "
               "Internal error: GenericReplace source pointer did not advance.");

  static uint16_t states2[256];
  // The two-byte engine keeps the same check with its own code and message.
  for (uint16_t& e : states2) e = kExitDoAgain_2;
  static const UTF8StateMachineObj_2 broken2 = {0, 256,     256,     0,       8,      2, 0x20202020,
                                                0, states2, nullptr, nullptr, nullptr};
  EXPECT_DEATH(UTF8GenericReplaceTwoByte(&broken2, "ab", dst, sizeof(dst), false, &consumed,
                                         &written, &changes, nullptr),
               "Check failed: \\(e != kExitDoAgain_2\\) \\|\\| \\(\\*bytes_consumed > 0\\) "
               "Internal error: GenericReplace2 source pointer did not advance.");
}

}  // namespace
