/*
 * Tests the strings split library: the delimiter finders, the SplitText splitter with its
 * empty-piece policies, and the older C-style splitters for delimiter sets, in-place tokens,
 * numeric tokens, ranges, CSV and bracketed lines, key-value lines, wrapping and clipping. Most
 * tests hold a table of cases checked in a loop, and each failure names the case's text. Two tests
 * compare the splitters against Python's str.split and re.split on 2000 random inputs each. Each
 * input packs a separator and a text joined by a NUL, and Python's pieces come back NUL-joined for
 * SplitAtNul to unpack. Death tests pin the CHECK messages that invalid arguments trigger.
 */
#include "strings/split.h"

#include <string.h>

#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "util/testing/python_oracle.h"
#include "util/testing/random_bytes.h"

namespace {

using lumenta_test::RandomText;
using strings::DropEmptyPieces;
using strings::KeepEmptyPieces;
using strings::SplitText;
namespace delimiter = strings::delimiter;
typedef std::vector<std::string> Strings;

// Undoes a NUL join by cutting at every NUL, so it always returns at least one piece: "" gives
// {""} and "a\0\0b" gives {"a", "", "b"}. When find returns npos, nul - start is huge and substr
// just takes the rest, so the last piece needs no special case.
Strings SplitAtNul(const std::string& joined) {
  Strings pieces;
  size_t start = 0;
  for (;;) {
    const size_t nul = joined.find('\0', start);
    pieces.push_back(joined.substr(start, nul - start));
    if (nul == std::string::npos) return pieces;
    start = nul + 1;
  }
}

// A Find that matches returns a view into text at the delimiter. A miss returns an empty view at
// the text's end, offset 6. An empty literal, a null literal and an empty AnyOf all match zero
// bytes one past the start position, e.g. offset 4 from 3. FixedLength(n) matches zero bytes at
// start + n, clamped to the end. Start positions past the end also clamp to 6.
TEST(Delimiters, FindTheNextDelimiterOrTheEnd) {
  const StringPiece text("a::b,c");
  struct Case {
    const char* name;
    StringPiece found;
    size_t start, length;
  } cases[] = {
      {"Literal ::", delimiter::Literal("::").Find(text, 0), 1, 2},
      {"Literal :: from 2", delimiter::Literal("::").Find(text, 2), 6, 0},
      {"Literal :", delimiter::Literal(":").Find(text, 2), 2, 1},
      {"Literal , none", delimiter::Literal(";").Find(text, 0), 6, 0},
      {"Literal empty", delimiter::Literal("").Find(text, 3), 4, 0},
      {"Literal empty past the end", delimiter::Literal("").Find(text, 9), 6, 0},
      {"Literal null", delimiter::Literal(StringPiece()).Find(text, 0), 1, 0},
      {"SingleChar", delimiter::SingleChar(',').Find(text, 0), 4, 1},
      {"SingleChar at pos", delimiter::SingleChar(',').Find(text, 4), 4, 1},
      {"SingleChar none", delimiter::SingleChar(',').Find(text, 5), 6, 0},
      {"AnyOf", delimiter::AnyOf(",:").Find(text, 0), 1, 1},
      {"AnyOf from 3", delimiter::AnyOf(",:").Find(text, 3), 4, 1},
      {"AnyOf empty", delimiter::AnyOf("").Find(text, 0), 1, 0},
      {"FixedLength", delimiter::FixedLength(4).Find(text, 1), 5, 0},
      {"FixedLength at end", delimiter::FixedLength(5).Find(text, 1), 6, 0},
      {"FixedLength past end", delimiter::FixedLength(2).Find(text, 10), 6, 0},
  };
  // Both the pointer and the length are compared, so an empty match at the wrong place fails even
  // though its size is right.
  for (const Case& c : cases) {
    EXPECT_EQ(text.data() + c.start, c.found.data()) << c.name;
    EXPECT_EQ(c.length, c.found.size()) << c.name;
  }
  // On an empty text the empty literal is found where the text ends.
  const StringPiece empty("");
  // Only the position is checked here: one past start would lie outside the empty text, so the
  // match sits at the text's own data.
  EXPECT_EQ(empty.data(), delimiter::Literal("").Find(empty, 0).data());
}

// The limited delimiter counts its Find calls, so it holds state. With a limit of 2, the first two
// calls find the commas at 1 and 3. The third reports the end, 7, even though a comma sits at 5.
TEST(Delimiters, LimitedDelimiterStopsAfterItsLimit) {
  delimiter::LimitedDelimiter<delimiter::AnyOf> limited(delimiter::AnyOf(","), 2);
  const StringPiece text("a,b,c,d");
  EXPECT_EQ(1, limited.Find(text, 0).data() - text.data());
  EXPECT_EQ(3, limited.Find(text, 2).data() - text.data());
  EXPECT_EQ(7, limited.Find(text, 4).data() - text.data());
  // A repeated call shows that, once spent, the delimiter keeps reporting the end.
  EXPECT_EQ(7, limited.Find(text, 4).data() - text.data());
}

// A FixedLength of zero or less dies on a CHECK, since a zero-length step would never advance
// through the text.
TEST(DelimitersDeathTest, FixedLengthMustBePositive) {
  EXPECT_DEATH(delimiter::FixedLength(0), "Check failed: length > 0 ");
  EXPECT_DEATH(delimiter::FixedLength(-3), "Check failed: length > 0 ");
}

// Each case splits one text twice, keeping and then dropping empty pieces. Splitting with no
// policy keeps empty pieces.
TEST(PieceSplitter, WalksAsDocumented) {
  struct Case {
    const char* name;
    Strings keep, drop;
  } cases[] = {
      {"a,b,,c,", SplitText("a,b,,c,", delimiter::SingleChar(',')),
       SplitText("a,b,,c,", delimiter::SingleChar(','), DropEmptyPieces())},
      {"a::b::", SplitText("a::b::", delimiter::Literal("::")),
       SplitText("a::b::", delimiter::Literal("::"), DropEmptyPieces())},
      {"empty literal", SplitText("abc", delimiter::Literal("")),
       SplitText("abc", delimiter::Literal(""), DropEmptyPieces())},
      {"empty set", SplitText("abc", delimiter::AnyOf("")),
       SplitText("abc", delimiter::AnyOf(""), DropEmptyPieces())},
      {"empty text", SplitText("", delimiter::SingleChar(',')),
       SplitText("", delimiter::SingleChar(','), DropEmptyPieces())},
      {"null text", SplitText(StringPiece(), delimiter::SingleChar(',')),
       SplitText(StringPiece(), delimiter::SingleChar(','), DropEmptyPieces())},
      {"fixed", SplitText("abcdefgh", delimiter::FixedLength(3)),
       SplitText("abcdefgh", delimiter::FixedLength(3), DropEmptyPieces())},
      {",,", SplitText(",,", delimiter::Literal(",")),
       SplitText(",,", delimiter::Literal(","), DropEmptyPieces())},
  };
  // Read in the same order as cases. An empty text keeps one empty piece, but a null StringPiece
  // yields no pieces at all. An empty literal or empty set cuts between every byte with no
  // trailing empty piece. ",," keeps three empty pieces and drops to none.
  const Strings expected_keep[] = {
      {"a", "b", "", "c", ""}, {"a", "b", ""}, {"a", "b", "c"}, {"a", "b", "c"}, {""}, {},
      {"abc", "def", "gh"},    {"", "", ""},
  };
  const Strings expected_drop[] = {
      {"a", "b", "c"},      {"a", "b"}, {"a", "b", "c"}, {"a", "b", "c"}, {}, {},
      {"abc", "def", "gh"}, {},
  };
  // Pairs rows by index, so the three tables must keep the same order and length.
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    EXPECT_EQ(expected_keep[i], cases[i].keep) << cases[i].name;
    EXPECT_EQ(expected_drop[i], cases[i].drop) << cases[i].name;
  }
}

