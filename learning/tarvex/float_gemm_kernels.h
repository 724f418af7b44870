// The float product of FloatGemm (gemm.h), one copy per instruction set (see
// instruction_sets.h). Any thread may call the kernels.
#ifndef LEARNING_TARVEX_FLOAT_GEMM_KERNELS_H_
#define LEARNING_TARVEX_FLOAT_GEMM_KERNELS_H_

#include "learning/tarvex/instruction_sets.h"

namespace okalune {
namespace tarvex {

struct FloatGemmKernels {
  // c (m rows of n) = a (m rows of k) * b^T (b: n rows of k), row-major and dense, k > 0, with
  // Eigen's blocked product.
  void (*multiply)(int m, int n, int k, const float* a, const float* b, float* c);
};

TARVEX_DECLARE_KERNEL_COPIES(FloatGemmKernels, kFloatGemmKernels)

}  // namespace tarvex
}  // namespace okalune

#endif  // LEARNING_TARVEX_FLOAT_GEMM_KERNELS_H_
