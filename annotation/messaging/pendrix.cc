#include "annotation/messaging/pendrix.h"

#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <unordered_set>
#include <utility>

#include "annotation/messaging/lstm-annotator.h"
#include "annotation/score-arithmetic.h"
#include "annotation/zephyl/entity-annotator-options_portable_proto.pb.h"
#include "annotation/zephyl/entity-annotator.h"
#include "base/logging.h"
#include "strings/util.h"

namespace lumenta_vexil {
namespace messaging {

namespace {

// Every field of params but the rule set: the query scorer indexes the rules and keeps what
// it needs of them, so the engine holds no second copy.
AnnotatorParams WithoutRules(const AnnotatorParams& params) {
  AnnotatorParams copy;
  if (params.has_query_scorer_params()) {
    *copy.mutable_query_scorer_params() = params.query_scorer_params();
  }
  if (params.has_collection_config()) {
    *copy.mutable_collection_config() = params.collection_config();
  }
  *copy.mutable_regexp_annotators() = params.regexp_annotators();
  if (params.has_zephyl_params()) *copy.mutable_zephyl_params() = params.zephyl_params();
  if (params.has_lstm_params()) *copy.mutable_lstm_params() = params.lstm_params();
  if (params.has_emotion_params()) *copy.mutable_emotion_params() = params.emotion_params();
  *copy.mutable_unknown_fields() = params.unknown_fields();
  return copy;
}

// The constants that the engine adds to scores must be finite numbers: an infinite (or NaN)
// one would make every score it reaches infinite or NaN. The two thresholds must be numbers.
// Fatal otherwise, as for the other configurations the engine cannot serve. A boost that is
// not above 0 is never applied, so only one above every number is refused.
void CheckScoresAreFinite(const AnnotatorParams& params) {
  const QueryScorerParams& scorer = params.query_scorer_params();
  const std::pair<const char*, float> kScores[] = {
      {"collection_term_score", scorer.collection_term_score()},
      {"triggering_phrase_score", scorer.triggering_phrase_score()},
      {"gif_query_score", scorer.gif_query_score()},
  };
  for (const auto& score : kScores) {
    CHECK(std::isfinite(score.second)) << "the query scorer's " << score.first << " is "
                                       << score.second << "; it must be a finite number";
  }
  // A bar that is not a number compares as neither below nor above any score, so it would
  // let every query (every table find) through. An infinite bar passes all or nothing, as
  // asked.
  CHECK(!std::isnan(scorer.min_query_score()))
      << "the query scorer's min_query_score is " << scorer.min_query_score()
      << "; it must be a number";
  const ZephylAnnotatorParams& zephyl = params.zephyl_params();
  CHECK(!std::isnan(zephyl.min_score()))
      << "zephyl_params' min_score is " << zephyl.min_score() << "; it must be a number";
  const std::pair<const char*, float> kBoosts[] = {
      {"lstm_boost_score", zephyl.lstm_boost_score()},
      {"lstm_overlap_boost_score", zephyl.lstm_overlap_boost_score()},
      {"lstm_exact_match_boost_score", zephyl.lstm_exact_match_boost_score()},
  };
  for (const auto& boost : kBoosts) {
    CHECK(!(boost.second > 0.0f) || std::isfinite(boost.second))
        << boost.first << " is " << boost.second << "; a boost must be a finite number";
  }
}

}  // namespace

Pendrix::Pendrix(const AnnotatorParams& params) : params_(WithoutRules(params)) {
  CheckScoresAreFinite(params_);
  query_scorer_.reset(new QueryScorer(params.query_rule_set(), params_.query_scorer_params()));
  url_annotator_.reset(new URLAnnotator());
  for (int i = 0; i < params_.regexp_annotators_size(); ++i) {
    AddREAnnotator(params_.regexp_annotators(i));
  }
  if (params.has_zephyl_params()) {
    const ZephylAnnotatorParams& zephyl = params.zephyl_params();
    if (zephyl.lstm_boost_score() > 0.0f) {
      CHECK(params.has_lstm_params())
          << "If lstm_boost_score > 0, an LSTM annotator must be initialized.";
      // With LSTM boosting, the entity annotator keeps every candidate; the boosting
      // decides.
      ZephylAnnotatorParams unfiltered = zephyl;
      unfiltered.set_min_score(0.0f);
      AddZephylAnnotator(unfiltered);
    } else {
      // The other two boosts need the LSTM annotator at every request; refused here once
      // rather than on each request.
      if (zephyl.lstm_overlap_boost_score() > 0.0f) {
        CHECK(params.has_lstm_params())
            << "If lstm_overlap_boost_score > 0, an LSTM annotator must be initialized.";
      }
      if (zephyl.lstm_exact_match_boost_score() > 0.0f) {
        CHECK(params.has_lstm_params())
            << "If lstm_exact_match_boost_score > 0, an LSTM annotator must be initialized.";
      }
      AddZephylAnnotator(zephyl);
    }
  }
  if (params.has_lstm_params()) AddLSTMAnnotator(params.lstm_params());
  if (params.has_emotion_params()) AddEmotionAnnotator(params.emotion_params());
  CHECK(!re_annotators_.empty() || lstm_annotator_ != nullptr || zephyl_annotator_ != nullptr ||
        emotion_annotator_ != nullptr)
      << "at least one annotator must be initialized";
}

Pendrix::Pendrix(const AnnotatorParams& params,
                 std::vector<AnnotatorParams_RegexpAnnotator> regexp_annotators,
                 Annotator* entity_annotator, Annotator* lstm_annotator,
                 EmotionAnnotator* emotion_annotator)
    : params_(WithoutRules(params)) {
  CheckScoresAreFinite(params_);
  query_scorer_.reset(new QueryScorer(params.query_rule_set(), params_.query_scorer_params()));
  url_annotator_.reset(new URLAnnotator());
  for (AnnotatorParams_RegexpAnnotator type : regexp_annotators) AddREAnnotator(type);
  zephyl_annotator_.reset(entity_annotator);
  lstm_annotator_.reset(lstm_annotator);
  emotion_annotator_.reset(emotion_annotator);
  CHECK(!re_annotators_.empty() || lstm_annotator_ != nullptr || zephyl_annotator_ != nullptr ||
        emotion_annotator != nullptr)
      << "at least one annotator must be initialized";
}

Pendrix::~Pendrix() {}

std::vector<std::string> Pendrix::GetSlices() const {
  const auto& slices = params_.zephyl_params().slices();
  return std::vector<std::string>(slices.begin(), slices.end());
}

namespace {

// Entries the collection name list can hold: the largest count a repeated field takes.
constexpr uint32_t kMaxCollectionNames = std::numeric_limits<int>::max();

}  // namespace

void Pendrix::AddZephylAnnotator(const ZephylAnnotatorParams& params) {
  EntityAnnotatorOptions options;
  options.set_min_score(params.min_score());
  // Collection names by collection id; ids without a collection stay empty, and a later
  // collection with the same id wins.
  const auto& collections = params_.collection_config().collections();
  uint32_t largest = 0;
  for (const CollectionConfig::Collection& collection : collections) {
    // The name list is a repeated field indexed by int: an id must leave its count
    // (id + 1) within int's range, or the index would wrap.
    CHECK(collection.entity_collection_id() < kMaxCollectionNames)
        << "collection id " << collection.entity_collection_id()
        << " is too large for the collection name list";
    largest = std::max(largest, collection.entity_collection_id());
  }
  for (uint64_t i = 0; i <= largest; ++i) options.add_collection_names();
  for (const CollectionConfig::Collection& collection : collections) {
    options.set_collection_names(static_cast<int>(collection.entity_collection_id()),
                                 collection.name());
  }
  for (const std::string& slice : params.slices()) options.add_model_slices()->set_path(slice);
  options.set_use_compact_tables(params.use_compact_tables());
  options.set_best_annotation_only(false);
  options.set_joining_characters("'.");
  options.set_max_joined_token_length(1);
  zephyl_annotator_.reset(new EntityAnnotator(options));
}

void Pendrix::AddLSTMAnnotator(const LstmAnnotatorParams& params) {
  lstm_annotator_.reset(new LstmAnnotator(params, params_.collection_config()));
}

void Pendrix::AddEmotionAnnotator(const EmotionAnnotatorParams& params) {
  emotion_annotator_.reset(new EmotionAnnotator(params));
}

void Pendrix::AddREAnnotator(AnnotatorParams_RegexpAnnotator type) {
  if (type != AnnotatorParams::FLIGHT_NUMBER) {
    LOG(FATAL) << "regexp annotator type must be a value in the RegexpAnnotator enum";
  }
  re_annotators_.push_back(std::make_unique<FlightNumberAnnotator>());
}

GetQueriesResponse Pendrix::GetQueries(const GetQueriesRequest& request) {
  const std::string& text = request.text();
  std::vector<PendrixAnnotation> annotations;
  // Entity stage: which annotators run follows the configuration, not the annotators set.
  if (params_.has_zephyl_params()) {
    const ZephylAnnotatorParams& zephyl = params_.zephyl_params();
    if (zephyl.lstm_boost_score() > 0.0f || zephyl.lstm_overlap_boost_score() > 0.0f ||
        zephyl.lstm_exact_match_boost_score() > 0.0f) {
      AddEntityAnnotationsFromLSTMBoosting(text, &annotations);
    } else {
      AddEntityAnnotationsFromZephyl(text, &annotations);
    }
  } else if (params_.has_lstm_params()) {
    AddEntityAnnotationsFromLSTM(text, &annotations);
  }
  AddEntityAnnotationsFromREAnnotators(text, &annotations);
  AddMessageAnnotations(text, &annotations);
  return GetQueriesFromAnnotations(text, std::move(annotations));
}

void Pendrix::AddEntityAnnotationsFromREAnnotators(const std::string& text,
                                                   std::vector<PendrixAnnotation>* annotations) {
  for (const std::unique_ptr<REAnnotator>& annotator : re_annotators_) {
    AddOutsideURLs(text, annotator->Annotate(text), PendrixAnnotation::REGEXP, annotations);
  }
}

void Pendrix::AddEntityAnnotationsFromZephyl(const std::string& text,
                                             std::vector<PendrixAnnotation>* annotations) {
  CHECK(zephyl_annotator_ != nullptr);
  AddOutsideURLs(text, zephyl_annotator_->Annotate(text), PendrixAnnotation::ENTITY, annotations);
}

void Pendrix::AddEntityAnnotationsFromLSTM(const std::string& text,
                                           std::vector<PendrixAnnotation>* annotations) {
  CHECK(lstm_annotator_ != nullptr);
  AddOutsideURLs(text, lstm_annotator_->Annotate(text), PendrixAnnotation::LSTM, annotations);
}

// Collections of people. A one-word mention of a person (a first or a last name alone) is too
// ambiguous for an LSTM annotation to raise its score.
static const std::unordered_set<std::string> kPersonCollections = {
    "actors", "film_actors", "tv_actors", "athletes", "writers", "music_group_members", "musicians",
};

namespace {

// The number of words of size bytes at data: maximal runs of bytes other than the space byte.
// No other byte (tab, newline, ...) separates words.
size_t CountWords(const char* data, size_t size) {
  size_t words = 0;
  bool in_word = false;
  for (size_t i = 0; i < size; ++i) {
    const bool space = data[i] == ' ';
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

// The number of tokens the tagger cuts text into (SplitTokens), without making them: words
// as CountWords counts them, whitespace at either end of the text in none.
size_t CountTaggerTokens(const std::string& text) {
  const char* data = text.data();
  long size = static_cast<long>(text.size());
  StripWhitespace(&data, &size);
  return CountWords(data, static_cast<size_t>(size));
}

// The words of the part of text that range covers: from its begin, end - begin bytes, as
// far as text goes. An end before the begin runs to the end of text, as the query scorer
// cuts its fillers; a begin outside text covers nothing.
size_t CountWordsIn(const std::string& text, const EntityAnnotation::Range& range) {
  const int64_t size = static_cast<int64_t>(text.size());
  const int64_t begin = range.begin();
  if (begin < 0 || begin > size) return 0;
  const int64_t end = range.end() < begin ? size : std::min<int64_t>(range.end(), size);
  return CountWords(text.data() + begin, static_cast<size_t>(end - begin));
}

bool ShareCollection(const EntityAnnotation& a, const EntityAnnotation& b) {
  for (const std::string& name : a.entity().collections()) {
    for (const std::string& other : b.entity().collections()) {
      if (name == other) return true;
    }
  }
  return false;
}

bool InPersonCollection(const EntityAnnotation& annotation) {
  for (const std::string& name : annotation.entity().collections()) {
    if (kPersonCollections.count(name) != 0) return true;
  }
  return false;
}

// end - begin, without overflow for any pair of int32 bounds.
int64_t Length(const EntityAnnotation::Range& range) {
  return int64_t{range.end()} - int64_t{range.begin()};
}

}  // namespace

float Pendrix::GetAnnotationBoost(const std::string& text, const EntityAnnotation& entity,
                                  const EntityAnnotation& lstm) const {
  const EntityAnnotation::Range& words = entity.token_range();
  const EntityAnnotation::Range& lstm_words = lstm.token_range();
  const bool same_words = words.begin() == lstm_words.begin() && words.end() == lstm_words.end();
  const bool overlap = words.end() > lstm_words.begin() && lstm_words.end() > words.begin();
  // Without the same or overlapping words every outcome is 0: spare the word count.
  if (!same_words && !overlap) return 0.0f;
  if (InPersonCollection(entity) && CountWordsIn(text, entity.byte_range()) == 1) return 0.0f;
  const ZephylAnnotatorParams& zephyl = params_.zephyl_params();
  const bool shared = ShareCollection(entity, lstm);
  if (shared && same_words) return zephyl.lstm_exact_match_boost_score();
  if (shared && overlap) return zephyl.lstm_overlap_boost_score();
  if (same_words) return zephyl.lstm_boost_score();
  return 0.0f;
}

void Pendrix::AddEntityAnnotationsFromLSTMBoosting(const std::string& text,
                                                   std::vector<PendrixAnnotation>* annotations) {
  CHECK(lstm_annotator_ != nullptr);
  CHECK(zephyl_annotator_ != nullptr);
  std::vector<EntityAnnotation> entities = zephyl_annotator_->Annotate(text);
  // The tagger, the costly step, has too little context in a text of one or two words (of its
  // tokens: whitespace at either end counts for nothing, as it does for the tagger).
  std::vector<EntityAnnotation> lstm_annotations;
  if (CountTaggerTokens(text) > 2) lstm_annotations = lstm_annotator_->Annotate(text);
  if (entities.empty()) {
    // Nothing to merge; the URL search runs all the same, as on every other request.
    url_annotator_->Annotate(text);
    return;
  }

  // Each entity annotation is raised by the first LSTM annotation giving the largest boost
  // above 0, which then goes with it as its support.
  std::vector<PendrixAnnotation> candidates;
  candidates.reserve(entities.size());
  for (EntityAnnotation& entity : entities) {
    float best = 0.0f;
    const EntityAnnotation* support = nullptr;
    for (const EntityAnnotation& lstm : lstm_annotations) {
      const float boost = GetAnnotationBoost(text, entity, lstm);
      if (boost > best) {
        best = boost;
        support = &lstm;
      }
    }
    PendrixAnnotation candidate;
    candidate.set_type(PendrixAnnotation::ENTITY);
    candidate.set_score(AddScores(entity.score(), best));
    if (support != nullptr) {
      PendrixAnnotation* child = candidate.add_supporting_annotations();
      child->set_type(PendrixAnnotation::LSTM);
      child->set_score(support->score());
      *child->mutable_entity_annotation() = *support;
    }
    candidate.mutable_entity_annotation()->Swap(&entity);
    candidates.push_back(std::move(candidate));
  }

  // Longest first, so a mention is weighed against the longer ones containing it; equal
  // lengths keep the entity annotator's order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const PendrixAnnotation& a, const PendrixAnnotation& b) {
                     const EntityAnnotation& x = a.entity_annotation();
                     const EntityAnnotation& y = b.entity_annotation();
                     const int64_t x_words = Length(x.token_range());
                     const int64_t y_words = Length(y.token_range());
                     if (x_words != y_words) return x_words > y_words;
                     return Length(x.byte_range()) > Length(y.byte_range());
                   });

