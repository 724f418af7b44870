// Pairing of "ours" and "peer" runs and the ratio table.

#include "bench/compare_reporter.h"

#include <algorithm>
#include <cstdio>

namespace lumenta_bench {
namespace {

// Splits "a/ours/64" into the case "a/64" and the side "ours"; false for other names.
bool SplitName(const std::string& name, std::string* case_name, std::string* side) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t slash = name.find('/', start);
    parts.push_back(name.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  case_name->clear();
  side->clear();
  for (const std::string& part : parts) {
    if (side->empty() && (part == "ours" || part == "peer")) {
      *side = part;
      continue;
    }
    if (!case_name->empty()) case_name->push_back('/');
    case_name->append(part);
  }
  return !side->empty();
}

std::string FormatNs(double ns) {
  char buf[32];
  if (ns >= 1e6) {
    snprintf(buf, sizeof(buf), "%.3g ms", ns / 1e6);
  } else if (ns >= 1e3) {
    snprintf(buf, sizeof(buf), "%.3g us", ns / 1e3);
  } else {
    snprintf(buf, sizeof(buf), "%.3g ns", ns);
  }
  return buf;
}

}  // namespace

void CompareReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    if (run.error_occurred) continue;
    const bool is_median = run.run_type == Run::RT_Aggregate;
    if (is_median && run.aggregate_name != "median") continue;
    std::string case_name, side;
    // The timing kind ("real_time", "manual_time") is not part of the case: a peer timed one
    // way pairs with ours timed another.
    benchmark::BenchmarkName name = run.run_name;
    name.time_type.clear();
    if (!SplitName(name.str(), &case_name, &side)) continue;
    // Benchmarks whose work runs on other threads ask for wall-clock time, and peers timed
    // outside the program report manual time; compare those.
    const double time =
        run.run_name.time_type.empty() ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
    const double ns = time * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
    Times& t = cases_[case_name];
    t.order = std::min(t.order, std::make_pair(run.family_index, run.per_family_instance_index));
    double& slot = side == "ours" ? t.ours_ns : t.peer_ns;
    bool& slot_median = side == "ours" ? t.ours_median : t.peer_median;
    // A median, once seen, wins over the single repetitions.
    if (is_median || !slot_median) {
      slot = ns;
      slot_median = is_median;
    }
  }
}

void CompareReporter::Finalize() {
  ConsoleReporter::Finalize();
  PrintComparison(GetOutputStream());
}

void CompareReporter::PrintComparison(std::ostream& out) const {
  std::vector<std::pair<std::pair<int64_t, int64_t>, std::string>> order;
  for (const auto& entry : cases_) order.emplace_back(entry.second.order, entry.first);
  std::sort(order.begin(), order.end());
  out << "\n| case | ours | peer | ratio |\n|---|---:|---:|---:|\n";
  for (const auto& entry : order) {
    const std::string& name = entry.second;
    const Times& t = cases_.at(name);
    if (t.ours_ns < 0 || t.peer_ns < 0) continue;
    char ratio[32];
    snprintf(ratio, sizeof(ratio), "%.2f", t.peer_ns > 0 ? t.ours_ns / t.peer_ns : 0.0);
    out << "| " << name << " | " << FormatNs(t.ours_ns) << " | " << FormatNs(t.peer_ns) << " | "
        << ratio << " |\n";
  }
  out.flush();
}

}  // namespace lumenta_bench
