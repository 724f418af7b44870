// Run-time choice of instruction set for the layer kernels on the request path.
//
// A kernel file (a ".inc" without include guard) is included twice into one source file, each
// time into a namespace of its own: once for the build's baseline instruction set, and on
// x86-64 once more between TARVEX_BEGIN_AVX2_FMA and TARVEX_END_AVX2_FMA, which compile it for
// CPUs with AVX2 and FMA (and F16C, the half-precision conversions, which every such CPU has).
// The caller picks the copy with CpuHasAvx2Fma(). Both copies compute
// the same values: where a kernel fuses a multiply-add it does so in both (std::fma in the
// baseline copy, the FMA instruction in the other), and nowhere else.
#ifndef LEARNING_TARVEX_KERNEL_TARGETS_H_
#define LEARNING_TARVEX_KERNEL_TARGETS_H_

#include <string.h>

#include <atomic>
#include <cmath>

#if defined(__aarch64__)
#include <arm_neon.h>
#endif
#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TARVEX_HAVE_AVX2_FMA_KERNELS 1
#if defined(__clang__)
#define TARVEX_BEGIN_AVX2_FMA \
  _Pragma("clang attribute push(__attribute__((target(\"avx2,fma,f16c\"))), apply_to = function)")
#define TARVEX_END_AVX2_FMA _Pragma("clang attribute pop")
#else
#define TARVEX_BEGIN_AVX2_FMA _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,fma,f16c\")")
#define TARVEX_END_AVX2_FMA _Pragma("GCC pop_options")
#endif
#else
#define TARVEX_HAVE_AVX2_FMA_KERNELS 0
#endif

// For the small helpers of a kernel's inner loops, whose accumulators must stay in registers.
#define TARVEX_ALWAYS_INLINE inline __attribute__((always_inline))

namespace okalune {
namespace tarvex {

// Set by tests that run the baseline copies on a CPU that has AVX2 and FMA.
inline std::atomic<bool> g_baseline_kernels_only_for_testing{false};

// True when the kernels' AVX2 and FMA copies can run on this CPU (always false off x86-64).
inline bool CpuHasAvx2Fma() {
#if TARVEX_HAVE_AVX2_FMA_KERNELS
  // F16C from CPUID leaf 1 (ECX bit 29): not every compiler's __builtin_cpu_supports names it.
  static const bool has = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
           __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_F16C) != 0;
  }();
  return has && !g_baseline_kernels_only_for_testing.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

}  // namespace tarvex
}  // namespace okalune

#endif  // LEARNING_TARVEX_KERNEL_TARGETS_H_
