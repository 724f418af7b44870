/*
 * Runs a ComputeGraph's operators in order on tensors the context owns. The constructor makes one
 * empty GenericTensor per data tensor and points the inputs and outputs into that map. It builds
 * one OperatorRecord per operator, wired to those tensors or to graph parameters, with a list of
 * intermediates to free after their last use. Each Compute method fills the inputs by clone, proto
 * or serialized string, then calls RunOperators. RunOperators prepares recurrent states on its
 * first call and applies per-layer overrides of the global compute mode and of sliced ranges. For
 * eight-bit buffers, EnsureEightBitRanges runs one float calibration pass when no operator has
 * ranges yet, and ExportRanges writes the ranges back into a graph proto, optionally rescaled.
 */
#include "learning/tarvex/compute_context.h"

#include <math.h>
#include <time.h>

#include <sstream>
#include <utility>

#include "base/logging.h"
#include "learning/tarvex/compute_mode.h"
#include "learning/tarvex/registry.h"
#include "learning/tarvex/tensor_buffer_pool.h"
#include "learning/tarvex/tensor_pack.h"
#include "strings/escaping.h"
#include "strings/numbers.h"

namespace okalune {
namespace tarvex {

// ComputeTimer reads this flag both when it is constructed and when it is destroyed. A start time
// is only taken if the flag was already set at construction.
bool g_log_compute_time = false;

namespace {

double WallClockMillis() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // Milliseconds of wall-clock time, with the nanoseconds kept as a fraction.
  return ts.tv_sec * 1000.0 + ts.tv_nsec * 1e-6;
}

// Logs the duration of one compute operation when g_log_compute_time is set.
class ComputeTimer {
 public:
  explicit ComputeTimer(const char* name) : name_(name) {
    if (g_log_compute_time) start_ = WallClockMillis();
  }
  ~ComputeTimer() {
    if (g_log_compute_time) LOG(INFO) << name_ << " took " << WallClockMillis() - start_ << "ms.";
  }

