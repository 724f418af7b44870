// The operator registry and the operator base class: creation by type string, fatal lookups
// of unknown types, re-registration, and the base class's defaults.

#include "learning/tarvex/registry.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"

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
