// C escapes, backslash escapes and hexadecimal.
#include "strings/escaping.h"

#include <stdio.h>

#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "util/testing/python_oracle.h"
#include "util/testing/random_bytes.h"

namespace strings {
namespace {

// Each row gives one input and its expected output from the four escapers. CEscape writes octal
// and CHexEscape writes lowercase \x escapes. The Utf8Safe forms pass every byte of 0x80 or above
// through unchanged, even an invalid lone 0xFF. The hex forms also escape a hexadecimal digit that
// directly follows a \x escape, since a reader would otherwise take it as part of that escape. For
// example, "\x01A9g" becomes \x01, then 'A' becomes \x41, then '9' becomes \x39, because each
// follows an escape. The 'g' stays plain because it is not a hex digit.
TEST(CEscaping, EachFormEscapesAsItsTableSays) {
  struct Case {
    std::string in;
    std::string c_escape, hex_escape, utf8_c_escape, utf8_hex_escape;
  } cases[] = {
      {"abc", "abc", "abc", "abc", "abc"},
      {"\t\n\r", "\\t\\n\\r", "\\t\\n\\r", "\\t\\n\\r", "\\t\\n\\r"},
      {"\"'\\", "\\\"\\'\\\\", "\\\"\\'\\\\", "\\\"\\'\\\\", "\\\"\\'\\\\"},
      {std::string(1, '\0'), "\\000", "\\x00", "\\000", "\\x00"},
      {"\x7F", "\\177", "\\x7f", "\\177", "\\x7f"},
      {"\xC3\xA9", "\\303\\251", "\\xc3\\xa9", "\xC3\xA9", "\xC3\xA9"},
      // A hexadecimal digit right after a \x escape is escaped too; the rule holds over
      // plain bytes and two-character escapes.
      {"a\xFF"
       "b",
       "a\\377b", "a\\xff\\x62",
       "a\xFF"
       "b",
       "a\xFF"
       "b"},
      {"\x01"
       "a",
       "\\001a", "\\x01\\x61", "\\001a", "\\x01\\x61"},
      {"\x01"
       "A9g",
       "\\001A9g", "\\x01\\x41\\x39g", "\\001A9g", "\\x01\\x41\\x39g"},
      {"\ta", "\\ta", "\\ta", "\\ta", "\\ta"},
      {"\xFF"
       "\xC3\xA9"
       "a",
       "\\377\\303\\251a", "\\xff\\xc3\\xa9\\x61",
       "\xFF\xC3\xA9"
       "a",
       "\xFF\xC3\xA9"
       "a"},
  };
  // Every row is checked against all four escapers. The raw input is streamed into the failure
  // message to identify the row.
  for (const Case& c : cases) {
    EXPECT_EQ(c.c_escape, CEscape(c.in)) << c.in;
    EXPECT_EQ(c.hex_escape, CHexEscape(c.in)) << c.in;
    EXPECT_EQ(c.utf8_c_escape, Utf8SafeCEscape(c.in)) << c.in;
    EXPECT_EQ(c.utf8_hex_escape, Utf8SafeCHexEscape(c.in)) << c.in;
  }
}

// CEscapeAndAppend adds to dest rather than replacing it, and an empty StringPiece adds nothing.
TEST(CEscaping, EscapeAndAppendKeepsWhatWasThere) {
  std::string dest = "x=";
  CEscapeAndAppend("plain", &dest);
  EXPECT_EQ("x=plain", dest);
  CEscapeAndAppend("\n\x01", &dest);
  EXPECT_EQ("x=plain\\n\\001", dest);
  CEscapeAndAppend(StringPiece(), &dest);
  EXPECT_EQ("x=plain\\n\\001", dest);
}

TEST(CEscaping, EveryEscapeReadsBackToItsInput) {
  // The fixed seed makes the 5000 random inputs the same on every run, so any failure can be
  // reproduced.
  std::mt19937 rng(23);
  for (int i = 0; i < 5000; ++i) {
    const std::string in = lumenta_test::RandomBytesUpTo(&rng, 24);
    // Every escaped form, octal or hex and with or without the UTF-8 pass-through, must decode
    // back to the exact input bytes with each decoder.
    for (const std::string& escaped :
         {CEscape(in), CHexEscape(in), Utf8SafeCEscape(in), Utf8SafeCHexEscape(in)}) {
      std::string out, error;
      ASSERT_TRUE(CUnescape(escaped, &out, &error)) << escaped << ": " << error;
      ASSERT_EQ(in, out) << escaped;
      std::vector<std::string> errors;
      ASSERT_EQ(in, UnescapeCEscapeString(escaped)) << escaped;
      // This overload returns the number of decoded bytes, which must equal the input length.
      ASSERT_EQ(static_cast<int>(in.size()), UnescapeCEscapeString(escaped, &out, &errors));
      // The message after << is evaluated only when the assertion fails, so errors[0] is read only
      // when errors is not empty.
      ASSERT_TRUE(errors.empty()) << errors[0];
    }
  }
}

TEST(CUnescaping, DecodesEveryEscapeForm) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\\101", "A"},
      {"\\1012", "A2"},
      {"\\0", std::string(1, '\0')},
      {"\\x41", "A"},
      {"\\x041", "A"},
      {"\\x00000041", "A"},
      {"\\X4a", "J"},
      {"\\x1g", "\x01g"},
      {"\\u00e9", "\xC3\xA9"},
      {"\\ud800", "\xED\xA0\x80"},
      {"\\U0001F600", "\xF0\x9F\x98\x80"},
      {"\\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {"\\a\\b\\f\\n\\r\\t\\v\\\\\\'\\\"\\?", "\a\b\f\n\r\t\v\\'\"?"},
      {"", ""},
      {"no escapes", "no escapes"},
  };
  for (const Case& c : cases) {
    // out starts as "stale" to show that CUnescape replaces the destination's content rather than
    // appending to it.
    std::string out = "stale", error;
    EXPECT_TRUE(CUnescape(c.in, &out, &error)) << c.in << ": " << error;
    EXPECT_EQ(c.out, out) << c.in;

    // In these rows the decoded text is never longer than its escaped text, so the input length
    // plus one is enough room.
    std::vector<char> buffer(c.in.size() + 1);
    // len starts at -1 so that a success which left len unset would fail the comparison.
    long len = -1;
    EXPECT_TRUE(CUnescape(c.in, buffer.data(), &len, nullptr)) << c.in;
    EXPECT_EQ(c.out, std::string(buffer.data(), len)) << c.in;
  }
}

