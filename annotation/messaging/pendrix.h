// Pendrix: the conversation query engine behind one Java handle. Built once from an
// AnnotatorParams configuration, it annotates each request text, drops annotations that lie
// inside a URL, and returns the query scorer's queries together with the annotations.
//
// Threads: an engine is used by one thread at a time (one request at a time), as its annotators
// are; the Java handle carries the same rule.
#ifndef ANNOTATION_MESSAGING_PENDRIX_H_
#define ANNOTATION_MESSAGING_PENDRIX_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "annotation/annotator.h"
#include "annotation/messaging/emotion-annotator.h"
#include "annotation/messaging/pendrix-annotation-portable-proto.pb.h"
#include "annotation/messaging/pendrix-params-portable-proto.pb.h"
#include "annotation/messaging/pendrix-protos.pb.h"
#include "annotation/messaging/query-scorer.h"
#include "annotation/messaging/re-annotator.h"

namespace lumenta_vexil {
namespace messaging {

class Pendrix {
 public:
  // Builds the query scorer from query_rule_set and query_scorer_params, the URL annotator,
  // one regular-expression annotator per entry of regexp_annotators, in order, the entity
  // annotator over the tables of zephyl_params' slices when zephyl_params is present, the
  // LSTM annotator from lstm_params (with the collections of collection_config) when
  // lstm_params is present, and the emotion annotator from emotion_params when that is
  // present. Ends the process with a fatal check when regexp_annotators holds a value other
  // than FLIGHT_NUMBER, when zephyl_params asks for LSTM boosting (lstm_boost_score,
  // lstm_overlap_boost_score or lstm_exact_match_boost_score above 0) without lstm_params,
  // when one of those boosts is infinite, when query_scorer_params' collection_term_score,
  // triggering_phrase_score or gif_query_score is not a finite number (any of these would
  // make scores infinite or NaN), when its min_query_score or zephyl_params' min_score is NaN
  // (a bar that would let everything through; an infinite one is taken), when a collection id
  // is 2147483647 or more, when an entity table cannot be opened, when the bytes of an LSTM or
  // emoji model file do not parse or its graph does not fit (see the LstmAnnotator and
  // EmotionAnnotator constructors; a model file that cannot be opened or is empty only
  // silences its annotator), and when no annotator besides the URL annotator is configured.
  explicit Pendrix(const AnnotatorParams& params);

  // An engine with the given annotators instead of those the configuration names: the query
  // scorer and the URL annotator come from params, one regular-expression annotator per
  // entry of regexp_annotators (params.regexp_annotators is not read), and the engine takes
  // ownership of entity_annotator, lstm_annotator and emotion_annotator, any of which may be
  // null. Which stages a request runs still follows params.zephyl_params,
  // params.lstm_params and params.emotion_params, and a stage whose annotator is missing ends
  // the process when a request runs it. Fatal when there is no annotator besides the URL
  // annotator, and for the boosts and scores that are not finite, as above.
  Pendrix(const AnnotatorParams& params,
          std::vector<AnnotatorParams_RegexpAnnotator> regexp_annotators,
          Annotator* entity_annotator, Annotator* lstm_annotator,
          EmotionAnnotator* emotion_annotator);
  ~Pendrix();

  Pendrix(const Pendrix&) = delete;
  Pendrix& operator=(const Pendrix&) = delete;

  // The queries for the request's text and the annotations kept, minus those inside a URL:
  // first those of the entity stage (with zephyl_params, the entity annotator's, merged with
  // the LSTM annotator's when one of the three LSTM boosts is above 0; else, with
  // lstm_params, the LSTM annotator's), then those of the regular-expression annotators, in
  // annotator order; last, with emotion_params, the emotion annotator's message-level
  // annotations. One request at a time per engine.
  GetQueriesResponse GetQueries(const GetQueriesRequest& request);

  // A predicate, true for an annotation whose byte_range (absent reads [0, 0))
  // lies within the byte range of one of the URLs in text; an annotation that only overlaps
  // a URL is kept. Runs the URL annotator once; the predicate owns its copy of the URLs.
  std::function<bool(const EntityAnnotation&)> SkipAnnotationsInURLs(const std::string& text);

  // The entity model slices of the configuration (zephyl_params.slices), in order; empty
  // without zephyl_params.
  std::vector<std::string> GetSlices() const;

