/*
 * Builds an evaluation graph from its message: graph inputs, recurrent initial states, parameters
 * and operators. Names defined twice, inputs that do not exist and outputs that reuse a name are
 * fatal. While reading, it counts how often each tensor is read, so contexts can drop storage
 * after its last reader; graph outputs and recurrent states then get the persistent count instead.
 * Parameter values come from inline tensors or a tensor pack, and a failed load is fatal.
 * CreateContext makes a new context on each call, and GetDefaultContext makes one the graph keeps;
 * the destructor tears down that context, the parameters and the pack in that order.
 */
#include "learning/tarvex/compute_graph.h"

#include <sstream>
#include <utility>

#include "base/logging.h"
#include "learning/tarvex/compute_context.h"
#include "learning/tarvex/core_tensor_op.h"
#include "learning/tarvex/parameter_tensor.h"
#include "learning/tarvex/registry.h"
#include "learning/tarvex/tensor_buffer_pool.h"
#include "learning/tarvex/tensor_pack.h"
#include "learning/tarvex/tensor_storage.h"
#include "strings/escaping.h"

namespace okalune {
namespace tarvex {

ComputeGraph::ComputeGraph(const ComputeGraphProto& proto)
    : release_after_last_use_(proto.release_after_last_use()) {
  for (const std::string& name : proto.input()) {
    input_names_.push_back(name);
    data_tensors_.insert(name);
  }

  // A running total over all states, so the cap limits their sum, not each state alone.
  int64_t state_bytes = 0;
  for (const TensorProto& state : proto.rnn_init_states()) {
    const std::string& name = state.name();
    data_tensors_.insert(name);
    // A state name may appear only once; a second state of that name is fatal.
    CHECK(0 == rnn_init_states_.count(name))
        << "Rnn state " << ::strings::CEscape(name) << " defined twice.";
    // Counted before anything is allocated for the state.
    state_bytes += int64_t{internal::CheckedCount(1, state.height(), state.width(), state.depth(),
                                                  sizeof(float))} *
                   int64_t{sizeof(float)};
    // The total is checked after this state is added and before CreateRnnInitState allocates it,
    // so the record names the state that crosses the limit.
    CHECK(state_bytes <= kMaxRecurrentStateBytes)
        << "Rnn state " << ::strings::CEscape(name) << " (" << state.height() << "x"
        << state.width() << "x" << state.depth() << ") brings the recurrent states to "
        << state_bytes << " bytes, more than the " << kMaxRecurrentStateBytes
        << " a graph may hold.";
    // The stored state has batch 1; each context copies it into every item of its first input's
    // batch.
    rnn_init_states_[name] = CreateRnnInitState(state);
    ++tensor_use_counts_[name];
  }

  for (const std::string& param_str : proto.parameter()) {
    // Parameters are read after inputs and states, so this catches a parameter that shares a name
    // with either.
    CHECK(0 == data_tensors_.count(param_str))
        << "Parameter " << ::strings::CEscape(param_str)
        << " also defined as a normal data tensor. This should not happen: a tensor can only "
           "be defined once.";
    CHECK(0 == parameter_map_.count(param_str))
        << "Parameter " << ::strings::CEscape(param_str) << " defined twice.";
    parameter_map_[param_str] = std::make_unique<ParameterTensor>();
  }

  // Operators are read in order, and an output joins data_tensors_ only here, so an operator can
  // read only graph inputs, states, parameters or outputs of earlier operators.
  for (const OperatorProto& op : proto.ops()) {
    ops_.push_back(op);
    for (const std::string& input_str : op.input()) {
      CHECK(data_tensors_.count(input_str) == 1 || parameter_map_.count(input_str) == 1)
          << "Input " << ::strings::CEscape(input_str) << " does not exist.";
      // Each listed input counts, so an operator that lists x twice adds two reads.
      ++tensor_use_counts_[input_str];
    }
    for (const std::string& output_str : op.output()) {
      // A name may be written again only when it is a recurrent state; that is how an operator
      // updates a state, and the value written then carries to the next run.
      CHECK(data_tensors_.count(output_str) == 0 || rnn_init_states_.count(output_str) == 1)
          << "Output " << ::strings::CEscape(output_str)
          << " already exists, and is not an RNN state.";
      data_tensors_.insert(output_str);
    }
  }

  for (const std::string& output_str : proto.output()) {
    CHECK(1 == data_tensors_.count(output_str))
        << "Output not found: " << ::strings::CEscape(output_str);
    output_names_.push_back(output_str);
    // The persistent count replaces whatever the reads added, so an output is never released after
    // its last reader.
    tensor_use_counts_[output_str] = persistent_use_count_;
  }
  // This runs after the operators, so the read counts the states gathered are overwritten as well.
  for (const TensorProto& state : proto.rnn_init_states()) {
    tensor_use_counts_[state.name()] = persistent_use_count_;
  }

  extra_strings_.assign(proto.extra_strings().begin(), proto.extra_strings().end());

  // Each failed load writes its ERROR records first, and this check then ends the process.
  CHECK(LoadParamsFromSource(proto));
}

ComputeGraph::~ComputeGraph() {
  // The default context points at the parameters, and the parameters of a pack point into
  // its mapping: each goes before what it points into.
  default_context_.reset();
  {
    // The parameters' and initial states' buffers go back, and the pool's free blocks to the
    // system, in one hold of the pool's mutex.
    TensorBufferPool::ReleaseScope releases;
    parameter_map_.clear();
    rnn_init_states_.clear();
  }
  tensor_pack_reader_.reset();
}

// Example: a 1x1x1x2 state with data 1, 2 gives (1, 2), and with no data it gives (0, 0); a batch
// other than 1, or a data count other than height × width × depth, is fatal.
std::unique_ptr<GenericTensor> ComputeGraph::CreateRnnInitState(const TensorProto& src_state) {
  auto state = std::make_unique<GenericTensor>();
  TensorStorage<float>* float_state = state->GetMutable<float>();
  CHECK(src_state.batch() == 1) << "The initialization state has to have batch size 1.";
  float_state->Reshape(1, src_state.height(), src_state.width(), src_state.depth(), false);
  if (src_state.data_size() > 0) {
    CHECK(float_state->count() == src_state.data_size())
        << "Source state has incorrect size of data.";
    std::copy(src_state.data().begin(), src_state.data().end(), float_state->data());
  } else {
    std::fill(float_state->data(), float_state->data() + float_state->count(), 0.0f);
  }
  return state;
}

namespace {

// What the calling thread is doing, as its fatal records end ("; while building ..."), or
// nothing. The ERROR records that say why the parameters cannot be loaded come just before
// the fatal check that ends the process, and name what was being built as it does.
std::string FatalContext() {
  std::ostringstream context;
  base_logging::ScopedFatalContext::AppendTo(&context);
  return context.str();
}

}  // namespace

bool ComputeGraph::LoadParamsFromSource(const ComputeGraphProto& proto) {
  // Without parameters there is nothing to load, whatever source is set.
  if (proto.parameter_size() == 0) return true;
  if (!proto.has_parameter_source()) {
    LOG(ERROR) << "The compute graph has parameters, but no source provided." << FatalContext();
    return false;
  }
  // Holds the names still without values. Each load erases its name, so a second tensor of the
  // same name no longer finds it and is fatal.
  std::set<std::string> pending(proto.parameter().begin(), proto.parameter().end());
  switch (proto.parameter_source()) {
    case ComputeGraphProto::INLINE:
      for (const TensorProto& tensor : proto.parameter_tensors()) {
        CHECK(tensor.has_name());
        const std::string& name = tensor.name();
        if (pending.count(name) == 0)
          LOG(FATAL) << "Found unused or duplicate parameter: " << ::strings::CEscape(name);
        CHECK(1 == parameter_map_.count(name));
        GenericTensor* param = parameter_map_[name].get();
        // A parameter without storage gets a float storage here for FromProto to fill.
        if (param->empty()) param->set_tensor(std::make_unique<TensorStorage<float>>());
        param->tensor()->FromProto(tensor);
        pending.erase(name);
      }
      break;
    case ComputeGraphProto::TENSOR_PACK:
      tensor_pack_reader_ = std::make_unique<TensorPackReader>(proto.tensor_pack_file());
      // Every name in the pack must be a declared parameter, or the check is fatal; declared
      // parameters that the pack lacks stay pending.
      for (const std::string& key : tensor_pack_reader_->GetNames()) {
        CHECK(1 == parameter_map_.count(key));
        // A view of the mapped values: nothing is copied.
        parameter_map_[key]->set_tensor(
            std::make_unique<TensorStorage<float>>(*tensor_pack_reader_->GetTensor(key)));
        pending.erase(key);
      }
      break;
    case ComputeGraphProto::SSTABLE:
      // There is no loader for this source; the false return becomes fatal through the
      // constructor's check.
      LOG(ERROR) << "Android does not support sstable source yet." << FatalContext();
      return false;
  }
  // Each missing name gets its own record, and every record ends with the same context suffix.
  if (!pending.empty()) {
    const std::string context = FatalContext();
    LOG(ERROR) << "Some parameters are not initialized from sources:" << context;
    for (const std::string& name : pending) {
      LOG(ERROR) << "\t" << ::strings::CEscape(name) << context;
    }
    return false;
  }
  return true;
}

// Returns null when the name is absent.
GenericTensor* ComputeGraph::FindTensorByName(const TensorMap& map, const std::string& name) {
  auto it = map.find(name);
  return it == map.end() ? nullptr : it->second.get();
}

// Makes a new context on every call. The caller owns it and must delete it before the graph.
std::unique_ptr<ComputeContext> ComputeGraph::CreateContext() {
  return std::make_unique<ComputeContext>(this, release_after_last_use_);
}

// Built on the first call and kept. The destructor resets it before the parameters it points at.
ComputeContext* ComputeGraph::GetDefaultContext() {
  if (default_context_ == nullptr) {
    default_context_ = std::make_unique<ComputeContext>(this, release_after_last_use_);
  }
  return default_context_.get();
}

// Builds the default context if none exists yet, so before any run every data tensor prints as
// "[null]".
std::string ComputeGraph::DebugString() { return GetDefaultContext()->DebugString(); }

// Eight core operators are registered here as well as in their own unit, with the same
// creators, so the registry holds them whichever unit's initialiser runs first.
TARVEX_REGISTER_TENSOR_OP("Copy", NewTensorOp<CopyOp>);
TARVEX_REGISTER_TENSOR_OP("SoftsignActivation", NewTensorOp<SoftsignActivationOp>);
TARVEX_REGISTER_TENSOR_OP("Sub", NewTensorOp<SubOp>);
TARVEX_REGISTER_TENSOR_OP("DepthSplit", NewTensorOp<DepthSplitOp>);
TARVEX_REGISTER_TENSOR_OP("Dropout", NewTensorOp<DropoutOp>);
TARVEX_REGISTER_TENSOR_OP("L2Pool", NewTensorOp<L2PoolOp>);
TARVEX_REGISTER_TENSOR_OP("Interp", NewTensorOp<InterpOp>);
TARVEX_REGISTER_TENSOR_OP("ScaleAndBias", NewTensorOp<ScaleAndBiasOp>);

}  // namespace tarvex
}  // namespace okalune
