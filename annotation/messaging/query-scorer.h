// QueryScorer: turns the text of a chat message and the annotations found in it into scored
// search queries, following a set of query rules (triggering phrases and query templates
// whose "$" words are placeholders filled from entity annotations).
//
// Threads: once built, a scorer is only read: its const methods, GenerateQueries among them, may be
// called from several threads at once. ChatTerm and ChatDocument are plain values.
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

// The words of text: the pieces between whitespace bytes (space, tab, line feed, vertical
// tab, form feed, carriage return), empty pieces dropped. Chat texts, triggering phrases and
// query templates are all cut this way, so the kind and number of whitespace bytes between
// two words never matter.
std::vector<std::string> SplitQueryWords(StringPiece text);

// One annotation term of a chat: "$" and a collection name, lower-cased, with its weight.
struct ChatTerm {
  std::string text;
  float weight;
};

// What one GenerateQueries call knows about the chat, as ScoreQueryCandidate reads it.
// GenerateQueries itself leaves annotations empty and reads the caller's annotations.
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
  // Indexes the rules and copies the constants. The scorer keeps one compact copy of what
  // scoring reads: each rule's query text and kind, the normalised triggering phrases of each
  // query text, their words joined by single spaces (the first rule with phrases under a
  // given query text wins), a trie of the phrases' words, and the rules by their placeholder
  // words and phrase sets. Linear in the size of the rule set. Accepts any rule set, an empty one
  // included. Each later rule with phrases under a query text that an earlier rule with phrases
  // holds is named in a WARNING record, as its own phrases are never matched. A phrase with no
  // words once normalised ("!!!", "") is not kept: it matches nothing.
  QueryScorer(const QueryRuleSet& rules, const QueryScorerParams& params);

  QueryScorer(const QueryScorer&) = delete;
  QueryScorer& operator=(const QueryScorer&) = delete;

  // Scores every rule against the chat text (UTF-8, as received) and the annotations, fills
  // the templates of the rules that reach the score bar from the entity annotations' byte
  // ranges in text, and returns the queries sorted by CompareScoredQueries. A text with no
  // words once normalised (blank, or punctuation only) matches no phrase. A rule yields
  // nothing when a placeholder stays unfilled, when a filler is empty once its brackets and
  // outer whitespace are gone, or when the query holds a "$" anywhere. Two rules giving the
  // same query text give two queries. Does not change the scorer. Scores add up in float
  // (AddScores): a sum of finite scores beyond the float range saturates at the largest float
  // of its sign, so finite annotation scores and constants always give finite query scores.
  //
  // Only the rules that can reach the bar are scored one by one: when the bar is above 0 and
  // every term weight is finite, a rule without a phrase match, a term named by one of its
  // placeholders, or (GIF rules) a whole-text match or an emotion naming it scores exactly 0
  // and yields nothing. The annotations are referred to, not copied, and the scoring trace is
  // written only for the queries kept.
  ScoredQuerySet GenerateQueries(const std::string& text,
                                 const std::vector<PendrixAnnotation>& annotations) const;

  // The score of one rule against a document, the plain way: the rule's phrases tried at
  // every word position of document.tokens (longest sequence first; a GIF rule's phrases
  // against all the tokens joined by single spaces), and every term looked for among the
  // words of its query text. Sets *phrase_match to whether triggering phrases decided it
  // (false first), and appends the scoring trace to *debug.
  float ScoreQueryCandidate(const ChatDocument& document, const QueryRule& rule, bool* phrase_match,
                            std::string* debug) const;

  // The longest triggering phrase of any rule, in words of the phrase as written.
  int32_t max_phrase_words() const { return max_phrase_words_; }

 private:
  // What the scorer keeps of each rule: its query text (a range of query_text_), whether it
  // is a GIF rule, the phrase set under its query text (-1 when none) and the range of
  // rule_placeholders_ holding the distinct placeholder words of its query text.
  struct IndexedRule {
    uint32_t query_begin;
    uint32_t query_end;
    int32_t phrase_set;
    uint32_t placeholders_begin;
    uint32_t placeholders_end;
    bool gif;
  };

  // The phrase-scan results of one document: per phrase set with a match, its score.
  typedef std::unordered_map<int32_t, float> PhraseScan;

  StringPiece Query(const IndexedRule& rule) const {
    return StringPiece(query_text_.data() + rule.query_begin, rule.query_end - rule.query_begin);
  }

  // The trie node reached from node by word (a phrase word id), or -1.
  int32_t Child(int32_t node, int32_t word) const;

  // The sets whose phrases include the word sequence ending at node.
  const int32_t* SetsBegin(int32_t node) const {
    return node_sets_.data() + node_sets_begin_[node];
  }
  const int32_t* SetsEnd(int32_t node) const {
    return node_sets_.data() + node_sets_begin_[node + 1];
  }

  // The phrase set under a query text, or -1.
  int32_t PhraseSetOf(StringPiece query) const;

  // Whether the normalised phrase is one of the set's.
  bool SetHolds(int32_t set, StringPiece phrase) const;

  // The plain greedy phrase scan of a document against one phrase set.
  float ScorePhrases(const ChatDocument& document, int32_t set, bool* phrase_match) const;

  // The scan for every phrase set at once, over the trie: at each word position the
  // sequences that some phrase begins with are extended, and each set takes its longest
  // match at a position it has reached, then skips the words matched.
  PhraseScan ScanAllPhraseSets(const std::vector<int32_t>& token_words) const;

  QueryScorerParams params_;
  int32_t max_phrase_words_;

  std::vector<IndexedRule> rules_;
  std::string query_text_;  // every rule's query text, one after the other

  // Phrase sets, numbered in order of their first rule: set s holds the normalised phrases
  // phrase_text_[phrase_ends_[k - 1], phrase_ends_[k]) for k in
  // [set_phrases_begin_[s], set_phrases_begin_[s + 1]); set_query_[s] is its first rule, and
  // sets_by_query_ holds (hash of the query text, set number) in order.
  std::string phrase_text_;
  std::vector<uint32_t> phrase_ends_;
  std::vector<uint32_t> set_phrases_begin_;
  std::vector<uint32_t> set_query_;
  std::vector<std::pair<uint64_t, uint32_t>> sets_by_query_;
  // The rules under each set: set_rules_[set_rules_begin_[s], set_rules_begin_[s + 1]).
  std::vector<uint32_t> set_rules_begin_;
  std::vector<uint32_t> set_rules_;

  // The trie of phrase words. Node 0 is the empty sequence; word w's node of depth one is
  // w + 1; deeper nodes are found in edges_, an open-addressing table of (node, word) -> node.
  std::unordered_map<std::string, int32_t> phrase_words_;
  struct Edge {
    uint64_t key;  // node << 32 | word, or ~0 when empty
    int32_t child;
  };
  std::vector<Edge> edges_;
  std::vector<uint32_t> node_sets_begin_;  // per node and one more
  std::vector<int32_t> node_sets_;

  // Placeholder words ("$" words of query texts) by number; the distinct ones of each rule;
  // the rules naming each: placeholder_rules_[placeholder_rules_begin_[p], ...[p + 1]).
  std::unordered_map<std::string, int32_t> placeholders_;
  std::vector<int32_t> rule_placeholders_;
  std::vector<uint32_t> placeholder_rules_begin_;
  std::vector<uint32_t> placeholder_rules_;
  // (hash of the query text, rule number) of the GIF rules, in order: the rules an emotion
  // annotation can name.
  std::vector<std::pair<uint64_t, uint32_t>> gif_rules_by_query_;
};

}  // namespace messaging
}  // namespace lumenta_vexil

#endif  // ANNOTATION_MESSAGING_QUERY_SCORER_H_
