// The operator registry and the operator base class: creation by type string, fatal lookups
// of unknown types, re-registration, the base class's defaults, and every operator's checks
// of its tensor counts.

#include "learning/tarvex/registry.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "learning/tarvex/compute_context.h"
#include "learning/tarvex/compute_graph.h"
#include "learning/tarvex/tarvex.pb.h"

namespace okalune {
namespace tarvex {
namespace {

// Test operators that keep the base defaults and record the proto they were made from.
class FirstOp : public TensorOp {
 public:
  using TensorOp::TensorOp;
  void Compute(const std::vector<GenericTensor*>&, std::vector<GenericTensor*>*) override {}
};
class SecondOp : public FirstOp {
 public:
  using FirstOp::FirstOp;
};

TARVEX_REGISTER_TENSOR_OP("RegistryTestFirst", NewTensorOp<FirstOp>);
TARVEX_REGISTER_TENSOR_OP("RegistryTestSecond", NewTensorOp<SecondOp>);
// Registered again: the later creator replaces the earlier one.
TARVEX_REGISTER_TENSOR_OP("RegistryTestAgain", NewTensorOp<FirstOp>);
TARVEX_REGISTER_TENSOR_OP("RegistryTestAgain", NewTensorOp<SecondOp>);

OperatorProto Proto(const std::string& type) {
  OperatorProto proto;
  proto.set_type(type);
  proto.add_input("x");
  return proto;
}

TEST(TensorOpRegistry, CreatesOperatorsByTheirExactType) {
  std::unique_ptr<TensorOp> first(CreateTensorOp(Proto("RegistryTestFirst")));
  std::unique_ptr<TensorOp> second(CreateTensorOp(Proto("RegistryTestSecond")));
  EXPECT_EQ(typeid(*first), typeid(FirstOp));
  EXPECT_EQ(typeid(*second), typeid(SecondOp));
  EXPECT_EQ(first->proto().input(0), "x");  // the operator keeps its own copy

  std::unique_ptr<TensorOp> again(TensorOpRegistry::Create("RegistryTestAgain", Proto("")));
  EXPECT_EQ(typeid(*again), typeid(SecondOp));
  EXPECT_EQ(TensorOpRegistry::Get().count("RegistryTestAgain"), 1u);
}

TEST(TensorOpRegistryDeathTest, UnknownTypesAreFatal) {
  EXPECT_DEATH(CreateTensorOp(Proto("registrytestfirst")),
               "Check failed: registry_.count\\(key\\) != 0 Key registrytestfirst not found\\.");
  EXPECT_DEATH(CreateTensorOp(Proto("")), "Key  not found\\.");
  EXPECT_DEATH(CreateTensorOp(Proto("RegistryTestFirst ")), "Key RegistryTestFirst  not found");
}

// Every key an operator unit of the library registers is one of the catalogue's 29 (matched
// exactly: "Softmax" or "relu" would be strays).
TEST(TensorOpRegistry, RegistersOnlyCatalogueKeys) {
  const std::set<std::string> catalogue = {"BatchNormalization",
                                           "Copy",
                                           "SoftsignActivation",
                                           "Sub",
                                           "DepthSplit",
                                           "Dropout",
                                           "L2Pool",
                                           "Interp",
                                           "ScaleAndBias",
                                           "Relu",
                                           "Relu6",
                                           "Relu1",
                                           "SoftmaxActivation",
                                           "LogisticActivation",
                                           "TanhActivation",
                                           "L2Normalization",
                                           "Add",
                                           "Mul",
                                           "DepthConcat",
                                           "Reshape",
                                           "MaxPool",
                                           "AveragePool",
                                           "LocalRespNorm",
                                           "DepthwiseMax",
                                           "DepthwiseConv",
                                           "Gemm",
                                           "Conv",
                                           "LocallyConnected",
                                           "LSTM"};
  ASSERT_EQ(catalogue.size(), 29u);
  for (const auto& entry : TensorOpRegistry::Get()) {
    if (entry.first.rfind("RegistryTest", 0) == 0) continue;  // this test's own
    EXPECT_EQ(catalogue.count(entry.first), 1u) << entry.first;
  }
}

// Every operator of the library refuses a run with too few tensors by a worded fatal check
// before it touches one: no output (an operator that lists none in its graph), or too few
// inputs. The table holds a row for every registered operator, so a new one must say how it
// behaves.
TEST(TensorOpDeathTest, EveryOperatorChecksItsTensorCounts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* type;
    int inputs;   // a count the operator takes
    int outputs;  // likewise
    const char* without_outputs;
    const char* too_few_inputs;  // with one input fewer
  } kOperators[] = {
      {"BatchNormalization", 4, 1, "out->size\\(\\) == 1 ", "in.size\\(\\) == 4 "},
      {"Copy", 1, 1, "in.size\\(\\) == out->size\\(\\) ", nullptr},
      {"Dropout", 1, 1, "out->size\\(\\) == 1 ", "in.size\\(\\) == 1 "},
      {"DepthSplit", 1, 1, "out->size\\(\\) >= param_.groups\\(\\) ", "in.size\\(\\) == 1 "},
      {"DepthConcat", 1, 1, "out->size\\(\\) == 1 ", "in.size\\(\\) >= 1 "},
      {"Reshape", 1, 1, "out->size\\(\\) == 1 ", "in.size\\(\\) == 1 "},
      {"Relu", 1, 1, "out->size\\(\\) == 1 ", "in.size\\(\\) == 1 "},
      {"Relu6", 1, 1, "out->size\\(\\) == 1 ", "in.size\\(\\) == 1 "},
      {"Relu1", 1, 1, "out->size\\(\\) == 1 ", "in.size\\(\\) == 1 "},
      {"LogisticActivation", 1, 1, "out->size\\(\\) == 1 ", "in.size\\(\\) == 1 "},
      {"TanhActivation", 1, 1, "out->size\\(\\) == 1 ", "in.size\\(\\) == 1 "},
      {"SoftsignActivation", 1, 1, "out->size\\(\\) == 1 ", "in.size\\(\\) == 1 "},
      {"SoftmaxActivation", 1, 1, "out->size\\(\\) == 1 ", "in.size\\(\\) == 1 "},
      {"L2Normalization", 1, 1, "out->size\\(\\) == 1 ", "in.size\\(\\) == 1 "},
      {"Add", 2, 1, "out->size\\(\\) == 1 ", "in.size\\(\\) == 2 "},
      {"Mul", 2, 1, "out->size\\(\\) == 1 ", "in.size\\(\\) == 2 "},
      {"Sub", 2, 1, "out->size\\(\\) == 1 ", "in.size\\(\\) == 2 "},
      {"ScaleAndBias", 3, 1, "out->size\\(\\) == 1 ", "in.size\\(\\) == 3 "},
      {"LocalRespNorm", 1, 1, "out->size\\(\\) == 1 ", "in.size\\(\\) == 1 "},
      {"DepthwiseMax", 1, 1, "out->size\\(\\) == 1 ", "in.size\\(\\) == 1 "},
      {"MaxPool", 1, 1, "out->size\\(\\) == 1 ", "in.size\\(\\) == 1 "},
      {"AveragePool", 1, 1, "out->size\\(\\) == 1 ", "in.size\\(\\) == 1 "},
      {"L2Pool", 1, 1, "out->size\\(\\) == 1 ", "in.size\\(\\) == 1 "},
      {"Interp", 1, 1, "out->size\\(\\) == 1 ", "in.size\\(\\) == 1 "},
      {"DepthwiseConv", 2, 1, "out->size\\(\\) == 1 ",
       "in.size\\(\\) == 2 \\|\\| in.size\\(\\) == 3 "},
      {"Gemm", 2, 1, "out->size\\(\\) == 1 ", "in.size\\(\\) == 2 \\|\\| in.size\\(\\) == 3 "},
      {"Conv", 2, 1, "out->size\\(\\) == 1 ", "in.size\\(\\) == 2 \\|\\| in.size\\(\\) == 3 "},
      {"LocallyConnected", 3, 1, "out->size\\(\\) == 1 ", "in.size\\(\\) == 3 "},
      {"LSTM", 18, 2, "out->size\\(\\) >= 2 LSTM has 0 outputs",
       "in.size\\(\\) >= 18 LSTM has 17 inputs"},
  };
  std::set<std::string> covered;
  for (const auto& op : kOperators) covered.insert(op.type);
  for (const auto& entry : TensorOpRegistry::Get()) {
    if (entry.first.rfind("RegistryTest", 0) == 0) continue;  // this test's own
    EXPECT_EQ(covered.count(entry.first), 1u) << entry.first << " has no row";
  }

