// util_hash::MurmurHash64WithSeed against the published MurmurHash64A, at name-like and
// longer input lengths.

#include <cstddef>
#include <cstdint>
#include <string>

#include "benchmark/benchmark.h"
#include "util/hash/murmur.h"
#include "util/hash/murmurhash64a_reference.h"

namespace {

// Both sides are called out of line, as a caller in another file would call ours.
__attribute__((noinline)) uint64_t PeerHash(const char* s, size_t n, uint64_t seed) {
  return reference::MurmurHash64A(s, static_cast<int>(n), seed);
}

using HashFn = uint64_t (*)(const char*, size_t, uint64_t);

void BM_MurmurHash64(benchmark::State& state, HashFn hash, size_t len) {
  std::string data(len + 1, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + 7);
  uint64_t seed = 0;
  for (auto _ : state) {
    seed = hash(data.data(), len, seed);
    benchmark::DoNotOptimize(seed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len));
}

const bool registered = [] {
  for (size_t len : {7, 16, 64, 1024}) {
    const std::string name = "MurmurHash64WithSeed, " + std::to_string(len) + " bytes";
    benchmark::RegisterBenchmark((name + "/ours").c_str(), BM_MurmurHash64,
                                 &util_hash::MurmurHash64WithSeed, len);
    benchmark::RegisterBenchmark((name + "/peer").c_str(), BM_MurmurHash64, &PeerHash, len);
  }
  return true;
}();

}  // namespace
