// Splitting a 1 KB chat text at spaces, empty pieces dropped, against a plain memchr loop
// producing the same views.

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "strings/split.h"
#include "strings/stringpiece.h"

namespace {

// About 1 KB of chat-like text: words of 1 to 9 letters, now and then two spaces.
std::string ChatText() {
  std::mt19937 rng(1);
  std::string text;
  while (text.size() < 1024) {
    text.append(1 + rng() % 9, static_cast<char>('a' + rng() % 26));
    text.append(rng() % 8 == 0 ? "  " : " ");
  }
  return text;
}

__attribute__((noinline)) void OurSplit(StringPiece text, std::vector<StringPiece>* pieces) {
  strings::SplitText(text, strings::delimiter::SingleChar(' '), strings::DropEmptyPieces())
      .AppendTo(pieces);
}

__attribute__((noinline)) void PeerSplit(StringPiece text, std::vector<StringPiece>* pieces) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* space = static_cast<const char*>(memchr(p, ' ', end - p));
    if (space == nullptr) space = end;
    if (space != p) pieces->push_back(StringPiece(p, space - p));
    p = space + 1;
  }
}

using SplitFn = void (*)(StringPiece, std::vector<StringPiece>*);

void BM_SplitChatTextAtSpaces(benchmark::State& state, SplitFn split) {
  const std::string text = ChatText();
  std::vector<StringPiece> pieces;
  for (auto _ : state) {
    pieces.clear();
    split(text, &pieces);
    benchmark::DoNotOptimize(pieces.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}

BENCHMARK_CAPTURE(BM_SplitChatTextAtSpaces, ours, &OurSplit);
BENCHMARK_CAPTURE(BM_SplitChatTextAtSpaces, peer, &PeerSplit);

}  // namespace
