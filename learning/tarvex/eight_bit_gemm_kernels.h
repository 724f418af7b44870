// The integer sums of the eight-bit products (eight_bit_gemm.h) on gemmlowp, one copy per
// instruction set (see instruction_sets.h): gemmlowp's portable kernel in the baseline copy on
// x86-64 (NEON on 64-bit ARM), its SSE4.1 and AVX2 kernels in the SSE4.1 and AVX2 copies. Any
// thread may call the kernels.
#ifndef LEARNING_TARVEX_EIGHT_BIT_GEMM_KERNELS_H_
#define LEARNING_TARVEX_EIGHT_BIT_GEMM_KERNELS_H_

#include <stdint.h>

#include "learning/tarvex/instruction_sets.h"

namespace okalune {
namespace tarvex {

// One product in gemmlowp's terms: lhs (rows x depth) times rhs (depth x cols), each matrix
// row-major or column-major with its own stride (ld_*: the distance between rows of a row-major
// matrix, between columns of a column-major one). Row i of lhs carries the offset
// lhs_offsets[i] (rows values), every column of rhs the offset rhs_offset.
struct IntegerProduct {
  bool lhs_row_major, rhs_row_major, result_row_major;
  int rows, cols, depth;
  const uint8_t* lhs;
  int ld_lhs;
  const int32_t* lhs_offsets;
  const uint8_t* rhs;
  int ld_rhs;
  int32_t rhs_offset;
  bool reduced_depth;  // gemmlowp's reduced bit-depth parameters (L7R5) instead of L8R8
};

// The gemmlowp contexts a copy keeps (each with its own lock and worker threads), so that
// products of one kind never wait for the other kind.
enum class EightBitContext { kScalarRanges, kPerColumnRanges };

struct EightBitGemmKernels {
  // sums[i][j] = sum over l of (lhs[i][l] + lhs_offsets[i]) * (rhs[l][j] + rhs_offset), into
  // sums (rows x cols, row-major when p.result_row_major, else column-major, ld_sums apart),
  // on the copy's gemmlowp context `context` with at most max_threads threads (>= 1). Requires
  // rows, cols and depth > 0 and every partial sum within the int32 range: depth * (255 +
  // max |lhs offset|) * (255 + |rhs offset|) < 2^31. Exact: every copy writes the same sums.
  void (*integer_sums)(EightBitContext context, int max_threads, const IntegerProduct& p,
                       int32_t* sums, int ld_sums);
};

TARVEX_DECLARE_KERNEL_COPIES_WITH_SSE41(EightBitGemmKernels, kEightBitGemmKernels)

}  // namespace tarvex
}  // namespace okalune

#endif  // LEARNING_TARVEX_EIGHT_BIT_GEMM_KERNELS_H_
