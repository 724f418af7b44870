// The LSTM layer against torch stepping the same weights over several steps (torch's LSTMCell
// and LSTM with proj_size where they apply, torch's own operations where the layer has
// peepholes, a projection bias or a cell clip), its saturation, and its checks.

#include "learning/tarvex/lstm_base.h"

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "learning/tarvex/compute_context.h"
#include "learning/tarvex/compute_graph.h"
#include "learning/tarvex/registry.h"
#include "learning/tarvex/test_kit.h"
#include "util/testing/python_oracle.h"

namespace okalune {
namespace tarvex {
namespace {

using test_kit::Bytes;
using test_kit::DrawValues;
using test_kit::Floats;
using test_kit::KernelChoice;
using test_kit::MakeTensor;
using test_kit::OpProto;
using test_kit::Pointers;
using test_kit::RunOnce;
using test_kit::Shape;
using test_kit::Values;

// One layer: its sizes, whether its peepholes are used (zero otherwise), its clip (0: none) and
// the number of steps run from a random initial state.
struct LstmCase {
  const char* name;
  int batch, inputs, cells, projection;  // projection 0: none
  bool peepholes, projection_bias;
  float clip;
  int steps;
  int extra_vector_values;  // biases and peepholes hold this many values beyond N (or P)
};

// The 18 or 20 inputs of a layer with random weights (inputs 1 and 2 left empty), and its
// initial state.
struct LstmLayer {
  std::vector<std::unique_ptr<GenericTensor>> in;
  std::unique_ptr<GenericTensor> h, c;
  std::vector<std::vector<float>> xs;  // one input per step
};

LstmLayer MakeLayer(const LstmCase& c, std::mt19937* rng) {
  const int n = c.cells;
  const int hidden = c.projection > 0 ? c.projection : n;
  const float scale = 1.5f / std::sqrt(static_cast<float>(c.inputs + hidden));
  LstmLayer layer;
  layer.in.resize(c.projection > 0 ? 20 : 18);
  auto matrix = [&](int rows, int columns) {
    return MakeTensor({rows, 1, 1, columns},
                      DrawValues(int64_t{rows} * columns, rng, -scale, scale));
  };
  auto vector = [&](int length, bool used) {
    std::vector<float> values = DrawValues(length + c.extra_vector_values, rng, -0.5f, 0.5f);
    if (!used) std::fill(values.begin(), values.end(), 0.0f);
    return MakeTensor({1, 1, 1, length + c.extra_vector_values}, values);
  };
  layer.in[0] = MakeTensor({c.batch, 1, 1, c.inputs});
  for (int gate_first : {3, 7, 11, 14}) {
    layer.in[gate_first] = matrix(n, c.inputs);
    layer.in[gate_first + 1] = vector(n, true);
    layer.in[gate_first + 2] = matrix(n, hidden);
  }
  layer.in[6] = vector(n, c.peepholes);
  layer.in[10] = vector(n, c.peepholes);
  layer.in[17] = vector(n, c.peepholes);
  if (c.projection > 0) {
    layer.in[18] = matrix(c.projection, n);
    layer.in[19] = vector(c.projection, c.projection_bias);
  }
  layer.h = MakeTensor({c.batch, 1, 1, hidden}, DrawValues(int64_t{c.batch} * hidden, rng, -1, 1));
  layer.c = MakeTensor({c.batch, 1, 1, n}, DrawValues(int64_t{c.batch} * n, rng, -2, 2));
  for (int s = 0; s < c.steps; ++s) {
    layer.xs.push_back(DrawValues(int64_t{c.batch} * c.inputs, rng, -2, 2));
  }
  return layer;
}

// Reads per case a header, the inputs of all steps, h0, c0 and inputs 3.. of the layer; writes
// per step h and c. Layers without peepholes, clip and projection bias step through torch's
// own LSTMCell (or LSTM with proj_size); the others through torch's operations.
const char kTorchLstm[] = R"PY(
import numpy as np, torch
torch.set_num_threads(1)
recs = read_records(sys.stdin.buffer.read())
def t(b): return torch.from_numpy(np.frombuffer(b, dtype='<f4').copy())
out, i = [], 0
with torch.no_grad():
  while i < len(recs):
    B, F, N, P, peep, pbias, steps, n_in = map(int, recs[i].split()[:8])
    clip = float(recs[i].split()[8])
    H = P if P else N
    xs, h, c = t(recs[i + 1]).reshape(steps, B, F), t(recs[i + 2]).reshape(B, H), t(recs[i + 3]).reshape(B, N)
    w = {k: t(recs[i + 4 + k - 3]) for k in range(3, n_in)}
    i += 4 + n_in - 3
    Wx = [w[k].reshape(N, F) for k in (3, 7, 11, 14)]
    Wh = [w[k].reshape(N, H) for k in (5, 9, 13, 16)]
    b = [w[k][:N] for k in (4, 8, 12, 15)]
    p = [w[k][:N] for k in (6, 10, 17)]
    if not peep and clip == 0 and not pbias:
      m = torch.nn.LSTM(F, N, proj_size=P) if P else torch.nn.LSTMCell(F, N)
      sfx = '_l0' if P else ''
      getattr(m, 'weight_ih' + sfx).copy_(torch.cat(Wx))
      getattr(m, 'weight_hh' + sfx).copy_(torch.cat(Wh))
      getattr(m, 'bias_ih' + sfx).copy_(torch.cat(b))
      getattr(m, 'bias_hh' + sfx).zero_()
      if P: m.weight_hr_l0.copy_(w[18].reshape(P, N))
      for s in range(steps):
        if P:
          _, (h, c) = m(xs[s][None], (h[None], c[None]))
          h, c = h[0], c[0]
        else:
          h, c = m(xs[s], (h, c))
        out += [h.numpy().tobytes(), c.numpy().tobytes()]
    else:
      for s in range(steps):
        x = xs[s]
        pre = [x @ Wx[g].T + h @ Wh[g].T + b[g] for g in range(4)]
        ig = torch.sigmoid(pre[0] + p[0] * c)
        fg = torch.sigmoid(pre[1] + p[1] * c)
        c = fg * c + ig * torch.tanh(pre[2])
        if clip: c = c.clamp(-clip, clip)
        og = torch.sigmoid(pre[3] + p[2] * c)
        h = og * torch.tanh(c)
        if P: h = h @ w[18].reshape(P, N).T + w[19][:P]
        out += [h.numpy().tobytes(), c.numpy().tobytes()]
write_records(out)
)PY";

const LstmCase kCases[] = {
    // name, batch, inputs, cells, projection, peepholes, projection bias, clip, steps, extra
    {"torch LSTMCell", 1, 5, 7, 0, false, false, 0, 4, 0},
    {"peepholes", 1, 6, 9, 0, true, false, 0, 4, 3},
    {"peepholes and clip", 1, 4, 5, 0, true, false, 0.3f, 5, 0},
    {"torch LSTM with proj_size", 1, 6, 10, 4, false, false, 0, 4, 0},
    {"projection bias, peepholes, clip", 1, 8, 12, 5, true, true, 0.8f, 4, 2},
    // Lengths around the vector widths: whole vectors, pairs and the scalar tails.
    {"wide, odd sizes", 1, 67, 131, 0, true, false, 0, 3, 0},
    {"engine-sized", 1, 64, 128, 0, true, false, 0, 3, 0},
    {"wide projection", 1, 37, 70, 19, true, true, 1.5f, 3, 0},
    // Batches of several sequences run through the blocked product.
    {"batch of 3", 3, 6, 9, 0, true, false, 0, 3, 1},
    {"batch of 3, torch LSTM with proj_size", 3, 7, 11, 6, false, false, 0, 3, 0},
    {"batch of 4, projection bias, clip", 4, 33, 20, 9, true, true, 0.5f, 3, 0},
};

TensorProto ToProto(const GenericTensor& tensor, const std::string& name) {
  TensorProto proto;
  tensor.Get<float>()->ToProto(&proto);
  proto.set_name(name);
  return proto;
}

// A graph of the one layer: input "x" (inputs 1 and 2 name it too, unread), its weights as
// inline parameters, and its outputs "h" and "c" as the graph's recurrent states, starting
// from the layer's initial state (batch 1).
ComputeGraphProto LayerGraph(const LstmLayer& layer, float clip) {
  ComputeGraphProto graph;
  graph.add_input("x");
  graph.add_output("h");
  graph.add_output("c");
  graph.set_parameter_source(ComputeGraphProto::INLINE);
  OperatorProto* op = graph.add_ops();
  *op = OpProto("LSTM");
  if (clip > 0) op->MutableExtension(LSTMParam::ext)->set_clip_lstm_c(clip);
  for (int k = 0; k < 3; ++k) op->add_input("x");
  for (size_t k = 3; k < layer.in.size(); ++k) {
    const std::string name = "w" + std::to_string(k);
    op->add_input(name);
    graph.add_parameter(name);
    *graph.add_parameter_tensors() = ToProto(*layer.in[k], name);
  }
  op->add_output("h");
  op->add_output("c");
  *graph.add_rnn_init_states() = ToProto(*layer.h, "h");
  *graph.add_rnn_init_states() = ToProto(*layer.c, "c");
  return graph;
}

std::vector<LstmLayer> MakeLayers() {
  std::mt19937 rng(20261214);
  std::vector<LstmLayer> layers;
  for (const LstmCase& c : kCases) layers.push_back(MakeLayer(c, &rng));
  return layers;
}

TEST(LSTMOp, StepsAsTorchDoesWithTheRecurrentStateInItsOutputs) {
  std::vector<LstmLayer> layers = MakeLayers();
  std::vector<std::string> records;
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const LstmCase& c = kCases[i];
    const LstmLayer& layer = layers[i];
    std::ostringstream header;
    header << c.batch << " " << c.inputs << " " << c.cells << " " << c.projection << " "
           << c.peepholes << " " << c.projection_bias << " " << c.steps << " " << layer.in.size()
           << " " << c.clip;
    records.push_back(header.str());
    std::vector<float> xs;
    for (const auto& x : layer.xs) xs.insert(xs.end(), x.begin(), x.end());
    records.push_back(Bytes(xs));
    records.push_back(Bytes(Values(*layer.h)));
    records.push_back(Bytes(Values(*layer.c)));
    for (size_t k = 3; k < layer.in.size(); ++k) records.push_back(Bytes(Values(*layer.in[k])));
  }
  const std::vector<std::string> expected = lumenta_test::SplitRecords(
      lumenta_test::RunPython(kTorchLstm, lumenta_test::JoinRecords(records)));
  size_t steps = 0;
  for (const LstmCase& c : kCases) steps += c.steps;
  ASSERT_EQ(expected.size(), 2 * steps);

