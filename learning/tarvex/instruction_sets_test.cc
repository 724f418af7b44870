// The rule that picks the runtime's kernel copies: from the CPU's features to the widest
// instruction set, and the test switch that forces the baseline copies.

#include "learning/tarvex/instruction_sets.h"

#include "gtest/gtest.h"
#include "util/testing/baseline_copies.h"

namespace okalune {
namespace tarvex {
namespace {

TEST(InstructionSets, TheAvx2CopyNeedsAvx2FmaAndF16cTogether) {
  const struct {
    bool sse41, avx2, fma, f16c;
    InstructionSet widest;
  } kCases[] = {
      {false, false, false, false, InstructionSet::kBaseline},
      {true, false, false, false, InstructionSet::kSse41},
      {true, true, true, true, InstructionSet::kAvx2Fma},
      {false, true, true, true, InstructionSet::kAvx2Fma},
      {true, false, true, true, InstructionSet::kSse41},
      {true, true, false, true, InstructionSet::kSse41},
      {true, true, true, false, InstructionSet::kSse41},
      {false, true, true, false, InstructionSet::kBaseline},
  };
  for (const auto& c : kCases) {
    base::CpuFeatures cpu;
    cpu.sse41 = c.sse41, cpu.avx2 = c.avx2, cpu.fma = c.fma, cpu.f16c = c.f16c;
    EXPECT_EQ(WidestInstructionSet(cpu), c.widest)
        << "sse4.1 " << c.sse41 << ", avx2 " << c.avx2 << ", fma " << c.fma << ", f16c " << c.f16c;
  }
}

TEST(InstructionSets, TheCopiesOfThisCpuRunUnlessTestsForceTheBaseline) {
  const InstructionSet detected = DetectedInstructionSet();
  EXPECT_EQ(detected, WidestInstructionSet(base::DetectedCpuFeatures()));
  // Outside any scope: the baseline from the program's start when the environment forces it.
  const InstructionSet outside_scopes =
      lumenta_test::BaselineCopiesForced() ? InstructionSet::kBaseline : detected;
  EXPECT_EQ(SelectedInstructionSet(), outside_scopes);
  {
    lumenta_test::ScopedBaselineCopies baseline(true);
    EXPECT_EQ(SelectedInstructionSet(), InstructionSet::kBaseline);
    EXPECT_FALSE(RunAvx2FmaCopies());
    EXPECT_FALSE(RunSse41Copies());
  }
  {
    lumenta_test::ScopedBaselineCopies own(false);
    EXPECT_EQ(SelectedInstructionSet(), outside_scopes);
    EXPECT_EQ(RunAvx2FmaCopies(),
              TARVEX_HAVE_AVX2_FMA_COPIES && outside_scopes == InstructionSet::kAvx2Fma);
  }
  EXPECT_EQ(SelectedInstructionSet(), outside_scopes);
#if !TARVEX_HAVE_AVX2_FMA_COPIES
  EXPECT_EQ(detected, InstructionSet::kBaseline);
#endif
}

}  // namespace
}  // namespace tarvex
}  // namespace okalune
