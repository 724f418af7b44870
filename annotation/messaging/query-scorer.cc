#include "annotation/messaging/query-scorer.h"

#include <math.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "strings/case.h"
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

// The bytes of text that an entity annotation's byte range covers, brackets deleted and
// whitespace trimmed and collapsed. An end before the begin, or past the text, runs to the
// end of the text. A range that begins outside the text (a negative begin included, as
// ranges come from the caller) gives the empty text rather than reading outside it.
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
  return strings::SplitText(text, strings::delimiter::Literal(" "), strings::DropEmptyPieces());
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

QueryScorer::QueryScorer(const QueryRuleSet& rules, const QueryScorerParams& params)
    : rules_(rules), params_(params), max_phrase_words_(0) {
  for (const QueryRule& rule : rules_.rules()) {
    if (rule.triggering_phrases_size() > 0) {
      PhraseSet phrases;
      for (const QueryRule::TriggeringPhrase& phrase : rule.triggering_phrases()) {
        phrases.insert(NormalizeQueryText(phrase.phrase()));
        // Counted before normalisation: "hi - there" is three words here, two when matched.
        const size_t words = SplitQueryWords(phrase.phrase()).size();
        if (words > static_cast<size_t>(max_phrase_words_)) {
          max_phrase_words_ =
              static_cast<int32_t>(std::min<size_t>(words, std::numeric_limits<int32_t>::max()));
        }
      }
      phrases_by_query_.emplace(rule.query(), std::move(phrases));  // the first rule wins
    }
    query_words_.emplace(rule.query(), SplitQueryWords(rule.query()));
  }

  phrase_set_count_ = 0;
  std::unordered_map<const PhraseSet*, int> set_numbers;
  for (const auto& entry : phrases_by_query_) {
    const int number = phrase_set_count_++;
    set_numbers[&entry.second] = number;
    for (const std::string& phrase : entry.second) {
      phrase_sets_by_phrase_[phrase].push_back(number);
    }
  }
  indexed_rules_.reserve(rules_.rules_size());
  for (const QueryRule& rule : rules_.rules()) {
    IndexedRule indexed = {rule.type() == QueryRule::GIF_QUERY, nullptr, -1,
                           placeholder_words_.size(), 0};
    for (const std::string& word : query_words_.find(rule.query())->second) {
      if (!word.empty() && word[0] == '$') placeholder_words_.push_back(word);
    }
    indexed.placeholders_end = placeholder_words_.size();
    const auto phrases = phrases_by_query_.find(rule.query());
    if (phrases != phrases_by_query_.end()) {
      indexed.phrases = &phrases->second;
      indexed.phrase_set = set_numbers[indexed.phrases];
    }
    indexed_rules_.push_back(indexed);
  }
}

QueryScorer::PhraseScan QueryScorer::ScanAllPhraseSets(const ChatDocument& document) const {
  PhraseScan scan;
  scan.score.assign(phrase_set_count_, 0.0f);
  scan.matched.assign(phrase_set_count_, false);
  if (phrase_sets_by_phrase_.empty()) return scan;

  // The walk of ScorePhrases for every set at once: positions left to right, at each one the
  // longest sequence first, each set taking its first (longest) match at a position it has
  // reached and then skipping the words matched.
  std::vector<size_t> next(phrase_set_count_, 0);  // per set, the first word it may match at
  const size_t n = document.tokens.size();
  std::string joined;
  std::string sequence;
  std::vector<size_t> prefix_end;  // prefix_end[k]: length of words i..i+k joined
  for (size_t i = 0; i < n; ++i) {
    const size_t last = std::min(n, i + static_cast<size_t>(max_phrase_words_));
    joined.clear();
    prefix_end.clear();
    for (size_t j = i; j < last; ++j) {
      if (j > i) joined.push_back(' ');
      joined.append(document.tokens[j]);
      prefix_end.push_back(joined.size());
    }
    for (size_t words = last - i; words > 0; --words) {
      sequence.assign(joined, 0, prefix_end[words - 1]);
      const auto sets = phrase_sets_by_phrase_.find(sequence);
      if (sets == phrase_sets_by_phrase_.end()) continue;
      for (int set : sets->second) {
        if (next[set] > i) continue;  // inside an earlier match, or matched longer here
        scan.score[set] += params_.triggering_phrase_score();
        scan.matched[set] = true;
        next[set] = i + words;
      }
    }
  }
  return scan;
}

