// For kernel units only (foo_kernels.cc): the namespace and instruction set of the copy being
// compiled (see instruction_sets.h). tarvex_kernel_copies() in CMakeLists.txt compiles a kernel
// unit as itself for the baseline copy and through generated files that define
// TARVEX_KERNEL_COPY_AVX2_FMA to 1 for the AVX2 copy and TARVEX_KERNEL_COPY_SSE41 to 1 for the
// SSE4.1 copy (units that have one).
//
// A kernel unit writes its kernels between TARVEX_BEGIN_KERNEL_COPY and TARVEX_END_KERNEL_COPY,
// after all its includes: that region is the copy's namespace and, in the AVX2 copy, compiles
// for AVX2 with FMA (and F16C, the half-precision conversions, which every such CPU has); in
// the SSE4.1 copy, for SSE4.1. Functions defined outside the region (the standard library's,
// whose inline functions are shared by every copy) keep the baseline instruction set.
#ifndef LEARNING_TARVEX_KERNEL_COPY_H_
#define LEARNING_TARVEX_KERNEL_COPY_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <cmath>

#if defined(__aarch64__)
#include <arm_neon.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "learning/tarvex/instruction_sets.h"

#if !defined(TARVEX_KERNEL_COPY_AVX2_FMA)
#define TARVEX_KERNEL_COPY_AVX2_FMA 0
#endif
#if !defined(TARVEX_KERNEL_COPY_SSE41)
#define TARVEX_KERNEL_COPY_SSE41 0
#endif

#if TARVEX_KERNEL_COPY_AVX2_FMA && TARVEX_KERNEL_COPY_SSE41
#error "a compile of a kernel unit is one copy"
#endif
#if (TARVEX_KERNEL_COPY_AVX2_FMA || TARVEX_KERNEL_COPY_SSE41) && !TARVEX_HAVE_AVX2_FMA_COPIES
#error "the AVX2 and SSE4.1 copies are for x86-64 builds only"
#endif

// The region of one copy: its namespace and, for a non-baseline copy, the instruction set its
// functions are compiled for (a target attribute on every function in clang, a target option in
// GCC).
#define TARVEX_KERNEL_COPY_PRAGMA_(text) _Pragma(#text)
#if defined(__clang__)
#define TARVEX_BEGIN_TARGETED_COPY_(copy_namespace, instruction_set)                        \
  namespace okalune {                                                                       \
  namespace tarvex {                                                                        \
  namespace copy_namespace {                                                                \
  TARVEX_KERNEL_COPY_PRAGMA_(clang attribute push(__attribute__((target(instruction_set))), \
                                                  apply_to = function))
#define TARVEX_END_TARGETED_COPY_                 \
  TARVEX_KERNEL_COPY_PRAGMA_(clang attribute pop) \
  }                                               \
  }                                               \
  }
#else
#define TARVEX_BEGIN_TARGETED_COPY_(copy_namespace, instruction_set) \
  namespace okalune {                                                \
  namespace tarvex {                                                 \
  namespace copy_namespace {                                         \
  TARVEX_KERNEL_COPY_PRAGMA_(GCC push_options)                       \
  TARVEX_KERNEL_COPY_PRAGMA_(GCC target(instruction_set))
#define TARVEX_END_TARGETED_COPY_             \
  TARVEX_KERNEL_COPY_PRAGMA_(GCC pop_options) \
  }                                           \
  }                                           \
  }
#endif

#if TARVEX_KERNEL_COPY_AVX2_FMA
#define TARVEX_BEGIN_KERNEL_COPY TARVEX_BEGIN_TARGETED_COPY_(avx2_fma, "avx2,fma,f16c")
#define TARVEX_END_KERNEL_COPY TARVEX_END_TARGETED_COPY_
#elif TARVEX_KERNEL_COPY_SSE41
#define TARVEX_BEGIN_KERNEL_COPY TARVEX_BEGIN_TARGETED_COPY_(sse41, "sse4.1")
#define TARVEX_END_KERNEL_COPY TARVEX_END_TARGETED_COPY_
#else
#define TARVEX_BEGIN_KERNEL_COPY \
  namespace okalune {            \
  namespace tarvex {             \
  namespace baseline {
#define TARVEX_END_KERNEL_COPY \
  }                            \
  }                            \
  }
#endif

// For the small helpers of a kernel's inner loops, whose accumulators must stay in registers.
#define TARVEX_ALWAYS_INLINE inline __attribute__((always_inline))

#endif  // LEARNING_TARVEX_KERNEL_COPY_H_
