// Eight-bit matrix products on gemmlowp, with the library's quantisation (quantize.h).
//
// Every wrapper takes the flags, sizes and leading dimensions of ReferenceGemm (gemm.h); the
// library always passes transpose_a false, transpose_b true and transpose_c true, that is
// a: m rows of k values (rows lda apart), b: n rows of k values (ldb), c: m rows of n (ldc),
// c[i][j] = sum over l of a[i][l] * b[j][l]. gemmlowp receives the operands exchanged: its left
// factor is b (n x k), its right factor a (k x m), its result c (n x m).
//
// Requantisation of the integer sums acc = sum (q_b + o_b) * (q_a + o_a):
//   code = clamp(round_shift((acc + c_offset) * c_mult_int, c_shift), 0, 255)
// computed in 64 bits, so sums far outside the result's range saturate to 0 or 255 instead of
// wrapping; round_shift rounds to nearest, halves away from zero, as gemmlowp's own
// quantise-down stage does. Sums are formed by gemmlowp whenever they cannot overflow 32 bits
// (always for offsets of ranges that contain 0 and depths up to 8,000), in the copy of
// EightBitGemmKernels (eight_bit_gemm_kernels.h) that instruction_sets.h selects for this CPU,
// otherwise by a plain 64-bit loop. Each calling thread keeps the buffer of 32-bit sums of its
// largest such product (4 bytes per result value) for its later products.
//
// `mode` 7 (kComputeEightBitReduced) selects gemmlowp's reduced bit-depth parameters; on the
// gemmlowp this library is built with they are the same as the full eight-bit ones, so mode 7
// computes exactly what mode 6 does. alpha and beta are accepted and ignored: the result is the
// plain product. Ranges need max > min for meaningful results; other ranges give defined but
// meaningless codes. The thread cap handed to gemmlowp is GemmThreadCount(), at least 1.
#ifndef LEARNING_TARVEX_EIGHT_BIT_GEMM_H_
#define LEARNING_TARVEX_EIGHT_BIT_GEMM_H_

#include <stdint.h>

namespace okalune {
namespace tarvex {

// The single-precision constant used for 1/255^2 in the product scale.
constexpr float kInverseLevelsSquared = 1.5378702e-5f;

// Integer requantisation parameters of one result (or one result column).
struct Requantization {
  int64_t c_offset;  // 64 bits: a result range far from zero lies beyond 2^31 sums from it
  int32_t c_mult_int;
};

// c_offset = -round(min_c / s) (saturated to +-2^62), c_mult_int = round(((s * 255) /
// (max_c - min_c)) * 2^21) (saturated to the int32 range).
Requantization RequantizationFor(float s, float min_c, float max_c);

// Float operands and result: quantises the first m*k values of a and n*k of b with their ranges,
// multiplies in eight bits, dequantises into the m*n consecutive floats at c (written last, in
// one copy). Storage must be dense. Writes nothing when m*n is 0.
void QuantizedGemm(bool transpose_a, bool transpose_b, bool transpose_c, int m, int n, int k,
                   const float* a, int lda, float alpha, float min_a, float max_a, float min_b,
                   float max_b, float beta, float min_c, float max_c, const float* b, int ldb,
                   float* c, int ldc, int mode);

// QuantizedGemm with the ranges measured by the scan of FindMinMax: a's and b's values, and the
// float product (fused multiply-add chains, flags as in ReferenceGemm) for the result.
void QuantizedGemmAutoRange(bool transpose_a, bool transpose_b, bool transpose_c, int m, int n,
                            int k, const float* a, int lda, float alpha, float beta, const float* b,
                            int ldb, float* c, int ldc, int mode);

// Eight-bit operands and result with one range each.
void EightBitGemmWithRanges(bool transpose_a, bool transpose_b, bool transpose_c, int m, int n,
                            int k, const uint8_t* a, int lda, float alpha, float min_a, float max_a,
                            float min_b, float max_b, float beta, float min_c, float max_c,
                            const uint8_t* b, int ldb, uint8_t* c, int ldc, int mode);

// Eight-bit operands with ready integer offsets and requantisation parameters (0 <= c_shift
// <= 31).
void EightBitGemmWithOffsets(bool transpose_a, bool transpose_b, bool transpose_c, int m, int n,
                             int k, const uint8_t* a, int a_offset, int lda, const uint8_t* b,
                             int b_offset, int ldb, uint8_t* c, int c_offset, int c_mult_int,
                             int c_shift, int ldc, int mode);

// EightBitGemmWithOffsets with the result's parameters as a Requantization.
void EightBitGemmRequantized(bool transpose_a, bool transpose_b, bool transpose_c, int m, int n,
                             int k, const uint8_t* a, int a_offset, int lda, const uint8_t* b,
                             int b_offset, int ldb, uint8_t* c, const Requantization& r,
                             int c_shift, int ldc, int mode);

// Eight-bit operands, a with one range, b and c with one range per output column j (arrays of
// n floats each). The flags are ignored: the layout is always the library's. Full eight-bit
// parameters in every mode. Leaves c untouched when m, n or k is 0.
void EightBitGemmPerColumn(bool transpose_a, bool transpose_b, bool transpose_c, int m, int n,
                           int k, const uint8_t* a, int lda, float alpha, float min_a, float max_a,
                           float beta, const uint8_t* b, const float* min_b, const float* max_b,
                           int ldb, uint8_t* c, const float* min_c, const float* max_c, int ldc);

}  // namespace tarvex
}  // namespace okalune

#endif  // LEARNING_TARVEX_EIGHT_BIT_GEMM_H_
