#include "learning/tarvex/instruction_sets.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace okalune {
namespace tarvex {

InstructionSet DetectedInstructionSet() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  static const InstructionSet detected = [] {
    // F16C from CPUID leaf 1 (ECX bit 29): not every compiler's __builtin_cpu_supports names it.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    const bool f16c = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_F16C) != 0;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && f16c) {
      return InstructionSet::kAvx2Fma;
    }
    if (__builtin_cpu_supports("sse4.1")) return InstructionSet::kSse41;
    return InstructionSet::kBaseline;
  }();
  return detected;
#else
  return InstructionSet::kBaseline;
#endif
}

InstructionSet SelectedInstructionSet() {
  if (g_baseline_kernels_only_for_testing.load(std::memory_order_relaxed)) {
    return InstructionSet::kBaseline;
  }
  return DetectedInstructionSet();
}

}  // namespace tarvex
}  // namespace okalune
