// StrCat of four pieces (texts of the lengths the engine joins) against what a careful
// programmer writes without it: reserve the total length, then append each piece.

#include <string>

#include "benchmark/benchmark.h"
#include "strings/strcat.h"

namespace {

__attribute__((noinline)) std::string OurCat(const std::string& a, const std::string& b,
                                             const std::string& c, const std::string& d) {
  return StrCat(a, b, c, d);
}

__attribute__((noinline)) std::string PeerCat(const std::string& a, const std::string& b,
                                              const std::string& c, const std::string& d) {
  std::string result;
  result.reserve(a.size() + b.size() + c.size() + d.size());
  result.append(a);
  result.append(b);
  result.append(c);
  result.append(d);
  return result;
}

using CatFn = std::string (*)(const std::string&, const std::string&, const std::string&,
                              const std::string&);

void BM_StrCatFourPieces(benchmark::State& state, CatFn cat, size_t len) {
  const std::string a(len, 'a'), b(len / 2 + 1, 'b'), c(3, ' '), d(len, 'd');
  for (auto _ : state) {
    std::string s = cat(a, b, c, d);
    benchmark::DoNotOptimize(s.data());
  }
}

// Case names as in the README's performance table.
const bool registered = [] {
  for (size_t len : {4, 16, 64}) {
    const std::string name =
        "StrCat of four pieces, " + std::to_string(2 * len + len / 2 + 4) + " bytes";
    benchmark::RegisterBenchmark((name + "/ours").c_str(), BM_StrCatFourPieces, &OurCat, len);
    benchmark::RegisterBenchmark((name + "/peer").c_str(), BM_StrCatFourPieces, &PeerCat, len);
  }
  return true;
}();

}  // namespace
