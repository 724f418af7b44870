// RunGemm (compute mode kComputeFloat) at the shapes the models use: m = 1 matrix-vector
// products with K, N in 128..1024, and square products 64^3 .. 512^3. Each case runs once on
// one thread (thread count 1) and once split over the two GEMM workers, against Eigen called
// directly on the same row-major maps (compiled for AVX2 with FMA, as ours runs on x86-64) and
// against OpenBLAS cblas_sgemm on one thread (with the kernels OpenBLAS picks for this CPU:
// scripts/bench.sh unsets OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE). Each peer's row is
// labelled with its instruction set or OpenBLAS's core name.
//   "RunGemm <shape> 1 thread vs Eigen"        ours = RunGemm, 1 thread; peer = Eigen product
//   "RunGemm <shape> 1 thread vs OpenBLAS"     ours = RunGemm, 1 thread; peer = OpenBLAS
//   "RunGemm <shape> split vs 1 thread"        ours = RunGemm split; peer = RunGemm, 1 thread
// Split times are wall-clock (the work runs on the worker threads, not the caller).
#include <cblas.h>

#include <random>
#include <string>
#include <vector>

#include "bench/eigen_avx2_peer.h"
#include "benchmark/benchmark.h"
#include "learning/tarvex/compute_mode.h"
#include "learning/tarvex/gemm.h"

extern "C" void openblas_set_num_threads(int);
extern "C" char* openblas_get_corename(void);

namespace {

using okalune::tarvex::GemmOperand;

struct Case {
  int m, n, k;
  std::vector<float> a, b, c;
  Case(int m_, int n_, int k_) : m(m_), n(n_), k(k_), a(m_ * k_), b(n_ * k_), c(m_ * n_) {
    std::mt19937 random(1);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (float& x : a) x = value(random);
    for (float& x : b) x = value(random);
  }
};

void BM_RunGemm(benchmark::State& state, int m, int n, int k, int threads) {
  Case c(m, n, k);
  okalune::tarvex::SetComputeMode(okalune::tarvex::kComputeFloat);
  okalune::tarvex::g_num_threads_override.store(threads);
  GemmOperand a, b, out;
  a.rows = k, a.cols = m, a.data = c.a.data();
  b.rows = k, b.cols = n, b.data = c.b.data();
  out.rows = n, out.cols = m, out.data = c.c.data();
  for (auto _ : state) {
    okalune::tarvex::RunGemm(a, b, out);
    benchmark::DoNotOptimize(c.c.data());
  }
  okalune::tarvex::g_num_threads_override.store(0);
  state.SetItemsProcessed(state.iterations() * int64_t{m} * n * k);
}

void BM_Eigen(benchmark::State& state, int m, int n, int k) {
  Case c(m, n, k);
  state.SetLabel(lumenta_bench::EigenPeerInstructionSet());
  for (auto _ : state) {
    lumenta_bench::EigenPeerGemm(m, n, k, c.a.data(), c.b.data(), c.c.data());
    benchmark::DoNotOptimize(c.c.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{m} * n * k);
}

void BM_OpenBlas(benchmark::State& state, int m, int n, int k) {
  Case c(m, n, k);
  openblas_set_num_threads(1);
  state.SetLabel(openblas_get_corename());
  for (auto _ : state) {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, n, k, 1.0f, c.a.data(), k, c.b.data(),
                k, 0.0f, c.c.data(), n);
    benchmark::DoNotOptimize(c.c.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{m} * n * k);
}

void Register(int m, int n, int k) {
  const std::string shape = std::to_string(m) + "x" + std::to_string(n) + "x" + std::to_string(k);
  const std::string single = "RunGemm " + shape + " 1 thread vs ";
  benchmark::RegisterBenchmark((single + "Eigen/ours").c_str(), BM_RunGemm, m, n, k, 1);
  benchmark::RegisterBenchmark((single + "Eigen/peer").c_str(), BM_Eigen, m, n, k);
  benchmark::RegisterBenchmark((single + "OpenBLAS/ours").c_str(), BM_RunGemm, m, n, k, 1);
  benchmark::RegisterBenchmark((single + "OpenBLAS/peer").c_str(), BM_OpenBlas, m, n, k);
  const std::string split = "RunGemm " + shape + " split vs 1 thread";
  benchmark::RegisterBenchmark((split + "/ours").c_str(), BM_RunGemm, m, n, k, 2)->UseRealTime();
  benchmark::RegisterBenchmark((split + "/peer").c_str(), BM_RunGemm, m, n, k, 1)->UseRealTime();
}

const bool registered = [] {
  for (int kn : {128, 256, 512, 1024}) Register(1, kn, kn);
  Register(1, 1024, 128);
  Register(1, 128, 1024);
  for (int size : {64, 128, 256, 512}) Register(size, size, size);
  return true;
}();

}  // namespace