// Octal takes three digits, so "\\7777" is reported as \777. A digit 8 is not octal, so "\\8" is
// an unknown escape. In the last row decoding stops at \q, so \z is never reported.
TEST(CUnescaping, ReportsTheFirstError) {
  struct Case {
    std::string in, error;
  } cases[] = {
      {"\\U00110000", "Value of \\U00110000 exceeds Unicode limit (0x10FFFF)"},
      {"\\UFFFFFFFF", "Value of \\UFFFFFF exceeds Unicode limit (0x10FFFF)"},
      {"\\U0011", "\\U must be followed by 8 hex digits: \\U0011"},
      {"\\U", "\\U must be followed by 8 hex digits: \\U"},
      {"\\u12", "\\u must be followed by 4 hex digits: \\u12"},
      {"\\u12x4", "\\u must be followed by 4 hex digits: \\u12"},
      {"\\7777", "Value of \\777 exceeds 0xff"},
      {"\\400", "Value of \\400 exceeds 0xff"},
      {"\\8", "Unknown escape sequence: \\8"},
      {"\\e", "Unknown escape sequence: \\e"},
      {"\\x", "String cannot end with \\x"},
      {"\\xg", "\\x cannot be followed by a non-hex digit"},
      {"ab\\", "String cannot end with \\"},
      {"\\x100", "Value of \\x100 exceeds 0xff"},
      // 0x100000041 would wrap to 0x41 in 32 bits.
      {"\\x100000041", "Value of \\x100000041 exceeds 0xff"},
      {"\\x10000000000000041", "Value of \\x10000000000000041 exceeds 0xff"},
      {"ok\\n\\q\\z", "Unknown escape sequence: \\q"},
  };
  for (const Case& c : cases) {
    std::string out, error;
    EXPECT_FALSE(CUnescape(c.in, &out, &error)) << c.in;
    EXPECT_EQ(c.error, error) << c.in;
    // A null error pointer is accepted, and the call still fails.
    EXPECT_FALSE(CUnescape(c.in, &out, nullptr)) << c.in;

    // Thirty-two bytes hold the decoded form of any input in the table.
    char buffer[32];
    long len = -7;
    EXPECT_FALSE(CUnescape(c.in, buffer, &len, &error)) << c.in;
    EXPECT_EQ(-7, len) << "the length is written only on success";
  }
}

