/*
 * Checks the case functions against exact outputs: all 256 byte values through both tables, buffer
 * writes that must stop at the given size and leave the next byte alone, and title-casing where
 * delimiters are tested after the case change. It also covers comparison signs for unequal lengths
 * and the capitalisation classes.
 */
#include "strings/case.h"

#include <string.h>

#include <string>

#include "gtest/gtest.h"

namespace {

TEST(CaseMappingTest, OnlyAsciiLettersChange) {
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  std::string lower = all;
  LowerString(&lower);
  std::string upper = all;
  UpperString(&upper);
  for (int c = 0; c < 256; ++c) {
    const unsigned char l = static_cast<unsigned char>(lower[c]);
    const unsigned char u = static_cast<unsigned char>(upper[c]);
    // Only 'A'-'Z' and 'a'-'z' move, by 32; every other value, 0x80 and up included, comes back
    // unchanged.
    EXPECT_EQ(c >= 'A' && c <= 'Z' ? c + 32 : c, l) << c;
    EXPECT_EQ(c >= 'a' && c <= 'z' ? c - 32 : c, u) << c;
  }
}

TEST(CaseMappingTest, ToBufStopsAtTheBufferSize) {
  // For size 4 the copy stops after 3 bytes with the NUL at index 3; size 1 writes only the NUL;
  // sizes 0 and -2 write nothing.
  struct Case {
    const char* text;
    int size;
    const char* lower;  // null: nothing written
  } cases[] = {
      {"ABCDEFGHIJ", 4, "abc"}, {"ABC", 4, "abc"},    {"AB", 4, "ab"}, {"ABC", 1, ""},
      {"ABC", 0, nullptr},      {"ABC", -2, nullptr}, {"", 5, ""},
  };
  for (const Case& c : cases) {
    char buf[16];
    // The '#' fill shows which bytes were written; buf[size] must still hold it.
    memset(buf, '#', sizeof(buf));
    LowerStringToBuf(c.text, buf, c.size);
    if (c.lower == nullptr) {
      EXPECT_EQ('#', buf[0]) << c.text;
      continue;
    }
    EXPECT_STREQ(c.lower, buf) << c.text << " " << c.size;
    EXPECT_EQ('#', buf[c.size]) << "wrote past the buffer";
  }
  char buf[8];
  UpperStringToBuf("ab\xe0z", buf, 8);
  // Byte 0xE0 has no ASCII case and passes through.
  EXPECT_STREQ("AB\xe0Z", buf);
}

TEST(TitlecaseStringTest, UpperCasesAfterDelimiters) {
  struct Case {
    const char* text;
    const char* delimiters;
    const char* result;
  } cases[] = {
      {"hello world", " ", "Hello World"},
      {"hello  world", " ", "Hello  World"},
      {"a-b c", "- ", "A-B C"},
      {"hello world", "", "Hello world"},
      {"", " ", ""},
      // 'o' is a delimiter once upper-cased 'O' is not: the test is on the changed byte.
      {"oo", "o", "Oo"},
      {"OO", "O", "OO"},
  };
  for (const Case& c : cases) {
    std::string s = c.text;
    TitlecaseString(&s, c.delimiters);
    EXPECT_EQ(c.result, s) << c.text;
  }
}

TEST(CaseCompareTest, ShorterIsLessOnEqualPrefix) {
  EXPECT_EQ(-1, CaseCompare("abc", "ABCD"));
  EXPECT_EQ(1, CaseCompare("ABCD", "abc"));
  EXPECT_GT(CaseCompare("abd", "ABC"), 0);
  EXPECT_LT(CaseCompare("ABC", "abd"), 0);
  EXPECT_EQ(0, CaseCompare("HeLLo", "hello"));
  // An empty literal and a default StringPiece compare equal, as no byte is compared.
  EXPECT_EQ(0, CaseCompare("", StringPiece()));
  EXPECT_EQ(-1, CaseCompare("", "a"));
  EXPECT_GT(CaseCompare("\xe0", "a"), 0);
}

TEST(GetCapitalizationTest, ClassifiesTheLetters) {
  struct Case {
    const char* text;
    CapsType caps;
  } cases[] = {
      {"Hello", CAPS_FIRST},   {"A", CAPS_UPPER},         {"hELLO", CAPS_MIXED},
      {"HeLLo", CAPS_MIXED},   {"hello 42", CAPS_LOWER},  {"42", CAPS_NOALPHA},
      {"", CAPS_NOALPHA},      {"HELLO", CAPS_UPPER},     {"a", CAPS_LOWER},
      {"1-A-2-B", CAPS_UPPER}, {"Ab", CAPS_FIRST},        {"ABc", CAPS_MIXED},
      {"Abc D", CAPS_MIXED},   {"\xc0\xe0x", CAPS_LOWER},
  };
  // In "1-A-2-B" digits and dashes are skipped; "\xc0\xe0x" has one letter, 'x', so it is lower.
  for (const Case& c : cases) EXPECT_EQ(c.caps, GetCapitalization(c.text)) << c.text;
}

}  // namespace
