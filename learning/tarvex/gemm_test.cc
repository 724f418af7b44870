// Matrix products: the float kernels against BLAS for every flag combination and leading
// dimension, the compute modes' kernels, and the GEMM entry's split over worker threads
// (bit-exact halves, concurrent callers, thread counts, thresholds, prompt exit, allocations
// failing in the first split product).
#include "learning/tarvex/gemm.h"

#include <cblas.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "learning/tarvex/compute_mode.h"
#include "learning/tarvex/test_kit.h"
#include "util/testing/run_command.h"

namespace okalune {
namespace tarvex {
namespace {

using test_kit::ExpectNear;
using test_kit::RandomValues;

// Sets the compute mode and the thread-count override for one scope.
class ScopedGemmSettings {
 public:
  ScopedGemmSettings(int mode, int threads)
      : mode_(g_compute_mode.load()), threads_(g_num_threads_override.load()) {
    g_compute_mode.store(mode);
    g_num_threads_override.store(threads);
  }
  ~ScopedGemmSettings() {
    g_compute_mode.store(mode_);
    g_num_threads_override.store(threads_);
  }

 private:
  int mode_, threads_;
};

GemmOperand Operand(int rows, int cols, std::vector<float>* data) {
  GemmOperand x;
  x.rows = rows;
  x.cols = cols;
  x.data = data->data();
  return x;
}

// The library's product through BLAS: c (m rows of n) = a (m rows of k) * b^T (b: n rows of k).
std::vector<float> BlasProduct(int m, int n, int k, const std::vector<float>& a,
                               const std::vector<float>& b) {
  std::vector<float> c(static_cast<size_t>(m) * n, 0.0f);
  if (m > 0 && n > 0) {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, n, k, 1.0f, a.data(), std::max(k, 1),
                b.data(), std::max(k, 1), 0.0f, c.data(), std::max(n, 1));
  }
  return c;
}

// Allowed difference of two float sums of k products of values in [-1, 1].
float Tolerance(int k) { return 1e-6f * static_cast<float>(k + 1); }

struct Shape {
  int m, n, k;
};

TEST(ReferenceGemm, MatchesBlasForEveryFlagCombinationAndLeadingDimension) {
  const Shape shapes[] = {{1, 1, 1}, {3, 5, 7}, {8, 1, 13}, {1, 9, 4}, {17, 11, 29}, {6, 4, 0}};
  for (const Shape& s : shapes) {
    for (int flags = 0; flags < 8; ++flags) {
      const bool ta = flags & 1, tb = flags & 2, tc = flags & 4;
      for (int pad : {0, 3}) {
        // Dense leading dimensions by the flag table, widened by pad.
        const int lda = (ta == tc ? s.m : s.k) + pad;
        const int ldb = (tb == tc ? s.k : s.n) + pad;
        const int ldc = (tc ? s.n : s.m) + pad;
        const int a_size = lda * (ta == tc ? s.k : s.m);
        const int b_size = ldb * (tb == tc ? s.n : s.k);
        const int c_size = ldc * (tc ? s.m : s.n);
        const std::vector<float> a = RandomValues(a_size, 1, -1, 1),
                                 b = RandomValues(b_size, 2, -1, 1);
        std::vector<float> ours(c_size, 42.0f), blas(c_size, 42.0f);
        ReferenceGemm(ta, tb, tc, s.m, s.n, s.k, a.data(), std::max(lda, 1), b.data(),
                      std::max(ldb, 1), ours.data(), std::max(ldc, 1));
        cblas_sgemm(tc ? CblasRowMajor : CblasColMajor, ta ? CblasTrans : CblasNoTrans,
                    tb ? CblasTrans : CblasNoTrans, s.m, s.n, s.k, 1.0f, a.data(), std::max(lda, 1),
                    b.data(), std::max(ldb, 1), 0.0f, blas.data(), std::max(ldc, 1));
        // Padding slots keep 42 on both sides.
        ExpectNear(ours, blas, Tolerance(s.k), 0,
                   "m=" + std::to_string(s.m) + " n=" + std::to_string(s.n) +
                       " k=" + std::to_string(s.k) + " flags=" + std::to_string(flags) +
                       " pad=" + std::to_string(pad));
      }
    }
  }
}

TEST(ReferenceGemm, EachResultIsOneChainOfFusedMultiplyAdds) {
  const std::vector<float> a = {1.0f, 1.0f + 0x1p-23f}, b = {-1.0f, 1.0f - 0x1p-23f};
  float c = 0.0f;
  ReferenceGemm(false, true, true, 1, 1, 2, a.data(), 2, b.data(), 2, &c, 1);
  // The fused step adds the exact product (1 + e)(1 - e) = 1 - e^2 to -1; a rounded product
  // would be 1 and give 0.
  EXPECT_EQ(-0x1p-46f, c);
}

// The float product's copy of this CPU, then its baseline copy (instruction_sets.h).
TEST(DispatchGemm, FloatModesMatchBlasAndTheirTwins) {
  const Shape shapes[] = {{1, 1, 1},    {1, 300, 128}, {7, 1, 50}, {3, 5, 7},
                          {64, 64, 64}, {33, 17, 200}, {128, 3, 1}};
  for (bool baseline : {false, true}) {
    test_kit::KernelChoice choice(/*reference=*/false, baseline);
    for (const Shape& s : shapes) {
      std::vector<float> a = RandomValues(s.m * s.k, 3, -1, 1),
                         b = RandomValues(s.n * s.k, 4, -1, 1);
      const std::vector<float> blas = BlasProduct(s.m, s.n, s.k, a, b);
      std::vector<std::vector<float>> results;
      for (int mode : {0, 1, 2, 3}) {
        ScopedGemmSettings settings(mode, 1);
        std::vector<float> c(s.m * s.n, NAN);
        DispatchGemm(Operand(s.k, s.m, &a), Operand(s.k, s.n, &b), Operand(s.n, s.m, &c));
        ExpectNear(c, blas, Tolerance(s.k), 0,
                   "mode " + std::to_string(mode) + " m=" + std::to_string(s.m) +
                       (baseline ? ", baseline copy" : ""));
        results.push_back(c);
      }
      EXPECT_EQ(0, memcmp(results[0].data(), results[3].data(), results[0].size() * 4));
      EXPECT_EQ(0, memcmp(results[1].data(), results[2].data(), results[1].size() * 4));
    }
  }
}

TEST(DispatchGemm, EmptyDepthGivesZerosAndEmptyResultsWriteNothing) {
  for (int mode : {0, 1, 2, 3}) {
    ScopedGemmSettings settings(mode, 1);
    std::vector<float> none;
    std::vector<float> c(12, NAN);
    DispatchGemm(Operand(0, 3, &none), Operand(0, 4, &none), Operand(4, 3, &c));
    for (float x : c) EXPECT_EQ(0.0f, x) << "mode " << mode;

    std::vector<float> a = RandomValues(6, 5, -1, 1), untouched(4, 9.0f);
    DispatchGemm(Operand(2, 3, &a), Operand(2, 0, &none), Operand(0, 3, &untouched));
    DispatchGemm(Operand(2, 0, &none), Operand(2, 3, &a), Operand(3, 0, &untouched));
    for (float x : untouched) EXPECT_EQ(9.0f, x) << "mode " << mode;
  }
}

TEST(DispatchGemm, UnknownModeLeavesTheResultAsItWas) {
  for (int mode : {8, -1, 100}) {
    ScopedGemmSettings settings(mode, 2);
    std::vector<float> a = RandomValues(200 * 600, 6, -1, 1), b = RandomValues(200 * 5, 7, -1, 1);
    std::vector<float> c(600 * 5, 3.0f);
    RunGemm(Operand(200, 600, &a), Operand(200, 5, &b), Operand(5, 600, &c));
    for (float x : c) ASSERT_EQ(3.0f, x) << "mode " << mode;
  }
}

TEST(RunGemm, SplitProductEqualsUnsplitBitForBit) {
  // Splits along m (5 columns: halves of 3 and 2), along n (m = 1, n = 7: halves of 4 and 3),
  // and below the threshold (99,999 multiply-adds).
  const Shape shapes[] = {{5, 100, 200}, {1, 7, 14286}, {64, 64, 64},
                          {3, 33333, 1}, {2, 2, 50000}, {1, 1, 200000}};
  for (const Shape& s : shapes) {
    std::vector<float> a = RandomValues(static_cast<size_t>(s.m) * s.k, 8, -1, 1),
                       b = RandomValues(static_cast<size_t>(s.n) * s.k, 9, -1, 1);
    std::vector<float> unsplit(static_cast<size_t>(s.m) * s.n, NAN), split(unsplit.size(), NAN);
    {
      ScopedGemmSettings settings(kComputeFloatSimple, 1);
      RunGemm(Operand(s.k, s.m, &a), Operand(s.k, s.n, &b), Operand(s.n, s.m, &unsplit));
    }
    {
      ScopedGemmSettings settings(kComputeFloatSimple, 2);
      RunGemm(Operand(s.k, s.m, &a), Operand(s.k, s.n, &b), Operand(s.n, s.m, &split));
    }
    EXPECT_EQ(0, memcmp(unsplit.data(), split.data(), split.size() * sizeof(float)))
        << "m=" << s.m << " n=" << s.n << " k=" << s.k;
    {
      ScopedGemmSettings settings(kComputeFloat, 16);
      RunGemm(Operand(s.k, s.m, &a), Operand(s.k, s.n, &b), Operand(s.n, s.m, &split));
    }
    ExpectNear(split, unsplit, Tolerance(s.k), 0, "mode 0 split");
  }
}

TEST(RunGemm, FourThreadsRunSplitProductsAtOnce) {
  ScopedGemmSettings settings(kComputeFloatSimple, 2);
  struct Job {
    Shape shape;
    std::vector<float> a, b, expected, result;
  };
  std::vector<Job> jobs;
  const Shape shapes[] = {{5, 100, 200}, {1, 7, 14286}, {40, 30, 100}, {2, 1, 60000}};
  for (int t = 0; t < 4; ++t) {
    Job job;
    job.shape = shapes[t];
    const Shape& s = job.shape;
    job.a = RandomValues(static_cast<size_t>(s.m) * s.k, 10 + t, -1, 1);
    job.b = RandomValues(static_cast<size_t>(s.n) * s.k, 20 + t, -1, 1);
    job.expected.assign(static_cast<size_t>(s.m) * s.n, 0.0f);
    DispatchGemm(Operand(s.k, s.m, &job.a), Operand(s.k, s.n, &job.b),
                 Operand(s.n, s.m, &job.expected));
    jobs.push_back(std::move(job));
  }
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&jobs, &mismatches, t] {
      Job& job = jobs[t];
      const Shape& s = job.shape;
      for (int round = 0; round < 20; ++round) {
        job.result.assign(job.expected.size(), NAN);
        RunGemm(Operand(s.k, s.m, &job.a), Operand(s.k, s.n, &job.b),
                Operand(s.n, s.m, &job.result));
        if (memcmp(job.result.data(), job.expected.data(), job.expected.size() * 4) != 0) {
          ++mismatches[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(0, mismatches[t]) << "thread " << t;
}

// Runs a helper program with the words of `args` and TARVEX_NUM_THREADS set to `env` (unset
// when null); returns its output and the seconds it took.
std::string RunProbe(const char* program, const char* env, const std::string& args,
                     double* seconds = nullptr) {
  std::vector<std::string> argv = {"env"};
  if (env == nullptr) {
    argv.insert(argv.end(), {"-u", "TARVEX_NUM_THREADS"});
  } else {
    argv.push_back(std::string("TARVEX_NUM_THREADS=") + env);
  }
  argv.push_back(program);
  std::istringstream words(args);
  for (std::string word; words >> word;) argv.push_back(word);
  const auto start = std::chrono::steady_clock::now();
  const lumenta_test::CommandResult result = lumenta_test::RunCommand(argv);
  if (seconds != nullptr) {
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  EXPECT_EQ(0, result.exit_status) << program << " " << args;
  return result.output;
}

TEST(GemmThreadCount, ComesFromTheEnvironmentOrTheProcessorsOncePerProcess) {
  const int processors = static_cast<int>(sysconf(_SC_NPROCESSORS_CONF));
  const std::string p = std::to_string(processors);
  struct {
    const char* env;
    std::string expected;  // the count before and after changing the variable
  } cases[] = {
      {nullptr, p + " " + p}, {"0", p + " " + p}, {"abc", p + " " + p},
      {"1", "1 1"},           {"-2", "1 1"},  // below 1: taken as 1
      {"4x", "4 4"},          {"16", "16 16"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected + "\n", RunProbe(GEMM_PROBE, c.env, "threads"))
        << (c.env ? c.env : "unset");
  }
}

TEST(RunGemm, SplitsLargeProductsOverTwoPersistentWorkersAndExitsPromptly) {
  struct {
    const char* env;
    const char* shape;
    int new_threads;  // threads the first product adds; the second adds none
  } cases[] = {
      {"2", "3 33333 1", 0},   // 99,999 multiply-adds
      {"2", "4 25000 1", 2},   // 100,000
      {"2", "1 1 200000", 0},  // nothing to split
      {"16", "5 100 200", 2},  // still two workers
      {"2", "1 7 14286", 2},   // split along n
      {"1", "5 100 200", 0},   // one thread: never split
      {"-2", "5 100 200", 0},  // negative: taken as 1
  };
  for (const auto& c : cases) {
    double seconds = 0;
    const std::string output =
        RunProbe(GEMM_PROBE, c.env, std::string("split ") + c.shape, &seconds);
    int before = 0, first = 0, second = 0;
    char verdict[16] = "";
    ASSERT_EQ(4, sscanf(output.c_str(), "%d %d %d %15s", &before, &first, &second, verdict))
        << output;
    EXPECT_EQ(before + c.new_threads, first) << c.env << " " << c.shape;
    EXPECT_EQ(first, second) << c.env << " " << c.shape;
    EXPECT_STREQ("equal", verdict) << c.env << " " << c.shape;
    EXPECT_LT(seconds, 10.0) << "the program did not exit promptly: " << c.shape;
  }
}

#ifdef GEMM_PROBE_NO_THREADS
TEST(RunGemm, WorkerThatCannotStartLeavesItsHalfToTheCaller) {
  const std::string output = RunProbe(GEMM_PROBE_NO_THREADS, "2", "split 5 100 200");
  int before = 0, first = 0, second = 0;
  char verdict[16] = "";
  ASSERT_EQ(4, sscanf(output.c_str(), "%d %d %d %15s", &before, &first, &second, verdict))
      << output;
  EXPECT_EQ(before, second);
  EXPECT_STREQ("equal", verdict);
}
#endif

// The process's first split product (which makes the pool and both workers) with its n-th
// allocation failing, for every n until one run needs no more: the product throws
// std::bad_alloc or gives the right result, and a second product afterwards gives the right
// result. Each run is a fresh process under a time limit, so that a hang fails the test.
TEST(RunGemm, FirstSplitProductWithAnAllocationFailingThrowsOrFinishesAndTheNextOneRuns) {
  struct {
    int mode;
    const char* shape;
  } cases[] = {
      {kComputeFloat, "64 64 64"},  // the system's mode; split along m
      // The halves allocate too, on the workers' threads and, once a worker cannot be made,
      // on the caller's; split along n.
      {kComputeFakeQuantized, "1 7 14286"},
  };
  for (const auto& c : cases) {
    int failed_runs = 0;
    for (int fail_at = 1; fail_at <= 1000; ++fail_at) {
      std::vector<std::string> argv = {"timeout", "60", "env", "TARVEX_NUM_THREADS=2"};
      argv.push_back(GEMM_OUT_OF_MEMORY_PROBE);
      argv.push_back(std::to_string(c.mode));
      std::istringstream words(c.shape);
      for (std::string word; words >> word;) argv.push_back(word);
      argv.push_back(std::to_string(fail_at));
      const lumenta_test::CommandResult result = lumenta_test::RunCommand(argv);
      const std::string where = "mode " + std::to_string(c.mode) + ", " + c.shape +
                                ", allocation " + std::to_string(fail_at) + " failing: ";
      ASSERT_EQ(0, result.exit_status) << where << "the probe hung or crashed\n" << result.output;
      char first[16] = "", failed[16] = "", second[16] = "";
      ASSERT_EQ(3, sscanf(result.output.c_str(), "%15s %15s %15s", first, failed, second))
          << where << result.output;
      EXPECT_STREQ("equal", second) << where << "the next product";
      if (strcmp(failed, "complete") == 0) {
        EXPECT_STREQ("equal", first) << where;
        break;
      }
      ++failed_runs;
      EXPECT_TRUE(strcmp(first, "threw") == 0 || strcmp(first, "equal") == 0) << where << first;
    }
    // The pool, both worker records and the list are allocations of the first product.
    EXPECT_GE(failed_runs, 3) << "mode " << c.mode << ", " << c.shape;
  }
}

}  // namespace
}  // namespace tarvex
}  // namespace okalune