  for (const auto& op : kOperators) {
    SCOPED_TRACE(op.type);
    OperatorProto proto;
    proto.set_type(op.type);
    // The parameters some operators cannot be built without; the others ignore them.
    proto.MutableExtension(InterpParam::ext)->set_zoom_factor(1);
    proto.MutableExtension(OutputShapeParam::ext);
    proto.MutableExtension(DepthwiseMaxParam::ext);
    proto.MutableExtension(LocalRespNormParam::ext)->set_range(1);
    std::unique_ptr<TensorOp> created(CreateTensorOp(proto));
    std::vector<std::unique_ptr<GenericTensor>> tensors;
    auto list = [&tensors](int count) {
      std::vector<GenericTensor*> out;
      for (int i = 0; i < count; ++i) {
        tensors.push_back(std::make_unique<GenericTensor>());
        tensors.back()->GetMutable<float>()->Reshape(1, 1, 1, 1, false);
        out.push_back(tensors.back().get());
      }
      return out;
    };
    const std::vector<GenericTensor*> in = list(op.inputs);
    std::vector<GenericTensor*> none;
    EXPECT_DEATH(created->Compute(in, &none), std::string("Check failed: ") + op.without_outputs);
    if (op.too_few_inputs == nullptr) continue;  // Copy takes any count
    std::vector<GenericTensor*> out = list(op.outputs);
    const std::vector<GenericTensor*> fewer(in.begin(), in.end() - 1);
    EXPECT_DEATH(created->Compute(fewer, &out), std::string("Check failed: ") + op.too_few_inputs);
  }
}

// The cost estimates that read a tensor check the counts as their Compute does.
TEST(TensorOpDeathTest, CostEstimatesCheckTheTensorsTheyRead) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* type;
    int inputs, outputs;
    const char* message;
  } kCases[] = {
      {"BatchNormalization", 0, 0, "in.size\\(\\) >= 1 "},
      {"MaxPool", 1, 0, "out.size\\(\\) == 1 "},
      {"Interp", 1, 0, "out.size\\(\\) == 1 "},
      {"DepthwiseConv", 2, 0, "out.size\\(\\) == 1 "},
      {"DepthwiseConv", 1, 1, "in.size\\(\\) == 2 \\|\\| in.size\\(\\) == 3 "},
      {"Gemm", 2, 0, "out.size\\(\\) == 1 "},
      {"Gemm", 0, 1, "in.size\\(\\) == 2 \\|\\| in.size\\(\\) == 3 "},
      {"Conv", 2, 0, "out.size\\(\\) == 1 "},
      {"Conv", 0, 1, "in.size\\(\\) == 2 \\|\\| in.size\\(\\) == 3 "},
      {"LocallyConnected", 3, 0, "out.size\\(\\) == 1 "},
      {"LocallyConnected", 2, 1, "in.size\\(\\) == 3 "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.type);
    OperatorProto proto;
    proto.set_type(c.type);
    proto.MutableExtension(InterpParam::ext)->set_zoom_factor(1);
    std::unique_ptr<TensorOp> op(CreateTensorOp(proto));
    GenericTensor t;
    t.GetMutable<float>()->Reshape(1, 1, 1, 1, false);
    const std::vector<GenericTensor*> in(c.inputs, &t), out(c.outputs, &t);
    EXPECT_DEATH(op->EstimateCost(in, out), std::string("Check failed: ") + c.message);
  }
}

