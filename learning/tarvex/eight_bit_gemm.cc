#include "learning/tarvex/eight_bit_gemm.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <tuple>
#include <vector>

#include "learning/tarvex/compute_mode.h"
#include "learning/tarvex/gemm.h"
#include "learning/tarvex/quantize.h"
#include "public/gemmlowp.h"

namespace okalune {
namespace tarvex {

namespace {

constexpr int kShift = 21;
constexpr float kTwoToTheShift = 2097152.0f;

// One product in gemmlowp's terms: lhs (rows x depth) times rhs (depth x cols) into result
// (rows x cols), each matrix row-major or column-major with its own stride. lhs row i carries the
// offset lhs_offsets[i]; every rhs column the offset rhs_offset. The result row i is
// requantised with requant[per_row ? i : 0].
struct LowPrecisionProduct {
  bool lhs_row_major, rhs_row_major, result_row_major;
  int rows, cols, depth;
  const uint8_t* lhs;
  int ld_lhs;
  const int32_t* lhs_offsets;
  const uint8_t* rhs;
  int ld_rhs;
  int32_t rhs_offset;
  uint8_t* result;
  int ld_result;
  const Requantization* requant;
  bool per_row;
  int shift;
  bool reduced_depth;
};

// A gemmlowp context with its own lock: gemmlowp contexts must not run two products at once.
// Never destroyed, so its worker threads stay parked until the process ends.
struct LockedContext {
  std::mutex mutex;
  gemmlowp::GemmContext context;
};

LockedContext& ScalarRangeContext() {
  static LockedContext* const context = new LockedContext;
  return *context;
}

LockedContext& PerColumnContext() {
  static LockedContext* const context = new LockedContext;
  return *context;
}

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

template <typename BitDepth, gemmlowp::MapOrder L, gemmlowp::MapOrder R, gemmlowp::MapOrder O>
void GemmlowpSums(gemmlowp::GemmContext* context, const LowPrecisionProduct& p, int32_t* sums,
                  int ld_sums) {
  gemmlowp::MatrixMap<const uint8_t, L> lhs(p.lhs, p.rows, p.depth, p.ld_lhs);
  gemmlowp::MatrixMap<const uint8_t, R> rhs(p.rhs, p.depth, p.cols, p.ld_rhs);
  gemmlowp::MatrixMap<int32_t, O> result(sums, p.rows, p.cols, ld_sums);
  const gemmlowp::VectorMap<const int32_t, gemmlowp::VectorShape::Col> lhs_offset(p.lhs_offsets,
                                                                                  p.rows);
  const gemmlowp::VectorDup<const int32_t, gemmlowp::VectorShape::Row> rhs_offset(p.rhs_offset,
                                                                                  p.cols);
  gemmlowp::GemmWithOutputPipelinePC<uint8_t, int32_t, BitDepth>(
      context, lhs, rhs, &result, lhs_offset, rhs_offset, std::make_tuple());
}

template <typename BitDepth, gemmlowp::MapOrder L, gemmlowp::MapOrder R>
void WithResultOrder(gemmlowp::GemmContext* context, const LowPrecisionProduct& p, int32_t* sums,
                     int ld_sums) {
  if (p.result_row_major) {
    GemmlowpSums<BitDepth, L, R, gemmlowp::MapOrder::RowMajor>(context, p, sums, ld_sums);
  } else {
    GemmlowpSums<BitDepth, L, R, gemmlowp::MapOrder::ColMajor>(context, p, sums, ld_sums);
  }
}

template <typename BitDepth, gemmlowp::MapOrder L>
void WithRhsOrder(gemmlowp::GemmContext* context, const LowPrecisionProduct& p, int32_t* sums,
                  int ld_sums) {
  if (p.rhs_row_major) {
    WithResultOrder<BitDepth, L, gemmlowp::MapOrder::RowMajor>(context, p, sums, ld_sums);
  } else {
    WithResultOrder<BitDepth, L, gemmlowp::MapOrder::ColMajor>(context, p, sums, ld_sums);
  }
}

template <typename BitDepth>
void WithLhsOrder(gemmlowp::GemmContext* context, const LowPrecisionProduct& p, int32_t* sums,
                  int ld_sums) {
  if (p.lhs_row_major) {
    WithRhsOrder<BitDepth, gemmlowp::MapOrder::RowMajor>(context, p, sums, ld_sums);
  } else {
    WithRhsOrder<BitDepth, gemmlowp::MapOrder::ColMajor>(context, p, sums, ld_sums);
  }
}

// Whether every partial sum gemmlowp forms fits in 32 bits: each term of acc is bounded by
// (255 + |lhs offset|) * (255 + |rhs offset|).
bool SumsFitInt32(const LowPrecisionProduct& p) {
  int64_t lhs_offset = 0;
  for (int i = 0; i < p.rows; ++i) {
    lhs_offset = std::max<int64_t>(lhs_offset, std::llabs(p.lhs_offsets[i]));
  }
  const double bound = static_cast<double>(p.depth) * (255.0 + static_cast<double>(lhs_offset)) *
                       (255.0 + std::fabs(static_cast<double>(p.rhs_offset)));
  return bound < 2147483647.0;
}

void RunProduct(LockedContext* locked, const LowPrecisionProduct& p) {
  if (p.rows <= 0 || p.cols <= 0) return;
  auto at = [](bool row_major, int64_t row, int64_t col, int ld) {
    return row_major ? row * ld + col : row + col * ld;
  };
  if (p.depth > 0 && SumsFitInt32(p)) {
    const int ld_sums = p.result_row_major ? p.cols : p.rows;
    std::vector<int32_t> sums(static_cast<size_t>(p.rows) * p.cols);
    {
      std::lock_guard<std::mutex> lock(locked->mutex);
      locked->context.set_max_num_threads(std::max(1, GemmThreadCount()));
      if (p.reduced_depth) {
        WithLhsOrder<gemmlowp::DefaultL7R5BitDepthParams>(&locked->context, p, sums.data(),
                                                          ld_sums);
      } else {
        WithLhsOrder<gemmlowp::DefaultL8R8BitDepthParams>(&locked->context, p, sums.data(),
                                                          ld_sums);
      }
    }
    for (int i = 0; i < p.rows; ++i) {
      const Requantization& r = p.requant[p.per_row ? i : 0];
      for (int j = 0; j < p.cols; ++j) {
        p.result[at(p.result_row_major, i, j, p.ld_result)] =
            Requantize(sums[at(p.result_row_major, i, j, ld_sums)], r, p.shift);
      }
    }
    return;
  }
  // Offsets of ranges far from zero, very deep products or no depth at all: 64-bit sums.
  for (int i = 0; i < p.rows; ++i) {
    const Requantization& r = p.requant[p.per_row ? i : 0];
    for (int j = 0; j < p.cols; ++j) {
      int64_t sum = 0;
      for (int l = 0; l < p.depth; ++l) {
        const int64_t lhs = p.lhs[at(p.lhs_row_major, i, l, p.ld_lhs)] + int64_t{p.lhs_offsets[i]};
        const int64_t rhs = p.rhs[at(p.rhs_row_major, l, j, p.ld_rhs)] + int64_t{p.rhs_offset};
        sum = SaturatingAdd(sum, lhs * rhs);
      }
      p.result[at(p.result_row_major, i, j, p.ld_result)] = Requantize(sum, r, p.shift);
    }
  }
}

// The product of the library's operands through gemmlowp with the operands exchanged: lhs = b
// (n x k), rhs = a (k x m), result = c (n x m).
void ExchangedProduct(bool transpose_a, bool transpose_b, bool transpose_c, int m, int n, int k,
                      const uint8_t* a, int32_t a_offset, int lda, const uint8_t* b,
                      const int32_t* b_offsets, int ldb, uint8_t* c, const Requantization* requant,
                      bool per_row, int shift, int ldc, int mode, LockedContext* context) {
  LowPrecisionProduct p;
  p.lhs_row_major = transpose_b;
  p.rhs_row_major = transpose_a;
  p.result_row_major = !transpose_c;
  p.rows = n;
  p.cols = m;
  p.depth = k;
  p.lhs = b;
  p.ld_lhs = ldb;
  p.lhs_offsets = b_offsets;
  p.rhs = a;
  p.ld_rhs = lda;
  p.rhs_offset = a_offset;
  p.result = c;
  p.ld_result = ldc;
  p.requant = requant;
  p.per_row = per_row;
  p.shift = shift;
  p.reduced_depth = mode == kComputeEightBitReduced;
  RunProduct(context, p);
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
                   DenseLdc(transpose_c, m, n), mode, &ScalarRangeContext());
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
                   &ScalarRangeContext());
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
                   &ScalarRangeContext());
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
                   requant.data(), true, kShift, ldc, kComputeEightBit, &PerColumnContext());
}

}  // namespace tarvex
}  // namespace okalune
