#include "learning/tarvex/instruction_sets.h"

namespace okalune {
namespace tarvex {

InstructionSet DetectedInstructionSet() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  static const InstructionSet detected = [] {
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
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
