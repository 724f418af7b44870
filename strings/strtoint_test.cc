/*
 * Table-driven checks of both adapters. Each case first sets errno to a sentinel, so the expected
 * errno can tell a value the adapter set apart from one it restored. The signed table also checks
 * how far the end pointer moved.
 */
#include "strings/strtoint.h"

#include <errno.h>

#include "gtest/gtest.h"

namespace {

const int kUnchanged = 12345;  // An errno value no parse produces.

TEST(Strto32AdapterTest, ClampsToInt32AndSetsErrno) {
  struct Case {
    const char* text;
    int base;
    int32_t value;
    int errno_after;  // kUnchanged: errno as it was before the call
    int consumed;     // -1: the end pointer is unspecified
  } cases[] = {
      {"42", 10, 42, kUnchanged, 2},
      {"-42xyz", 10, -42, kUnchanged, 3},
      {"2147483647", 10, 2147483647, kUnchanged, 10},
      {"2147483648", 10, 2147483647, ERANGE, 10},
      {"-2147483648", 10, INT32_MIN, kUnchanged, 11},
      {"-2147483649", 10, INT32_MIN, ERANGE, 11},
      {"99999999999999999999", 10, 2147483647, ERANGE, 20},
      {"-99999999999999999999", 10, INT32_MIN, ERANGE, 21},
      {"0x10", 0, 16, kUnchanged, 4},
      {"abc", 10, 0, kUnchanged, 0},
      {"5", 99, 0, EINVAL, -1},
  };
  for (const Case& c : cases) {
    // Reset before every case so that one case's errno cannot carry into the next.
    errno = kUnchanged;
    char* end = nullptr;
    EXPECT_EQ(c.value, strto32_adapter(c.text, &end, c.base)) << c.text;
    EXPECT_EQ(c.errno_after, errno) << c.text;
    if (c.consumed >= 0) {
      // end - text is the number of bytes parsed; for "-42xyz" it is 3.
      EXPECT_EQ(c.consumed, end - c.text) << c.text;
    }
  }
}

TEST(Strtou32AdapterTest, ClampsToUint32AndSetsErrno) {
  struct Case {
    const char* text;
    uint32_t value;
    int errno_after;
  } cases[] = {
      {"42", 42, kUnchanged},
      {"4294967295", 4294967295u, kUnchanged},
      {"4294967296", 4294967295u, ERANGE},
      {"99999999999999999999", 4294967295u, ERANGE},
      // strtoul negates in 64 bits: -1 is 2^64 - 1, out of the 32-bit range.
      {"-1", 4294967295u, ERANGE},
      {"x", 0, kUnchanged},
  };
  for (const Case& c : cases) {
    errno = kUnchanged;
    // A null end pointer is passed, which strtoul accepts, so only the value and errno are
    // checked.
    EXPECT_EQ(c.value, strtou32_adapter(c.text, nullptr, 10)) << c.text;
    EXPECT_EQ(c.errno_after, errno) << c.text;
  }
}

}  // namespace