  const ZephylAnnotatorParams& zephyl = params_.zephyl_params();
  const std::function<bool(const EntityAnnotation&)> inside_url = SkipAnnotationsInURLs(text);
  const size_t first_kept = annotations->size();
  for (PendrixAnnotation& candidate : candidates) {
    if (candidate.score() < zephyl.min_score()) continue;
    const EntityAnnotation& entity = candidate.entity_annotation();
    if (inside_url(entity)) continue;
    // A mention inside a kept one of the same collection must beat it by the margin, on the
    // entity annotator's own scores. Inside means in its words and in its bytes: words are cut
    // at spaces only, so "Paris/London" is one word holding two finds side by side, neither
    // inside the other.
    bool nested = false;
    for (size_t k = first_kept; k < annotations->size() && !nested; ++k) {
      const EntityAnnotation& kept = (*annotations)[k].entity_annotation();
      nested = kept.token_range().begin() <= entity.token_range().begin() &&
               entity.token_range().end() <= kept.token_range().end() &&
               kept.byte_range().begin() <= entity.byte_range().begin() &&
               entity.byte_range().end() <= kept.byte_range().end() &&
               ShareCollection(kept, entity) &&
               entity.score() - kept.score() < zephyl.nested_score_margin();
    }
    if (!nested) annotations->push_back(std::move(candidate));
  }
}

void Pendrix::AddMessageAnnotations(const std::string& text,
                                    std::vector<PendrixAnnotation>* annotations) {
  if (!params_.has_emotion_params()) return;
  CHECK(emotion_annotator_ != nullptr);
  std::vector<PendrixAnnotation> emotions = emotion_annotator_->Annotate(text);
  std::move(emotions.begin(), emotions.end(), std::back_inserter(*annotations));
}

void Pendrix::AddOutsideURLs(const std::string& text, std::vector<EntityAnnotation> found,
                             PendrixAnnotation::Type type,
                             std::vector<PendrixAnnotation>* annotations) {
  if (found.empty()) return;  // the URL search is only needed for something to drop
  const std::function<bool(const EntityAnnotation&)> inside_url = SkipAnnotationsInURLs(text);
  for (EntityAnnotation& annotation : found) {
    if (inside_url(annotation)) continue;
    PendrixAnnotation wrapped;
    wrapped.set_type(type);
    wrapped.set_score(annotation.score());
    wrapped.mutable_entity_annotation()->Swap(&annotation);
    annotations->push_back(std::move(wrapped));
  }
}

std::function<bool(const EntityAnnotation&)> Pendrix::SkipAnnotationsInURLs(
    const std::string& text) {
  // The URL annotator's matches come left to right and never overlap, so the only URL that
  // can contain an annotation is the last one beginning at or before it: one binary search
  // per annotation rather than a pass over every URL of a long text.
  std::vector<std::pair<int32_t, int32_t>> urls;
  for (const EntityAnnotation& url : url_annotator_->Annotate(text)) {
    urls.emplace_back(url.byte_range().begin(), url.byte_range().end());
  }
  return [urls = std::move(urls)](const EntityAnnotation& annotation) {
    const int32_t begin = annotation.byte_range().begin();
    const int32_t end = annotation.byte_range().end();
    auto after = std::upper_bound(
        urls.begin(), urls.end(), begin,
        [](int32_t value, const std::pair<int32_t, int32_t>& url) { return value < url.first; });
    if (after == urls.begin()) return false;
    return end <= std::prev(after)->second;
  };
}

GetQueriesResponse Pendrix::GetQueriesFromAnnotations(const std::string& text,
                                                      std::vector<PendrixAnnotation> annotations) {
  ScoredQuerySet queries = query_scorer_->GenerateQueries(text, annotations);
  GetQueriesResponse response;
  response.mutable_scored_queries()->Swap(queries.mutable_queries());
  response.mutable_annotations()->Reserve(static_cast<int>(annotations.size()));
  for (PendrixAnnotation& annotation : annotations) response.add_annotations()->Swap(&annotation);
  return response;
}

}  // namespace messaging
}  // namespace lumenta_vexil
