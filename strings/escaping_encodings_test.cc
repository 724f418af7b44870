// Base64, Base32, bit strings, quoted-printable, CSV fields, file names, shell words and
// line endings.
#include <stdio.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "strings/escaping.h"
#include "util/testing/python_oracle.h"
#include "util/testing/random_bytes.h"
#include "util/testing/run_command.h"

namespace strings {
namespace {

// A fixed seed gives the same inputs on every run, so a failure with a given seed can be
// reproduced; each input is produced by RandomBytesUpTo with max_len as its bound.
std::vector<std::string> RandomInputs(int count, size_t max_len, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> inputs;
  for (int i = 0; i < count; ++i) inputs.push_back(lumenta_test::RandomBytesUpTo(&rng, max_len));
  return inputs;
}

// When s is a temporary built from a literal, as in Bytes("Man"), the pointer lives only until the
// end of the full expression, so it must be passed straight into the call.
const unsigned char* Bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// RFC 4648 section 10.
const char* const kRfcInputs[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar"};

// "f" is 0x66 = 011001 10: 011001 is 25 ('Z'), 10 padded with zeros to 100000 is 32 ('g'), then
// two '=' complete the group. Each call starts from "stale" to show that *dest is replaced rather
// than appended to.
TEST(Base64, RfcVectors) {
  const char* const expected[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"};
  for (int i = 0; i < 7; ++i) {
    std::string out = "stale";
    Base64Escape(kRfcInputs[i], &out);
    EXPECT_EQ(expected[i], out);
    EXPECT_TRUE(Base64Unescape(expected[i], &out));
    EXPECT_EQ(kRfcInputs[i], out);
  }
}

// Python's encoders give the expected output. The unpadded forms are derived by stripping trailing
// '=', so every padded and unpadded entry point is checked against one source.
TEST(Base64, EveryEncoderMatchesPython) {
  const std::vector<std::string> inputs = RandomInputs(1000, 40, 41);
  const std::vector<std::string> standard =
      lumenta_test::PythonMap("import base64", "base64.b64encode", inputs);
  const std::vector<std::string> web_safe =
      lumenta_test::PythonMap("import base64", "base64.urlsafe_b64encode", inputs);
  ASSERT_EQ(inputs.size(), standard.size());
  ASSERT_EQ(inputs.size(), web_safe.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string& in = inputs[i];
    std::string unpadded_standard = standard[i];
    // For an empty string find_last_not_of returns npos, and npos + 1 wraps to 0, so erase(0)
    // leaves it empty.
    unpadded_standard.erase(unpadded_standard.find_last_not_of('=') + 1);
    std::string unpadded_web_safe = web_safe[i];
    unpadded_web_safe.erase(unpadded_web_safe.find_last_not_of('=') + 1);
    if (web_safe[i].empty()) unpadded_web_safe.clear();
    if (standard[i].empty()) unpadded_standard.clear();

    std::string out;
    Base64Escape(in, &out);
    EXPECT_EQ(standard[i], out);
    WebSafeBase64Escape(in, &out);
    EXPECT_EQ(unpadded_web_safe, out);
    WebSafeBase64EscapeWithPadding(in, &out);
    EXPECT_EQ(web_safe[i], out);
    // The pointer form with do_padding false is the only way shown to get the standard alphabet
    // without padding.
    Base64Escape(Bytes(in), static_cast<long>(in.size()), &out, false);
    EXPECT_EQ(unpadded_standard, out);
    WebSafeBase64Escape(Bytes(in), static_cast<long>(in.size()), &out, true);
    EXPECT_EQ(web_safe[i], out);

    // Inputs are at most 40 bytes, and 40 bytes encode to 4 * 14 = 56 characters, which fits in
    // 64.
    char buffer[64];
    const long n = Base64Escape(Bytes(in), static_cast<long>(in.size()), buffer, sizeof(buffer));
    EXPECT_EQ(standard[i], std::string(buffer, n));
    const long m =
        WebSafeBase64Escape(Bytes(in), static_cast<long>(in.size()), buffer, sizeof(buffer), false);
    EXPECT_EQ(unpadded_web_safe, std::string(buffer, m));
    // The one-argument length pads, so it must match Python's padded length; the false form must
    // match the unpadded one.
    EXPECT_EQ(CalculateBase64EscapedLen(static_cast<long>(in.size())),
              static_cast<long>(standard[i].size()));
    EXPECT_EQ(CalculateBase64EscapedLen(static_cast<long>(in.size()), false),
              static_cast<long>(unpadded_web_safe.size()));
  }
}

// The expected bytes are Python's decoding of Python's canonical encoding, which checks the
// decoders independently of the encoders above.
TEST(Base64, DecodersMatchPythonOnCanonicalInput) {
  const std::vector<std::string> inputs = RandomInputs(1000, 40, 43);
  const std::vector<std::string> standard =
      lumenta_test::PythonMap("import base64", "base64.b64encode", inputs);
  const std::vector<std::string> web_safe =
      lumenta_test::PythonMap("import base64", "base64.urlsafe_b64encode", inputs);
  const std::vector<std::string> decoded_standard =
      lumenta_test::PythonMap("import base64", "base64.b64decode", standard);
  const std::vector<std::string> decoded_web_safe =
      lumenta_test::PythonMap("import base64", "base64.urlsafe_b64decode", web_safe);
  ASSERT_EQ(inputs.size(), decoded_standard.size());
  ASSERT_EQ(inputs.size(), decoded_web_safe.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::string out;
    EXPECT_TRUE(Base64Unescape(standard[i], &out));
    EXPECT_EQ(decoded_standard[i], out);
    EXPECT_TRUE(WebSafeBase64Unescape(web_safe[i], &out));
    EXPECT_EQ(decoded_web_safe[i], out);
    // Without padding as well.
    std::string unpadded = web_safe[i];
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    // Padding is optional in the decoder, so the stripped text must decode to the same bytes.
    EXPECT_TRUE(WebSafeBase64Unescape(unpadded, &out));
    EXPECT_EQ(decoded_web_safe[i], out);

    char buffer[64];
    // The pointer form returns the decoded length, which must equal the original input length. Up
    // to 40 bytes fit in the 64-byte buffer.
    EXPECT_EQ(static_cast<long>(inputs[i].size()),
              WebSafeBase64Unescape(unpadded.data(), static_cast<long>(unpadded.size()), buffer,
                                    sizeof(buffer)));
  }
}

// "Man" is 0x4D 0x61 0x6E = 010011 010110 000101 101110, which is indices 19, 22, 5 and 46:
// "TWFu".
TEST(Base64, EncodingExamplesAndRoom) {
  std::string out;
  struct Case {
    std::string in, standard;
  } cases[] = {{"Man", "TWFu"}, {"Ma", "TWE="}, {"M", "TQ=="}};
  for (const Case& c : cases) {
    Base64Escape(c.in, &out);
    EXPECT_EQ(c.standard, out);
  }
  // 0xFB 0xFF = 111110 111111 1111(00) gives indices 62, 63 and 60. In the safe alphabet these are
  // '-', '_' and '8'.
  WebSafeBase64Escape("\xFB\xFF", &out);
  EXPECT_EQ("-_8", out);
  WebSafeBase64EscapeWithPadding("\xFB\xFF", &out);
  EXPECT_EQ("-_8=", out);

  // Filling with '#' lets the test see any byte written beyond the room given.
  char buffer[8];
  memset(buffer, '#', sizeof(buffer));
  // 3 characters of room can never hold 3 bytes.
  EXPECT_EQ(0, Base64EscapeInternal(
                   Bytes("Man"), 3, buffer, 3,
                   "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true));
  // Exactly 4 characters of room is enough for one full group.
  EXPECT_EQ(4, Base64Escape(Bytes("Man"), 3, buffer, 4));
  // Two bytes need 4 characters padded, 3 not padded.
  EXPECT_EQ(0, Base64Escape(Bytes("Ma"), 2, buffer, 3));
  // Unpadded, two bytes need only 3 characters, so a room of 3 succeeds where the padded call
  // above returned 0.
  EXPECT_EQ(3, WebSafeBase64Escape(Bytes("Ma"), 2, buffer, 3, false));
  memset(buffer, '#', sizeof(buffer));
  EXPECT_EQ(0, WebSafeBase64Escape(Bytes("M"), 1, buffer, 3, true));
  EXPECT_EQ(2, WebSafeBase64Escape(Bytes("M"), 1, buffer, 2, false));
  EXPECT_EQ('#', buffer[2]) << "nothing is written past the room given";
  // A negative length or size gives 0, the same value as failure. An empty source also returns 0
  // because nothing is written.
  EXPECT_EQ(0, Base64Escape(Bytes("M"), -1, buffer, 8));
  EXPECT_EQ(0, Base64Escape(Bytes("M"), 1, buffer, -1));
  EXPECT_EQ(0, WebSafeBase64Escape(Bytes("M"), -1, buffer, 8, true));
  EXPECT_EQ(0, Base64Escape(Bytes(""), 0, buffer, 0));

  // A negative length makes the string forms return without touching *dest.
  out = "kept";
  Base64Escape(Bytes("M"), -1, &out, true);
  EXPECT_EQ("kept", out);
  WebSafeBase64Escape(Bytes("M"), -1, &out, true);
  EXPECT_EQ("kept", out);
}

// For n = 4: 4 * (4 / 3) = 4, plus 4 for a remainder of 1 when padded (8) or 2 when not (6).
TEST(Base64, EscapedLengths) {
  struct Case {
    unsigned long n;
    unsigned long padded, unpadded;
  } cases[] = {{0, 0, 0}, {1, 4, 2}, {2, 4, 3}, {3, 4, 4}, {4, 8, 6}, {5, 8, 7}, {6, 8, 8}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.padded, CalculateBase64EscapedLenInternal(c.n, true));
    EXPECT_EQ(c.unpadded, CalculateBase64EscapedLenInternal(c.n, false));
  }
  // 4 * 0x20000000 = 0x80000000 exceeds the cap, so 0x7FFFFFFF is returned.
  EXPECT_EQ(0x7FFFFFFF, CalculateBase64EscapedLen(0x60000000L));
  EXPECT_EQ(0x7FFFFFFF, CalculateBase64EscapedLen(0x7FFFFFFFFFFFFFFFL));
  // 0x5FFFFFFD is 3 * 0x1FFFFFFF with no remainder, so the length is 4 * 0x1FFFFFFF = 0x7FFFFFFC,
  // just under the cap.
  EXPECT_EQ(0x7FFFFFFC, CalculateBase64EscapedLen(0x5FFFFFFDL, false));
}

// "TQ=" fails because a pad that is present must be complete ("TQ" needs "=="). "TWFuTQ==TWFu"
// fails because only pads and whitespace may follow the first pad. "TWFuT" fails because a single
// leftover character cannot form a byte.
TEST(Base64, LenientDecoding) {
  struct Case {
    std::string in;
    bool ok;
    std::string out;
  } cases[] = {
      {"TWFu", true, "Man"},
      {"TWF u", true, "Man"},
      {"TW\nFu", true, "Man"},
      {"TWFu\n", true, "Man"},
      {" \tTWFu \r\n", true, "Man"},
      {"TWE", true, "Ma"},
      {"TWE=", true, "Ma"},
      {"TWE.", true, "Ma"},
      {"TQ", true, "M"},
      {"TQ==", true, "M"},
      {"TQ.=", true, "M"},
      {"TQ= =", true, "M"},
      {"TQ==\n", true, "M"},
      {"TWFuTWE=", true, "ManMa"},
      {"", true, ""},
      {"TQ=", false, ""},
      {"TWE==", false, ""},
      {"TWFu=", false, ""},
      {"====", false, ""},
      {"T", false, ""},
      {"TWFuT", false, ""},
      {"TW*u", false, ""},
      {"TQ==x", false, ""},
      {"TWFuTQ==TWFu", false, ""},
      {"a-_b", false, ""},
      {"a+/b", true, "\x6B\xEF\xDB"},
      // A NUL inside a group that began with four or more bytes left is passed over.
      {std::string("TW\0Fu", 5), true, "Man"},
      // Otherwise it ends the data; what follows up to the next NUL is the pad area.
      {std::string("TQ\0==", 5), true, "M"},
      {std::string("TWFuTQ\0", 7), true, "ManM"},
      {std::string("TWFu\0x", 6), false, ""},
      {std::string("TWFu\0\0x", 7), true, "Man"},
      {std::string("TWFu\0==", 7), false, ""},
      {std::string("TWFuTQ\0x", 8), true, "ManM\x0C"},  // The group began with 4 bytes left.
  };
  // out starts as "stale", so the failing cases also check that *dest is emptied.
  for (const Case& c : cases) {
    std::string out = "stale";
    EXPECT_EQ(c.ok, Base64Unescape(c.in, &out)) << c.in;
    EXPECT_EQ(c.out, out) << c.in;
  }
  // Each alphabet rejects the other's two special characters.
  std::string out;
  EXPECT_TRUE(WebSafeBase64Unescape("a-_b", &out));
  EXPECT_EQ("\x6B\xEF\xDB", out);
  EXPECT_FALSE(WebSafeBase64Unescape("a+/b", &out));
  EXPECT_EQ("", out);
}

// The table maps every byte to -1 except the 64 alphabet characters, which map to their index.
// This is the form Base64UnescapeInternal expects for unbase64.
TEST(Base64, DecoderRoomAndLengthOnly) {
  const std::string in = "TWFuTWE=";
  long len = -1;
  // A null destination computes the length only.
  signed char table[256];
  for (int c = 0; c < 256; ++c) table[c] = -1;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
  // "TWFu" decodes to 3 bytes and "TWE=" to 2, so the length-only pass reports 5.
  EXPECT_TRUE(
      Base64UnescapeInternal(in.data(), static_cast<long>(in.size()), nullptr, 0, table, &len));
  EXPECT_EQ(5, len);

  char buffer[8];
  // Every room from 0 to 4 is short of the 5 bytes. Each failure must leave len unchanged and
  // buffer[room] untouched.
  for (long room = 0; room < 5; ++room) {
    memset(buffer, '#', sizeof(buffer));
    len = -1;
    EXPECT_FALSE(
        Base64UnescapeInternal(in.data(), static_cast<long>(in.size()), buffer, room, table, &len))
        << room;
    EXPECT_EQ(-1, len) << "nothing is stored on failure";
    EXPECT_EQ('#', buffer[room]) << "nothing is written past the room given";
  }
  EXPECT_TRUE(
      Base64UnescapeInternal(in.data(), static_cast<long>(in.size()), buffer, 5, table, &len));
  EXPECT_EQ("ManMa", std::string(buffer, len));

  // A negative length or size, room for 2 of 3 bytes, and the '+' outside the safe alphabet all
  // give -1. A room of exactly 3 succeeds.
  EXPECT_EQ(-1, WebSafeBase64Unescape("TWFu", -1, buffer, 8));
  EXPECT_EQ(-1, WebSafeBase64Unescape("TWFu", 4, buffer, -1));
  EXPECT_EQ(-1, WebSafeBase64Unescape("TWFu", 4, buffer, 2));
  EXPECT_EQ(-1, WebSafeBase64Unescape("TW+u", 4, buffer, 8));
  EXPECT_EQ(3, WebSafeBase64Unescape("TWFu", 4, buffer, 3));
}

// "f" is 01100110: 01100 is 12 ('M'), 110 padded to 11000 is 24 ('Y'), then six '=' fill the
// 8-character group.
TEST(Base32, RfcVectors) {
  const char* const base32[] = {
      "", "MY======", "MZXQ====", "MZXW6===", "MZXW6YQ=", "MZXW6YTB", "MZXW6YTBOI======"};
  const char* const base32hex[] = {
      "", "CO======", "CPNG====", "CPNMU===", "CPNMUOG=", "CPNMUOJ1", "CPNMUOJ1E8======"};
  for (int i = 0; i < 7; ++i) {
    std::string out = "stale";
    EXPECT_TRUE(Base32Escape(kRfcInputs[i], &out));
    EXPECT_EQ(base32[i], out);
    EXPECT_TRUE(Base32HexEscape(kRfcInputs[i], &out));
    EXPECT_EQ(base32hex[i], out);
    EXPECT_TRUE(Base32Unescape(base32[i], static_cast<long>(strlen(base32[i])), &out));
    EXPECT_EQ(kRfcInputs[i], out);
  }
}

// Only the section 6 output is decoded, because the decoder knows only that alphabet. The size
// check ties CalculateBase32EscapedLen to real output.
TEST(Base32, MatchesPython) {
  const std::vector<std::string> inputs = RandomInputs(1000, 30, 47);
  const std::vector<std::string> base32 =
      lumenta_test::PythonMap("import base64", "base64.b32encode", inputs);
  const std::vector<std::string> base32hex =
      lumenta_test::PythonMap("import base64", "base64.b32hexencode", inputs);
  const std::vector<std::string> decoded =
      lumenta_test::PythonMap("import base64", "base64.b32decode", base32);
  ASSERT_EQ(inputs.size(), base32.size());
  ASSERT_EQ(inputs.size(), base32hex.size());
  ASSERT_EQ(inputs.size(), decoded.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::string out;
    Base32Escape(inputs[i], &out);
    EXPECT_EQ(base32[i], out);
    EXPECT_EQ(CalculateBase32EscapedLen(inputs[i].size()), out.size());
    Base32HexEscape(inputs[i], &out);
    EXPECT_EQ(base32hex[i], out);
    EXPECT_TRUE(Base32Unescape(base32[i].data(), static_cast<long>(base32[i].size()), &out));
    EXPECT_EQ(decoded[i], out);
  }
}

// "f" needs a whole 8-character group, so a room of 7 fails before any byte is written. "foobar"
// is two groups, so it needs 16.
TEST(Base32, EncoderNeedsRoomForWholeGroups) {
  char buffer[16];
  memset(buffer, '#', sizeof(buffer));
  EXPECT_EQ(0u, Base32Escape(Bytes("f"), 1, buffer, 7));
  EXPECT_EQ('#', buffer[0]);
  EXPECT_EQ(8u, Base32Escape(Bytes("f"), 1, buffer, 8));
  EXPECT_EQ(0u, Base32Escape(Bytes("foobar"), 6, buffer, 15));
  EXPECT_EQ(16u, Base32Escape(Bytes("foobar"), 6, buffer, 16));
  EXPECT_EQ(0u, Base32Escape(Bytes(""), 0, buffer, 16));
  EXPECT_EQ(0u, Base32HexEscape(Bytes("fooba"), 5, buffer, 7));
}

// In "M=======" the first '=' is at position 1, which keeps all 5 bytes; 'M' supplies the top bits
// 01100 of 0x60 and the rest are zero. "MY" is read as if padded, because positions past the end
// count as '='. "M1" fails because '1' is outside the alphabet.
TEST(Base32, Decoding) {
  struct Case {
    std::string in;
    bool ok;
    std::string out;
  } cases[] = {
      {"my======", true, "f"},
      {"MY", true, "f"},
      {"MY======MY======", true, "ff"},
      {"M=======", true, std::string("\x60\0\0\0\0", 5)},
      {"========", true, ""},
      {"========MY", true, "f"},
      {"MZXW6YTB", true, "fooba"},
      {"M1======", false, ""},
      {"MY====== ", false, ""},  // No whitespace skipping.
      {"MY\n", false, ""},
  };
  for (const Case& c : cases) {
    std::string out = "stale";
    EXPECT_EQ(c.ok, Base32Unescape(c.in.data(), static_cast<long>(c.in.size()), &out)) << c.in;
    EXPECT_EQ(c.out, out) << c.in;
  }
  // Five decoded bytes do not fit in 4.
  char buffer[8];
  EXPECT_EQ(-1, Base32Unescape("MZXW6YTB", 8, buffer, 4));
  EXPECT_EQ(5, Base32Unescape("MZXW6YTB", 8, buffer, 5));
  EXPECT_EQ(-1, Base32Unescape("MZXW6YTB", -1, buffer, 5));
  EXPECT_EQ(-1, Base32Unescape("MZXW6YTB", 8, buffer, -1));
  // On failure the string form empties *dest.
  std::string out = "stale";
  EXPECT_FALSE(Base32Unescape("MY", -1, &out));
  EXPECT_EQ("", out);
}

// Random 5-byte groups must survive both the Base32 digit round trip and the hex round trip. The
// hex form is checked against b2a_hex of the same bytes.
TEST(Base32, DigitConversions) {
  std::mt19937 rng(53);
  for (int i = 0; i < 500; ++i) {
    unsigned char bytes[5];
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(rng());
    char digits[8], hex[10], back[8];
    FiveBytesToEightBase32Digits(bytes, digits);
    unsigned char decoded[5];
    EightBase32DigitsToFiveBytes(digits, decoded);
    EXPECT_EQ(0, memcmp(bytes, decoded, 5));
    EightBase32DigitsToTenHexDigits(digits, hex);
    EXPECT_EQ(b2a_hex(reinterpret_cast<const char*>(bytes), 5), std::string(hex, 10));
    TenHexDigitsToEightBase32Digits(hex, back);
    EXPECT_EQ(std::string(digits, 8), std::string(back, 8));
  }
  // All 256 byte values are checked against the rule for ValidBase32Byte.
  for (int c = 0; c < 256; ++c) {
    const bool valid = (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7') || c == '=';
    EXPECT_EQ(valid, ValidBase32Byte(static_cast<char>(c))) << c;
  }
  // Forty one-bits split into eight 5-bit values of 31, and index 31 of this alphabet is 'V'.
  char digits[8];
  GeneralFiveBytesToEightBase32Digits(Bytes("\xFF\xFF\xFF\xFF\xFF"), digits,
                                      "0123456789ABCDEFGHIJKLMNOPQRSTUV");
  EXPECT_EQ("VVVVVVVV", std::string(digits, 8));
}

// 'A' is 0x41: 01000001 with bit 7 first, reversed to 10000010 with bit 0 first. 0x80 becomes
// 10000000 or 00000001.
TEST(BitStrings, BothBitOrders) {
  EXPECT_EQ("0100000110000000", b2a_bin("A\x80", true));
  EXPECT_EQ("1000001000000001", b2a_bin("A\x80", false));
  EXPECT_EQ("", b2a_bin("", true));
  struct Case {
    std::string in;
    bool msb_first;
    std::string out;
  } cases[] = {
      {"01000001", true, "A"},
      {"10000010", false, "A"},
      {"0100000110000000", true, "A\x80"},
      {"x1000001", true, "\xC1"},  // Any character but '0' sets its bit.
      {"11", true, "\xC0"},        // A short last group.
      {"11", false, "\x03"},
      {std::string("1\0"
                   "111111",
                   8) +
           "1",
       true, "\x80\x80"},  // NUL ends its group.
      {"", true, ""},
  };
  // In the NUL case the literal is split after "1\0" so the following '1's are not read as more
  // octal digits. The NUL at position 1 ends the first group, leaving only bit 7 (0x80); the lone
  // ninth '1' forms 0x80 again.
  for (const Case& c : cases) EXPECT_EQ(c.out, a2b_bin(c.in, c.msb_first)) << c.in;

  // Encoding then decoding in the same bit order must return every random input unchanged.
  std::mt19937 rng(59);
  for (int i = 0; i < 200; ++i) {
    const std::string in = lumenta_test::RandomBytesUpTo(&rng, 10);
    EXPECT_EQ(in, a2b_bin(b2a_bin(in, true), true));
    EXPECT_EQ(in, a2b_bin(b2a_bin(in, false), false));
  }
}

// The expected values are Python's decoding of Python's quoted-printable output, so the inputs are
// always well formed.
TEST(QuotedPrintable, MatchesPythonOnWellFormedInput) {
  std::vector<std::string> inputs = RandomInputs(500, 20, 61);
  std::mt19937 rng(67);
  for (int i = 0; i < 300; ++i) {
    std::string text = lumenta_test::RandomBytesUpTo(&rng, 120);
    // The literal holds 8 characters, so c % 8 indexes only real characters. These texts are rich
    // in '=', '_', spaces, tabs, line feeds and a high byte, all of which the encoder must escape.
    for (char& c : text) c = "ab =_\n\t\xE9"[static_cast<unsigned char>(c) % 8];
    inputs.push_back(text);
  }
  const std::vector<std::string> qp =
      lumenta_test::PythonMap("import binascii", "binascii.b2a_qp", inputs);
  const std::vector<std::string> qp_decoded =
      lumenta_test::PythonMap("import binascii", "binascii.a2b_qp", qp);
  // Q encoding: header mode writes a space as '_'. Short inputs never get soft line breaks.
  std::vector<std::string> short_inputs(inputs.begin(), inputs.begin() + 500);
  // Only the first 500 inputs, at most 20 bytes each, are Q-encoded.
  const std::vector<std::string> q = lumenta_test::PythonMap(
      "import binascii", "lambda b: binascii.b2a_qp(b, header=True)", short_inputs);
  const std::vector<std::string> q_decoded =
      lumenta_test::PythonMap("import binascii", "lambda b: binascii.a2b_qp(b, header=True)", q);
  ASSERT_EQ(inputs.size(), qp_decoded.size());
  ASSERT_EQ(short_inputs.size(), q_decoded.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(qp_decoded[i], QuotedPrintableUnescape(qp[i])) << qp[i];
  }
  for (size_t i = 0; i < short_inputs.size(); ++i) {
    EXPECT_EQ(q_decoded[i], QEncodingUnescape(q[i])) << q[i];
  }
}

// In "a=3Db=\nc", quoted-printable turns "=3D" into '=' and drops "=\n" as a soft break, giving
// "a=bc". The Q form drops only that '=' and keeps the line feed. A '=' followed by a lone "\r" is
// dropped and the "\r" kept. Lowercase "3d" is accepted. Decoding stops at the NUL.
TEST(QuotedPrintable, MalformedEqualsSigns) {
  struct Case {
    std::string in, qp, q;
  } cases[] = {
      {"a=3Db=\nc", "a=bc", "a=b\nc"},
      {"a_b=3D", "a_b=", "a b="},
      {"x=\r\ny", "xy", "xy"},
      {"x=\ry", "x\ry", "x\ry"},
      {"x=", "x", "x"},
      {"x=4", "x4", "x4"},
      {"x=\n", "x", "x\n"},
      {"x=zz", "xzz", "xzz"},
      {"x=3d", "x=", "x="},
      {std::string("ab\0cd", 5), "ab", "ab"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.qp, QuotedPrintableUnescape(c.in)) << c.in;
    EXPECT_EQ(c.q, QEncodingUnescape(c.in)) << c.in;
  }
}

// size counts the terminating NUL: "a\"b" becomes 4 characters plus the NUL, so 5 fits and 4 does
// not. An empty source with size 0 fails because even the NUL does not fit.
TEST(CsvFields, QuotesAreDoubledWithinTheRoom) {
  struct Case {
    const char* in;
    long size;
    long result;
    const char* out;  // null: not checked
  } cases[] = {
      {"a\"b", 5, 4, "a\"\"b"},   {"a\"b", 4, -1, nullptr}, {"", 1, 0, ""},
      {"", 0, -1, nullptr},       {"abc", 4, 3, "abc"},     {"abc", 3, -1, nullptr},
      {"\"\"", 5, 4, "\"\"\"\""}, {"abc", -1, -1, nullptr},
  };
  for (const Case& c : cases) {
    char buffer[16];
    memset(buffer, '#', sizeof(buffer));
    EXPECT_EQ(c.result, EscapeStrForCSV(c.in, buffer, c.size)) << c.in << " in " << c.size;
    if (c.out != nullptr) {
      EXPECT_STREQ(c.out, buffer);
    }
    // buffer[c.size] is checked only for a non-negative size, since index -1 is outside the
    // buffer.
    if (c.size >= 0) {
      EXPECT_EQ('#', buffer[c.size]) << "nothing past the room given";
    }
  }
}

// EscapeFileName appends, so "dir/" is kept as written. Only the '/' in the source becomes '~'.
TEST(FileNames, EscapeAndUnescape) {
  std::string out = "dir/";
  EscapeFileName("a/b c", &out);
  EXPECT_EQ("dir/a~b%20c", out);
  out.clear();
  // A '~' in the source is escaped as %7e and '%' as %25, so unescaping can tell them apart from
  // an encoded '/'.
  EscapeFileName("AZaz09-._~%\xFF", &out);
  EXPECT_EQ("AZaz09-._%7e%25%ff", out);

  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"a~b%20c", "a/b c"}, {"ab%2", "ab%2"}, {"%", "%"}, {"%41%", "A%"}};
  for (const Case& c : cases) {
    out.clear();
    UnescapeFileName(c.in, &out);
    EXPECT_EQ(c.out, out) << c.in;
  }
  out.clear();
  UnescapeFileName("%zz", &out);  // Not validated: non-digits count as 0.
  EXPECT_EQ(std::string(1, '\0'), out);

  // Random bytes must escape only to the allowed characters and unescape back exactly.
  std::mt19937 rng(71);
  for (int i = 0; i < 1000; ++i) {
    const std::string in = lumenta_test::RandomBytesUpTo(&rng, 16);
    std::string escaped, back;
    EscapeFileName(in, &escaped);
    EXPECT_EQ(std::string::npos,
              escaped.find_first_not_of(
                  "-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz~%"));
    UnescapeFileName(escaped, &back);
    EXPECT_EQ(in, back);
  }
}

// "it's" holds a single quote, so double quotes are used. In "a'$b" the '$' then needs a
// backslash. The last case puts a backslash before each of '"', '\\' and '`', and leaves the
// single quote as it is.
TEST(ShellWords, QuotingForms) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"abc", "abc"},
      {"a-_.=/:,@9Z", "a-_.=/:,@9Z"},
      {"", "''"},
      {"a b", "'a b'"},
      {"$HOME", "'$HOME'"},
      {"it's", "\"it's\""},
      {"a'$b", "\"a'\\$b\""},
      // A NUL byte is not one of the plain characters: the text is quoted.
      {std::string("a\0b", 3), std::string("'a\0b'", 5)},
      {"'\"\\`", "\"'\\\"\\\\\\`\""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, ShellEscape(c.in)) << c.in;
}

// Reads ShellEscape(x) back through the shell.
TEST(ShellWords, ShellReadsTheWordBack) {
  std::mt19937 rng(73);
  for (int i = 0; i < 200; ++i) {
    std::string in = lumenta_test::RandomBytesUpTo(&rng, 12);
    // sizeof(kAlphabet) - 1 leaves out the terminating NUL, so no NUL reaches the command line.
    // The set is mostly shell metacharacters, quotes and whitespace.
    static const char kAlphabet[] = "ab '\"$`\\!*?;&|<>()[]{}~#%\n\t-=@\xE9";
    for (char& c : in) c = kAlphabet[static_cast<unsigned char>(c) % (sizeof(kAlphabet) - 1)];
    // The outer shell runs sh -c with the escaped command, whose shell reads the escaped word.
    const std::string outer = "printf %s " + ShellEscape(in);
    const lumenta_test::CommandResult run =
        lumenta_test::RunCommand({"sh", "-c", "sh -c " + ShellEscape(outer)});
    ASSERT_EQ(0, run.exit_status);
    EXPECT_EQ(in, run.output) << ShellEscape(in);
  }
}

// In "\r\r\n\n" the lone "\r" becomes "\n", "\r\n" becomes "\n" and the last "\n" stays, giving
// three line feeds. copy starts as "stale" to show that *dst is replaced.
TEST(LineEndings, CarriageReturnsBecomeLineFeeds) {
  struct Case {
    std::string in;
    bool auto_end;
    std::string out;
  } cases[] = {
      {"a\r\nb\rc", false, "a\nb\nc"},
      {"a\r", false, "a\n"},
      {"a", false, "a"},
      {"a", true, "a\n"},
      {"a\n", true, "a\n"},
      {"", true, ""},
      {"\r\r\n\n", false, "\n\n\n"},
      {"long line of text\r\nand another long one\r", true,
       "long line of text\nand another long one\n"},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    CleanStringLineEndings(&text, c.auto_end);
    EXPECT_EQ(c.out, text) << c.in;
    std::string copy = "stale";
    CleanStringLineEndings(c.in, &copy, c.auto_end);
    EXPECT_EQ(c.out, copy) << c.in;
  }
}

TEST(LineEndings, MatchesPythonReplace) {
  std::mt19937 rng(79);
  std::vector<std::string> inputs;
  for (int i = 0; i < 500; ++i) {
    std::string text = lumenta_test::RandomBytesUpTo(&rng, 60);
    // Mostly long runs of ordinary bytes, so the word-at-a-time path runs too.
    for (char& c : text) {
      const unsigned r = static_cast<unsigned char>(c);
      // Byte values 0-7 become '\r', 8-11 become '\n', and 12-15 become control bytes near '\r'
      // and '\n'. All others become letters, so most of each text is plain.
      c = r < 8 ? '\r' : r < 12 ? '\n' : r < 14 ? '\x0e' : r < 16 ? '\x0c' : 'a' + r % 26;
    }
    inputs.push_back(text);
  }
  // Replacing "\r\n" before a lone "\r" matters: the other order would turn "\r\n" into two line
  // feeds.
  const std::vector<std::string> expected = lumenta_test::PythonMap(
      "", "lambda b: b.replace(b'\\r\\n', b'\\n').replace(b'\\r', b'\\n')", inputs);
  ASSERT_EQ(inputs.size(), expected.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::string text = inputs[i];
    CleanStringLineEndings(&text, false);
    EXPECT_EQ(expected[i], text);
    text = inputs[i];
    CleanStringLineEndings(&text, true);
    // The auto_end_last_line result is derived from Python's output by adding "\n" to any
    // non-empty text that does not already end with one.
    std::string with_end = expected[i];
    if (!with_end.empty() && with_end.back() != '\n') with_end.push_back('\n');
    EXPECT_EQ(with_end, text);
  }
}

}  // namespace
}  // namespace strings
