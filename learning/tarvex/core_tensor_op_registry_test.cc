// The core operators' type strings in the registry, and operators run inside a graph.
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "learning/tarvex/compute_context.h"
#include "learning/tarvex/compute_graph.h"
#include "learning/tarvex/core_tensor_op.h"
#include "learning/tarvex/registry.h"
#include "learning/tarvex/test_kit.h"

namespace okalune {
namespace tarvex {
namespace {

// Each listed key must appear exactly once in the registry and map to the very NewTensorOp
// instantiation of its class, so comparing creator function pointers catches a key registered to
// the wrong class.
TEST(CoreTensorOpRegistryTest, EveryKeyHasItsClassCreator) {
  const struct {
    const char* key;
    TensorOpCreator creator;
  } kKeys[] = {
      {"Copy", NewTensorOp<CopyOp>},
      {"SoftsignActivation", NewTensorOp<SoftsignActivationOp>},
      {"Sub", NewTensorOp<SubOp>},
      {"DepthSplit", NewTensorOp<DepthSplitOp>},
      {"Dropout", NewTensorOp<DropoutOp>},
      {"L2Pool", NewTensorOp<L2PoolOp>},
      {"Interp", NewTensorOp<InterpOp>},
      {"ScaleAndBias", NewTensorOp<ScaleAndBiasOp>},
      {"Relu", NewTensorOp<ReluOp>},
      {"Relu6", NewTensorOp<Relu6Op>},
      {"Relu1", NewTensorOp<Relu1Op>},
      {"SoftmaxActivation", NewTensorOp<SoftmaxActivationOp>},
      {"LogisticActivation", NewTensorOp<LogisticActivationOp>},
      {"TanhActivation", NewTensorOp<TanhActivationOp>},
      {"L2Normalization", NewTensorOp<L2NormalizationOp>},
      {"Add", NewTensorOp<AddOp>},
      {"Mul", NewTensorOp<MulOp>},
      {"DepthConcat", NewTensorOp<DepthConcatOp>},
      {"Reshape", NewTensorOp<ReshapeOp>},
      {"MaxPool", NewTensorOp<MaxPoolOp>},
      {"AveragePool", NewTensorOp<AveragePoolOp>},
      {"LocalRespNorm", NewTensorOp<LocalRespNormOp>},
      {"DepthwiseMax", NewTensorOp<DepthwiseMaxOp>},
  };
  const TensorOpRegistry::Map& registry = TensorOpRegistry::Get();
  for (const auto& k : kKeys) {
    // ASSERT rather than EXPECT: a missing key ends the test here, so registry.at below never sees
    // an absent key.
    ASSERT_EQ(registry.count(k.key), 1u) << k.key;
    EXPECT_EQ(registry.at(k.key), k.creator) << k.key;
  }
  // Keys are whole, case-sensitive strings.
  for (const char* other : {"relu", "Softmax", "Relu ", "MaxPool2"}) {
    // Near misses in case, a trailing space and an added suffix must each find nothing.
    EXPECT_EQ(registry.count(other), 0u) << other;
  }
}

// A graph of core operators, the twice-registered Copy among them, run step after step.
TEST(CoreTensorOpRegistryTest, OperatorsRunInsideAGraph) {
  // The expected outputs trace as follows, with x = (s, 2s, 0, 0). For s = 1, Relu keeps x,
  // splitting into two groups gives a = (1, 2) and b = (0, 0), Sub gives d = (1, 2), and softmax
  // gives y[0] = e/(e + e^2) = 1/(1 + e). For s = -1, Relu zeroes everything, so d = (0, 0) and
  // both outputs are 0.5.
  const ComputeGraphProto proto = test_kit::GraphFromText(R"(
    input: "x"
    ops { type: "Copy" input: "x" output: "c" }
    ops { type: "Relu" input: "c" output: "r" }
    ops { type: "DepthSplit" input: "r" output: "a" output: "b"
          [okalune.tarvex.DepthSplitParam.ext] { groups: 2 } }
    ops { type: "Sub" input: "a" input: "b" output: "d" }
    ops { type: "SoftmaxActivation" input: "d" output: "y" }
    output: "y"
  )");
  ComputeGraph graph(proto);
  std::unique_ptr<ComputeContext> context = graph.CreateContext();
  // One context serves both runs, so the second result also shows that nothing from the first run
  // carries over.
  for (float scale : {1.0f, -1.0f}) {
    auto x = test_kit::MakeTensor({1, 1, 1, 4}, {scale, 2 * scale, 0, 0});
    context->ComputeWithTensor({x.get()});
    const std::vector<float> y = test_kit::Values(*context->GetOutput(0));
    // Depth 4 split into two groups leaves depth 2 for d and for y.
    ASSERT_EQ(y.size(), 2u);
    if (scale > 0) {
      EXPECT_NEAR(y[0], 1 / (1 + std::exp(1.0f)), 1e-7);
    } else {
      EXPECT_NEAR(y[0], 0.5f, 1e-7);
    }
    // The two softmax outputs must sum to one in either case.
    EXPECT_NEAR(y[0] + y[1], 1.0f, 1e-7);
  }
}

}  // namespace
}  // namespace tarvex
}  // namespace okalune
