/*
 * Maps the CPU's features to the widest instruction set, detects them once per process, and lets
 * the test switch force the baseline copies at each selection.
 */
#include "learning/tarvex/instruction_sets.h"

namespace okalune {
namespace tarvex {

InstructionSet WidestInstructionSet(const base::CpuFeatures& cpu) {
  // All three features are needed together; for example, AVX2 and FMA without F16C gives kSse41
  // when SSE4.1 is present, else kBaseline.
  if (cpu.avx2 && cpu.fma && cpu.f16c) return InstructionSet::kAvx2Fma;
  if (cpu.sse41) return InstructionSet::kSse41;
  return InstructionSet::kBaseline;
}

InstructionSet DetectedInstructionSet() {
  // The function-local static runs detection once, on first call, and its initialisation is
  // thread-safe.
  static const InstructionSet detected = WidestInstructionSet(base::DetectedCpuFeatures());
  return detected;
}

InstructionSet SelectedInstructionSet() {
  // The switch is read on every call, so a test's change takes effect at the next selection
  // without touching the cached detection.
  if (base::g_baseline_copies_only_for_testing.load(std::memory_order_relaxed)) {
    return InstructionSet::kBaseline;
  }
  return DetectedInstructionSet();
}

}  // namespace tarvex
}  // namespace okalune
