// The seeded string hashes, the fingerprint and the incremental hashers. All arithmetic is
// on unsigned words, so it wraps as the hash values require.

#include "util/hash/hasher.h"

#include <algorithm>
#include <cstring>

#include "base/logging.h"

namespace {

constexpr uint32_t kMul32[16] = {
    0x00010001, 0x00010003, 0x00010007, 0x0001000F, 0x00010015, 0x0001001B,
    0x0001002B, 0x0001002D, 0x00010033, 0x0001003F, 0x00010049, 0x00010051,
    0x0001005D, 0x00010061, 0x0001006F, 0x00010073,
};

constexpr uint64_t kMul64[16] = {
    0x000000010000000F, 0x000000010000003D, 0x000000010000004B, 0x0000000100000051,
    0x000000010000005B, 0x000000010000005D, 0x00000001000000A3, 0x00000001000000B5,
    0x00000001000000C9, 0x00000001000000D9, 0x00000001000000F3, 0x00000001000000F7,
    0x00000001000000FD, 0x0000000100000109, 0x000000010000010B, 0x0000000100000111,
};

// The initial b word of the mixed hashes.
constexpr uint32_t kInit32 = 0x12F905FF;
constexpr uint64_t kInit64 = 0x2C2CA38CD0CC731B;

// Fingerprint seeds and the value that moves a fingerprint off 0 and 1.
constexpr uint32_t kFingerprintSeedHigh = 2748;
constexpr uint32_t kFingerprintSeedLow = 3567;
constexpr uint64_t kFingerprintFixup = 0x130F9BEF94A0A928;

// Jenkins' lookup2 mix.
inline void Mix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= b; a -= c; a ^= (c >> 13);
  b -= c; b -= a; b ^= (a << 8);
  c -= a; c -= b; c ^= (b >> 13);
  a -= b; a -= c; a ^= (c >> 12);
  b -= c; b -= a; b ^= (a << 16);
  c -= a; c -= b; c ^= (b >> 5);
  a -= b; a -= c; a ^= (c >> 3);
  b -= c; b -= a; b ^= (a << 10);
  c -= a; c -= b; c ^= (b >> 15);
}

// The same mix on 64-bit words.
inline void Mix(uint64_t& a, uint64_t& b, uint64_t& c) {
  a -= b; a -= c; a ^= (c >> 43);
  b -= c; b -= a; b ^= (a << 9);
  c -= a; c -= b; c ^= (b >> 8);
  a -= b; a -= c; a ^= (c >> 38);
  b -= c; b -= a; b ^= (a << 23);
  c -= a; c -= b; c ^= (b >> 5);
  a -= b; a -= c; a ^= (c >> 35);
  b -= c; b -= a; b ^= (a << 49);
  c -= a; c -= b; c ^= (b >> 11);
  a -= b; a -= c; a ^= (c >> 12);
  b -= c; b -= a; b ^= (a << 18);
  c -= a; c -= b; c ^= (b >> 22);
}

// The reference step over n bytes; pieces of 2 bytes.
inline uint32_t Reference32(const unsigned char* s, size_t n, uint32_t h) {
  size_t k = 0;
  for (; n >= 2; s += 2, n -= 2, ++k) {
    const uint32_t w = s[0] | (static_cast<uint32_t>(s[1]) << 8);
    h = (h * kMul32[k % 16]) ^ (w * kMul32[(k + 8) % 16]);
  }
  if (n == 1) h = (h * kMul32[k % 16]) ^ (s[0] * kMul32[(k + 8) % 16]);
  return h;
}

// The reference step over n bytes; pieces of 4 bytes.
inline uint64_t Reference64(const unsigned char* s, size_t n, uint64_t h) {
  size_t k = 0;
  for (; n >= 4; s += 4, n -= 4, ++k) {
    const uint64_t w = s[0] | (static_cast<uint64_t>(s[1]) << 8) |
                       (static_cast<uint64_t>(s[2]) << 16) | (static_cast<uint64_t>(s[3]) << 24);
    h = (h * kMul64[k % 16]) ^ (w * kMul64[(k + 8) % 16]);
  }
  if (n > 0) {
    uint64_t w = 0;
    for (size_t i = 0; i < n; ++i) w |= static_cast<uint64_t>(s[i]) << (8 * i);
    h = (h * kMul64[k % 16]) ^ (w * kMul64[(k + 8) % 16]);
  }
  return h;
}

