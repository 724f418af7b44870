/*
 * Default bodies of TensorOp's optional hooks: zero cost, no value ranges, no per-channel ranges
 * and nothing to switch, plus a debug name built from the proto's operator type.
 */
#include "learning/tarvex/tensor_op.h"

namespace okalune {
namespace tarvex {

int TensorOp::EstimateCost(const std::vector<GenericTensor*>&, const std::vector<GenericTensor*>&) {
  return 0;
}

bool TensorOp::GetMinMax(std::vector<float>*, std::vector<float>*, std::vector<float>*,
                         std::vector<float>*) {
  return false;
}

void TensorOp::EnableSlicedRanges(bool) {}

bool TensorOp::GetSlicedRanges(TensorStorage<float>*) { return false; }

std::string TensorOp::DebugName() const { return "Operator '" + proto_.type() + "'"; }

}  // namespace tarvex
}  // namespace okalune
