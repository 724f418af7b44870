#include "annotation/messaging/pendrix.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

#include "annotation/zephyl/entity-annotator-options_portable_proto.pb.h"
#include "annotation/zephyl/entity-annotator.h"
#include "base/logging.h"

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

}  // namespace

Pendrix::Pendrix(const AnnotatorParams& params) : params_(WithoutRules(params)) {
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
  // Refused clearly rather than built as annotators that find nothing.
  CHECK(!params_.has_lstm_params()) << "the LSTM annotator is not available in this build";
  CHECK(!params_.has_emotion_params()) << "the emotion annotator is not available in this build";
  // With the emotion annotator refused above, its member would always be null here; the
  // record keeps the full condition of the engine's invariant.
  if (re_annotators_.empty() && lstm_annotator_ == nullptr && zephyl_annotator_ == nullptr) {
    LOG(FATAL) << "Check failed: !re_annotators_.empty() || lstm_annotator_ != nullptr || "
                  "zephyl_annotator_ != nullptr || emotion_annotator_ != nullptr "
               << "at least one annotator must be initialized";
  }
}

Pendrix::Pendrix(const AnnotatorParams& params,
                 std::vector<AnnotatorParams_RegexpAnnotator> regexp_annotators,
                 Annotator* entity_annotator, Annotator* lstm_annotator)
    : params_(WithoutRules(params)) {
  query_scorer_.reset(new QueryScorer(params.query_rule_set(), params_.query_scorer_params()));
  url_annotator_.reset(new URLAnnotator());
  for (AnnotatorParams_RegexpAnnotator type : regexp_annotators) AddREAnnotator(type);
  zephyl_annotator_.reset(entity_annotator);
  lstm_annotator_.reset(lstm_annotator);
  if (re_annotators_.empty() && lstm_annotator_ == nullptr && zephyl_annotator_ == nullptr) {
    LOG(FATAL) << "Check failed: !re_annotators_.empty() || lstm_annotator_ != nullptr || "
                  "zephyl_annotator_ != nullptr || emotion_annotator != nullptr "
               << "at least one annotator must be initialized";
  }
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

void Pendrix::AddREAnnotator(AnnotatorParams_RegexpAnnotator type) {
  if (type != AnnotatorParams::FLIGHT_NUMBER) {
    LOG(FATAL) << "regexp annotator type must be a value in the RegexpAnnotator enum";
  }
  re_annotators_.emplace_back(new FlightNumberAnnotator());
}

GetQueriesResponse Pendrix::GetQueries(const GetQueriesRequest& request) {
  const std::string& text = request.text();
  std::vector<PendrixAnnotation> annotations;
  // Entity stage: which annotators run follows the configuration, not the annotators set.
  if (params_.has_zephyl_params()) {
    const ZephylAnnotatorParams& zephyl = params_.zephyl_params();
    if (zephyl.lstm_boost_score() > 0.0f || zephyl.lstm_overlap_boost_score() > 0.0f ||
        zephyl.lstm_exact_match_boost_score() > 0.0f) {
      LOG(FATAL) << "boosting entity annotations by LSTM annotations is not available in this "
                    "build";
    }
    AddEntityAnnotationsFromZephyl(text, &annotations);
  } else if (params_.has_lstm_params()) {
    AddEntityAnnotationsFromLSTM(text, &annotations);
  }
  AddEntityAnnotationsFromREAnnotators(text, &annotations);
  // The message stage adds nothing: the constructor refuses the configuration (field 7) that
  // would run it.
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
