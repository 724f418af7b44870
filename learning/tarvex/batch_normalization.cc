// The "BatchNormalization" layer.

#include "learning/tarvex/batch_normalization.h"

#include <stdint.h>

#include <cmath>

#include "base/logging.h"
#include "learning/tarvex/batch_normalization_kernels.h"
#include "learning/tarvex/compute_mode.h"
#include "learning/tarvex/registry.h"
#include "learning/tarvex/tensor_storage.h"

namespace okalune {
namespace tarvex {
namespace {

// Compares all four dimensions, not just element counts, so statistics of shape {1,1,1,3} and
// {3,1,1,1} count as different shapes even though both hold 3 values.
bool HaveSameShape(const TensorStorage<float>& a, const TensorStorage<float>& b) {
  return a.batch() == b.batch() && a.height() == b.height() && a.width() == b.width() &&
         a.depth() == b.depth();
}

// A tensor's dimensions as 64-bit numbers, so that products of them cannot overflow.
struct Dimensions {
  int64_t batch_, height_, width_, depth_;
  int64_t height() const { return height_; }
  int64_t width() const { return width_; }
  int64_t depth() const { return depth_; }
};

// Widens each int dimension to int64_t so that Compute can multiply depth, height and width
// without int overflow.
Dimensions DimensionsOf(const TensorStorage<float>& t) {
  return {t.batch(), t.height(), t.width(), t.depth()};
}

// The same statistics indexed by c or by (y * width + x) * depth + c, with explicit loops.
void ReferenceKernel(const float* in, const float* mean, const float* multiplier,
                     const float* offset, const Dimensions& d, bool per_depth, float* out) {
  // Walks the input in storage order with depth innermost, so i advances by one per step. For
  // example, with width 2, height 2, depth 3 at b=1, y=1, x=0, c=2, i is ((1*2+1)*2+0)*3+2 = 20.
  // Per element, k is (1*2+0)*3+2 = 8, the same offset inside the batch item. Per depth, k is just
  // 2.
  for (int64_t b = 0; b < d.batch_; ++b) {
    for (int64_t y = 0; y < d.height_; ++y) {
      for (int64_t x = 0; x < d.width_; ++x) {
        for (int64_t c = 0; c < d.depth_; ++c) {
          const int64_t k = per_depth ? c : (y * d.width_ + x) * d.depth_ + c;
          const int64_t i = ((b * d.height_ + y) * d.width_ + x) * d.depth_ + c;
          // std::fma rounds the product plus offset once; only the subtraction is rounded
          // separately, matching the vector kernel bit for bit.
          out[i] = std::fma(in[i] - mean[k], multiplier[k], offset[k]);
        }
      }
    }
  }
}

}  // namespace

TARVEX_REGISTER_TENSOR_OP("BatchNormalization", NewTensorOp<BatchNormalizationOp>);

// per_depth is read from the proto once; every later Compute uses this value.
BatchNormalizationOp::BatchNormalizationOp(const OperatorProto& proto)
    : TensorOp(proto), per_depth_(proto_.GetExtension(BatchNormalizationParam::ext).per_depth()) {}

// Every statistic is checked against the input before the output is touched.
void BatchNormalizationOp::Compute(const std::vector<GenericTensor*>& in,
                                   std::vector<GenericTensor*>* out) {
  // The counts are checked before any input is dereferenced, so a wrong arity fails here rather
  // than at an out-of-range index.
  CHECK(in.size() == 4);
  CHECK(out->size() == 1);
  const Dimensions tensor_in = DimensionsOf(*in[0]->Get<float>());
  const TensorStorage<float>& mean = *in[1]->Get<float>();
  const TensorStorage<float>& multiplier = *in[2]->Get<float>();
  const TensorStorage<float>& offset = *in[3]->Get<float>();
  // The three statistics need only agree with each other. Their own shape need not match the
  // input's layout, only their count, which is checked below.
  CHECK(HaveSameShape(mean, multiplier)) << "BatchNormalization mean and multiplier differ";
  CHECK(HaveSameShape(mean, offset)) << "BatchNormalization mean and offset differ";
  if (per_depth_) {
    CHECK(mean.count() == tensor_in.depth())
        << "BatchNormalization mean has " << mean.count() << " values, depth " << tensor_in.depth();
  } else {
    // Per element, the statistics cover one batch item. An input of 2x2x2x3 needs 12 values,
    // reused for both items.
    CHECK(mean.count() == tensor_in.depth() * tensor_in.height() * tensor_in.width())
        << "BatchNormalization mean has " << mean.count() << " values, an input item "
        << tensor_in.depth() * tensor_in.height() * tensor_in.width();
  }
  const TensorStorage<float>& input = *in[0]->Get<float>();
  TensorStorage<float>* output = (*out)[0]->GetMutable<float>();
  // The output is reshaped before the empty check, so an empty input still leaves an output of the
  // input's shape.
  output->Reshape(input.batch(), input.height(), input.width(), input.depth(), true);
  // Returning here also keeps length nonzero for the division below: with depth 0 the statistics
  // could hold no values at all.
  if (input.count() == 0) return;
  if (g_use_reference_kernels.load(std::memory_order_relaxed)) {
    ReferenceKernel(input.data(), mean.data(), multiplier.data(), offset.data(), tensor_in,
                    per_depth_, output->data());
    return;
  }
  // Because depth is innermost, the input splits into consecutive rows of length values that all
  // share the statistics. For example, for 2x2x2x3 per depth, length 3 gives 8 rows. Per element,
  // length 12 gives 2 rows.
  const int64_t length = mean.count();  // not 0: the input has elements
  TARVEX_SELECTED_KERNEL_COPY(kBatchNormalizationKernels)
      .normalize_rows(input.data(), mean.data(), multiplier.data(), offset.data(),
                      input.count() / length, length, output->data());
}

int BatchNormalizationOp::EstimateCost(const std::vector<GenericTensor*>& in,
                                       const std::vector<GenericTensor*>&) {
  CHECK(in.size() >= 1);  // only the input's size counts
  // The count is cast to uint32_t before the multiply, so large counts wrap rather than overflow a
  // signed int. For example, 2x3x4x5 gives 120 elements and 360.
  return static_cast<int>(3u * static_cast<uint32_t>(in[0]->Get<float>()->count()));
}

}  // namespace tarvex
}  // namespace okalune
