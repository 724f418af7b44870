// Instruction-set copies of the runtime's kernels: the one rule that picks a copy from what the
// CPU offers (base/port/cpu_features.h detects it for the whole library), and the list of every
// kernel that has copies. Any thread may call these.
//
// A kernel unit (foo_kernels.cc, declared by foo_kernels.h) is compiled once per instruction
// set by tarvex_kernel_copies() in CMakeLists.txt: as itself for the baseline copy and, on
// x86-64, once more for the AVX2 copy (AVX2 with FMA) and, for the units that have one, once
// more for the SSE4.1 copy. kernel_copy.h puts each compile into its copy's namespace,
// okalune::tarvex::baseline, okalune::tarvex::sse41 or okalune::tarvex::avx2_fma, so that no
// function compiled with the wider instructions can stand in for a narrower one. A unit
// exports one table of function pointers per copy (declared by TARVEX_DECLARE_KERNEL_COPIES,
// or TARVEX_DECLARE_KERNEL_COPIES_WITH_SSE41 for a unit with an SSE4.1 copy); the operator
// takes the table of the selected copy with TARVEX_SELECTED_KERNEL_COPY (or
// TARVEX_SELECTED_KERNEL_COPY_WITH_SSE41). A reference kernel (plain loops) sits beside each
// layer's fast kernel; tests pick it with g_use_reference_kernels (compute_mode.h).
//
// The rule: the AVX2 copy runs when the build holds it (x86-64), the CPU has AVX2, FMA and F16C
// (base::DetectedCpuFeatures()), and the test switch base::g_baseline_copies_only_for_testing
// is clear; else, for a unit with an SSE4.1 copy, that copy runs when the CPU has SSE4.1 and
// the switch is clear; otherwise the baseline copy runs. The test kit sets that switch
// (KernelChoice in test_kit.h; the environment variable LUMENTA_TEST_BASELINE_COPIES forces it
// for a whole test program, as CI's second run of the kernel tests does; the entity pair
// kernels obey the same switch).
//
// The copies of a kernel fuse the same multiply-adds (std::fma in the baseline copy, the FMA
// instruction in the AVX2 copy) and no others, so they round alike; where a kernel sums across
// its vector lanes (locally connected, LSTM, float product), the order of that sum follows the
// copy's vector width, and its tests bound every copy against the reference kernel.
//
// The dispatched kernels:
// - Float product, FloatGemmKernels (float_gemm_kernels.h), used by FloatGemm (gemm.cc):
//   Eigen's product. Its AVX2 copy is compiled with -mavx2 -mfma, because Eigen picks its
//   instructions from the compiler's flags, and renames Eigen. The copies differ in their
//   last bits (Eigen fuses in the AVX2 copy); gemm_test bounds both against the reference BLAS.
// - Batch normalisation, BatchNormalizationKernels (batch_normalization_kernels.h).
// - Depthwise convolution, DepthwiseConvKernels (depthwise_conv_kernels.h).
// - Locally connected layer, LocallyConnectedKernels (locally_connected_kernels.h).
// - LSTM layer, LstmKernels (lstm_kernels.h).
// - Eight-bit products, EightBitGemmKernels (eight_bit_gemm_kernels.h), used by the products
//   of eight_bit_gemm.cc (reached through quantized_dispatch.cc): gemmlowp's integer sums.
//   gemmlowp, like Eigen, picks its kernel from the compiler's flags, so the unit is FLAGGED
//   and has an SSE4.1 copy (compiled with -msse4.1) besides the AVX2 one (-mavx2 -mfma, with
//   gemmlowp's AVX2 kernels enabled); gemmlowp is renamed in both. The baseline copy runs
//   gemmlowp's portable kernel on x86-64 and its NEON kernel on 64-bit ARM. Every copy forms
//   the same integer sums (exact arithmetic); eight_bit_gemm_kernels_test ties each to the
//   baseline.
// The SSE and NEON intrinsics of the core operators (core_tensor_op.cc) are chosen at compile
// time from the baseline instruction set (SSE2 on x86-64, NEON on 64-bit ARM): they belong to
// the baseline copy and need no selection. On 64-bit ARM the baseline is the only copy.
#ifndef LEARNING_TARVEX_INSTRUCTION_SETS_H_
#define LEARNING_TARVEX_INSTRUCTION_SETS_H_