  // The kernels of this CPU first, then the baseline copies that CPUs without AVX2 and FMA run.
  for (bool baseline : {false, true}) {
    KernelChoice choice(/*reference=*/false, baseline);
    layers = MakeLayers();
    size_t next = 0;
    for (size_t i = 0; i < std::size(kCases); ++i) {
      const LstmCase& c = kCases[i];
      LstmLayer& layer = layers[i];
      OperatorProto proto = OpProto("LSTM");
      if (c.clip > 0) proto.MutableExtension(LSTMParam::ext)->set_clip_lstm_c(c.clip);
      std::unique_ptr<TensorOp> op(CreateTensorOp(proto));
      std::vector<GenericTensor*> out = {layer.h.get(), layer.c.get()};
      for (int s = 0; s < c.steps; ++s) {
        SCOPED_TRACE(testing::Message()
                     << c.name << ", step " << s << (baseline ? ", baseline" : ""));
        TensorStorage<float>* x = layer.in[0]->Get<float>();
        std::copy(layer.xs[s].begin(), layer.xs[s].end(), x->data());
        const float* h_before = layer.h->Get<float>()->data();
        op->Compute(Pointers(layer.in), &out);
        // The state is updated where it is, never reshaped or moved.
        EXPECT_EQ(layer.h->Get<float>()->data(), h_before);
        const std::vector<float> want_h = Floats(expected[next++]);
        const std::vector<float> want_c = Floats(expected[next++]);
        const std::vector<float> h = Values(*layer.h);
        const std::vector<float> cell = Values(*layer.c);
        ASSERT_EQ(h.size(), want_h.size());
        ASSERT_EQ(cell.size(), want_c.size());
        // Float sums in another order over at most 200 terms, through 3 to 5 steps.
        for (size_t k = 0; k < h.size(); ++k) EXPECT_NEAR(h[k], want_h[k], 1e-5) << k;
        for (size_t k = 0; k < cell.size(); ++k) {
          EXPECT_NEAR(cell[k], want_c[k], 1e-5 * (1 + std::fabs(want_c[k]))) << k;
          if (c.clip > 0) {
            EXPECT_LE(std::fabs(cell[k]), c.clip);
          }
        }
      }
    }
  }

