// Fuzz support for the neural-net runtime: plain reference rules for which tensor messages
// the tensor storage accepts, a way to check that an input refused by design ends the
// process through a fatal check (abort) and not through a memory error, tensor values drawn
// from the input, and a pass-through operator for targets that fuzz what surrounds a graph.
//
// Threads: fuzz targets run one input at a time in one thread; the abort check forks, so it is
// called from a program with that one thread.
#ifndef FUZZ_TARVEX_FUZZ_SUPPORT_H_
#define FUZZ_TARVEX_FUZZ_SUPPORT_H_

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "learning/tarvex/compute_graph.h"
#include "learning/tarvex/tarvex.pb.h"
#include "learning/tarvex/tensor.h"
#include "learning/tarvex/tensor_op.h"
#include "learning/tarvex/tensor_storage.h"

namespace lumenta_fuzz {

// The element count of a shape when it is valid for float tensors (no negative dimension,
// at most 2^31 - 1 bytes), else -1.
inline int64_t FloatCount(int64_t b, int64_t h, int64_t w, int64_t d) {
  if (b < 0 || h < 0 || w < 0 || d < 0) return -1;
  if (b == 0 || h == 0 || w == 0 || d == 0) return 0;
  int64_t bytes = 4;
  for (int64_t dim : {b, h, w, d}) {
    bytes *= dim;
    if (bytes > 0x7fffffff) return -1;
  }
  return bytes / 4;
}

// Whether a float TensorStorage takes the message (FromProto), by its shape and mode.
inline bool FloatFromProtoAccepts(const okalune::tarvex::TensorProto& t) {
  using okalune::tarvex::TensorProto;
  const int64_t count = FloatCount(t.batch(), t.height(), t.width(), t.depth());
  if (count < 0) return false;
  const int64_t bytes = static_cast<int64_t>(t.compressed_data().size());
  switch (t.compress_mode()) {
    case TensorProto::UNCOMPRESSED:
      return t.data_size() == count;
    case TensorProto::INT8:
      return bytes == count;
    case TensorProto::FLOAT16:
      return bytes / 2 >= count && (bytes / 2) * 4 <= 0x7fffffff;
  }
  return true;
}

// Whether ComputeGraph builds from g, by plain rules of its own: 1 it must build; 0 it must
// be refused (also when its recurrent states together pass the graph's bound); -1 not tried (a
// weights file named by the message, or states too large to allocate quickly). Operators are not
// created here: their types are not checked.
inline int GraphReference(const okalune::tarvex::ComputeGraphProto& g) {
  using okalune::tarvex::ComputeGraphProto;
  using okalune::tarvex::TensorProto;
  std::set<std::string> data(g.input().begin(), g.input().end());
  std::set<std::string> states, params;
  int64_t state_bytes = 0;
  for (const TensorProto& s : g.rnn_init_states()) {
    data.insert(s.name());
    if (states.count(s.name())) return 0;
    if (s.batch() != 1) return 0;
    const int64_t count = FloatCount(1, s.height(), s.width(), s.depth());
    if (count < 0) return 0;
    state_bytes += count * 4;
    if (state_bytes > okalune::tarvex::ComputeGraph::kMaxRecurrentStateBytes) return 0;
    if (count > (1 << 20)) return -1;
    if (s.data_size() > 0 && s.data_size() != count) return 0;
    states.insert(s.name());
  }
  for (const std::string& p : g.parameter()) {
    if (data.count(p) || params.count(p)) return 0;
    params.insert(p);
  }
  for (const auto& op : g.ops()) {
    for (const std::string& in : op.input()) {
      if (!data.count(in) && !params.count(in)) return 0;
    }
    for (const std::string& out : op.output()) {
      if (data.count(out) && !states.count(out)) return 0;
      data.insert(out);
    }
  }
  for (const std::string& out : g.output()) {
    if (!data.count(out)) return 0;
  }
  if (params.empty()) return 1;
  if (!g.has_parameter_source()) return 0;
  if (g.parameter_source() == ComputeGraphProto::TENSOR_PACK) return -1;
  if (g.parameter_source() == ComputeGraphProto::SSTABLE) return 0;
  std::set<std::string> pending = params;
  for (const TensorProto& t : g.parameter_tensors()) {
    if (!t.has_name() || !pending.count(t.name())) return 0;
    if (!FloatFromProtoAccepts(t)) return 0;
    pending.erase(t.name());
  }
  return pending.empty() ? 1 : 0;
}

// Whether to check this refused input in a child process (ExpectFatal): a fork costs tens
// of milliseconds under the sanitizers, so only one refused input in one_in, picked by a hash
// of its bytes (the same input is always picked or not), is checked.
inline bool ShouldCheckRefusal(const uint8_t* data, size_t size, uint32_t one_in) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return h % one_in == 0;
}

