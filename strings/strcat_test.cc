/*
 * Checks StrCat and StrAppend against expected texts: mixed text and numbers, Hex padding, the
 * five-or-more-argument paths, and the empty-list cases of the internal piece helpers.
 */
#include "strings/strcat.h"

#include <string>

#include "gtest/gtest.h"

namespace {

TEST(StrCatTest, JoinsTextAndNumbersInOrder) {
  const std::string s = "str";
  const StringPiece piece("piece");
  EXPECT_EQ("-5", StrCat("", -5));
  EXPECT_EQ("strpiece", StrCat(s, piece));
  EXPECT_EQ("a1b", StrCat("a", 1, "b"));
  EXPECT_EQ("x0.5y-2147483648", StrCat("x", 0.5f, "y", INT32_MIN));
  EXPECT_EQ("0.33333334", StrCat(1.0f / 3.0f, ""));
  EXPECT_EQ("12345678", StrCat(1, 2, 3, 4, 5, 6, 7, 8));
  // Five arguments is the smallest call that takes the template and CatPieces.
  EXPECT_EQ("abcde", StrCat("a", "b", "c", "d", "e"));
  // The view's size, not a NUL, bounds the first piece, so the embedded zero byte is kept.
  EXPECT_EQ(std::string("a\0b", 3), StrCat(StringPiece("a\0", 2), "b"));
  // Both arguments are empty pieces, one with a null pointer, so nothing is copied.
  EXPECT_EQ("", StrCat(StringPiece(), static_cast<const char*>(nullptr)));
}

TEST(StrCatTest, HexPadsToTheMinimumWidth) {
  struct Case {
    uint64_t value;
    int min_digits;
    const char* text;
  } cases[] = {
      {0, 1, "0"},
      {0xab, 4, "00ab"},
      {0x123456789ULL, 2, "123456789"},
      {0, 16, "0000000000000000"},
      {UINT64_MAX, 16, "ffffffffffffffff"},
      {UINT64_MAX, 1, "ffffffffffffffff"},
      {0xf, 2, "0f"},
      {0x10, 2, "10"},
  };
  for (const Case& c : cases) {
    // The empty second argument is there because StrCat needs at least two.
    EXPECT_EQ(c.text, StrCat(strings::Hex(c.value, c.min_digits), "")) << c.text;
  }
  // A signed value is the unsigned value of its own width.
  EXPECT_EQ("ff", StrCat(strings::Hex(static_cast<int8_t>(-1)), ""));
  EXPECT_EQ("ffffffff", StrCat(strings::Hex(-1), ""));
}

TEST(StrAppendTest, AppendsAfterTheExistingContent) {
  std::string dest = "start:";
  StrAppend(&dest, "a");
  EXPECT_EQ("start:a", dest);
  StrAppend(&dest, 1, "b");
  EXPECT_EQ("start:a1b", dest);
  StrAppend(&dest, "c", 2, "d");
  StrAppend(&dest, "e", "f", "g", 3);
  // Six pieces go through AppendPieces.
  StrAppend(&dest, "h", "i", "j", "k", "l", "m");
  EXPECT_EQ("start:a1bc2defg3hijklm", dest);

  // The single piece may view the destination itself.
  std::string self = "abc";
  // Only the one-piece overload allows this: it appends through std::string::append.
  StrAppend(&self, self);
  EXPECT_EQ("abcabc", self);

  // Another string built from the same text is never changed.
  std::string original = "shared";
  std::string copy = original;
  StrAppend(&copy, "x", "y");
  EXPECT_EQ("shared", original);
  EXPECT_EQ("sharedxy", copy);
}

TEST(StrAppendTest, PieceListsOfAnyLength) {
  EXPECT_EQ("", strings::internal::CatPieces({}));
  EXPECT_EQ("ab", strings::internal::CatPieces({"a", StringPiece(), "b"}));
  std::string dest = "keep";
  strings::internal::AppendPieces(&dest, {});
  EXPECT_EQ("keep", dest);
  strings::internal::AppendPieces(&dest, {"", StringPiece()});
  EXPECT_EQ("keep", dest);
  strings::internal::AppendPieces(&dest, {"1", "23"});
  EXPECT_EQ("keep123", dest);
}

}  // namespace
