#include "annotation/messaging/query-scorer.h"

#include <math.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include "annotation/score-arithmetic.h"
#include "base/logging.h"
#include "strings/ascii_ctype.h"
#include "strings/case.h"
#include "strings/escaping.h"
#include "strings/numbers.h"
#include "strings/split.h"
#include "strings/strcat.h"
#include "strings/util.h"

namespace lumenta_vexil {
namespace messaging {

namespace {

// Brackets are deleted from fillers as well as from normalised text; the other punctuation
// only from normalised text.
const char kBrackets[] = "()[]{}";
const char kPunctuation[] = ".,?;:-+=!\"'";
// The bytes that cut words: every whitespace byte the normalisation trims and collapses.
const char kWordBreaks[] = " \t\n\v\f\r";

bool IsWordBreak(char c) { return ascii_isspace(static_cast<unsigned char>(c)); }

// The bytes of text that an entity annotation's byte range covers, brackets deleted and
// whitespace trimmed and collapsed. An end before the begin, or past the text, runs to the
// end of the text. A range that begins outside the text (a negative begin included, as
// ranges come from the caller) gives the empty text rather than reading outside it. An
// empty filler fills nothing.
std::string CutFiller(const std::string& text, const EntityAnnotation& annotation) {
  const int32_t begin = annotation.byte_range().begin();
  const int32_t end = annotation.byte_range().end();
  if (begin < 0 || static_cast<size_t>(begin) > text.size()) return std::string();
  const size_t count = end < begin ? std::string::npos : static_cast<size_t>(end - begin);
  std::string filler = text.substr(static_cast<size_t>(begin), count);
  ReplaceCharacters(&filler, kBrackets, '\0');
  RemoveNullsInString(&filler);
  RemoveExtraWhitespace(&filler);
  return filler;
}

}  // namespace

std::string NormalizeQueryText(const std::string& text) {
  std::string normalized = text;
  ReplaceCharacters(&normalized, kBrackets, '\0');
  ReplaceCharacters(&normalized, kPunctuation, '\0');
  RemoveNullsInString(&normalized);
  RemoveExtraWhitespace(&normalized);
  LowerString(&normalized);
  return normalized;
}

std::vector<std::string> SplitQueryWords(StringPiece text) {
  return strings::SplitText(text, strings::delimiter::AnyOf(kWordBreaks),
                            strings::DropEmptyPieces());
}

bool CompareScoredQueries(const ScoredQuery* a, const ScoredQuery* b) {
  const bool a_phrase = a->source() == ScoredQuery::SOURCE_TRIGGERING_PHRASE;
  const bool b_phrase = b->source() == ScoredQuery::SOURCE_TRIGGERING_PHRASE;
  if (a_phrase != b_phrase) return !a_phrase;
  // A plain a > b is no strict weak ordering once a NaN is present (NaN would be
  // "equivalent" to every number), which leaves std::sort undefined. NaNs go last.
  const bool a_nan = isnan(a->score());
  const bool b_nan = isnan(b->score());
  if (a_nan || b_nan) return !a_nan && b_nan;
  return a->score() > b->score();
}

namespace {

// The number of words SplitQueryWords(text) gives, without making them.
size_t CountQueryWords(StringPiece text) {
  size_t words = 0;
  bool in_word = false;
  for (const char c : text) {
    if (IsWordBreak(c)) {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      ++words;
    }
  }
  return words;
}

// Calls visit(word) for each word of text in order (SplitQueryWords without the strings).
template <typename Visit>
void ForEachQueryWord(StringPiece text, Visit visit) {
  size_t i = 0;
  while (i < text.size()) {
    if (IsWordBreak(text[i])) {
      ++i;
      continue;
    }
    const size_t begin = i;
    while (i < text.size() && !IsWordBreak(text[i])) ++i;
    visit(std::string_view(text.data() + begin, i - begin));
  }
}

std::string_view View(StringPiece piece) { return std::string_view(piece.data(), piece.size()); }

// An offset into one of the scorer's text arenas. The rule set came in one message, which
// protobuf caps below 2 GB, so the arenas always fit.
uint32_t ArenaOffset(size_t size) {
  CHECK(size <= std::numeric_limits<uint32_t>::max()) << "rule set too large to index";
  return static_cast<uint32_t>(size);
}

uint64_t EdgeKey(int32_t node, int32_t word) {
  return static_cast<uint64_t>(static_cast<uint32_t>(node)) << 32 | static_cast<uint32_t>(word);
}

// The slot of a key in a table of mask + 1 slots. Every bit of the key reaches the low bits
// (the finaliser of MurmurHash3), so neighbouring nodes and words spread out.
size_t EdgeSlot(uint64_t key, size_t mask) {
  key ^= key >> 33;
  key *= 0xFF51AFD7ED558CCDULL;
  key ^= key >> 33;
  key *= 0xC4CEB9FE1A85EC53ULL;
  key ^= key >> 33;
  return static_cast<size_t>(key) & mask;
}

constexpr uint64_t kNoEdge = ~0ULL;

// The hash by which query texts are indexed.
uint64_t QueryHash(StringPiece query) { return std::hash<std::string_view>()(View(query)); }

// A triggering phrase as the scorer stores it: normalised, and as the words it matches
// joined by single spaces. Normalisation has trimmed the whitespace and left one byte of each
// inner run; that byte becomes a space, so "hungry\nlunch" is stored as "hungry lunch".
std::string PhraseKey(const std::string& phrase) {
  std::string key = NormalizeQueryText(phrase);
  for (char& c : key) {
    if (IsWordBreak(c)) c = ' ';
  }
  return key;
}

// Words joined by single spaces, as phrases are stored.
std::string JoinWords(const std::vector<std::string>& words) {
  std::string joined;
  for (const std::string& word : words) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(word);
  }
  return joined;
}

// One term's trace line, as a hit or as a miss, with the product it shows.
void AppendTermTrace(const ChatTerm& term, bool hit, std::string* debug) {
  char weight_text[kFastToBufferSize];
  FloatToBuffer(term.weight, weight_text);
  const float factor = hit ? 1.0f : 0.0f;
  char hit_text[kFastToBufferSize];
  FloatToBuffer(factor, hit_text);
  strings::internal::AppendPieces(
      debug, {"\n\t\t Term:", term.text, " hit: ", hit_text, " term_score:", weight_text});
  StrAppend(debug, " -> ", factor * term.weight);
}

}  // namespace

QueryScorer::QueryScorer(const QueryRuleSet& rules, const QueryScorerParams& params)
    : params_(params), max_phrase_words_(0) {
  // Everything sized once up front: views of query_text_ must stay valid while it is
  // filled, and growing vectors again and again costs more than the rules themselves.
  size_t query_bytes = 0, phrase_count = 0, phrase_bytes = 0;
  for (const QueryRule& rule : rules.rules()) {
    query_bytes += rule.query().size();
    phrase_count += rule.triggering_phrases_size();
    for (const QueryRule::TriggeringPhrase& phrase : rule.triggering_phrases()) {
      phrase_bytes += phrase.phrase().size();  // normalising never lengthens a phrase
    }
  }
  ArenaOffset(query_bytes);
  query_text_.reserve(query_bytes);
  rules_.reserve(rules.rules_size());
  phrase_text_.reserve(phrase_bytes);
  phrase_ends_.reserve(phrase_count);

  // Query texts, and the phrase set of the first rule with phrases under each query text.
  std::unordered_map<std::string_view, int32_t> set_by_query;
  set_by_query.reserve(rules.rules_size());
  std::vector<std::string> normalized_phrases;
  set_phrases_begin_.push_back(0);
  for (int r = 0; r < rules.rules_size(); ++r) {
    const QueryRule& rule = rules.rules(r);
    IndexedRule indexed;
    indexed.query_begin = static_cast<uint32_t>(query_text_.size());
    query_text_.append(rule.query());
    indexed.query_end = static_cast<uint32_t>(query_text_.size());
    indexed.phrase_set = -1;
    indexed.placeholders_begin = indexed.placeholders_end = 0;
    indexed.gif = rule.type() == QueryRule::GIF_QUERY;
    rules_.push_back(indexed);
    if (rule.triggering_phrases_size() == 0) continue;
    for (const QueryRule::TriggeringPhrase& phrase : rule.triggering_phrases()) {
      // Counted before normalisation: "hi - there" is three words here, two when matched.
      const size_t words = CountQueryWords(phrase.phrase());
      if (words > static_cast<size_t>(max_phrase_words_)) {
        max_phrase_words_ =
            static_cast<int32_t>(std::min<size_t>(words, std::numeric_limits<int32_t>::max()));
      }
    }
    const auto set = set_by_query.emplace(View(Query(indexed)), set_query_.size());
    rules_.back().phrase_set = set.first->second;
    if (!set.second) {
      // Phrases are looked up by query text, and the first rule with phrases under a text
      // holds them for every rule with that text: this rule's own phrases never match. Say
      // so, as no answer would (a rule per language under one query text loses all but the
      // first language's phrases).
      LOG(WARNING) << "Query rule " << r << " (\"" << strings::CEscape(rule.query())
                   << "\") has triggering phrases, but rule " << set_query_[set.first->second]
                   << " has the same query text and its phrases are the ones matched; rule " << r
                   << "'s phrases are never matched (put every phrase in one rule)";
      continue;
    }
    set_query_.push_back(static_cast<uint32_t>(r));
    // A set: phrases that normalise alike are stored once, in any order. A phrase without
    // words ("!!!", "...", "") is not stored: it would be the empty text, which is what every
    // blank or punctuation-only message normalises to, so it matches nothing. The rule still
    // holds the query text's phrase set, even when none of its phrases has words.
    normalized_phrases.clear();
    for (const QueryRule::TriggeringPhrase& phrase : rule.triggering_phrases()) {
      std::string key = PhraseKey(phrase.phrase());
      if (!key.empty()) normalized_phrases.push_back(std::move(key));
    }
    std::sort(normalized_phrases.begin(), normalized_phrases.end());
    normalized_phrases.erase(std::unique(normalized_phrases.begin(), normalized_phrases.end()),
                             normalized_phrases.end());
    for (const std::string& normalized : normalized_phrases) {
      phrase_text_.append(normalized);
      phrase_ends_.push_back(ArenaOffset(phrase_text_.size()));
    }
    set_phrases_begin_.push_back(ArenaOffset(phrase_ends_.size()));
  }
  const int32_t set_count = static_cast<int32_t>(set_query_.size());

  // Each rule's phrase set (a later rule's text may be the one that has phrases), its
  // distinct placeholder words, and the rules of each set.
  set_rules_begin_.assign(set_count + 1, 0);
  std::string key;
  for (IndexedRule& rule : rules_) {
    if (rule.phrase_set < 0 && !set_by_query.empty()) {
      const auto set = set_by_query.find(View(Query(rule)));
      if (set != set_by_query.end()) rule.phrase_set = set->second;
    }
    if (rule.phrase_set >= 0) ++set_rules_begin_[rule.phrase_set + 1];
    rule.placeholders_begin = ArenaOffset(rule_placeholders_.size());
    ForEachQueryWord(Query(rule), [this, &rule, &key](std::string_view word) {
      if (word[0] != '$') return;
      key.assign(word.data(), word.size());
      auto found = placeholders_.find(key);
      if (found == placeholders_.end())
        found = placeholders_.emplace(key, placeholders_.size()).first;
      const int32_t id = found->second;
      const auto begin = rule_placeholders_.begin() + rule.placeholders_begin;
      if (std::find(begin, rule_placeholders_.end(), id) == rule_placeholders_.end()) {
        rule_placeholders_.push_back(id);
      }
    });
    rule.placeholders_end = ArenaOffset(rule_placeholders_.size());
  }
  for (int32_t s = 0; s < set_count; ++s) set_rules_begin_[s + 1] += set_rules_begin_[s];
  set_rules_.resize(set_rules_begin_[set_count]);
  {
    std::vector<uint32_t> fill(set_rules_begin_.begin(), set_rules_begin_.end() - 1);
    for (uint32_t r = 0; r < rules_.size(); ++r) {
      if (rules_[r].phrase_set >= 0) set_rules_[fill[rules_[r].phrase_set]++] = r;
    }
  }
  placeholder_rules_begin_.assign(placeholders_.size() + 1, 0);
  for (const int32_t id : rule_placeholders_) ++placeholder_rules_begin_[id + 1];
  for (size_t p = 0; p < placeholders_.size(); ++p) {
    placeholder_rules_begin_[p + 1] += placeholder_rules_begin_[p];
  }
  placeholder_rules_.resize(rule_placeholders_.size());
  {
    std::vector<uint32_t> fill(placeholder_rules_begin_.begin(),
                               placeholder_rules_begin_.end() - 1);
    for (uint32_t r = 0; r < rules_.size(); ++r) {
      for (uint32_t k = rules_[r].placeholders_begin; k < rules_[r].placeholders_end; ++k) {
        placeholder_rules_[fill[rule_placeholders_[k]]++] = r;
      }
    }
  }
  for (uint32_t r = 0; r < rules_.size(); ++r) {
    if (rules_[r].gif) gif_rules_by_query_.emplace_back(QueryHash(Query(rules_[r])), r);
  }
  std::sort(gif_rules_by_query_.begin(), gif_rules_by_query_.end());
  sets_by_query_.reserve(set_count);
  for (int32_t s = 0; s < set_count; ++s) {
    sets_by_query_.emplace_back(QueryHash(Query(rules_[set_query_[s]])), s);
  }
  std::sort(sets_by_query_.begin(), sets_by_query_.end());

  // The trie. Every phrase word first, so that the node of depth one of word w is w + 1.
  size_t deep_words = 0;
  for (size_t k = 0; k < phrase_ends_.size(); ++k) {
    const size_t begin = k == 0 ? 0 : phrase_ends_[k - 1];
    size_t words = 0;
    ForEachQueryWord(StringPiece(phrase_text_.data() + begin, phrase_ends_[k] - begin),
                     [this, &words, &key](std::string_view word) {
                       key.assign(word.data(), word.size());
                       if (phrase_words_.find(key) == phrase_words_.end()) {
                         phrase_words_.emplace(key, phrase_words_.size());
                       }
                       ++words;
                     });
    if (words > 1) deep_words += words - 1;
  }
  size_t capacity = 16;
  while (capacity < deep_words + deep_words / 2) capacity *= 2;
  if (deep_words > 0) edges_.assign(capacity, Edge{kNoEdge, -1});
  int32_t nodes = static_cast<int32_t>(phrase_words_.size()) + 1;
  std::vector<std::pair<int32_t, int32_t>> terminals;  // (node, set)
  terminals.reserve(phrase_ends_.size());
  for (int32_t s = 0; s < set_count; ++s) {
    for (uint32_t k = set_phrases_begin_[s]; k < set_phrases_begin_[s + 1]; ++k) {
      const size_t begin = k == 0 ? 0 : phrase_ends_[k - 1];
      int32_t node = 0;
      ForEachQueryWord(StringPiece(phrase_text_.data() + begin, phrase_ends_[k] - begin),
                       [this, &node, &nodes, &key](std::string_view word) {
                         key.assign(word.data(), word.size());
                         const int32_t id = phrase_words_.find(key)->second;
                         if (node == 0) {
                           node = id + 1;
                           return;
                         }
                         const uint64_t key = EdgeKey(node, id);
                         const size_t mask = edges_.size() - 1;
                         size_t slot = EdgeSlot(key, mask);
                         while (edges_[slot].key != kNoEdge && edges_[slot].key != key) {
                           slot = (slot + 1) & mask;
                         }
                         if (edges_[slot].key == kNoEdge) edges_[slot] = Edge{key, nodes++};
                         node = edges_[slot].child;
                       });
      terminals.emplace_back(node, s);
    }
  }
  std::sort(terminals.begin(), terminals.end());
  node_sets_begin_.assign(static_cast<size_t>(nodes) + 1, 0);
  for (const auto& terminal : terminals) ++node_sets_begin_[terminal.first + 1];
  for (int32_t n = 0; n < nodes; ++n) node_sets_begin_[n + 1] += node_sets_begin_[n];
  node_sets_.reserve(terminals.size());
  for (const auto& terminal : terminals) node_sets_.push_back(terminal.second);
}

int32_t QueryScorer::Child(int32_t node, int32_t word) const {
  if (edges_.empty()) return -1;
  const uint64_t key = EdgeKey(node, word);
  const size_t mask = edges_.size() - 1;
  for (size_t slot = EdgeSlot(key, mask);; slot = (slot + 1) & mask) {
    if (edges_[slot].key == key) return edges_[slot].child;
    if (edges_[slot].key == kNoEdge) return -1;
  }
}

int32_t QueryScorer::PhraseSetOf(StringPiece query) const {
  const uint64_t hash = QueryHash(query);
  for (auto it = std::lower_bound(sets_by_query_.begin(), sets_by_query_.end(),
                                  std::make_pair(hash, static_cast<uint32_t>(0)));
       it != sets_by_query_.end() && it->first == hash; ++it) {
    if (Query(rules_[set_query_[it->second]]) == query) return static_cast<int32_t>(it->second);
  }
  return -1;
}

bool QueryScorer::SetHolds(int32_t set, StringPiece phrase) const {
  for (uint32_t k = set_phrases_begin_[set]; k < set_phrases_begin_[set + 1]; ++k) {
    const size_t begin = k == 0 ? 0 : phrase_ends_[k - 1];
    if (StringPiece(phrase_text_.data() + begin, phrase_ends_[k] - begin) == phrase) return true;
  }
  return false;
}

QueryScorer::PhraseScan QueryScorer::ScanAllPhraseSets(
    const std::vector<int32_t>& token_words) const {
  struct SetState {
    float score = 0.0f;
    size_t next = 0;  // the first word the set may match at
  };
  std::unordered_map<int32_t, SetState> states;
  std::vector<std::pair<int32_t, size_t>> path;  // (node, words) of the phrases found here
  const size_t n = token_words.size();
  for (size_t i = 0; i < n; ++i) {
    if (token_words[i] < 0) continue;
    // Extended only while some phrase begins with the sequence.
    path.clear();
    int32_t node = token_words[i] + 1;
    size_t words = 1;
    while (true) {
      if (SetsBegin(node) != SetsEnd(node)) path.emplace_back(node, words);
      if (i + words >= n || token_words[i + words] < 0) break;
      node = Child(node, token_words[i + words]);
      if (node < 0) break;
      ++words;
    }
    // Longest first: each set takes its longest match at a position it has reached.
    for (auto found = path.rbegin(); found != path.rend(); ++found) {
      for (const int32_t* set = SetsBegin(found->first); set != SetsEnd(found->first); ++set) {
        SetState& state = states[*set];
        if (state.next > i) continue;  // inside an earlier match, or matched longer here
        state.score = AddScores(state.score, params_.triggering_phrase_score());
        state.next = i + found->second;
      }
    }
  }
  PhraseScan scan;
  scan.reserve(states.size());
  for (const auto& state : states) scan.emplace(state.first, state.second.score);
  return scan;
}

float QueryScorer::ScorePhrases(const ChatDocument& document, int32_t set,
                                bool* phrase_match) const {
  float score = 0;
  const size_t n = document.tokens.size();
  std::string joined;
  std::vector<size_t> prefix_end;  // prefix_end[k]: length of tokens i..i+k joined
  size_t i = 0;
  while (i < n) {
    const size_t last = std::min(n, i + static_cast<size_t>(max_phrase_words_));
    joined.clear();
    prefix_end.clear();
    for (size_t t = i; t < last; ++t) {
      if (t > i) joined.push_back(' ');
      joined.append(document.tokens[t]);
      prefix_end.push_back(joined.size());
    }
    // Longest sequence first, so "new york" wins over "new".
    size_t next = i + 1;
    for (size_t j = last; j > i; --j) {
      if (SetHolds(set, StringPiece(joined.data(), prefix_end[j - i - 1]))) {
        score = AddScores(score, params_.triggering_phrase_score());
        *phrase_match = true;
        next = j;
        break;
      }
    }
    i = next;
  }
  return score;
}

float QueryScorer::ScoreQueryCandidate(const ChatDocument& document, const QueryRule& rule,
                                       bool* phrase_match, std::string* debug) const {
  *phrase_match = false;
  StrAppend(debug, "\nScoring: ", rule.query());
  const int32_t set = PhraseSetOf(rule.query());
  float score = 0;
  if (rule.type() == QueryRule::GIF_QUERY) {
    // A GIF rule counts only a whole-text phrase match or an emotion naming it. A text
    // without words joins to the empty text, which no set holds.
    if (set >= 0 && SetHolds(set, JoinWords(document.tokens))) {
      *phrase_match = true;
      score = params_.triggering_phrase_score();
      StrAppend(debug, "\n\t\t GIF query:", document.text, " score:", score);
      return score;
    }
    for (const PendrixAnnotation& annotation : document.annotations) {
      if (annotation.type() == PendrixAnnotation::EMOTION &&
          annotation.emotion_annotation().gif_category() == rule.query()) {
        score = AddScores(params_.gif_query_score(), annotation.score());
        StrAppend(debug, "\n\t\t GIF query:", document.text, " score:", score);
        return score;
      }
    }
    return 0;
  }
  if (set >= 0) score = ScorePhrases(document, set, phrase_match);
  const std::vector<std::string> words = SplitQueryWords(rule.query());
  for (const ChatTerm& term : document.terms) {
    const bool hit = std::find(words.begin(), words.end(), term.text) != words.end();
    AppendTermTrace(term, hit, debug);
    score = AddScores(score, term.weight * (hit ? 1.0f : 0.0f));
  }
  return score;
}

ScoredQuerySet QueryScorer::GenerateQueries(
    const std::string& text, const std::vector<PendrixAnnotation>& annotations) const {
  // The document's annotations stay empty: the rules read the caller's, which outlive the
  // call.
  ChatDocument document;
  document.text = NormalizeQueryText(text);
  document.tokens = SplitQueryWords(document.text);

  for (const PendrixAnnotation& annotation : annotations) {
    if (annotation.annotation_case() != PendrixAnnotation::kEntityAnnotation) continue;
    std::unordered_set<std::string> seen;
    float k = 0;
    for (const std::string& collection : annotation.entity_annotation().entity().collections()) {
      if (!seen.insert(collection).second) continue;
      ChatTerm term;
      term.text = StrCat("$", collection);
      LowerString(&term.text);
      term.weight = AddScores(params_.collection_term_score(), annotation.score()) - k;
      document.terms.push_back(std::move(term));
      k += 1;
    }
  }

  // The annotation each placeholder is filled from: the highest-scoring one per key, keys
  // as the collections are written. `best` carries over from one collection of an
  // annotation to the next, so a later key can be refused by an earlier key's holder.
  std::map<std::string, const PendrixAnnotation*> placeholders;
  // The first emotion annotation naming each GIF category.
  std::unordered_map<std::string_view, const PendrixAnnotation*> emotions;
  for (const PendrixAnnotation& annotation : annotations) {
    if (annotation.type() == PendrixAnnotation::EMOTION) {
      emotions.emplace(annotation.emotion_annotation().gif_category(), &annotation);
    }
    if (annotation.annotation_case() != PendrixAnnotation::kEntityAnnotation) continue;
    float best = 0;
    for (const std::string& collection : annotation.entity_annotation().entity().collections()) {
      const std::string key = StrCat("$", collection);
      const auto held = placeholders.find(key);
      if (held != placeholders.end()) best = held->second->score();
      if (annotation.score() > best) placeholders[key] = &annotation;
    }
  }

  // The phrase scan over the trie, and the sets holding the whole text (GIF rules).
  std::vector<int32_t> token_words(document.tokens.size());
  for (size_t t = 0; t < document.tokens.size(); ++t) {
    const auto word = phrase_words_.find(document.tokens[t]);
    token_words[t] = word == phrase_words_.end() ? -1 : word->second;
  }
  const PhraseScan scan = ScanAllPhraseSets(token_words);
  // The trie node of the whole text, or -1. A text without words stays at the root, which
  // ends no phrase (phrases without words are not stored), so it matches none.
  int32_t whole_text = 0;
  for (size_t t = 0; t < token_words.size() && whole_text >= 0; ++t) {
    if (token_words[t] < 0) {
      whole_text = -1;
    } else {
      whole_text = t == 0 ? token_words[t] + 1 : Child(whole_text, token_words[t]);
    }
  }
  auto holds_whole_text = [this, whole_text](int32_t set) {
    return set >= 0 && whole_text >= 0 &&
           std::binary_search(SetsBegin(whole_text), SetsEnd(whole_text), set);
  };

  // The terms by the placeholder they equal (-1: none), and the terms under each placeholder.
  bool finite = true;
  std::vector<int32_t> term_placeholder(document.terms.size(), -1);
  std::unordered_map<int32_t, std::vector<uint32_t>> placeholder_terms;
  for (size_t k = 0; k < document.terms.size(); ++k) {
    if (!std::isfinite(document.terms[k].weight)) finite = false;
    const auto found = placeholders_.find(document.terms[k].text);
    if (found == placeholders_.end()) continue;
    term_placeholder[k] = found->second;
    placeholder_terms[found->second].push_back(static_cast<uint32_t>(k));
  }

  // The rules to score. A rule without a phrase match, a term under one of its placeholders
  // or (GIF) a whole-text match or an emotion naming it scores exactly 0: its terms all miss,
  // and a missed term with a finite weight adds a zero, which changes no sum. So when 0 is
  // below the bar and every weight is finite, only the other rules can yield a query.
  // Otherwise (a NaN or infinite weight reaches every rule) every rule is scored.
  std::vector<uint32_t> candidates;
  const bool every_rule = !(0.0f < params_.min_query_score()) || !finite;
  if (every_rule) {
    candidates.resize(rules_.size());
    for (uint32_t r = 0; r < rules_.size(); ++r) candidates[r] = r;
  } else {
    auto add_set = [this, &candidates](int32_t set) {
      candidates.insert(candidates.end(), set_rules_.begin() + set_rules_begin_[set],
                        set_rules_.begin() + set_rules_begin_[set + 1]);
    };
    for (const auto& matched : scan) add_set(matched.first);
    if (whole_text >= 0) {
      for (const int32_t* set = SetsBegin(whole_text); set != SetsEnd(whole_text); ++set) {
        add_set(*set);
      }
    }
    for (const auto& named : placeholder_terms) {
      candidates.insert(candidates.end(),
                        placeholder_rules_.begin() + placeholder_rules_begin_[named.first],
                        placeholder_rules_.begin() + placeholder_rules_begin_[named.first + 1]);
    }
    for (const auto& emotion : emotions) {
      const StringPiece category(emotion.first.data(), emotion.first.size());
      const uint64_t hash = QueryHash(category);
      for (auto it = std::lower_bound(gif_rules_by_query_.begin(), gif_rules_by_query_.end(),
                                      std::make_pair(hash, static_cast<uint32_t>(0)));
           it != gif_rules_by_query_.end() && it->first == hash; ++it) {
        if (Query(rules_[it->second]) == category) candidates.push_back(it->second);
      }
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  }

  // One rule's score, as ScoreQueryCandidate gives it, from the indexes; with debug set,
  // its trace as well (the term lines are formatted once, for the first rule kept).
  std::vector<std::string> hit_lines, miss_lines;
  std::vector<uint32_t> hits;
  auto score_rule = [&](const IndexedRule& rule, bool* phrase_match, std::string* debug) {
    *phrase_match = false;
    if (debug != nullptr) StrAppend(debug, "\nScoring: ", Query(rule));
    float score = 0;
    if (rule.gif) {
      const PendrixAnnotation* emotion = nullptr;
      if (holds_whole_text(rule.phrase_set)) {
        *phrase_match = true;
        score = params_.triggering_phrase_score();
      } else {
        const auto found = emotions.find(View(Query(rule)));
        if (found == emotions.end()) return score;
        emotion = found->second;
        score = AddScores(params_.gif_query_score(), emotion->score());
      }
      if (debug != nullptr) StrAppend(debug, "\n\t\t GIF query:", document.text, " score:", score);
      return score;
    }
    if (rule.phrase_set >= 0) {
      const auto matched = scan.find(rule.phrase_set);
      if (matched != scan.end()) {
        score = matched->second;
        *phrase_match = true;
      }
    }
    const int32_t* const mine_begin = rule_placeholders_.data() + rule.placeholders_begin;
    const int32_t* const mine_end = rule_placeholders_.data() + rule.placeholders_end;
    auto is_hit = [&](size_t k) {
      return term_placeholder[k] >= 0 &&
             std::find(mine_begin, mine_end, term_placeholder[k]) != mine_end;
    };
    if (!finite || debug != nullptr) {
      if (debug != nullptr && hit_lines.empty() && !document.terms.empty()) {
        for (const ChatTerm& term : document.terms) {
          hit_lines.emplace_back();
          AppendTermTrace(term, true, &hit_lines.back());
          miss_lines.emplace_back();
          AppendTermTrace(term, false, &miss_lines.back());
        }
      }
      for (size_t k = 0; k < document.terms.size(); ++k) {
        const bool hit = is_hit(k);
        if (debug != nullptr) debug->append(hit ? hit_lines[k] : miss_lines[k]);
        score = AddScores(score, document.terms[k].weight * (hit ? 1.0f : 0.0f));
      }
      return score;
    }
    // Only the hits, in term order: a miss adds weight * 0, a zero, to a sum that is never
    // -0 (it starts at +0), which leaves it as it is.
    hits.clear();
    for (const int32_t* id = mine_begin; id != mine_end; ++id) {
      const auto terms = placeholder_terms.find(*id);
      if (terms != placeholder_terms.end()) {
        hits.insert(hits.end(), terms->second.begin(), terms->second.end());
      }
    }
    if (mine_end - mine_begin > 1) std::sort(hits.begin(), hits.end());
    for (const uint32_t k : hits) score = AddScores(score, document.terms[k].weight * 1.0f);
    return score;
  };

  ScoredQuerySet result;
  for (const uint32_t r : candidates) {
    const IndexedRule& rule = rules_[r];
    bool phrase_match = false;
    const float score = score_rule(rule, &phrase_match, nullptr);
    if (score < params_.min_query_score()) continue;  // a NaN score passes

    std::string lowered_template(Query(rule).data(), Query(rule).size());
    LowerString(&lowered_template);
    std::string query;
    std::vector<const PendrixAnnotation*> used;
    bool complete = true;
    for (const std::string& word : SplitQueryWords(lowered_template)) {
      const auto filled = placeholders.find(word);
      if (filled == placeholders.end()) {
        StrAppend(&query, word, " ");
        continue;
      }
      // A filler with nothing left after its clean-up fills nothing: the query would read
      // as if the placeholder were not there ("things to do in").
      const std::string filler = CutFiller(text, filled->second->entity_annotation());
      if (filler.empty()) {
        complete = false;
        break;
      }
      StrAppend(&query, filler, " ");
      used.push_back(filled->second);
    }
    if (!complete) continue;
    StripWhitespace(&query);
    if (query.find('$') != std::string::npos) continue;  // unfilled, or "$" in a filler

    ScoredQuery* scored = result.add_queries();
    scored->set_query(query);
    scored->set_score(score);
    score_rule(rule, &phrase_match, scored->mutable_debug_info());
    if (phrase_match) {
      scored->set_source(ScoredQuery::SOURCE_TRIGGERING_PHRASE);
    } else if (rule.gif) {
      scored->set_source(ScoredQuery::SOURCE_EMOTION);
    } else {
      for (const PendrixAnnotation* annotation : used) *scored->add_annotations() = *annotation;
      if (used.empty()) scored->set_source(ScoredQuery::SOURCE_RULE_TEXT);
      for (const PendrixAnnotation* annotation : used) {
        if (annotation->type() == PendrixAnnotation::ENTITY) {
          scored->set_source(ScoredQuery::SOURCE_ENTITY);
          break;
        }
        if (annotation->type() == PendrixAnnotation::REGEXP) {
          scored->set_source(ScoredQuery::SOURCE_REGEXP);
          break;
        }
      }
    }
    scored->set_query_type(rule.gif ? ScoredQuery::GIF_QUERY : ScoredQuery::TEXT_QUERY);
  }

  std::sort(result.mutable_queries()->pointer_begin(), result.mutable_queries()->pointer_end(),
            CompareScoredQueries);
  return result;
}

}  // namespace messaging
}  // namespace lumenta_vexil