// Pieces are views, not copies: their data pointers land at offsets 0, 3 and 7 of text. The double
// space between cd and ef yields one empty piece that the drop policy discards.
TEST(PieceSplitter, PiecesAreViewsIntoTheText) {
  const std::string text = "ab cd  ef";
  std::vector<StringPiece> pieces = SplitText(text, delimiter::Literal(" "), DropEmptyPieces());
  ASSERT_EQ(3u, pieces.size());
  EXPECT_EQ(text.data(), pieces[0].data());
  EXPECT_EQ(text.data() + 3, pieces[1].data());
  EXPECT_EQ(text.data() + 7, pieces[2].data());

  // Iterating by hand shows the same pieces.
  std::vector<std::string> walked;
  // Range-for walks the splitter directly, without first converting it to a vector.
  for (StringPiece piece : SplitText(text, delimiter::SingleChar(' '), DropEmptyPieces())) {
    walked.push_back(piece.ToString());
  }
  EXPECT_EQ(Strings({"ab", "cd", "ef"}), walked);
}

// Forty "i," pieces end with a comma, so AppendTo adds 41 pieces, the last one empty, after the
// element already present.
TEST(PieceSplitter, AppendsInBatchesAndKeepsEarlierElements) {
  std::string text;
  Strings expected = {"before"};
  for (int i = 0; i < 40; ++i) {
    text += std::to_string(i) + ",";
    expected.push_back(std::to_string(i));
  }
  expected.push_back("");
  Strings strings_out = {"before"};
  SplitText(text, delimiter::SingleChar(',')).AppendTo(&strings_out);
  EXPECT_EQ(expected, strings_out);

  // The appended views point into text, which outlives them. The first view points at a string
  // literal.
  std::vector<StringPiece> views = {StringPiece("before")};
  SplitText(text, delimiter::SingleChar(',')).AppendTo(&views);
  ASSERT_EQ(expected.size(), views.size());
  for (size_t i = 0; i < views.size(); ++i) EXPECT_EQ(expected[i], views[i].ToString());
}