// Runs body in a child process and aborts this process unless the child ended by SIGABRT,
// as a fatal check ends it (a memory error would end it through the sanitizer instead, and
// a body that returns was expected to fail).
inline void ExpectFatal(const std::function<void()>& body) {
  const pid_t pid = fork();
  if (pid < 0) abort();
  if (pid == 0) {
    // The fuzzer's own handler would take the abort for a crash of its own.
    signal(SIGABRT, SIG_DFL);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);  // the fatal record is expected; keep the log quiet
    body();
    _exit(0);
  }
  int status = 0;
  // libFuzzer's timeout alarm may interrupt the wait: that is no finding, wait again.
  pid_t waited;
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != pid) abort();
  if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGABRT) abort();
}

// Tensor values from the input, its bytes read in a cycle: mostly small numbers in steps of
// 1/16, some special ones (NaN, both infinities, the largest float, 1e30).
class Values {
 public:
  Values(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  float Next() {
    const uint8_t b = size_ == 0 ? 0 : data_[pos_++ % size_];
    switch (b) {
      case 255:
        return std::numeric_limits<float>::quiet_NaN();
      case 254:
        return std::numeric_limits<float>::infinity();
      case 253:
        return -std::numeric_limits<float>::infinity();
      case 252:
        return std::numeric_limits<float>::max();
      case 251:
        return 1e30f;
      default:
        return (static_cast<int>(b) - 125) / 16.0f;
    }
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// The type a target registers PassThroughOp under (TARVEX_REGISTER_TENSOR_OP(kPassThroughOp,
// okalune::tarvex::NewTensorOp<lumenta_fuzz::PassThroughOp>), once per target) and gives
// every operator of a fuzzed graph, so that the graph runs whatever its shapes.
constexpr char kPassThroughOp[] = "FuzzPassThrough";

// Passes its first input on to every output, so that input values (NaN and infinities too)
// reach what reads the graph's outputs. Each output becomes a copy of the first input that
// holds floats, in its shape; an output that already holds as many floats (a recurrent
// state, or the output of an earlier run) adds it element by element instead; an output
// that is the input itself is left as it is. Without such an input, every output becomes
// 1x1x1x1 of 0.
class PassThroughOp : public okalune::tarvex::TensorOp {
 public:
  using TensorOp::TensorOp;
  void Compute(const std::vector<okalune::tarvex::GenericTensor*>& in,
               std::vector<okalune::tarvex::GenericTensor*>* out) override {
    using okalune::tarvex::GenericTensor;
    using okalune::tarvex::TensorStorage;
    const TensorStorage<float>* source = nullptr;
    if (!in.empty() && in[0] != nullptr && !in[0]->empty() && in[0]->tensor()->IsOfType<float>()) {
      source = in[0]->Get<float>();
    }
    for (GenericTensor* t : *out) {
      const bool accumulate = source != nullptr && !t->empty() && t->tensor()->IsOfType<float>() &&
                              t != in[0] && t->Get<float>()->count() == source->count();
      TensorStorage<float>* s = t->GetMutable<float>();
      if (source == nullptr) {
        s->Reshape(1, 1, 1, 1, true);
        s->data()[0] = 0.0f;
      } else if (accumulate) {
        for (int i = 0; i < s->count(); ++i) s->data()[i] += source->data()[i];
      } else if (s != source) {
        s->Reshape(source->batch(), source->height(), source->width(), source->depth(), true);
        for (int i = 0; i < s->count(); ++i) s->data()[i] = source->data()[i];
      }
    }
  }
};

}  // namespace lumenta_fuzz

#endif  // FUZZ_TARVEX_FUZZ_SUPPORT_H_