  // The same steps through a compute context of a graph, whose recurrent state tensors carry h
  // and c from one run to the next; a second context starts again from the initial state.
  layers = MakeLayers();
  size_t next = 0;
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const LstmCase& c = kCases[i];
    if (c.batch != 1) {
      next += 2 * c.steps;
      continue;
    }
    ComputeGraph graph(LayerGraph(layers[i], c.clip));
    std::unique_ptr<ComputeContext> context = graph.CreateContext();
    std::unique_ptr<ComputeContext> fresh = graph.CreateContext();
    for (int s = 0; s < c.steps; ++s) {
      SCOPED_TRACE(testing::Message() << c.name << ", step " << s << " in a compute context");
      GenericTensor x(std::make_unique<TensorStorage<float>>(1, 1, 1, c.inputs));
      std::copy(layers[i].xs[s].begin(), layers[i].xs[s].end(), x.Get<float>()->data());
      context->ComputeWithTensor({&x});
      const std::vector<float> want_h = Floats(expected[next++]);
      const std::vector<float> want_c = Floats(expected[next++]);
      const std::vector<float> h = Values(*context->GetOutput(0));
      const std::vector<float> cell = Values(*context->GetOutput(1));
      ASSERT_EQ(h.size(), want_h.size());
      ASSERT_EQ(cell.size(), want_c.size());
      for (size_t k = 0; k < h.size(); ++k) EXPECT_NEAR(h[k], want_h[k], 1e-5) << k;
      for (size_t k = 0; k < cell.size(); ++k) {
        EXPECT_NEAR(cell[k], want_c[k], 1e-5 * (1 + std::fabs(want_c[k]))) << k;
      }
      if (s == 0) {
        fresh->ComputeWithTensor({&x});
        EXPECT_EQ(Values(*fresh->GetOutput(0)), h);
      }
    }
  }
}

