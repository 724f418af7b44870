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

void BM_MurmurHash64(benchmark::State& state, HashFn hash) {
  const size_t len = static_cast<size_t>(state.range(0));
  std::string data(len + 1, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + 7);
  uint64_t seed = 0;
  for (auto _ : state) {
    seed = hash(data.data(), len, seed);
    benchmark::DoNotOptimize(seed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len));
}

BENCHMARK_CAPTURE(BM_MurmurHash64, ours, &util_hash::MurmurHash64WithSeed)
    ->Arg(7)->Arg(16)->Arg(64)->Arg(1024);
BENCHMARK_CAPTURE(BM_MurmurHash64, peer, &PeerHash)->Arg(7)->Arg(16)->Arg(64)->Arg(1024);

}  // namespace
