// The printf family against the C library's own snprintf, around the 1024-byte stack buffer.
#include "base/stringprintf.h"

#include <stdarg.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

// What the C library's vsnprintf produces, including any bytes after an embedded NUL.
std::string SnprintfOracle(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list copy;
  va_copy(copy, ap);
  const int size = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::vector<char> buffer(static_cast<size_t>(size) + 1);
  const int again = vsnprintf(buffer.data(), buffer.size(), format, ap);
  va_end(ap);
  EXPECT_EQ(again, size);
  return std::string(buffer.data(), static_cast<size_t>(size));
}

TEST(StringPrintfTest, MatchesSnprintfOnBothSidesOfTheStackBuffer) {
  // "|7|z" adds 4 bytes to the text; the stack buffer holds 1023 bytes and the NUL.
  for (int total : {4, 5, 1023, 1024, 1025, 5000}) {
    for (char last : {'z', '\0', '\xff'}) {
      SCOPED_TRACE(testing::Message() << total << " " << static_cast<int>(last));
      const std::string text(total - 4, 'a');
      const std::string expected = SnprintfOracle("%s|%d|%c", text.c_str(), 7, last);
      ASSERT_EQ(expected.size(), static_cast<size_t>(total));

      EXPECT_EQ(StringPrintf("%s|%d|%c", text.c_str(), 7, last), expected);

      std::string appended = "keep";
      StringAppendF(&appended, "%s|%d|%c", text.c_str(), 7, last);
      EXPECT_EQ(appended, "keep" + expected);

      std::string replaced(3000, 'o');
      EXPECT_EQ(&SStringPrintf(&replaced, "%s|%d|%c", text.c_str(), 7, last), &replaced);
      EXPECT_EQ(replaced, expected);
    }
  }
}

TEST(StringPrintfTest, EmptyResults) {
  EXPECT_EQ(StringPrintf("%s", ""), "");
  std::string s = "prefix";
  StringAppendF(&s, "%s", "");
  EXPECT_EQ(s, "prefix");
  EXPECT_EQ(SStringPrintf(&s, "%s", ""), "");
}

TEST(StringPrintfTest, LengthsZeroAnd1023And1024And5000MatchSnprintfWithWidths) {
  for (int width : {0, 1023, 1024, 5000}) {
    SCOPED_TRACE(width);
    char expected[6000];
    const int n = snprintf(expected, sizeof(expected), "%*s", width, "");
    ASSERT_EQ(n, width);
    EXPECT_EQ(StringPrintf("%*s", width, ""), std::string(expected, n));
  }
}

// A format error (here a wide character that the "C" locale cannot encode) appends nothing.
TEST(StringPrintfTest, FormatErrorLeavesDestinationUnchanged) {
  const wchar_t kUnencodable[] = L"\u00e9";
  char probe[8];
  ASSERT_LT(snprintf(probe, sizeof(probe), "%ls", kUnencodable), 0);

  EXPECT_EQ(StringPrintf("x%ls", kUnencodable), "");
  std::string appended = "before";
  StringAppendF(&appended, "x%ls", kUnencodable);
  EXPECT_EQ(appended, "before");
  std::string replaced = "before";
  SStringPrintf(&replaced, "x%ls", kUnencodable);
  EXPECT_EQ(replaced, "");
  // The same error after a long text, found only on the second pass's path.
  const std::string long_text(3000, 'a');
  StringAppendF(&appended, "%s%ls", long_text.c_str(), kUnencodable);
  EXPECT_EQ(appended, "before");
}

// Appends the same arguments twice through one va_list.
void AppendTwice(std::string* dst, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  StringAppendV(dst, format, ap);
  StringAppendV(dst, format, ap);
  va_end(ap);
}

TEST(StringPrintfTest, AppendVLeavesTheArgumentListUnconsumed) {
  for (size_t size : {3u, 2000u}) {
    const std::string text(size, 'q');
    std::string s;
    AppendTwice(&s, "%s-%d;", text.c_str(), 12);
    EXPECT_EQ(s, text + "-12;" + text + "-12;");
  }
}

}  // namespace
