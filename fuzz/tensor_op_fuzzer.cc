// One layer operator of a model graph, as a model file would describe it: any registered type
// string, its parameter extensions (and the operator's own fields) from the input's bytes, and
// a few small input tensors and recurrent states of any shape, some inputs without storage,
// some states written by the operator. The one-operator graph is built and run once in a
// compute context. The operator must never touch memory outside its tensors, nor run into
// undefined behaviour.
//
// A model the operator cannot accept ends the process through a fatal check, by design. So
// every case first runs in a forked helper process: a case that ends the helper by a fatal
// check (SIGABRT) or makes it need more than a modest amount of memory is a rejected model
// and is skipped; a sanitizer report in the helper is a finding and is reproduced here; a
// case the helper completes runs again in this process, so that its coverage counts.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "learning/tarvex/compute_context.h"
#include "learning/tarvex/compute_graph.h"
#include "learning/tarvex/registry.h"
#include "learning/tarvex/tarvex.pb.h"
#include "learning/tarvex/tensor.h"
#include "learning/tarvex/tensor_op.h"

namespace {

using namespace okalune::tarvex;

// The parameter extensions every operator type reads (the operator catalogue); other types
// draw from all of them.
const std::map<std::string, std::vector<int>>& ExtensionsByType() {
  static const auto* m = new std::map<std::string, std::vector<int>>{
      {"BatchNormalization", {BatchNormalizationParam::ext.number()}},
      {"DepthSplit", {DepthSplitParam::ext.number()}},
      {"L2Pool", {Local2DConnection::ext.number()}},
      {"Interp", {InterpParam::ext.number()}},
      {"SoftmaxActivation", {SoftmaxActivationParam::ext.number()}},
      {"DepthConcat", {DepthConcatParam::ext.number()}},
      {"Reshape", {OutputShapeParam::ext.number()}},
      {"MaxPool", {Local2DConnection::ext.number()}},
      {"AveragePool", {Local2DConnection::ext.number()}},
      {"LocalRespNorm", {LocalRespNormParam::ext.number()}},
      {"DepthwiseMax", {DepthwiseMaxParam::ext.number()}},
      {"DepthwiseConv", {Local2DConnection::ext.number(), DepthwiseConvParam::ext.number()}},
      {"Gemm", {OutputShapeParam::ext.number(), GemmParam::ext.number()}},
      {"Conv", {Local2DConnection::ext.number()}},
      {"LocallyConnected", {Local2DConnection::ext.number()}},
      {"LSTM", {LSTMParam::ext.number()}},
  };
  return *m;
}

const std::vector<int>& AllExtensions() {
  static const auto* v = new std::vector<int>{Local2DConnection::ext.number(),
                                              OutputShapeParam::ext.number(),
                                              DepthConcatParam::ext.number(),
                                              DepthSplitParam::ext.number(),
                                              LocalRespNormParam::ext.number(),
                                              SoftmaxActivationParam::ext.number(),
                                              DepthwiseMaxParam::ext.number(),
                                              GemmParam::ext.number(),
                                              LSTMParam::ext.number(),
                                              InterpParam::ext.number(),
                                              BatchNormalizationParam::ext.number(),
                                              DepthwiseConvParam::ext.number()};
  return *v;
}

// Every registered type string, in a fixed order.
const std::vector<std::string>& Keys() {
  static const auto* keys = [] {
    auto* k = new std::vector<std::string>;
    for (const auto& entry : TensorOpRegistry::Get()) k->push_back(entry.first);
    std::sort(k->begin(), k->end());
    return k;
  }();
  return *keys;
}

void AppendVarint(uint64_t v, std::string* out) {
  while (v >= 0x80) {
    out->push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

// A length-delimited field `number` holding `payload`: how an extension message travels.
void AppendMessageField(int number, const std::string& payload, std::string* out) {
  AppendVarint(static_cast<uint64_t>(number) << 3 | 2, out);
  AppendVarint(payload.size(), out);
  out->append(payload);
}

float ValueOf(uint8_t byte) {
  switch (byte) {
    case 0xff:
      return __builtin_nanf("");
    case 0xfe:
      return __builtin_inff();
    case 0xfd:
      return -__builtin_inff();
    case 0xfc:
      return 3.0e38f;
    default:
      return (static_cast<float>(byte) - 128.0f) / 16.0f;
  }
}

struct Case {
  ComputeGraphProto graph;
  std::vector<std::unique_ptr<GenericTensor>> inputs;
};

// A tensor of small random shape and values (the shape of a recurrent state has batch 1).
void FillTensor(FuzzedDataProvider* fuzz, bool state, TensorProto* t) {
  t->set_batch(state ? 1 : fuzz->ConsumeIntegralInRange(0, 2));
  t->set_height(fuzz->ConsumeIntegralInRange(0, 6));
  t->set_width(fuzz->ConsumeIntegralInRange(0, 6));
  t->set_depth(fuzz->ConsumeIntegralInRange(0, 8));
  const int count = t->batch() * t->height() * t->width() * t->depth();
  // A state may come without values (then zeros).
  if (state && fuzz->ConsumeBool()) return;
  for (int k = 0; k < count; ++k) t->add_data(ValueOf(fuzz->ConsumeIntegral<uint8_t>()));
}

// Decodes one case: a graph of one operator whose inputs are graph inputs ("i<n>") or
// recurrent states ("s<n>"), and whose outputs are new tensors ("o<n>", the graph's outputs)
// or those states, as a recurrent layer writes its state. False when the bytes make no
// operator proto.
bool Decode(const uint8_t* data, size_t size, Case* c) {
  FuzzedDataProvider fuzz(data, size);
  const std::vector<std::string>& keys = Keys();
  if (keys.empty()) return false;
  const std::string& key = keys[fuzz.ConsumeIntegralInRange<size_t>(0, keys.size() - 1)];

  // The operator's own fields (range lists, sliced ranges) from raw bytes, then the type, then
  // its extensions.
  std::string bytes;
  OperatorProto base;
  if (base.ParseFromString(fuzz.ConsumeRandomLengthString(48))) {
    base.clear_type();
    base.clear_input();
    base.clear_output();
    bytes = base.SerializeAsString();
  }
  OperatorProto type_only;
  type_only.set_type(key);
  bytes += type_only.SerializeAsString();
  const auto it = ExtensionsByType().find(key);
  std::vector<int> extensions = it != ExtensionsByType().end() ? it->second : AllExtensions();
  if (fuzz.ConsumeBool()) {
    extensions.push_back(
        AllExtensions()[fuzz.ConsumeIntegralInRange<size_t>(0, AllExtensions().size() - 1)]);
  }
  OperatorProto* op = c->graph.add_ops();
  if (!op->ParseFromString(bytes)) return false;
  // Each extension whose bytes parse as its message; the others are left out.
  for (int number : extensions) {
    if (!fuzz.ConsumeBool()) continue;
    std::string with = bytes;
    AppendMessageField(number, fuzz.ConsumeRandomLengthString(24), &with);
    if (op->ParseFromString(with)) bytes.swap(with);
  }
  if (!op->ParseFromString(bytes)) return false;

  std::vector<std::string> states;
  const int num_inputs = fuzz.ConsumeIntegralInRange(0, 5);
  for (int i = 0; i < num_inputs; ++i) {
    if (fuzz.ConsumeIntegralInRange(0, 3) == 0) {
      const std::string name = "s" + std::to_string(states.size());
      TensorProto* state = c->graph.add_rnn_init_states();
      state->set_name(name);
      FillTensor(&fuzz, true, state);
      states.push_back(name);
      op->add_input(name);
      continue;
    }
    const std::string name = "i" + std::to_string(c->inputs.size());
    c->graph.add_input(name);
    op->add_input(name);
    c->inputs.push_back(std::make_unique<GenericTensor>());
    if (fuzz.ConsumeIntegralInRange(0, 15) == 0) continue;  // no storage
    TensorProto t;
    FillTensor(&fuzz, false, &t);
    c->inputs.back()->GetMutable<float>()->FromProto(t);
  }
  const int num_outputs = fuzz.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < num_outputs; ++i) {
    if (!states.empty() && fuzz.ConsumeBool()) {
      op->add_output(states[fuzz.ConsumeIntegralInRange<size_t>(0, states.size() - 1)]);
      continue;
    }
    const std::string name = "o" + std::to_string(i);
    op->add_output(name);
    c->graph.add_output(name);
  }
  return true;
}

void Run(const uint8_t* data, size_t size) {
  Case c;
  if (!Decode(data, size, &c)) return;
  ComputeGraph graph(c.graph);
  std::unique_ptr<ComputeContext> context = graph.CreateContext();
  std::vector<GenericTensor*> inputs;
  for (const auto& t : c.inputs) inputs.push_back(t.get());
  context->ComputeWithTensor(inputs);
}

// The largest resident size, in KiB, of a helper whose cases are worth running here.
constexpr long kMaxHelperRssKb = 256 * 1024;

// A forked helper process that runs cases ahead of this process. It lives until a case ends
// it (a fatal check, a sanitizer report, too much memory), so most cases cost no fork.
class Helper {
 public:
  enum Verdict { kCompleted, kRejected };

  // Runs the case in the helper. A sanitizer report there, or a case running too long, is a
  // finding: it is printed and the process ends (reproducing the report here first).
  Verdict Try(const uint8_t* data, size_t size) {
    if (pid_ <= 0) Start();
    const uint64_t n = size;
    if (!WriteAll(to_helper_, &n, sizeof(n)) || !WriteAll(to_helper_, data, size)) {
      return Finish(data, size);
    }
    char result = 0;
    if (!ReadAll(from_helper_, &result, 1)) return Finish(data, size);
    if (result == 'k') {
      if (ftruncate(log_fd_, 0) != 0) abort();
      return kCompleted;
    }
    // 'b': it completed, but grew too large to run here; it has exited.
    Finish(data, size);
    return kRejected;
  }

 private:
  // The pipe calls are retried when a signal interrupts them (libFuzzer's timeout alarm
  // does, here): an interrupted call says nothing about the case.
  static bool WriteAll(int fd, const void* p, size_t n) {
    const char* c = static_cast<const char*>(p);
    while (n > 0) {
      const ssize_t w = write(fd, c, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      c += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }
  static bool ReadAll(int fd, void* p, size_t n) {
    char* c = static_cast<char*>(p);
    while (n > 0) {
      const ssize_t r = read(fd, c, n);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      c += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }

  void Start() {
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) abort();
    char path[] = "/tmp/tensor_op_fuzzer_XXXXXX";
    log_fd_ = mkstemp(path);
    if (log_fd_ < 0) abort();
    unlink(path);
    pid_ = fork();
    if (pid_ < 0) abort();
    if (pid_ == 0) {
      // Fatal checks end the helper with a plain SIGABRT; all it writes goes to the log.
      signal(SIGABRT, SIG_DFL);
      signal(SIGALRM, SIG_DFL);
      close(in[1]);
      close(out[0]);
      dup2(log_fd_, 2);
      const int null_fd = open("/dev/null", O_WRONLY);
      if (null_fd >= 0) dup2(null_fd, 1);
      std::vector<uint8_t> bytes;
      uint64_t n;
      while (ReadAll(in[0], &n, sizeof(n))) {
        bytes.resize(n);
        if (n > 0 && !ReadAll(in[0], bytes.data(), n)) break;
        alarm(10);
        Run(bytes.data(), n);
        alarm(0);
        struct rusage usage = {};
        getrusage(RUSAGE_SELF, &usage);
        const char result = usage.ru_maxrss < kMaxHelperRssKb ? 'k' : 'b';
        if (write(out[1], &result, 1) != 1 || result == 'b') break;
      }
      _exit(0);
    }
    close(in[0]);
    close(out[1]);
    to_helper_ = in[1];
    from_helper_ = out[0];
  }

  // The helper has ended (or is told to): collects it and judges its log.
  Verdict Finish(const uint8_t* data, size_t size) {
    close(to_helper_);
    close(from_helper_);
    int status = 0;
    pid_t waited;
    do {
      waited = waitpid(pid_, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != pid_) abort();
    pid_ = -1;
    std::string report;
    char buf[4096];
    ssize_t n;
    lseek(log_fd_, 0, SEEK_SET);
    while ((n = read(log_fd_, buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) report.append(buf, n);
    }
    close(log_fd_);
    if (report.find("Sanitizer") != std::string::npos ||
        report.find("runtime error") != std::string::npos) {
      // A finding: show the helper's report, then reproduce it here.
      fwrite(report.data(), 1, report.size(), stderr);
      Run(data, size);
      abort();
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
      fprintf(stderr, "operator ran for more than 10 s on a small input\n");
      abort();
    }
    return kRejected;
  }

  pid_t pid_ = -1;
  int to_helper_ = -1;
  int from_helper_ = -1;
  int log_fd_ = -1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Helper* helper = new Helper;
  if (helper->Try(data, size) == Helper::kCompleted) Run(data, size);
  return 0;
}