// The lambda cuts each input at its first NUL into separator and text, applies Python's str.split,
// and joins the pieces with NUL. Because the alphabets hold no NUL, SplitAtNul recovers Python's
// exact list.
TEST(PieceSplitter, LiteralMatchesPythonStrSplit) {
  std::mt19937 rng(83);
  std::vector<std::string> inputs;  // separator, NUL, text
  for (int i = 0; i < 2000; ++i) {
    std::string sep = RandomText(&rng, 3, "ab");
    // Python's str.split rejects an empty separator, so an empty draw becomes "a".
    if (sep.empty()) sep = "a";
    inputs.push_back(sep + '\0' + RandomText(&rng, 16, "abc"));
  }
  const std::vector<std::string> expected = lumenta_test::PythonMap(
      "", "lambda b: b'\\0'.join(b.split(b'\\0', 1)[1].split(b.split(b'\\0', 1)[0]))", inputs);
  ASSERT_EQ(inputs.size(), expected.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    const size_t nul = inputs[i].find('\0');
    const std::string sep = inputs[i].substr(0, nul);
    const std::string text = inputs[i].substr(nul + 1);
    // Keep mode must equal Python's list exactly. Python's list with its empty strings removed is
    // the expected result for drop mode.
    const Strings keep = SplitText(text, delimiter::Literal(sep), KeepEmptyPieces());
    ASSERT_EQ(SplitAtNul(expected[i]), keep) << "'" << text << "' at '" << sep << "'";
    Strings nonempty;
    for (const std::string& piece : SplitAtNul(expected[i])) {
      if (!piece.empty()) nonempty.push_back(piece);
    }
    const Strings drop = SplitText(text, delimiter::Literal(sep), DropEmptyPieces());
    ASSERT_EQ(nonempty, drop);
  }
}

// The same scheme, with re.split on a bracketed character class built from the delimiter set. The
// set alphabet includes ], ^, backslash and -, which are special inside a class, so re.escape is
// needed for the class to mean those literal bytes.
TEST(PieceSplitter, AnyOfMatchesPythonReSplit) {
  std::mt19937 rng(89);
  std::vector<std::string> inputs;  // set, NUL, text
  for (int i = 0; i < 2000; ++i) {
    std::string set = RandomText(&rng, 3, ",;-]^\\ ");
    // An empty set would build the pattern "[]", which Python's re does not accept as a class, so
    // "," stands in.
    if (set.empty()) set = ",";
    inputs.push_back(set + '\0' + RandomText(&rng, 16, "ab,;-]^\\ "));
  }
  const std::vector<std::string> expected = lumenta_test::PythonMap(
      "import re",
      "lambda b: b'\\0'.join(re.split(b'[' + re.escape(b.split(b'\\0', 1)[0]) + b']', "
      "b.split(b'\\0', 1)[1]))",
      inputs);
  ASSERT_EQ(inputs.size(), expected.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    const size_t nul = inputs[i].find('\0');
    const std::string set = inputs[i].substr(0, nul);
    const std::string text = inputs[i].substr(nul + 1);
    Strings keep;
    // SplitStringAllowEmpty cuts at any byte of the set and keeps empty pieces, which is what
    // re.split does with a one-byte class.
    SplitStringAllowEmpty(text, set.c_str(), &keep);
    ASSERT_EQ(SplitAtNul(expected[i]), keep) << "'" << text << "' at '" << set << "'";
  }
}

