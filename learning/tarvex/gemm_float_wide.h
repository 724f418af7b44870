// The float product of FloatGemm compiled for x86-64 processors with AVX2 and FMA, chosen at run
// time; the rest of the library keeps the baseline instruction set.
#ifndef LEARNING_TARVEX_GEMM_FLOAT_WIDE_H_
#define LEARNING_TARVEX_GEMM_FLOAT_WIDE_H_

namespace okalune {
namespace tarvex {

// True when this build holds the wide kernel and the processor can run it.
bool WideFloatGemmAvailable();

// c (m rows of n) = a (m rows of k) * b^T (b: n rows of k), row-major and dense, k > 0.
// Only call when WideFloatGemmAvailable().
void WideFloatGemm(int m, int n, int k, const float* a, const float* b, float* c);

}  // namespace tarvex
}  // namespace okalune

#endif  // LEARNING_TARVEX_GEMM_FLOAT_WIDE_H_
