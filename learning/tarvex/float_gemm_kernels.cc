// The float product, compiled once per instruction set (kernel_copy.h). Eigen picks its
// instructions from the compiler's flags, so the AVX2 copy of this unit is compiled with
// -mavx2 -mfma (the FLAGGED list of tarvex_kernel_copies()), and Eigen is renamed there, so that
// none of the wide template instantiations can stand in for the baseline ones (or the reverse)
// when the linker merges identical template names.

#include "learning/tarvex/float_gemm_kernels.h"

#include "learning/tarvex/kernel_copy.h"

#if TARVEX_KERNEL_COPY_AVX2_FMA
#define Eigen TarvexAvx2FmaEigen
#endif
#include "Eigen/Core"

TARVEX_BEGIN_KERNEL_COPY
namespace {

void Multiply(int m, int n, int k, const float* a, const float* b, float* c) {
  using RowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  Eigen::Map<const RowMajor> a_map(a, m, k);
  Eigen::Map<const RowMajor> b_map(b, n, k);
  Eigen::Map<RowMajor> c_map(c, m, n);
  c_map.noalias() = a_map * b_map.transpose();
}

}  // namespace

const FloatGemmKernels kFloatGemmKernels = {&Multiply};

TARVEX_END_KERNEL_COPY