// The named splitters append to their output rather than replace it, which the "kept" entry shows.
// SplitStringUsing drops empty pieces and SplitStringAllowEmpty keeps them.
TEST(NamedSplits, DelimiterSets) {
  Strings out = {"kept"};
  SplitStringUsing("a  b", " ", &out);
  EXPECT_EQ(Strings({"kept", "a", "b"}), out);
  out = {"kept"};
  SplitStringAllowEmpty("a  b", " ", &out);
  EXPECT_EQ(Strings({"kept", "a", "", "b"}), out);
  out.clear();
  SplitStringUsing("a,b;c", ",;", &out);
  EXPECT_EQ(Strings({"a", "b", "c"}), out);
  out.clear();
  SplitStringUsing("ab", nullptr, &out);  // No delimiter set: every byte is a piece.
  EXPECT_EQ(Strings({"a", "b"}), out);

  std::vector<StringPiece> views;
  // The last argument true omits empties, giving "a" and "b". False keeps all four pieces: "",
  // "a", "", "b".
  SplitStringPieceToVector(",a,,b", ",", &views, true);
  ASSERT_EQ(2u, views.size());
  EXPECT_EQ("b", views[1].ToString());
  views.clear();
  SplitStringPieceToVector(",a,,b", ",", &views, false);
  EXPECT_EQ(4u, views.size());

  // A limit N stops at N pieces, and the last piece holds the rest of the text with its
  // delimiters. A limit of 1 or less gives the whole text, 0 means no limit, and a limit above the
  // count gives every piece.
  struct Case {
    int pieces;
    Strings expected;
  } cases[] = {
      {2, {"a", "b,c"}},    {1, {"a,b,c"}},       {-3, {"a,b,c"}},
      {0, {"a", "b", "c"}}, {3, {"a", "b", "c"}}, {9, {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    Strings result;
    SplitStringIntoNPiecesAllowEmpty("a,b,c", ",", c.pieces, &result);
    EXPECT_EQ(c.expected, result) << c.pieces;
  }
  Strings result;
  // Empty pieces count toward the limit, and the remainder keeps its trailing comma: "x,".
  SplitStringIntoNPiecesAllowEmpty(",,x,", ",", 3, &result);
  EXPECT_EQ(Strings({"", "", "x,"}), result);
}

// SplitToVector cuts the caller's buffer in place, so each piece reads as its own C string.
// pieces[2] pointing at text + 3 proves the pointers aim into the buffer. False keeps the empty
// piece between the commas.
TEST(NamedSplits, InPlaceTokens) {
  char text[] = "a,,b";
  std::vector<char*> pieces;
  SplitToVector(text, ",", &pieces, false);
  ASSERT_EQ(3u, pieces.size());
  EXPECT_STREQ("a", pieces[0]);
  EXPECT_STREQ("", pieces[1]);
  EXPECT_STREQ("b", pieces[2]);
  EXPECT_EQ(text + 3, pieces[2]);

  char text2[] = "a,,b";
  std::vector<const char*> const_pieces = {"kept"};
  // With true, the empty piece is omitted, and the pieces follow the existing "kept" entry.
  SplitToVector(text2, ",", &const_pieces, true);
  ASSERT_EQ(3u, const_pieces.size());
  EXPECT_STREQ("a", const_pieces[1]);
  EXPECT_STREQ("b", const_pieces[2]);

  char empty[] = "";
  pieces.clear();
  // An empty buffer gives one empty piece when empties are kept and none when omitted. A null
  // buffer adds nothing.
  SplitToVector(empty, ",", &pieces, false);
  EXPECT_EQ(1u, pieces.size());
  pieces.clear();
  SplitToVector(empty, ",", &pieces, true);
  EXPECT_EQ(0u, pieces.size());
  SplitToVector(nullptr, ",", &pieces, false);
  EXPECT_EQ(0u, pieces.size());
}

// Each call returns the text before the first byte from the set and moves source past that byte.
// When no delimiter remains, source becomes null. A null source yields "", and an empty set takes
// the whole text.
TEST(NamedSplits, OneStringTokenAtATime) {
  const char* source = "ab,cd;ef";
  EXPECT_EQ("ab", SplitOneStringToken(&source, ","));
  EXPECT_STREQ("cd;ef", source);
  EXPECT_EQ("cd", SplitOneStringToken(&source, ",;"));
  EXPECT_EQ("ef", SplitOneStringToken(&source, ",;"));
  EXPECT_EQ(nullptr, source);
  EXPECT_EQ("", SplitOneStringToken(&source, ","));
  source = "whole";
  EXPECT_EQ("whole", SplitOneStringToken(&source, ""));
  EXPECT_EQ(nullptr, source);
}

// The token must be fully numeric. For "12x" the call fails and source stays put, yet 12 has
// already been stored in value. A token with no digits fails and leaves source unchanged as well.
TEST(NamedSplits, OneNumberTokenAtATime) {
  const char* source = "12,34";
  int value = 0;
  EXPECT_TRUE(SplitOneIntToken(&source, ",", &value));
  EXPECT_EQ(12, value);
  EXPECT_STREQ("34", source);
  EXPECT_TRUE(SplitOneIntToken(&source, ",", &value));
  EXPECT_EQ(34, value);
  EXPECT_EQ(nullptr, source);
  EXPECT_FALSE(SplitOneIntToken(&source, ",", &value));

  const char* bad = "12x";
  const char* const bad_start = bad;
  value = 0;
  EXPECT_FALSE(SplitOneIntToken(&bad, ",", &value));
  EXPECT_EQ(bad_start, bad);
  EXPECT_EQ(12, value) << "the value is stored even when the token fails";
  const char* none = "x";
  EXPECT_FALSE(SplitOneIntToken(&none, ",", &value));
  EXPECT_STREQ("x", none);

  // Each reader and base: the text, the token's value as the type reads it.
  auto parse = [](auto fn, const char* text, auto* value) {
    const char* cursor = text;
    return fn(&cursor, ";", value) && cursor == nullptr;
  };
  int32_t i32;
  uint32_t u32;
  int64_t i64;
  uint64_t u64;
  double d;
  float f;
  int i;
  // The plain readers take a 0x prefix as hex and a leading 0 as octal, and they clamp
  // out-of-range values to the type's limit rather than failing. The Decimal readers read "010" as
  // 10 and reject "0x10".
  EXPECT_TRUE(parse(SplitOneInt32Token, "0x10", &i32));
  EXPECT_EQ(16, i32);
  EXPECT_TRUE(parse(SplitOneInt32Token, "010", &i32));
  EXPECT_EQ(8, i32);
  EXPECT_TRUE(parse(SplitOneInt32Token, "99999999999", &i32));
  EXPECT_EQ(INT32_MAX, i32);
  EXPECT_TRUE(parse(SplitOneDecimalInt32Token, "010", &i32));
  EXPECT_EQ(10, i32);
  EXPECT_TRUE(parse(SplitOneDecimalIntToken, "-7", &i));
  EXPECT_EQ(-7, i);
  EXPECT_FALSE(parse(SplitOneDecimalInt32Token, "0x10", &i32));
  EXPECT_TRUE(parse(SplitOneUint32Token, "0xFFFFFFFF", &u32));
  EXPECT_EQ(0xFFFFFFFFu, u32);
  // 4294967296 is one past the uint32 maximum, so it clamps to 0xFFFFFFFF.
  EXPECT_TRUE(parse(SplitOneDecimalUint32Token, "4294967296", &u32));
  EXPECT_EQ(0xFFFFFFFFu, u32);
  // The Hex readers take bare hex digits with no prefix.
  EXPECT_TRUE(parse(SplitOneHexUint32Token, "ff", &u32));
  EXPECT_EQ(255u, u32);
  EXPECT_TRUE(parse(SplitOneInt64Token, "-0x8000000000000000", &i64));
  EXPECT_EQ(INT64_MIN, i64);
  EXPECT_TRUE(parse(SplitOneDecimalInt64Token, "-9000000000", &i64));
  EXPECT_EQ(-9000000000LL, i64);
  EXPECT_TRUE(parse(SplitOneUint64Token, "18446744073709551615", &u64));
  EXPECT_EQ(UINT64_MAX, u64);
  EXPECT_TRUE(parse(SplitOneDecimalUint64Token, "077", &u64));
  EXPECT_EQ(77u, u64);
  EXPECT_TRUE(parse(SplitOneHexUint64Token, "FFFFFFFFFF", &u64));
  EXPECT_EQ(0xFFFFFFFFFFull, u64);
  EXPECT_TRUE(parse(SplitOneDoubleToken, "2.5e3", &d));
  EXPECT_EQ(2500.0, d);
  // Exact float equality holds because the reader yields the same nearest float as the literal
  // 0.1f.
  EXPECT_TRUE(parse(SplitOneFloatToken, "0.1", &f));
  EXPECT_EQ(0.1f, f);
  EXPECT_TRUE(parse(SplitOneIntToken, "5", &i));
  EXPECT_EQ(5, i);
}

// Each bound is written only when its number is read. For "-10" only to is set. A space after the
// dash, as in "5- 3", leaves to alone. Text after a space is ignored, so "5 junk" succeeds, but
// trailing junk attached to a number fails and leaves both bounds untouched. Empty text, a lone
// dash and a leading space succeed without setting either bound.
TEST(NamedSplits, Ranges) {
  struct Case {
    const char* text;
    bool ok;
    int from, to;  // -1: left alone
  } cases[] = {
      {"5", true, 5, -1},       {"5-10", true, 5, 10},   {"-10", true, -1, 10},
      {"5-", true, 5, -1},      {"5- 3", true, 5, -1},   {" 5", true, -1, -1},
      {"", true, -1, -1},       {"-", true, -1, -1},     {"5x", false, -1, -1},
      {"5-10x", false, -1, -1}, {"-10x", false, -1, -1}, {"5 junk", true, 5, -1},
      {"x", false, -1, -1},
  };
  for (const Case& c : cases) {
    int from = -1, to = -1;
    EXPECT_EQ(c.ok, SplitRange(c.text, &from, &to)) << c.text;
    EXPECT_EQ(c.from, from) << c.text;
    EXPECT_EQ(c.to, to) << c.text;
  }
  int from = -1, to = -1;
  // A null text counts as an empty range: it succeeds and touches nothing.
  EXPECT_TRUE(SplitRange(nullptr, &from, &to));
  EXPECT_EQ(-1, from);
}

// The CSV splitter cuts a mutable NUL-terminated buffer in place and returns pointers into it. The
// columns must therefore be copied into strings before buffer goes out of scope on return.
Strings CsvColumns(const std::string& line, char delimiter) {
  std::vector<char> buffer(line.begin(), line.end());
  buffer.push_back('\0');
  std::vector<char*> cols;
  SplitCSVLineWithDelimiter(buffer.data(), delimiter, &cols);
  return Strings(cols.begin(), cols.end());
}

// Spaces around a column are trimmed, and an empty line has no columns. Inside quotes, a doubled
// quote becomes one quote and commas do not split. Text after the closing quote is dropped, and an
// unclosed quote keeps the rest of the line. In the ';' case the quotes of "a" stay in the column.
TEST(NamedSplits, CsvLines) {
  struct Case {
    std::string line;
    char delimiter;
    Strings columns;
  } cases[] = {
      {"a,b", ',', {"a", "b"}},
      {",a", ',', {"", "a"}},
      {"a,,b", ',', {"a", "", "b"}},
      {"a,", ',', {"a", ""}},
      {" a , b ", ',', {"a", "b"}},
      {"", ',', {}},
      {"\"b\"\"q\"\"c\"", ',', {"b\"q\"c"}},
      {"\" a, b \",c", ',', {" a, b ", "c"}},
      {"\"ab\"junk,c", ',', {"ab", "c"}},
      {"\"open", ',', {"open"}},
      {"x,\"y\",", ',', {"x", "y", ""}},
      {"\"a\";b", ';', {"\"a\"", "b"}},
      {"a\tb", '\t', {"a", "b"}},
      {"a\t\tb", '\t', {"a", "", "b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.columns, CsvColumns(c.line, c.delimiter)) << c.line;
    Strings strings_out = {"kept"};
    // The string overload appends after existing entries, so its result is checked with a "kept"
    // prefix.
    SplitCSVLineWithDelimiterForStrings(c.line, c.delimiter, &strings_out);
    Strings expected = {"kept"};
    expected.insert(expected.end(), c.columns.begin(), c.columns.end());
    EXPECT_EQ(expected, strings_out) << c.line;
  }
  char line[] = "p,q";
  std::vector<char*> cols;
  SplitCSVLine(line, &cols);
  EXPECT_EQ(Strings({"p", "q"}), Strings(cols.begin(), cols.end()));
}

// Delimiters inside a bracket pair from the pairs string do not split. The char* overload returns
// null on success, or a pointer to the byte that broke the nesting. A stray closer is at offset 1,
// an unclosed opener ends at the terminator at offset 3, and ']' closing while '(' is open is at
// offset 5. With escapes, a backslash keeps the next comma and stays in the column. Unlike CSV, an
// empty line gives one empty column.
TEST(NamedSplits, StructuredLines) {
  struct Case {
    std::string line;
    const char* pairs;
    bool escapes;
    Strings columns;
    long error;  // offset of the returned position, -1 for null
  } cases[] = {
      {"a(b,c),d", "()", false, {"a(b,c)", "d"}, -1},
      {"a),b", "()", false, {"a),b"}, 1},
      {"a(b", "()", false, {"a(b"}, 3},
      {"a\\,b,c", "()", true, {"a\\,b", "c"}, -1},
      {"a\\,b,c", "()", false, {"a\\", "b", "c"}, -1},
      {"[a,(b],c)", "()[]", false, {"[a"}, 5},
      {"\"x,y\",z", "\"", false, {"\"x,y\"", "z"}, -1},
      {"{a,[b]},c,", "{}[]", false, {"{a,[b]}", "c", ""}, -1},
      {"", "()", false, {""}, -1},
  };
  for (const Case& c : cases) {
    std::vector<char> buffer(c.line.begin(), c.line.end());
    buffer.push_back('\0');
    std::vector<char*> cols;
    char* result = c.escapes ? SplitStructuredLineWithEscapes(buffer.data(), ',', c.pairs, &cols)
                             : SplitStructuredLine(buffer.data(), ',', c.pairs, &cols);
    EXPECT_EQ(c.error, result == nullptr ? -1 : result - buffer.data()) << c.line;
    // Columns are compared only on success, since a failed split may have filled cols partway.
    if (c.error < 0) {
      EXPECT_EQ(c.columns, Strings(cols.begin(), cols.end())) << c.line;
    }

    std::vector<StringPiece> views;
    // The StringPiece overloads report the same success as a bool and return views into the line.
    const bool ok = c.escapes ? SplitStructuredLineWithEscapes(c.line, ',', c.pairs, &views)
                              : SplitStructuredLine(c.line, ',', c.pairs, &views);
    EXPECT_EQ(c.error < 0, ok) << c.line;
    if (c.error < 0) {
      Strings view_strings;
      for (StringPiece v : views) view_strings.push_back(v.ToString());
      EXPECT_EQ(c.columns, view_strings) << c.line;
    }
  }
}

// Both overloads insist on a non-null output vector, each with its own CHECK message.
TEST(NamedSplitsDeathTest, StructuredLinesNeedColumns) {
  char line[] = "a,b";
  EXPECT_DEATH(SplitStructuredLine(line, ',', "()", nullptr), "Check failed: cols ");
  EXPECT_DEATH(SplitStructuredLine(StringPiece("a,b"), ',', "()", nullptr),
               "'cols' Must be non NULL");
}

// The key is the text before the first key-value delimiter, and repeated key-value delimiters are
// skipped, so "k==v" gives value "v". The rest is split by the value delimiters, dropping empty
// values. The call fails if there is no key-value delimiter or no value remains. The key and
// values are always replaced, never left stale. An empty value delimiter set keeps "a b" as one
// value, and an empty key is accepted.
TEST(NamedSplits, KeyValues) {
  struct Case {
    std::string line, kv_delims, vv_delims;
    bool ok;
    std::string key;
    Strings values;
  } cases[] = {
      {"k=red blue", "=", " ", true, "k", {"red", "blue"}},
      {"k", "=", " ", false, "", {}},
      {"k=", "=", " ", false, "k", {}},
      {"k==v", "=", " ", true, "k", {"v"}},
      {"k=,,", "=", ",", false, "k", {}},
      {"k: a b", ": ", "", true, "k", {"a b"}},
      {"=v", "=", "", true, "", {"v"}},
  };
  for (const Case& c : cases) {
    std::string key = "stale";
    Strings values = {"stale"};
    EXPECT_EQ(c.ok, SplitStringIntoKeyValues(c.line, c.kv_delims, c.vv_delims, &key, &values))
        << c.line;
    EXPECT_EQ(c.key, key) << c.line;
    EXPECT_EQ(c.values, values) << c.line;
  }

  std::vector<std::pair<std::string, std::string>> pairs = {{"stale", "stale"}};
  // The stale pair is replaced. The entry "c" has no '=', so it adds an empty pair rather than a
  // key "c", and the call returns false.
  EXPECT_FALSE(SplitStringIntoKeyValuePairs("a=1,b=2,c", "=", ",", &pairs));
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "2"}, {"", ""}}),
            pairs);
  // Empty entries between ";;" are skipped, and empty input succeeds with no pairs.
  EXPECT_TRUE(SplitStringIntoKeyValuePairs("x:1;;y:2", ":", ";", &pairs));
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"x", "1"}, {"y", "2"}}), pairs);
  EXPECT_TRUE(SplitStringIntoKeyValuePairs("", ":", ";", &pairs));
  EXPECT_TRUE(pairs.empty());
}

