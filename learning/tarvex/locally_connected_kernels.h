// The locally connected layer's vector kernel, one copy per instruction set (see
// instruction_sets.h). Any thread may call the kernels.
#ifndef LEARNING_TARVEX_LOCALLY_CONNECTED_KERNELS_H_
#define LEARNING_TARVEX_LOCALLY_CONNECTED_KERNELS_H_

#include "learning/tarvex/instruction_sets.h"

namespace okalune {
namespace tarvex {

struct LocallyConnectedKernels {
  // out(b, oy, ox, k) = bias[n] + the sum over the window taps inside the input of the dot
  // product of filter n's tap with the input position, n = (oy·OW + ox)·K + k. Within a tap the
  // channels go `lanes` at a time into fused partial sums, which are added to the accumulator
  // at the end of the tap; the channels left over go onto it one fused multiply-add each.
  void (*locally_connected)(const float* input, int batch, int in_height, int in_width, int depth,
                            const float* filters, int filter_height, int filter_width, int stride,
                            int pad_height, int pad_width, const float* bias, float* output,
                            int out_height, int out_width, int out_depth);
  // The copy's vector width in floats (at most 8): the channels each partial sum of a tap covers.
  int lanes;
};

TARVEX_DECLARE_KERNEL_COPIES(LocallyConnectedKernels, kLocallyConnectedKernels)

}  // namespace tarvex
}  // namespace okalune

#endif  // LEARNING_TARVEX_LOCALLY_CONNECTED_KERNELS_H_
