// Reshape, depth concatenation and depth split: every output element is one input element.
#include "gtest/gtest.h"
#include "learning/tarvex/core_tensor_op.h"
#include "learning/tarvex/registry.h"
#include "learning/tarvex/test_kit.h"
#include "util/testing/literal_pattern.h"

namespace okalune {
namespace tarvex {
namespace {

using lumenta_test::Literal;
using test_kit::MakeTensor;
using test_kit::OpProto;
using test_kit::PythonReference;
using test_kit::RandomValues;
using test_kit::RefCase;
using test_kit::RunOnShapes;
using test_kit::RunWithNewOutputs;
using test_kit::Shape;
using test_kit::ShapeOf;
using test_kit::Values;

// Tests the Reshape, DepthConcat and DepthSplit operators, which move input elements into outputs
// without arithmetic. Small helpers build each OperatorProto, which is then run through
// CreateTensorOp and Compute. Outputs are checked both as fresh tensors and as tensors that are
// also inputs of the same operator, so the in-place paths are covered too. DepthConcat results are
// compared with a numpy reference that PythonReference evaluates once, for all cases, before any
// operator runs. A table of broken protos and shapes then runs each case in a death test and
// matches the check text it must print.
OperatorProto Reshape(int height, int width, int depth) {
  OperatorProto proto = OpProto("Reshape");
  OutputShapeParam* p = proto.MutableExtension(OutputShapeParam::ext);
  p->set_height(height);
  p->set_width(width);
  p->set_depth(depth);
  return proto;
}

// flatten picks the mode the numpy reference spells out: each input is reshaped to batch rows of
// its remaining elements and joined along that row, instead of being joined along depth with
// height and width kept.
OperatorProto Concat(bool flatten) {
  OperatorProto proto = OpProto("DepthConcat");
  proto.MutableExtension(DepthConcatParam::ext)->set_flatten(flatten);
  return proto;
}

// groups is the number of equal depth slices; the death cases show it must divide the input depth
// and may not exceed the number of outputs.
OperatorProto Split(int groups) {
  OperatorProto proto = OpProto("DepthSplit");
  proto.MutableExtension(DepthSplitParam::ext)->set_groups(groups);
  return proto;
}

// 2x3x4x5 holds 120 values, 60 per batch item, so Reshape(1, 1, 60) keeps batch 2 and the value
// order; the second run reshapes the input tensor itself to 5x4x3, again 60 per item.
TEST(ReshapeTest, KeepsTheElementsAndTheBatch) {
  const std::vector<float> v = RandomValues(120, 3, -4, 4);
  auto in = MakeTensor({2, 3, 4, 5}, v);
  auto out = RunWithNewOutputs(Reshape(1, 1, 60), {in.get()});
  EXPECT_EQ(ShapeOf(*out[0]), (Shape{2, 1, 1, 60}));
  EXPECT_EQ(Values(*out[0]), v);
  // In place, to the same count.
  std::vector<GenericTensor*> self = {in.get()};
  // The input is also the only output, so its shape changes while its 120 values stay where they
  // are.
  std::unique_ptr<TensorOp> op(CreateTensorOp(Reshape(5, 4, 3)));
  op->Compute({in.get()}, &self);
  EXPECT_EQ(ShapeOf(*in), (Shape{2, 5, 4, 3}));
  EXPECT_EQ(Values(*in), v);
}

// Concatenation and split against numpy, plain and flattened, into fresh tensors and into
// tensors that are inputs of the same operator.
TEST(DepthConcatTest, AgreesWithNumpy) {
  // ref gets the case's params and its inputs; axis 3 is depth, since the C++ shapes list batch,
  // height, width, depth.
  const char* kScript = R"PY(
import numpy as np
def ref(p, *xs):
    if p['flatten']:
        return np.concatenate([x.reshape(x.shape[0], int(np.prod(x.shape[1:]))) for x in xs], axis=1)
    return np.concatenate(xs, axis=3)
)PY";
  // Inputs within a plain case share batch, height and width, which plain concatenation checks;
  // the last case has batch 0.
  const std::vector<std::vector<Shape>> plain = {
      {{1, 2, 2, 3}, {1, 2, 2, 1}},
      {{2, 3, 4, 5}},
      {{2, 3, 1, 1}, {2, 3, 1, 4}, {2, 3, 1, 2}, {2, 3, 1, 1}},
      {{0, 2, 2, 3}, {0, 2, 2, 1}}};
  // Flattened inputs need only a common batch: {2,2,2,1} and {2,1,1,3} give rows of 4 and 3,
  // joined into 7 per batch item.
  const std::vector<std::vector<Shape>> flat = {{{2, 2, 2, 1}, {2, 1, 1, 3}},
                                                {{3, 1, 2, 2}, {3, 4, 1, 1}, {3, 1, 1, 5}},
                                                {{0, 1, 1, 2}, {0, 3, 1, 1}}};
  std::vector<RefCase> cases;
  // flatten[i] keeps the mode of cases[i] for the C++ side, since the RefCase carries it only as
  // Python text.
  std::vector<bool> flatten;
  for (int f = 0; f < 2; ++f) {
    for (const auto& shapes : f ? flat : plain) {
      RefCase c{f ? "{'flatten': True}" : "{'flatten': False}", shapes, {}};
      for (const Shape& s : shapes)
        c.values.push_back(RandomValues(s.count(), c.values.size(), -4, 4));
      cases.push_back(c);
      flatten.push_back(f);
    }
  }
  // The reference runs once for all cases before any operator, so every want[i] comes from the
  // untouched values.
  const auto want = PythonReference(kScript, cases);
  for (size_t i = 0; i < cases.size(); ++i) {
    // into -1 writes to a fresh tensor; 0 and up write into that input, which the operator also
    // reads.
    for (int into = -1; into < static_cast<int>(cases[i].shapes.size()); ++into) {
      // The inputs are rebuilt for each target, because writing into one of them overwrites it.
      std::vector<std::unique_ptr<GenericTensor>> keep;
      std::vector<GenericTensor*> in;
      for (size_t k = 0; k < cases[i].shapes.size(); ++k) {
        keep.push_back(MakeTensor(cases[i].shapes[k], cases[i].values[k]));
        in.push_back(keep.back().get());
      }
      GenericTensor fresh;
      std::vector<GenericTensor*> out = {into < 0 ? &fresh : in[into]};
      std::unique_ptr<TensorOp> op(CreateTensorOp(Concat(flatten[i])));
      op->Compute(in, &out);
      // The expected shape comes from the reference size: plain {1,2,2,3} and {1,2,2,1} give 16
      // values over 1x2x2 positions, so depth 4; flattened, 14 values over batch 2 give 1x1x7.
      const Shape s0 = cases[i].shapes[0];
      const int total = static_cast<int>(want[i].size());
      const Shape expected = flatten[i]
                                 ? Shape{s0.batch, 1, 1, s0.batch ? total / s0.batch : 0}
                                 : Shape{s0.batch, s0.height, s0.width,
                                         s0.batch ? total / (s0.batch * s0.height * s0.width) : 0};
      // With batch 0 the reference has no values to derive a depth from, so only the empty values
      // are compared.
      if (s0.batch != 0) {
        EXPECT_EQ(ShapeOf(*out[0]), expected) << i;
      }
      EXPECT_EQ(Values(*out[0]), want[i]) << "case " << i << " into " << into;
    }
  }
  // Without an extension: plain concatenation.
  auto a = MakeTensor({1, 1, 1, 1}, {1});
  // Without a DepthConcatParam extension the operator joins along depth: depths 1 and 2 give 1, 2,
  // 3.
  auto b = MakeTensor({1, 1, 1, 2}, {2, 3});
  EXPECT_EQ(Values(*RunWithNewOutputs(OpProto("DepthConcat"), {a.get(), b.get()})[0]),
            (std::vector<float>{1, 2, 3}));
}

TEST(DepthSplitTest, EqualSlicesInOrder) {
  // Depth 6 in 3 groups, 4 outputs: output 3 is left as it was.
  const std::vector<float> v = RandomValues(2 * 2 * 6, 9, -4, 4);
  // 2x1x2 holds 4 positions of 6 channels; group g takes channels 2g and 2g+1 of each position,
  // starting at v[p*6+2g].
  auto in = MakeTensor({2, 1, 2, 6}, v);
  std::vector<std::unique_ptr<GenericTensor>> outs;
  std::vector<GenericTensor*> out;
  for (int i = 0; i < 4; ++i) {
    // Every output starts as 1x1x1x1 holding 42, so an output the operator did not touch still
    // reads 42.
    outs.push_back(MakeTensor({1, 1, 1, 1}, {42}));
    out.push_back(outs.back().get());
  }
  std::unique_ptr<TensorOp> op(CreateTensorOp(Split(3)));
  op->Compute({in.get()}, &out);
  for (int g = 0; g < 3; ++g) {
    EXPECT_EQ(ShapeOf(*out[g]), (Shape{2, 1, 2, 2}));
    std::vector<float> want;
    for (int p = 0; p < 4; ++p) want.insert(want.end(), &v[p * 6 + 2 * g], &v[p * 6 + 2 * g + 2]);
    EXPECT_EQ(Values(*out[g]), want) << g;
  }
  EXPECT_EQ(Values(*out[3]), (std::vector<float>{42}));

  // Without an extension (one group): a copy. Into the input itself as well.
  auto one = RunWithNewOutputs(OpProto("DepthSplit"), {in.get()});
  EXPECT_EQ(Values(*one[0]), v);
  // Two groups of 3 channels: the first goes to out[3] and the second into the input itself, which
  // leaves the input 2x1x2x3 holding channels 3 to 5.
  std::vector<GenericTensor*> self = {out[3], in.get()};
  std::unique_ptr<TensorOp> two(CreateTensorOp(Split(2)));
  two->Compute({in.get()}, &self);
  EXPECT_EQ(ShapeOf(*in), (Shape{2, 1, 2, 3}));
  std::vector<float> second;
  for (int p = 0; p < 4; ++p) second.insert(second.end(), &v[p * 6 + 3], &v[p * 6 + 6]);
  EXPECT_EQ(Values(*in), second);

  // No groups of an empty depth: nothing written, also with no outputs at all.
  auto empty = MakeTensor({1, 2, 2, 0});
  // Split(0) over depth 0 gets no outputs at all; the test passes if Compute returns without a
  // check failure.
  std::vector<GenericTensor*> none;
  std::unique_ptr<TensorOp> zero(CreateTensorOp(Split(0)));
  zero->Compute({empty.get()}, &none);
}

// Each case must die inside RunOnShapes with output matching Literal of its check text; streaming
// the text names the case that failed.
TEST(MovesDeathTest, ChecksNameTheBrokenCondition) {
  // unset_shape has the OutputShapeParam extension but no fields, so it passes the extension check
  // and fails on the element count instead.
  OperatorProto unset_shape = OpProto("Reshape");
  unset_shape.MutableExtension(OutputShapeParam::ext);
  struct Case {
    OperatorProto proto;
    std::vector<Shape> in;
    int outputs;
    const char* text;
  } cases[] = {
      {OpProto("Reshape"),
       {{1, 1, 1, 1}},
       1,
       "Check failed: proto.HasExtension(OutputShapeParam::ext) "},
      {Reshape(1, 1, 1), {}, 1, "Check failed: in.size() == 1 "},
      {Reshape(1, 1, 1), {{1, 1, 1, 1}}, 2, "Check failed: out->size() == 1 "},
      {Reshape(1, 1, 7),
       {{1, 2, 3, 1}},
       1,
       "Check failed: tensor_in.count() == tensor_out->count() "},
      {unset_shape, {{1, 2, 3, 1}}, 1, "Check failed: tensor_in.count() == tensor_out->count() "},
      {Reshape(1, 1, -6), {{1, 2, 3, 1}}, 1, "Check failed: depth >= 0 "},
      {Concat(false), {}, 1, "Check failed: in.size() >= 1 "},
      {Concat(false), {{1, 1, 1, 1}}, 0, "Check failed: out->size() == 1 "},
      {Concat(false),
       {{1, 2, 2, 1}, {2, 2, 2, 1}},
       1,
       "Check failed: current.batch() == in_batch "},
      {Concat(false),
       {{1, 2, 2, 1}, {1, 3, 2, 1}},
       1,
       "Check failed: current.height() == in_height "},
      {Concat(false),
       {{1, 2, 2, 1}, {1, 2, 3, 1}},
       1,
       "Check failed: current.width() == in_width "},
      {Concat(false), {{1, 2, 2, 0}}, 1, "Check failed: current.depth() > 0 "},
      {Concat(true), {{2, 2, 2, 1}, {3, 1, 1, 3}}, 1, "Check failed: current.batch() == in_batch "},
      // An empty input ahead of the batch-setting one would leave part of each row unwritten.
      {Concat(true), {{0, 2, 2, 1}, {3, 1, 1, 3}}, 1, "Check failed: current.batch() == in_batch "},
      {Concat(true), {{3, 1, 1, 3}, {0, 2, 2, 1}}, 1, "Check failed: current.batch() == in_batch "},
      {Split(1), {}, 1, "Check failed: in.size() == 1 "},
      {Split(3), {{1, 1, 1, 6}}, 2, "Check failed: out->size() >= param_.groups() "},
      {Split(-1), {{1, 1, 1, 6}}, 2, "Check failed: out->size() >= param_.groups() "},
      {Split(1), {{1, 1, 1, 6}}, 0, "Check failed: out->size() >= param_.groups() "},
      {Split(4), {{1, 1, 1, 6}}, 4, "Check failed: tensor_in.depth() % param_.groups() == 0 "},
      // No groups of a non-empty depth: the same check, not a division by 0.
      {Split(0), {{1, 1, 1, 6}}, 1, "Check failed: tensor_in.depth() % param_.groups() == 0 "},
  };
  // Reshape(1, 1, -6) against 6 input elements fails depth >= 0 rather than the count check, and
  // Split(-1) fails the output-count check despite having 2 outputs.
  for (const Case& c : cases) {
    EXPECT_DEATH(RunOnShapes(c.proto, c.in, c.outputs), Literal(c.text)) << c.text;
  }
}

}  // namespace
}  // namespace tarvex
}  // namespace okalune