// Python's unicode_escape decoding, encoded as UTF-8 with surrogatepass, serves as the reference.
// surrogatepass gives lone surrogates the same three-byte form that CUnescape produces.
TEST(CUnescaping, CodePointEscapesMatchPython) {
  std::mt19937 rng(29);
  std::vector<std::string> escapes;
  for (int i = 0; i < 3000; ++i) {
    // Small, surrogate and supplementary values all occur.
    const unsigned int cp = i % 3 == 0   ? rng() % 0x100
                            : i % 3 == 1 ? rng() % 0x10000
                                         : rng() % 0x110000;
    char buf[16];
    if (cp <= 0xFFFF && rng() % 2) {
      snprintf(buf, sizeof(buf), rng() % 2 ? "\\u%04x" : "\\u%04X", cp);
    } else {
      snprintf(buf, sizeof(buf), "\\U%08x", cp);
    }
    escapes.push_back(buf);
  }
  const std::vector<std::string> expected = lumenta_test::PythonMap(
      "", "lambda b: b.decode('unicode_escape').encode('utf-8', 'surrogatepass')", escapes);
  // There must be one reference result per escape, or the indexed comparison below would be out of
  // step.
  ASSERT_EQ(escapes.size(), expected.size());
  for (size_t i = 0; i < escapes.size(); ++i) {
    std::string out, error;
    ASSERT_TRUE(CUnescape(escapes[i], &out, &error)) << escapes[i] << ": " << error;
    ASSERT_EQ(expected[i], out) << escapes[i];
    ASSERT_EQ(expected[i], UnescapeCEscapeString(escapes[i])) << escapes[i];
  }
}

// CUnescapeForNullTerminatedString keeps any escape whose value is zero in its written form and
// decodes all other escapes. Its result therefore holds no NUL byte, while CUnescape turns the
// same escapes into a real NUL.
TEST(CUnescaping, NullTerminatedFormKeepsZeroEscapesAsWritten) {
  struct Case {
    std::string in, kept, decoded;
  } cases[] = {
      {"\\u0000", "\\u0000", std::string(1, '\0')},
      {"\\0", "\\0", std::string(1, '\0')},
      {"\\000", "\\000", std::string(1, '\0')},
      {"\\x00", "\\x00", std::string(1, '\0')},
      {"\\U00000000", "\\U00000000", std::string(1, '\0')},
      {"a\\0b\\x41\\n", "a\\0bA\n", std::string("a\0bA\n", 5)},
  };
  for (const Case& c : cases) {
    std::string out, error;
    EXPECT_TRUE(CUnescapeForNullTerminatedString(c.in, &out, &error)) << c.in;
    EXPECT_EQ(c.kept, out) << c.in;
    EXPECT_TRUE(CUnescape(c.in, &out, &error)) << c.in;
    EXPECT_EQ(c.decoded, out) << c.in;
    // In place as well.
    std::string in_place = c.in;
    // The source and the destination are the same string here.
    EXPECT_TRUE(CUnescapeForNullTerminatedString(in_place, &in_place, nullptr));
    EXPECT_EQ(c.kept, in_place);
  }
}

