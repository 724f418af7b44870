// A program that links `tarvex` the ordinary way (target_link_libraries, nothing else) and
// refers to no operator unit by name: every operator the library's sources register must be
// in its registry, and a graph of operators from several units must run. Without the library
// target's whole-archive linking the linker drops those units with their registrations, and
// the first model aborts with "Key ... not found".

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "learning/tarvex/compute_context.h"
#include "learning/tarvex/compute_graph.h"
#include "learning/tarvex/registry.h"
#include "learning/tarvex/tarvex.pb.h"
#include "learning/tarvex/tensor.h"
#include "learning/tarvex/tensor_storage.h"

namespace okalune {
namespace tarvex {
namespace {

// The operator keys the library's sources (the file TARVEX_SOURCES_LIST lists them, one per
// line, relative to TARVEX_SOURCE_DIR or absolute) register with TARVEX_REGISTER_TENSOR_OP.
std::set<std::string> KeysTheSourcesRegister() {
  const std::string macro = "TARVEX_REGISTER_TENSOR_OP(";
  std::ifstream list(TARVEX_SOURCES_LIST);
  EXPECT_TRUE(list.good()) << TARVEX_SOURCES_LIST;
  std::set<std::string> keys;
  std::string source;
  while (std::getline(list, source)) {
    if (source.empty()) continue;
    const std::string path = source[0] == '/' ? source : TARVEX_SOURCE_DIR "/" + source;
    std::ifstream file(path);
    EXPECT_TRUE(file.good()) << path;
    std::stringstream text;
    text << file.rdbuf();
    const std::string code = text.str();
    // Each use: the macro, blanks, then the key as a string literal.
    for (size_t at = code.find(macro); at != std::string::npos; at = code.find(macro, at + 1)) {
      const size_t open = code.find_first_not_of(" \t\n", at + macro.size());
      if (open == std::string::npos || code[open] != '"') continue;
      const size_t close = code.find('"', open + 1);
      if (close == std::string::npos) continue;
      keys.insert(code.substr(open + 1, close - open - 1));
    }
  }
  return keys;
}

TEST(OrdinaryLink, TheRegistryHoldsEveryOperatorTheSourcesRegister) {
  const std::set<std::string> expected = KeysTheSourcesRegister();
  // The scan itself must have found the library's operators (LSTM was the first one a
  // program missed).
  ASSERT_EQ(expected.count("LSTM"), 1u);
  std::set<std::string> registered;
  for (const auto& entry : TensorOpRegistry::Get()) registered.insert(entry.first);
  EXPECT_EQ(registered, expected);
}

TensorProto Tensor(const std::string& name, int batch, int depth, std::vector<float> values) {
  TensorProto t;
  t.set_name(name);
  t.set_batch(batch);
  t.set_height(1);
  t.set_width(1);
  t.set_depth(depth);
  for (float v : values) t.add_data(v);
  return t;
}

OperatorProto Op(const std::string& type, std::vector<std::string> inputs, std::string output) {
  OperatorProto op;
  op.set_type(type);
  for (const std::string& in : inputs) op.add_input(in);
  op.add_output(output);
  return op;
}

// A fully connected layer (the products' unit), Relu and softmax (the core operators' unit)
// run through a graph and a context (the graph unit).
TEST(OrdinaryLink, RunsASmallModel) {
  ComputeGraphProto proto;
  proto.add_input("x");
  proto.add_parameter("w");
  proto.add_parameter("b");
  proto.set_parameter_source(ComputeGraphProto::INLINE);
  *proto.add_parameter_tensors() = Tensor("w", 2, 3, {0.5f, 0.25f, 2, -1, 1, 0});
  *proto.add_parameter_tensors() = Tensor("b", 1, 2, {0.5f, 1});
  *proto.add_ops() = Op("Gemm", {"x", "w", "b"}, "y");
  *proto.add_ops() = Op("Relu", {"y"}, "r");
  *proto.add_ops() = Op("SoftmaxActivation", {"r"}, "p");
  proto.add_output("p");

  ComputeGraph graph(proto);
  ComputeContext* context = graph.GetDefaultContext();
  context->ComputeWithTensorProto({Tensor("", 1, 3, {1, -2, 0.5f})});
  // y = (0.5 - 0.5 + 1 + 0.5, -1 - 2 + 0 + 1) = (1.5, -2); Relu gives (1.5, 0).
  const TensorStorage<float>& p = *context->GetOutput(0)->Get<float>();
  ASSERT_EQ(p.count(), 2);
  const double e = std::exp(1.5);
  EXPECT_NEAR(p.data()[0], e / (e + 1), 1e-6);
  EXPECT_NEAR(p.data()[1], 1 / (e + 1), 1e-6);
}

}  // namespace
}  // namespace tarvex
}  // namespace okalune
