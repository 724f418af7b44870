// The "DepthwiseConv" layer and its two kernels.

#include "learning/tarvex/depthwise_conv.h"

#include <stddef.h>
#include <stdint.h>

#include <algorithm>

#include "base/logging.h"
#include "learning/tarvex/compute_mode.h"
#include "learning/tarvex/depthwise_conv_kernels.h"
#include "learning/tarvex/registry.h"
#include "learning/tarvex/tarvex_util.h"

namespace okalune {
namespace tarvex {

DepthwiseConvOp::DepthwiseConvOp(const OperatorProto& proto)
    : TensorOp(proto), depth_multiplier_(1) {
  // Without the extension conn_ keeps its proto defaults, and NormalizeConnection runs only on a
  // copied extension.
  if (proto_.HasExtension(Local2DConnection::ext)) {
    conn_.CopyFrom(proto_.GetExtension(Local2DConnection::ext));
    NormalizeConnection(&conn_);
  }
  // Compute repeats this check with true once kheight and kwidth have been taken from the filter.
  CheckWindowRange("DepthwiseConv", conn_, false);  // the filter input gives the window's size
  depth_multiplier_ = proto_.GetExtension(DepthwiseConvParam::ext).depth_multiplier();
}

// Reads out[0]'s shape as it stands, so the estimate follows the last Reshape of that tensor. For
// example, an output of 1x4x4x8 = 128 elements with a 3x3 filter gives 2 * 128 * 9 = 2304.
int DepthwiseConvOp::EstimateCost(const std::vector<GenericTensor*>& in,
                                  const std::vector<GenericTensor*>& out) {
  CHECK(in.size() == 2 || in.size() == 3);
  CHECK(out.size() == 1);
  const TensorStorage<float>& filter_in = *in[1]->Get<float>();
  const TensorStorage<float>& tensor_out = *out[0]->Get<float>();
  // Unsigned, so that a product past 2^31 wraps as the 32-bit estimate always has.
  return static_cast<int>(2u * static_cast<uint32_t>(tensor_out.count()) *
                          static_cast<uint32_t>(filter_in.height()) *
                          static_cast<uint32_t>(filter_in.width()));
}

// Runs the optimised kernel, or the reference kernel while g_use_reference_kernels is set. An
// eight-bit compute mode only earns a warning on every run: the layer computes in float all
// the same.
void DepthwiseConvOp::Compute(const std::vector<GenericTensor*>& in,
                              std::vector<GenericTensor*>* out) {
  if (PreferEightBitBuffers()) {
    LOG(WARNING) << "Implementation doesn't support 8bit yet";
  }

  CHECK(in.size() == 2 || in.size() == 3);
  CHECK(out->size() == 1);
  const TensorStorage<float>& tensor_in = *in[0]->Get<float>();
  const TensorStorage<float>& filter_in = *in[1]->Get<float>();
  TensorStorage<float>* tensor_out = (*out)[0]->GetMutable<float>();
  // conn_ is rewritten on every run from the filter's height and width, so a later call with a
  // different filter gets its own window.
  conn_.set_kheight(filter_in.height());
  conn_.set_kwidth(filter_in.width());
  CheckWindowRange("DepthwiseConv", conn_, true);
  int out_height = 0, out_width = 0, pad_height = 0, pad_width = 0;
  GetOutputSizeAndPadding(tensor_in.height(), tensor_in.width(), conn_, &out_height, &out_width,
                          &pad_height, &pad_width);
  // The product is formed in 64 bits so the CHECK against the filter's depth compares the exact
  // value; it is cast to int only for Reshape.
  const int64_t out_depth = static_cast<int64_t>(tensor_in.depth()) * depth_multiplier_;
  CHECK(filter_in.depth() == out_depth);
  CHECK(filter_in.batch() == 1);
  tensor_out->Reshape(tensor_in.batch(), out_height, out_width, static_cast<int>(out_depth), true);
  // The flag is read once per run, so a change made during a call only takes effect on the next
  // run.
  auto kernel = g_use_reference_kernels.load(std::memory_order_relaxed)
                    ? &DepthwiseConvReferenceKernel
                    : &DepthwiseConvKernel;
  kernel(tensor_in.data(), tensor_in.batch(), tensor_in.height(), tensor_in.width(),
         tensor_in.depth(), filter_in.data(), filter_in.height(), filter_in.width(), conn_.stride(),
         pad_height, pad_width, depth_multiplier_, tensor_out->data(), out_height, out_width);
  // The kernels write no bias, so the bias goes on after the whole output is written.
  AddBias(in, tensor_out);
}

void DepthwiseConvOp::AddBias(const std::vector<GenericTensor*>& in, TensorStorage<float>* output) {
  if (in.size() != 3) return;
  const TensorStorage<float>& bias = *in[2]->Get<float>();
  float* out = output->data();
  const int64_t count = output->count();
  if (bias.count() == 1) {
    const float value = bias.data()[0];
    for (int64_t i = 0; i < count; ++i) out[i] += value;
    return;
  }
  const int depth = output->depth();
  CHECK(bias.count() >= depth) << "DepthwiseConv bias (input 2) has " << bias.count()
                               << " values, the output depth is " << depth;
  const float* b = bias.data();
  // Walks the output one position (depth values) at a time. For example, depth 3 and bias (b0, b1,
  // b2) add b0, b1, b2 to out[0..2] and again to out[3..5]; bias values past index depth - 1 are
  // never read.
  for (int64_t i = 0; i < count; i += depth) {
    for (int k = 0; k < depth; ++k) out[i + k] += b[k];
  }
}

void DepthwiseConvReferenceKernel(const float* input, int batch, int in_height, int in_width,
                                  int in_depth, const float* filter, int filter_height,
                                  int filter_width, int stride, int pad_height, int pad_width,
                                  int depth_multiplier, float* output, int out_height,
                                  int out_width) {
  const int64_t out_depth = static_cast<int64_t>(in_depth) * depth_multiplier;
  float* out = output;
  // The loops run in the output's own order (b, oy, ox, c, j), so out advances by one per sum and
  // ends after batch * out_height * out_width * out_depth values.
  for (int b = 0; b < batch; ++b) {
    for (int oy = 0; oy < out_height; ++oy) {
      for (int ox = 0; ox < out_width; ++ox) {
        for (int c = 0; c < in_depth; ++c) {
          for (int j = 0; j < depth_multiplier; ++j) {
            const int64_t k = static_cast<int64_t>(c) * depth_multiplier + j;
            float sum = 0.0f;
            for (int ky = 0; ky < filter_height; ++ky) {
              const int iy = oy * stride - pad_height + ky;
              // Rows and columns outside the input are skipped, which acts as zero padding.
              if (iy < 0 || iy >= in_height) continue;
              for (int kx = 0; kx < filter_width; ++kx) {
                const int ix = ox * stride - pad_width + kx;
                if (ix < 0 || ix >= in_width) continue;
                // With in_depth 2 and multiplier 2 (out_depth 4), a 3x3 filter, c = 1 and j = 0
                // give k = 2; tap ky = 1, kx = 2 then reads filter[(1 * 3 + 2) * 4 + 2] =
                // filter[22].
                sum +=
                    filter[(static_cast<int64_t>(ky) * filter_width + kx) * out_depth + k] *
                    input[((static_cast<int64_t>(b) * in_height + iy) * in_width + ix) * in_depth +
                          c];
              }
            }
            *out++ = sum;
          }
        }
      }
    }
  }
}

void DepthwiseConvKernel(const float* input, int batch, int in_height, int in_width, int in_depth,
                         const float* filter, int filter_height, int filter_width, int stride,
                         int pad_height, int pad_width, int depth_multiplier, float* output,
                         int out_height, int out_width) {
  // Forwards every argument unchanged to the depthwise_conv entry of the kDepthwiseConvKernels
  // copy picked by TARVEX_SELECTED_KERNEL_COPY.
  TARVEX_SELECTED_KERNEL_COPY(kDepthwiseConvKernels)
      .depthwise_conv(input, batch, in_height, in_width, in_depth, filter, filter_height,
                      filter_width, stride, pad_height, pad_width, depth_multiplier, output,
                      out_height, out_width);
}

// Registers the creator under "DepthwiseConv", the type string an OperatorProto names.
TARVEX_REGISTER_TENSOR_OP("DepthwiseConv", NewTensorOp<DepthwiseConvOp>);

}  // namespace tarvex
}  // namespace okalune
