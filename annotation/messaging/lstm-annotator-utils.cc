#include "annotation/messaging/lstm-annotator-utils.h"

#include <limits>

#include "base/logging.h"
#include "strings/ascii_ctype.h"

namespace lumenta_vexil {
namespace messaging {

std::vector<Token> SplitTokens(const std::string& text) {
  std::vector<Token> tokens;
  if (text.empty()) return tokens;
  CHECK(text.length() < std::numeric_limits<int>::max());
  const int32_t length = static_cast<int32_t>(text.length());
  int32_t start = 0;
  for (int32_t p = 0; p < length; ++p) {
    if (text[p] != ' ') continue;
    if (start < p) tokens.push_back(Token{start, text.substr(start, p - start)});
    start = p + 1;
  }
  // Unconditional: a trailing space leaves an empty last token.
  tokens.push_back(Token{start, text.substr(start)});
  return tokens;
}

std::string SanitizeWord(const std::string& word) {
  std::string clean;
  clean.reserve(word.size());
  for (char c : word) {
    if (!ascii_ispunct(static_cast<unsigned char>(c))) clean.push_back(c);
  }
  return clean;
}

EntityAnnotation GetAnnotation(const std::vector<std::string>& names, float score, int32_t first,
                               int32_t end, const Token& token) {
  EntityAnnotation annotation;
  if (!names.empty()) {
    for (const std::string& name : names) annotation.mutable_entity()->add_collections(name);
  }
  annotation.set_score(score);
  annotation.mutable_token_range()->set_begin(first);
  annotation.mutable_token_range()->set_end(end);
  annotation.mutable_byte_range()->set_begin(token.start);
  annotation.mutable_byte_range()->set_end(token.start + static_cast<int32_t>(token.text.size()));
  annotation.set_text(SanitizeWord(token.text));
  return annotation;
}

std::vector<EntityAnnotation> GetAnnotations(const std::vector<Prediction>& predictions,
                                             const std::vector<Token>& tokens, float threshold,
                                             const LabelCollections& label_collections) {
  CHECK(predictions.size() == tokens.size());
  std::vector<EntityAnnotation> annotations;
  // A leading run of label 0 extends this initial annotation, which is never reported.
  EntityAnnotation current;
  int32_t previous_label = 0;
  const int32_t count = static_cast<int32_t>(tokens.size());
  for (int32_t j = 0; j < count; ++j) {
    const int32_t label = predictions[j].label;
    const float score = predictions[j].score;
    const Token& token = tokens[j];
    if (label == previous_label) {
      current.mutable_token_range()->set_end(j + 1);
      if (score > current.score()) current.set_score(score);
      current.mutable_text()->append(" ").append(SanitizeWord(token.text));
      current.mutable_byte_range()->set_end(token.start + static_cast<int32_t>(token.text.size()));
    } else {
      if (previous_label != 0 && current.score() >= threshold) annotations.push_back(current);
      static const std::vector<std::string> kNoPrediction = {"no_prediction"};
      const std::vector<std::string>* names = &kNoPrediction;
      if (label > 0) {
        auto it = label_collections.find(static_cast<uint32_t>(label));
        if (it != label_collections.end()) names = &it->second;
      }
      current = GetAnnotation(*names, score, j, j + 1, token);
    }
    if (j == count - 1 && label != 0 && current.score() >= threshold) {
      annotations.push_back(current);
    }
    previous_label = label;
  }
  return annotations;
}

}  // namespace messaging
}  // namespace lumenta_vexil
