// Test support: for test programs that define their own open() or openat() and pass the call
// on, which must read the optional mode argument exactly when the caller passed one.
#ifndef UTIL_TESTING_OPEN_MODE_H_
#define UTIL_TESTING_OPEN_MODE_H_

#include <fcntl.h>
#include <stdarg.h>
#include <sys/types.h>

namespace lumenta_test {

// Whether open() and openat() with these flags take a mode argument, under the C library's
// own rule: O_CREAT, or every bit of O_TMPFILE. O_TMPFILE holds O_DIRECTORY's bit, so a test
// on any of its bits would read a mode that an open of a folder never passes.
inline bool OpenTakesMode(int flags) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// The mode argument after flags (args started after flags) when the caller passed one, else 0.
inline mode_t ModeArgument(int flags, va_list args) {
  return OpenTakesMode(flags) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace lumenta_test

#endif  // UTIL_TESTING_OPEN_MODE_H_
