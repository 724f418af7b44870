// Process-wide switches of the neural-net library: the compute mode that picks the matrix
// product kernels and buffer types, the calibration and reference-kernel switches, the
// per-layer range and focus settings, the thread-count override, and the range scan.
//
// The switches are read by worker threads as well, so they are atomics; every access in the
// library is relaxed (they carry no data, only a choice). Only SetComputeMode and the compute
// context write them in the system's own flows.
#ifndef LEARNING_TARVEX_COMPUTE_MODE_H_
#define LEARNING_TARVEX_COMPUTE_MODE_H_

#include <atomic>
#include <string>

namespace okalune {
namespace tarvex {

// What a matrix product computes with. Float modes use float buffers; 6 and 7 make the
// matrix-product operators hand the dispatcher eight-bit operands.
enum ComputeMode {
  kComputeFloat = 0,            // float product through Eigen; the initial mode
  kComputeFloatSimple = 1,      // plain multiply-add loops
  kComputeFloatSimpleAlt = 2,   // as 1
  kComputeFloatOther = 3,       // as 0
  kComputeFakeQuantized = 4,    // float product on values rounded to 256 levels
  kComputeEightBitGemm = 5,     // ranges measured from the data, then an eight-bit product
  kComputeEightBit = 6,         // eight-bit buffers and products
  kComputeEightBitReduced = 7,  // as 6 with the reduced bit depth
};

// The current ComputeMode, as an int (any value may be stored; values outside 0..7 select no
// kernel). Initially kComputeFloat.
extern std::atomic<int> g_compute_mode;

// Stores mode in g_compute_mode; no test of its value.
void SetComputeMode(ComputeMode mode);

// True when g_compute_mode is kComputeEightBit or kComputeEightBitReduced: layers and the
// compute context then prefer eight-bit buffers.
bool PreferEightBitBuffers();

// When true, operators that have a reference kernel run it instead of their vector kernel.
// Initially false.
extern std::atomic<bool> g_use_reference_kernels;

// While true, the matrix-product operators measure the value ranges of their inputs and
// outputs during Compute and keep them. Set by the compute context for one calibration run.
extern std::atomic<bool> g_calibrating_min_max;

// Which "Conv" operators measure per-output-channel ranges during a run: "all", or a
// comma-separated list of operator indices. Empty by default (none). Read by the compute
// context at the start of every run; nothing in the library writes it.
extern std::string g_sliced_range_layers;

// When not -1.0, every operator whose index differs from it runs in kComputeFloatOther.
extern std::atomic<double> g_focus_layer_index;

// When non-zero, the GEMM thread count. Initially 0.
extern std::atomic<int> g_num_threads_override;

// Sets *min to the largest finite float and *max to the smallest positive normal float, then
// lowers *min and raises *max with each of the count values at data. A NaN changes neither;
// with count <= 0 the start values stay.
void FindMinMax(const float* data, int count, float* min, float* max);

}  // namespace tarvex
}  // namespace okalune

#endif  // LEARNING_TARVEX_COMPUTE_MODE_H_