 private:
  const char* name_;  // a literal: the timer runs on every step and allocates nothing
  double start_ = 0;
};

// "[BxHxWxD] " of a tensor with storage, "[null] " otherwise.
void AppendTensor(const std::string& name, const GenericTensor* tensor, std::string* out) {
  // A missing or empty tensor is written without its name.
  if (tensor == nullptr || tensor->empty()) {
    out->append("[null] ");
    return;
  }
  const TensorStorage<float>& t = *tensor->Get<float>();
  std::ostringstream s;
  s << name << "=[" << t.batch() << "x" << t.height() << "x" << t.width() << "x" << t.depth()
    << "] ";
  out->append(s.str());
}

}  // namespace

// "all" yields an empty set; RunOperators tests for "all" itself before using this set. Otherwise
// the text is read as comma-separated base-10 indices, stopping at the first piece that does not
// parse and keeping those before it. For example, "1,3,x,5" gives {1,3}.
std::set<int> ParseSlicedRangeLayers() {
  std::set<int> layers;
  const std::string& text = g_sliced_range_layers;
  if (text == "all") return layers;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const size_t end = comma == std::string::npos ? text.size() : comma;
    int32_t index;
    if (!safe_strto32_base(StringPiece(text.data() + start, end - start), &index, 10)) break;
    layers.insert(index);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return layers;
}

ComputeContext::ComputeContext(const ComputeGraph* graph, bool release_intermediates)
    : graph_(graph) {
  for (const std::string& name : graph_->data_tensors_) {
    // Every data tensor starts with no storage until an input is loaded or an operator writes it.
    tensors_[name] = std::make_unique<GenericTensor>();
  }
  // operator[] is used here, so a name missing from data_tensors_ still gets an entry in tensors_.
  for (const std::string& name : graph_->input_names_) inputs_.push_back(tensors_[name].get());
  for (const std::string& name : graph_->output_names_) outputs_.push_back(tensors_[name].get());

  // The graph's counts are copied so each context can count down on its own. Each input use of a
  // context tensor takes one from its count.
  std::unordered_map<std::string, int32_t> use_counts = graph_->tensor_use_counts_;
  operators_.reserve(graph_->ops_.size());
  for (const OperatorProto& op : graph_->ops_) {
    OperatorRecord record;
    record.op.reset(CreateTensorOp(op));
    record.is_conv = op.type() == "Conv";
    has_conv_ |= record.is_conv;
    for (const std::string& name : op.input()) {
      auto it = tensors_.find(name);
      if (it != tensors_.end()) {
        GenericTensor* tensor = it->second.get();
        record.inputs.push_back(tensor);
        // The operator whose input brings a count to zero lists that tensor for release. For
        // example, a tensor read by operators 2 and 5 with count 2 is released after operator 5,
        // and only if release_intermediates is set.
        if (--use_counts[name] == 0 && release_intermediates) record.release.push_back(tensor);
      } else {
        // Names not among the context's tensors must be graph parameters. These are never put on a
        // release list, and an unknown name is fatal.
        GenericTensor* param = ComputeGraph::FindTensorByName(graph_->parameter_map_, name);
        CHECK(param != nullptr) << "Input " << ::strings::CEscape(name) << " of operator "
                                << operators_.size() << " (" << ::strings::CEscape(op.type())
                                << ") names neither a tensor of the context nor a parameter.";
        record.inputs.push_back(param);
      }
    }
    for (const std::string& name : op.output()) record.outputs.push_back(tensors_[name].get());
    operators_.push_back(std::move(record));
  }
}

// The tensors are cleared inside the ReleaseScope, before any operator is destroyed.
ComputeContext::~ComputeContext() {
  {
    // The tensors' buffers go back, and the pool's free blocks to the system, in one hold of
    // the pool's mutex.
    TensorBufferPool::ReleaseScope releases;
    tensors_.clear();
  }
  for (OperatorRecord& record : operators_) record.op.reset();
  operators_.clear();
}

// Each input's storage is cloned, so the context never shares the caller's buffers. An empty
// caller tensor empties the context's input. Callers have checked that the sizes match.
void ComputeContext::LoadInputs(const std::vector<GenericTensor*>& inputs) {
  for (size_t i = 0; i < inputs.size(); ++i) {
    inputs_[i]->set_tensor(inputs[i]->empty() ? nullptr : inputs[i]->tensor()->Clone());
  }
}

void ComputeContext::ComputeWithTensor(const std::vector<GenericTensor*>& inputs) {
  ComputeTimer timer("ComputeContext::ComputeWithTensor");
  CHECK(inputs.size() == inputs_.size());
  // This may run the whole graph once on its own. The inputs are loaded again afterwards because
  // that run can release input tensors after their last use.
  EnsureEightBitRanges(inputs);
  LoadInputs(inputs);
  RunOperators();
}

void ComputeContext::ComputeWithTensorProto(const std::vector<TensorProto>& inputs) {
  ComputeTimer timer("ComputeContext::ComputeWithTensorProto");
  CHECK(inputs.size() == inputs_.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    // Existing storage is reused and overwritten in place; float storage is created only when the
    // input is empty. This path and the string path skip the eight-bit calibration.
    if (inputs_[i]->empty()) inputs_[i]->set_tensor(std::make_unique<TensorStorage<float>>());
    inputs_[i]->tensor()->FromProto(inputs[i]);
  }
  RunOperators();
}

void ComputeContext::ComputeWithString(const std::vector<std::string>& inputs) {
  ComputeTimer timer("ComputeContext::ComputeWithString");
  CHECK(inputs.size() == inputs_.size());
  TensorProto tensor_proto;
  for (size_t i = 0; i < inputs.size(); ++i) {
    // One TensorProto is reused for all inputs; an unparsable string is fatal.
    CHECK(tensor_proto.ParseFromString(inputs[i]));
    if (inputs_[i]->empty()) inputs_[i]->set_tensor(std::make_unique<TensorStorage<float>>());
    inputs_[i]->tensor()->FromProto(tensor_proto);
  }
  RunOperators();
}

void ComputeContext::PrepareTensors() {
  if (!graph_->rnn_init_states_.empty()) {
    CHECK(!inputs_.empty()) << "The graph has recurrent states but no input to take their "
                               "batch size from.";
    CHECK(!inputs_[0]->empty()) << "Input " << ::strings::CEscape(graph_->input_names_[0])
                                << " holds no tensor; the recurrent states take their batch "
                                   "size from it.";
    // PrepareTensors runs once per context, so the recurrent states keep the batch size of the
    // first run's input 0.
    const int batch = inputs_[0]->Get<float>()->batch();
    for (const auto& entry : graph_->rnn_init_states_) {
      const TensorStorage<float>& initial = *entry.second->Get<float>();
      GenericTensor* tensor = tensors_[entry.first].get();
      TensorStorage<float>* state = tensor->GetMutable<float>();
      // Every batch item of the state gets a copy of the initial item. For example, batch 4 with
      // an 8-value initial state copies 8 values to offsets 0, 8, 16 and 24.
      state->Reshape(batch, initial.height(), initial.width(), initial.depth(), false);
      const int item = initial.count();  // one batch item: the initial state has batch 1
      for (int b = 0; b < batch; ++b) {
        // The offset is computed in size_t so that b * item cannot overflow int.
        std::copy(initial.data(), initial.data() + item,
                  state->data() + static_cast<size_t>(b) * item);
      }
    }
  }
  prepared_ = true;
}

void ComputeContext::RunOperators() {
  if (!prepared_) PrepareTensors();
  // The layer list is read once per run, and only by a context with "Conv" operators: the
  // other operators never take sliced ranges.
  const bool all_sliced = has_conv_ && g_sliced_range_layers == "all";
  // The list is parsed once per run, so a change to g_sliced_range_layers takes effect on the next
  // run.
  const std::set<int> sliced_layers = has_conv_ ? ParseSlicedRangeLayers() : std::set<int>();
  const TensorPackReader* pack = graph_->tensor_pack_reader_.get();
  for (size_t i = 0; i < operators_.size(); ++i) {
    OperatorRecord& record = operators_[i];
    // Read again for each operator. -1 means no focus. Otherwise every layer but the focused one
    // runs in kComputeFloatOther. For example, with focus 3, only operator 3 keeps the current
    // mode.
    const double focus = g_focus_layer_index.load(std::memory_order_relaxed);
    const bool override_mode = focus != -1.0 && focus != static_cast<double>(i);
    int saved_mode = 0;
    if (override_mode) {
      saved_mode = g_compute_mode.load(std::memory_order_relaxed);
      g_compute_mode.store(kComputeFloatOther, std::memory_order_relaxed);
    }
    const bool sliced =
        record.is_conv && (all_sliced || sliced_layers.count(static_cast<int>(i)) != 0);
    // Sliced ranges are on only for this one Compute call, and only for "Conv" operators.
    if (sliced) record.op->EnableSlicedRanges(true);
    record.op->Compute(record.inputs, &record.outputs);
    if (sliced) record.op->EnableSlicedRanges(false);
    // Releasing right after the operator frees each intermediate as soon as nothing later reads
    // it.
    for (GenericTensor* tensor : record.release) tensor->set_tensor(nullptr);
    if (pack != nullptr) pack->DropPages();
    // The saved mode is restored before the next operator reads the focus index again.
    if (override_mode) g_compute_mode.store(saved_mode, std::memory_order_relaxed);
  }
}

GenericTensor* ComputeContext::GetOutput(int index) {
  // An out-of-range index is logged and yields nullptr rather than being fatal.
  if (index < 0 || static_cast<size_t>(index) >= outputs_.size()) {
    LOG(ERROR) << "Index exceeds output size.";
    return nullptr;
  }
  return outputs_[index];
}

GenericTensor* ComputeContext::GetTensor(const std::string& name) {
  auto it = tensors_.find(name);
  return it == tensors_.end() ? nullptr : it->second.get();
}

namespace {

// Stores the shape of storage in *shape when it holds elements of type T.
template <typename T>
bool ShapeIfOfType(const TensorStorageBase& storage, std::array<int, 4>* shape) {
  if (!storage.IsOfType<T>()) return false;
  const auto& typed = static_cast<const TensorStorage<T>&>(storage);
  *shape = {typed.batch(), typed.height(), typed.width(), typed.depth()};
  return true;
}

}  // namespace

std::map<std::string, std::array<int, 4>> ComputeContext::TensorShapes() const {
  std::map<std::string, std::array<int, 4>> shapes;
  for (const auto& entry : tensors_) {
    // The shape stays all -1 for a tensor without storage or of another element type.
    std::array<int, 4> shape = {-1, -1, -1, -1};
    if (!entry.second->empty()) {
      const TensorStorageBase& storage = *entry.second->tensor();
      // The || chain stops at the first type that matches.
      ShapeIfOfType<float>(storage, &shape) || ShapeIfOfType<uint8_t>(storage, &shape) ||
          ShapeIfOfType<Half>(storage, &shape);
    }
    shapes.emplace(entry.first, shape);
  }
  return shapes;
}

std::string ComputeContext::DebugString() {
  std::string out = "ComputeGraph: " + std::to_string(operators_.size()) + "layers\n";
  for (size_t i = 0; i < operators_.size(); ++i) {
    const OperatorRecord& record = operators_[i];
    const OperatorProto& op = graph_->ops_[i];
    for (size_t j = 0; j < record.inputs.size(); ++j) {
      // record.inputs was built with one entry per name of op.input(), so index j names the same
      // tensor in both.
      AppendTensor(op.input(static_cast<int>(j)), record.inputs[j], &out);
    }
    out += "\n     v\n(" + op.type() + ")\n";
    for (size_t k = 0; k < record.outputs.size(); ++k) {
      AppendTensor(op.output(static_cast<int>(k)), record.outputs[k], &out);
    }
    out += "\n     v\n";
  }
  return out;
}

bool ComputeContext::HasMinMax() {
  bool any = false;
  // Every operator is asked, with no early exit, and the ranges themselves are thrown away.
  for (OperatorRecord& record : operators_) {
    std::vector<float> input_mins, input_maxs, output_mins, output_maxs;
    if (record.op->GetMinMax(&input_mins, &input_maxs, &output_mins, &output_maxs)) any = true;
  }
  return any;
}

void ComputeContext::EnsureEightBitRanges(const std::vector<GenericTensor*>& inputs) {
  if (!PreferEightBitBuffers() || eight_bit_ranges_ready_) return;
  // Ranges that already come with the model mark the context ready without a calibration run.
  if (HasMinMax()) {
    eight_bit_ranges_ready_ = true;
    return;
  }
  LOG(INFO) << "Tarvex - Dynamically calculating min/max ranges on the"
            << " first compute run. This path is only intended for"
            << " initial speed evaluations of eight bit on existing"
            << " models.";
  // The compute mode and calibration flag are globals, so they are saved, forced to float with
  // calibration for one run, then restored.
  const int saved_mode = g_compute_mode.load(std::memory_order_relaxed);
  const bool saved_calibrating = g_calibrating_min_max.load(std::memory_order_relaxed);
  g_compute_mode.store(kComputeFloat, std::memory_order_relaxed);
  g_calibrating_min_max.store(true, std::memory_order_relaxed);
  LoadInputs(inputs);
  RunOperators();
  g_compute_mode.store(saved_mode, std::memory_order_relaxed);
  g_calibrating_min_max.store(saved_calibrating, std::memory_order_relaxed);
  // The calibration run must have left at least one operator with ranges, or the process dies.
  CHECK(HasMinMax());
  eight_bit_ranges_ready_ = true;
}

void ComputeContext::ExportRanges(ComputeGraphProto* proto, float range_scale) {
  // clang-format off
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
  CHECK(proto->ops_size() == operators_.size());
#pragma GCC diagnostic pop
  // clang-format on
  if (operators_.empty()) return;
  // rescale keeps the centre and scales the width by range_scale. For example, lo 0, hi 4 and
  // scale 2 give c 4 and d 4, so lo becomes -2 and hi becomes 6.
  const float h = range_scale * 0.5f;
  // Widens or narrows (lo, hi) about its centre: c / 2 -+ (hi - lo) * h.
  auto rescale = [h](float* lo, float* hi) {
    const float c = *hi + *lo;
    const float d = (*hi - *lo) * h;
    *lo = fmaf(c, 0.5f, -d);
    *hi = fmaf(c, 0.5f, d);
  };
  for (size_t i = 0; i < operators_.size(); ++i) {
    TensorOp* op = operators_[i].op.get();
    OperatorProto* m = proto->mutable_ops(static_cast<int>(i));

    std::vector<float> input_mins, input_maxs, output_mins, output_maxs;
    if (op->GetMinMax(&input_mins, &input_maxs, &output_mins, &output_maxs)) {
      // A scale of exactly 1 skips rescaling, so ranges are exported bit for bit.
      if (range_scale != 1.0f) {
        CHECK(input_mins.size() == input_maxs.size());
        for (size_t k = 0; k < input_mins.size(); ++k) rescale(&input_mins[k], &input_maxs[k]);
        CHECK(output_mins.size() == output_maxs.size());
        for (size_t k = 0; k < output_mins.size(); ++k) rescale(&output_mins[k], &output_maxs[k]);
      }
      m->mutable_input_mins()->Assign(input_mins.begin(), input_mins.end());
      m->mutable_input_maxs()->Assign(input_maxs.begin(), input_maxs.end());
      m->mutable_output_mins()->Assign(output_mins.begin(), output_mins.end());
      m->mutable_output_maxs()->Assign(output_maxs.begin(), output_maxs.end());
    }

    TensorStorage<float> sliced;
    if (op->GetSlicedRanges(&sliced)) {
      if (range_scale != 1.0f) {
        // The table is read as four values per row. Only entries 2 and 3 of row r are rescaled, as
        // a low and high pair; entries 0 and 1 are left as they are.
        CHECK(static_cast<int64_t>(sliced.batch()) * 4 <= sliced.count())
            << "The per-channel range table of operator " << i << " holds fewer than four "
            << "values for each of its " << sliced.batch() << " rows.";
        for (int r = 0; r < sliced.batch(); ++r) {
          rescale(&sliced.data()[4 * r + 2], &sliced.data()[4 * r + 3]);
        }
      }
      TensorProto table;
      // The table is exported whether or not it was rescaled.
      sliced.ToProto(&table);
      *m->mutable_sliced_ranges() = table;
    }
  }
}

}  // namespace tarvex
}  // namespace okalune
