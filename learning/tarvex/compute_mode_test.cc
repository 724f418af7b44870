// The compute-mode switches and the range scan.

#include "learning/tarvex/compute_mode.h"

#include <limits>
#include <vector>

#include "gtest/gtest.h"

namespace okalune {
namespace tarvex {
namespace {

// Sweeps the values -1 through 8, checking that SetComputeMode stores each as given and that
// PreferEightBitBuffers holds only for 6 and 7.
TEST(ComputeMode, OnlyTheEightBitModesPreferEightBitBuffers) {
  EXPECT_EQ(g_compute_mode.load(), kComputeFloat);
  for (int mode = -1; mode <= 8; ++mode) {
    SetComputeMode(static_cast<ComputeMode>(mode));
    EXPECT_EQ(g_compute_mode.load(), mode);
    EXPECT_EQ(PreferEightBitBuffers(), mode == 6 || mode == 7) << mode;
  }
  // Restores the float mode, then checks that switching modes left the other globals at these
  // starting values.
  SetComputeMode(kComputeFloat);
  EXPECT_FALSE(g_use_reference_kernels.load());
  EXPECT_FALSE(g_calibrating_min_max.load());
  EXPECT_EQ(g_focus_layer_index.load(), -1.0);
  EXPECT_EQ(g_num_threads_override.load(), 0);
  EXPECT_EQ(g_sliced_range_layers, "");
}

TEST(FindMinMax, StartsFromTheLargestAndSmallestPositiveFloats) {
  // The largest finite float and the smallest positive normal float; an empty input returns them
  // unchanged as min and max, and NaN values are skipped rather than taken.
  const float kLargest = 3.4028235e38f, kSmallestNormal = 1.1754944e-38f;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct {
    std::vector<float> values;
    float min, max;
  } cases[] = {
      {{-3, -1}, -3, kSmallestNormal}, {{2, 5}, 2, 5},
      {{}, kLargest, kSmallestNormal}, {{nan, 4}, 4, 4},
      {{4, nan, -1}, -1, 4},
  };
  for (const auto& c : cases) {
    float min = 0, max = 0;
    FindMinMax(c.values.data(), static_cast<int>(c.values.size()), &min, &max);
    EXPECT_EQ(min, c.min);
    EXPECT_EQ(max, c.max);
  }
}

}  // namespace
}  // namespace tarvex
}  // namespace okalune