// A one-step layer of 9 cells, one input and no projection whose weights are all `weight`.
LstmLayer UniformLayer(float weight, float x, int num_inputs = 18) {
  LstmLayer layer;
  layer.in.resize(num_inputs);
  layer.in[0] = MakeTensor({1, 1, 1, 1}, {x});
  for (int k = 3; k < 18; ++k) {
    const bool recurrent = k == 5 || k == 9 || k == 13 || k == 16;
    layer.in[k] = MakeTensor({9, 1, 1, recurrent ? 9 : 1}, {});
    TensorStorage<float>* t = layer.in[k]->Get<float>();
    std::fill(t->data(), t->data() + t->count(), weight);
  }
  layer.h = MakeTensor({1, 1, 1, 9});
  layer.c = MakeTensor({1, 1, 1, 9});
  return layer;
}

TEST(LSTMOp, ZeroWeightsKeepAZeroStateAtZero) {
  LstmLayer layer = UniformLayer(0, 3);
  std::vector<GenericTensor*> out = {layer.h.get(), layer.c.get()};
  std::unique_ptr<TensorOp> op(CreateTensorOp(OpProto("LSTM")));
  for (int step = 0; step < 2; ++step) {
    op->Compute(Pointers(layer.in), &out);
    EXPECT_EQ(Values(*layer.h), std::vector<float>(9, 0.0f));
    EXPECT_EQ(Values(*layer.c), std::vector<float>(9, 0.0f));
  }
}

