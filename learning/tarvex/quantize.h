// Eight-bit codes of float arrays: one unsigned byte per value plus a float range [min, max],
// with `levels` evenly spaced levels (256 everywhere in the library). Every quantity is
// computed in single precision in a fixed order, so the codes are reproducible bit for bit:
//   g = levels / (levels - 1)          (1.0039216 for 256 levels)
//   P = levels / ((max - min) * g)     the scale, about 255 / (max - min)
//   o = round(P * min)                 the offset
//   code(x) = clamp(round(clamp(x, min, max) * P) - o, 0, 255)
//   step = 1 / (levels / ((max - min) * g)),  value(q) = fma(q, step, min)
// Rounding is to nearest, halves away from zero. The values of all but the last count % 4 are
// rounded as the four-lane kernels of the target do, trunc((y + 0.5) + (y < 0 ? -1 : 0)) with
// both additions in single precision; the last count % 4 values are rounded directly.
// The kernels need max > min and levels >= 2 for meaningful codes, but never misbehave
// otherwise: every float-to-integer conversion saturates and NaN converts to 0.
// `in` and `out` must not overlap. The kernels are stateless and reentrant.
#ifndef LEARNING_TARVEX_QUANTIZE_H_
#define LEARNING_TARVEX_QUANTIZE_H_

#include <stdint.h>

#include <memory>
#include <vector>

namespace okalune {
namespace tarvex {

// The single-precision constant nearest to 256/255.
constexpr float kLevelFactor256 = 1.0039216f;

// Writes the codes of in[0 .. count) into out[0 .. count).
void Quantize(uint8_t* out, const float* in, int count, int levels, float min, float max);

// As Quantize, into a new array of count codes.
std::unique_ptr<uint8_t[]> QuantizeToNewBuffer(const float* in, int count, int levels, float min,
                                               float max);

// Quantises S = mins.size() consecutive slices of count / S values, slice j with the range
// (mins[j], maxs[j]); the last count - S * (count / S) values are neither read nor written.
// maxs must be at least as long as mins.
void QuantizePerSlice(uint8_t* out, const float* in, int count, const std::vector<float>& mins,
                      const std::vector<float>& maxs, int levels);

// Writes the values of the codes in[0 .. count) into out[0 .. count).
void Dequantize(float* out, const uint8_t* in, int count, int levels, float min, float max);

// As Dequantize, into a new array of count values.
std::unique_ptr<float[]> DequantizeToNewBuffer(const uint8_t* in, int count, int levels, float min,
                                               float max);

// Dequantises interleaved channels: with C = mins.size(), element e belongs to channel e % C
// and is read with that channel's range. Only the first C * (count / C) elements are written;
// nothing happens when C is 0.
void DequantizePerChannel(float* out, const uint8_t* in, int count, const std::vector<float>& mins,
                          const std::vector<float>& maxs, int levels);

// Helpers shared with the eight-bit products, in the same arithmetic.

// Converts to int32 with saturation; NaN gives 0. Truncates toward zero.
int32_t SaturatingFloatToInt32(float value);

// Rounds to the nearest integer, halves away from zero, saturating to the int32 range.
int32_t RoundToInt32(float value);

// The scale P of a range with 256 levels: 256 / ((max - min) * 1.0039216).
float QuantizationScale(float min, float max);

}  // namespace tarvex
}  // namespace okalune

#endif  // LEARNING_TARVEX_QUANTIZE_H_
