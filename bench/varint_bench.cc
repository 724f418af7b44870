// Varint encoding and parsing against protobuf's coded streams, over 1024 values of small,
// mixed and full-width magnitudes.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "google/protobuf/io/coded_stream.h"
#include "util/coding/coder.h"

namespace {

using google::protobuf::io::CodedInputStream;
using google::protobuf::io::CodedOutputStream;

// Each benchmark pass handles this many values, and the items-processed count is iterations times
// kCount.
constexpr int kCount = 1024;

// 0: values below 128 (one byte); 1: random bit lengths; 2: full-width values.
const char* const kKindNames[] = {"one-byte values", "mixed lengths", "full width"};

std::vector<uint64_t> Values(int kind, int bits) {
  // The seed is the kind, so a kind yields the same values on every run and for both sides of a
  // pair; 32- and 64-bit cases of a kind draw the same sequence before masking.
  std::mt19937_64 rng(kind);
  std::vector<uint64_t> values(kCount);
  for (uint64_t& v : values) {
    v = rng();
    if (kind == 0) v &= 0x7F;
    // A shift drawn from 0 to 63 spreads the bit lengths. For example, a shift of 57 leaves at
    // most 7 bits (one byte), while a shift of 0 can keep all 64 bits (ten bytes).
    if (kind == 1) v >>= rng() % 64;
    // The mask comes after the kind's rule, so full-width values at 32 bits are full 32-bit words
    // of up to five bytes.
    if (bits == 32) v &= 0xFFFFFFFFu;
  }
  return values;
}

std::string Encoded(const std::vector<uint64_t>& values) {
  std::string s;
  // The parse inputs are encoded once, outside the timed loops, so both sides of a parse pair read
  // identical bytes for a given kind and width.
  for (uint64_t v : values) Varint::Append64Slow(&s, v);
  return s;
}

void BM_Encode64_Ours(benchmark::State& state, int kind) {
  const std::vector<uint64_t> values = Values(kind, 64);
  // There is room for every value at the longest varint length, so no pass can write past the
  // buffer whatever the values.
  std::vector<char> buf(kCount * Varint::kMax64);
  for (auto _ : state) {
    char* p = buf.data();
    for (uint64_t v : values) p = Varint::Encode64(p, v);
    // Without DoNotOptimize and ClobberMemory, the stores into buf would have no observer and the
    // loop could be dropped.
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_Encode64_Peer(benchmark::State& state, int kind) {
  const std::vector<uint64_t> values = Values(kind, 64);
  std::vector<uint8_t> buf(kCount * Varint::kMax64);
  for (auto _ : state) {
    uint8_t* p = buf.data();
    // WriteVarint64ToArray returns the position just past the bytes it wrote, matching Encode64's
    // contract above.
    for (uint64_t v : values) p = CodedOutputStream::WriteVarint64ToArray(v, p);
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_Parse64_Ours(benchmark::State& state, int kind) {
  const std::string bytes = Encoded(Values(kind, 64));
  for (auto _ : state) {
    const char* p = bytes.data();
    const char* limit = p + bytes.size();
    unsigned long long sum = 0, v;
    while (p != limit) {
      // The loop stops only when p lands exactly on limit, so it relies on the input being a whole
      // run of complete varints, as Encoded makes it.
      p = Varint::Parse64WithLimit(p, limit, &v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

// protobuf's reader for varints of the word type Word (its ReadVarint32 or ReadVarint64).
template <typename Word, bool (CodedInputStream::*Read)(Word*)>
void BM_Parse_Peer(benchmark::State& state, int kind) {
  // 8 * sizeof(Word) is 32 for uint32_t, so the 32-bit reader gets only values that fit in 32
  // bits.
  const std::string bytes = Encoded(Values(kind, 8 * sizeof(Word)));
  for (auto _ : state) {
    // A fresh stream each iteration restarts reading at the first byte; its construction is part
    // of the timed work.
    CodedInputStream in(reinterpret_cast<const uint8_t*>(bytes.data()),
                        static_cast<int>(bytes.size()));
    Word sum = 0, v;
    // Exactly kCount values are read; the boolean results are not checked, and the sum keeps every
    // value used.
    for (int i = 0; i < kCount; ++i) {
      (in.*Read)(&v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_Parse32_Ours(benchmark::State& state, int kind) {
  const std::string bytes = Encoded(Values(kind, 32));
  for (auto _ : state) {
    const char* p = bytes.data();
    unsigned int sum = 0, v;
    // The library function for every value, one-byte varints included (callers that read
    // those inline are faster still).
    for (int i = 0; i < kCount; ++i) {
      // Parse32Fallback takes no limit, which is acceptable here only because the bytes hold
      // exactly kCount complete varints.
      p = Varint::Parse32Fallback(p, &v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}

// Registered by name, one case per kind of values; the two sides of a pair differ only in
// "ours"/"peer".
void Register(const std::string& name, void (*ours)(benchmark::State&, int),
              void (*peer)(benchmark::State&, int)) {
  for (int kind = 0; kind < 3; ++kind) {
    // Names come out as, for example, "Varint::Encode64 (mixed lengths)/ours" and ".../peer".
    const std::string base = name + " (" + kKindNames[kind] + ")";
    benchmark::RegisterBenchmark((base + "/ours").c_str(), ours, kind);
    benchmark::RegisterBenchmark((base + "/peer").c_str(), peer, kind);
  }
}

// Registration runs during static initialization, before the benchmark main lists the cases.
const bool registered = [] {
  Register("Varint::Encode64", BM_Encode64_Ours, BM_Encode64_Peer);
  Register("Varint::Parse64WithLimit", BM_Parse64_Ours,
           BM_Parse_Peer<uint64_t, &CodedInputStream::ReadVarint64>);
  Register("Varint::Parse32Fallback", BM_Parse32_Ours,
           BM_Parse_Peer<uint32_t, &CodedInputStream::ReadVarint32>);
  return true;
}();

}  // namespace
