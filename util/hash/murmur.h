// MurmurHash64A (the 64-bit form of MurmurHash2): one-shot, incremental (MurmurCat) and a
// 128-bit form. Non-cryptographic. The 64-bit value with seed 0 keys stored tables, so it
// must never change.
//
// Threads: the one-shot functions keep no state and may be called from any thread; a MurmurCat is
// used by one thread at a time.

#ifndef UTIL_HASH_MURMUR_H_
#define UTIL_HASH_MURMUR_H_

#include <cstddef>
#include <cstdint>

#include "base/int128.h"

namespace util_hash {

// MurmurHash64A of the n bytes at s: little-endian 8-byte blocks, then the 1 to 7 trailing
// bytes, then the final mix. The length enters the start value, so a prefix hashes apart
// from the whole. An empty input with seed 0 gives 0.
uint64_t MurmurHash64WithSeed(const char* s, size_t n, uint64_t seed);

// A 128-bit hash of the n bytes at s. Its low word equals MurmurHash64WithSeed(s, n, the
// seed's high word); the seed's low word feeds the high word of the result.
uint128 MurmurHash128WithSeed(const char* s, size_t n, uint128 seed);

// MurmurHash64A over input that arrives in pieces. The total length must be known up front:
// after Init(seed, total) and Append calls whose lengths add up to total, GetHash() equals
// MurmurHash64WithSeed over the concatenated pieces.
class MurmurCat {
 public:
  MurmurCat() : hash_(0), buffer_(0), pending_(0) {}

  void Init(uint64_t seed, size_t total_length);
  void Append(const char* s, size_t n);
  // The hash of everything appended; does not change the object, so more may be appended.
  uint64_t GetHash() const;

 private:
  uint64_t hash_;
  uint64_t buffer_;  // up to 7 pending bytes, the first at the lowest byte
  int pending_;      // 0 to 7
};

}  // namespace util_hash

#endif  // UTIL_HASH_MURMUR_H_
