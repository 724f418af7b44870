// The "LSTM" layer. For a batch of one (the engine's tagger, once per character) the step is
// one pass over the weights laid out for it, eight cells' four gates at a time, the cells
// updated a few groups at a time as their sums complete; larger batches use Eigen's blocked
// product. The exponential is Eigen's algorithm, on whole vectors of cells.

#include "learning/tarvex/lstm_base.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "Eigen/Core"
#include "base/logging.h"
#include "learning/tarvex/compute_mode.h"
#include "learning/tarvex/lstm_kernels.h"
#include "learning/tarvex/parameter_tensor.h"
#include "learning/tarvex/registry.h"
#include "learning/tarvex/tensor_storage.h"

namespace okalune {
namespace tarvex {
namespace {

constexpr int kGates = kLstmGates;
constexpr int kGroupCells = kLstmGroupCells;

// The kernels of the selected instruction set (instruction_sets.h).
const LstmKernels& Kernels() { return TARVEX_SELECTED_KERNEL_COPY(kLstmKernels); }

// height x width x depth: the length of each vector of a batch, the columns of a matrix.
int64_t VectorLength(const TensorStorage<float>& t) {
  return static_cast<int64_t>(t.height()) * t.width() * t.depth();
}

}  // namespace

// The gate weights of one layer laid out for the fused batch-1 step (see lstm_kernels.cc):
// per group of kGroupCells cells, per column (F input columns, then H recurrent ones), the
// group's weights of the four gates. Half precision when every weight converts to half
// precision and back unchanged (the kernels widen the values exactly), float otherwise.
class PackedGateWeights : public DerivedData {
 public:
  // From the row-major weight matrices w_x[gate] (cells x inputs) and w_h[gate] (cells x
  // hidden).
  PackedGateWeights(const float* const* w_x, const float* const* w_h, int inputs, int hidden,
                    int cells)
      : inputs_(inputs), hidden_(hidden), cells_(cells) {
    half_ = true;
    for (int gate = 0; gate < kGates && half_; ++gate) {
      half_ = AllHalf(w_x[gate], int64_t{cells} * inputs) &&
              AllHalf(w_h[gate], int64_t{cells} * hidden);
    }
    const int columns = inputs + hidden;
    const int64_t count = int64_t{cells / kGroupCells} * kGroupCells * kGates * columns;
    const size_t bytes = static_cast<size_t>(count) * (half_ ? sizeof(uint16_t) : sizeof(float));
    // 64-byte aligned, so that no vector load straddles two cache lines.
    data_.reset(aligned_alloc(64, std::max<size_t>(64, (bytes + 63) / 64 * 64)));
    CHECK(data_ != nullptr) << "no memory for the LSTM layer's packed weights (" << bytes
                            << " bytes)";
    int64_t next = 0;
    for (int g = 0; g < cells / kGroupCells; ++g) {
      for (int k = 0; k < columns; ++k) {
        for (int gate = 0; gate < kGates; ++gate) {
          for (int i = 0; i < kGroupCells; ++i) {
            const int64_t row = int64_t{g} * kGroupCells + i;
            const float w =
                k < inputs ? w_x[gate][row * inputs + k] : w_h[gate][row * hidden + (k - inputs)];
            if (half_) {
              static_cast<uint16_t*>(data_.get())[next++] = FloatToHalf(w);
            } else {
              static_cast<float*>(data_.get())[next++] = w;
            }
          }
        }
      }
    }
  }

  bool Fits(int inputs, int hidden, int cells) const {
    return inputs == inputs_ && hidden == hidden_ && cells == cells_;
  }

  // Runs the step with the kernels' fused step of the stored precision.
  void Step(const LstmKernels& kernels, const CellStep& step, float* c, float* m) const {
    if (half_) {
      kernels.step_packed_half(step, static_cast<const uint16_t*>(data_.get()), c, m);
    } else {
      kernels.step_packed(step, static_cast<const float*>(data_.get()), c, m);
    }
  }

 private:
  struct Free {
    void operator()(void* p) const { free(p); }
  };

  static bool AllHalf(const float* values, int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
      const float back = HalfToFloat(FloatToHalf(values[i]));
      if (memcmp(&back, &values[i], sizeof(float)) != 0) return false;
    }
    return true;
  }

  int inputs_, hidden_, cells_;
  bool half_;
  std::unique_ptr<void, Free> data_;
};

TARVEX_REGISTER_TENSOR_OP("LSTM", NewTensorOp<LSTMOp>);

LSTMOp::LSTMOp(const OperatorProto& proto) : TensorOp(proto), clip_lstm_c_(0) {
  if (proto.HasExtension(LSTMParam::ext)) {
    clip_lstm_c_ = proto.GetExtension(LSTMParam::ext).clip_lstm_c();
    CHECK(clip_lstm_c_ > 0) << "clip_lstm_c should be positive if set.";
  }
}

LSTMOp::~LSTMOp() = default;

namespace {

// The gate weight inputs: W_x and W_h of each gate.
constexpr int kWeightInputs[2 * kGates] = {3, 5, 7, 9, 11, 13, 14, 16};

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

const PackedGateWeights& LSTMOp::PackedFor(const std::vector<GenericTensor*>& in) {
  // W_x and W_h of each gate, in the order of kWeightInputs.
  const float* weights[2 * kGates];
  for (int i = 0; i < 2 * kGates; ++i) weights[i] = in[kWeightInputs[i]]->Get<float>()->data();
  const float* const w_x[kGates] = {weights[0], weights[2], weights[4], weights[6]};
  const float* const w_h[kGates] = {weights[1], weights[3], weights[5], weights[7]};
  const int inputs = static_cast<int>(VectorLength(*in[0]->Get<float>()));
  const int cells = in[3]->Get<float>()->batch();
  const int hidden = static_cast<int>(VectorLength(*in[5]->Get<float>()));
  // The steps of a context after the first find the copy they used before.
  if (shared_packed_ != nullptr && shared_packed_->Fits(inputs, hidden, cells)) {
    bool same = true;
    for (int i = 0; i < 2 * kGates && same; ++i) {
      same = shared_packed_key_[2 * i] == in[kWeightInputs[i]] &&
             shared_packed_key_[2 * i + 1] == weights[i];
    }
    if (same) return *shared_packed_;
  }
  std::vector<const void*> key;
  bool parameters = true;
  for (int i = 0; i < 2 * kGates; ++i) {
    GenericTensor* tensor = in[kWeightInputs[i]];
    key.push_back(tensor);
    key.push_back(weights[i]);
    parameters = parameters && dynamic_cast<ParameterTensor*>(tensor) != nullptr;
  }
  if (!parameters) {
    // Weights that another operator or the caller may change between steps.
    step_packed_ = std::make_unique<PackedGateWeights>(w_x, w_h, inputs, hidden, cells);
    return *step_packed_;
  }
  std::shared_ptr<const DerivedData> derived =
      static_cast<ParameterTensor*>(in[3])->GetOrMakeDerived(key, [&] {
        return std::make_unique<PackedGateWeights>(w_x, w_h, inputs, hidden, cells);
      });
  shared_packed_ = std::static_pointer_cast<const PackedGateWeights>(derived);
  shared_packed_key_ = std::move(key);
  return *shared_packed_;
}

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
    if (g_use_reference_kernels.load(std::memory_order_relaxed)) {
      kernels.step_cells(step, c.data(), m.data());
    } else {
      PackedFor(in).Step(kernels, step, c.data(), m.data());
    }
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
