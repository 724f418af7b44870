// The Gemm and Conv operators and the eight-bit products:
//   "Conv <shape>"                   ours = ConvOp::Compute, one thread (kComputeFloat);
//                                    peer = torch.nn.functional.conv2d, one thread, timed by
//                                    Python's timeit in a child /usr/bin/python3 (NCHW layout)
//   "Gemm operator <shape>"          ours = GemmOp::Compute; peer = RunGemm alone on the same
//                                    buffers (the operator's overhead)
//   "eight-bit vs float <shape>"     ours = the eight-bit product of compute mode 6 on codes;
//                                    peer = the float product of mode 0, both on one thread
#include <stdio.h>
#include <string.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "learning/tarvex/compute_mode.h"
#include "learning/tarvex/gemm.h"
#include "learning/tarvex/gemm_and_conv_default.h"
#include "learning/tarvex/quantize.h"

namespace {

using namespace okalune::tarvex;

std::unique_ptr<GenericTensor> RandomTensor(int b, int h, int w, int d) {
  auto storage = std::make_unique<TensorStorage<float>>(b, h, w, d);
  std::mt19937 random(1);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  for (int i = 0; i < storage->count(); ++i) storage->data()[i] = value(random);
  return std::make_unique<GenericTensor>(std::move(storage));
}

// Seconds per call of torch's conv2d on one thread, measured by a child Python.
double TorchConvSeconds(int h, int w, int d, int m, int k, int pad) {
  const std::string script =
      "import torch, timeit\n"
      "torch.set_num_threads(1)\n"
      "x = torch.randn(1, " +
      std::to_string(d) + ", " + std::to_string(h) + ", " + std::to_string(w) +
      ")\n"
      "f = torch.randn(" +
      std::to_string(m) + ", " + std::to_string(d) + ", " + std::to_string(k) + ", " +
      std::to_string(k) +
      ")\n"
      "b = torch.randn(" +
      std::to_string(m) +
      ")\n"
      "c = lambda: torch.nn.functional.conv2d(x, f, b, padding=" +
      std::to_string(pad) +
      ")\n"
      "for _ in range(20): c()\n"
      "print(min(timeit.repeat(c, number=20, repeat=5)) / 20)\n";
  const std::string command = "/usr/bin/python3 -c '" + script + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  double seconds = -1;
  if (fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
  pclose(pipe);
  return seconds;
}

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
  for (auto _ : state) op.Compute({input.get(), filters.get(), bias.get()}, &out);
  g_num_threads_override.store(0);
}

void BM_TorchConv(benchmark::State& state, int h, int w, int d, int m, int k) {
  // Measured once per shape; every iteration then reports that time.
  static std::map<std::vector<int>, double>* measured = new std::map<std::vector<int>, double>;
  const std::vector<int> key = {h, w, d, m, k};
  if (measured->count(key) == 0) (*measured)[key] = TorchConvSeconds(h, w, d, m, k, k / 2);
  const double seconds = (*measured)[key];
  if (seconds <= 0) state.SkipWithError("python3 with torch did not run");
  for (auto _ : state) state.SetIterationTime(seconds);
}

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
  op.Compute({input.get(), weights.get(), bias.get()}, &out);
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
  if (eight_bit) {
    ga.quantized = qa.data(), gb.quantized = qb.data(), gc.quantized = qc.data();
    ga.min = gb.min = -1, ga.max = gb.max = 1;
    gc.min = -0.2f * k, gc.max = 0.2f * k;
    g_compute_mode.store(kComputeEightBit);
  } else {
    ga.data = a.data(), gb.data = b.data(), gc.data = c.data();
    g_compute_mode.store(kComputeFloat);
  }
  for (auto _ : state) DispatchGemm(ga, gb, gc);
  g_compute_mode.store(kComputeFloat);
  g_num_threads_override.store(0);
}

const bool registered = [] {
  struct {
    int h, w, d, m, k;
  } convs[] = {{56, 56, 64, 64, 3}, {56, 56, 64, 64, 1}, {28, 28, 128, 128, 3}};
  for (const auto& c : convs) {
    const std::string name = "Conv " + std::to_string(c.h) + "x" + std::to_string(c.w) + "x" +
                             std::to_string(c.d) + " -> " + std::to_string(c.m) + ", " +
                             std::to_string(c.k) + "x" + std::to_string(c.k);
    benchmark::RegisterBenchmark((name + "/ours").c_str(), BM_Conv, c.h, c.w, c.d, c.m, c.k)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((name + "/peer").c_str(), BM_TorchConv, c.h, c.w, c.d, c.m, c.k)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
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
  } products[] = {{1, 512, 512}, {64, 64, 64}, {256, 256, 256}, {3136, 64, 576}};
  for (const auto& p : products) {
    const std::string name = "eight-bit vs float " + std::to_string(p.m) + "x" +
                             std::to_string(p.n) + "x" + std::to_string(p.k);
    benchmark::RegisterBenchmark((name + "/ours").c_str(), BM_Product, p.m, p.n, p.k, true);
    benchmark::RegisterBenchmark((name + "/peer").c_str(), BM_Product, p.m, p.n, p.k, false);
  }
  return true;
}();

}  // namespace