// Parses whitespace-separated decimals from the start, appends them, and returns where parsing
// stopped. For "1 2 3x" that is offset 5, the 'x': the 3 is kept even though a letter follows it.
// Out-of-range values clamp to the int32 limits.
TEST(NamedSplits, LeadingDecimalValues) {
  std::vector<int32_t> values32 = {-1};
  const char* text = "1 2 3x";
  EXPECT_EQ(text + 5, SplitLeadingDec32Values(text, &values32));
  EXPECT_EQ(std::vector<int32_t>({-1, 1, 2, 3}), values32);
  values32.clear();
  SplitLeadingDec32Values("99999999999 -99999999999", &values32);
  EXPECT_EQ(std::vector<int32_t>({INT32_MAX, INT32_MIN}), values32);
  values32.clear();
  const char* none = "x1";
  EXPECT_EQ(none, SplitLeadingDec32Values(none, &values32));
  EXPECT_TRUE(values32.empty());
  // Leading whitespace is skipped but trailing whitespace is not consumed, so " 7 " stops at
  // offset 2.
  const char* trailing = " 7 ";
  EXPECT_EQ(trailing + 2, SplitLeadingDec32Values(trailing, &values32));
  EXPECT_EQ(std::vector<int32_t>({7}), values32);

  std::vector<int64_t> values64;
  const char* big = "99999999999\t-5,6";
  // Tabs separate values too. 99999999999 fills offsets 0 to 10, the tab is at 11, and "-5" is at
  // 12 and 13, so parsing stops at the comma at offset 14.
  EXPECT_EQ(big + 14, SplitLeadingDec64Values(big, &values64));
  EXPECT_EQ(std::vector<int64_t>({99999999999LL, -5}), values64);
}