 private:
  // Builds the entity annotator from zephyl_params: its options take min_score, the slices,
  // use_compact_tables and the names of the configuration's collection_config, indexed by
  // collection id; every candidate is returned, and a short token after an apostrophe or a
  // full stop is joined to the one before it.
  void AddZephylAnnotator(const ZephylAnnotatorParams& params);

  // Builds the LSTM annotator from params and the configuration's collection_config (fatal as
  // the LstmAnnotator constructor says).
  void AddLSTMAnnotator(const LstmAnnotatorParams& params);

  // Builds the emotion annotator from params (fatal as the EmotionAnnotator constructor
  // says).
  void AddEmotionAnnotator(const EmotionAnnotatorParams& params);

  // Appends the emotion annotator's annotations of text, in its order, when the
  // configuration has emotion_params; nothing otherwise. Fatal when the configuration has
  // emotion_params and the emotion annotator is not set.
  void AddMessageAnnotations(const std::string& text, std::vector<PendrixAnnotation>* annotations);

  // Run the entity (or LSTM) annotator over text and append what it finds outside URLs, as
  // annotations of type ENTITY (LSTM) scored with the annotation's own score. Fatal when
  // that annotator is not set.
  void AddEntityAnnotationsFromZephyl(const std::string& text,
                                      std::vector<PendrixAnnotation>* annotations);
  void AddEntityAnnotationsFromLSTM(const std::string& text,
                                    std::vector<PendrixAnnotation>* annotations);

  // Runs the entity annotator over text and, when it has more than two tagger tokens, the LSTM
  // annotator; boosts each entity annotation by the LSTM annotation that agrees with it best
  // (GetAnnotationBoost), which then supports it as a child of type LSTM; and appends the
  // candidates, longest word range first (then longest byte range, then in the entity
  // annotator's order), that reach zephyl_params.min_score with their boost, lie outside
  // every URL and are not nested (within both its word range and its byte range) in a
  // candidate kept before them that shares a collection, unless their entity score beats
  // that one's by nested_score_margin. Fatal when the LSTM or the entity annotator is not
  // set.
  void AddEntityAnnotationsFromLSTMBoosting(const std::string& text,
                                            std::vector<PendrixAnnotation>* annotations);

  // The boost lstm gives entity: 0 when entity's text (its byte range of text) is one word
  // and entity is in a person collection; else lstm_exact_match_boost_score for the same
  // word range and a shared collection, lstm_overlap_boost_score for overlapping word ranges
  // and a shared collection, lstm_boost_score for the same word range alone, otherwise 0.
  float GetAnnotationBoost(const std::string& text, const EntityAnnotation& entity,
                           const EntityAnnotation& lstm) const;

  // Appends found to annotations as the type, dropping those inside a URL of text.
  void AddOutsideURLs(const std::string& text, std::vector<EntityAnnotation> found,
                      PendrixAnnotation::Type type, std::vector<PendrixAnnotation>* annotations);

  // Appends a regular-expression annotator of the type; fatal for any type but
  // FLIGHT_NUMBER.
  void AddREAnnotator(AnnotatorParams_RegexpAnnotator type);

  // Runs each regular-expression annotator over text and appends what it finds outside URLs,
  // as annotations of type REGEXP scored with the annotation's own score.
  void AddEntityAnnotationsFromREAnnotators(const std::string& text,
                                            std::vector<PendrixAnnotation>* annotations);

  // The scorer's queries for text and annotations, followed by every annotation (moved into
  // the response).
  GetQueriesResponse GetQueriesFromAnnotations(const std::string& text,
                                               std::vector<PendrixAnnotation> annotations);

  // The configuration without its rule set, which the query scorer holds.
  AnnotatorParams params_;
  // The entity-stage and message-stage annotators; null unless configured (or injected).
  std::unique_ptr<Annotator> lstm_annotator_;
  std::unique_ptr<Annotator> zephyl_annotator_;
  std::unique_ptr<EmotionAnnotator> emotion_annotator_;
  std::vector<std::unique_ptr<REAnnotator>> re_annotators_;
  std::unique_ptr<QueryScorer> query_scorer_;
  std::unique_ptr<URLAnnotator> url_annotator_;
};

}  // namespace messaging
}  // namespace lumenta_vexil

#endif  // ANNOTATION_MESSAGING_PENDRIX_H_
