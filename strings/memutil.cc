/*
 * Byte-range forms of C string routines that take explicit lengths, so a NUL inside the data is an
 * ordinary byte; only the accept and reject sets are NUL-terminated. memmatch finds candidate
 * starts with memchr and confirms them with memcmp, while int_memmatch scans byte by byte and can
 * fold case through kAsciiToLower.
 */
#include "strings/memutil.h"

#include <stdlib.h>
#include <string.h>

#include "strings/ascii_ctype.h"

namespace strings {

int memcasecmp(const char* s1, const char* s2, size_t len) {
  const unsigned char* us1 = reinterpret_cast<const unsigned char*>(s1);
  const unsigned char* us2 = reinterpret_cast<const unsigned char*>(s2);
  for (size_t i = 0; i < len; i++) {
    // For "A" against "b" this gives 'a' - 'b', that is -1.
    const int diff = int{kAsciiToLower[us1[i]]} - int{kAsciiToLower[us2[i]]};
    if (diff != 0) return diff;
  }
  return 0;
}

char* memdup(const char* s, size_t slen) {
  void* copy = malloc(slen);
  if (copy == nullptr) return nullptr;
  if (slen > 0) memcpy(copy, s, slen);
  return static_cast<char*>(copy);
}

char* memrchr(const char* s, int c, size_t slen) {
  for (const char* p = s + slen; p != s;) {
    --p;
    // c is compared with the unsigned byte value, so a c outside 0 to 255, such as -1, never
    // matches.
    if (static_cast<unsigned char>(*p) == c) return const_cast<char*>(p);
  }
  return nullptr;
}

size_t memspn(const char* s, size_t slen, const char* accept) {
  size_t i = 0;
  // strchr would also match the set's terminating NUL, so NUL bytes are tested apart.
  while (i < slen && s[i] != '\0' && strchr(accept, s[i]) != nullptr) i++;
  return i;
}

size_t memcspn(const char* s, size_t slen, const char* reject) {
  size_t i = 0;
  while (i < slen && (s[i] == '\0' || strchr(reject, s[i]) == nullptr)) i++;
  return i;
}

char* mempbrk(const char* s, size_t slen, const char* accept) {
  for (size_t i = 0; i < slen; i++) {
    if (s[i] != '\0' && strchr(accept, s[i]) != nullptr) return const_cast<char*>(s + i);
  }
  return nullptr;
}

const char* memmatch(const char* haystack, size_t haylen, const char* needle, size_t neelen) {
  if (neelen == 0) return haystack;
  if (haylen < neelen) return nullptr;
  const char* match;
  // One past the last start where the whole needle still fits: haylen 5 and neelen 3 allow starts
  // 0 to 2, so memcmp stays inside the haystack.
  const char* hayend = haystack + haylen - neelen + 1;
  // memchr finds the candidate starts; memcmp confirms them.
  while ((match = static_cast<const char*>(memchr(haystack, needle[0], hayend - haystack)))) {
    if (memcmp(match, needle, neelen) == 0) return match;
    haystack = match + 1;
  }
  return nullptr;
}

template <bool case_sensitive>
const char* int_memmatch(const char* haystack, size_t haylen, const char* needle, size_t neelen) {
  if (neelen == 0) return haystack;
  const unsigned char* phay = reinterpret_cast<const unsigned char*>(haystack);
  const unsigned char* const hayend = phay + haylen;
  const unsigned char* const pneedle = reinterpret_cast<const unsigned char*>(needle);
  const unsigned char* pn = pneedle;
  const unsigned char* const needleend = pneedle + neelen;
  for (; phay < hayend; ++phay) {
    const unsigned char h = case_sensitive ? *phay : kAsciiToLower[*phay];
    const unsigned char n = case_sensitive ? *pn : kAsciiToLower[*pn];
    if (h == n) {
      if (++pn == needleend) {
        return reinterpret_cast<const char*>(phay + 1 - neelen);
      }
    } else if (pn != pneedle) {
      // Restart one byte after the place where the partial match began.
      phay -= pn - pneedle;
      pn = pneedle;
    }
  }
  return nullptr;
}

// The template is defined only here; these two instantiations are the ones the header's extern
// declarations refer to.
template const char* int_memmatch<true>(const char*, size_t, const char*, size_t);
template const char* int_memmatch<false>(const char*, size_t, const char*, size_t);

}  // namespace strings
