// Float arithmetic that shows the rounding of 256-level eight-bit arithmetic: the product of
// compute mode kComputeFakeQuantized and the stand-alone rounding step.
//
// Rounding of a value x to L levels over [min, max], in single precision:
//   P = L / ((max - min) * (L / (L - 1))),  step = 1 / P,
//   q = round((x - min) * P)  (halves away from zero, saturating; NaN gives 0),
//   x' = fma(q, step, min), then raised to min and lowered to max.
// With max == min every value becomes min.
#ifndef LEARNING_TARVEX_FAKE_QUANTIZED_GEMM_H_
#define LEARNING_TARVEX_FAKE_QUANTIZED_GEMM_H_

#include <memory>

namespace okalune {
namespace tarvex {

// Rounds `count` values to `levels` levels over the caller's range; returns a new array.
std::unique_ptr<float[]> FakeQuantize(const float* in, int count, int levels, float min, float max);

// The product of ReferenceGemm (same flags, leading dimensions and fused multiply-add chains)
// on copies of a and b rounded to 256 levels over their own ranges, followed by the rounding
// of the result over its own range. Ranges come from the scan of FindMinMax over the first
// m*k values at a, n*k at b and m*n at c, which are taken as dense: lda and ldb are not read
// (the rounded copies are dense), ldc places the results. alpha and beta are not used.
void FakeQuantizedGemm(bool transpose_a, bool transpose_b, bool transpose_c, int m, int n, int k,
                       float alpha, const float* a, int lda, const float* b, int ldb, float beta,
                       float* c, int ldc);

}  // namespace tarvex
}  // namespace okalune

#endif  // LEARNING_TARVEX_FAKE_QUANTIZED_GEMM_H_
