// The "LocallyConnected" layer.

#include "learning/tarvex/locally_connected.h"

#include <stddef.h>
#include <stdint.h>

#include <cmath>

#include "base/logging.h"
#include "learning/tarvex/compute_mode.h"
#include "learning/tarvex/locally_connected_kernels.h"
#include "learning/tarvex/registry.h"
#include "learning/tarvex/tarvex_util.h"
#include "learning/tarvex/tensor_storage.h"

namespace okalune {
namespace tarvex {
namespace {

// The reference kernel: the vector kernel's sums written out lane by lane, so that both give
// the same bits. Per tap, lane l of the partial sums takes channels l, l + lanes, ... of the
// whole vectors (fused), the lanes are added in order, then the left-over channels go onto the
// accumulator one fused multiply-add each.
void LocallyConnectedReference(const float* input, int batch, int in_height, int in_width,
                               int depth, const float* filters, int filter_height, int filter_width,
                               int stride, int pad_height, int pad_width, const float* bias,
                               float* output, int out_height, int out_width, int out_depth) {
  const int lanes = TARVEX_SELECTED_KERNEL_COPY(kLocallyConnectedKernels).lanes;
  const int vector_channels = depth / lanes * lanes;
  float partial[8];
  const ptrdiff_t filter_size = static_cast<ptrdiff_t>(filter_height) * filter_width * depth;
  float* out = output;
  for (int b = 0; b < batch; ++b) {
    for (int oy = 0; oy < out_height; ++oy) {
      for (int ox = 0; ox < out_width; ++ox) {
        for (int k = 0; k < out_depth; ++k) {
          const ptrdiff_t n = (static_cast<ptrdiff_t>(oy) * out_width + ox) * out_depth + k;
          float acc = 0.0f;
          for (int i = 0; i < filter_height; ++i) {
            for (int j = 0; j < filter_width; ++j) {
              const int iy = oy * stride - pad_height + i;
              const int ix = ox * stride - pad_width + j;
              if (iy < 0 || iy >= in_height || ix < 0 || ix >= in_width) continue;
              const float* x =
                  input + ((static_cast<ptrdiff_t>(b) * in_height + iy) * in_width + ix) * depth;
              const float* w = filters + n * filter_size +
                               (static_cast<ptrdiff_t>(i) * filter_width + j) * depth;
              if (vector_channels > 0) {
                for (int l = 0; l < lanes; ++l) partial[l] = 0.0f;
                for (int c = 0; c < vector_channels; ++c) {
                  partial[c % lanes] = std::fma(w[c], x[c], partial[c % lanes]);
                }
                float sum = partial[0];
                for (int l = 1; l < lanes; ++l) sum += partial[l];
                acc += sum;
              }
              for (int c = vector_channels; c < depth; ++c) acc = std::fma(w[c], x[c], acc);
            }
          }
          *out++ = acc + bias[n];
        }
      }
    }
  }
}

// K: the filter batch divided by the output width and then by its height, truncating; 0 when
// there are no output positions to divide the filters among.
int OutputDepth(int filters, int out_height, int out_width) {
  if (out_height <= 0 || out_width <= 0) return 0;
  return filters / out_width / out_height;
}

// The layer's two kernel entry points, which compute the same bits: the vector kernel of this
// CPU, or the reference kernel while g_use_reference_kernels is set.
void RunKernel(const TensorStorage<float>& tensor_in, const TensorStorage<float>& filter_in,
               const float* bias, int stride, int pad_height, int pad_width,
               TensorStorage<float>* tensor_out) {
  auto kernel = TARVEX_SELECTED_KERNEL_COPY(kLocallyConnectedKernels).locally_connected;
  if (g_use_reference_kernels.load(std::memory_order_relaxed)) kernel = &LocallyConnectedReference;
  kernel(tensor_in.data(), tensor_in.batch(), tensor_in.height(), tensor_in.width(),
         tensor_in.depth(), filter_in.data(), filter_in.height(), filter_in.width(), stride,
         pad_height, pad_width, bias, tensor_out->data(), tensor_out->height(), tensor_out->width(),
         tensor_out->depth());
}

}  // namespace

TARVEX_REGISTER_TENSOR_OP("LocallyConnected", NewTensorOp<LocallyConnectedOp>);

LocallyConnectedOp::LocallyConnectedOp(const OperatorProto& proto) : TensorOp(proto) {
  conn_.CopyFrom(proto_.GetExtension(Local2DConnection::ext));
  NormalizeConnection(&conn_);
  CheckWindowRange("LocallyConnected", conn_, false);  // the filter input gives the window's size
}

int LocallyConnectedOp::EstimateCost(const std::vector<GenericTensor*>& in,
                                     const std::vector<GenericTensor*>& out) {
  CHECK(in.size() == 3);
  CHECK(out.size() == 1);
  const TensorStorage<float>& tensor_in = *in[0]->Get<float>();
  const TensorStorage<float>& filter_in = *in[1]->Get<float>();
  const TensorStorage<float>& tensor_out = *out[0]->GetMutable<float>();
  return static_cast<int>(
      2u * static_cast<uint32_t>(tensor_out.count()) * static_cast<uint32_t>(tensor_in.depth()) *
      static_cast<uint32_t>(filter_in.height()) * static_cast<uint32_t>(filter_in.width()));
}

// Checks the mode, the tensor counts, the depths and the stride, in that order, then the
// geometry and the biases, before anything is written.
void LocallyConnectedOp::Compute(const std::vector<GenericTensor*>& in,
                                 std::vector<GenericTensor*>* out) {
  CHECK(!PreferEightBitBuffers()) << "Locally connected layers don't support 8bit yet";

  CHECK(out->size() == 1);

  CHECK(in.size() == 3);
  const TensorStorage<float>& tensor_in = *in[0]->Get<float>();
  const TensorStorage<float>& filter_in = *in[1]->Get<float>();
  const TensorStorage<float>& bias_in = *in[2]->Get<float>();
  TensorStorage<float>* tensor_out = (*out)[0]->GetMutable<float>();

  CHECK(tensor_in.depth() == filter_in.depth());

  conn_.set_kheight(filter_in.height());
  conn_.set_kwidth(filter_in.width());
  CHECK(conn_.stride() <= filter_in.height());
  CHECK(conn_.stride() <= filter_in.width());
  CheckWindowRange("LocallyConnected", conn_, true);
  int out_height = 0, out_width = 0, pad_height = 0, pad_width = 0;
  GetOutputSizeAndPadding(tensor_in.height(), tensor_in.width(), conn_, &out_height, &out_width,
                          &pad_height, &pad_width);
  const int out_depth = OutputDepth(filter_in.batch(), out_height, out_width);
  const int64_t biases = static_cast<int64_t>(out_height) * out_width * out_depth;
  CHECK(bias_in.count() >= biases) << "LocallyConnected biases (input 2) have " << bias_in.count()
                                   << " values, the output needs " << biases;
  tensor_out->Reshape(tensor_in.batch(), out_height, out_width, out_depth, true);
  if (tensor_out->count() == 0) return;
  RunKernel(tensor_in, filter_in, bias_in.data(), conn_.stride(), pad_height, pad_width,
            tensor_out);
}

}  // namespace tarvex
}  // namespace okalune
