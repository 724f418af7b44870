/*
 * Narrows strtol and strtoul to 32 bits: out-of-range values clamp to the nearest bound with errno
 * ERANGE, and the caller's errno is put back when the parse itself reported nothing.
 */
#include "strings/strtoint.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>

int32_t strto32_adapter(const char* nptr, char** endptr, int base) {
  const int saved_errno = errno;
  errno = 0;
  const long result = strtol(nptr, endptr, base);
  if (errno == ERANGE && result == LONG_MIN) return INT32_MIN;
  if (errno == ERANGE && result == LONG_MAX) return INT32_MAX;
  // Where long is wider than 32 bits, such values parse with no error and are clamped here.
  if (errno == 0 && result < INT32_MIN) {
    errno = ERANGE;
    return INT32_MIN;
  }
  if (errno == 0 && result > INT32_MAX) {
    errno = ERANGE;
    return INT32_MAX;
  }
  if (errno == 0) errno = saved_errno;
  return static_cast<int32_t>(result);
}

uint32_t strtou32_adapter(const char* nptr, char** endptr, int base) {
  const int saved_errno = errno;
  errno = 0;
  const unsigned long result = strtoul(nptr, endptr, base);
  if (errno == ERANGE && result == ULONG_MAX) return UINT32_MAX;
  if (errno == 0 && result > UINT32_MAX) {
    errno = ERANGE;
    return UINT32_MAX;
  }
  if (errno == 0) errno = saved_errno;
  return static_cast<uint32_t>(result);
}
