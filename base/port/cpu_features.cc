#include "base/port/cpu_features.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace base {

const CpuFeatures& DetectedCpuFeatures() {
  static const CpuFeatures detected = [] {
    CpuFeatures cpu;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // The compiler's CPU model is filled by a constructor of its runtime; initialising it here
    // too makes a call from an earlier static initialiser see the real CPU.
    __builtin_cpu_init();
    // For AVX2 and FMA, __builtin_cpu_supports also asks whether the system saves the AVX
    // registers.
    cpu.sse41 = __builtin_cpu_supports("sse4.1");
    cpu.avx2 = __builtin_cpu_supports("avx2");
    cpu.fma = __builtin_cpu_supports("fma");
    // F16C from CPUID leaf 1 (ECX bit 29): not every compiler's __builtin_cpu_supports names
    // it. Its instructions use the AVX registers, so it counts only where AVX does.
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    cpu.f16c = __builtin_cpu_supports("avx") && __get_cpuid(1, &eax, &ebx, &ecx, &edx) &&
               (ecx & bit_F16C) != 0;
#endif
    return cpu;
  }();
  return detected;
}

}  // namespace base
