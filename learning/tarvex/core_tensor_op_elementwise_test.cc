// Element-wise activations, Copy and Dropout; broadcast arithmetic and ScaleAndBias.
#include <cmath>
#include <limits>

#include "gtest/gtest.h"
#include "learning/tarvex/compute_mode.h"
#include "learning/tarvex/core_tensor_op.h"
#include "learning/tarvex/registry.h"
#include "learning/tarvex/test_kit.h"
#include "util/testing/literal_pattern.h"
#include "util/testing/log_capture.h"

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
using test_kit::RunWithNewOutputs;
using test_kit::Shape;
using test_kit::ShapeOf;
using test_kit::Values;

// Quiet NaN: the tanh test feeds it in and expects NaN back in the same position.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
// Infinities probe the clamp bounds of the Relu kernels and the saturation of tanh.
const float kInf = std::numeric_limits<float>::infinity();

// Sets g_use_reference_kernels for one scope.
class ReferenceKernels {
 public:
  // The flag is a global atomic, so the setting reaches every operator run in this scope.
  explicit ReferenceKernels(bool on) { g_use_reference_kernels.store(on); }
  // The destructor always stores false and does not restore the earlier value, so a nested scope
  // ends with the vector kernels switched on again.
  ~ReferenceKernels() { g_use_reference_kernels.store(false); }
};

// Hand-picked inputs per formula, compared with zero tolerance, first through the vector kernels
// and then through the reference kernels; both families must give exactly these values.
TEST(ActivationTest, ValuesOfTheFormulas) {
  struct Case {
    const char* type;
    std::vector<float> in, want;
  } cases[] = {
      {"Relu", {-3.5f, 0, 2, -0.0f, kInf, -kInf}, {0, 0, 2, 0, kInf, 0}},
      {"Relu6", {-1, 3, 7.5f, 6, kInf, -kInf}, {0, 3, 6, 6, 6, 0}},
      {"Relu1", {-2, 0.25f, 4, -1, 1, -kInf}, {-1, 0.25f, 1, -1, 1, -1}},
      // expf(100) overflows: the quotient is 0, not NaN.
      {"LogisticActivation", {0, -100, 100}, {0.5f, 0, 1}},
      {"TanhActivation", {0, 20, -20}, {0, 1, -1}},
      {"SoftsignActivation", {-3, 1, 0}, {-0.75f, 0.5f, 0}},
  };
  // The vector kernels run first. The reference pass must then reproduce the same expected values
  // on its own.
  for (bool reference : {false, true}) {
    ReferenceKernels mode(reference);
    for (const Case& c : cases) {
      // Each case is one position of depth n. With six values the vector kernels take no block of
      // 16, one block of 4, then a tail of 2.
      const int n = static_cast<int>(c.in.size());
      auto in = MakeTensor({1, 1, 1, n}, c.in);
      auto out = RunOne(OpProto(c.type), *in);
      // Both tolerances are zero, so every element must match exactly. The label tells a failure's
      // kernel family apart.
      ExpectNear(Values(*out), c.want, 0, 0,
                 std::string(c.type) + (reference ? " reference" : " vector"));
    }
  }
}

