// The floor of a step's work that reads its weights: one pass of plain AVX2 loads over a buffer
// the size of those weights, summed so that no load can be dropped. Used by the benchmarks that
// set an LSTM step or a whole request beside the time its weights take to read. Stateless: any
// thread may call it.
#ifndef BENCH_WEIGHT_READ_FLOOR_H_
#define BENCH_WEIGHT_READ_FLOOR_H_

#include <stddef.h>

#if defined(__x86_64__)
#include <immintrin.h>

namespace lumenta_bench {

// The sum of p[0..n). noipa: the compiler must not find it pure and call it once for all
// iterations of a benchmark loop.
__attribute__((target("avx2"), noipa)) inline float SumAvx2(const float* p, size_t n) {
  __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    a0 = _mm256_add_ps(a0, _mm256_loadu_ps(p + i));
    a1 = _mm256_add_ps(a1, _mm256_loadu_ps(p + i + 8));
    a2 = _mm256_add_ps(a2, _mm256_loadu_ps(p + i + 16));
    a3 = _mm256_add_ps(a3, _mm256_loadu_ps(p + i + 24));
  }
  float sum[8];
  _mm256_storeu_ps(sum, _mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)));
  float s = 0;
  for (float x : sum) s += x;
  for (; i < n; ++i) s += p[i];
  return s;
}

}  // namespace lumenta_bench

#endif  // defined(__x86_64__)
#endif  // BENCH_WEIGHT_READ_FLOOR_H_
