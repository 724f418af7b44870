// EntityAnnotator: finds mentions of known entities in chat text by looking runs of
// normalised tokens up in the entity model's name tables, then rescores every candidate by
// how well its entity fits the other entities found in the same text.
//
// Threads: an annotator is used by one thread at a time, as its model is (entity-tables.h).
#ifndef ANNOTATION_ZEPHYL_ENTITY_ANNOTATOR_H_
#define ANNOTATION_ZEPHYL_ENTITY_ANNOTATOR_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "annotation/annotator.h"
#include "annotation/entity-annotation-portable-proto.pb.h"
#include "annotation/zephyl/entity-annotator-options_portable_proto.pb.h"
#include "annotation/zephyl/entity-tables.h"
#include "annotation/zephyl/normalizer.h"

namespace lumenta_vexil {

// One token of the normalised text: a maximal run of ASCII letters and digits.
struct NormalizedToken {
  std::string text;     // the token's bytes in the normalised text
  int32_t word_index;   // index of the space-separated word that holds the token
  int32_t begin;        // input-text offset where the token starts
  int32_t end;          // input-text offset where the token ends (exclusive)
  char preceding_char;  // normalised-text byte before the token, 0 at the start
};

// Candidates by word range (first word, last word + 1), in the order they were found.
using EntityCandidateMap = std::map<std::pair<int32_t, int32_t>, std::vector<EntityAnnotation>>;

// The tokens of text in order. Every byte that is not an ASCII letter or digit separates
// tokens. A token's word_index is the index, from 0, of the word that holds it, words being
// maximal runs of bytes other than the space byte, as the LSTM tagger cuts them: "o'neil"
// gives two tokens of word 0, and spaces before the first word change no index.
// Offsets are positions in text itself. Fatal unless text.size() < INT_MAX.
std::vector<NormalizedToken> GetTokens(const std::string& text);

// The same, with begin and end taken from original_indices (entry i: the input offset of
// byte i of text), which must hold text.size() + 1 entries, the last below INT_MAX.
std::vector<NormalizedToken> GetTokens(const std::string& text,
                                       const std::vector<unsigned long>& original_indices);

class EntityAnnotator : public Annotator {
 public:
  // Opens the model named by the options through DefaultTableFileEnv (table-file-env.h: a
  // FIFO, device, socket or directory in place of a table file is refused, never waited at):
  // mini tables when option 8 is set, else sharded tables. A table that cannot be opened is
  // fatal; the record names the file and the reason.
  explicit EntityAnnotator(const EntityAnnotatorOptions& options);
  // Uses the given model (which may be null) instead of opening one.
  EntityAnnotator(const EntityAnnotatorOptions& options, std::unique_ptr<LevelDbModel> model);
  ~EntityAnnotator() override;

  EntityAnnotator(const EntityAnnotator&) = delete;
  EntityAnnotator& operator=(const EntityAnnotator&) = delete;

  // The scored annotations of text in word-range order: with option 9, the best candidate of
  // each range (the first of equal scores) when its score reaches option 1; without it, every
  // candidate.
  std::vector<EntityAnnotation> Annotate(const std::string& text) override;

  // The unscored candidates of text: every run of up to option-4 tokens of the case-folded,
  // normalised text, looked up; then, when option 10 is set, the same for the tokens with
  // short tokens (at most option-11 bytes) that follow a joining character merged into the
  // token before them, if that changed anything. That second pass adds only candidates whose
  // entity the map does not yet hold under the same word range, so it never repeats a find.
  EntityCandidateMap GenerateCandidates(const std::string& text);

  // Looks every run of up to option-4 tokens up (the token texts joined by single spaces)
  // and adds one candidate per EntityName found, under the run's word range. The mention text
  // is taken from text, the input the tokens' offsets refer to.
  void AddCandidatesToMap(const std::string& text, const std::vector<NormalizedToken>& tokens,
                          EntityCandidateMap* candidates);

  // Rescores every candidate by the co-occurrence boost and fills in its entity's name and
  // collection names from the entity's metadata record.
  void ComputeScores(EntityCandidateMap* candidates);

  // The model's QueryMiniNameTable; fatal when there is no model.
  std::set<std::string> QueryMiniNameTable(const std::set<int>& collection_ids);
  // The model's GetMidsInModel; fatal when there is no model.
  std::unordered_set<uint64_t> GetMidsInModel();

 private:
  EntityAnnotatorOptions options_;
  Normalizer normalizer_;
  std::unique_ptr<LevelDbModel> sharded_table_;  // sharded or mini
};

}  // namespace lumenta_vexil

#endif  // ANNOTATION_ZEPHYL_ENTITY_ANNOTATOR_H_