TEST(CUnescaping, DecodesInPlace) {
  std::string text = "ab\\ncd";
  EXPECT_TRUE(CUnescape(text, &text, nullptr));
  EXPECT_EQ("ab\ncd", text);

  // Each escape decodes to no more bytes than its text, so writing into the same buffer never
  // overtakes reading.
  char buffer[] = "x\\U0001F600y\\101\\u00e9";
  long len = 0;
  EXPECT_TRUE(CUnescape(buffer, buffer, &len, nullptr));
  EXPECT_EQ("x\xF0\x9F\x98\x80yA\xC3\xA9", std::string(buffer, len));

  char legacy[] = "p\\x41q\\u00e9\\t";
  // The result is p, A, q, the two bytes of U+00E9 and a tab, which is 6 bytes. The buffer is then
  // NUL-terminated, so STREQ can compare it.
  EXPECT_EQ(6, UnescapeCEscapeSequences(legacy, legacy));
  EXPECT_STREQ("pAq\xC3\xA9\t", legacy);
}

TEST(CUnescaping, LegacyDecoderCollectsErrorsAndCarriesOn) {
  struct Case {
    std::string in, out, error;  // error "" for none
  } cases[] = {
      {"abc\\", "abc", "String cannot end with \\: abc\\"},
      {"\\400x", std::string("\0x", 2), "Value of \\400 exceeds 8 bits"},
      {"\\x141", "A", "Value of \\x141 exceeds 8 bits"},
      {"\\x100000041", "A", "Value of \\x100000041 exceeds 8 bits"},
      {"a\\x", "a", "String cannot end with \\x"},
      {"\\xgh", "gh", "\\x cannot be followed by a non-hex digit: \\xg"},
      {"\\Xgh", "gh", "\\x cannot be followed by a non-hex digit: \\Xg"},
      {"\\u12z", "\x12z", "\\u must be followed by 4 hex digits: \\u12"},
      {"\\uz", std::string("\0z", 2), "\\u must be followed by 4 hex digits: \\u"},
      {"\\U1234", "\xE1\x88\xB4", "\\U must be followed by 8 hex digits: \\U1234"},
      {"\\U0011000041",
       "\xF0\x91\x80\x80"
       "41",
       "Value of \\U00110000 exceeds Unicode limit (0x10FFFF)"},
      {"\\qr", "r", "Unknown escape sequence: \\q"},
      {"\\x41\\n\\0", std::string("A\n\0", 3), ""},
  };
  for (const Case& c : cases) {
    std::vector<char> buffer(c.in.size() + 1);
    std::vector<std::string> errors;
    const int len = UnescapeCEscapeSequences(c.in.c_str(), buffer.data(), &errors);
    EXPECT_EQ(c.out, std::string(buffer.data(), len)) << c.in;
    // The decoder writes a terminating NUL just past the returned length.
    EXPECT_EQ('\0', buffer[len]);
    if (c.error.empty()) {
      EXPECT_TRUE(errors.empty()) << c.in;
      continue;
    }
    ASSERT_EQ(1u, errors.size()) << c.in;
    // A diverted record is the whole formatted line: "escaping.cc:<line> <text>\n".
    EXPECT_EQ(0u, errors[0].find("escaping.cc:")) << errors[0];
    // Only the tail of the record is compared. The min keeps the start offset from wrapping below
    // zero when the record is shorter than the expected text.
    EXPECT_EQ(" " + c.error + "\n",
              errors[0].substr(errors[0].size() - std::min(errors[0].size(), c.error.size() + 2)))
        << errors[0];

    std::string dest = "stale";
    errors.clear();
    // The string overload must give the same length, the same output and one error, and it
    // replaces dest's stale content.
    EXPECT_EQ(len, UnescapeCEscapeString(c.in, &dest, &errors));
    EXPECT_EQ(c.out, dest);
    EXPECT_EQ(1u, errors.size());
  }
}

// Without an error vector the message goes to the log on stderr, and the unknown escape still
// decodes to nothing.
TEST(CUnescaping, LegacyDecoderWithoutVectorLogsAnError) {
  testing::internal::CaptureStderr();
  char buffer[8];
  EXPECT_EQ(0, UnescapeCEscapeSequences("\\q", buffer));
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, logged.find("Unknown escape sequence: \\q")) << logged;
}

