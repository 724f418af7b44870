/*
 * Checks the exported ASCII tables and their inline readers against the C library's <ctype.h> in
 * the "C" locale for all 256 byte values. The first test covers each class bit, the unused 0x02
 * bit and both case maps. The second checks that a plain char argument reads the tables at its
 * byte value whatever the signedness of char.
 */
#include "strings/ascii_ctype.h"

#include <ctype.h>
#include <locale.h>

#include "gtest/gtest.h"

namespace {

// glibc's <ctype.h> in the "C" locale is the reference for all 256 byte values.
TEST(AsciiTablesTest, AgreeWithTheCLibraryInTheCLocale) {
  // A null return means the locale was not set, and another locale could classify bytes 0x80 to
  // 0xFF differently from the tables.
  ASSERT_NE(nullptr, setlocale(LC_CTYPE, "C"));
  for (int c = 0; c < 256; ++c) {
    // Adds the byte value to every failure message from this iteration.
    SCOPED_TRACE(c);
    const unsigned char bits = kAsciiPropertyBits[c];
    EXPECT_EQ(isalpha(c) != 0, (bits & 0x01) != 0);
    EXPECT_EQ(0, bits & 0x02);
    EXPECT_EQ(isalnum(c) != 0, (bits & 0x04) != 0);
    EXPECT_EQ(isspace(c) != 0, (bits & 0x08) != 0);
    EXPECT_EQ(ispunct(c) != 0, (bits & 0x10) != 0);
    EXPECT_EQ(isblank(c) != 0, (bits & 0x20) != 0);
    EXPECT_EQ(iscntrl(c) != 0, (bits & 0x40) != 0);
    EXPECT_EQ(isxdigit(c) != 0, (bits & 0x80) != 0);
    EXPECT_EQ(tolower(c), kAsciiToLower[c]);
    EXPECT_EQ(toupper(c), kAsciiToUpper[c]);

    const unsigned char byte = static_cast<unsigned char>(c);
    EXPECT_EQ(isalpha(c) != 0, ascii_isalpha(byte));
    EXPECT_EQ(isalnum(c) != 0, ascii_isalnum(byte));
    EXPECT_EQ(isspace(c) != 0, ascii_isspace(byte));
    EXPECT_EQ(ispunct(c) != 0, ascii_ispunct(byte));
    EXPECT_EQ(isblank(c) != 0, ascii_isblank(byte));
    EXPECT_EQ(iscntrl(c) != 0, ascii_iscntrl(byte));
    EXPECT_EQ(isxdigit(c) != 0, ascii_isxdigit(byte));
    EXPECT_EQ(isdigit(c) != 0, ascii_isdigit(byte));
    EXPECT_EQ(isupper(c) != 0, ascii_isupper(byte));
    EXPECT_EQ(islower(c) != 0, ascii_islower(byte));
    // The reader returns char, so the cast back to unsigned char keeps bytes from 0x80 up equal to
    // the int that tolower returns, not negative.
    EXPECT_EQ(tolower(c), static_cast<unsigned char>(ascii_tolower(byte)));
    EXPECT_EQ(toupper(c), static_cast<unsigned char>(ascii_toupper(byte)));
  }
}

TEST(AsciiTablesTest, ReadersGiveTheSameAnswerForCharOfEitherSignedness) {
  // A char holding a byte >= 0x80 must index the table at the byte value, not below it.
  for (int c = 0; c < 256; ++c) {
    const char as_char = static_cast<char>(c);
    EXPECT_EQ(kAsciiToLower[c], static_cast<unsigned char>(ascii_tolower(as_char)));
    EXPECT_EQ((kAsciiPropertyBits[c] & 0x08) != 0, ascii_isspace(as_char));
  }
}

}  // namespace
