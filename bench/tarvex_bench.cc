// The neural-net runtime core: one graph step with the weights from a memory-mapped tensor
// pack (dropped after every operator) beside the same graph with inline weights; the tensor
// buffer pool beside plain malloc/free on the allocation trace of such a step; an allocation
// and release from the pool while 100,000 blocks are in use beside the same with 10 (the
// weights of many loaded graphs are blocks in use); and creating a compute context for a
// ten-operator graph beside creating the same ten operators directly.
//
// The graph is ten fully connected 256 x 256 layers (2.5 MiB of weights) on a batch of 64,
// with an operator defined here.

#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Eigen/Core"
#include "benchmark/benchmark.h"
#include "learning/tarvex/compute_context.h"
#include "learning/tarvex/compute_graph.h"
#include "learning/tarvex/registry.h"
#include "learning/tarvex/tensor_buffer_pool.h"
#include "learning/tarvex/tensor_pack.h"

namespace okalune {
namespace tarvex {
namespace {

const int kLayers = 10;
const int kWidth = 256;
const int kBatch = 64;

// out = tanh(W^T in), W a parameter of shape (units, 1, 1, inputs).
class BenchDenseOp : public TensorOp {
 public:
  using TensorOp::TensorOp;
  void Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) override {
    const TensorStorage<float>& x = *in[0]->Get<float>();
    const TensorStorage<float>& w = *in[1]->Get<float>();
    TensorStorage<float>* y = (*out)[0]->GetMutable<float>();
    y->Reshape(x.batch(), 1, 1, w.batch(), true);
    y->AsSampleMatrix().noalias() = w.AsSampleMatrix().transpose() * x.AsSampleMatrix();
    y->AsVector() = y->AsVector().array().tanh();
  }
};
TARVEX_REGISTER_TENSOR_OP("BenchDense", NewTensorOp<BenchDenseOp>);

ComputeGraphProto DenseGraph() {
  ComputeGraphProto graph;
  graph.add_input("h0");
  graph.set_parameter_source(ComputeGraphProto::INLINE);
  graph.set_release_after_last_use(true);
  unsigned seed = 1;
  for (int i = 0; i < kLayers; ++i) {
    const std::string w = "w" + std::to_string(i);
    graph.add_parameter(w);
    TensorProto* t = graph.add_parameter_tensors();
    t->set_name(w);
    t->set_batch(kWidth), t->set_height(1), t->set_width(1), t->set_depth(kWidth);
    for (int k = 0; k < kWidth * kWidth; ++k) {
      seed = seed * 1103515245u + 12345u;
      t->add_data(((seed >> 16) % 2001 - 1000) * (0.1f / 1000) / 4);
    }
    OperatorProto* op = graph.add_ops();
    op->set_type("BenchDense");
    op->add_input("h" + std::to_string(i));
    op->add_input(w);
    op->add_output("h" + std::to_string(i + 1));
  }
  graph.add_output("h" + std::to_string(kLayers));
  return graph;
}

GenericTensor Input() {
  GenericTensor x;
  TensorStorage<float>* s = x.GetMutable<float>();
  s->Reshape(kBatch, 1, 1, kWidth, false);
  for (int i = 0; i < s->count(); ++i) s->data()[i] = (i % 17) * 0.05f;
  return x;
}

// The weights as a tensor pack in a temporary file, and the graph loading them from it.
struct PackedGraph {
  PackedGraph() {
    char pattern[] = "/tmp/tarvex_bench_XXXXXX";
    dir = mkdtemp(pattern);
    ComputeGraphProto proto = DenseGraph();
    ConvertToTensorPack(dir + "/weights.pack", &proto);
    graph = std::make_unique<ComputeGraph>(proto);
  }
  ~PackedGraph() {
    graph.reset();
    unlink((dir + "/weights.pack").c_str());
    rmdir(dir.c_str());
  }
  std::string dir;
  std::unique_ptr<ComputeGraph> graph;
};

void RunSteps(benchmark::State& state, ComputeGraph* graph) {
  std::unique_ptr<ComputeContext> context = graph->CreateContext();
  GenericTensor x = Input();
  for (auto _ : state) {
    context->ComputeWithTensor({&x});
    benchmark::DoNotOptimize(context->GetOutput(0)->Get<float>()->data()[0]);
  }
}

void BM_StepPack(benchmark::State& state) {
  PackedGraph packed;
  RunSteps(state, packed.graph.get());
}

void BM_StepInline(benchmark::State& state) {
  ComputeGraph graph(DenseGraph());
  RunSteps(state, &graph);
}

// The allocations of one steady-state step of the graph, in the context's order: the input
// copy; then per layer its output (released the step before) and the release of its input
// (the last layer's output is the graph output, kept from step to step).
struct TraceEvent {
  bool allocate;
  int slot;
  size_t bytes;
};

std::vector<TraceEvent> StepTrace() {
  const size_t bytes = sizeof(float) * kBatch * kWidth;
  std::vector<TraceEvent> trace = {{true, 0, bytes}};
  for (int i = 0; i < kLayers; ++i) {
    if (i + 1 < kLayers) trace.push_back({true, i + 1, bytes});
    trace.push_back({false, i, bytes});
  }
  return trace;
}

template <typename Allocate, typename Release>
void ReplayTrace(benchmark::State& state, Allocate allocate, Release release) {
  const std::vector<TraceEvent> trace = StepTrace();
  std::vector<void*> slots(kLayers + 1, nullptr);
  // The graph output stays allocated, as in a running context.
  void* output = allocate(sizeof(float) * kBatch * kWidth);
  for (auto _ : state) {
    for (const TraceEvent& e : trace) {
      if (e.allocate) {
        slots[e.slot] = allocate(e.bytes);
        benchmark::DoNotOptimize(slots[e.slot]);
      } else {
        release(slots[e.slot], e.bytes);
      }
    }
  }
  release(output, sizeof(float) * kBatch * kWidth);
}

void BM_TracePool(benchmark::State& state) {
  ReplayTrace(state, TensorBufferPool::Allocate, TensorBufferPool::Release);
}

void BM_TraceMalloc(benchmark::State& state) {
  ReplayTrace(state, malloc, [](void* p, size_t) { free(p); });
}

// Allocate and release one 1 KiB buffer (the pool's free block is reused after the first)
// while `in_use` other blocks of 64 to 2,047 bytes are handed out.
void BM_PoolPairAmongBlocks(benchmark::State& state, int in_use) {
  std::vector<std::pair<void*, size_t>> held;
  unsigned seed = 7;
  for (int i = 0; i < in_use; ++i) {
    seed = seed * 1103515245u + 12345u;
    const size_t bytes = 64 + (seed >> 16) % 1984;
    held.emplace_back(TensorBufferPool::Allocate(bytes), bytes);
  }
  for (auto _ : state) {
    void* buffer = TensorBufferPool::Allocate(1024);
    benchmark::DoNotOptimize(buffer);
    TensorBufferPool::Release(buffer, 1024);
  }
  for (const auto& block : held) TensorBufferPool::Release(block.first, block.second);
}

void BM_CreateContext(benchmark::State& state) {
  ComputeGraph graph(DenseGraph());
  for (auto _ : state) {
    std::unique_ptr<ComputeContext> context = graph.CreateContext();
    benchmark::DoNotOptimize(context.get());
  }
}

// The peer: the same ten operators made directly from their messages, and a tensor for each
// data tensor, without the registry, the name maps or the release lists.
void BM_CreateOperatorsDirectly(benchmark::State& state) {
  const ComputeGraphProto proto = DenseGraph();
  for (auto _ : state) {
    std::vector<std::unique_ptr<TensorOp>> ops;
    std::vector<std::unique_ptr<GenericTensor>> tensors;
    for (const OperatorProto& op : proto.ops()) ops.emplace_back(new BenchDenseOp(op));
    for (int i = 0; i <= kLayers; ++i) tensors.emplace_back(new GenericTensor);
    benchmark::DoNotOptimize(ops.data());
    benchmark::DoNotOptimize(tensors.data());
  }
}

BENCHMARK(BM_StepPack)->Name("graph step, 10 dense 256x256 layers, batch 64, pack vs inline/ours");
BENCHMARK(BM_StepInline)
    ->Name("graph step, 10 dense 256x256 layers, batch 64, pack vs inline/peer");
BENCHMARK(BM_TracePool)->Name("allocation trace of a graph step, pool vs malloc/free/ours");
BENCHMARK(BM_TraceMalloc)->Name("allocation trace of a graph step, pool vs malloc/free/peer");
BENCHMARK_CAPTURE(BM_PoolPairAmongBlocks, 100000, 100000)
    ->Name("TensorBufferPool Allocate+Release, 100000 blocks in use vs 10/ours");
BENCHMARK_CAPTURE(BM_PoolPairAmongBlocks, 10, 10)
    ->Name("TensorBufferPool Allocate+Release, 100000 blocks in use vs 10/peer");
BENCHMARK(BM_CreateContext)->Name("context for a 10-operator graph vs the operators alone/ours");
BENCHMARK(BM_CreateOperatorsDirectly)
    ->Name("context for a 10-operator graph vs the operators alone/peer");

}  // namespace
}  // namespace tarvex
}  // namespace okalune