// Lines break at spaces, and each later line starts with the space it broke at. A word longer than
// the width is cut into width-sized chunks. When max_lines cuts text, the last shown line ends in
// "..." within the width: the 16-wide second fox line drops "over" because " fox jumps over..."
// would take 18 bytes. A width of 0 gives no lines, and empty text gives one empty line.
TEST(NamedSplits, WrappedLines) {
  const char* fox = "the quick brown fox jumps over the lazy dog";
  struct Case {
    const char* text;
    int width, max_lines;
    Strings lines;
  } cases[] = {
      {"aaa bbb ccc", 5, 0, {"aaa", " bbb", " ccc"}},
      {"aaa bbb ccc", 5, 1, {"aa..."}},
      {"aaa bbb ccc", 0, 0, {}},
      {"short", 5, 0, {"short"}},
      {"", 5, 0, {""}},
      {fox, 16, 0, {"the quick brown", " fox jumps over", " the lazy dog"}},
      {fox, 16, 2, {"the quick brown", " fox jumps..."}},
      {"abcdefgh", 3, 0, {"abc", "def", "gh"}},
      {"abcdefgh", 3, 2, {"abc", "def"}},  // No ellipsis at a width of 3.
  };
  for (const Case& c : cases) {
    Strings lines;
    SplitStringToLines(c.text, c.width, c.max_lines, &lines);
    EXPECT_EQ(c.lines, lines) << c.text << " at " << c.width << ", " << c.max_lines;
  }
}

