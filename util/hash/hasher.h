// Seeded 32- and 64-bit byte-string hashes (a table-multiplication step mixed with Jenkins'
// lookup2 mix), their incremental forms Hasher32 and Hasher64, and a 64-bit fingerprint.
// Non-cryptographic: none of them resists crafted collisions. All values are fixed: the
// bytes are read as unsigned values and the results never depend on the platform.
//
// Threads: the one-shot functions keep no state and may be called from any thread; an incremental
// hasher is used by one thread at a time.

#ifndef UTIL_HASH_HASHER_H_
#define UTIL_HASH_HASHER_H_

#include <cstddef>
#include <cstdint>

// The table-multiplication step alone over all n bytes: little-endian 2-byte (32-bit form)
// or 4-byte (64-bit form) pieces, a short final piece zero-extended. n == 0 gives the seed.
uint32_t Hash32StringWithSeedReferenceImplementation(const char* s, size_t n, uint32_t seed);
uint64_t Hash64StringWithSeedReferenceImplementation(const char* s, size_t n, uint64_t seed);

// The hashes proper: the reference step over blocks of 12 (24) bytes, each block mixed into
// the state. n == 0 gives the seed.
uint32_t Hash32StringWithSeed(const char* s, size_t n, uint32_t seed);
uint64_t Hash64StringWithSeed(const char* s, size_t n, uint64_t seed);

// A 64-bit fingerprint: Hash32StringWithSeed with seed 2748 in the high half and with seed
// 3567 in the low half; never 0 or 1. The two implementations give identical results; the
// interleaved one computes both halves in one pass over the bytes.
uint64_t FingerprintReferenceImplementation(const char* s, size_t n);
uint64_t FingerprintInterleavedImplementation(const char* s, size_t n);

namespace hasher_internal {

// The incremental form of the mixed hash over words of type Word (uint32_t or uint64_t),
// shared by Hasher32 and Hasher64: after Reset(seed), any split of the input into AddString
// calls gives the one-shot value from Result(). AddString after Result is a fatal error.
template <typename Word>
class IncrementalHasher {
 public:
  void Reset(Word seed);
  void AddString(const char* s, uint32_t length);
  // Ends the hashing and returns the hash; later calls return the same value.
  Word Result();

 protected:
  explicit IncrementalHasher(Word seed) { Reset(seed); }

 private:
  // A block holds the bytes of the three state words.
  static constexpr uint32_t kBlockSize = 3 * sizeof(Word);

  Word a_, b_, c_;
  unsigned char buffer_[kBlockSize];
  uint32_t buffered_;
  bool done_;
};

extern template class IncrementalHasher<uint32_t>;
extern template class IncrementalHasher<uint64_t>;

}  // namespace hasher_internal

// Incremental Hash32StringWithSeed: Reset, AddString and Result as IncrementalHasher says.
class Hasher32 : public hasher_internal::IncrementalHasher<uint32_t> {
 public:
  explicit Hasher32(uint32_t seed = 0) : IncrementalHasher(seed) {}

  // Result(), with 0xFFFFFFFF (reserved by callers as a marker) replaced by 0xFFFFFFFE.
  uint32_t ResultNonReserved();
};

// Incremental Hash64StringWithSeed: Reset, AddString and Result as IncrementalHasher says.
class Hasher64 : public hasher_internal::IncrementalHasher<uint64_t> {
 public:
  explicit Hasher64(uint64_t seed = 0) : IncrementalHasher(seed) {}
};

#endif  // UTIL_HASH_HASHER_H_
