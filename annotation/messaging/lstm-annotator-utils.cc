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
  // Whitespace at either end (a phone keyboard's trailing space, a line break) belongs to no
  // token: it would otherwise make an empty last token, or glue a line break to the first
  // or last word, and change what the model reads.
  int32_t begin = 0;
  int32_t end = static_cast<int32_t>(text.length());
  while (begin < end && ascii_isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && ascii_isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  int32_t start = begin;
  for (int32_t p = begin; p <= end; ++p) {
    if (p < end && text[p] != ' ') continue;
    if (start < p) tokens.push_back(Token{start, text.substr(start, p - start)});
    start = p + 1;
  }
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

namespace {

// The text a token adds to its run: its sanitized text, or none when that holds whitespace
// only. Tokens are cut at spaces alone, so a tab or line break typed between spaces is a
// token of its own, and a run of it names nothing.
std::string TokenText(const Token& token) {
  std::string text = SanitizeWord(token.text);
  for (char c : text) {
    if (!ascii_isspace(static_cast<unsigned char>(c))) return text;
  }
  return std::string();
}

// Whether a finished run of label is reported: not label 0, its best score reaching the
// threshold, and some text (a run of punctuation or whitespace only names nothing).
bool Reported(const EntityAnnotation& run, int32_t label, float threshold) {
  return label != 0 && run.score() >= threshold && !run.text().empty();
}

}  // namespace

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
  annotation.set_text(TokenText(token));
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
      // A token of punctuation or whitespace only ("?", "!" or a tab typed apart) adds no
      // text, and no space.
      const std::string word = TokenText(token);
      if (!word.empty()) {
        if (!current.text().empty()) current.mutable_text()->append(" ");
        current.mutable_text()->append(word);
      }
      current.mutable_byte_range()->set_end(token.start + static_cast<int32_t>(token.text.size()));
    } else {
      if (Reported(current, previous_label, threshold)) annotations.push_back(current);
      static const std::vector<std::string> kNoPrediction = {"no_prediction"};
      const std::vector<std::string>* names = &kNoPrediction;
      if (label > 0) {
        auto it = label_collections.find(static_cast<uint32_t>(label));
        if (it != label_collections.end()) names = &it->second;
      }
      current = GetAnnotation(*names, score, j, j + 1, token);
    }
    if (j == count - 1 && Reported(current, label, threshold)) annotations.push_back(current);
    previous_label = label;
  }
  return annotations;
}

}  // namespace messaging
}  // namespace lumenta_vexil