// A graph whose operator lists no output builds, and its first run ends on the operator's
// count check rather than on a memory error.
TEST(TensorOpDeathTest, AnOperatorWithoutOutputsStopsTheRunWithAWord) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ComputeGraphProto proto;
  proto.add_input("x");
  OperatorProto* op = proto.add_ops();
  op->set_type("BatchNormalization");
  for (int i = 0; i < 4; ++i) op->add_input("x");
  proto.add_output("x");
  ComputeGraph graph(proto);
  std::unique_ptr<ComputeContext> context = graph.CreateContext();
  GenericTensor x;
  x.GetMutable<float>()->Reshape(1, 1, 1, 1, false);
  EXPECT_DEATH(context->ComputeWithTensor({&x}), "Check failed: out->size\\(\\) == 1 ");
}

TEST(TensorOp, BaseDefaults) {
  std::unique_ptr<TensorOp> op(CreateTensorOp(Proto("RegistryTestFirst")));
  EXPECT_EQ(op->DebugName(), "Operator 'RegistryTestFirst'");
  std::vector<float> a{1}, b{2}, c{3}, d{4};
  EXPECT_FALSE(op->GetMinMax(&a, &b, &c, &d));
  EXPECT_EQ(a, std::vector<float>{1});
  EXPECT_EQ(d, std::vector<float>{4});
  TensorStorage<float> ranges(1, 1, 1, 4);
  EXPECT_FALSE(op->GetSlicedRanges(&ranges));
  EXPECT_EQ(ranges.count(), 4);
  op->EnableSlicedRanges(true);
  EXPECT_EQ(op->EstimateCost({}, {}), 0);
}

}  // namespace
}  // namespace tarvex
}  // namespace okalune
