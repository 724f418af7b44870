// StrCat of four pieces (texts of the lengths the engine joins) against building the same
// string with std::string appends.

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
  std::string result = a;
  result += b;
  result += c;
  result += d;
  return result;
}

using CatFn = std::string (*)(const std::string&, const std::string&, const std::string&,
                              const std::string&);

void BM_StrCatFourPieces(benchmark::State& state, CatFn cat) {
  const size_t len = static_cast<size_t>(state.range(0));
  const std::string a(len, 'a'), b(len / 2 + 1, 'b'), c(3, ' '), d(len, 'd');
  for (auto _ : state) {
    std::string s = cat(a, b, c, d);
    benchmark::DoNotOptimize(s.data());
  }
}

BENCHMARK_CAPTURE(BM_StrCatFourPieces, ours, &OurCat)->Arg(4)->Arg(16)->Arg(64);
BENCHMARK_CAPTURE(BM_StrCatFourPieces, peer, &PeerCat)->Arg(4)->Arg(16)->Arg(64);

}  // namespace
