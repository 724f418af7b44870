// The embedding keys the LSTM annotator feeds a byte-level tagger (random-tagger-model.h, or
// a trained one) for a text, for the benchmarks and fuzz targets that feed or follow such a
// tagger beside the annotator. Header only: its users link the engine already.
#ifndef TOOLS_TAGGER_MODEL_TAGGER_KEYS_H_
#define TOOLS_TAGGER_MODEL_TAGGER_KEYS_H_

#include <string>
#include <vector>

#include "annotation/messaging/lstm-annotator-utils.h"
#include "strings/ascii_ctype.h"

namespace lumenta_tools {

// The keys, in order: text is lower-cased (ASCII only) and cut into tokens (SplitTokens);
// then one key per byte of each token, " " between tokens, and one "<EOI>" per token. A key
// without an embedding of its own is fed the embedding of " ".
inline std::vector<std::string> TaggerKeys(const std::string& text) {
  std::string lowered(text);
  for (char& c : lowered) c = static_cast<char>(kAsciiToLower[static_cast<unsigned char>(c)]);
  const std::vector<lumenta_vexil::messaging::Token> tokens =
      lumenta_vexil::messaging::SplitTokens(lowered);
  std::vector<std::string> keys;
  for (size_t t = 0; t < tokens.size(); ++t) {
    for (char c : tokens[t].text) keys.push_back(std::string(1, c));
    if (t + 1 < tokens.size()) keys.push_back(" ");
  }
  for (size_t t = 0; t < tokens.size(); ++t) keys.push_back("<EOI>");
  return keys;
}

}  // namespace lumenta_tools

#endif  // TOOLS_TAGGER_MODEL_TAGGER_KEYS_H_
