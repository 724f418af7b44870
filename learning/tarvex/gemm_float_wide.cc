#include "learning/tarvex/gemm_float_wide.h"

#if defined(TARVEX_WIDE_FLOAT_GEMM)
// This unit is compiled with wider instructions than the rest of the library. Eigen's templates
// are renamed here, so that none of the wide instantiations can stand in for the baseline ones
// (or the reverse) when the linker merges identical template names.
#define Eigen TarvexWideEigen
#include "Eigen/Core"
#endif

namespace okalune {
namespace tarvex {

#if defined(TARVEX_WIDE_FLOAT_GEMM)

bool WideFloatGemmAvailable() {
  static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return available;
}

void WideFloatGemm(int m, int n, int k, const float* a, const float* b, float* c) {
  using RowMajor = TarvexWideEigen::Matrix<float, TarvexWideEigen::Dynamic,
                                           TarvexWideEigen::Dynamic, TarvexWideEigen::RowMajor>;
  TarvexWideEigen::Map<const RowMajor> a_map(a, m, k);
  TarvexWideEigen::Map<const RowMajor> b_map(b, n, k);
  TarvexWideEigen::Map<RowMajor> c_map(c, m, n);
  c_map.noalias() = a_map * b_map.transpose();
}

#else

bool WideFloatGemmAvailable() { return false; }
void WideFloatGemm(int, int, int, const float*, const float*, float*) {}

#endif

}  // namespace tarvex
}  // namespace okalune
