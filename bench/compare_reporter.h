// A Google Benchmark console reporter that also pairs each benchmark measuring our code with
// the one measuring its peer, and prints both times and their ratio as a Markdown table.
//
// Threads: Google Benchmark calls its reporter from the thread that runs the benchmarks.

#ifndef BENCH_COMPARE_REPORTER_H_
#define BENCH_COMPARE_REPORTER_H_

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "benchmark/benchmark.h"

namespace lumenta_bench {

// Runs pair by name: a run whose name has the path component "ours" pairs with the run whose
// name is the same with "peer" in that place ("BM_Hash/ours/64" with "BM_Hash/peer/64"); the
// case is the name without that component ("BM_Hash/64"). The time compared is CPU time per
// iteration, or the wall-clock (or manual) time for runs that use it; with repetitions, the
// median. Runs without a partner are left out of the table.
class CompareReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

  // Writes "| case | ours | peer | ratio |" rows, ratio = our time / peer time (below 1 is
  // faster than the peer), in the order the cases were first reported.
  void PrintComparison(std::ostream& out) const;

 private:
  struct Times {
    double ours_ns = -1;
    double peer_ns = -1;
    bool ours_median = false;
    bool peer_median = false;
    // Registration order of the earliest of the two benchmarks.
    std::pair<int64_t, int64_t> order{INT64_MAX, INT64_MAX};
  };
  std::map<std::string, Times> cases_;
};

}  // namespace lumenta_bench

#endif  // BENCH_COMPARE_REPORTER_H_
