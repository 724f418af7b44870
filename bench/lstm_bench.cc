// One step of the "LSTM" layer (batch 1, peepholes, no projection: the engine's tagger runs
// it once per character) against three figures measured in the same run:
//
//   vs Eigen matvec:   one Eigen matrix-vector product of the same FLOPs, a 4N x (F+N)
//                      row-major matrix times a vector (the four gates' products in one).
//   vs Eigen AVX2 matvec: the same product with Eigen compiled with -O3 -mavx2 -mfma (x86-64),
//                      at the deployed shapes (F=16 with N=192 for the tagger, N=64 for the
//                      emotion encoder), with random float weights and with weights that are
//                      half-precision numbers as the models store them.
//   vs torch LSTMCell: torch 1.13's LSTMCell on one thread, called from an embedded Python
//                      interpreter (built when Python's development files are found).
//   vs weight read:    reading the step's weights once with AVX2 loads, nothing else: the
//                      step streams 16·N·(F+N) bytes of weights for 8·N·(F+N) FLOPs, 0.5
//                      FLOP per byte, so this read is the step's bound; ratio = how close.
//
// Goal: no slower than the faster of Eigen and torch.

#include <stdint.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Eigen/Core"
#include "bench/eigen_avx2_matvec.h"
#include "bench/torch_peer.h"
#include "benchmark/benchmark.h"
#include "learning/tarvex/parameter_tensor.h"
#include "learning/tarvex/registry.h"
#include "learning/tarvex/tarvex.pb.h"
#include "learning/tarvex/tensor.h"
#include "learning/tarvex/tensor_op.h"
#include "learning/tarvex/tensor_storage.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

using okalune::tarvex::CreateTensorOp;
using okalune::tarvex::GenericTensor;
using okalune::tarvex::OperatorProto;
using okalune::tarvex::ParameterTensor;
using okalune::tarvex::TensorOp;
using okalune::tarvex::TensorStorage;

std::vector<float> Random(size_t n, std::mt19937* rng) {
  std::uniform_real_distribution<float> dist(-0.1f, 0.1f);
  std::vector<float> v(n);
  for (float& x : v) x = dist(*rng);
  return v;
}

// Random values, rounded to half precision when `half` (as the models store their weights).
std::unique_ptr<GenericTensor> Tensor(int rows, int columns, std::mt19937* rng, bool half = false) {
  auto storage = std::make_unique<TensorStorage<float>>(rows, 1, 1, columns);
  const std::vector<float> v = Random(static_cast<size_t>(rows) * columns, rng);
  std::copy(v.begin(), v.end(), storage->data());
  if (half) {
    for (int i = 0; i < storage->count(); ++i) {
      storage->data()[i] = okalune::tarvex::HalfToFloat(okalune::tarvex::FloatToHalf(v[i]));
    }
  }
  return std::make_unique<GenericTensor>(std::move(storage));
}

// A weight matrix held as a graph holds its parameters.
std::unique_ptr<GenericTensor> Weights(int rows, int columns, std::mt19937* rng, bool half) {
  auto weights = std::make_unique<ParameterTensor>();
  weights->set_tensor(std::unique_ptr<okalune::tarvex::TensorStorageBase>(
      Tensor(rows, columns, rng, half)->Get<float>()->Clone()));
  return weights;
}

// Arguments F and N; `half` for weights that are half-precision numbers.
void LstmStep(benchmark::State& state, bool half) {
  const int inputs = static_cast<int>(state.range(0));
  const int cells = static_cast<int>(state.range(1));
  std::mt19937 rng(1);
  std::vector<std::unique_ptr<GenericTensor>> in(18);
  in[0] = Tensor(1, inputs, &rng);
  for (int first : {3, 7, 11, 14}) {
    in[first] = Weights(cells, inputs, &rng, half);
    in[first + 1] = Tensor(1, cells, &rng);
    in[first + 2] = Weights(cells, cells, &rng, half);
  }
  for (int peephole : {6, 10, 17}) in[peephole] = Tensor(1, cells, &rng);
  GenericTensor h(std::make_unique<TensorStorage<float>>(1, 1, 1, cells));
  GenericTensor c(std::make_unique<TensorStorage<float>>(1, 1, 1, cells));
  std::vector<GenericTensor*> in_pointers;
  for (const auto& t : in) in_pointers.push_back(t.get());
  std::vector<GenericTensor*> out = {&h, &c};
  OperatorProto proto;
  proto.set_type("LSTM");
  std::unique_ptr<TensorOp> op(CreateTensorOp(proto));
  for (auto _ : state) {
    op->Compute(in_pointers, &out);
    benchmark::DoNotOptimize(h.Get<float>()->data()[0]);
  }
  state.counters["GFLOP/s"] =
      benchmark::Counter(8.0 * cells * (inputs + cells) * state.iterations(),
                         benchmark::Counter::kIsRate, benchmark::Counter::kIs1000);
}

void BM_LstmStep(benchmark::State& state) { LstmStep(state, false); }
void BM_LstmStepHalf(benchmark::State& state) { LstmStep(state, true); }

