#include "learning/tarvex/compute_mode.h"

#include <limits>

namespace okalune {
namespace tarvex {

std::atomic<int> g_compute_mode{kComputeFloat};
std::atomic<bool> g_use_reference_kernels{false};
std::atomic<bool> g_calibrating_min_max{false};
std::string g_sliced_range_layers;
std::atomic<double> g_focus_layer_index{-1.0};
std::atomic<int> g_num_threads_override{0};

void SetComputeMode(ComputeMode mode) { g_compute_mode.store(mode, std::memory_order_relaxed); }

bool PreferEightBitBuffers() {
  const int mode = g_compute_mode.load(std::memory_order_relaxed);
  return mode == kComputeEightBit || mode == kComputeEightBitReduced;
}

void FindMinMax(const float* data, int count, float* min, float* max) {
  float lo = std::numeric_limits<float>::max();
  float hi = std::numeric_limits<float>::min();  // smallest positive normal, not the lowest
  for (int i = 0; i < count; ++i) {
    const float x = data[i];
    // Comparisons with NaN are false, so a NaN changes neither bound.
    if (x < lo) lo = x;
    if (x > hi) hi = x;
  }
  *min = lo;
  *max = hi;
}

}  // namespace tarvex
}  // namespace okalune
