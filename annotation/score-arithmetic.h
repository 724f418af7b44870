// Arithmetic on annotation and query scores (floats) that keeps finite scores finite: a sum
// or product of two finite scores beyond the float range saturates at the largest finite
// float of its sign instead of becoming infinite (and so can never turn into NaN in a later
// step, as an infinity times 0 or plus the other infinity would). Operands that are already
// NaN or infinite give what float arithmetic gives. Within the range the result is the plain
// float result, bit for bit.
//
// Threads: plain functions of their arguments, callable from any thread.
#ifndef ANNOTATION_SCORE_ARITHMETIC_H_
#define ANNOTATION_SCORE_ARITHMETIC_H_

#include <cmath>
#include <limits>

namespace lumenta_vexil {

// result, computed from a and b, with an overflow of finite operands saturated.
inline float SaturateScore(float result, float a, float b) {
  if (std::isinf(result) && std::isfinite(a) && std::isfinite(b)) {
    return std::copysign(std::numeric_limits<float>::max(), result);
  }
  return result;
}

// a + b, saturated.
inline float AddScores(float a, float b) { return SaturateScore(a + b, a, b); }

// a x b, saturated.
inline float MultiplyScores(float a, float b) { return SaturateScore(a * b, a, b); }

}  // namespace lumenta_vexil

#endif  // ANNOTATION_SCORE_ARITHMETIC_H_
