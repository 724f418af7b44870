// Float vectors for the kernel units, in the namespace of the copy being compiled (see
// kernel_copy.h and instruction_sets.h). In the AVX2 copy a vector has 8
// lanes and Fma is the AVX2 FMA instruction; otherwise 4 lanes (SSE or NEON) with Fma from
// NEON, the FMA instruction when the baseline has it, or std::fma per lane.
//
// Every operation rounds as its scalar counterpart does: a + b and a * b round once each, Fma
// rounds once. The build compiles with -ffp-contract=off, so nothing else fuses.
#ifndef LEARNING_TARVEX_VECTOR_OPS_H_
#define LEARNING_TARVEX_VECTOR_OPS_H_

#include "learning/tarvex/kernel_copy.h"

TARVEX_BEGIN_KERNEL_COPY

#if TARVEX_KERNEL_COPY_AVX2_FMA
typedef float Vec __attribute__((vector_size(32)));
constexpr int kLanes = 8;
inline Vec Fma(Vec a, Vec b, Vec c) {
  return reinterpret_cast<Vec>(_mm256_fmadd_ps(
      reinterpret_cast<__m256>(a), reinterpret_cast<__m256>(b), reinterpret_cast<__m256>(c)));
}
#else
typedef float Vec __attribute__((vector_size(16)));
constexpr int kLanes = 4;
inline Vec Fma(Vec a, Vec b, Vec c) {
#if defined(__aarch64__)
  return vfmaq_f32(c, a, b);
#elif defined(__x86_64__) && defined(__FMA__)
  return _mm_fmadd_ps(a, b, c);
#else
  Vec r;
  for (int i = 0; i < kLanes; ++i) r[i] = std::fma(a[i], b[i], c[i]);
  return r;
#endif
}
#endif

inline float Fma(float a, float b, float c) { return std::fma(a, b, c); }

// 32-bit integers, as many lanes as Vec.
typedef int32_t IntVec __attribute__((vector_size(sizeof(Vec))));

// Unaligned loads and stores.
inline Vec Load(const float* p) {
  Vec v;
  memcpy(&v, p, sizeof(v));
  return v;
}
inline void Store(float* p, Vec v) { memcpy(p, &v, sizeof(v)); }

inline Vec Splat(float x) { return Vec{} + x; }

// std::min and std::max lane by lane (a NaN in a is kept).
// On x86-64 these are the min and max instructions, which pick their first operand exactly when
// it compares less (greater) and so keep a NaN in a as well.
#if TARVEX_KERNEL_COPY_AVX2_FMA
inline Vec Min(Vec a, Vec b) {
  return reinterpret_cast<Vec>(
      _mm256_min_ps(reinterpret_cast<__m256>(b), reinterpret_cast<__m256>(a)));
}
inline Vec Max(Vec a, Vec b) {
  return reinterpret_cast<Vec>(
      _mm256_max_ps(reinterpret_cast<__m256>(b), reinterpret_cast<__m256>(a)));
}
#elif defined(__x86_64__)
inline Vec Min(Vec a, Vec b) { return _mm_min_ps(b, a); }
inline Vec Max(Vec a, Vec b) { return _mm_max_ps(b, a); }
#else
inline Vec Min(Vec a, Vec b) { return b < a ? b : a; }
inline Vec Max(Vec a, Vec b) { return a < b ? b : a; }
#endif

// The sum of the lanes (in no fixed order).
inline float SumLanes(Vec v) {
  float sum = v[0];
  for (int i = 1; i < kLanes; ++i) sum += v[i];
  return sum;
}

// out[0..3] = the sums of the lanes of a, b, c and d (in no fixed order).
inline void StoreLaneSums4(Vec a, Vec b, Vec c, Vec d, float* out) {
#if TARVEX_KERNEL_COPY_AVX2_FMA
  const __m256 ab = _mm256_hadd_ps(reinterpret_cast<__m256>(a), reinterpret_cast<__m256>(b));
  const __m256 cd = _mm256_hadd_ps(reinterpret_cast<__m256>(c), reinterpret_cast<__m256>(d));
  const __m256 abcd = _mm256_hadd_ps(ab, cd);  // lanes 0-3 and 4-7: half sums of a, b, c, d
  _mm_storeu_ps(out, _mm_add_ps(_mm256_castps256_ps128(abcd), _mm256_extractf128_ps(abcd, 1)));
#elif defined(__aarch64__)
  vst1q_f32(out, vpaddq_f32(vpaddq_f32(a, b), vpaddq_f32(c, d)));
#elif defined(__x86_64__)
  __m128 ra = a, rb = b, rc = c, rd = d;
  _MM_TRANSPOSE4_PS(ra, rb, rc, rd);
  _mm_storeu_ps(out, _mm_add_ps(_mm_add_ps(ra, rb), _mm_add_ps(rc, rd)));
#else
  out[0] = SumLanes(a);
  out[1] = SumLanes(b);
  out[2] = SumLanes(c);
  out[3] = SumLanes(d);
#endif
}

// floor(x) for |x| < 2^31: the rounding instruction where the copy has one.
inline Vec Floor(Vec x) {
#if TARVEX_KERNEL_COPY_AVX2_FMA
  return reinterpret_cast<Vec>(_mm256_floor_ps(reinterpret_cast<__m256>(x)));
#elif defined(__aarch64__)
  return vrndmq_f32(x);
#else
  const Vec truncated = __builtin_convertvector(__builtin_convertvector(x, IntVec), Vec);
  // Lanes where truncation went up (negative non-integers) step down by one.
  return truncated - (truncated > x ? Splat(1.0f) : Splat(0.0f));
#endif
}

// x * 2^e for whole numbers e in [-252, 254], rounded once (2^e applied in two exact halves).
inline Vec Ldexp(Vec x, Vec e) {
  const IntVec n = __builtin_convertvector(e, IntVec);
  const IntVec half = n >> 1;
  const Vec scale1 = reinterpret_cast<Vec>((half + 127) << 23);
  const Vec scale2 = reinterpret_cast<Vec>((n - half + 127) << 23);
  return x * scale1 * scale2;
}

// exp(x) on every lane: Eigen's single-precision exponential (Cephes' polynomial after the
// range reduction x = m ln 2 + r, clamped to +-88.723), with every multiply and add rounded on
// its own as in Eigen's SSE and AVX kernels without FMA. NaN stays NaN, +inf gives +inf.
inline Vec Exp(Vec x_in) {
  const Vec x = Max(Min(x_in, Splat(88.723f)), Splat(-88.723f));
  const Vec m = Floor(x * Splat(1.44269504088896341f) + Splat(0.5f));
  Vec r = m * Splat(-0.693359375f) + x;
  r = m * Splat(2.12194440e-4f) + r;
  const Vec r2 = r * r;
  const Vec r3 = r2 * r;
  Vec y = Splat(1.9875691500E-4f) * r + Splat(1.3981999507E-3f);
  Vec y1 = Splat(4.1665795894E-2f) * r + Splat(1.6666665459E-1f);
  const Vec y2 = r + Splat(1.0f);
  y = y * r + Splat(8.3334519073E-3f);
  y1 = y1 * r + Splat(5.0000001201E-1f);
  y = y * r3 + y1;
  y = y * r2 + y2;
  const Vec result = Ldexp(y, m);
  // max(result, x_in) with NaN from x_in, as Eigen's pmax(pldexp(y, m), x).
  return x_in != x_in ? x_in : Max(result, x_in);
}

TARVEX_END_KERNEL_COPY

#endif  // LEARNING_TARVEX_VECTOR_OPS_H_
