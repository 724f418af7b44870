// Softmax and L2 normalisation; local response normalisation and depthwise max.
#include <string.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "Eigen/Core"

#include "gtest/gtest.h"
#include "learning/tarvex/core_tensor_op.h"
#include "learning/tarvex/registry.h"
#include "learning/tarvex/test_kit.h"
#include "util/testing/literal_pattern.h"

namespace okalune {
namespace tarvex {
namespace {

using lumenta_test::Literal;
using test_kit::ExpectNear;
using test_kit::MakeTensor;
using test_kit::OpProto;
using test_kit::PythonReference;
using test_kit::RandomValues;
using test_kit::RefCase;
using test_kit::RunOne;
using test_kit::RunOnShapes;
using test_kit::Shape;
using test_kit::ShapeOf;
using test_kit::Values;

// Tests softmax, L2 normalisation, local response normalisation and depthwise max, which each
// rescale or reduce values along depth. Each operator is checked on hand-worked cases and, where a
// formula allows, against numpy or torch references that PythonReference evaluates once before the
// C++ runs. Most tests run the operator twice: into a fresh output, then in place with the input
// as its own output, compared at the same tolerance or exactly. Softmax is also held bit for bit
// against HeapSoftmax, an Eigen version of its passes. A final death table matches the check text
// each invalid proto or shape must print.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// beta scales the max-shifted inputs before exp, as in the reference script: exp(beta*(x - max)),
// normalised over depth.
OperatorProto Softmax(float beta) {
  OperatorProto proto = OpProto("SoftmaxActivation");
  proto.MutableExtension(SoftmaxActivationParam::ext)->set_beta(beta);
  return proto;
}

// {1,2,3} gives exp(-2), exp(-1), exp(0) = 0.1353, 0.3679, 1, summing to 1.5032, hence 0.0900,
// 0.2447, 0.6652; 1001 to 1003 give the same because the column maximum is subtracted; beta 2
// gives exp(-4), exp(-2), 1, hence 0.0159, 0.1173, 0.8668.
TEST(SoftmaxTest, ValuesOfTheFormula) {
  // An extension without its field, like no extension, means beta 1.
  OperatorProto unset = OpProto("SoftmaxActivation");
  unset.MutableExtension(SoftmaxActivationParam::ext);
  // tol is handed to ExpectNear; the cases with 0 list values the formula gives exactly, such as 1
  // at depth 1 and 0.25 for four equal exponents.
  struct Case {
    OperatorProto proto;
    Shape shape;
    std::vector<float> in, want;
    double tol;
  } cases[] = {
      {OpProto("SoftmaxActivation"),
       {1, 1, 1, 3},
       {1, 2, 3},
       {0.0900306f, 0.2447285f, 0.6652410f},
       1e-7},
      {unset, {1, 1, 1, 3}, {1001, 1002, 1003}, {0.0900306f, 0.2447285f, 0.6652410f}, 1e-7},
      {Softmax(2), {1, 1, 1, 3}, {1, 2, 3}, {0.0158762f, 0.1173104f, 0.8668133f}, 1e-7},
      {Softmax(0),
       {1, 1, 2, 4},
       {1, 5, -3, 2, 0, 0, 0, 0},
       {.25f, .25f, .25f, .25f, .25f, .25f, .25f, .25f},
       0},
      // Depth 1 gives 1; an all-zero column the uniform distribution (no guard needed).
      {Softmax(1), {1, 1, 3, 1}, {-7, 0, 1e30f}, {1, 1, 1}, 0},
      {Softmax(1), {1, 2, 1, 2}, {0, 0, 3, 3}, {.5f, .5f, .5f, .5f}, 0},
      // A NaN makes its whole column NaN, and only its column.
      {Softmax(1), {1, 1, 2, 2}, {kNaN, 1, 1, 1}, {kNaN, kNaN, .5f, .5f}, 0},
      {Softmax(1), {0, 3, 3, 3}, {}, {}, 0},
      {Softmax(1), {2, 3, 3, 0}, {}, {}, 0},
  };
  // Each case runs into a fresh output, whose shape must equal the input's, empty shapes included.
  for (const Case& c : cases) {
    auto in = MakeTensor(c.shape, c.in);
    auto out = RunOne(c.proto, *in);
    EXPECT_EQ(ShapeOf(*out), c.shape);
    ExpectNear(Values(*out), c.want, c.tol, 0, "softmax");
  }
}

// The passes of the many-position softmax, with their per-position values on the heap: what a
// single position computed before it got its own path, kept here as that path's reference.
std::vector<float> HeapSoftmax(const std::vector<float>& in, int depth, float beta) {
  // In a column-major map each column is one position's depth values, so depth must be nonzero and
  // must divide the input size.
  const Eigen::Map<const Eigen::MatrixXf> x(in.data(), depth, in.size() / depth);
  std::vector<float> out(in.size());
  Eigen::Map<Eigen::MatrixXf> y(out.data(), x.rows(), x.cols());
  const Eigen::RowVectorXf max = x.colwise().maxCoeff();
  // After the shift, each column's largest finite element becomes 0, so exp stays at most 1; beta
  // is applied after the shift.
  y = (x.rowwise() - max) * beta;
  y.array() = y.array().exp();
  // One reciprocal per column multiplies every element instead of dividing each one, and the
  // operator must round the same way to pass the memcmp below.
  const Eigen::RowVectorXf reciprocal = y.colwise().sum().cwiseInverse();
  y.array().rowwise() *= reciprocal.array();
  return out;
}

TEST(SoftmaxTest, OnePositionIsBitForBitTheHeapPasses) {
  // Depths around the vector widths (4 and 8 lanes) and the tagger's six labels, values from
  // tiny to overflowing exponentials, NaN and infinities.
  const float kInf = std::numeric_limits<float>::infinity();
  // Two random vectors for each depth from 1 to 40, one narrow and one wide; with beta 3 the wide
  // range shifts exponents down to about -540, where exp underflows to 0.
  std::vector<std::vector<float>> inputs;
  for (int depth = 1; depth <= 40; ++depth) {
    inputs.push_back(RandomValues(depth, 100 + depth, -6, 6));
    inputs.push_back(RandomValues(depth, 200 + depth, -90, 90));
  }
  inputs.push_back({1e30f, -1e30f, 0, 3});
  inputs.push_back({kInf, 1, 2, 3, 4, 5});
  inputs.push_back({-kInf, 1, 2, 3, 4, 5, 6, 7, 8});
  inputs.push_back({1, kNaN, 2});
  for (const std::vector<float>& in : inputs) {
    const int depth = static_cast<int>(in.size());
    for (float beta : {1.0f, 0.37f, 3.0f}) {
      const std::vector<float> want = HeapSoftmax(in, depth, beta);
      const Shape shape = {1, 1, 1, depth};
      // fresh writes to a new tensor; self is computed in place, with the input also the output.
      auto fresh = RunOne(Softmax(beta), *MakeTensor(shape, in));
      // In place as well: the output is the input.
      auto self = MakeTensor(shape, in);
      std::vector<GenericTensor*> out = {self.get()};
      std::unique_ptr<TensorOp> op(CreateTensorOp(Softmax(beta)));
      op->Compute({self.get()}, &out);
      for (const auto* got : {fresh.get(), self.get()}) {
        const std::vector<float> values = Values(*got);
        ASSERT_EQ(values.size(), want.size());
        // memcmp compares bit patterns, so NaN results must match exactly, which == on floats
        // never accepts.
        EXPECT_EQ(memcmp(values.data(), want.data(), want.size() * sizeof(float)), 0)
            << "depth " << depth << " beta " << beta;
      }
    }
  }
}

// {3,4} has norm 5, giving 0.6 and 0.8; at depth 1 each element is divided by its own absolute
// value, so -2 gives -1 and 0 gives 0/0.
TEST(L2NormalizationTest, ValuesOfTheFormula) {
  struct Case {
    Shape shape;
    std::vector<float> in, want;
  } cases[] = {
      {{1, 1, 1, 2}, {3, 4}, {0.6f, 0.8f}},
      {{1, 1, 1, 3}, {1, 2, 2}, {1.0f / 3, 2.0f / 3, 2.0f / 3}},
      {{1, 1, 3, 1}, {-2, 5, 0}, {-1, 1, kNaN}},
      // An all-zero column is 0/0: NaN in every element of that column, as the model asks.
      {{1, 2, 1, 2}, {0, 0, 0, -7}, {kNaN, kNaN, 0, -1}},
      {{0, 1, 1, 4}, {}, {}},
  };
  for (const Case& c : cases) {
    auto in = MakeTensor(c.shape, c.in);
    auto out = RunOne(OpProto("L2Normalization"), *in);
    EXPECT_EQ(ShapeOf(*out), c.shape);
    ExpectNear(Values(*out), c.want, 1e-7, 0, "l2");
  }
}

// Four shapes, each with three softmax betas and one L2 case, make 16 cases; the shape of depth 33
// is not a multiple of 4 or 8, and the last shape has depth 1.
TEST(NormalizationTest, AgreesWithNumpyPerPosition) {
  // The reference works in float64 over the last axis, depth, and subtracts the maximum before exp
  // just as HeapSoftmax does.
  const char* kScript = R"PY(
import numpy as np
def ref(p, x):
    x = x.astype(np.float64)
    if p['type'] == 'L2Normalization':
        return x / np.sqrt((x * x).sum(axis=-1, keepdims=True))
    z = p['beta'] * (x - x.max(axis=-1, keepdims=True))
    e = np.exp(z)
    return e / e.sum(axis=-1, keepdims=True)
)PY";
  const Shape kShapes[] = {{2, 1, 3, 4}, {1, 5, 7, 10}, {3, 2, 2, 33}, {1, 1, 1, 1}};
  std::vector<RefCase> cases;
  std::vector<OperatorProto> protos;
  for (const Shape& s : kShapes) {
    for (float beta : {1.0f, 0.5f, 3.0f}) {
      // The params text carries the type and beta; the script branches on the type and reads beta
      // only for softmax.
      cases.push_back({"{'type': 'Softmax', 'beta': " + std::to_string(beta) + "}",
                       {s},
                       {RandomValues(s.count(), s.count(), -6, 6)}});
      protos.push_back(Softmax(beta));
    }
    cases.push_back({"{'type': 'L2Normalization'}", {s}, {RandomValues(s.count(), 7, -6, 6)}});
    protos.push_back(OpProto("L2Normalization"));
  }
  const auto want = PythonReference(kScript, cases);
  for (size_t i = 0; i < cases.size(); ++i) {
    auto in = MakeTensor(cases[i].shapes[0], cases[i].values[0]);
    // Also in place: the output is the input.
    GenericTensor* self = in.get();
    // The fresh run comes before the in-place Compute so it reads the original values; afterwards
    // in holds the in-place result.
    auto fresh = RunOne(protos[i], *in);
    std::vector<GenericTensor*> out = {self};
    std::unique_ptr<TensorOp> op(CreateTensorOp(protos[i]));
    op->Compute({self}, &out);
    // Single-precision exponentials, sums and norms: a few units in the last place.
    ExpectNear(Values(*fresh), want[i], 1e-7, 2e-6, cases[i].params);
    // The in-place and fresh results must agree exactly, not just within tolerance.
    EXPECT_EQ(Values(*fresh), Values(*in)) << cases[i].params;
  }
}

// within selects WITHIN_DEPTH, a square spatial window per channel; otherwise region_type stays
// unset, which these tests treat as a window across channels.
OperatorProto Lrn(int range, float bias, float alpha, float beta, bool within) {
  OperatorProto proto = OpProto("LocalRespNorm");
  LocalRespNormParam* p = proto.MutableExtension(LocalRespNormParam::ext);
  p->set_range(range);
  p->set_bias(bias);
  p->set_alpha(alpha);
  p->set_beta(beta);
  if (within) p->set_region_type(LocalRespNormParam::WITHIN_DEPTH);
  return proto;
}

// Across channels, range 1 spans neighbouring depths: for 2 the squares 1+4+9 = 14 give 2/(1+14) =
// 2/15, and for 1 the missing neighbour leaves 1+4, giving 1/6, so alpha multiplies the sum
// undivided. Within depth, alpha is divided by the window area (2*1+1)^2 = 9, so alpha 9 and x = 3
// give 3/(2+9).
TEST(LocalRespNormTest, ValuesOfTheFormula) {
  struct Case {
    OperatorProto proto;
    Shape shape;
    std::vector<float> in, want;
  } cases[] = {
      {Lrn(1, 1, 1, 1, false), {1, 1, 1, 3}, {1, 2, 3}, {1.0f / 6, 2.0f / 15, 3.0f / 14}},
      // One pixel: the window holds x alone, the divisor stays 9.
      {Lrn(1, 2, 9, 1, true), {1, 1, 1, 2}, {3, 1}, {3.0f / 11, 1.0f / 3}},
      // beta 0: the input unchanged.
      {Lrn(2, 1, 5, 0, false), {1, 1, 2, 3}, {1, -2, 3, 4, 5, -6}, {1, -2, 3, 4, 5, -6}},
  };
  for (const Case& c : cases) {
    auto in = MakeTensor(c.shape, c.in);
    ExpectNear(Values(*RunOne(c.proto, *in)), c.want, 1e-7, 0, "lrn");
  }
}

// Across channels against torch (whose alpha is divided by the window size), within a channel
// against numpy; every exponent path (1, 0.5, 0.75, powf). In place as well.
TEST(LocalRespNormTest, AgreesWithTorchAndNumpy) {
  // torch divides alpha by n = 2*range+1 across channels, so passing a*n restores the undivided
  // alpha; within a channel, squares are summed over an n by n window of zero-padded positions and
  // alpha is divided by n*n.
  const char* kScript = R"PY(
import numpy as np
import torch
torch.set_num_threads(1)
def ref(p, x):
    r, k, a, b = p['range'], p['bias'], p['alpha'], p['beta']
    n = 2 * r + 1
    if not p['within']:
        t = torch.from_numpy(x.astype(np.float64)).permute(0, 3, 1, 2)
        y = torch.nn.functional.local_response_norm(t, n, alpha=a * n, beta=b, k=k)
        return y.permute(0, 2, 3, 1).numpy()
    x = x.astype(np.float64)
    B, H, W, D = x.shape
    sq = np.zeros((B, H + 2 * r, W + 2 * r, D))
    sq[:, r:r + H, r:r + W, :] = x * x
    s = np.zeros_like(x)
    for dy in range(n):
        for dx in range(n):
            s += sq[:, dy:dy + H, dx:dx + W, :]
    return x * (k + a / (n * n) * s) ** (-b)
)PY";
  // Four parameter sets, two shapes and two region types make 16 cases.
  struct Param {
    int range;
    float bias, alpha, beta;
  } params[] = {{1, 1, 0.5f, 1}, {2, 2, 0.1f, 0.5f}, {3, 1, 1e-2f, 0.75f}, {1, 1.5f, 0.3f, 0.6f}};
  const Shape kShapes[] = {{2, 3, 4, 7}, {1, 6, 5, 3}};
  std::vector<RefCase> cases;
  std::vector<OperatorProto> protos;
  for (bool within : {false, true}) {
    for (const Param& p : params) {
      for (const Shape& s : kShapes) {
        // A depth below the range fails a check, as the death test shows; with these shapes and
        // ranges no pair is skipped.
        if (s.depth < p.range) continue;
        std::ostringstream py;
        py << "{'range': " << p.range << ", 'bias': " << p.bias << ", 'alpha': " << p.alpha
           << ", 'beta': " << p.beta << ", 'within': " << (within ? "True" : "False") << "}";
        cases.push_back({py.str(), {s}, {RandomValues(s.count(), cases.size(), -3, 3)}});
        protos.push_back(Lrn(p.range, p.bias, p.alpha, p.beta, within));
      }
    }
  }
  const auto want = PythonReference(kScript, cases);
  for (size_t i = 0; i < cases.size(); ++i) {
    auto in = MakeTensor(cases[i].shapes[0], cases[i].values[0]);
    // The fresh run reads the untouched input first; the in-place run then overwrites it and is
    // held to the same tolerances.
    ExpectNear(Values(*RunOne(protos[i], *in)), want[i], 1e-6, 2e-6, cases[i].params);
    std::vector<GenericTensor*> self = {in.get()};
    std::unique_ptr<TensorOp> op(CreateTensorOp(protos[i]));
    op->Compute({in.get()}, &self);
    ExpectNear(Values(*in), want[i], 1e-6, 2e-6, cases[i].params + " in place");
  }
}

// pool_size is the number of consecutive channels reduced to one maximum.
OperatorProto DepthwiseMax(int pool_size) {
  OperatorProto proto = OpProto("DepthwiseMax");
  proto.MutableExtension(DepthwiseMaxParam::ext)->set_pool_size(pool_size);
  return proto;
}

// DepthwiseMax(3) over six channels: runs {1,9,3} and {-4,-5,-6} from the first item and {0,0,0}
// and {7,7,8} from the second give 9, -4, 0, 8; the extension without pool_size behaves as 2.
TEST(DepthwiseMaxTest, MaximumOfEachRunOfChannels) {
  OperatorProto default_size = OpProto("DepthwiseMax");
  default_size.MutableExtension(DepthwiseMaxParam::ext);
  struct Case {
    OperatorProto proto;
    Shape shape, out_shape;
    std::vector<float> in, want;
  } cases[] = {
      {DepthwiseMax(2), {1, 1, 1, 4}, {1, 1, 1, 2}, {1, 5, 3, 2}, {5, 3}},
      {default_size, {1, 1, 1, 4}, {1, 1, 1, 2}, {1, 5, 3, 2}, {5, 3}},
      {DepthwiseMax(1), {1, 1, 2, 2}, {1, 1, 2, 2}, {1, -5, 3, 2}, {1, -5, 3, 2}},
      {DepthwiseMax(3),
       {2, 1, 1, 6},
       {2, 1, 1, 2},
       {1, 9, 3, -4, -5, -6, 0, 0, 0, 7, 7, 8},
       {9, -4, 0, 8}},
      // A pool size of 0 divides only an empty depth, giving an empty output.
      {DepthwiseMax(0), {2, 3, 3, 0}, {2, 3, 3, 0}, {}, {}},
      {DepthwiseMax(-2), {2, 3, 3, 0}, {2, 3, 3, 0}, {}, {}},
  };
  for (const Case& c : cases) {
    auto in = MakeTensor(c.shape, c.in);
    auto out = RunOne(c.proto, *in);
    EXPECT_EQ(ShapeOf(*out), c.out_shape);
    EXPECT_EQ(Values(*out), c.want);
    // In place, the output smaller than the input.
    std::vector<GenericTensor*> self = {in.get()};
    std::unique_ptr<TensorOp> op(CreateTensorOp(c.proto));
    op->Compute({in.get()}, &self);
    // Values(*in) now has the output's smaller size, so the input tensor itself was resized.
    EXPECT_EQ(Values(*in), c.want);
  }
}

// lrn_default has the extension but no range, and fails range_ > 0 just like a proto without it.
TEST(NormalizationDeathTest, ChecksNameTheBrokenCondition) {
  OperatorProto lrn_default = OpProto("LocalRespNorm");
  lrn_default.MutableExtension(LocalRespNormParam::ext);
  struct Case {
    OperatorProto proto;
    std::vector<Shape> in;
    int outputs;
    const char* text;
  } cases[] = {
      {OpProto("SoftmaxActivation"), {}, 1, "Check failed: in.size() == 1 "},
      {OpProto("SoftmaxActivation"), {{1, 1, 1, 1}}, 0, "Check failed: out->size() == 1 "},
      {OpProto("L2Normalization"),
       {{1, 1, 1, 1}, {1, 1, 1, 1}},
       1,
       "Check failed: in.size() == 1 "},
      {OpProto("L2Normalization"), {{-1, 0, 0, 0}}, 1, "Tensor not initialized."},
      {OpProto("LocalRespNorm"), {{1, 1, 1, 4}}, 1, "Check failed: range_ > 0 "},
      {lrn_default, {{1, 1, 1, 4}}, 1, "Check failed: range_ > 0 "},
      {Lrn(-1, 1, 1, 1, false), {{1, 1, 1, 4}}, 1, "Check failed: range_ > 0 "},
      {Lrn(1, 1, 1, 1, false), {}, 1, "Check failed: in.size() == 1 "},
      {Lrn(1, 1, 1, 1, false), {{1, 1, 1, 4}}, 2, "Check failed: out->size() == 1 "},
      {Lrn(3, 1, 1, 1, false), {{1, 1, 1, 2}}, 1, "Check failed: data_in.rows() >= range_ "},
      {Lrn(3, 1, 1, 1, true), {{1, 4, 4, 2}}, 1, "Check failed: data_in.rows() >= range_ "},
      {OpProto("DepthwiseMax"),
       {{1, 1, 1, 4}},
       1,
       "Check failed: proto.HasExtension(DepthwiseMaxParam::ext) "},
      {DepthwiseMax(2), {}, 1, "Check failed: in.size() == 1 "},
      {DepthwiseMax(2), {{1, 1, 1, 4}}, 0, "Check failed: out->size() == 1 "},
      {DepthwiseMax(4), {{1, 1, 1, 6}}, 1, "Check failed: in_depth % pool_size_ == 0 "},
      // A pool size of 0 with channels: the same check, not a division by 0.
      {DepthwiseMax(0), {{1, 1, 1, 6}}, 1, "Check failed: in_depth % pool_size_ == 0 "},
      {DepthwiseMax(-2), {{1, 1, 1, 6}}, 1, "Check failed: depth >= 0 "},
  };
  // Lrn(3) within depth on depth 2 still fails the depth-versus-range check although its window is
  // spatial; DepthwiseMax(-2) on six channels gets past the modulo check because 6 % -2 is 0 in
  // C++, and fails on the depth check instead.
  for (const Case& c : cases) {
    EXPECT_DEATH(RunOnShapes(c.proto, c.in, c.outputs), Literal(c.text)) << c.text;
  }
}

}  // namespace
}  // namespace tarvex
}  // namespace okalune
