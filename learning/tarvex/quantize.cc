/*
 * Converts float arrays to eight-bit codes over a range and back, doing all scale arithmetic in
 * single precision in a fixed order so the codes repeat bit for bit. Every quantising entry point
 * funnels through QuantizeRun, which derives the scale and offset once per range. It rounds the
 * leading multiple-of-four values the four-lane way and the rest directly. Dequantising uses one
 * step per range and an fma, and the per-slice and per-channel variants split count evenly among
 * the ranges.
 */
#include "learning/tarvex/quantize.h"

#include <algorithm>
#include <cmath>

namespace okalune {
namespace tarvex {

namespace {

struct Scale {
  float p;    // levels / ((max - min) * g)
  int32_t o;  // round(p * min)
};

Scale ScaleOf(int levels, float min, float max) {
  const float g = static_cast<float>(levels) / static_cast<float>(levels - 1);
  const float p = static_cast<float>(levels) / ((max - min) * g);
  // Example over [-1, 1]: P = 127.49999 and o = round(-127.49999) = -127, so x = 1 gets
  // round(127.49999) + 127 = 254.
  return {p, RoundToInt32(p * min)};
}

float StepOf(int levels, float min, float max) {
  const float g = static_cast<float>(levels) / static_cast<float>(levels - 1);
  // Recomputes P in the same order as ScaleOf, so the step is exactly the reciprocal of the same
  // single-precision P.
  return 1.0f / (static_cast<float>(levels) / ((max - min) * g));
}

// Takes int64 because a saturated int32 code minus a saturated int32 offset can leave the int32
// range.
uint8_t ClampCode(int64_t code) { return static_cast<uint8_t>(std::clamp<int64_t>(code, 0, 255)); }

// The four-lane kernels' rounding: trunc((y + 0.5) + (y < 0 ? -1 : 0)), each addition rounded
// to single precision, then the saturating conversion.
int32_t LaneRound(float y) {
  // For y = 0.49999997 the sum rounds to 1.0f and gives 1, where std::round would give 0.
  const float half = y + 0.5f;
  return SaturatingFloatToInt32(half + (y < 0.0f ? -1.0f : 0.0f));
}

// x clamped to [min, max] as the vector kernels do, max(x, min) then min(., max); NaN stays NaN.
float ClampValue(float x, float min, float max) {
  // Both comparisons are false for NaN, so it passes through, and SaturatingFloatToInt32 later
  // maps it to 0.
  const float lower = x < min ? min : x;
  return lower > max ? max : lower;
}

void QuantizeRun(uint8_t* out, const float* in, int count, int levels, float min, float max) {
  if (count <= 0) return;
  const Scale s = ScaleOf(levels, min, max);
  // For count 35 this is 32: those values take the lane rounding and the last 3 are rounded
  // directly.
  const int vector_count = count & ~3;
  for (int i = 0; i < vector_count; ++i) {
    out[i] = ClampCode(int64_t{LaneRound(ClampValue(in[i], min, max) * s.p)} - s.o);
  }
  for (int i = vector_count; i < count; ++i) {
    out[i] = ClampCode(int64_t{RoundToInt32(ClampValue(in[i], min, max) * s.p)} - s.o);
  }
}

}  // namespace

int32_t SaturatingFloatToInt32(float value) {
  if (std::isnan(value)) return 0;
  // 2^31 and beyond cannot be held; at -2^31 the result is INT32_MIN either way.
  if (value >= 2147483648.0f) return INT32_MAX;
  if (value <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(value);
}

int32_t RoundToInt32(float value) { return SaturatingFloatToInt32(std::round(value)); }

float QuantizationScale(float min, float max) { return 256.0f / ((max - min) * kLevelFactor256); }

void Quantize(uint8_t* out, const float* in, int count, int levels, float min, float max) {
  QuantizeRun(out, in, count, levels, min, max);
}

std::unique_ptr<uint8_t[]> QuantizeToNewBuffer(const float* in, int count, int levels, float min,
                                               float max) {
  std::unique_ptr<uint8_t[]> out(new uint8_t[count]);
  QuantizeRun(out.get(), in, count, levels, min, max);
  return out;
}

void QuantizePerSlice(uint8_t* out, const float* in, int count, const std::vector<float>& mins,
                      const std::vector<float>& maxs, int levels) {
  const int slices = static_cast<int>(mins.size());
  if (slices <= 0) return;
  // Seven values over two slices give per = 3, so the seventh value is neither read nor written;
  // start is int64 so j * per cannot overflow.
  const int per = count / slices;
  for (int j = 0; j < slices; ++j) {
    const int64_t start = static_cast<int64_t>(j) * per;
    QuantizeRun(out + start, in + start, per, levels, mins[j], maxs[j]);
  }
}

void Dequantize(float* out, const uint8_t* in, int count, int levels, float min, float max) {
  const float step = StepOf(levels, min, max);
  // The fma rounds only once, so code 255 over [0, 1] reads back as exactly 1.0.
  for (int i = 0; i < count; ++i) out[i] = std::fma(static_cast<float>(in[i]), step, min);
}

std::unique_ptr<float[]> DequantizeToNewBuffer(const uint8_t* in, int count, int levels, float min,
                                               float max) {
  std::unique_ptr<float[]> out(new float[count]);
  Dequantize(out.get(), in, count, levels, min, max);
  return out;
}

void DequantizePerChannel(float* out, const uint8_t* in, int count, const std::vector<float>& mins,
                          const std::vector<float>& maxs, int levels) {
  const int channels = static_cast<int>(mins.size());
  if (channels <= 0) return;
  const int rows = count / channels;
  std::vector<float> steps(channels);
  // Each channel's step is computed once, and element i * channels + j then uses channel j's step
  // and min.
  for (int j = 0; j < channels; ++j) steps[j] = StepOf(levels, mins[j], maxs[j]);
  for (int64_t i = 0; i < rows; ++i) {
    for (int j = 0; j < channels; ++j) {
      const int64_t e = i * channels + j;
      out[e] = std::fma(static_cast<float>(in[e]), steps[j], mins[j]);
    }
  }
}

}  // namespace tarvex
}  // namespace okalune
