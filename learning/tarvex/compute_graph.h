// ComputeGraph: the immutable, shareable form of one neural network, built from a
// ComputeGraphProto. It checks the tensor names, records the graph's inputs, outputs,
// recurrent states and parameters, counts how many operator inputs read each tensor, and
// loads the parameters (the weights) from the message or from a memory-mapped tensor pack.
// Evaluations run in ComputeContexts (compute_context.h), each with operators and data
// tensors of its own; they share the graph's parameters.
//
// Threads: a graph is built and destroyed by one thread. In between, CreateContext and the const
// accessors only read it and may be called from several threads at once; GetDefaultContext and
// DebugString make the graph's own context on first use and need external synchronization. Each
// context is used by one thread at a time.
#ifndef LEARNING_TARVEX_COMPUTE_GRAPH_H_
#define LEARNING_TARVEX_COMPUTE_GRAPH_H_

#include <stdint.h>

#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "learning/tarvex/tarvex.pb.h"
#include "learning/tarvex/tensor.h"

namespace okalune {
namespace tarvex {

class ComputeContext;
class TensorPackReader;

class ComputeGraph {
 public:
  using TensorMap = std::unordered_map<std::string, std::unique_ptr<GenericTensor>>;

  // Builds the graph; every inconsistency of the message is fatal (a name defined twice, an
  // operator input not defined before it is read, an output that is no data tensor,
  // parameters that cannot all be loaded, a bad recurrent state, recurrent states holding more
  // than kMaxRecurrentStateBytes together).
  explicit ComputeGraph(const ComputeGraphProto& proto);
  // Deletes the default context, then the parameters and the initial states, then closes the
  // tensor pack. Every other context of the graph must be gone already.
  ~ComputeGraph();

  ComputeGraph(const ComputeGraph&) = delete;
  ComputeGraph& operator=(const ComputeGraph&) = delete;

  // A new context for one evaluation, owned by the caller, to be deleted before the graph.
  std::unique_ptr<ComputeContext> CreateContext();
  // The graph's own context, made on the first call; the graph owns it.
  ComputeContext* GetDefaultContext();
  // The debug text of the default context (see ComputeContext::DebugString).
  std::string DebugString();

  // The tensor of map under name, or null.
  static GenericTensor* FindTensorByName(const TensorMap& map, const std::string& name);

  // The parameters; each is a ParameterTensor (parameter_tensor.h), fixed once the graph is
  // built.
  const TensorMap& parameter_map() const { return parameter_map_; }
  const TensorMap& rnn_init_states() const { return rnn_init_states_; }
  const std::vector<std::string>& input_names() const { return input_names_; }
  const std::vector<std::string>& output_names() const { return output_names_; }
  // For each tensor some operator reads: the number of operator input slots naming it;
  // kPersistentUseCount for graph outputs and recurrent states.
  const std::unordered_map<std::string, int32_t>& tensor_use_counts() const {
    return tensor_use_counts_;
  }
  bool release_after_last_use() const { return release_after_last_use_; }
  // Null unless the parameters come from a tensor pack.
  const TensorPackReader* tensor_pack_reader() const { return tensor_pack_reader_.get(); }

  static constexpr int32_t kPersistentUseCount = 2147483647;

  // The most bytes the initial recurrent states of a graph may hold together (each one batch
  // item; a context holds as much again per batch item of its input). 64 MiB: thousands of
  // times what a recurrent model of this library declares (a few KiB), yet each state alone
  // may otherwise declare up to 2^31 - 1 bytes, in any number of states.
  static constexpr int64_t kMaxRecurrentStateBytes = int64_t{1} << 26;

 private:
  friend class ComputeContext;

  // Fills the parameters from the source the message names; false, after ERROR records that
  // say why (each ending with the thread's fatal context, base_logging::ScopedFatalContext, as
  // the constructor's fatal check after them does), when some cannot be filled.
  bool LoadParamsFromSource(const ComputeGraphProto& proto);
  static std::unique_ptr<GenericTensor> CreateRnnInitState(const TensorProto& src_state);

  TensorMap parameter_map_;
  TensorMap rnn_init_states_;
  std::set<std::string> data_tensors_;  // graph inputs, recurrent states, operator outputs
  std::vector<std::string> input_names_;
  std::vector<std::string> output_names_;
  std::vector<OperatorProto> ops_;
  std::unique_ptr<ComputeContext> default_context_;
  std::vector<std::string> extra_strings_;
  std::unique_ptr<TensorPackReader> tensor_pack_reader_;
  bool release_after_last_use_;
  std::unordered_map<std::string, int32_t> tensor_use_counts_;
  const int32_t persistent_use_count_ = kPersistentUseCount;
};

}  // namespace tarvex
}  // namespace okalune

#endif  // LEARNING_TARVEX_COMPUTE_GRAPH_H_