TEST(LSTMOp, GatesSaturateWithoutNaN) {
  // Pre-activations of +-1e4 make every gate 0 or 1 and tanh exactly +-1: the cell becomes
  // exactly tanh(g) = +-1 and the hidden state o * tanh(1).
  for (float x : {1e4f, -1e4f}) {
    LstmLayer layer = UniformLayer(1, x);
    // The forget gate closes whatever the sign of x: its input weights follow x's sign
    // negatively.
    std::fill_n(layer.in[7]->Get<float>()->data(), 9, -x);
    std::fill_n(layer.in[8]->Get<float>()->data(), 9, 0.0f);
    std::fill_n(layer.in[3]->Get<float>()->data(), 9, x);   // input gate opens
    std::fill_n(layer.in[14]->Get<float>()->data(), 9, x);  // output gate opens
    std::vector<GenericTensor*> out = {layer.h.get(), layer.c.get()};
    RunOnce(OpProto("LSTM"), Pointers(layer.in), &out);
    const float sign = x > 0 ? 1 : -1;
    EXPECT_EQ(Values(*layer.c), std::vector<float>(9, sign)) << x;
    for (float h : Values(*layer.h)) EXPECT_FLOAT_EQ(h, std::tanh(sign)) << x;
  }
}

TEST(LSTMOp, ReadsNeitherInputsOneAndTwoNorInputsBeyond17WithoutTwentyInputs) {
  LstmLayer eighteen = UniformLayer(0.1f, 0.5f);
  LstmLayer nineteen = UniformLayer(0.1f, 0.5f, 19);
  nineteen.in[1] = MakeTensor({5, 5, 5, 5});
  nineteen.in[2] = std::make_unique<GenericTensor>();  // no storage at all
  nineteen.in[18] = std::make_unique<GenericTensor>();
  std::vector<GenericTensor*> out18 = {eighteen.h.get(), eighteen.c.get()};
  std::vector<GenericTensor*> out19 = {nineteen.h.get(), nineteen.c.get()};
  RunOnce(OpProto("LSTM"), Pointers(eighteen.in), &out18);
  RunOnce(OpProto("LSTM"), Pointers(nineteen.in), &out19);
  EXPECT_EQ(Values(*nineteen.h), Values(*eighteen.h));
  EXPECT_EQ(Values(*nineteen.c), Values(*eighteen.c));
}

TEST(LSTMOpDeathTest, ClipMustBePositiveWhenTheParameterIsPresent) {
  const char kText[] =
      "lstm_base\\.cc:[0-9]+ Check failed: clip_lstm_c_ > 0 clip_lstm_c should be positive if "
      "set\\.";
  for (float clip : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    OperatorProto proto = OpProto("LSTM");
    proto.MutableExtension(LSTMParam::ext)->set_clip_lstm_c(clip);
    EXPECT_DEATH(CreateTensorOp(proto), kText) << clip;
  }
  OperatorProto unset = OpProto("LSTM");
  unset.MutableExtension(LSTMParam::ext)->set_extra2("x");
  EXPECT_DEATH(CreateTensorOp(unset), kText);
}

