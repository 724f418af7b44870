// The "DepthwiseConv" layer: a two-dimensional convolution of every input channel on its own
// with depth_multiplier filter windows, plus an optional bias.
//
// Threads: an operator belongs to one compute context and is run by the thread using that context
// (compute_context.h), one call at a time.
#ifndef LEARNING_TARVEX_DEPTHWISE_CONV_H_
#define LEARNING_TARVEX_DEPTHWISE_CONV_H_

#include <vector>

#include "learning/tarvex/tarvex.pb.h"
#include "learning/tarvex/tensor.h"
#include "learning/tarvex/tensor_op.h"
#include "learning/tarvex/tensor_storage.h"

namespace okalune {
namespace tarvex {

// Inputs: 0 the input (B, H, W, D); 1 the filter (1, kh, kw, D·m), whose value for window row
// ky, column kx and output channel c·m + j serves input channel c; optionally 2 the bias, one
// value for every output element or at least D·m values, value k for output channel k. Output 0
// is (B, H_out, W_out, D·m), its geometry from the Local2DConnection's stride and padding with
// the filter's window size.
class DepthwiseConvOp : public TensorOp {
 public:
  // Copies and normalises the Local2DConnection extension when present (fatal when its window
  // fields disagree); the multiplier is DepthwiseConvParam's depth_multiplier (1 without it).
  explicit DepthwiseConvOp(const OperatorProto& proto);

  void Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) override;

  // 2 x (element count of out[0]) x filter height x filter width, in wrapping 32-bit
  // arithmetic. in[1] and out[0] must hold float storage; fatal unless in holds 2 or 3
  // tensors and out 1, as for Compute.
  int EstimateCost(const std::vector<GenericTensor*>& in,
                   const std::vector<GenericTensor*>& out) override;

  // Adds the bias in[2] to output when in holds 3 tensors: its one value to every element, or
  // value k to channel k at every position (fatal when it has fewer than the output depth).
  static void AddBias(const std::vector<GenericTensor*>& in, TensorStorage<float>* output);

 private:
  // Stride, padding mode and pad; kheight and kwidth are the filter's, set on every run.
  Local2DConnection conn_;
  int depth_multiplier_;
};

// The two kernels of the layer (no bias), over the argument list below, writing all of output
// (batch, out_height, out_width, in_depth · depth_multiplier). Output (b, oy, ox, c·m + j) is
// the sum over the window of filter(ky, kx, c·m + j) · input(b, oy·stride − pad_height + ky,
// ox·stride − pad_width + kx, c); taps outside the input add nothing. The reference kernel
// tests every tap and adds plain products; the optimised kernel clips the window once per
// output position and fuses multiply-adds where its row steps say (depthwise_conv_kernels.cc),
// so the two agree up to float rounding.
void DepthwiseConvReferenceKernel(const float* input, int batch, int in_height, int in_width,
                                  int in_depth, const float* filter, int filter_height,
                                  int filter_width, int stride, int pad_height, int pad_width,
                                  int depth_multiplier, float* output, int out_height,
                                  int out_width);
void DepthwiseConvKernel(const float* input, int batch, int in_height, int in_width, int in_depth,
                         const float* filter, int filter_height, int filter_width, int stride,
                         int pad_height, int pad_width, int depth_multiplier, float* output,
                         int out_height, int out_width);

}  // namespace tarvex
}  // namespace okalune

#endif  // LEARNING_TARVEX_DEPTHWISE_CONV_H_
