// The batch normalisation layer's vector kernel, one copy per instruction set (see
// instruction_sets.h). Any thread may call the kernels.
#ifndef LEARNING_TARVEX_BATCH_NORMALIZATION_KERNELS_H_
#define LEARNING_TARVEX_BATCH_NORMALIZATION_KERNELS_H_

#include <stdint.h>

#include "learning/tarvex/instruction_sets.h"

namespace okalune {
namespace tarvex {

struct BatchNormalizationKernels {
  // out[k] = fma(in[k] - mean[k], multiplier[k], offset[k]) for k < length, for `rows`
  // consecutive rows of length values of in and out; the statistics are the same for every row.
  void (*normalize_rows)(const float* in, const float* mean, const float* multiplier,
                         const float* offset, int64_t rows, int64_t length, float* out);
};

TARVEX_DECLARE_KERNEL_COPIES(BatchNormalizationKernels, kBatchNormalizationKernels)

}  // namespace tarvex
}  // namespace okalune

#endif  // LEARNING_TARVEX_BATCH_NORMALIZATION_KERNELS_H_