TEST(CUnescaping, LegacyStringFormStopsAtNul) {
  // This form stops at the first NUL byte, so "cd" is never read.
  EXPECT_EQ("ab", UnescapeCEscapeString(std::string("ab\0cd", 5)));
}

TEST(CUnescapingDeathTest, NullDestinationIsFatal) {
  // A null destination fails a CHECK and the process aborts.
  EXPECT_DEATH(UnescapeCEscapeString("x", nullptr), "Check failed: dest ");
}

// BackslashEscape appends to out, so "keep:" survives. It puts a backslash only before members of
// the set, so a backslash outside the set is copied unchanged.
TEST(BackslashEscaping, EscapesAndUnescapesTheSet) {
  const CharSet commas(",");
  const CharSet commas_and_backslash(",\\");
  std::string out;
  BackslashEscape("a,b\\c,", commas, &out);
  EXPECT_EQ("a\\,b\\c\\,", out);
  out = "keep:";
  BackslashEscape("a,b\\c", commas_and_backslash, &out);
  EXPECT_EQ("keep:a\\,b\\\\c", out);

  struct Case {
    const char* in;
    const char* out;
  } unescape_cases[] = {
      {"a\\,b", "a,b"}, {"a\\b", "a\\b"}, {"a\\", "a\\"}, {"\\\\,", "\\,"}, {"\\\\\\,", "\\\\,"},
  };
  for (const Case& c : unescape_cases) {
    // out is cleared so that only this case's output is compared.
    out.clear();
    BackslashUnescape(c.in, commas, &out);
    EXPECT_EQ(c.out, out) << c.in;
  }

  std::mt19937 rng(31);
  for (int i = 0; i < 2000; ++i) {
    std::string in = lumenta_test::RandomBytesUpTo(&rng, 10);
    // Mapping every byte onto four characters makes commas and backslashes frequent, which
    // exercises adjacent escapes.
    for (char& c : in) c = ",\\ab"[static_cast<unsigned char>(c) % 4];
    std::string escaped, back;
    BackslashEscape(in, commas_and_backslash, &escaped);
    BackslashUnescape(escaped, commas_and_backslash, &back);
    ASSERT_EQ(in, back) << escaped;
    // Once every member, including the backslash, has been escaped, no unescaped member remains.
    ASSERT_EQ(-1, BackslashUnescapedFind(escaped, commas_and_backslash)) << escaped;
  }
}

// The result is the index of the first set member not consumed by a preceding backslash, or -1. A
// backslash consumes the next character whether or not it is a member, so in "a\\\\,b" the comma
// at 3 counts. When the backslash itself is in the set, a backslash that is trailing or that
// precedes a non-member is itself found.
TEST(BackslashEscaping, FindsTheFirstUnescapedMember) {
  const CharSet commas(",");
  const CharSet commas_and_backslash(",\\");
  struct Case {
    const char* in;
    const CharSet* set;
    int expected;
  } cases[] = {
      {"a,b", &commas, 1},
      {"a\\,b,c", &commas, 4},
      {"\\,", &commas, -1},
      {"a\\\\,b", &commas, 3},
      {"a\\", &commas, -1},
      {"", &commas, -1},
      {"a\\", &commas_and_backslash, 1},
      {"x\\y", &commas_and_backslash, 1},
      {"\\\\x", &commas_and_backslash, -1},
      {"\\,\\\\,", &commas_and_backslash, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, BackslashUnescapedFind(c.in, *c.set)) << c.in;
  }
}

