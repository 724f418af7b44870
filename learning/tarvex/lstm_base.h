// The "LSTM" layer: one time step of a long short-term memory layer with peephole connections,
// an optional projection of its output and an optional clip of its cell state.
//
// Threads: an operator belongs to one compute context and is run by the thread using that context
// (compute_context.h), one call at a time.
#ifndef LEARNING_TARVEX_LSTM_BASE_H_
#define LEARNING_TARVEX_LSTM_BASE_H_

#include <vector>

#include "learning/tarvex/tarvex.pb.h"
#include "learning/tarvex/tensor.h"
#include "learning/tarvex/tensor_op.h"

namespace okalune {
namespace tarvex {

// Inputs: 0 x (B vectors of F values); 3-6 W_xi (N x F), b_i (N), W_hi (N x H), p_i (N);
// 7-10 the same for the forget gate; 11-13 W_xg, b_g, W_hg for the cell input (no peephole);
// 14-17 W_xo, b_o, W_ho, p_o for the output gate, whose peephole sees the new cell state; with
// exactly 20 inputs, 18-19 the projection W_p (P x N) and b_p (P). Inputs 1 and 2 are not read.
// A matrix's rows are its batch, its columns height x width x depth; of a vector only the
// first values in storage order are read.
//
// Outputs: 0 the hidden state h (B x H, H = P with a projection, else N), 1 the cell state c
// (B x N). They hold the previous step's state when Compute starts (the graph's recurrent
// state tensors, kept by the compute context between runs) and are overwritten in place with
// the new state, never reshaped. Every shape relation above is checked before anything is
// written; a broken one ends the process.
class LSTMOp : public TensorOp {
 public:
  // Reads the cell clip from the LSTMParam extension when present; it must then be positive.
  explicit LSTMOp(const OperatorProto& proto);

  void Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) override;

 private:
  // Bound of the cell state after each update; 0 means no clipping.
  float clip_lstm_c_;
  // o * tanh(c_new) of the step, kept from one step to the next so that a step of the same
  // batch and cell count allocates nothing.
  Eigen::ArrayXf cell_outputs_;
};

}  // namespace tarvex
}  // namespace okalune

#endif  // LEARNING_TARVEX_LSTM_BASE_H_
