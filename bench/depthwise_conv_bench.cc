// The "DepthwiseConv" layer on a 56x56x64 input (3x3 windows, multiplier 1, stride 1, output
// the input's size, no bias) against torch 1.13's grouped conv2d on one thread, in the
// channels-last layout (torch's faster layout for it; ours is the same NHWC order), called in
// this process (libtorch). Goal: within 1.5x of torch.

#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "bench/torch_peer.h"
#include "benchmark/benchmark.h"
#include "learning/tarvex/registry.h"
#include "learning/tarvex/tarvex.pb.h"
#include "learning/tarvex/tensor.h"
#include "learning/tarvex/tensor_op.h"
#include "learning/tarvex/tensor_storage.h"

namespace {

using okalune::tarvex::CreateTensorOp;
using okalune::tarvex::DepthwiseConvParam;
using okalune::tarvex::GenericTensor;
using okalune::tarvex::Local2DConnection;
using okalune::tarvex::OperatorProto;
using okalune::tarvex::TensorOp;
using okalune::tarvex::TensorStorage;

// Draws uniform values in [-1, 1) from the caller's generator, so the input and the filter take
// successive values from one sequence.
std::unique_ptr<GenericTensor> RandomTensor(int b, int h, int w, int d, std::mt19937* rng) {
  auto storage = std::make_unique<TensorStorage<float>>(b, h, w, d);
  std::uniform_real_distribution<float> dist(-1, 1);
  for (int i = 0; i < storage->count(); ++i) storage->data()[i] = dist(*rng);
  return std::make_unique<GenericTensor>(std::move(storage));
}

// Arguments: size, depth, window, multiplier.
void BM_DepthwiseConv(benchmark::State& state) {
  // The Args order is size, depth, window and multiplier.
  const int size = static_cast<int>(state.range(0));
  const int depth = static_cast<int>(state.range(1));
  const int window = static_cast<int>(state.range(2));
  const int multiplier = static_cast<int>(state.range(3));
  // A fixed seed gives the same tensors in every run.
  std::mt19937 rng(1);
  std::vector<std::unique_ptr<GenericTensor>> in;
  in.push_back(RandomTensor(1, size, size, depth, &rng));
  // The filter is window x window x (depth * multiplier), with batch 1.
  in.push_back(RandomTensor(1, window, window, depth * multiplier, &rng));
  OperatorProto proto;
  proto.set_type("DepthwiseConv");
  // SAME padding keeps the output the input's size. No stride is set.
  proto.MutableExtension(Local2DConnection::ext)->set_padding(Local2DConnection::SAME);
  proto.MutableExtension(DepthwiseConvParam::ext)->set_depth_multiplier(multiplier);
  // The operator and its output are created once; every iteration reuses them.
  std::unique_ptr<TensorOp> op(CreateTensorOp(proto));
  GenericTensor output;
  std::vector<GenericTensor*> out = {&output};
  const std::vector<GenericTensor*> inputs = {in[0].get(), in[1].get()};
  for (auto _ : state) {
    op->Compute(inputs, &out);
    // Reading the first output element keeps the computation from being dropped.
    benchmark::DoNotOptimize(output.Get<float>()->data()[0]);
  }
}

void BM_TorchDepthwiseConv(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const int depth = static_cast<int>(state.range(1));
  const int window = static_cast<int>(state.range(2));
  const int multiplier = static_cast<int>(state.range(3));
  // With groups equal to depth and depth * multiplier output channels, this is the depthwise form
  // of conv2d.
  const std::function<void()> conv =
      lumenta_bench::TorchConv2d(size, size, depth, depth * multiplier, window, depth,
                                 /*bias=*/false, /*channels_last=*/true);
  // The label records the torch instruction sets in the report line.
  state.SetLabel(lumenta_bench::TorchInstructionSets());
  for (auto _ : state) conv();
}

const bool registered = [] {
  // The list holds one multiplier, so the case name ends in "m1".
  for (int multiplier : {1}) {
    const std::string name = "DepthwiseConv 56x56x64 3x3 m" + std::to_string(multiplier);
    benchmark::RegisterBenchmark((name + "/ours").c_str(), BM_DepthwiseConv)
        ->Args({56, 64, 3, multiplier});
    // Without torch, only ours is registered; the reporter then finds no partner and leaves the
    // case out of the table.
    if (lumenta_bench::TorchAvailable()) {
      benchmark::RegisterBenchmark((name + "/peer").c_str(), BM_TorchDepthwiseConv)
          ->Args({56, 64, 3, multiplier});
    }
  }
  return true;
}();

}  // namespace
