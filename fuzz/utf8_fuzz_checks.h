// Checks shared by the UTF-8 fuzz targets: a byte-at-a-time reference validator and a
// failure that libFuzzer reports with the input.
//
// Threads: fuzz targets run one input at a time in one thread; QuietStderr swaps file descriptor 2
// of the whole process while it lives.
#ifndef FUZZ_UTF8_FUZZ_CHECKS_H_
#define FUZZ_UTF8_FUZZ_CHECKS_H_

#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace utf8_fuzz {

// Length of the longest prefix of well-formed UTF-8 (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), read the plain way. With allow_surrogates, the
// encoded surrogates ED A0..BF xx count as characters.
inline size_t ValidPrefix(const uint8_t* s, size_t n, bool allow_surrogates = false) {
  size_t i = 0;
  while (i < n) {
    const uint8_t c = s[i];
    size_t len;
    uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c < 0x80) {
      len = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED && !allow_surrogates) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return i;
    }
    if (i + len > n) return i;
    for (size_t k = 1; k < len; ++k) {
      const uint8_t b = s[i + k];
      if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return i;
    }
    i += len;
  }
  return n;
}

inline bool IsValid(const std::string& s) {
  return ValidPrefix(reinterpret_cast<const uint8_t*>(s.data()), s.size()) == s.size();
}

[[noreturn]] inline void Fail(const char* what) {
  fprintf(stderr, "check failed: %s\n", what);
  abort();
}

#define UTF8_FUZZ_CHECK(cond)              \
  do {                                     \
    if (!(cond)) ::utf8_fuzz::Fail(#cond); \
  } while (0)

// While it lives, standard error goes to /dev/null: the conversions log every invalid input
// ("Invalid UTF-8: ..."), which would flood the fuzzer's output. Set UTF8_FUZZ_VERBOSE in
// the environment to keep the records (for example when reproducing a crash).
class QuietStderr {
 public:
  QuietStderr() {
    static const bool verbose = getenv("UTF8_FUZZ_VERBOSE") != nullptr;
    static const int devnull = open("/dev/null", O_WRONLY);
    if (verbose || devnull < 0) return;
    fflush(stderr);
    saved_ = dup(2);
    if (saved_ >= 0) dup2(devnull, 2);
  }
  ~QuietStderr() {
    if (saved_ < 0) return;
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace utf8_fuzz

#endif  // FUZZ_UTF8_FUZZ_CHECKS_H_
