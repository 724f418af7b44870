// printf-style formatting into std::string.
#ifndef BASE_STRINGPRINTF_H_
#define BASE_STRINGPRINTF_H_

#include <stdarg.h>

#include <string>

// Returns the formatted text. A formatting error gives an empty string.
std::string StringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces the content of *dst with the formatted text and returns *dst. A formatting error
// leaves *dst empty.
const std::string& SStringPrintf(std::string* dst, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Appends the formatted text to *dst. A formatting error leaves *dst unchanged.
void StringAppendF(std::string* dst, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Appends the formatted text to *dst. `ap` is left unconsumed: every formatting pass works on
// its own copy, so the caller still owns (and must va_end) it. A formatting error leaves *dst
// unchanged.
void StringAppendV(std::string* dst, const char* format, va_list ap)
    __attribute__((format(printf, 2, 0)));

#endif  // BASE_STRINGPRINTF_H_