TEST(Hexadecimal, MatchesPython) {
  std::mt19937 rng(37);
  std::vector<std::string> bytes, digits;
  for (int i = 0; i < 500; ++i) {
    bytes.push_back(lumenta_test::RandomBytesUpTo(&rng, 20));
    std::string d = lumenta_test::RandomBytesUpTo(&rng, 10);
    // Digits mix both cases, and there are 22 choices so that each is used.
    for (char& c : d) c = "0123456789abcdefABCDEF"[static_cast<unsigned char>(c) % 22];
    // The digit string is kept at an even length because bytes.fromhex needs whole pairs.
    if (d.size() % 2) d.pop_back();
    digits.push_back(d);
  }
  // Python's bytes.hex gives lowercase pairs, which b2a_hex must match exactly.
  const std::vector<std::string> hex =
      lumenta_test::PythonMap("", "lambda b: b.hex().encode()", bytes);
  const std::vector<std::string> unhex =
      lumenta_test::PythonMap("", "lambda b: bytes.fromhex(b.decode())", digits);
  ASSERT_EQ(bytes.size(), hex.size());
  ASSERT_EQ(digits.size(), unhex.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    EXPECT_EQ(hex[i], b2a_hex(bytes[i]));
    EXPECT_EQ(hex[i], b2a_hex(bytes[i].data(), static_cast<long>(bytes[i].size())));
    std::string out = "stale";
    b2a_hex(reinterpret_cast<const unsigned char*>(bytes[i].data()), &out,
            static_cast<long>(bytes[i].size()));
    EXPECT_EQ(hex[i], out);
    EXPECT_EQ(bytes[i], a2b_hex(hex[i]));

    EXPECT_EQ(unhex[i], a2b_hex(digits[i]));
    // The count is the number of bytes to produce, which is half the number of digits.
    a2b_hex(digits[i].data(), &out, static_cast<long>(digits[i].size() / 2));
    EXPECT_EQ(unhex[i], out);
    EXPECT_TRUE(ByteStringFromAscii(digits[i], &out));
    EXPECT_EQ(unhex[i], out);
  }
}

// a2b_hex does not validate its input: a non-digit counts as zero, so "g1" gives 1. A count of
// zero or less writes nothing to a char buffer and leaves a string destination empty.
TEST(Hexadecimal, NonDigitsCountAsZeroWithoutValidation) {
  EXPECT_EQ("00abff", b2a_hex(std::string("\x00\xAB\xFF", 3)));
  unsigned char byte = 0x55;
  a2b_hex("zz", &byte, 1);
  EXPECT_EQ(0, byte);
  a2b_hex("g1", &byte, 1);
  EXPECT_EQ(1, byte);
  char untouched = 'u';
  a2b_hex("41", &untouched, 0);
  a2b_hex("41", &untouched, -1);
  EXPECT_EQ('u', untouched);
  EXPECT_EQ("\xAB", a2b_hex("abc"));  // An odd last digit is ignored.
  std::string out = "stale";
  a2b_hex("41", &out, -1);
  EXPECT_EQ("", out);
}

TEST(Hexadecimal, ByteStringConversions) {
  std::string ascii = "stale";
  // Only the first two bytes are converted.
  ByteStringToAscii("\x0A\xFF\x01", 2, &ascii);
  EXPECT_EQ("0aff", ascii);
  // A count larger than the input yields only the bytes present.
  ByteStringToAscii("\x0A", 10, &ascii);
  EXPECT_EQ("0a", ascii);
  ByteStringToAscii("\x0A", 0, &ascii);
  EXPECT_EQ("", ascii);

  struct Case {
    std::string ascii;
    bool ok;
    std::string bytes;
  } cases[] = {
      {"0aFf", true, "\x0A\xFF"}, {"0a1", false, ""}, {"0aZZ", false, "\x0A"}, {"", true, ""},
      {"0a0g11", false, "\x0A"},
  };
  for (const Case& c : cases) {
    std::string bytes = "stale";
    EXPECT_EQ(c.ok, ByteStringFromAscii(c.ascii, &bytes)) << c.ascii;
    EXPECT_EQ(c.bytes, bytes) << c.ascii;
  }
}

TEST(HexadecimalDeathTest, NegativeByteCountIsFatal) {
  std::string ascii;
  // A negative byte count fails a CHECK instead of producing empty output.
  EXPECT_DEATH(ByteStringToAscii("ab", -1, &ascii), "Check failed: bytes_to_read >= 0 ");
}

}  // namespace
}  // namespace strings
