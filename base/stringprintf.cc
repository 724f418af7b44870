#include "base/stringprintf.h"

#include <stdio.h>

#include <memory>

void StringAppendV(std::string* dst, const char* format, va_list ap) {
  // Short texts, the common case, are formatted on the stack without a heap buffer.
  char space[1024];
  va_list copy;
  va_copy(copy, ap);
  int result = vsnprintf(space, sizeof(space), format, copy);
  va_end(copy);

  if (result < 0) return;  // Encoding or format error: append nothing.
  if (result < static_cast<int>(sizeof(space))) {
    dst->append(space, static_cast<size_t>(result));
    return;
  }

  // The text did not fit: format again into a buffer of exactly the reported size.
  const size_t length = static_cast<size_t>(result) + 1;
  std::unique_ptr<char[]> buffer(new char[length]);
  va_copy(copy, ap);
  result = vsnprintf(buffer.get(), length, format, copy);
  va_end(copy);
  if (result >= 0 && static_cast<size_t>(result) < length) {
    dst->append(buffer.get(), static_cast<size_t>(result));
  }
}

std::string StringPrintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string result;
  StringAppendV(&result, format, ap);
  va_end(ap);
  return result;
}

const std::string& SStringPrintf(std::string* dst, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  dst->clear();
  StringAppendV(dst, format, ap);
  va_end(ap);
  return *dst;
}

void StringAppendF(std::string* dst, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  StringAppendV(dst, format, ap);
  va_end(ap);
}
