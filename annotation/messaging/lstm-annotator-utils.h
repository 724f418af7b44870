// The text side of the LSTM tagger: cutting a chat text into tokens, cleaning a token's
// text, and turning the tagger's per-token predictions into entity annotations.
//
// Threads: plain value types and functions without state; any thread may call them, on data it does
// not share with a writer.
#ifndef ANNOTATION_MESSAGING_LSTM_ANNOTATOR_UTILS_H_
#define ANNOTATION_MESSAGING_LSTM_ANNOTATOR_UTILS_H_

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "annotation/entity-annotation-portable-proto.pb.h"

namespace lumenta_vexil {
namespace messaging {

// One token of a text: its byte offset in the text and its bytes.
struct Token {
  int32_t start;
  std::string text;
};

// The tagger's answer for one token: the label it predicts and that label's score.
struct Prediction {
  int32_t label;
  float score;
};

// Label id -> the names of the collections configured for it, in configuration order.
typedef std::map<uint32_t, std::vector<std::string>> LabelCollections;

// The tokens of text between its leading and trailing whitespace (space, tab, line feed,
// vertical tab, form feed, carriage return), cut at space bytes (0x20 only): no token is
// empty, and a text of whitespace only, like an empty text, gives none. Whitespace other than
// the space inside the text is part of a token. Fatal for a text of 2147483647 bytes or more.
std::vector<Token> SplitTokens(const std::string& text);

// word without the bytes of the 32 ASCII punctuation characters; every other byte stays.
std::string SanitizeWord(const std::string& word);

// One annotation of the tokens [first, end) that starts with token: collections = names (the
// entity is set only when names is not empty), the score, the token range, the byte range of
// token and its sanitized text (empty when that is whitespace only).
EntityAnnotation GetAnnotation(const std::vector<std::string>& names, float score, int32_t first,
                               int32_t end, const Token& token);

// One annotation per run of consecutive tokens with the same label (predictions[j] belongs to
// tokens[j]): the run's token and byte ranges, its highest score, its sanitized token texts
// that are neither empty nor whitespace only joined by single spaces, and the collections of
// its label, or "no_prediction" for a label that label_collections does not map. Runs of
// label 0, runs whose best score is below threshold and runs without text (tokens of
// punctuation or whitespace only) are not reported, so no annotation's text is empty or
// whitespace. predictions must hold one entry per token.
std::vector<EntityAnnotation> GetAnnotations(const std::vector<Prediction>& predictions,
                                             const std::vector<Token>& tokens, float threshold,
                                             const LabelCollections& label_collections);

}  // namespace messaging
}  // namespace lumenta_vexil

#endif  // ANNOTATION_MESSAGING_LSTM_ANNOTATOR_UTILS_H_
