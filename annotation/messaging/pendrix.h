// Pendrix: the conversation query engine behind one Java handle. Built once from an
// AnnotatorParams configuration, it annotates each request text, drops annotations that lie
// inside a URL, and returns the query scorer's queries together with the annotations.
#ifndef ANNOTATION_MESSAGING_PENDRIX_H_
#define ANNOTATION_MESSAGING_PENDRIX_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "annotation/annotator.h"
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
  // one regular-expression annotator per entry of regexp_annotators, in order, and, when
  // zephyl_params is present, the entity annotator over the tables of its slices. Ends the
  // process with a fatal check when regexp_annotators holds a value other than FLIGHT_NUMBER,
  // when zephyl_params asks for LSTM boosting (lstm_boost_score, lstm_overlap_boost_score or
  // lstm_exact_match_boost_score above 0) without lstm_params, when a collection id is
  // 2147483647 or more, when an entity table cannot be opened, when no annotator besides the
  // URL annotator is configured, and when the configuration asks for the LSTM (lstm_params)
  // or emotion (emotion_params) annotator, which this build does not contain yet.
  explicit Pendrix(const AnnotatorParams& params);

  // An engine with the given annotators instead of those the configuration names: the query
  // scorer and the URL annotator come from params, one regular-expression annotator per
  // entry of regexp_annotators (params.regexp_annotators is not read), and the engine takes
  // ownership of entity_annotator and lstm_annotator, either of which may be null. Which
  // entity stage a request runs still follows params.zephyl_params and params.lstm_params.
  // Fatal when there is no annotator besides the URL annotator.
  Pendrix(const AnnotatorParams& params,
          std::vector<AnnotatorParams_RegexpAnnotator> regexp_annotators,
          Annotator* entity_annotator, Annotator* lstm_annotator);
  ~Pendrix();

  Pendrix(const Pendrix&) = delete;
  Pendrix& operator=(const Pendrix&) = delete;

  // The queries for the request's text and the annotations kept: those of the
  // regular-expression annotators, in annotator order, minus those inside a URL. One
  // request at a time per engine.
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

  // Run the entity (or LSTM) annotator over text and append what it finds outside URLs, as
  // annotations of type ENTITY (LSTM) scored with the annotation's own score. Fatal when
  // that annotator is not set.
  void AddEntityAnnotationsFromZephyl(const std::string& text,
                                      std::vector<PendrixAnnotation>* annotations);
  void AddEntityAnnotationsFromLSTM(const std::string& text,
                                    std::vector<PendrixAnnotation>* annotations);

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
  // The entity-stage annotators; null unless configured (or injected).
  std::unique_ptr<Annotator> lstm_annotator_;
  std::unique_ptr<Annotator> zephyl_annotator_;
  std::vector<std::unique_ptr<REAnnotator>> re_annotators_;
  std::unique_ptr<QueryScorer> query_scorer_;
  std::unique_ptr<URLAnnotator> url_annotator_;
};

}  // namespace messaging
}  // namespace lumenta_vexil

#endif  // ANNOTATION_MESSAGING_PENDRIX_H_
