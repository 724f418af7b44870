// The public-domain MurmurHash64A as its author published it (64-bit blocks read straight from
// memory, the tail by a fall-through switch), for tests and benchmarks to compare our
// implementation against. Not part of the library. The only change: blocks are loaded with
// memcpy, which reads the same little-endian word without an unaligned access.

#ifndef UTIL_HASH_MURMURHASH64A_REFERENCE_H_
#define UTIL_HASH_MURMURHASH64A_REFERENCE_H_

#include <cstdint>
#include <cstring>

namespace reference {

inline uint64_t MurmurHash64A(const void* key, int len, uint64_t seed) {
  const uint64_t m = 0xc6a4a7935bd1e995ULL;
  const int r = 47;

  uint64_t h = seed ^ (len * m);

  const unsigned char* data = static_cast<const unsigned char*>(key);
  const unsigned char* end = data + (len / 8) * 8;

  while (data != end) {
    uint64_t k;
    memcpy(&k, data, 8);
    data += 8;

    k *= m;
    k ^= k >> r;
    k *= m;

    h ^= k;
    h *= m;
  }

  switch (len & 7) {
    case 7:
      h ^= uint64_t(data[6]) << 48;
      [[fallthrough]];
    case 6:
      h ^= uint64_t(data[5]) << 40;
      [[fallthrough]];
    case 5:
      h ^= uint64_t(data[4]) << 32;
      [[fallthrough]];
    case 4:
      h ^= uint64_t(data[3]) << 24;
      [[fallthrough]];
    case 3:
      h ^= uint64_t(data[2]) << 16;
      [[fallthrough]];
    case 2:
      h ^= uint64_t(data[1]) << 8;
      [[fallthrough]];
    case 1:
      h ^= uint64_t(data[0]);
      h *= m;
  }

  h ^= h >> r;
  h *= m;
  h ^= h >> r;

  return h;
}

}  // namespace reference

#endif  // UTIL_HASH_MURMURHASH64A_REFERENCE_H_
