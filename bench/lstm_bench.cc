// One step of the "LSTM" layer (batch 1, peepholes, no projection: the engine's tagger runs
// it once per character) against three figures measured in the same run, at the shapes the
// engine deploys (F=16 inputs with N=192 cells: the tagger; N=64: the emotion model's text
// encoder) and at larger ones:
//
//   vs Eigen matvec:   one Eigen matrix-vector product of the same float weights, the four
//                      gates' N x F and N x N matrices side by side in one 4N x (F+N)
//                      row-major matrix, times the input and output vector; Eigen compiled
//                      with -O3 -mavx2 -mfma as our kernels are on x86-64
//                      (bench/eigen_avx2_peer.h).
//   vs torch lstm_cell: libtorch's at::lstm_cell (no peepholes) on one thread, in process.
//   vs weight read:    reading the step's weights once with AVX2 loads, nothing else: the
//                      step streams 16·N·(F+N) bytes of float weights for 8·N·(F+N) FLOPs,
//                      0.5 FLOP per byte, so this read is the step's bound; ratio = how close.
//
// The deployed shapes run also on weights that are half-precision numbers, as the models store
// them (ours then keeps them packed in half precision); the Eigen product reads the same values
// as floats. Our weights are held as a graph holds its parameters, so that their packed copy is
// made once, as in the engine.
//
// Goal: no slower than the Eigen product.

#include <stdint.h>

#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/eigen_avx2_peer.h"
#include "bench/torch_peer.h"
#include "bench/weight_read_floor.h"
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

// Random values, rounded to half precision when `half`; held as a graph parameter when
// `parameter`.
std::unique_ptr<GenericTensor> Tensor(int rows, int columns, std::mt19937* rng, bool half = false,
                                      bool parameter = false) {
  auto storage = std::make_unique<TensorStorage<float>>(rows, 1, 1, columns);
  const std::vector<float> v = Random(static_cast<size_t>(rows) * columns, rng);
  std::copy(v.begin(), v.end(), storage->data());
  if (half) {
    for (int i = 0; i < storage->count(); ++i) {
      storage->data()[i] = okalune::tarvex::HalfToFloat(okalune::tarvex::FloatToHalf(v[i]));
    }
  }
  std::unique_ptr<GenericTensor> tensor =
      parameter ? std::make_unique<ParameterTensor>() : std::make_unique<GenericTensor>();
  tensor->set_tensor(std::move(storage));
  return tensor;
}

// The operator's 18 inputs for one step with F inputs and N cells: the input vector, then
// per gate its N x F input weights, its bias and its N x N recurrent weights (gates at 3, 7,
// 11 and 14), and the three peepholes (6, 10, 17).
constexpr int kGates[] = {3, 7, 11, 14};

std::vector<std::unique_ptr<GenericTensor>> StepInputs(int inputs, int cells, bool half) {
  std::mt19937 rng(1);
  std::vector<std::unique_ptr<GenericTensor>> in(18);
  in[0] = Tensor(1, inputs, &rng);
  for (int first : kGates) {
    in[first] = Tensor(cells, inputs, &rng, half, /*parameter=*/true);
    in[first + 1] = Tensor(1, cells, &rng);
    in[first + 2] = Tensor(cells, cells, &rng, half, /*parameter=*/true);
  }
  for (int peephole : {6, 10, 17}) in[peephole] = Tensor(1, cells, &rng);
  return in;
}

