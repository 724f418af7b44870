// The seeded string hashes, the fingerprint and the incremental hashers. All arithmetic is
// on unsigned words, so it wraps as the hash values require.

#include "util/hash/hasher.h"

#include <algorithm>
#include <cstring>

#include "base/logging.h"

namespace {

// Per word type: the multipliers of the reference step and the initial b word of the mixed
// hash.
template <typename Word>
struct WordParams;

template <>
struct WordParams<uint32_t> {
  static constexpr uint32_t kMul[16] = {
      0x00010001, 0x00010003, 0x00010007, 0x0001000F, 0x00010015, 0x0001001B,
      0x0001002B, 0x0001002D, 0x00010033, 0x0001003F, 0x00010049, 0x00010051,
      0x0001005D, 0x00010061, 0x0001006F, 0x00010073,
  };
  static constexpr uint32_t kInit = 0x12F905FF;
};

template <>
struct WordParams<uint64_t> {
  static constexpr uint64_t kMul[16] = {
      0x000000010000000F, 0x000000010000003D, 0x000000010000004B, 0x0000000100000051,
      0x000000010000005B, 0x000000010000005D, 0x00000001000000A3, 0x00000001000000B5,
      0x00000001000000C9, 0x00000001000000D9, 0x00000001000000F3, 0x00000001000000F7,
      0x00000001000000FD, 0x0000000100000109, 0x000000010000010B, 0x0000000100000111,
  };
  static constexpr uint64_t kInit = 0x2C2CA38CD0CC731B;
};

// Fingerprint seeds and the value that moves a fingerprint off 0 and 1.
constexpr uint32_t kFingerprintSeedHigh = 2748;
constexpr uint32_t kFingerprintSeedLow = 3567;
constexpr uint64_t kFingerprintFixup = 0x130F9BEF94A0A928;

// Jenkins' lookup2 mix.
inline void Mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= b;
  a -= c;
  a ^= (c >> 13);
  b -= c;
  b -= a;
  b ^= (a << 8);
  c -= a;
  c -= b;
  c ^= (b >> 13);
  a -= b;
  a -= c;
  a ^= (c >> 12);
  b -= c;
  b -= a;
  b ^= (a << 16);
  c -= a;
  c -= b;
  c ^= (b >> 5);
  a -= b;
  a -= c;
  a ^= (c >> 3);
  b -= c;
  b -= a;
  b ^= (a << 10);
  c -= a;
  c -= b;
  c ^= (b >> 15);
}

// The same mix on 64-bit words.
inline void Mix(uint64_t& a, uint64_t& b, uint64_t& c) {
  a -= b;
  a -= c;
  a ^= (c >> 43);
  b -= c;
  b -= a;
  b ^= (a << 9);
  c -= a;
  c -= b;
  c ^= (b >> 8);
  a -= b;
  a -= c;
  a ^= (c >> 38);
  b -= c;
  b -= a;
  b ^= (a << 23);
  c -= a;
  c -= b;
  c ^= (b >> 5);
  a -= b;
  a -= c;
  a ^= (c >> 35);
  b -= c;
  b -= a;
  b ^= (a << 49);
  c -= a;
  c -= b;
  c ^= (b >> 11);
  a -= b;
  a -= c;
  a ^= (c >> 12);
  b -= c;
  b -= a;
  b ^= (a << 18);
  c -= a;
  c -= b;
  c ^= (b >> 22);
}

// The n <= sizeof(Word) bytes at s as a little-endian number.
template <typename Word>
inline Word LoadLittleEndian(const unsigned char* s, size_t n) {
  Word w = 0;
  for (size_t i = 0; i < n; ++i) w |= static_cast<Word>(s[i]) << (8 * i);
  return w;
}

// The reference step over n bytes, in pieces of half a word (2 bytes for 32-bit words, 4 for
// 64-bit ones); a short final piece is zero-extended.
template <typename Word>
inline Word Reference(const unsigned char* s, size_t n, Word h) {
  constexpr size_t kPiece = sizeof(Word) / 2;
  const Word* mul = WordParams<Word>::kMul;
  size_t k = 0;
  for (; n >= kPiece; s += kPiece, n -= kPiece, ++k) {
    h = (h * mul[k % 16]) ^ (LoadLittleEndian<Word>(s, kPiece) * mul[(k + 8) % 16]);
  }
  if (n > 0) h = (h * mul[k % 16]) ^ (LoadLittleEndian<Word>(s, n) * mul[(k + 8) % 16]);
  return h;
}

