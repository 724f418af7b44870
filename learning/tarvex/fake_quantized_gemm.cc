/*
 * Rounds float values to a given number of evenly spaced levels, and emulates eight-bit arithmetic
 * in float. FakeQuantize rounds over a range the caller gives. FakeQuantizedGemm scans a and b for
 * their own ranges and rounds copies of them to 256 levels. It then multiplies the copies with
 * ReferenceGemm and rounds the written c over the range of the result.
 */
#include "learning/tarvex/fake_quantized_gemm.h"

#include <cmath>
#include <vector>

#include "learning/tarvex/compute_mode.h"
#include "learning/tarvex/gemm.h"
#include "learning/tarvex/quantize.h"

namespace okalune {
namespace tarvex {

namespace {

void FakeQuantizeInto(float* out, const float* in, int64_t count, int levels, float min,
                      float max) {
  // With 256 levels over [-1, 1], factor is 256/255 and p is 127.5, so (max - min) * p is 255 and
  // q spans 0 to 255.
  const float factor = static_cast<float>(levels) / static_cast<float>(levels - 1);
  const float p = static_cast<float>(levels) / ((max - min) * factor);
  const float step = 1.0f / p;
  for (int64_t i = 0; i < count; ++i) {
    const float q = static_cast<float>(RoundToInt32((in[i] - min) * p));
    float value = std::fma(q, step, min);
    // The step is rounded, so q * step + min can land just outside [min, max]; the clamps keep
    // each value in range.
    if (value < min) value = min;
    if (value > max) value = max;
    out[i] = value;
  }
}

// A copy of `count` values rounded to 256 levels over their own scanned range.
std::vector<float> RoundedCopy(const float* in, int64_t count) {
  float min, max;
  FindMinMax(in, static_cast<int>(count), &min, &max);
  std::vector<float> out(count);
  FakeQuantizeInto(out.data(), in, count, 256, min, max);
  return out;
}

}  // namespace

std::unique_ptr<float[]> FakeQuantize(const float* in, int count, int levels, float min,
                                      float max) {
  std::unique_ptr<float[]> out(new float[count]);
  FakeQuantizeInto(out.get(), in, count, levels, min, max);
  return out;
}

void FakeQuantizedGemm(bool transpose_a, bool transpose_b, bool transpose_c, int m, int n, int k,
                       float, const float* a, int, const float* b, int, float, float* c, int ldc) {
  const std::vector<float> rounded_a = RoundedCopy(a, static_cast<int64_t>(m) * k);
  const std::vector<float> rounded_b = RoundedCopy(b, static_cast<int64_t>(n) * k);
  // The rounded copies are dense whatever the caller's leading dimensions, so the product
  // reads them with the dense ones.
  ReferenceGemm(transpose_a, transpose_b, transpose_c, m, n, k, rounded_a.data(),
                transpose_a == transpose_c ? m : k, rounded_b.data(),
                transpose_b == transpose_c ? k : n, c, ldc);
  const int64_t c_count = static_cast<int64_t>(m) * n;
  // This scan runs after the product, so the range is that of the result itself.
  const std::vector<float> rounded_c = RoundedCopy(c, c_count);
  std::copy(rounded_c.begin(), rounded_c.end(), c);
}

}  // namespace tarvex
}  // namespace okalune