TEST(LSTMOpDeathTest, ChecksEveryShapeItReliesOnBeforeWriting) {
  struct Broken {
    const char* what;
    void (*breaks)(LstmLayer*, std::vector<GenericTensor*>* out);
    const char* expected;
  };
  const Broken kBroken[] = {
      {"17 inputs", [](LstmLayer* l, std::vector<GenericTensor*>*) { l->in.resize(17); },
       "Check failed: in\\.size\\(\\) >= 18 LSTM has 17 inputs"},
      {"one output", [](LstmLayer*, std::vector<GenericTensor*>* out) { out->resize(1); },
       "Check failed: out->size\\(\\) >= 2 LSTM has 1 outputs"},
      {"no input",
       [](LstmLayer* l, std::vector<GenericTensor*>*) {
         l->in[0] = std::make_unique<GenericTensor>();
       },
       "Tensor not initialized"},
      {"W_xi rows",
       [](LstmLayer* l, std::vector<GenericTensor*>*) {
         l->in[3] = MakeTensor({8, 1, 1, 1});
       },
       "Check failed: matrix\\.batch\\(\\) == rows && VectorLength\\(matrix\\) == columns LSTM "
       "input 3 \\(W_xi\\) is 8 x 1, the layer needs 9 x 1"},
      {"W_ho columns",
       [](LstmLayer* l, std::vector<GenericTensor*>*) {
         l->in[16] = MakeTensor({9, 1, 2, 4});
       },
       "LSTM input 16 \\(W_ho\\) is 9 x 8, the layer needs 9 x 9"},
      {"b_f short",
       [](LstmLayer* l, std::vector<GenericTensor*>*) {
         l->in[8] = MakeTensor({1, 1, 1, 8});
       },
       "Check failed: vector\\.count\\(\\) >= length LSTM input 8 \\(b_f\\) has 8 values, the "
       "layer reads 9"},
      {"p_o short",
       [](LstmLayer* l, std::vector<GenericTensor*>*) {
         l->in[17] = MakeTensor({1, 1, 1, 0});
       },
       "LSTM input 17 \\(p_o\\) has 0 values, the layer reads 9"},
      {"state batch",
       [](LstmLayer* l, std::vector<GenericTensor*>* out) {
         l->c = MakeTensor({2, 1, 1, 9});
         (*out)[1] = l->c.get();
       },
       "Check failed: c\\.batch\\(\\) == batch LSTM cell state \\(output 1\\) has batch 2, the "
       "input 1"},
      {"empty state",
       [](LstmLayer* l, std::vector<GenericTensor*>* out) {
         l->h = std::make_unique<GenericTensor>();
         (*out)[0] = l->h.get();
       },
       "Check failed: h\\.batch\\(\\) == batch LSTM hidden state \\(output 0\\) has batch 0"},
      {"hidden size",
       [](LstmLayer* l, std::vector<GenericTensor*>* out) {
         l->h = MakeTensor({1, 1, 1, 7});
         (*out)[0] = l->h.get();
       },
       "Check failed: hidden == cells LSTM without projection: the hidden state \\(output 0\\) "
       "has 7 values, the cell state \\(output 1\\) 9"},
      {"W_p columns",
       [](LstmLayer* l, std::vector<GenericTensor*>*) {
         l->in.resize(20);
         l->in[18] = MakeTensor({9, 1, 1, 3});
         l->in[19] = MakeTensor({1, 1, 1, 9});
       },
       "LSTM input 18 \\(W_p\\) is 9 x 3, the layer needs 9 x 9"},
      {"b_p short",
       [](LstmLayer* l, std::vector<GenericTensor*>*) {
         l->in.resize(20);
         l->in[18] = MakeTensor({9, 1, 1, 9});
         l->in[19] = MakeTensor({1, 1, 1, 2});
       },
       "LSTM input 19 \\(b_p\\) has 2 values, the layer reads 9"},
  };
  for (const Broken& b : kBroken) {
    LstmLayer layer = UniformLayer(0.25f, 1);
    std::vector<GenericTensor*> out = {layer.h.get(), layer.c.get()};
    b.breaks(&layer, &out);
    EXPECT_DEATH(RunOnce(OpProto("LSTM"), Pointers(layer.in), &out), b.expected) << b.what;
  }
}

}  // namespace
}  // namespace tarvex
}  // namespace okalune
