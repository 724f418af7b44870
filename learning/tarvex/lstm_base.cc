// The "LSTM" layer. For a batch of one (the engine's tagger, once per character) the step is
// one pass over the weights, cells updated as their gate rows come in; larger batches use
// Eigen's blocked product. The exponential is Eigen's algorithm, on whole vectors of cells.

#include "learning/tarvex/lstm_base.h"

#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Eigen/Core"
#include "base/logging.h"
#include "learning/tarvex/lstm_kernels.h"
#include "learning/tarvex/registry.h"
#include "learning/tarvex/tensor_storage.h"

namespace okalune {
namespace tarvex {
namespace {

constexpr int kGates = kLstmGates;

// The kernels of the selected instruction set (instruction_sets.h).
const LstmKernels& Kernels() { return TARVEX_SELECTED_KERNEL_COPY(kLstmKernels); }

// height x width x depth: the length of each vector of a batch, the columns of a matrix.
int64_t VectorLength(const TensorStorage<float>& t) {
  return static_cast<int64_t>(t.height()) * t.width() * t.depth();
}

}  // namespace

TARVEX_REGISTER_TENSOR_OP("LSTM", NewTensorOp<LSTMOp>);

LSTMOp::LSTMOp(const OperatorProto& proto) : TensorOp(proto), clip_lstm_c_(0) {
  if (proto.HasExtension(LSTMParam::ext)) {
    clip_lstm_c_ = proto.GetExtension(LSTMParam::ext).clip_lstm_c();
    CHECK(clip_lstm_c_ > 0) << "clip_lstm_c should be positive if set.";
  }
}

namespace {

using ConstMatrixMap = Eigen::Map<const Eigen::MatrixXf>;

// Ends the process unless input `index` (`name`) is a rows x columns matrix.
void CheckMatrix(const TensorStorage<float>& matrix, int index, const char* name, int64_t rows,
                 int64_t columns) {
  CHECK(matrix.batch() == rows && VectorLength(matrix) == columns)
      << "LSTM input " << index << " (" << name << ") is " << matrix.batch() << " x "
      << VectorLength(matrix) << ", the layer needs " << rows << " x " << columns;
}

// Ends the process unless input `index` (`name`) holds at least `length` values.
void CheckVector(const TensorStorage<float>& vector, int index, const char* name, int64_t length) {
  CHECK(vector.count() >= length) << "LSTM input " << index << " (" << name << ") has "
                                  << vector.count() << " values, the layer reads " << length;
}

// out (rows x batch, column-major) = wa^T a + wb^T b + bias with Eigen's blocked product; the
// weights are row-major, a and b hold `batch` vectors of na and nb values.
void AffineBatch(const float* wa, const float* a, int na, const float* wb, const float* b, int nb,
                 const float* bias, int rows, int batch, float* out) {
  Eigen::Map<Eigen::MatrixXf> result(out, rows, batch);
  result.noalias() = ConstMatrixMap(wa, na, rows).transpose() * ConstMatrixMap(a, na, batch);
  if (nb > 0) {
    result.noalias() += ConstMatrixMap(wb, nb, rows).transpose() * ConstMatrixMap(b, nb, batch);
  }
  result.colwise() += Eigen::Map<const Eigen::VectorXf>(bias, rows);
}

}  // namespace

void LSTMOp::Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) {
  CHECK(in.size() >= 18) << "LSTM has " << in.size() << " inputs, needs 18 (20 with a projection)";
  CHECK(out->size() >= 2) << "LSTM has " << out->size()
                          << " outputs, needs the hidden and the cell state";
  const TensorStorage<float>& x = *in[0]->Get<float>();
  TensorStorage<float>& h = *(*out)[0]->GetMutable<float>();
  TensorStorage<float>& c = *(*out)[1]->GetMutable<float>();
  const TensorStorage<float>* t[20] = {};
  for (int i = 3; i < 18; ++i) t[i] = in[i]->Get<float>();
  const bool projection = in.size() == 20;
  if (projection) {
    t[18] = in[18]->Get<float>();
    t[19] = in[19]->Get<float>();
  }

  // Every relation the step relies on, before anything is written.
  const int batch = x.batch();
  const int64_t inputs = VectorLength(x);
  const int64_t cells = VectorLength(c);
  const int64_t hidden = VectorLength(h);
  CHECK(h.batch() == batch) << "LSTM hidden state (output 0) has batch " << h.batch()
                            << ", the input " << batch;
  CHECK(c.batch() == batch) << "LSTM cell state (output 1) has batch " << c.batch()
                            << ", the input " << batch;
  if (!projection) {
    CHECK(hidden == cells) << "LSTM without projection: the hidden state (output 0) has " << hidden
                           << " values, the cell state (output 1) " << cells;
  }
  enum Kind { kInputWeights, kRecurrentWeights, kPerCell };
  static const struct {
    int index;
    const char* name;
    Kind kind;
  } kGateInputs[] = {
      {3, "W_xi", kInputWeights},      {4, "b_i", kPerCell},
      {5, "W_hi", kRecurrentWeights},  {6, "p_i", kPerCell},
      {7, "W_xf", kInputWeights},      {8, "b_f", kPerCell},
      {9, "W_hf", kRecurrentWeights},  {10, "p_f", kPerCell},
      {11, "W_xg", kInputWeights},     {12, "b_g", kPerCell},
      {13, "W_hg", kRecurrentWeights}, {14, "W_xo", kInputWeights},
      {15, "b_o", kPerCell},           {16, "W_ho", kRecurrentWeights},
      {17, "p_o", kPerCell},
  };
  for (const auto& input : kGateInputs) {
    const TensorStorage<float>& tensor = *t[input.index];
    switch (input.kind) {
      case kInputWeights:
        CheckMatrix(tensor, input.index, input.name, cells, inputs);
        break;
      case kRecurrentWeights:
        CheckMatrix(tensor, input.index, input.name, cells, hidden);
        break;
      case kPerCell:
        CheckVector(tensor, input.index, input.name, cells);
        break;
    }
  }
  if (projection) {
    CheckMatrix(*t[18], 18, "W_p", hidden, cells);
    CheckVector(*t[19], 19, "b_p", hidden);
  }
  if (batch == 0) return;

  // From here on every length fits an int: each is at most the element count of a tensor.
  const int B = batch;
  const int F = static_cast<int>(inputs);
  const int N = static_cast<int>(cells);
  const int H = static_cast<int>(hidden);
  const LstmKernels& kernels = Kernels();
  auto data = [&t](int index) { return t[index]->data(); };
  CellStep step = {};
  step.inputs = F;
  step.hidden = H;
  static const int kGateFirstInput[kGates] = {3, 7, 11, 14};
  for (int gate = 0; gate < kGates; ++gate) {
    // Input weights, bias and recurrent weights are inputs first, first + 1 and first + 2.
    step.w_x[gate] = data(kGateFirstInput[gate]);
    step.bias[gate] = data(kGateFirstInput[gate] + 1);
    step.w_h[gate] = data(kGateFirstInput[gate] + 2);
  }
  step.p_i = data(6);
  step.p_f = data(10);
  step.p_o = data(17);
  step.cells = N;
  step.clip = clip_lstm_c_;

  // m = o * tanh(c_new) for every sequence (16-byte aligned); h is read by every product, so
  // it is overwritten only once they are all done.
  Eigen::ArrayXf& m = cell_outputs_;
  m.resize(static_cast<Eigen::Index>(B) * N);  // keeps the buffer when the size is unchanged
  if (B == 1) {
    step.x = x.data();
    step.h = h.data();
    kernels.step_cells(step, c.data(), m.data());
  } else {
    // The gates' products for the whole batch with Eigen's blocked product, then the cells.
    Eigen::ArrayXf pre(static_cast<Eigen::Index>(kGates) * B * N);
    for (int gate = 0; gate < kGates; ++gate) {
      AffineBatch(step.w_x[gate], x.data(), F, step.w_h[gate], h.data(), H, step.bias[gate], N, B,
                  pre.data() + static_cast<Eigen::Index>(gate) * B * N);
    }
    for (int b = 0; b < B; ++b) {
      const float* gate_pre[kGates];
      for (int gate = 0; gate < kGates; ++gate)
        gate_pre[gate] = pre.data() + (static_cast<Eigen::Index>(gate) * B + b) * N;
      kernels.update_cells_from(step, gate_pre, c.data() + static_cast<Eigen::Index>(b) * N,
                                m.data() + static_cast<Eigen::Index>(b) * N);
    }
  }

  if (!projection) {
    std::copy(m.data(), m.data() + m.size(), h.data());
  } else if (B == 1) {
    kernels.affine_rows(data(18), m.data(), N, nullptr, nullptr, 0, data(19), H, h.data());
  } else {
    AffineBatch(data(18), m.data(), N, nullptr, nullptr, 0, data(19), H, B, h.data());
  }
}

}  // namespace tarvex
}  // namespace okalune