// The mixed hash: the reference step over each block of three words' bytes, mixed into the
// state.
template <typename Word>
inline Word HashWithSeed(const unsigned char* p, size_t n, Word seed) {
  constexpr size_t kBlock = 3 * sizeof(Word);
  if (n == 0) return seed;
  Word a;
  Word b = WordParams<Word>::kInit;
  Word c = seed;
  for (; n > kBlock; p += kBlock, n -= kBlock) {
    a = Reference(p, kBlock, c);
    Mix(a, b, c);
  }
  a = Reference(p, n, c);
  Mix(a, b, c);
  return c;
}

inline const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

}  // namespace

uint32_t Hash32StringWithSeedReferenceImplementation(const char* s, size_t n, uint32_t seed) {
  return Reference(U(s), n, seed);
}

uint64_t Hash64StringWithSeedReferenceImplementation(const char* s, size_t n, uint64_t seed) {
  return Reference(U(s), n, seed);
}

uint32_t Hash32StringWithSeed(const char* s, size_t n, uint32_t seed) {
  return HashWithSeed(U(s), n, seed);
}

uint64_t Hash64StringWithSeed(const char* s, size_t n, uint64_t seed) {
  return HashWithSeed(U(s), n, seed);
}

namespace {

inline uint64_t FingerprintOf(uint32_t high, uint32_t low) {
  uint64_t fp = (static_cast<uint64_t>(high) << 32) | low;
  if (fp == 0 || fp == 1) fp ^= kFingerprintFixup;
  return fp;
}

}  // namespace

uint64_t FingerprintReferenceImplementation(const char* s, size_t n) {
  return FingerprintOf(Hash32StringWithSeed(s, n, kFingerprintSeedHigh),
                       Hash32StringWithSeed(s, n, kFingerprintSeedLow));
}

uint64_t FingerprintInterleavedImplementation(const char* s, size_t n) {
  if (n == 0) return FingerprintOf(kFingerprintSeedHigh, kFingerprintSeedLow);
  const unsigned char* p = U(s);
  uint32_t a_hi, a_lo;
  uint32_t b_hi = WordParams<uint32_t>::kInit, b_lo = WordParams<uint32_t>::kInit;
  uint32_t c_hi = kFingerprintSeedHigh, c_lo = kFingerprintSeedLow;
  for (; n > 12; p += 12, n -= 12) {
    a_hi = Reference(p, 12, c_hi);
    a_lo = Reference(p, 12, c_lo);
    Mix(a_hi, b_hi, c_hi);
    Mix(a_lo, b_lo, c_lo);
  }
  a_hi = Reference(p, n, c_hi);
  a_lo = Reference(p, n, c_lo);
  Mix(a_hi, b_hi, c_hi);
  Mix(a_lo, b_lo, c_lo);
  return FingerprintOf(c_hi, c_lo);
}

namespace hasher_internal {

template <typename Word>
void IncrementalHasher<Word>::Reset(Word seed) {
  a_ = b_ = WordParams<Word>::kInit;
  c_ = seed;
  buffered_ = 0;
  done_ = false;
}

template <typename Word>
void IncrementalHasher<Word>::AddString(const char* s, uint32_t length) {
  CHECK(!done_) << "Can not call AddString after Result.";
  const unsigned char* p = U(s);
  while (length > 0) {
    const uint32_t take = std::min(length, kBlockSize - buffered_);
    memcpy(buffer_ + buffered_, p, take);
    buffered_ += take;
    p += take;
    length -= take;
    if (buffered_ == kBlockSize) {
      a_ = Reference(buffer_, kBlockSize, c_);
      Mix(a_, b_, c_);
      buffered_ = 0;
    }
  }
}

template <typename Word>
Word IncrementalHasher<Word>::Result() {
  if (buffered_ > 0) {
    a_ = Reference(buffer_, buffered_, c_);
    Mix(a_, b_, c_);
    // Emptied so that asking again gives the same value rather than mixing twice.
    buffered_ = 0;
  }
  done_ = true;
  return c_;
}

template class IncrementalHasher<uint32_t>;
template class IncrementalHasher<uint64_t>;

}  // namespace hasher_internal

uint32_t Hasher32::ResultNonReserved() {
  const uint32_t result = Result();
  return result == 0xFFFFFFFFu ? 0xFFFFFFFEu : result;
}
