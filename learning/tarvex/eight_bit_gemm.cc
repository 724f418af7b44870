#include "learning/tarvex/eight_bit_gemm.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "learning/tarvex/compute_mode.h"
#include "learning/tarvex/eight_bit_gemm_kernels.h"
#include "learning/tarvex/gemm.h"
#include "learning/tarvex/quantize.h"

namespace okalune {
namespace tarvex {

namespace {

constexpr int kShift = 21;
constexpr float kTwoToTheShift = 2097152.0f;

// One product in gemmlowp's terms (IntegerProduct) with its requantisation: the result row i
// (rows x cols, row-major when sums.result_row_major) is requantised with
// requant[per_row ? i : 0].
struct LowPrecisionProduct {
  IntegerProduct sums;
  uint8_t* result;
  int ld_result;
  const Requantization* requant;
  bool per_row;
  int shift;
  EightBitContext context;
};

int64_t RoundShift(int64_t value, int shift) {
  if (shift <= 0) return value;
  const int64_t mask = (int64_t{1} << shift) - 1;
  const int64_t remainder = value & mask;
  const int64_t threshold = (mask >> 1) + (value < 0 ? 1 : 0);
  return (value >> shift) + (remainder > threshold ? 1 : 0);
}

// 64-bit arithmetic that saturates instead of overflowing: sums of degenerate ranges (whose
// offsets saturate near the int32 limits) stay defined.
int64_t SaturatingAdd(int64_t x, int64_t y) {
  int64_t sum;
  if (!__builtin_add_overflow(x, y, &sum)) return sum;
  return y > 0 ? INT64_MAX : INT64_MIN;
}

int64_t SaturatingMultiply(int64_t x, int64_t y) {
  int64_t product;
  if (!__builtin_mul_overflow(x, y, &product)) return product;
  return (x < 0) != (y < 0) ? INT64_MIN : INT64_MAX;
}

uint8_t Requantize(int64_t sum, const Requantization& r, int shift) {
  const int64_t scaled =
      RoundShift(SaturatingMultiply(SaturatingAdd(sum, r.c_offset), r.c_mult_int), shift);
  return static_cast<uint8_t>(std::clamp<int64_t>(scaled, 0, 255));
}

// Whether every partial sum gemmlowp forms fits in 32 bits: each term of acc is bounded by
// (255 + |lhs offset|) * (255 + |rhs offset|).
bool SumsFitInt32(const IntegerProduct& p) {
  int64_t lhs_offset = 0;
  for (int i = 0; i < p.rows; ++i) {
    lhs_offset = std::max<int64_t>(lhs_offset, std::llabs(p.lhs_offsets[i]));
  }
  const double bound = static_cast<double>(p.depth) * (255.0 + static_cast<double>(lhs_offset)) *
                       (255.0 + std::fabs(static_cast<double>(p.rhs_offset)));
  return bound < 2147483647.0;
}

// A buffer of at least `count` sums for the calling thread, kept for its later products (grown,
// never shrunk), so that products of the same size allocate nothing.
int32_t* SumsBuffer(size_t count) {
  thread_local std::vector<int32_t> buffer;
  if (buffer.size() < count) buffer.resize(count);
  return buffer.data();
}

// Requantize for a sum below 2^31 in magnitude and |c_offset| <= 2^31, where neither the offset
// sum nor the product can overflow 64 bits: the same code without saturating arithmetic.
// Rounding halves away from zero is adding half a step (`half`) before the shift for a product
// above zero; a product at or below zero gives a value of at most 0 either way, so code 0.
inline uint8_t RequantizeSmall(int32_t sum, int64_t c_offset, int64_t c_mult, int shift,
                               int64_t half) {
  return static_cast<uint8_t>(
      std::clamp<int64_t>(((sum + c_offset) * c_mult + half) >> shift, 0, 255));
}

// The codes of the sums (laid out as the result, ld_sums apart), walked in memory order.
void RequantizeSums(const LowPrecisionProduct& p, const int32_t* sums, int ld_sums) {
  const IntegerProduct& q = p.sums;
  const int requant_count = p.per_row ? q.rows : 1;
  bool small_offsets = true;
  for (int i = 0; i < requant_count; ++i) {
    small_offsets &= std::llabs(p.requant[i].c_offset) <= (int64_t{1} << 31);
  }
  const int shift = p.shift;
  const int64_t half = shift > 0 ? int64_t{1} << (shift - 1) : 0;
  const int lines = q.result_row_major ? q.rows : q.cols;
  const int length = q.result_row_major ? q.cols : q.rows;
  for (int line = 0; line < lines; ++line) {
    const int32_t* in = sums + static_cast<int64_t>(line) * ld_sums;
    uint8_t* out = p.result + static_cast<int64_t>(line) * p.ld_result;
    // Result row i takes requant[i] (per row) or requant[0]: along a line of a row-major result
    // that is one entry, along a column-major line one per element.
    if (p.per_row && !q.result_row_major) {
      for (int x = 0; x < length; ++x) {
        const Requantization& r = p.requant[x];
        out[x] = small_offsets ? RequantizeSmall(in[x], r.c_offset, r.c_mult_int, shift, half)
                               : Requantize(in[x], r, shift);
      }
      continue;
    }
    const Requantization r = p.requant[p.per_row ? line : 0];
    if (small_offsets) {
      for (int x = 0; x < length; ++x) {
        out[x] = RequantizeSmall(in[x], r.c_offset, r.c_mult_int, shift, half);
      }
    } else {
      for (int x = 0; x < length; ++x) out[x] = Requantize(in[x], r, shift);
    }
  }
}

void RunProduct(const LowPrecisionProduct& p) {
  const IntegerProduct& q = p.sums;
  if (q.rows <= 0 || q.cols <= 0) return;
  auto at = [](bool row_major, int64_t row, int64_t col, int ld) {
    return row_major ? row * ld + col : row + col * ld;
  };
  if (q.depth > 0 && SumsFitInt32(q)) {
    const int ld_sums = q.result_row_major ? q.cols : q.rows;
    int32_t* const sums = SumsBuffer(static_cast<size_t>(q.rows) * q.cols);
    TARVEX_SELECTED_KERNEL_COPY_WITH_SSE41(kEightBitGemmKernels)
        .integer_sums(p.context, std::max(1, GemmThreadCount()), q, sums, ld_sums);
    RequantizeSums(p, sums, ld_sums);
    return;
  }
  // Offsets of ranges far from zero, very deep products or no depth at all: 64-bit sums.
  for (int i = 0; i < q.rows; ++i) {
    const Requantization& r = p.requant[p.per_row ? i : 0];
    for (int j = 0; j < q.cols; ++j) {
      int64_t sum = 0;
      for (int l = 0; l < q.depth; ++l) {
        const int64_t lhs = q.lhs[at(q.lhs_row_major, i, l, q.ld_lhs)] + int64_t{q.lhs_offsets[i]};
        const int64_t rhs = q.rhs[at(q.rhs_row_major, l, j, q.ld_rhs)] + int64_t{q.rhs_offset};
        sum = SaturatingAdd(sum, lhs * rhs);
      }
      p.result[at(q.result_row_major, i, j, p.ld_result)] = Requantize(sum, r, p.shift);
    }
  }
}

// The product of the library's operands through gemmlowp with the operands exchanged: lhs = b
// (n x k), rhs = a (k x m), result = c (n x m).
void ExchangedProduct(bool transpose_a, bool transpose_b, bool transpose_c, int m, int n, int k,
                      const uint8_t* a, int32_t a_offset, int lda, const uint8_t* b,
                      const int32_t* b_offsets, int ldb, uint8_t* c, const Requantization* requant,
                      bool per_row, int shift, int ldc, int mode, EightBitContext context) {
  LowPrecisionProduct p;
  IntegerProduct& q = p.sums;
  q.lhs_row_major = transpose_b;
  q.rhs_row_major = transpose_a;
  q.result_row_major = !transpose_c;
  q.rows = n;
  q.cols = m;
  q.depth = k;
  q.lhs = b;
  q.ld_lhs = ldb;
  q.lhs_offsets = b_offsets;
  q.rhs = a;
  q.ld_rhs = lda;
  q.rhs_offset = a_offset;
  q.reduced_depth = mode == kComputeEightBitReduced;
  p.result = c;
  p.ld_result = ldc;
  p.requant = requant;
  p.per_row = per_row;
  p.shift = shift;
  p.context = context;
  RunProduct(p);
}

// Offset of a range in the form min * 256 / ((max - min) * 1.0039216).
int32_t RangeOffset(float min, float max) {
  return RoundToInt32((min * 256.0f) / ((max - min) * kLevelFactor256));
}

// Dense leading dimensions of the three matrices for the given flags.
int DenseLda(bool transpose_a, bool transpose_c, int m, int k) {
  return transpose_a == transpose_c ? m : k;
}
int DenseLdb(bool transpose_b, bool transpose_c, int n, int k) {
  return transpose_b == transpose_c ? k : n;
}
int DenseLdc(bool transpose_c, int m, int n) { return transpose_c ? n : m; }

}  // namespace

Requantization RequantizationFor(float s, float min_c, float max_c) {
  constexpr float kLimit = 4611686018427387904.0f;  // 2^62
  const float offset = std::round(min_c / s);
  Requantization r;
  r.c_offset = std::isnan(offset) ? 0 : -static_cast<int64_t>(std::clamp(offset, -kLimit, kLimit));
  r.c_mult_int = RoundToInt32(((s * 255.0f) / (max_c - min_c)) * kTwoToTheShift);
  return r;
}

void QuantizedGemm(bool transpose_a, bool transpose_b, bool transpose_c, int m, int n, int k,
                   const float* a, int, float, float min_a, float max_a, float min_b, float max_b,
                   float, float min_c, float max_c, const float* b, int, float* c, int, int mode) {
  const int64_t a_count = static_cast<int64_t>(m) * k, b_count = static_cast<int64_t>(n) * k;
  const int64_t c_count = static_cast<int64_t>(m) * n;
  if (c_count == 0) return;
  // The copies are dense, so the product reads them with the dense leading dimensions.
  std::vector<uint8_t> a_codes(a_count), b_codes(b_count), c_codes(c_count);
  Quantize(a_codes.data(), a, static_cast<int>(a_count), 256, min_a, max_a);
  Quantize(b_codes.data(), b, static_cast<int>(b_count), 256, min_b, max_b);
  const int32_t a_offset = RoundToInt32(QuantizationScale(min_a, max_a) * min_a);
  const int32_t b_offset = RoundToInt32(QuantizationScale(min_b, max_b) * min_b);
  const float s = ((max_b - min_b) * kInverseLevelsSquared) * (max_a - min_a);
  const Requantization r = RequantizationFor(s, min_c, max_c);
  const std::vector<int32_t> b_offsets(n, b_offset);
  ExchangedProduct(transpose_a, transpose_b, transpose_c, m, n, k, a_codes.data(), a_offset,
                   DenseLda(transpose_a, transpose_c, m, k), b_codes.data(), b_offsets.data(),
                   DenseLdb(transpose_b, transpose_c, n, k), c_codes.data(), &r, false, kShift,
                   DenseLdc(transpose_c, m, n), mode, EightBitContext::kScalarRanges);
  std::vector<float> values(c_count);
  Dequantize(values.data(), c_codes.data(), static_cast<int>(c_count), 256, min_c, max_c);
  std::copy(values.begin(), values.end(), c);
}

void QuantizedGemmAutoRange(bool transpose_a, bool transpose_b, bool transpose_c, int m, int n,
                            int k, const float* a, int lda, float alpha, float beta, const float* b,
                            int ldb, float* c, int ldc, int mode) {
  float min_a, max_a, min_b, max_b, min_c, max_c;
  FindMinMax(a, m * k, &min_a, &max_a);
  FindMinMax(b, n * k, &min_b, &max_b);
  std::vector<float> product(static_cast<int64_t>(m) * n);
  ReferenceGemm(transpose_a, transpose_b, transpose_c, m, n, k, a, lda, b, ldb, product.data(),
                DenseLdc(transpose_c, m, n));
  FindMinMax(product.data(), m * n, &min_c, &max_c);
  QuantizedGemm(transpose_a, transpose_b, transpose_c, m, n, k, a, lda, alpha, min_a, max_a, min_b,
                max_b, beta, min_c, max_c, b, ldb, c, ldc, mode);
}

void EightBitGemmWithRanges(bool transpose_a, bool transpose_b, bool transpose_c, int m, int n,
                            int k, const uint8_t* a, int lda, float, float min_a, float max_a,
                            float min_b, float max_b, float, float min_c, float max_c,
                            const uint8_t* b, int ldb, uint8_t* c, int ldc, int mode) {
  const float s = ((max_a - min_a) * kInverseLevelsSquared) * (max_b - min_b);
  const Requantization r = RequantizationFor(s, min_c, max_c);
  const std::vector<int32_t> b_offsets(std::max(n, 0), RangeOffset(min_b, max_b));
  ExchangedProduct(transpose_a, transpose_b, transpose_c, m, n, k, a, RangeOffset(min_a, max_a),
                   lda, b, b_offsets.data(), ldb, c, &r, false, kShift, ldc, mode,
                   EightBitContext::kScalarRanges);
}

void EightBitGemmWithOffsets(bool transpose_a, bool transpose_b, bool transpose_c, int m, int n,
                             int k, const uint8_t* a, int a_offset, int lda, const uint8_t* b,
                             int b_offset, int ldb, uint8_t* c, int c_offset, int c_mult_int,
                             int c_shift, int ldc, int mode) {
  const Requantization r = {c_offset, c_mult_int};
  EightBitGemmRequantized(transpose_a, transpose_b, transpose_c, m, n, k, a, a_offset, lda, b,
                          b_offset, ldb, c, r, c_shift, ldc, mode);
}

void EightBitGemmRequantized(bool transpose_a, bool transpose_b, bool transpose_c, int m, int n,
                             int k, const uint8_t* a, int a_offset, int lda, const uint8_t* b,
                             int b_offset, int ldb, uint8_t* c, const Requantization& r,
                             int c_shift, int ldc, int mode) {
  const std::vector<int32_t> b_offsets(std::max(n, 0), b_offset);
  ExchangedProduct(transpose_a, transpose_b, transpose_c, m, n, k, a, a_offset, lda, b,
                   b_offsets.data(), ldb, c, &r, false, std::clamp(c_shift, 0, 31), ldc, mode,
                   EightBitContext::kScalarRanges);
}

void EightBitGemmPerColumn(bool, bool, bool, int m, int n, int k, const uint8_t* a, int lda, float,
                           float min_a, float max_a, float, const uint8_t* b, const float* min_b,
                           const float* max_b, int ldb, uint8_t* c, const float* min_c,
                           const float* max_c, int ldc) {
  if (m <= 0 || n <= 0 || k <= 0) return;
  const int32_t a_offset = RangeOffset(min_a, max_a);
  std::vector<int32_t> b_offsets;
  std::vector<Requantization> requant;
  b_offsets.reserve(n);
  requant.reserve(n);
  for (int j = 0; j < n; ++j) {
    b_offsets.push_back(RangeOffset(min_b[j], max_b[j]));
    const float s = (max_b[j] - min_b[j]) * ((max_a - min_a) * kInverseLevelsSquared);
    requant.push_back(RequantizationFor(s, min_c[j], max_c[j]));
  }
  ExchangedProduct(false, true, true, m, n, k, a, a_offset, lda, b, b_offsets.data(), ldb, c,
                   requant.data(), true, kShift, ldc, kComputeEightBit,
                   EightBitContext::kPerColumnRanges);
}

}  // namespace tarvex
}  // namespace okalune
