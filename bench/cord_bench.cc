// Cord against std::string doing the same job: building 10 MB from 1 KB appends, building
// 1 MB from 1 KB prepends, taking 100 KB substrings of a 10 MB text, reading 10 MB fragment by
// fragment (std::string: in one piece), and copying 1 MB (a Cord copy shares its tree).

#include <string>

#include "benchmark/benchmark.h"
#include "strings/cord.h"

namespace {

constexpr size_t kChunk = 1024;
// 10 << 20 = 10,485,760 bytes, which takes 10,240 appends of one chunk.
constexpr size_t kTenMB = 10 << 20;
constexpr size_t kOneMB = 1 << 20;

std::string Chunk() {
  std::string chunk(kChunk, ' ');
  // Repeats 'a' through 'z' using i % 26.
  for (size_t i = 0; i < kChunk; ++i) chunk[i] = static_cast<char>('a' + i % 26);
  return chunk;
}

// OursCord and PeerString give the templates one shared Append, Prepend and size interface.
struct OursCord {
  Cord value;
  void Append(const std::string& s) { value.Append(StringPiece(s)); }
  void Prepend(const std::string& s) { value.Prepend(StringPiece(s)); }
  size_t size() const { return value.size(); }
};

struct PeerString {
  std::string value;
  void Append(const std::string& s) { value.append(s); }
  // Inserting at 0 moves all existing bytes, so the k-th prepend moves k - 1 KB.
  void Prepend(const std::string& s) { value.insert(0, s); }
  size_t size() const { return value.size(); }
};

template <typename Text>
void BM_Appends(benchmark::State& state) {
  const std::string chunk = Chunk();
  for (auto _ : state) {
    // Constructed inside the loop, so each iteration builds from empty and its destruction is
    // timed too.
    Text text;
    for (size_t n = 0; n < kTenMB; n += kChunk) text.Append(chunk);
    benchmark::DoNotOptimize(text.size());
  }
}

template <typename Text>
void BM_Prepends(benchmark::State& state) {
  const std::string chunk = Chunk();
  for (auto _ : state) {
    Text text;
    // 1,024 prepends reach 1 MB.
    for (size_t n = 0; n < kOneMB; n += kChunk) text.Prepend(chunk);
    benchmark::DoNotOptimize(text.size());
  }
}

// Builds the 10 MB fixture outside the timed loops of the benchmarks that use it.
template <typename Text>
Text TenMB() {
  const std::string chunk = Chunk();
  Text text;
  for (size_t n = 0; n < kTenMB; n += kChunk) text.Append(chunk);
  return text;
}

// 100 substrings of 100 KB at spread positions.
void BM_SubstringsOurs(benchmark::State& state) {
  const Cord text = TenMB<OursCord>().value;
  for (auto _ : state) {
    for (size_t i = 0; i < 100; ++i) {
      // The last offset is 99 * 99991 = 9,899,109, and adding 100 KB gives 10,001,509, which is
      // still under 10,485,760, so every substring lies inside the text.
      Cord sub = text.Subcord(i * 99991, 100 << 10);
      benchmark::DoNotOptimize(sub.size());
    }
  }
}

void BM_SubstringsPeer(benchmark::State& state) {
  const std::string text = TenMB<PeerString>().value;
  for (auto _ : state) {
    for (size_t i = 0; i < 100; ++i) {
      // Each substr copies the full 100 KB.
      std::string sub = text.substr(i * 99991, 100 << 10);
      benchmark::DoNotOptimize(sub.size());
    }
  }
}

// A byte sum over every fragment.
uint64_t SumBytes(const char* p, size_t n) {
  uint64_t sum = 0;
  // The unsigned char cast makes bytes above 127 add as positive values.
  for (size_t i = 0; i < n; ++i) sum += static_cast<unsigned char>(p[i]);
  return sum;
}

void BM_FragmentsOurs(benchmark::State& state) {
  const Cord text = TenMB<OursCord>().value;
  for (auto _ : state) {
    uint64_t sum = 0;
    // A fresh reader on each iteration makes every pass start at the beginning; the loop ends when
    // ReadFragment returns false.
    CordReader reader(text);
    StringPiece fragment;
    while (reader.ReadFragment(&fragment)) sum += SumBytes(fragment.data(), fragment.size());
    benchmark::DoNotOptimize(sum);
  }
}

void BM_FragmentsPeer(benchmark::State& state) {
  const std::string text = TenMB<PeerString>().value;
  for (auto _ : state) {
    // The string is summed as one contiguous range.
    benchmark::DoNotOptimize(SumBytes(text.data(), text.size()));
  }
}

void BM_CopyOurs(benchmark::State& state) {
  const std::string bytes(kOneMB, 'c');
  // The 1 MB Cord is built once; only the copy is timed.
  const Cord text{StringPiece(bytes)};
  for (auto _ : state) {
    Cord copy(text);
    benchmark::DoNotOptimize(copy.size());
  }
}

void BM_CopyPeer(benchmark::State& state) {
  const std::string text(kOneMB, 'c');
  for (auto _ : state) {
    std::string copy(text);
    benchmark::DoNotOptimize(copy.data());
  }
}

// Case names as in the README's performance table.
const bool registered = [] {
  // Each name ends in "/ours" or "/peer", and the comparison reporter pairs two runs on the rest
  // of the name.
  benchmark::RegisterBenchmark("Cord: 10 MB from 1 KB appends/ours", BM_Appends<OursCord>)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Cord: 10 MB from 1 KB appends/peer", BM_Appends<PeerString>)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Cord: 1 MB from 1 KB prepends/ours", BM_Prepends<OursCord>)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Cord: 1 MB from 1 KB prepends/peer", BM_Prepends<PeerString>)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Cord: 100 substrings of 100 KB of 10 MB/ours", BM_SubstringsOurs)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Cord: 100 substrings of 100 KB of 10 MB/peer", BM_SubstringsPeer)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Cord: reading 10 MB fragment by fragment/ours", BM_FragmentsOurs)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Cord: reading 10 MB fragment by fragment/peer", BM_FragmentsPeer)
      ->Unit(benchmark::kMillisecond);
  // No Unit is set here, so Google Benchmark's default of nanoseconds applies.
  benchmark::RegisterBenchmark("Cord: copying 1 MB/ours", BM_CopyOurs);
  benchmark::RegisterBenchmark("Cord: copying 1 MB/peer", BM_CopyPeer);
  // The lambda runs during static initialisation, so every case is registered before main runs the
  // benchmarks.
  return true;
}();

}  // namespace
