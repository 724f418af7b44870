// A helper program for gemm_test: the process's first split product with one of its
// allocations failing. It replaces operator new for the whole process, so that, counted over
// every thread from the start of the first product, the n-th allocation throws std::bad_alloc.
//   gemm_out_of_memory_probe MODE M N K FAIL_AT
// runs one product of a M x K by K x N in compute mode MODE through RunGemm with allocation
// FAIL_AT failing, then a second one with nothing failing, and prints three words: how the
// first ended ("threw", or "equal"/"different" against the split product computed half by half
// on this thread), whether an allocation failed ("failed"/"complete") and how the second ended.
// A product that never returns is left to the caller's timeout.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <random>
#include <vector>

#include "learning/tarvex/compute_mode.h"
#include "learning/tarvex/gemm.h"

namespace {

// When positive, counts allocations down; the one that takes it to 0 throws std::bad_alloc.
std::atomic<long> g_allocations_left{0};
std::atomic<bool> g_allocation_failed{false};

}  // namespace

// Not inlined: GCC takes a replaced operator delete that calls free, inlined, for a mismatch.
__attribute__((noinline)) void* operator new(size_t size) {
  if (g_allocations_left.load() > 0 && g_allocations_left.fetch_sub(1) == 1) {
    g_allocation_failed = true;
    throw std::bad_alloc();
  }
  void* p = malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
__attribute__((noinline)) void operator delete(void* p) noexcept { free(p); }
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { free(p); }
__attribute__((noinline)) void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
__attribute__((noinline)) void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }

namespace {

using okalune::tarvex::GemmOperand;

GemmOperand Operand(int rows, int cols, float* data) {
  GemmOperand x;
  x.rows = rows;
  x.cols = cols;
  x.data = data;
  return x;
}

// The product as the GEMM entry splits it (halves of ceil(S / 2) and the rest along m, or
// along n when m is 1), each half computed on this thread; in the modes that measure value
// ranges, each half measures its own.
std::vector<float> SplitProduct(int m, int n, int k, std::vector<float>* a, std::vector<float>* b) {
  std::vector<float> c(static_cast<size_t>(m) * n, 0.0f);
  const bool along_m = m != 1;
  const int size = along_m ? m : n;
  const int chunk = (size + 1) / 2;
  for (int start = 0; start < size; start += chunk) {
    const int count = std::min(start + chunk, size) - start;
    if (along_m) {
      okalune::tarvex::DispatchGemm(Operand(k, count, a->data() + static_cast<size_t>(start) * k),
                                    Operand(k, n, b->data()),
                                    Operand(n, count, c.data() + static_cast<size_t>(start) * n));
    } else {
      okalune::tarvex::DispatchGemm(Operand(k, 1, a->data()),
                                    Operand(k, count, b->data() + static_cast<size_t>(start) * k),
                                    Operand(count, 1, c.data() + start));
    }
  }
  return c;
}

const char* Compare(const std::vector<float>& x, const std::vector<float>& y) {
  return memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0 ? "equal" : "different";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: gemm_out_of_memory_probe MODE M N K FAIL_AT\n");
    return 2;
  }
  const int mode = atoi(argv[1]), m = atoi(argv[2]), n = atoi(argv[3]), k = atoi(argv[4]);
  const long fail_at = atol(argv[5]);
  okalune::tarvex::SetComputeMode(static_cast<okalune::tarvex::ComputeMode>(mode));
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> a(static_cast<size_t>(m) * k), b(static_cast<size_t>(n) * k);
  for (float& x : a) x = value(random);
  for (float& x : b) x = value(random);
  const std::vector<float> expected = SplitProduct(m, n, k, &a, &b);
  std::vector<float> first(expected.size(), 0.0f), second(expected.size(), 0.0f);

  const char* first_verdict = nullptr;
  g_allocations_left = fail_at;
  try {
    okalune::tarvex::RunGemm(Operand(k, m, a.data()), Operand(k, n, b.data()),
                             Operand(n, m, first.data()));
    first_verdict = Compare(first, expected);
  } catch (const std::bad_alloc&) {
    first_verdict = "threw";
  }
  g_allocations_left = 0;
  okalune::tarvex::RunGemm(Operand(k, m, a.data()), Operand(k, n, b.data()),
                           Operand(n, m, second.data()));
  printf("%s %s %s\n", first_verdict, g_allocation_failed ? "failed" : "complete",
         Compare(second, expected));
  return 0;
}
