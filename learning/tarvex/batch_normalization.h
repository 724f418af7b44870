// The "BatchNormalization" layer: inference-time batch normalisation with the statistics
// given as input tensors, every element x becoming (x - mean) * multiplier + offset.
//
// Threads: an operator belongs to one compute context and is run by the thread using that context
// (compute_context.h), one call at a time.
#ifndef LEARNING_TARVEX_BATCH_NORMALIZATION_H_
#define LEARNING_TARVEX_BATCH_NORMALIZATION_H_

#include <vector>

#include "learning/tarvex/tarvex.pb.h"
#include "learning/tarvex/tensor.h"
#include "learning/tarvex/tensor_op.h"

namespace okalune {
namespace tarvex {

// Inputs: the input, the mean, the multiplier and the offset; the three statistics have one
// shape, and hold one value per depth channel (per_depth) or one per element of a batch item
// (height x width x depth). Output 0 has the input's shape; its element k of a row of
// statistics is fma(in[k] - mean[k], multiplier[k], offset[k]): the difference rounded, then
// the product and the offset rounded once. Exactly four inputs and one output (fatal
// otherwise, before anything is read).
class BatchNormalizationOp : public TensorOp {
 public:
  // per_depth from BatchNormalizationParam (false without the extension).
  explicit BatchNormalizationOp(const OperatorProto& proto);

  void Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) override;

  // 3 x the element count of in[0], in wrapping 32-bit arithmetic; fatal when in is empty.
  int EstimateCost(const std::vector<GenericTensor*>& in,
                   const std::vector<GenericTensor*>& out) override;

 private:
  bool per_depth_;
};

}  // namespace tarvex
}  // namespace okalune

#endif  // LEARNING_TARVEX_BATCH_NORMALIZATION_H_
