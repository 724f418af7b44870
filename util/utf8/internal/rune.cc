// UTF-8 decoding and encoding of single characters.

#include "util/utf8/internal/rune.h"

namespace {

// Decodes like charntorune. With `bounded` false the byte count is ignored, which is
// chartorune: it then never returns 0.
inline int Decode(Rune* r, const char* str, int n, bool bounded) {
  // Bytes are read as unsigned so that comparisons against 0x80..0xFF work. The lead byte picks
  // the length: 80..DF two (80..BF then rejected as stray), E0..EF three, F0..FF four. Each
  // continuation byte is checked before the next is read, which keeps the unbounded form from
  // reading past a NUL.
  const unsigned char* s = reinterpret_cast<const unsigned char*>(str);
  if (bounded && n <= 0) goto short_input;
  {
    const unsigned char c0 = s[0];
    if (c0 < Runeself) {
      *r = c0;
      return 1;
    }
    if (bounded && n == 1) goto short_input;
    const unsigned char c1 = s[1];
    if (!IsUtf8Continuation(c1)) goto bad;
    if (c0 <= 0xDF) {
      if (c0 <= 0xBF) goto bad;  // a stray continuation byte
      const Rune value = ((c0 & 0x1F) << 6) | (c1 & 0x3F);
      if (value < 0x80) goto bad;  // overlong: C0 or C1
      *r = value;
      return 2;
    }
    if (bounded && n == 2) goto short_input;
    const unsigned char c2 = s[2];
    if (!IsUtf8Continuation(c2)) goto bad;
    if (c0 <= 0xEF) {
      // Example: E2 82 AC gives (2<<12)|(2<<6)|0x2C = 0x20AC. Surrogates D800..DFFF pass, since
      // only overlong forms are rejected here.
      const Rune value = ((c0 & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (c2 & 0x3F);
      if (value < 0x800) goto bad;  // overlong
      *r = value;
      return 3;
    }
    if (bounded && n == 3) goto short_input;
    const unsigned char c3 = s[3];
    // Leads F8..FF are rejected only after c3 has been seen, so with bounded input they need 4
    // bytes before failing.
    if (!IsUtf8Continuation(c3) || c0 > 0xF7) goto bad;
    const Rune value = ((c0 & 0x07) << 18) | ((c1 & 0x3F) << 12) | ((c2 & 0x3F) << 6) | (c3 & 0x3F);
    // Rejects overlong forms and values past U+10FFFF, which covers leads F5..F7 and F4 followed
    // by 90 or more.
    if (value < 0x10000 || value > Runemax) goto bad;
    *r = value;
    return 4;
  }
bad:
  *r = Runeerror;
  return 1;
// A return of 0 asks a bounded caller for more bytes, while the 1 of an error steps over exactly
// one byte.
short_input:
  *r = Runeerror;
  return 0;
}

}  // namespace

extern "C" {

int chartorune(Rune* r, const char* s) { return Decode(r, s, 0, false); }

int charntorune(Rune* r, const char* s, int n) { return Decode(r, s, n, true); }

bool isvalidcharntorune(const char* s, int n, Rune* r, int* used) {
  *used = charntorune(r, s, n);
  // Every decoder error uses 0 or 1 bytes, so Runeerror with 3 bytes used can only be a genuine EF
  // BF BD.
  return *r != Runeerror || *used == 3;
}

int runetochar(char* buf, const Rune* r) {
  // Compared unsigned, so that negative values count as huge.
  const unsigned int c = static_cast<unsigned int>(*r);
  unsigned char* s = reinterpret_cast<unsigned char*>(buf);
  if (c <= 0x7F) {
    s[0] = static_cast<unsigned char>(c);
    return 1;
  }
  if (c <= 0x7FF) {
    s[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
    s[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 2;
  }
  // Tested before the 3-byte case so that negatives, which are huge as unsigned, also get EF BF
  // BD, the encoding of Runeerror.
  if (c > static_cast<unsigned int>(Runemax)) {
    s[0] = 0xEF;
    s[1] = 0xBF;
    s[2] = 0xBD;
    return 3;
  }
  if (c <= 0xFFFF) {
    s[0] = static_cast<unsigned char>(0xE0 | ((c >> 12) & 0x0F));
    s[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    s[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 3;
  }
  // Example: U+1F600 gives F0 9F 98 80, since 0x1F600>>18 is 0 and the next six-bit groups are
  // 0x1F, 0x18 and 0x00.
  s[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
  s[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
  s[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
  s[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
  return 4;
}

int runelen(Rune r) {
  char buf[UTFmax];
  return runetochar(buf, &r);
}

// Uses the same ranges as runetochar without writing anything; an n of 0 or less gives 0.
int runenlen(const Rune* r, int n) {
  int total = 0;
  for (int i = 0; i < n; ++i) {
    const unsigned int c = static_cast<unsigned int>(r[i]);
    if (c <= 0x7F) {
      total += 1;
    } else if (c <= 0x7FF) {
      total += 2;
    } else if (c <= 0xFFFF) {
      total += 3;
    } else if (c <= static_cast<unsigned int>(Runemax)) {
      total += 4;
    } else {
      total += 3;  // runetochar writes Runeerror
    }
  }
  return total;
}

int fullrune(const char* str, int n) {
  if (n <= 0) return 0;
  const unsigned char c = static_cast<unsigned char>(str[0]);
  if (c < Runeself) return 1;
  if (n == 1) return 0;
  if (c <= 0xDF) return 1;
  if (n == 2) return 0;
  // Needs 2 bytes for leads 80..DF (continuation bytes included), 3 for E0..EF and 4 for F0..FF.
  // The later bytes are never examined, so E2 41 with n=2 gives 0.
  if (n >= 4 || c <= 0xEF) return 1;
  return 0;
}

}  // extern "C"