// Every range of the vector kernels (blocks of 16, of 4, the tail) against numpy, and the
// smooth activations against numpy in double precision.
TEST(ActivationTest, AgreesWithNumpy) {
  // ref(p, x) gets the parameter dict and the input array. The clamps and softsign stay in float32
  // and so match bit for bit. Logistic and tanh are computed in float64 as the more precise
  // reference.
  const char* kScript = R"PY(
import numpy as np
def ref(p, x):
    t = p['type']
    if t == 'Relu': return np.maximum(x, 0)
    if t == 'Relu6': return np.clip(x, 0, 6)
    if t == 'Relu1': return np.clip(x, -1, 1)
    if t == 'SoftsignActivation': return x / (np.abs(x) + np.float32(1))
    x64 = x.astype(np.float64)
    if t == 'LogisticActivation': return 1 / (1 + np.exp(-x64))
    if t == 'TanhActivation': return np.tanh(x64)
)PY";
  const char* kTypes[] = {
      "Relu", "Relu6", "Relu1", "SoftsignActivation", "TanhActivation", "LogisticActivation"};
  // Element counts of 37, 210, 3 and 256 reach every range of the vector kernels. 37 = 2×16 + 4 +
  // tail 1. 210 = 13×16 + tail 2, with no 4-block. 3 is tail only. 256 is sixteen 16-blocks with
  // no tail.
  const Shape kShapes[] = {{1, 1, 1, 37}, {2, 3, 5, 7}, {1, 1, 1, 3}, {1, 4, 4, 16}};
  std::vector<RefCase> cases;
  std::vector<std::string> names;
  for (const char* type : kTypes) {
    for (const Shape& s : kShapes) {
      // The parameter string is a Python dict literal naming the type. Inputs lie in [-10, 10],
      // where expf neither overflows nor underflows.
      cases.push_back({std::string("{'type': '") + type + "'}",
                       {s},
                       {RandomValues(s.count(), s.count(), -10, 10)}});
      // names runs parallel to cases, so index i links a reference result to its operator type.
      names.push_back(type);
    }
  }
  // The numpy reference is computed once for all cases and reused by both kernel families.
  const auto want = PythonReference(kScript, cases);
  for (bool reference : {false, true}) {
    ReferenceKernels mode(reference);
    for (size_t i = 0; i < cases.size(); ++i) {
      auto in = MakeTensor(cases[i].shapes[0], cases[i].values[0]);
      auto out = RunOne(OpProto(names[i]), *in);
      EXPECT_EQ(ShapeOf(*out), cases[i].shapes[0]);
      // The clamps and softsign are exact; expf and the float quotient of tanh within a few
      // units in the last place (absolute near 0, where tanh's difference cancels).
      const bool smooth = names[i] == "TanhActivation" || names[i] == "LogisticActivation";
      // Only tanh and logistic get nonzero tolerances. Every other type must equal numpy exactly.
      ExpectNear(Values(*out), want[i], smooth ? 3e-7 : 0, smooth ? 6e-7 : 0, names[i]);
    }
  }
}

// Where expf(x) or its reciprocal leaves the float range, the formula would give inf/inf;
// tanh saturates instead, and agrees with the formula wherever that is finite.
TEST(ActivationTest, TanhSaturatesInsteadOfNaN) {
  // ±88 lies at the edge of the float range of expf, and ±89 onward lies beyond it, where
  // saturation applies. ±9.5 and ±50 lie inside the finite range, where the float quotient already
  // rounds to exactly ±1. NaN must pass through.
  std::vector<float> in = {88.0f, 88.5f,  89,    100,  1e30f, kInf, -88.0f, -88.5f, -89,
                           -100,  -1e30f, -kInf, 9.5f, -9.5f, 50,   -50,    kNaN};
  std::vector<float> want = {1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, 1, -1, 1, -1, kNaN};
  auto t = MakeTensor({1, 1, 1, static_cast<int>(in.size())}, in);
  ExpectNear(Values(*RunOne(OpProto("TanhActivation"), *t)), want, 0, 0, "tanh");
  // Steps of 0.25 stay exact in float up to 88, so the loop visits 317 values. Over all of them,
  // the formula in each sign must round to exactly ±1.
  for (float x = 9.0f; x <= 88.0f; x += 0.25f) {
    EXPECT_EQ(TanhFromExp(x), 1.0f) << x;
    EXPECT_EQ(TanhFromExp(-x), -1.0f) << x;
  }
}

TEST(ActivationTest, OutputTensorHandling) {
  auto in = MakeTensor({2, 1, 3, 2}, {-1, 2, -3, 4, -5, 6, 7, -8, 9, -10, 11, -12});
  const std::vector<float> relu = {0, 2, 0, 4, 0, 6, 7, 0, 9, 0, 11, 0};
  // An output holding a float storage of another shape is reshaped, its contents dropped.
  GenericTensor out;
  // The output starts with 125 unrelated values of shape (1, 5, 5, 5). Compute must reshape it to
  // the input's 12 elements and overwrite it.
  out.set_tensor(MakeTensor({1, 5, 5, 5}, RandomValues(125, 1, -4, 4))->Get<float>()->Clone());
  std::vector<GenericTensor*> outs = {&out};
  std::unique_ptr<TensorOp> op(CreateTensorOp(OpProto("Relu")));
  op->Compute({in.get()}, &outs);
  EXPECT_EQ(ShapeOf(out), (Shape{2, 1, 3, 2}));
  EXPECT_EQ(Values(out), relu);
  // In place: the output is the input.
  std::vector<GenericTensor*> self = {in.get()};
  // Output and input are the same tensor. Relu applied to values that are already rectified gives
  // them back, so the expected values equal the first run's.
  op->Compute({in.get()}, &self);
  EXPECT_EQ(Values(*in), relu);
  // A zero dimension: the same empty shape.
  auto empty = MakeTensor({3, 0, 2, 4});
  // Height 0 means 0 elements. The output keeps all four dimensions, including the zero.
  EXPECT_EQ(ShapeOf(*RunOne(OpProto("TanhActivation"), *empty)), (Shape{3, 0, 2, 4}));
}

