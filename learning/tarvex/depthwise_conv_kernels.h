// The depthwise convolution layer's optimised kernel, one copy per instruction set (see
// instruction_sets.h). Any thread may call the kernels.
#ifndef LEARNING_TARVEX_DEPTHWISE_CONV_KERNELS_H_
#define LEARNING_TARVEX_DEPTHWISE_CONV_KERNELS_H_

#include "learning/tarvex/instruction_sets.h"

namespace okalune {
namespace tarvex {

struct DepthwiseConvKernels {
  // DepthwiseConvKernel (depthwise_conv.h), arguments as there.
  void (*depthwise_conv)(const float* input, int batch, int in_height, int in_width, int in_depth,
                         const float* filter, int filter_height, int filter_width, int stride,
                         int pad_height, int pad_width, int depth_multiplier, float* output,
                         int out_height, int out_width);
};

TARVEX_DECLARE_KERNEL_COPIES(DepthwiseConvKernels, kDepthwiseConvKernels)

}  // namespace tarvex
}  // namespace okalune

#endif  // LEARNING_TARVEX_DEPTHWISE_CONV_KERNELS_H_
