// ComputeContext: one evaluation state of a ComputeGraph. It holds a tensor for every data
// tensor of the graph, its own operator objects, and for every operator the tensors whose
// storage is dropped once that operator has run. A context is run any number of times;
// recurrent state tensors carry their values from one run to the next.
#ifndef LEARNING_TARVEX_COMPUTE_CONTEXT_H_
#define LEARNING_TARVEX_COMPUTE_CONTEXT_H_

#include <array>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "learning/tarvex/compute_graph.h"
#include "learning/tarvex/tarvex.pb.h"
#include "learning/tarvex/tensor.h"
#include "learning/tarvex/tensor_op.h"

namespace okalune {
namespace tarvex {

// When true, each compute operation writes one INFO record with its duration. False by
// default; nothing in the library sets it.
extern bool g_log_compute_time;

// The operator indices g_sliced_range_layers names: its comma-separated pieces read as
// base-10 ints up to the first piece that is not one. Empty for "all", which the operator
// loop handles itself.
std::set<int> ParseSlicedRangeLayers();

// The most steps a build-time trial runs a recurrent graph on one input while its tensors
// still change shape from one step to the next (see ComputeContext::TensorShapes).
constexpr int kMaxShapeSettlingSteps = 16;

// Used by one thread at a time. Must be deleted before its graph.
class ComputeContext {
 public:
  // Creates a tensor without storage for every data tensor of the graph and one operator
  // per operator of the graph (an unknown type is fatal). With release_intermediates, a
  // tensor's storage is dropped after the operator that reads it last.
  ComputeContext(const ComputeGraph* graph, bool release_intermediates);
  // Deletes the tensors, asks the buffer pool to free its idle blocks, deletes the operators.
  ~ComputeContext();

  ComputeContext(const ComputeContext&) = delete;
  ComputeContext& operator=(const ComputeContext&) = delete;

  // Each compute operation loads the graph inputs, one per input name, and runs the
  // operators (initialising the recurrent states first on the first run and after
  // ResetStates). A count of inputs other than the graph's is fatal.
  //
  // Copies of the caller's tensors; an input without storage leaves the context's input
  // without storage. In an eight-bit compute mode, the first call on a context whose
  // operators have no value ranges runs once in float to calibrate them first.
  void ComputeWithTensor(const std::vector<GenericTensor*>& inputs);
  // Decodes each message into its input (keeping a storage it already has).
  void ComputeWithTensorProto(const std::vector<TensorProto>& inputs);
  // Each string a serialized TensorProto; one that does not parse is fatal.
  void ComputeWithString(const std::vector<std::string>& inputs);

  // The index-th graph output (owned by the context, valid until it is deleted, its
  // contents those of the last run), or null with an ERROR record when out of range.
  GenericTensor* GetOutput(int index);
  // The context's tensor of that name, or null.
  GenericTensor* GetTensor(const std::string& name);
  // The shape of every tensor of the context (recurrent states, inputs, operator outputs) as
  // the last run left it, by name: batch, height, width and depth, or all -1 for a tensor
  // without storage. Operators see only the shapes of the inputs and of these tensors, so
  // after a run that leaves them as the run before it did, every further run on inputs of the
  // same shapes hands every operator the shapes of that run.
  std::map<std::string, std::array<int, 4>> TensorShapes() const;
  // The next run starts the recurrent states from the graph's initial values again.
  void ResetStates() { prepared_ = false; }

  // Five lines per operator: its inputs as "name=[BxHxWxD] " (or "[null] " without
  // storage), "     v", "(<type>)", its outputs, "     v"; after a first line
  // "ComputeGraph: <n>layers".
  std::string DebugString();

  // True when any operator reports value ranges (every operator is asked).
  bool HasMinMax();
  // The eight-bit range step of ComputeWithTensor: in an eight-bit mode, once per context,
  // when no operator has ranges, runs the operators once in float with range measurement on
  // (fatal when they still have none afterwards).
  void EnsureEightBitRanges(const std::vector<GenericTensor*>& inputs);
  // Writes every operator's ranges and per-channel range table into the matching operator of
  // *proto, each (min, max) pair scaled by range_scale about its centre. An operator count
  // other than the context's is fatal before anything is written.
  void ExportRanges(ComputeGraphProto* proto, float range_scale);

  bool eight_bit_ranges_ready() const { return eight_bit_ranges_ready_; }

 private:
  struct OperatorRecord {
    std::unique_ptr<TensorOp> op;
    std::vector<GenericTensor*> inputs;   // context tensors or graph parameters
    std::vector<GenericTensor*> outputs;  // context tensors
    std::vector<GenericTensor*> release;  // dropped after the operator ran
    bool is_conv = false;                 // a "Conv" operator: the only kind with sliced ranges
  };

  void LoadInputs(const std::vector<GenericTensor*>& inputs);
  // Shapes the recurrent states to the batch of the first input and fills every batch item
  // with the graph's initial value.
  void PrepareTensors();
  void RunOperators();

  const ComputeGraph* graph_;
  std::unordered_map<std::string, std::unique_ptr<GenericTensor>> tensors_;
  std::vector<GenericTensor*> inputs_;
  std::vector<GenericTensor*> outputs_;
  bool prepared_ = false;
  std::vector<OperatorRecord> operators_;
  // Some operator is a "Conv": only then does a run read g_sliced_range_layers.
  bool has_conv_ = false;
  bool eight_bit_ranges_ready_ = false;
};

}  // namespace tarvex
}  // namespace okalune

#endif  // LEARNING_TARVEX_COMPUTE_CONTEXT_H_