TEST(CopyTest, ClonesEveryTensorAndDropsEmptyOnes) {
  auto a = MakeTensor({1, 2, 1, 2}, {1, 2, 3, 4});
  // The source carries scale 0.25. The clone must still come out with scale 1.0.
  a->Get<float>()->set_scale(0.25f);
  auto b = MakeTensor({2, 1, 1, 1}, {5, 6});
  GenericTensor empty;
  std::vector<GenericTensor*> in = {a.get(), &empty, b.get()};
  GenericTensor o0, o1, o2;
  // o1 holds storage beforehand. Its input has none, so after Compute o1 must be empty.
  o1.set_tensor(MakeTensor({1, 1, 1, 1}, {9})->Get<float>()->Clone());
  std::vector<GenericTensor*> out = {&o0, &o1, &o2};
  std::unique_ptr<TensorOp> op(CreateTensorOp(OpProto("Copy")));
  op->Compute(in, &out);
  EXPECT_EQ(Values(o0), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(ShapeOf(o0), (Shape{1, 2, 1, 2}));
  EXPECT_EQ(o0.Get<float>()->scale(), 1.0f);
  // Different data pointers show o0 got its own storage rather than sharing a's.
  EXPECT_NE(o0.Get<float>()->data(), a->Get<float>()->data());
  EXPECT_TRUE(o1.empty());
  EXPECT_EQ(Values(o2), (std::vector<float>{5, 6}));
  // No tensors at all.
  std::vector<GenericTensor*> none;
  // Zero inputs and zero outputs satisfy the size check (0 == 0), and the call does nothing.
  op->Compute({}, &none);
}

TEST(DropoutTest, CopiesAndLogsOncePerCall) {
  auto a = MakeTensor({1, 1, 2, 2}, {1, -2, 3, -4});
  lumenta_test::LogCapture log;
  std::unique_ptr<TensorOp> op(CreateTensorOp(OpProto("Dropout")));
  GenericTensor out;
  std::vector<GenericTensor*> outs = {&out};
  // A hundred calls with one op must give a hundred ERROR records: one per call, not one per op.
  for (int i = 0; i < 100; ++i) op->Compute({a.get()}, &outs);
  EXPECT_EQ(Values(out), Values(*a));
  ASSERT_EQ(log.records().size(), 100u);
  EXPECT_EQ(log.records()[0].prio, 6);  // ERROR
  EXPECT_EQ(lumenta_test::LogCapture::Message(log.records()[99]),
            "Dropout is not necessary in inference time. Consider removing it.");
}

// The output is a op b with b repeated over a in storage order. For Sub: 1-10=-9, 2-20=-18,
// 3-30=-27, then b restarts: 4-10=-6, 5-20=-15, 6-30=-24. b's shape plays no part, only its count.
TEST(BroadcastTest, ValuesOfTheRule) {
  struct Case {
    const char* type;
    Shape a_shape, b_shape;
    std::vector<float> a, b, want;
  } cases[] = {
      {"Sub",
       {1, 1, 2, 3},
       {1, 3, 1, 1},
       {1, 2, 3, 4, 5, 6},
       {10, 20, 30},
       {-9, -18, -27, -6, -15, -24}},
      {"Mul",
       {1, 1, 2, 3},
       {3, 1, 1, 1},
       {1, 2, 3, 4, 5, 6},
       {10, 20, 30},
       {10, 40, 90, 40, 100, 180}},
      {"Add",
       {1, 2, 2, 3},
       {1, 1, 1, 3},
       {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3},
       {1, 2, 3},
       {1, 2, 3, 2, 3, 4, 3, 4, 5, 4, 5, 6}},
      // The same count in another shape: element by element; the output has a's shape.
      {"Add",
       {1, 1, 2, 3},
       {1, 6, 1, 1},
       {1, 2, 3, 4, 5, 6},
       {1, 1, 1, 2, 2, 2},
       {2, 3, 4, 6, 7, 8}},
      {"Sub", {0, 2, 2, 2}, {0, 1, 1, 1}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    auto a = MakeTensor(c.a_shape, c.a);
    auto b = MakeTensor(c.b_shape, c.b);
    // Fresh output tensors, so neither input is overwritten in these cases.
    auto out = RunWithNewOutputs(OpProto(c.type), {a.get(), b.get()});
    EXPECT_EQ(ShapeOf(*out[0]), c.a_shape) << c.type;
    EXPECT_EQ(Values(*out[0]), c.want) << c.type;
  }
}

// np.resize repeats b cyclically up to a.size, which is the same storage-order tiling the
// operators use.
TEST(BroadcastTest, AgreesWithNumpyAndWorksInPlace) {
  const char* kScript = R"PY(
import numpy as np
def ref(p, a, b):
    b = np.resize(b.reshape(-1), a.size).reshape(a.shape)
    return {'Add': a + b, 'Mul': a * b, 'Sub': a - b}[p['type']]
)PY";
  // The count pairs are 120/5 (24 repeats), 120/60 (2 repeats), 120/120 (element by element) and
  // 7/1 (one scalar for every element).
  const std::pair<Shape, Shape> kShapes[] = {{{2, 3, 4, 5}, {1, 1, 1, 5}},
                                             {{2, 3, 4, 5}, {1, 3, 4, 5}},
                                             {{2, 3, 4, 5}, {2, 3, 4, 5}},
                                             {{1, 7, 1, 3}, {1, 1, 1, 1}}};
  std::vector<RefCase> cases;
  std::vector<const char*> types;
  for (const char* type : {"Add", "Mul", "Sub"}) {
    for (const auto& s : kShapes) {
      cases.push_back(
          {std::string("{'type': '") + type + "'}",
           {s.first, s.second},
           {RandomValues(s.first.count(), 11, -4, 4), RandomValues(s.second.count(), 12, -4, 4)}});
      types.push_back(type);
    }
  }
  const auto want = PythonReference(kScript, cases);
  for (size_t i = 0; i < cases.size(); ++i) {
    // Into a new tensor, into a, and into b (which may be shorter than a).
    for (int into : {-1, 0, 1}) {
      auto a = MakeTensor(cases[i].shapes[0], cases[i].values[0]);
      auto b = MakeTensor(cases[i].shapes[1], cases[i].values[1]);
      GenericTensor fresh;
      GenericTensor* target = into == 0 ? a.get() : into == 1 ? b.get() : &fresh;
      std::vector<GenericTensor*> out = {target};
      std::unique_ptr<TensorOp> op(CreateTensorOp(OpProto(types[i])));
      op->Compute({a.get(), b.get()}, &out);
      // Even when the target was b, it must end with a's shape and count.
      EXPECT_EQ(ShapeOf(*target), cases[i].shapes[0]);
      ExpectNear(Values(*target), want[i], 0, 0,
                 std::string(types[i]) + " into " + std::to_string(into));
    }
  }
}

TEST(ScaleAndBiasTest, OneFusedMultiplyAddPerElement) {
  auto x = MakeTensor({1, 1, 1, 2}, {5, 5});
  auto scale = MakeTensor({1, 1, 1, 2}, {2, 3});
  auto bias = MakeTensor({1, 1, 1, 2}, {1, -1});
  // Per channel: 5×2+1 = 11 and 5×3-1 = 14.
  EXPECT_EQ(
      Values(*RunWithNewOutputs(OpProto("ScaleAndBias"), {x.get(), scale.get(), bias.get()})[0]),
      (std::vector<float>{11, 14}));

  // (1 + 2^-12)^2 - 1 = 2^-11 + 2^-24 with one rounding; separate roundings lose the 2^-24.
  const float v = 1.0f + std::ldexp(1.0f, -12);
  auto x1 = MakeTensor({1, 1, 1, 1}, {v});
  auto s1 = MakeTensor({1, 1, 1, 1}, {v});
  auto b1 = MakeTensor({1, 1, 1, 1}, {-1});
  EXPECT_EQ(
      Values(*RunWithNewOutputs(OpProto("ScaleAndBias"), {x1.get(), s1.get(), b1.get()})[0])[0],
      std::ldexp(1.0f, -11) + std::ldexp(1.0f, -24));

  // Random per-channel values against numpy in double, where x * s is exact and the sum is
  // rounded to float once more (1 unit in the last place apart at most).
  const char* kScript = R"PY(
import numpy as np
def ref(p, x, s, b):
    d = x.shape[3]
    return (x.astype(np.float64) * s.reshape(-1)[:d] + b.reshape(-1)[:d]).astype(np.float32)
)PY";
  // Depth 6 over 24 positions gives 144 elements. Each channel c uses scale[c] and bias[c].
  const Shape xs = {2, 3, 4, 6};
  // Longer scale and bias lists: only the first depth values count.
  const Shape ps = {1, 1, 1, 8};
  // Scale and bias hold 8 values each, so the last 2 must be ignored. The empty dict "{}" carries
  // no parameters.
  std::vector<RefCase> cases = {
      {"{}",
       {xs, ps, ps},
       {RandomValues(xs.count(), 1, -4, 4), RandomValues(8, 2, -4, 4), RandomValues(8, 3, -4, 4)}}};
  const auto want = PythonReference(kScript, cases);
  auto tx = MakeTensor(xs, cases[0].values[0]);
  auto ts = MakeTensor(ps, cases[0].values[1]);
  auto tb = MakeTensor(ps, cases[0].values[2]);
  // The output may be the bias tensor, which is shorter than x.
  std::vector<GenericTensor*> out = {tb.get()};
  std::unique_ptr<TensorOp> op(CreateTensorOp(OpProto("ScaleAndBias")));
  op->Compute({tx.get(), ts.get(), tb.get()}, &out);
  EXPECT_EQ(ShapeOf(*tb), xs);
  // The last tolerance, 1.2e-7, lies just above 2^-23 ≈ 1.19e-7. That covers the one extra float
  // rounding between the fused result and numpy's double sum.
  ExpectNear(Values(*tb), want[0], 0, 1.2e-7, "ScaleAndBias");
}

