// Number formatting and parsing against the standard library and the C library:
// FastInt64ToBufferLeft vs std::to_chars, FloatToBuffer vs a bare snprintf("%.6g") (ours also
// reads the text back and may format again), safe_strto64_base vs std::from_chars.

#include <stdio.h>

#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "strings/numbers.h"

namespace {

// Integers of every magnitude: random bits with a random number of leading bits cleared,
// half of them negated.
std::vector<int64_t> Integers() {
  std::mt19937_64 rng(1);
  std::vector<int64_t> values(1024);
  for (int64_t& v : values) {
    v = static_cast<int64_t>(rng() >> (1 + rng() % 63));
    if (rng() % 2) v = -v;
  }
  return values;
}

// Scores as the engine renders them: probabilities and small sums.
std::vector<float> Scores() {
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> dist(0.0f, 4.0f);
  std::vector<float> values(1024);
  for (float& v : values) v = dist(rng);
  return values;
}

__attribute__((noinline)) char* OurInt64(int64_t v, char* buffer) {
  return FastInt64ToBufferLeft(v, buffer);
}

__attribute__((noinline)) char* PeerInt64(int64_t v, char* buffer) {
  char* end = std::to_chars(buffer, buffer + 21, v).ptr;
  *end = '\0';
  return end;
}

using IntFormatFn = char* (*)(int64_t, char*);

void BM_FormatInt64(benchmark::State& state, IntFormatFn format) {
  const std::vector<int64_t> values = Integers();
  char buffer[32];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(format(values[i++ & 1023], buffer));
    benchmark::ClobberMemory();
  }
}

__attribute__((noinline)) char* OurFloat(float v, char* buffer) { return FloatToBuffer(v, buffer); }

__attribute__((noinline)) char* PeerFloat(float v, char* buffer) {
  snprintf(buffer, kFastToBufferSize, "%.6g", static_cast<double>(v));
  return buffer;
}

using FloatFormatFn = char* (*)(float, char*);

void BM_FormatFloat(benchmark::State& state, FloatFormatFn format) {
  const std::vector<float> values = Scores();
  char buffer[kFastToBufferSize];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(format(values[i++ & 1023], buffer));
    benchmark::ClobberMemory();
  }
}

__attribute__((noinline)) bool OurParse(StringPiece text, int64_t* value) {
  return safe_strto64_base(text, value, 10);
}

__attribute__((noinline)) bool PeerParse(StringPiece text, int64_t* value) {
  const char* end = text.data() + text.size();
  const auto res = std::from_chars(text.data(), end, *value, 10);
  return res.ec == std::errc() && res.ptr == end;
}

using ParseFn = bool (*)(StringPiece, int64_t*);

void BM_ParseInt64(benchmark::State& state, ParseFn parse) {
  std::vector<std::string> texts;
  for (int64_t v : Integers()) texts.push_back(std::to_string(v));
  int64_t value;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(parse(texts[i++ & 1023], &value));
    benchmark::DoNotOptimize(value);
  }
}

// Case names as in the README's performance table.
const bool registered = [] {
  benchmark::RegisterBenchmark("FastInt64ToBufferLeft/ours", BM_FormatInt64, &OurInt64);
  benchmark::RegisterBenchmark("FastInt64ToBufferLeft/peer", BM_FormatInt64, &PeerInt64);
  benchmark::RegisterBenchmark("FloatToBuffer (scores in [0, 4))/ours", BM_FormatFloat, &OurFloat);
  benchmark::RegisterBenchmark("FloatToBuffer (scores in [0, 4))/peer", BM_FormatFloat, &PeerFloat);
  benchmark::RegisterBenchmark("safe_strto64_base (base 10)/ours", BM_ParseInt64, &OurParse);
  benchmark::RegisterBenchmark("safe_strto64_base (base 10)/peer", BM_ParseInt64, &PeerParse);
  return true;
}();

}  // namespace
