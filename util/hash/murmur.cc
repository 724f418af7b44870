// MurmurHash64A and its incremental and 128-bit forms.

#include "util/hash/murmur.h"

#include <cstring>

namespace util_hash {
namespace {

// kMul and kShift drive every block, tail and final step; kMul128 appears only in the high word of
// the 128-bit form.
constexpr uint64_t kMul = 0xC6A4A7935BD1E995;
constexpr int kShift = 47;
constexpr uint64_t kMul128 = 0x9E3779B97F4A7835;

// Little-endian 8-byte load; memcpy keeps unaligned input well defined and compiles to a
// single load on little-endian targets.
inline uint64_t Load64(const unsigned char* p) {
  uint64_t v;
  memcpy(&v, p, sizeof(v));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// The 1 to 7 bytes at p as a little-endian value, the first byte lowest.
inline uint64_t LoadTail(const unsigned char* p, size_t n) {
  // The cases fall through, so case n ORs in bytes n-1 down to 0, each into its own byte lane. Any
  // other n, 0 included, gives 0.
  uint64_t v = 0;
  switch (n) {
    case 7:
      v |= static_cast<uint64_t>(p[6]) << 48;
      [[fallthrough]];
    case 6:
      v |= static_cast<uint64_t>(p[5]) << 40;
      [[fallthrough]];
    case 5:
      v |= static_cast<uint64_t>(p[4]) << 32;
      [[fallthrough]];
    case 4:
      v |= static_cast<uint64_t>(p[3]) << 24;
      [[fallthrough]];
    case 3:
      v |= static_cast<uint64_t>(p[2]) << 16;
      [[fallthrough]];
    case 2:
      v |= static_cast<uint64_t>(p[1]) << 8;
      [[fallthrough]];
    case 1:
      v |= static_cast<uint64_t>(p[0]);
  }
  return v;
}

// Mixes one 8-byte block into h.
inline uint64_t MixBlock(uint64_t h, uint64_t k) {
  k *= kMul;
  k ^= k >> kShift;
  k *= kMul;
  h ^= k;
  return h * kMul;
}

// LoadTail's bytes sit in disjoint lanes, so XORing their OR into h once equals XORing them in one
// at a time, as reference::MurmurHash64A does before the same multiply.
inline uint64_t MixTail(uint64_t h, uint64_t t) { return (h ^ t) * kMul; }

inline uint64_t Finish(uint64_t h) {
  h ^= h >> kShift;
  h *= kMul;
  h ^= h >> kShift;
  return h;
}

}  // namespace

uint64_t MurmurHash64WithSeed(const char* s, size_t n, uint64_t seed) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  uint64_t h = seed ^ (n * kMul);
  // n & ~7 rounds down to whole blocks. For n = 13, one block runs and 5 tail bytes are left; for
  // n = 16, none are left, so no tail step runs.
  const unsigned char* end = p + (n & ~size_t{7});
  for (; p != end; p += 8) h = MixBlock(h, Load64(p));
  if (n & 7) h = MixTail(h, LoadTail(p, n & 7));
  return Finish(h);
}

uint128 MurmurHash128WithSeed(const char* s, size_t n, uint128 seed) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  uint64_t h1 = Uint128High64(seed) ^ (n * kMul);
  uint64_t h2 = Uint128Low64(seed);
  const unsigned char* end = p + (n & ~size_t{7});
  for (; p != end; p += 8) {
    h1 = MixBlock(h1, Load64(p));
    h2 ^= h1;
  }
  if (n & 7) {
    h1 = MixTail(h1, LoadTail(p, n & 7));
    h2 ^= h1;
  }
  // c and low repeat Finish on h1, and h1 followed the 64-bit steps from the seed's high word, so
  // low equals the 64-bit hash. h2 takes in h1 after every block and after the tail.
  const uint64_t c = (h1 ^ (h1 >> kShift)) * kMul;
  const uint64_t low = c ^ (c >> kShift);
  const uint64_t d = (h2 ^ c) * kMul128;
  const uint64_t high = (d ^ (d >> kShift)) * kMul128;
  return uint128(high, low);
}

void MurmurCat::Init(uint64_t seed, size_t total_length) {
  // The total length enters before any bytes, so it must be the final total.
  hash_ = seed ^ (total_length * kMul);
  buffer_ = 0;
  pending_ = 0;
}

void MurmurCat::Append(const char* s, size_t n) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  // Take Init followed by 3 bytes of "0123456789", which leaves "012" pending. Appending the other
  // 7 uses five of them to complete the first block and leaves "89" pending for GetHash's tail
  // step.
  if (pending_ > 0) {
    // Complete the pending block; the new bytes go above the pending ones.
    while (n > 0 && pending_ < 8) {
      buffer_ |= static_cast<uint64_t>(*p++) << (8 * pending_++);
      --n;
    }
    if (pending_ < 8) return;
    hash_ = MixBlock(hash_, buffer_);
    buffer_ = 0;
    pending_ = 0;
  }
  const unsigned char* end = p + (n & ~size_t{7});
  for (; p != end; p += 8) hash_ = MixBlock(hash_, Load64(p));
  n &= 7;
  if (n > 0) {
    // Leftover bytes wait here until a later Append completes their block or GetHash mixes them as
    // the tail.
    buffer_ = LoadTail(p, n);
    pending_ = static_cast<int>(n);
  }
}

uint64_t MurmurCat::GetHash() const {
  // The tail is mixed into a copy, so the pending bytes remain for later Append calls.
  uint64_t h = hash_;
  if (pending_ != 0) h = MixTail(h, buffer_);
  return Finish(h);
}

}  // namespace util_hash
