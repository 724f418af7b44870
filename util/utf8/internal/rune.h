// Conversion between one UTF-8 character and its code point (a rune), exported with C
// linkage under the names the regular-expression library is built against.
#ifndef UTIL_UTF8_INTERNAL_RUNE_H_
#define UTIL_UTF8_INTERNAL_RUNE_H_

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef signed int Rune;

enum {
  UTFmax = 4,          // most bytes of one UTF-8 character
  Runesync = 0x80,     // bytes below this never occur inside a multi-byte character
  Runeself = 0x80,     // runes below this are one byte, the same as their code point
  Runeerror = 0xFFFD,  // stored by the decoders for every error
  Runemax = 0x10FFFF,  // largest code point
};

// Whether byte is a UTF-8 continuation byte (10xxxxxx), never the first of a character.
static inline bool IsUtf8Continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes the character at s into *r and returns the bytes used (1..4). On a malformed
// sequence stores Runeerror and returns 1. Reads up to 4 bytes without a bound, but never
// past the first byte that is not a continuation byte, so a NUL-terminated text is never
// read beyond its terminator. Surrogate code points decode like any other.
int chartorune(Rune* r, const char* s);

// As chartorune, reading at most n bytes. Returns 0 (with Runeerror) when n bytes are
// not enough to decide, 1 (with Runeerror) on a malformed sequence.
int charntorune(Rune* r, const char* s, int n);

// Runs charntorune on the n bytes at s, stores the bytes used in *used and the code point
// in *r. True unless the decoder reported an error; a genuine U+FFFD (EF BF BD) is valid.
bool isvalidcharntorune(const char* s, int n, Rune* r, int* used);

// Encodes *r into buf (room for at least UTFmax bytes) and returns the bytes written.
// Values above Runemax, and every negative value, are written as Runeerror (3 bytes).
// Surrogates are encoded like any other value.
int runetochar(char* buf, const Rune* r);

// Bytes that runetochar writes for r.
int runelen(Rune r);

// Total bytes that runetochar writes for the n runes at r; n must not be negative.
int runenlen(const Rune* r, int n);

// 1 when the n bytes at s hold a whole character, or enough of one to decide (a malformed
// sequence included), else 0. Looks at the first byte only.
int fullrune(const char* s, int n);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // UTIL_UTF8_INTERNAL_RUNE_H_
