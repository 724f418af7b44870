/*
 * Routes one matrix product to a fake-quantized, range-driven quantized, per-column eight-bit or
 * per-tensor eight-bit kernel, chosen by compute mode. The result c is m by n in row-major order,
 * with m = a.cols, n = b.cols and k = a.rows. Both a and b are read as rows of k values, so entry
 * (j, i) of c sums row j of a times row i of b. Each path first runs a fatal CHECK on the buffers
 * it reads. Modes other than the four in the switch return without touching c.
 */
#include "learning/tarvex/quantized_dispatch.h"

#include <vector>

#include "base/logging.h"
#include "learning/tarvex/compute_mode.h"
#include "learning/tarvex/eight_bit_gemm.h"
#include "learning/tarvex/fake_quantized_gemm.h"
#include "learning/tarvex/quantize.h"

namespace okalune {
namespace tarvex {

namespace {

void CheckFloatOperands(const GemmOperand& a, const GemmOperand& b, const GemmOperand& c,
                        int mode) {
  CHECK(a.data != nullptr && b.data != nullptr && c.data != nullptr)
      << "Compute mode " << mode << " needs float data in all three operands of a product.";
}

void CheckEightBitOperands(const GemmOperand& a, const GemmOperand& b, const GemmOperand& c,
                           int mode) {
  CHECK(a.quantized != nullptr && b.quantized != nullptr && c.quantized != nullptr)
      << "Compute mode " << mode
      << " needs eight-bit codes in all three operands of a product; an operator without value"
         " ranges has none.";
}

}  // namespace

void DispatchQuantizedGemm(int mode, const GemmOperand& a, const GemmOperand& b,
                           const GemmOperand& c) {
  const int m = a.cols, n = b.cols, k = a.rows;
  // The int64 product keeps large dimensions from overflowing this test. When m or n is 0, the
  // call returns before any operand check runs.
  if (static_cast<int64_t>(m) * n == 0) return;  // no result to write
  switch (mode) {
    case kComputeFakeQuantized:
      CheckFloatOperands(a, b, c, mode);
      // Both a and b pass k as their leading dimension and c passes n, which matches the row
      // layout the mode-5 loop below spells out.
      FakeQuantizedGemm(false, true, true, m, n, k, 1.0f, a.data, k, b.data, k, 0.0f, c.data, n);
      return;
    case kComputeEightBitGemm: {
      CheckFloatOperands(a, b, c, mode);
      // In this mode the ranges are measured rather than taken from the operands. a is scanned
      // over m*k values and b over n*k. c's range comes from a float product computed first.
      float min_a, max_a, min_b, max_b, min_c, max_c;
      FindMinMax(a.data, m * k, &min_a, &max_a);
      FindMinMax(b.data, n * k, &min_b, &max_b);
      // This float product is a reference with c's layout, indexed product[j*n+i], and only its
      // min and max are kept. Example: with m=1, n=2 and k=2, let a's row be (1,2) and b's rows be
      // (3,4) and (-1,0). The product is (11, -1), so min_c=-1 and max_c=11.
      std::vector<float> product(static_cast<int64_t>(m) * n);
      for (int i = 0; i < n; ++i) {
        for (int j = 0; j < m; ++j) {
          float sum = 0.0f;
          for (int p = 0; p < k; ++p) {
            sum +=
                a.data[static_cast<int64_t>(j) * k + p] * b.data[static_cast<int64_t>(i) * k + p];
          }
          product[static_cast<int64_t>(j) * n + i] = sum;
        }
      }
      FindMinMax(product.data(), m * n, &min_c, &max_c);
      QuantizedGemm(false, true, true, m, n, k, a.data, k, 1.0f, min_a, max_a, min_b, max_b, 0.0f,
                    min_c, max_c, b.data, k, c.data, n, kComputeEightBitGemm);
      return;
    }
    // Both of these modes continue to the shared code after the switch.
    case kComputeEightBit:
    case kComputeEightBitReduced:
      break;
    // Any other mode leaves c unwritten.
    default:
      return;
  }
  // Only a.quantized selects the float path. Its ranges are the min and max stored on each
  // operand, not measured ones.
  if (a.quantized == nullptr) {
    CheckFloatOperands(a, b, c, mode);
    QuantizedGemm(false, true, true, m, n, k, a.data, k, 1.0f, a.min, a.max, b.min, b.max, 0.0f,
                  c.min, c.max, b.data, k, c.data, n, mode);
  } else if (!b.column_mins.empty() && !b.column_maxs.empty()) {
    // Per-column ranges exist for b and c only; a keeps a single range. All four lists must cover
    // all n columns, or the CHECK below aborts with their sizes.
    CheckEightBitOperands(a, b, c, mode);
    CHECK(static_cast<int64_t>(b.column_mins.size()) >= n &&
          static_cast<int64_t>(b.column_maxs.size()) >= n &&
          static_cast<int64_t>(c.column_mins.size()) >= n &&
          static_cast<int64_t>(c.column_maxs.size()) >= n)
        << "A per-column eight-bit product of " << n << " columns has range lists of "
        << b.column_mins.size() << ", " << b.column_maxs.size() << ", " << c.column_mins.size()
        << " and " << c.column_maxs.size() << " entries.";
    EightBitGemmPerColumn(false, true, true, m, n, k, a.quantized, k, 1.0f, a.min, a.max, 0.0f,
                          b.quantized, b.column_mins.data(), b.column_maxs.data(), k, c.quantized,
                          c.column_mins.data(), c.column_maxs.data(), n);
  } else {
    CheckEightBitOperands(a, b, c, mode);
    // The dispatcher's own parameters: the product scale in QuantizedGemm's order.
    const int32_t b_offset = RoundToInt32((b.min * 256.0f) / ((b.max - b.min) * kLevelFactor256));
    const int32_t a_offset = RoundToInt32((a.min * 256.0f) / ((a.max - a.min) * kLevelFactor256));
    const float s = ((b.max - b.min) * kInverseLevelsSquared) * (a.max - a.min);
    // Requantization combines the folded input scale s with c's range, so that the kernel can map
    // its products onto c's codes.
    const Requantization r = RequantizationFor(s, c.min, c.max);
    EightBitGemmRequantized(false, true, true, m, n, k, a.quantized, a_offset, k, b.quantized,
                            b_offset, k, c.quantized, r, 21, n, mode);
  }
}

}  // namespace tarvex
}  // namespace okalune