inline const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

}  // namespace

uint32_t Hash32StringWithSeedReferenceImplementation(const char* s, size_t n, uint32_t seed) {
  return Reference32(U(s), n, seed);
}

uint64_t Hash64StringWithSeedReferenceImplementation(const char* s, size_t n, uint64_t seed) {
  return Reference64(U(s), n, seed);
}

uint32_t Hash32StringWithSeed(const char* s, size_t n, uint32_t seed) {
  if (n == 0) return seed;
  const unsigned char* p = U(s);
  uint32_t a;
  uint32_t b = kInit32;
  uint32_t c = seed;
  for (; n > 12; p += 12, n -= 12) {
    a = Reference32(p, 12, c);
    Mix(a, b, c);
  }
  a = Reference32(p, n, c);
  Mix(a, b, c);
  return c;
}

uint64_t Hash64StringWithSeed(const char* s, size_t n, uint64_t seed) {
  if (n == 0) return seed;
  const unsigned char* p = U(s);
  uint64_t a;
  uint64_t b = kInit64;
  uint64_t c = seed;
  for (; n > 24; p += 24, n -= 24) {
    a = Reference64(p, 24, c);
    Mix(a, b, c);
  }
  a = Reference64(p, n, c);
  Mix(a, b, c);
  return c;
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
  uint32_t b_hi = kInit32, b_lo = kInit32;
  uint32_t c_hi = kFingerprintSeedHigh, c_lo = kFingerprintSeedLow;
  for (; n > 12; p += 12, n -= 12) {
    a_hi = Reference32(p, 12, c_hi);
    a_lo = Reference32(p, 12, c_lo);
    Mix(a_hi, b_hi, c_hi);
    Mix(a_lo, b_lo, c_lo);
  }
  a_hi = Reference32(p, n, c_hi);
  a_lo = Reference32(p, n, c_lo);
  Mix(a_hi, b_hi, c_hi);
  Mix(a_lo, b_lo, c_lo);
  return FingerprintOf(c_hi, c_lo);
}

void Hasher32::Reset(uint32_t seed) {
  a_ = b_ = kInit32;
  c_ = seed;
  buffered_ = 0;
  done_ = false;
}

void Hasher32::AddString(const char* s, uint32_t length) {
  CHECK(!done_) << "Can not call AddString after Result.";
  const unsigned char* p = U(s);
  while (length > 0) {
    const uint32_t take = std::min(length, kBlockSize - buffered_);
    memcpy(buffer_ + buffered_, p, take);
    buffered_ += take;
    p += take;
    length -= take;
    if (buffered_ == kBlockSize) {
      a_ = Reference32(buffer_, kBlockSize, c_);
      Mix(a_, b_, c_);
      buffered_ = 0;
    }
  }
}

uint32_t Hasher32::Result() {
  if (buffered_ > 0) {
    a_ = Reference32(buffer_, buffered_, c_);
    Mix(a_, b_, c_);
    // Emptied so that asking again gives the same value rather than mixing twice.
    buffered_ = 0;
  }
  done_ = true;
  return c_;
}

uint32_t Hasher32::ResultNonReserved() {
  const uint32_t result = Result();
  return result == 0xFFFFFFFFu ? 0xFFFFFFFEu : result;
}

void Hasher64::Reset(uint64_t seed) {
  a_ = b_ = kInit64;
  c_ = seed;
  buffered_ = 0;
  done_ = false;
}

void Hasher64::AddString(const char* s, uint32_t length) {
  CHECK(!done_) << "Can not call AddString after Result.";
  const unsigned char* p = U(s);
  while (length > 0) {
    const uint32_t take = std::min(length, kBlockSize - buffered_);
    memcpy(buffer_ + buffered_, p, take);
    buffered_ += take;
    p += take;
    length -= take;
    if (buffered_ == kBlockSize) {
      a_ = Reference64(buffer_, kBlockSize, c_);
      Mix(a_, b_, c_);
      buffered_ = 0;
    }
  }
}

uint64_t Hasher64::Result() {
  if (buffered_ > 0) {
    a_ = Reference64(buffer_, buffered_, c_);
    Mix(a_, b_, c_);
    buffered_ = 0;
  }
  done_ = true;
  return c_;
}
