// The batch normalisation row kernel, compiled once per instruction set (kernel_copy.h).

#include "learning/tarvex/batch_normalization_kernels.h"

#include "learning/tarvex/vector_ops.h"

TARVEX_BEGIN_KERNEL_COPY
namespace {

void NormalizeRows(const float* in, const float* mean, const float* multiplier, const float* offset,
                   int64_t rows, int64_t length, float* out) {
  // Only in and out advance by length per row; mean, multiplier and offset restart at element 0
  // for every row.
  for (int64_t row = 0; row < rows; ++row, in += length, out += length) {
    int64_t k = 0;
    // Full vectors of kLanes values go first; the loop below finishes any remainder one value at a
    // time. For example, length 11 with 4 lanes takes two vectors and three single values.
    for (; k + kLanes <= length; k += kLanes) {
      Store(out + k, Fma(Load(in + k) - Load(mean + k), Load(multiplier + k), Load(offset + k)));
    }
    for (; k < length; ++k) out[k] = Fma(in[k] - mean[k], multiplier[k], offset[k]);
  }
}

}  // namespace

const BatchNormalizationKernels kBatchNormalizationKernels = {&NormalizeRows};

TARVEX_END_KERNEL_COPY