void BM_EigenMatvec(benchmark::State& state) {
  const int inputs = static_cast<int>(state.range(0));
  const int cells = static_cast<int>(state.range(1));
  const int columns = inputs + cells;
  std::mt19937 rng(2);
  const std::vector<float> w = Random(static_cast<size_t>(4) * cells * columns, &rng);
  const std::vector<float> v = Random(columns, &rng);
  Eigen::VectorXf y(4 * cells);
  // Row-major 4N x (F+N) as the layer's weights: a column-major (F+N) x 4N map, transposed.
  Eigen::Map<const Eigen::MatrixXf> weights(w.data(), columns, 4 * cells);
  Eigen::Map<const Eigen::VectorXf> vector(v.data(), columns);
  for (auto _ : state) {
    y.noalias() = weights.transpose() * vector;
    benchmark::DoNotOptimize(y.data()[0]);
  }
}

#if defined(LUMENTA_BENCH_EIGEN_AVX2)
// The four gates' products of one step in one product; weights as LstmStep's.
void EigenAvx2Matvec(benchmark::State& state, bool half) {
  const int inputs = static_cast<int>(state.range(0));
  const int cells = static_cast<int>(state.range(1));
  const int columns = inputs + cells;
  std::mt19937 rng(2);
  const std::unique_ptr<GenericTensor> w = Tensor(4 * cells, columns, &rng, half);
  const std::vector<float> v = Random(columns, &rng);
  std::vector<float> y(4 * cells);
  for (auto _ : state) {
    lumenta_bench::EigenAvx2Matvec(w->Get<float>()->data(), 4 * cells, columns, v.data(), y.data());
    benchmark::DoNotOptimize(y.data()[0]);
  }
}
void BM_EigenAvx2Matvec(benchmark::State& state) { EigenAvx2Matvec(state, false); }
void BM_EigenAvx2MatvecHalf(benchmark::State& state) { EigenAvx2Matvec(state, true); }
#endif

#if defined(__x86_64__)
__attribute__((target("avx2"), noinline)) float SumAvx2(const float* p, size_t n) {
  __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    a0 = _mm256_add_ps(a0, _mm256_loadu_ps(p + i));
    a1 = _mm256_add_ps(a1, _mm256_loadu_ps(p + i + 8));
    a2 = _mm256_add_ps(a2, _mm256_loadu_ps(p + i + 16));
    a3 = _mm256_add_ps(a3, _mm256_loadu_ps(p + i + 24));
  }
  float sum[8];
  _mm256_storeu_ps(sum, _mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)));
  float s = 0;
  for (float x : sum) s += x;
  for (; i < n; ++i) s += p[i];
  return s;
}
#endif

void BM_WeightRead(benchmark::State& state) {
  const size_t n = static_cast<size_t>(4) * state.range(1) * (state.range(0) + state.range(1));
  std::mt19937 rng(3);
  const std::vector<float> w = Random(n, &rng);
  for (auto _ : state) {
#if defined(__x86_64__)
    benchmark::DoNotOptimize(SumAvx2(w.data(), n));
#else
    benchmark::DoNotOptimize(Eigen::Map<const Eigen::ArrayXf>(w.data(), n).sum());
#endif
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n * sizeof(float)));
}

#if defined(LUMENTA_BENCH_TORCH)
void BM_TorchLstmCell(benchmark::State& state) {
  lumenta_bench::RunTorchPeer(state, R"PY(
def lstm_cell_step(inputs, cells):
    cell = torch.nn.LSTMCell(inputs, cells)
    x, h, c = torch.randn(1, inputs), torch.randn(1, cells), torch.randn(1, cells)
    return lambda: cell(x, (h, c))
)PY",
                              "lstm_cell_step", 2);
}
#endif

const bool registered = [] {
#if defined(LUMENTA_BENCH_EIGEN_AVX2)
  // The deployed shapes against Eigen built for the instruction set our kernels run.
  for (int cells : {192, 64}) {
    for (bool half : {false, true}) {
      const std::string name = "LSTM step F=16 N=" + std::to_string(cells) +
                               (half ? " half-precision weights" : "") + " vs Eigen AVX2 matvec";
      benchmark::RegisterBenchmark((name + "/ours").c_str(), half ? BM_LstmStepHalf : BM_LstmStep)
          ->Args({16, cells});
      benchmark::RegisterBenchmark((name + "/peer").c_str(),
                                   half ? BM_EigenAvx2MatvecHalf : BM_EigenAvx2Matvec)
          ->Args({16, cells});
    }
  }
#endif
  const int kSizes[][2] = {{64, 128}, {128, 128}, {128, 256}, {256, 256}};
  for (const auto& size : kSizes) {
    const std::string name =
        "LSTM step F=" + std::to_string(size[0]) + " N=" + std::to_string(size[1]);
    benchmark::RegisterBenchmark((name + " vs Eigen matvec/ours").c_str(), BM_LstmStep)
        ->Args({size[0], size[1]});
    benchmark::RegisterBenchmark((name + " vs Eigen matvec/peer").c_str(), BM_EigenMatvec)
        ->Args({size[0], size[1]});
#if defined(LUMENTA_BENCH_TORCH)
    benchmark::RegisterBenchmark((name + " vs torch LSTMCell/ours").c_str(), BM_LstmStep)
        ->Args({size[0], size[1]});
    benchmark::RegisterBenchmark((name + " vs torch LSTMCell/peer").c_str(), BM_TorchLstmCell)
        ->Args({size[0], size[1]});
#endif
    benchmark::RegisterBenchmark((name + " vs weight read/ours").c_str(), BM_LstmStep)
        ->Args({size[0], size[1]});
    benchmark::RegisterBenchmark((name + " vs weight read/peer").c_str(), BM_WeightRead)
        ->Args({size[0], size[1]});
  }
  return true;
}();

}  // namespace
