// The Gemm and Conv operators and the eight-bit products:
//   "Conv <shape> vs torch <layout>" ours = ConvOp::Compute, one thread (kComputeFloat);
//                                    peer = libtorch's at::conv2d in this process on one
//                                    thread, its input and filters in the NCHW layout (torch's
//                                    default) or channels-last (NHWC, ours). Each row is
//                                    labelled with the instruction set its side runs.
//   "Gemm operator <shape>"          ours = GemmOp::Compute; peer = RunGemm alone on the same
//                                    buffers (the operator's overhead)
//   "eight-bit vs float <shape>"     ours = the eight-bit product of compute mode 6 on codes;
//                                    peer = the float product of mode 0, both on one thread,
//                                    each labelled with the kernel copy it runs
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/torch_peer.h"
#include "benchmark/benchmark.h"
#include "learning/tarvex/compute_mode.h"
#include "learning/tarvex/gemm.h"
#include "learning/tarvex/gemm_and_conv_default.h"
#include "learning/tarvex/instruction_sets.h"
#include "learning/tarvex/quantize.h"

namespace {

using namespace okalune::tarvex;

// Fills a b×h×w×d float tensor with values in [-1, 1) from a generator seeded with 1, so repeated
// runs of a case see identical data.
std::unique_ptr<GenericTensor> RandomTensor(int b, int h, int w, int d) {
  auto storage = std::make_unique<TensorStorage<float>>(b, h, w, d);
  std::mt19937 random(1);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  for (int i = 0; i < storage->count(); ++i) storage->data()[i] = value(random);
  return std::make_unique<GenericTensor>(std::move(storage));
}

// Times one ConvOp::Compute per iteration with SAME padding: a 1×h×w×d input, m filters of k×k×d
// and a bias of depth m. The output tensor is reused across iterations. The thread override is
// pinned to 1 for the timing and set back to 0 afterwards, so benchmarks that run later in the
// process do not inherit it.
void BM_Conv(benchmark::State& state, int h, int w, int d, int m, int k) {
  g_num_threads_override.store(1);
  SetComputeMode(kComputeFloat);
  OperatorProto proto;
  proto.set_type("Conv");
  proto.MutableExtension(Local2DConnection::ext)->set_padding(Local2DConnection::SAME);
  ConvOp op(proto);
  auto input = RandomTensor(1, h, w, d), filters = RandomTensor(m, k, k, d);
  auto bias = RandomTensor(1, 1, 1, m);
  GenericTensor output;
  std::vector<GenericTensor*> out = {&output};
  // The float product runs the copy the runtime selects for this CPU (instruction_sets.h).
  state.SetLabel(SelectedInstructionSet() == InstructionSet::kAvx2Fma ? "AVX2+FMA" : "baseline");
  for (auto _ : state) op.Compute({input.get(), filters.get(), bias.get()}, &out);
  g_num_threads_override.store(0);
}

// The convolution closure is built once, outside the loop, so only the conv() calls are timed.
// channels_last changes only torch's layout; the ours row runs the same BM_Conv for both layouts.
void BM_TorchConv(benchmark::State& state, int h, int w, int d, int m, int k, bool channels_last) {
  const std::function<void()> conv =
      lumenta_bench::TorchConv2d(h, w, d, m, k, 1, /*bias=*/true, channels_last);
  state.SetLabel(lumenta_bench::TorchInstructionSets());
  for (auto _ : state) conv();
}

// With op_side true, the whole GemmOp::Compute is timed, including its bias. With op_side false,
// only RunGemm is timed, on the same input, weight and output buffers.
void BM_GemmOp(benchmark::State& state, int b, int k, int n, bool op_side) {
  g_num_threads_override.store(1);
  SetComputeMode(kComputeFloat);
  OperatorProto proto;
  proto.set_type("Gemm");
  GemmOp op(proto);
  auto input = RandomTensor(b, 1, 1, k), weights = RandomTensor(n, 1, 1, k);
  auto bias = RandomTensor(1, 1, 1, n);
  GenericTensor output;
  std::vector<GenericTensor*> out = {&output};
  // This untimed call sizes and fills the output tensor, so output.Get<float>()->data() below
  // points at valid storage before operand c is built from it.
  op.Compute({input.get(), weights.get(), bias.get()}, &out);
  // Operands put the inner dimension k in rows and the batch or unit count in cols. For {16, 256,
  // 256}, a is 256×16, w is 256×256 and c is 256×16.
  GemmOperand a, w, c;
  a.rows = k, a.cols = b, a.data = input->Get<float>()->data();
  w.rows = k, w.cols = n, w.data = weights->Get<float>()->data();
  c.rows = n, c.cols = b, c.data = output.Get<float>()->data();
  for (auto _ : state) {
    if (op_side) {
      op.Compute({input.get(), weights.get(), bias.get()}, &out);
    } else {
      RunGemm(a, w, c);
    }
  }
  g_num_threads_override.store(0);
}

// Both sides build the same float data (seed 2) and its 256-level codes over [-1, 1] before the
// loop. Only the branch taken decides which buffers the operands point at, and so which product
// DispatchGemm runs.
void BM_Product(benchmark::State& state, int m, int n, int k, bool eight_bit) {
  g_num_threads_override.store(1);
  std::vector<float> a(m * k), b(n * k), c(m * n);
  std::mt19937 random(2);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  for (float& x : a) x = value(random);
  for (float& x : b) x = value(random);
  std::vector<uint8_t> qa(m * k), qb(n * k), qc(m * n);
  Quantize(qa.data(), a.data(), m * k, 256, -1, 1);
  Quantize(qb.data(), b.data(), n * k, 256, -1, 1);
  GemmOperand ga, gb, gc;
  ga.rows = k, ga.cols = m, gb.rows = k, gb.cols = n, gc.rows = n, gc.cols = m;
  // Both products run the copy the runtime selects for this CPU (instruction_sets.h).
  const InstructionSet copy = SelectedInstructionSet();
  if (eight_bit) {
    state.SetLabel(copy == InstructionSet::kAvx2Fma ? "gemmlowp AVX2"
                   : copy == InstructionSet::kSse41 ? "gemmlowp SSE4.1"
                                                    : "gemmlowp baseline");
    ga.quantized = qa.data(), gb.quantized = qb.data(), gc.quantized = qc.data();
    ga.min = gb.min = -1, ga.max = gb.max = 1;
    // The output code range grows with k. For example, k = 576 gives [-115.2, 115.2] and k = 64
    // gives [-12.8, 12.8].
    gc.min = -0.2f * k, gc.max = 0.2f * k;
    // The mode is stored straight into g_compute_mode, after the operands are set, so the dispatch
    // in the loop reads it.
    g_compute_mode.store(kComputeEightBit);
  } else {
    state.SetLabel(copy == InstructionSet::kAvx2Fma ? "Eigen AVX2+FMA" : "Eigen baseline");
    ga.data = a.data(), gb.data = b.data(), gc.data = c.data();
    g_compute_mode.store(kComputeFloat);
  }
  for (auto _ : state) DispatchGemm(ga, gb, gc);
  // Restores float mode and clears the thread override, so later registered benchmarks start from
  // the defaults.
  g_compute_mode.store(kComputeFloat);
  g_num_threads_override.store(0);
}

// Registration runs during static initialisation. Each case registers an ours/peer pair under a
// shared name, and the library pairs the two rows by that prefix.
const bool registered = [] {
  struct {
    int h, w, d, m, k;
  } convs[] = {{56, 56, 64, 64, 3}, {56, 56, 64, 64, 1}, {28, 28, 128, 128, 3}};
  for (const auto& c : convs) {
    // Torch availability is checked inside the loop. When it is missing, the first case breaks out
    // and no Conv rows are registered at all.
    if (!lumenta_bench::TorchAvailable()) break;
    for (bool channels_last : {false, true}) {
      const std::string name = "Conv " + std::to_string(c.h) + "x" + std::to_string(c.w) + "x" +
                               std::to_string(c.d) + " -> " + std::to_string(c.m) + ", " +
                               std::to_string(c.k) + "x" + std::to_string(c.k) + " vs torch " +
                               (channels_last ? "channels-last" : "NCHW");
      // Conv rows report milliseconds, because a 56×56×64 layer with a 3×3 filter takes far longer
      // than the products below.
      benchmark::RegisterBenchmark((name + "/ours").c_str(), BM_Conv, c.h, c.w, c.d, c.m, c.k)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark((name + "/peer").c_str(), BM_TorchConv, c.h, c.w, c.d, c.m, c.k,
                                   channels_last)
          ->Unit(benchmark::kMillisecond);
    }
  }
  struct {
    int b, k, n;
  } gemms[] = {{1, 256, 256}, {1, 1024, 1024}, {16, 256, 256}, {64, 512, 512}};
  for (const auto& g : gemms) {
    const std::string name = "Gemm operator " + std::to_string(g.b) + "x" + std::to_string(g.k) +
                             " -> " + std::to_string(g.n);
    benchmark::RegisterBenchmark((name + "/ours").c_str(), BM_GemmOp, g.b, g.k, g.n, true);
    benchmark::RegisterBenchmark((name + "/peer").c_str(), BM_GemmOp, g.b, g.k, g.n, false);
  }
  struct {
    int m, n, k;
  } products[] = {{1, 512, 512}, {64, 64, 64}, {256, 256, 256}, {512, 512, 512}, {3136, 64, 576}};
  for (const auto& p : products) {
    const std::string name = "eight-bit vs float " + std::to_string(p.m) + "x" +
                             std::to_string(p.n) + "x" + std::to_string(p.k);
    // The eight-bit row is ours and the float row is its peer, at the same m, n and k.
    benchmark::RegisterBenchmark((name + "/ours").c_str(), BM_Product, p.m, p.n, p.k, true);
    benchmark::RegisterBenchmark((name + "/peer").c_str(), BM_Product, p.m, p.n, p.k, false);
  }
  return true;
}();

}  // namespace
