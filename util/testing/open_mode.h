// Test support: for test programs that define their own open() or openat() and pass the call
// on, which must read the optional mode argument exactly when the caller passed one.
#ifndef UTIL_TESTING_OPEN_MODE_H_
#define UTIL_TESTING_OPEN_MODE_H_

#include <fcntl.h>

namespace lumenta_test {

// Whether open() and openat() with these flags take a mode argument, under the C library's
// own rule: O_CREAT, or every bit of O_TMPFILE. O_TMPFILE holds O_DIRECTORY's bit, so a test
// on any of its bits would read a mode that an open of a folder never passes.
inline bool OpenTakesMode(int flags) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

}  // namespace lumenta_test

#endif  // UTIL_TESTING_OPEN_MODE_H_