#include "base/port/cpu_features.h"

// 1 where the build holds the AVX2 copies (tarvex_kernel_copies() compiles them on x86-64).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TARVEX_HAVE_AVX2_FMA_COPIES 1
#else
#define TARVEX_HAVE_AVX2_FMA_COPIES 0
#endif

namespace okalune {
namespace tarvex {

// Instruction sets in increasing order; each includes the ones before it.
enum class InstructionSet {
  kBaseline,  // the build's target: SSE2 on x86-64, NEON on 64-bit ARM
  kSse41,     // SSE4.1 (only the eight-bit products have a copy for it)
  kAvx2Fma,   // AVX2 with FMA and F16C
};

// The widest instruction set of the list that a CPU with these features runs: kAvx2Fma when it
// has AVX2, FMA and F16C, else kSse41 when it has SSE4.1, else kBaseline.
InstructionSet WidestInstructionSet(const base::CpuFeatures& cpu);

// The widest instruction set this CPU runs: WidestInstructionSet(base::DetectedCpuFeatures()).
InstructionSet DetectedInstructionSet();

// The instruction set whose copies run now: kBaseline while
// base::g_baseline_copies_only_for_testing is set, else DetectedInstructionSet().
InstructionSet SelectedInstructionSet();

// True when kernels run their AVX2 copies (never where the build holds none).
inline bool RunAvx2FmaCopies() {
  return TARVEX_HAVE_AVX2_FMA_COPIES && SelectedInstructionSet() >= InstructionSet::kAvx2Fma;
}

// True when kernels that have an SSE4.1 copy run it or a wider one (never where the build holds
// none: the SSE4.1 copies exist where the AVX2 ones do).
inline bool RunSse41Copies() {
  return TARVEX_HAVE_AVX2_FMA_COPIES && SelectedInstructionSet() >= InstructionSet::kSse41;
}

}  // namespace tarvex
}  // namespace okalune

// Declares the table `name` of type `Table` (at namespace okalune::tarvex) in every copy's
// namespace; each compile of the kernel unit defines its copy's table.
#define TARVEX_DECLARE_KERNEL_COPIES(Table, name) \
  namespace baseline {                            \
  extern const Table name;                        \
  }                                               \
  namespace avx2_fma {                            \
  extern const Table name;                        \
  }

// As TARVEX_DECLARE_KERNEL_COPIES, for a unit that also has an SSE4.1 copy.
#define TARVEX_DECLARE_KERNEL_COPIES_WITH_SSE41(Table, name) \
  TARVEX_DECLARE_KERNEL_COPIES(Table, name)                  \
  namespace sse41 {                                          \
  extern const Table name;                                   \
  }

// The table `name` of the copy the rule above selects now (a const reference).
#if TARVEX_HAVE_AVX2_FMA_COPIES
#define TARVEX_SELECTED_KERNEL_COPY(name)                                    \
  (::okalune::tarvex::RunAvx2FmaCopies() ? ::okalune::tarvex::avx2_fma::name \
                                         : ::okalune::tarvex::baseline::name)
#define TARVEX_SELECTED_KERNEL_COPY_WITH_SSE41(name)                         \
  (::okalune::tarvex::RunAvx2FmaCopies() ? ::okalune::tarvex::avx2_fma::name \
   : ::okalune::tarvex::RunSse41Copies() ? ::okalune::tarvex::sse41::name    \
                                         : ::okalune::tarvex::baseline::name)
#else
#define TARVEX_SELECTED_KERNEL_COPY(name) (::okalune::tarvex::baseline::name)
#define TARVEX_SELECTED_KERNEL_COPY_WITH_SSE41(name) (::okalune::tarvex::baseline::name)
#endif

#endif  // LEARNING_TARVEX_INSTRUCTION_SETS_H_