std::vector<QueryScorer::TermTrace> QueryScorer::TraceTerms(const std::vector<ChatTerm>& terms) {
  std::vector<TermTrace> traces;
  traces.reserve(terms.size());
  for (const ChatTerm& term : terms) {
    char weight_text[kFastToBufferSize];
    FloatToBuffer(term.weight, weight_text);
    TermTrace trace;
    for (const float hit : {1.0f, 0.0f}) {
      char hit_text[kFastToBufferSize];
      FloatToBuffer(hit, hit_text);
      std::string* line = hit == 1.0f ? &trace.hit_line : &trace.miss_line;
      strings::internal::AppendPieces(
          line, {"\n\t\t Term:", term.text, " hit: ", hit_text, " term_score:", weight_text});
      StrAppend(line, " -> ", hit * term.weight);
    }
    traces.push_back(std::move(trace));
  }
  return traces;
}

float QueryScorer::ScorePhrases(const ChatDocument& document, const PhraseSet& phrases,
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
      if (phrases.count(joined.substr(0, prefix_end[j - i - 1])) > 0) {
        score += params_.triggering_phrase_score();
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
  const auto phrases = phrases_by_query_.find(rule.query());
  static const std::vector<std::string> kNoWords;
  const auto words = query_words_.find(rule.query());
  const std::vector<std::string>& all_words =
      words == query_words_.end() ? kNoWords : words->second;
  return ScoreRule(document, rule, rule.type() == QueryRule::GIF_QUERY,
                   phrases == phrases_by_query_.end() ? nullptr : &phrases->second, -1,
                   all_words.data(), all_words.data() + all_words.size(), nullptr,
                   TraceTerms(document.terms), phrase_match, debug);
}

float QueryScorer::ScoreRule(const ChatDocument& document, const QueryRule& rule, bool gif,
                             const PhraseSet* phrases, int phrase_set,
                             const std::string* words_begin, const std::string* words_end,
                             const PhraseScan* scan, const std::vector<TermTrace>& traces,
                             bool* phrase_match, std::string* debug) const {
  *phrase_match = false;
  if (debug != nullptr) StrAppend(debug, "\nScoring: ", rule.query());

  float score = 0;
  if (gif) {
    // A GIF rule counts only a whole-text phrase match or an emotion naming it.
    if (phrases != nullptr && phrases->count(document.text) > 0) {
      *phrase_match = true;
      score = params_.triggering_phrase_score();
      if (debug != nullptr) StrAppend(debug, "\n\t\t GIF query:", document.text, " score:", score);
      return score;
    }
    for (const PendrixAnnotation& annotation : document.annotations) {
      if (annotation.type() == PendrixAnnotation::EMOTION &&
          annotation.emotion_annotation().gif_category() == rule.query()) {
        score = params_.gif_query_score() + annotation.score();
        if (debug != nullptr) {
          StrAppend(debug, "\n\t\t GIF query:", document.text, " score:", score);
        }
        return score;
      }
    }
    return 0;
  }
  if (phrases != nullptr) {
    if (scan != nullptr) {
      score = scan->score[phrase_set];
      *phrase_match = scan->matched[phrase_set];
    } else {
      score = ScorePhrases(document, *phrases, phrase_match);
    }
  }

  for (size_t k = 0; k < document.terms.size(); ++k) {
    const ChatTerm& term = document.terms[k];
    const bool hit = std::find(words_begin, words_end, term.text) != words_end;
    if (debug != nullptr) debug->append(hit ? traces[k].hit_line : traces[k].miss_line);
    score += term.weight * (hit ? 1.0f : 0.0f);
  }
  return score;
}

ScoredQuerySet QueryScorer::GenerateQueries(
    const std::string& text, const std::vector<PendrixAnnotation>& annotations) const {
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
      term.weight = (params_.collection_term_score() + annotation.score()) - k;
      document.terms.push_back(std::move(term));
      k += 1;
    }
  }
  document.annotations = annotations;

  // The annotation each placeholder is filled from: the highest-scoring one per key, keys
  // as the collections are written. `best` carries over from one collection of an
  // annotation to the next, so a later key can be refused by an earlier key's holder.
  std::map<std::string, const PendrixAnnotation*> placeholders;
  for (const PendrixAnnotation& annotation : annotations) {
    if (annotation.annotation_case() != PendrixAnnotation::kEntityAnnotation) continue;
    float best = 0;
    for (const std::string& collection : annotation.entity_annotation().entity().collections()) {
      const std::string key = StrCat("$", collection);
      const auto held = placeholders.find(key);
      if (held != placeholders.end()) best = held->second->score();
      if (annotation.score() > best) placeholders[key] = &annotation;
    }
  }

  const std::vector<TermTrace> traces = TraceTerms(document.terms);
  const PhraseScan scan = ScanAllPhraseSets(document);
  ScoredQuerySet result;
  for (int r = 0; r < rules_.rules_size(); ++r) {
    const QueryRule& rule = rules_.rules(r);
    const IndexedRule& indexed = indexed_rules_[r];
    // Scored without its trace first: most rules yield nothing, and only the trace of a rule
    // that yields a query is ever seen.
    bool phrase_match = false;
    const std::string* dollar_words = placeholder_words_.data();
    const float score =
        ScoreRule(document, rule, indexed.gif, indexed.phrases, indexed.phrase_set,
                  dollar_words + indexed.placeholders_begin,
                  dollar_words + indexed.placeholders_end, &scan, traces, &phrase_match, nullptr);
    if (score < params_.min_query_score()) continue;  // a NaN score passes

    std::string lowered_template = rule.query();
    LowerString(&lowered_template);
    std::string query;
    std::vector<const PendrixAnnotation*> used;
    for (const std::string& word : SplitQueryWords(lowered_template)) {
      const auto filled = placeholders.find(word);
      if (filled == placeholders.end()) {
        StrAppend(&query, word, " ");
      } else {
        StrAppend(&query, CutFiller(text, filled->second->entity_annotation()), " ");
        used.push_back(filled->second);
      }
    }
    StripWhitespace(&query);
    if (query.find('$') != std::string::npos) continue;  // unfilled, or "$" in a filler

    ScoredQuery* scored = result.add_queries();
    scored->set_query(query);
    scored->set_score(score);
    std::string* debug = scored->mutable_debug_info();
    ScoreRule(document, rule, indexed.gif, indexed.phrases, indexed.phrase_set,
              dollar_words + indexed.placeholders_begin, dollar_words + indexed.placeholders_end,
              &scan, traces, &phrase_match, debug);
    if (phrase_match) {
      scored->set_source(ScoredQuery::SOURCE_TRIGGERING_PHRASE);
    } else if (rule.type() == QueryRule::GIF_QUERY) {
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
    scored->set_query_type(rule.type() == QueryRule::GIF_QUERY ? ScoredQuery::GIF_QUERY
                                                               : ScoredQuery::TEXT_QUERY);
  }

  std::sort(result.mutable_queries()->pointer_begin(), result.mutable_queries()->pointer_end(),
            CompareScoredQueries);
  return result;
}

}  // namespace messaging
}  // namespace lumenta_vexil
