// Instruction-set copies of the runtime's kernels: where the CPU is detected, the one rule that
// picks a copy, and the list of every kernel that has copies. Any thread may call these.
//
// A kernel unit (foo_kernels.cc, declared by foo_kernels.h) is compiled once per instruction
// set by tarvex_kernel_copies() in CMakeLists.txt: as itself for the baseline copy and, on
// x86-64, once more for the AVX2 copy (AVX2 with FMA). kernel_copy.h puts each compile into
// its copy's namespace, okalune::tarvex::baseline or okalune::tarvex::avx2_fma, so that no
// function compiled with the wider instructions can stand in for a baseline one. A unit
// exports one table of function pointers per copy (declared by TARVEX_DECLARE_KERNEL_COPIES);
// the operator takes the table of the selected copy with TARVEX_SELECTED_KERNEL_COPY. A
// reference kernel (plain loops) sits beside each layer's fast kernel; tests pick it with
// g_use_reference_kernels (compute_mode.h).
//
// The rule: the AVX2 copy runs when the build holds it (x86-64), the CPU has AVX2 and FMA
// (detected once, in instruction_sets.cc), and the test switch g_baseline_kernels_only_for_testing
// is clear; otherwise the baseline copy runs. The test kit sets that switch (KernelChoice in
// test_kit.h; the environment variable TARVEX_TEST_BASELINE_COPIES forces it for a
// whole test program, as CI's second run of the kernel tests does).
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
// - Eight-bit products (eight_bit_gemm.cc over gemmlowp, reached through quantized_dispatch.cc):
//   the slot for the next copies; baseline copy only for now. gemmlowp, like Eigen, picks its
//   kernels from the compiler's flags, so its SSE4.1 and AVX2 copies come in as FLAGGED units
//   of tarvex_kernel_copies() (with -msse4.1 for the new SSE4.1 copy), gemmlowp renamed as the
//   float product renames Eigen; the rule then also picks InstructionSet::kSse41 (detected
//   already) for the tables that have such a copy.
// The SSE and NEON intrinsics of the core operators (core_tensor_op.cc) are chosen at compile
// time from the baseline instruction set (SSE2 on x86-64, NEON on 64-bit ARM): they belong to
// the baseline copy and need no selection. On 64-bit ARM the baseline is the only copy.
#ifndef LEARNING_TARVEX_INSTRUCTION_SETS_H_
#define LEARNING_TARVEX_INSTRUCTION_SETS_H_

#include <atomic>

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
  kSse41,     // SSE4.1 (no kernel has a copy for it yet)
  kAvx2Fma,   // AVX2 with FMA
};

// The widest instruction set this CPU runs, detected once per process.
InstructionSet DetectedInstructionSet();

// Set by tests to run the baseline copies on any CPU; relaxed atomic, read on every selection.
inline std::atomic<bool> g_baseline_kernels_only_for_testing{false};

// The instruction set whose copies run now: kBaseline while g_baseline_kernels_only_for_testing
// is set, else DetectedInstructionSet().
InstructionSet SelectedInstructionSet();

// True when kernels run their AVX2 copies (never where the build holds none).
inline bool RunAvx2FmaCopies() {
  return TARVEX_HAVE_AVX2_FMA_COPIES && SelectedInstructionSet() >= InstructionSet::kAvx2Fma;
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

// The table `name` of the copy the rule above selects now (a const reference).
#if TARVEX_HAVE_AVX2_FMA_COPIES
#define TARVEX_SELECTED_KERNEL_COPY(name)                                    \
  (::okalune::tarvex::RunAvx2FmaCopies() ? ::okalune::tarvex::avx2_fma::name \
                                         : ::okalune::tarvex::baseline::name)
#else
#define TARVEX_SELECTED_KERNEL_COPY(name) (::okalune::tarvex::baseline::name)
#endif

#endif  // LEARNING_TARVEX_INSTRUCTION_SETS_H_
