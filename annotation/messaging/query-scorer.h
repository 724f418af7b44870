// QueryScorer: turns the text of a chat message and the annotations found in it into scored
// search queries, following a set of query rules (triggering phrases and query templates
// whose "$" words are placeholders filled from entity annotations).
#ifndef ANNOTATION_MESSAGING_QUERY_SCORER_H_
#define ANNOTATION_MESSAGING_QUERY_SCORER_H_

#include <stdint.h>

#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "annotation/messaging/pendrix-annotation-portable-proto.pb.h"
#include "annotation/messaging/query-rule-set-portable-proto.pb.h"
#include "annotation/messaging/query-scorer-params-portable-proto.pb.h"
#include "annotation/messaging/scored-query-set-portable-proto.pb.h"
#include "strings/stringpiece.h"

namespace lumenta_vexil {
namespace messaging {

// The text normalisation shared by triggering phrases and chat texts: the 17 bytes
// ()[]{}.,?;:-+=!"' and every NUL are deleted (not turned into spaces), whitespace is
// trimmed and each inner run of it collapsed to its last character, and ASCII letters are
// lower-cased. Other bytes, those of multi-byte UTF-8 characters included, stay.
std::string NormalizeQueryText(const std::string& text);

// The words of text: the pieces between space bytes (0x20), empty pieces dropped. Tabs and
// other whitespace do not cut.
std::vector<std::string> SplitQueryWords(StringPiece text);

// One annotation term of a chat: "$" and a collection name, lower-cased, with its weight.
struct ChatTerm {
  std::string text;
  float weight;
};

// What one GenerateQueries call knows about the chat, as ScoreQueryCandidate reads it.
struct ChatDocument {
  std::string text;                            // normalised chat text
  std::vector<std::string> tokens;             // SplitQueryWords(text)
  std::vector<ChatTerm> terms;                 // one per distinct collection of each entity
  std::vector<PendrixAnnotation> annotations;  // every annotation given, in order
};

// The order of a ScoredQuerySet: queries from triggering phrases (source 2) after all
// others; on each side the higher score first, a NaN score after every number. A strict
// weak ordering, for std::sort.
bool CompareScoredQueries(const ScoredQuery* a, const ScoredQuery* b);

class QueryScorer {
 public:
  // Copies the rules and constants and indexes the rules: the normalised triggering phrases
  // of each query text (the first rule with a given query text wins) and the words of every
  // query text. Accepts any rule set, an empty one included.
  QueryScorer(const QueryRuleSet& rules, const QueryScorerParams& params);

  QueryScorer(const QueryScorer&) = delete;
  QueryScorer& operator=(const QueryScorer&) = delete;

  // Scores every rule against the chat text (UTF-8, as received) and the annotations, fills
  // the templates of the rules that reach the score bar from the entity annotations' byte
  // ranges in text, and returns the queries sorted by CompareScoredQueries. Two rules giving
  // the same query text give two queries. Does not change the scorer.
  ScoredQuerySet GenerateQueries(const std::string& text,
                                 const std::vector<PendrixAnnotation>& annotations) const;

  // The score of one rule against a document. Sets *phrase_match to whether triggering
  // phrases decided it (false first), and appends the scoring trace to *debug.
  float ScoreQueryCandidate(const ChatDocument& document, const QueryRule& rule, bool* phrase_match,
                            std::string* debug) const;

  // The longest triggering phrase of any rule, in words of the phrase as written.
  int32_t max_phrase_words() const { return max_phrase_words_; }

 private:
  typedef std::unordered_set<std::string> PhraseSet;

  // What the scorer keeps per rule of rules_, so that scoring a rule needs no look-up by its
  // query text and touches little memory: whether it is a GIF rule, the phrase set under its
  // text (null when it has none) with its number among the sets, and the range of
  // placeholder_words_ holding the words of its text that begin with "$", the only ones a
  // chat term (always "$" and a collection) can equal.
  struct IndexedRule {
    bool gif;
    const PhraseSet* phrases;
    int phrase_set;
    size_t placeholders_begin;
    size_t placeholders_end;
  };

  // The phrase-scan result of every phrase set against one document: the score and whether
  // any phrase matched, for the sets with a match.
  struct PhraseScan {
    std::vector<float> score;  // by phrase set number
    std::vector<bool> matched;
  };

  // The trace lines of one chat term, as a hit and as a miss, with the products they show.
  struct TermTrace {
    std::string hit_line;
    std::string miss_line;
  };

  // The greedy phrase scan of a document against one phrase set.
  float ScorePhrases(const ChatDocument& document, const PhraseSet& phrases,
                     bool* phrase_match) const;

  // The same scan for every phrase set at once: every word sequence of the document is
  // looked up once in phrase_sets_by_phrase_ rather than once per rule.
  PhraseScan ScanAllPhraseSets(const ChatDocument& document) const;

  static std::vector<TermTrace> TraceTerms(const std::vector<ChatTerm>& terms);

  // ScoreQueryCandidate with the rule's index entries given; scan, when not null, holds the
  // phrase-scan results of the document. With debug null no trace is written.
  // Terms are looked for among [words_begin, words_end).
  float ScoreRule(const ChatDocument& document, const QueryRule& rule, bool gif,
                  const PhraseSet* phrases, int phrase_set, const std::string* words_begin,
                  const std::string* words_end, const PhraseScan* scan,
                  const std::vector<TermTrace>& traces, bool* phrase_match,
                  std::string* debug) const;

  QueryRuleSet rules_;
  std::map<std::string, PhraseSet> phrases_by_query_;
  std::map<std::string, std::vector<std::string>> query_words_;
  QueryScorerParams params_;
  int32_t max_phrase_words_;

  std::vector<IndexedRule> indexed_rules_;  // parallel to rules_.rules()
  std::vector<std::string> placeholder_words_;
  int phrase_set_count_;
  // Each normalised phrase with the numbers of the phrase sets that hold it.
  std::unordered_map<std::string, std::vector<int>> phrase_sets_by_phrase_;
};

}  // namespace messaging
}  // namespace lumenta_vexil

#endif  // ANNOTATION_MESSAGING_QUERY_SCORER_H_
