// The core layer operators against their peers: element-wise activations against memcpy of the
// same bytes (the floor of any pass over memory), and pooling over a 56x56x64 input against
// torch's CPU kernels on one thread (the input in torch's channels-last layout, the same memory
// order as ours).

#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/torch_peer.h"
#include "benchmark/benchmark.h"
#include "learning/tarvex/registry.h"
#include "learning/tarvex/tensor.h"
#include "learning/tarvex/tensor_op.h"

namespace {

using okalune::tarvex::CreateTensorOp;
using okalune::tarvex::GenericTensor;
using okalune::tarvex::Local2DConnection;
using okalune::tarvex::OperatorProto;
using okalune::tarvex::TensorOp;

std::unique_ptr<GenericTensor> RandomTensor(int batch, int height, int width, int depth) {
  auto t = std::make_unique<GenericTensor>();
  auto* s = t->GetMutable<float>();
  s->Reshape(batch, height, width, depth, false);
  uint32_t x = 12345;
  for (int i = 0; i < s->count(); ++i) {
    x = x * 1664525u + 1013904223u;
    s->data()[i] = static_cast<float>(static_cast<int32_t>(x)) * (8.0f / 2147483648.0f);
  }
  return t;
}

// One operator run again and again on the same tensors (the output keeps its buffer).
void BM_Operator(benchmark::State& state, OperatorProto proto, int batch, int height, int width,
                 int depth) {
  auto in = RandomTensor(batch, height, width, depth);
  GenericTensor out;
  std::vector<GenericTensor*> ins = {in.get()}, outs = {&out};
  std::unique_ptr<TensorOp> op(CreateTensorOp(proto));
  for (auto _ : state) {
    op->Compute(ins, &outs);
    benchmark::DoNotOptimize(out.Get<float>()->data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{4} * batch * height * width * depth);
}

void BM_Memcpy(benchmark::State& state, int count) {
  std::vector<float> in(count, 1.0f), out(count);
  for (auto _ : state) {
    memcpy(out.data(), in.data(), sizeof(float) * count);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{4} * count);
}

OperatorProto Op(const std::string& type) {
  OperatorProto proto;
  proto.set_type(type);
  return proto;
}

OperatorProto PoolOp(const std::string& type, int k, int stride, Local2DConnection::Padding pad) {
  OperatorProto proto = Op(type);
  Local2DConnection* c = proto.MutableExtension(Local2DConnection::ext);
  c->set_ksize(k);
  c->set_stride(stride);
  c->set_padding(pad);
  return proto;
}

using lumenta_bench::TorchPool;

// The same window over the same values; ceil_mode makes the partial last window of our SAME
// geometry (no padding before the first row, at most one row past the last).
void BM_TorchPool(benchmark::State& state, TorchPool kind, int k, int stride, bool ceil_mode) {
  auto in = RandomTensor(1, 56, 56, 64);
  const std::function<void()> pool =
      lumenta_bench::TorchPool2d(kind, in->Get<float>()->data(), 56, 56, 64, k, stride, ceil_mode);
  for (auto _ : state) pool();
  state.SetBytesProcessed(state.iterations() * int64_t{4} * 56 * 56 * 64);
}

const bool registered = [] {
  for (int count : {1 << 16, 1 << 22}) {
    const std::string size = std::to_string(count * 4 / 1024) + " KiB";
    for (const char* type :
         {"Relu", "Relu6", "Relu1", "SoftsignActivation", "TanhActivation", "LogisticActivation"}) {
      const std::string name = std::string(type) + " vs memcpy, " + size;
      benchmark::RegisterBenchmark((name + "/ours").c_str(), BM_Operator, Op(type), 1, 1, 1, count);
      benchmark::RegisterBenchmark((name + "/peer").c_str(), BM_Memcpy, count);
    }
  }
  if (!lumenta_bench::TorchAvailable()) return true;
  struct Case {
    const char* type;
    TorchPool kind;
    int k, stride;
    Local2DConnection::Padding padding;
    bool ceil_mode;
  } cases[] = {
      {"MaxPool", TorchPool::kMax, 3, 2, Local2DConnection::SAME, true},
      {"MaxPool", TorchPool::kMax, 2, 2, Local2DConnection::VALID, false},
      {"AveragePool", TorchPool::kAverage, 2, 2, Local2DConnection::VALID, false},
      {"AveragePool", TorchPool::kAverage, 3, 1, Local2DConnection::VALID, false},
      {"L2Pool", TorchPool::kL2, 2, 2, Local2DConnection::VALID, false},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.type) + " " + std::to_string(c.k) + "x" +
                             std::to_string(c.k) + " stride " + std::to_string(c.stride) +
                             (c.padding == Local2DConnection::SAME ? " same" : " valid") +
                             " vs torch, 56x56x64";
    benchmark::RegisterBenchmark((name + "/ours").c_str(), BM_Operator,
                                 PoolOp(c.type, c.k, c.stride, c.padding), 1, 56, 56, 64);
    benchmark::RegisterBenchmark((name + "/peer").c_str(), BM_TorchPool, c.kind, c.k, c.stride,
                                 c.ceil_mode);
  }
  return true;
}();

}  // namespace
