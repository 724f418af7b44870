// Memory search and comparison over explicit lengths; NUL bytes are ordinary bytes.
// These live in namespace strings so that none of them ever takes the place of a C library
// function of the same name (memrchr) for the process.
#ifndef STRINGS_MEMUTIL_H_
#define STRINGS_MEMUTIL_H_

#include <stddef.h>

namespace strings {

// Compares n bytes through kAsciiToLower; returns the difference of the first unequal pair
// of mapped bytes (each 0 to 255), or 0.
int memcasecmp(const char* s1, const char* s2, size_t len);

// A malloc copy of the n bytes at s, or null when malloc fails. The caller frees it.
char* memdup(const char* s, size_t slen);

// The last of the first n bytes whose value (0 to 255) equals c, or null.
char* memrchr(const char* s, int c, size_t slen);

// Length of the leading run of bytes that occur (memspn) or do not occur (memcspn) in the
// NUL-terminated set.
size_t memspn(const char* s, size_t slen, const char* accept);
size_t memcspn(const char* s, size_t slen, const char* reject);

// The first byte that occurs in the NUL-terminated accept set, or null.
char* mempbrk(const char* s, size_t slen, const char* accept);

// The first occurrence of needle in haystack, or null; an empty needle gives haystack.
const char* memmatch(const char* haystack, size_t haylen, const char* needle, size_t neelen);

// The same search by a plain scan with restart; case-insensitive (through kAsciiToLower)
// when case_sensitive is false.
template <bool case_sensitive>
const char* int_memmatch(const char* haystack, size_t haylen, const char* needle, size_t neelen);

extern template const char* int_memmatch<true>(const char*, size_t, const char*, size_t);
extern template const char* int_memmatch<false>(const char*, size_t, const char*, size_t);

}  // namespace strings

#endif  // STRINGS_MEMUTIL_H_