void LstmStep(benchmark::State& state, bool half) {
  const int inputs = static_cast<int>(state.range(0));
  const int cells = static_cast<int>(state.range(1));
  std::vector<std::unique_ptr<GenericTensor>> in = StepInputs(inputs, cells, half);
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

void EigenMatvec(benchmark::State& state, bool half) {
  const int inputs = static_cast<int>(state.range(0));
  const int cells = static_cast<int>(state.range(1));
  const int columns = inputs + cells;
  // The operator's own weights, gate after gate: row i of a gate is its input weights' row i
  // followed by its recurrent weights' row i.
  const std::vector<std::unique_ptr<GenericTensor>> in = StepInputs(inputs, cells, half);
  std::vector<float> w;
  w.reserve(static_cast<size_t>(4) * cells * columns);
  for (int first : kGates) {
    const float* input_weights = in[first]->Get<float>()->data();
    const float* recurrent_weights = in[first + 2]->Get<float>()->data();
    for (int i = 0; i < cells; ++i) {
      w.insert(w.end(), input_weights + i * inputs, input_weights + (i + 1) * inputs);
      w.insert(w.end(), recurrent_weights + i * cells, recurrent_weights + (i + 1) * cells);
    }
  }
  std::mt19937 rng(2);
  const std::vector<float> v = Random(columns, &rng);
  std::vector<float> y(4 * cells);
  state.SetLabel(lumenta_bench::EigenPeerInstructionSet());
  for (auto _ : state) {
    lumenta_bench::EigenPeerMatvec(4 * cells, columns, w.data(), v.data(), y.data());
    benchmark::DoNotOptimize(y.data()[0]);
  }
}

void BM_EigenMatvec(benchmark::State& state) { EigenMatvec(state, false); }
void BM_EigenMatvecHalf(benchmark::State& state) { EigenMatvec(state, true); }

#if defined(__x86_64__)
using lumenta_bench::SumAvx2;
#endif

void BM_WeightRead(benchmark::State& state) {
  const size_t n = static_cast<size_t>(4) * state.range(1) * (state.range(0) + state.range(1));
  std::mt19937 rng(3);
  const std::vector<float> w = Random(n, &rng);
  for (auto _ : state) {
#if defined(__x86_64__)
    benchmark::DoNotOptimize(SumAvx2(w.data(), n));
#else
    benchmark::DoNotOptimize(std::accumulate(w.begin(), w.end(), 0.0f));
#endif
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n * sizeof(float)));
}

void BM_TorchLstmCell(benchmark::State& state) {
  const std::function<void()> step = lumenta_bench::TorchLstmCell(static_cast<int>(state.range(0)),
                                                                  static_cast<int>(state.range(1)));
  state.SetLabel(lumenta_bench::TorchInstructionSets());
  for (auto _ : state) step();
}

const bool registered = [] {
  // The deployed shapes first: the tagger (F=16, N=192) and the emotion encoder (F=16, N=64).
  const int kSizes[][2] = {{16, 192}, {16, 64}, {64, 128}, {128, 128}, {128, 256}, {256, 256}};
  for (int cells : {192, 64}) {
    const std::string name =
        "LSTM step F=16 N=" + std::to_string(cells) + " half-precision weights vs Eigen matvec";
    benchmark::RegisterBenchmark((name + "/ours").c_str(), BM_LstmStepHalf)->Args({16, cells});
    benchmark::RegisterBenchmark((name + "/peer").c_str(), BM_EigenMatvecHalf)->Args({16, cells});
  }
  for (const auto& size : kSizes) {
    const std::string name =
        "LSTM step F=" + std::to_string(size[0]) + " N=" + std::to_string(size[1]);
    benchmark::RegisterBenchmark((name + " vs Eigen matvec/ours").c_str(), BM_LstmStep)
        ->Args({size[0], size[1]});
    benchmark::RegisterBenchmark((name + " vs Eigen matvec/peer").c_str(), BM_EigenMatvec)
        ->Args({size[0], size[1]});
    if (lumenta_bench::TorchAvailable()) {
      benchmark::RegisterBenchmark((name + " vs torch lstm_cell/ours").c_str(), BM_LstmStep)
          ->Args({size[0], size[1]});
      benchmark::RegisterBenchmark((name + " vs torch lstm_cell/peer").c_str(), BM_TorchLstmCell)
          ->Args({size[0], size[1]});
    }
    benchmark::RegisterBenchmark((name + " vs weight read/ours").c_str(), BM_LstmStep)
        ->Args({size[0], size[1]});
    benchmark::RegisterBenchmark((name + " vs weight read/peer").c_str(), BM_WeightRead)
        ->Args({size[0], size[1]});
  }
  return true;
}();

}  // namespace
