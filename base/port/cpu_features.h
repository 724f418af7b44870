// What the CPU running this process offers of the instruction sets that the library's kernels
// have copies for, detected once for the whole library, and the test switch that makes every
// kernel run the copy of the build's baseline instruction set instead.
//
// Thread-safe: any thread may call DetectedCpuFeatures() at any time, also from static
// initialisers; the switch is a relaxed atomic.
#ifndef BASE_PORT_CPU_FEATURES_H_
#define BASE_PORT_CPU_FEATURES_H_

#include <atomic>

namespace base {

// Instruction-set extensions beyond the build's baseline (SSE2 on x86-64). Each is true only
// where the CPU has it and the system saves its registers; all are false on other processors
// (64-bit ARM included).
struct CpuFeatures {
  bool sse41 = false;
  bool avx2 = false;
  bool fma = false;
  bool f16c = false;
};

// The features of this CPU, detected on the first call; the same object on every call.
const CpuFeatures& DetectedCpuFeatures();

// Set by tests to make every kernel that has instruction-set copies (the runtime's kernels,
// the entity pair kernels) run its baseline copy on any CPU, as a CPU without the extensions
// would. Read on every selection. Test support sets it (util/testing/baseline_copies.h); the
// library never does.
inline std::atomic<bool> g_baseline_copies_only_for_testing{false};

}  // namespace base

#endif  // BASE_PORT_CPU_FEATURES_H_
