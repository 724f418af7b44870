// ComputeGraphProto bytes built into a graph and one context, which then runs two steps.
// Every operator type is replaced by a harness operator, so that what is fuzzed is the graph's
// name checks, use counts, parameters, recurrent states and the context's wiring, releases
// and preparation. A graph that the plain reference rules of GraphReference accept must
// build and run; any other must end the process through a fatal check, never a memory error.

#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/tarvex_fuzz_support.h"
#include "learning/tarvex/compute_context.h"
#include "learning/tarvex/compute_graph.h"
#include "learning/tarvex/registry.h"

namespace {

using okalune::tarvex::ComputeGraphProto;
using okalune::tarvex::GenericTensor;

// Every input must be a tensor; every output becomes a 1x1x1x1 tensor unless it already
// holds a float storage (a recurrent state, written in place).
class FuzzOp : public okalune::tarvex::TensorOp {
 public:
  using TensorOp::TensorOp;
  void Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) override {
    for (GenericTensor* t : in) {
      if (t == nullptr) abort();
    }
    for (GenericTensor* t : *out) {
      if (t->empty() || !t->tensor()->IsOfType<float>()) {
        t->GetMutable<float>()->Reshape(1, 1, 1, 1, true);
      }
      auto* s = t->GetMutable<float>();
      if (s->count() > 0) s->data()[0] += 1;
    }
  }
};
TARVEX_REGISTER_TENSOR_OP("FuzzOp", okalune::tarvex::NewTensorOp<FuzzOp>);

void BuildAndRun(const ComputeGraphProto& proto) {
  okalune::tarvex::ComputeGraph graph(proto);
  std::unique_ptr<okalune::tarvex::ComputeContext> context = graph.CreateContext();
  std::vector<GenericTensor> inputs(proto.input_size());
  std::vector<GenericTensor*> pointers;
  for (GenericTensor& t : inputs) {
    t.GetMutable<float>()->Reshape(1, 1, 1, 1, false);
    pointers.push_back(&t);
  }
  for (int step = 0; step < 2; ++step) {
    context->ComputeWithTensor(pointers);
    for (int i = 0; i < proto.output_size(); ++i) {
      if (context->GetOutput(i) == nullptr) abort();
    }
  }
  context->DebugString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ComputeGraphProto proto;
  if (!proto.ParseFromArray(data, static_cast<int>(size))) return 0;
  for (auto& op : *proto.mutable_ops()) op.set_type("FuzzOp");
  const int expected = lumenta_fuzz::GraphReference(proto);
  if (expected < 0) return 0;
  // A graph with recurrent states takes their batch from its first input.
  const bool no_batch = proto.rnn_init_states_size() > 0 && proto.input_size() == 0;
  if (expected == 0 || no_batch) {
    if (lumenta_fuzz::ShouldCheckRefusal(data, size, 8)) {
      lumenta_fuzz::ExpectFatal([&] {
        if (expected == 0) {
          okalune::tarvex::ComputeGraph graph(proto);
        } else {
          BuildAndRun(proto);
        }
      });
    }
    return 0;
  }
  BuildAndRun(proto);
  return 0;
}
