// Matrix products of the neural-net library: the operand record, the dispatcher that picks a
// kernel by the process-wide compute mode, the float kernels, and the entry that splits large
// products over two persistent worker threads.
#ifndef LEARNING_TARVEX_GEMM_H_
#define LEARNING_TARVEX_GEMM_H_

#include <stdint.h>

#include <vector>

namespace okalune {
namespace tarvex {

// One factor or the result of a product: a matrix stored column after column, element (r, c)
// at index c * rows + r. The record owns only its two vectors; the buffers belong to the caller.
struct GemmOperand {
  int32_t rows = 0;        // elements in one stored column
  int32_t cols = 0;        // stored columns
  float* data = nullptr;   // float elements; null when the operand is given in eight bits only
  bool has_range = false;  // min and max are valid (carried along, never tested)
  float min = 0.0f;        // smallest value the operand represents
  float max = 0.0f;        // largest value the operand represents
  uint8_t* quantized = nullptr;    // eight-bit codes in the layout of data; null when absent
  std::vector<float> column_mins;  // one range per column (per-column eight-bit product only)
  std::vector<float> column_maxs;
};

// The product of three operands. With k = a.rows, m = a.cols and n = b.cols:
//   c(i, j) = sum over p < k of a(p, j) * b(p, i)   for i < n, j < m,
// that is c = b^T * a with c holding n rows and m columns. b.rows, c.rows and c.cols are
// carried along and must equal k, n and m. Every kernel overwrites the m * n results.

// The GEMM thread count: g_num_threads_override when non-zero; otherwise the value of the
// environment variable TARVEX_NUM_THREADS when it parses to a non-zero number, else the number
// of configured processors. The environment and the processor count are read once per process;
// a value below 1 from either is taken as 1.
int GemmThreadCount();

// Computes the product with the kernel of the current compute mode on the calling thread:
// Eigen in modes 0 and 3, plain loops in 1 and 2, the quantised kernels in 4 to 7; any other
// mode computes nothing. Results go to c.data, or to c.quantized for eight-bit operands.
void DispatchGemm(GemmOperand a, GemmOperand b, GemmOperand c);

// The entry of every Gemm and Conv product: runs DispatchGemm on the calling thread, or,
// outside the eight-bit buffer modes and with a thread count above 1, splits a product of at
// least 100,000 multiply-adds into two halves that two worker threads compute while the caller
// waits. Returns when the whole result is written. Safe to call from several threads at once;
// split products are serialised process-wide. A worker that cannot be made (no thread, or no
// memory for it) leaves its half to the calling thread. What a kernel throws (std::bad_alloc)
// leaves only once no worker writes into c any more, with c partly written; the next product
// runs as usual.
void RunGemm(const GemmOperand& a, const GemmOperand& b, const GemmOperand& c);

// Float kernel of modes 0 and 3: c (m rows of n floats) = a (m rows of k) * b^T (b: n rows of
// k), all row-major and dense. The flags, leading dimensions, alpha and beta are accepted as
// the kernels' shared argument list and not read. k == 0 gives zeros.
void FloatGemm(bool transpose_a, bool transpose_b, bool transpose_c, int m, int n, int k,
               float alpha, const float* a, int lda, const float* b, int ldb, float beta, float* c,
               int ldc);

// A plain product honouring all flags and leading dimensions, each result one chain of fused
// multiply-adds started from 0. For the m x k factor a, the k x n factor b and the m x n result:
// a(i, p) is a[i + p*lda] when transpose_a == transpose_c, else a[i*lda + p]; b(p, j) is
// b[j*ldb + p] when transpose_b == transpose_c, else b[j + p*ldb]; c(i, j) is c[i*ldc + j] when
// transpose_c, else c[i + j*ldc].
void ReferenceGemm(bool transpose_a, bool transpose_b, bool transpose_c, int m, int n, int k,
                   const float* a, int lda, const float* b, int ldb, float* c, int ldc);

}  // namespace tarvex
}  // namespace okalune

#endif  // LEARNING_TARVEX_GEMM_H_
