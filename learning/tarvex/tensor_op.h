// TensorOp: the base class of every layer operator. One operator object per operator of a
// compute context, created from its OperatorProto through the operator registry
// (registry.h) and deleted with the context.
//
// Threads: an operator belongs to one compute context and is run by the thread using that context
// (compute_context.h), one call at a time. Operators read the process-wide compute settings
// (compute_mode.h), which are atomic.
#ifndef LEARNING_TARVEX_TENSOR_OP_H_
#define LEARNING_TARVEX_TENSOR_OP_H_

#include <string>
#include <vector>

#include "learning/tarvex/tarvex.pb.h"
#include "learning/tarvex/tensor.h"

namespace okalune {
namespace tarvex {

// An operator keeps its own copy of the OperatorProto it was made from; subclasses read their
// parameter extension from it in their constructor and stop the process there when they
// cannot accept it.
class TensorOp {
 public:
  explicit TensorOp(const OperatorProto& proto) : proto_(proto) {}
  virtual ~TensorOp() = default;

  TensorOp(const TensorOp&) = delete;
  TensorOp& operator=(const TensorOp&) = delete;

  // Runs the layer on the input tensors and writes the output tensors. An output without
  // storage, or with one that is not float, receives a new float storage
  // (GenericTensor::GetMutable) before it is written; an existing float storage is reshaped
  // and reused. Operators keep no pointers into tensors from one run to the next.
  virtual void Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) = 0;

  // An estimate of the arithmetic cost of one run from the tensor shapes; 0 here.
  virtual int EstimateCost(const std::vector<GenericTensor*>& in,
                           const std::vector<GenericTensor*>& out);

  // True when the operator has value ranges for its inputs and outputs; the four lists are
  // then replaced by them. Here: false, the lists untouched.
  virtual bool GetMinMax(std::vector<float>* input_mins, std::vector<float>* input_maxs,
                         std::vector<float>* output_mins, std::vector<float>* output_maxs);

  // Switches per-output-channel range measurement on or off around one Compute. Here:
  // nothing.
  virtual void EnableSlicedRanges(bool enable);

  // When the operator holds a per-output-channel range table (one row of four floats per
  // channel, rows counted by the batch dimension), resizes *out to it, copies it and returns
  // true. Here: false, *out untouched.
  virtual bool GetSlicedRanges(TensorStorage<float>* out);

  // "Operator '<type>'".
  std::string DebugName() const;

  const OperatorProto& proto() const { return proto_; }

 protected:
  OperatorProto proto_;
};

// Makes a new operator from proto; the caller owns it. Never returns null.
using TensorOpCreator = TensorOp* (*)(const OperatorProto& proto);

}  // namespace tarvex
}  // namespace okalune

#endif  // LEARNING_TARVEX_TENSOR_OP_H_