// Each malformed call must abort, and its message must contain the given text. The checks fire in
// order: input count, then output count, then storage and shape rules.
TEST(ElementwiseDeathTest, ChecksNameTheBrokenCondition) {
  struct Case {
    const char* type;
    std::vector<Shape> in;  // a batch of -1 stands for a tensor without storage
    int outputs;
    const char* text;
  } cases[] = {
      {"Relu", {}, 1, "Check failed: in.size() == 1 "},
      {"Relu6", {{1, 1, 1, 1}}, 2, "Check failed: out->size() == 1 "},
      {"Relu1", {{1, 1, 1, 1}}, 0, "Check failed: out->size() == 1 "},
      {"LogisticActivation", {{1, 1, 1, 1}, {1, 1, 1, 1}}, 1, "Check failed: in.size() == 1 "},
      {"TanhActivation",
       {{-1, 0, 0, 0}},
       1,
       "Check failed: tensor_ != nullptr Tensor not initialized."},
      {"SoftsignActivation", {}, 1, "Check failed: in.size() == 1 "},
      {"Copy", {{1, 1, 1, 1}}, 2, "Check failed: in.size() == out->size() "},
      {"Dropout", {}, 1, "Check failed: in.size() == 1 "},
      {"Dropout", {{1, 1, 1, 1}}, 0, "Check failed: out->size() == 1 "},
      {"Add", {{1, 1, 1, 1}}, 1, "Check failed: in.size() == 2 "},
      {"Mul", {{1, 1, 1, 1}, {1, 1, 1, 1}}, 0, "Check failed: out->size() == 1 "},
      {"Sub",
       {{1, 1, 1, 6}, {1, 1, 1, 4}},
       1,
       "Check failed: tensor_in_a.count() % tensor_in_b.count() == 0 "},
      // An empty b and a non-empty a: the same check, not a division by 0.
      {"Add",
       {{1, 1, 1, 6}, {1, 0, 1, 1}},
       1,
       "Check failed: tensor_in_a.count() % tensor_in_b.count() == 0 "},
      {"Mul", {{1, 1, 1, 2}, {-1, 0, 0, 0}}, 1, "Tensor not initialized."},
      {"ScaleAndBias", {{1, 1, 1, 2}, {1, 1, 1, 2}}, 1, "Check failed: in.size() == 3 "},
      {"ScaleAndBias",
       {{1, 1, 1, 2}, {1, 1, 1, 2}, {1, 1, 1, 2}},
       2,
       "Check failed: out->size() == 1 "},
      {"ScaleAndBias",
       {{1, 2, 2, 3}, {1, 1, 1, 2}, {1, 1, 1, 3}},
       1,
       "Check failed: scale.count() >= depth ScaleAndBias: scale holds 2 values for an input of "
       "depth 3"},
      {"ScaleAndBias",
       {{1, 2, 2, 3}, {1, 1, 1, 3}, {1, 1, 1, 1}},
       1,
       "Check failed: bias.count() >= depth ScaleAndBias: bias holds 1 values for an input of "
       "depth 3"},
  };
  for (const Case& c : cases) {
    // RunOnShapes builds one input per listed shape and the requested number of outputs, then runs
    // the op.
    EXPECT_DEATH(RunOnShapes(OpProto(c.type), c.in, c.outputs), Literal(c.text)) << c.type;
  }
}

}  // namespace
}  // namespace tarvex
}  // namespace okalune
