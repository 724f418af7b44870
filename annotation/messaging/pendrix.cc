#include "annotation/messaging/pendrix.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "base/logging.h"

namespace lumenta_vexil {
namespace messaging {

Pendrix::Pendrix(const AnnotatorParams& params) : params_(params) {
  query_scorer_.reset(new QueryScorer(params_.query_rule_set(), params_.query_scorer_params()));
  url_annotator_.reset(new URLAnnotator());
  for (int i = 0; i < params_.regexp_annotators_size(); ++i) {
    AddREAnnotator(params_.regexp_annotators(i));
  }
  // Refused clearly rather than built as annotators that find nothing.
  CHECK(!params_.has_zephyl_params()) << "the entity annotator is not available in this build";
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

Pendrix::~Pendrix() {}

void Pendrix::AddREAnnotator(AnnotatorParams_RegexpAnnotator type) {
  if (type != AnnotatorParams::FLIGHT_NUMBER) {
    LOG(FATAL) << "regexp annotator type must be a value in the RegexpAnnotator enum";
  }
  re_annotators_.emplace_back(new FlightNumberAnnotator());
}

GetQueriesResponse Pendrix::GetQueries(const GetQueriesRequest& request) {
  const std::string& text = request.text();
  std::vector<PendrixAnnotation> annotations;
  // The entity stage and the message stage add nothing: the constructor refuses the
  // configurations (fields 4, 5 and 7) that would run them.
  AddEntityAnnotationsFromREAnnotators(text, &annotations);
  return GetQueriesFromAnnotations(text, annotations);
}

void Pendrix::AddEntityAnnotationsFromREAnnotators(const std::string& text,
                                                   std::vector<PendrixAnnotation>* annotations) {
  for (const std::unique_ptr<REAnnotator>& annotator : re_annotators_) {
    const std::vector<EntityAnnotation> found = annotator->Annotate(text);
    const std::function<bool(const EntityAnnotation&)> inside_url = SkipAnnotationsInURLs(text);
    for (const EntityAnnotation& annotation : found) {
      if (inside_url(annotation)) continue;
      PendrixAnnotation wrapped;
      wrapped.set_type(PendrixAnnotation::REGEXP);
      wrapped.set_score(annotation.score());
      *wrapped.mutable_entity_annotation() = annotation;
      annotations->push_back(std::move(wrapped));
    }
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

GetQueriesResponse Pendrix::GetQueriesFromAnnotations(
    const std::string& text, const std::vector<PendrixAnnotation>& annotations) {
  ScoredQuerySet queries = query_scorer_->GenerateQueries(text, annotations);
  GetQueriesResponse response;
  response.mutable_scored_queries()->Swap(queries.mutable_queries());
  for (const PendrixAnnotation& annotation : annotations) *response.add_annotations() = annotation;
  return response;
}

}  // namespace messaging
}  // namespace lumenta_vexil
