// Arbitrary bytes through the entity-lookup normaliser, with and without folding, and its
// output through the tokeniser: every offset must point into the input, in order, and every
// token must lie inside the input.

#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "annotation/zephyl/entity-annotator.h"
#include "annotation/zephyl/normalizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const lumenta_vexil::Normalizer* const normalizer = new lumenta_vexil::Normalizer;
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (bool fold : {false, true}) {
    std::vector<unsigned long> offsets;
    const std::string normalized = normalizer->Normalize(text, fold, &offsets);
    if (offsets.size() != normalized.size() + 1 || offsets.back() != text.size()) abort();
    for (size_t i = 0; i < normalized.size(); ++i) {
      if (offsets[i] >= text.size() || (i > 0 && offsets[i] < offsets[i - 1])) abort();
    }
    if (normalizer->Normalize(text, fold, nullptr) != normalized) abort();
    for (const lumenta_vexil::NormalizedToken& token :
         lumenta_vexil::GetTokens(normalized, offsets)) {
      // A token from the middle of one character's replacement (" 1/2" of U+00BD) can be empty.
      if (token.begin < 0 || token.begin > token.end ||
          static_cast<size_t>(token.end) > text.size()) {
        abort();
      }
    }
  }
  return 0;
}