// Text longer than max_len is cut to max_len - 3 bytes plus "...", e.g. 5 + 3 for a limit of 8. At
// limits of 3 or less no ellipsis fits, so the text is just truncated. Length is measured up to
// the first NUL, so "ab" then NUL at limit 3 is left whole.
TEST(NamedSplits, ClippedText) {
  struct Case {
    std::string text;
    int64_t max_len;
    std::string clipped;
  } cases[] = {
      {"hello world", 8, "hello..."},
      {"abcdefghijkl", 8, "abcde..."},
      {"abc", 2, "ab"},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"a b c d e f g h i j k l m n", 20, "a b c d e f g h i..."},
      {std::string("ab\0cdefgh", 9), 3, std::string("ab\0cdefgh", 9)},  // length up to NUL
      {"abcdefghijklmnopqrstuvwxy z", 20, "abcdefghijklmnopq..."},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    ClipString(&text, c.max_len);
    EXPECT_EQ(c.clipped, text) << c.text << " to " << c.max_len;
    // Whatever the case, the clipped C-string length never exceeds the limit, with negative limits
    // treated as zero.
    EXPECT_LE(strlen(text.c_str()), static_cast<size_t>(std::max<int64_t>(c.max_len, 0)));
  }
}

// A backslash before a delimiter escapes it and is removed. A doubled backslash becomes one
// backslash and the comma after it still splits. A backslash before any other byte, or at the end,
// stays in the piece. The plain and set forms drop empty pieces and the AllowEmpty form keeps
// them. The plain form appends after existing entries.
TEST(NamedSplits, EscapedDelimiters) {
  const strings::CharSet commas(",");
  struct Case {
    std::string text;
    Strings dropping, keeping;
  } cases[] = {
      {"a\\,b,c", {"a,b", "c"}, {"a,b", "c"}}, {"a,,b", {"a", "b"}, {"a", "", "b"}},
      {",a,", {"a"}, {"", "a", ""}},           {"", {}, {""}},
      {"a\\\\,b", {"a\\", "b"}, {"a\\", "b"}}, {"ab\\", {"ab\\"}, {"ab\\"}},
      {"a\\xb", {"a\\xb"}, {"a\\xb"}},
  };
  for (const Case& c : cases) {
    Strings dropping = {"kept"};
    SplitStringWithEscaping(c.text, commas, &dropping);
    Strings expected = {"kept"};
    expected.insert(expected.end(), c.dropping.begin(), c.dropping.end());
    EXPECT_EQ(expected, dropping) << c.text;
    Strings keeping;
    SplitStringWithEscapingAllowEmpty(c.text, commas, &keeping);
    EXPECT_EQ(c.keeping, keeping) << c.text;
    std::set<std::string> set;
    SplitStringWithEscapingToSet(c.text, commas, &set);
    EXPECT_EQ(std::set<std::string>(c.dropping.begin(), c.dropping.end()), set) << c.text;
  }
}

// A backslash cannot also be a delimiter, since it is the escape byte. The message is a regex, so
// its backslashes and parentheses are escaped.
TEST(NamedSplitsDeathTest, BackslashIsNoDelimiter) {
  Strings out;
  EXPECT_DEATH(SplitStringWithEscaping("a", strings::CharSet(",\\"), &out),
               "Check failed: !delimiters.Test\\('\\\\\\\\'\\) \\\\ is not allowed as a "
               "delimiter.");
}

}  // namespace
