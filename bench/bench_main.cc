// main() of every benchmark program: Google Benchmark's usual flags, with the reporter that
// prints the ours-versus-peer table at the end.

#include "bench/compare_reporter.h"
#include "benchmark/benchmark.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  lumenta_bench::CompareReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
