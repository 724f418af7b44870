// strtol and strtoul narrowed to 32 bits, with errno set as a C caller expects.
#ifndef STRINGS_STRTOINT_H_
#define STRINGS_STRTOINT_H_

#include <stdint.h>

// Parses like strtol, then clamps to the int32 range: a value outside it gives INT32_MIN or
// INT32_MAX with errno ERANGE. When the parse reported no error and the value fits, errno
// keeps the value it had before the call.
int32_t strto32_adapter(const char* nptr, char** endptr, int base);

// Parses like strtoul, then clamps to the uint32 range: a value of 2^32 or more (including
// a negated one, which strtoul wraps) gives 4294967295 with errno ERANGE.
uint32_t strtou32_adapter(const char* nptr, char** endptr, int base);

#endif  // STRINGS_STRTOINT_H_
