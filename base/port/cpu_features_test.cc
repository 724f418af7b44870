// The CPU features the library detects: on x86-64 the same as the kernel reports in
// /proc/cpuinfo, on other processors none of the x86 extensions; one answer for every thread.

#include "base/port/cpu_features.h"

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

#if defined(__x86_64__)
// The flags of the first processor in /proc/cpuinfo.
std::set<std::string> CpuinfoFlags() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 5, "flags") != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::set<std::string> flags;
    for (std::string w; words >> w;) flags.insert(w);
    return flags;
  }
  return {};
}

TEST(CpuFeatures, AgreeWithTheFlagsTheSystemReports) {
  const std::set<std::string> flags = CpuinfoFlags();
  ASSERT_TRUE(flags.count("sse2")) << "no flags line with sse2 in /proc/cpuinfo";
  const CpuFeatures& cpu = DetectedCpuFeatures();
  const struct {
    const char* flag;
    bool detected;
  } kCases[] = {
      {"sse4_1", cpu.sse41},
      {"avx2", cpu.avx2},
      {"fma", cpu.fma},
      {"f16c", cpu.f16c},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.detected, flags.count(c.flag) == 1) << c.flag;
  }
}
#else
TEST(CpuFeatures, NoneOfTheX86ExtensionsElsewhere) {
  const CpuFeatures& cpu = DetectedCpuFeatures();
  EXPECT_FALSE(cpu.sse41);
  EXPECT_FALSE(cpu.avx2);
  EXPECT_FALSE(cpu.fma);
  EXPECT_FALSE(cpu.f16c);
}
#endif

TEST(CpuFeatures, EveryThreadGetsTheSameDetection) {
  std::vector<const CpuFeatures*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (auto& s : seen) threads.emplace_back([&s] { s = &DetectedCpuFeatures(); });
  for (auto& t : threads) t.join();
  for (const CpuFeatures* s : seen) {
    ASSERT_EQ(s, &DetectedCpuFeatures());
  }
}

}  // namespace
}  // namespace base
