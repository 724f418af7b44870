// Pendrix: the conversation query engine behind one Java handle. Built once from an
// AnnotatorParams configuration, it annotates each request text, drops annotations that lie
// inside a URL, and returns the query scorer's queries together with the annotations.
#ifndef ANNOTATION_MESSAGING_PENDRIX_H_
#define ANNOTATION_MESSAGING_PENDRIX_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "annotation/messaging/annotator.h"
#include "annotation/messaging/pendrix-annotation-portable-proto.pb.h"
#include "annotation/messaging/pendrix-params-portable-proto.pb.h"
#include "annotation/messaging/pendrix-protos.pb.h"
#include "annotation/messaging/query-scorer.h"
#include "annotation/messaging/re-annotator.h"

namespace lumenta_vexil {
namespace messaging {

class Pendrix {
 public:
  // Builds the query scorer from fields 2 (rules) and 1 (constants), the URL annotator, one
  // regular-expression annotator per entry of field 6, in order, and, when field 4 is
  // present, the entity annotator over the tables of its slices. Ends the process with a
  // fatal check when field 6 holds a value other than FLIGHT_NUMBER, when field 4 asks for
  // LSTM boosting (its field 5, 9 or 7 above 0) without LSTM parameters (field 5), when a
  // collection id is 2147483647 or more, when an entity table cannot be opened, when no
  // annotator besides the URL annotator is configured, and when the configuration asks for
  // the LSTM (field 5) or emotion (field 7) annotator, which this build does not contain yet.
  explicit Pendrix(const AnnotatorParams& params);

  // An engine with the given annotators instead of those the configuration names: the query
  // scorer and the URL annotator come from params, one regular-expression annotator per
  // entry of regexp_annotators (field 6 of params is not read), and the engine takes
  // ownership of entity_annotator and lstm_annotator, either of which may be null. Which
  // entity stage a request runs still follows fields 4 and 5 of params. Fatal when there is
  // no annotator besides the URL annotator.
  Pendrix(const AnnotatorParams& params,
          std::vector<AnnotatorParams_RegexpAnnotator> regexp_annotators,
          Annotator* entity_annotator, Annotator* lstm_annotator);
  ~Pendrix();

  Pendrix(const Pendrix&) = delete;
  Pendrix& operator=(const Pendrix&) = delete;

  // The queries for the request's text (field 1) and the annotations kept: those of the
  // regular-expression annotators, in annotator order, minus those inside a URL. One
  // request at a time per engine.
  GetQueriesResponse GetQueries(const GetQueriesRequest& request);

  // A predicate, true for an annotation whose byte range (field 5; absent reads [0, 0))
  // lies within the byte range of one of the URLs in text; an annotation that only overlaps
  // a URL is kept. Runs the URL annotator once; the predicate owns its copy of the URLs.
  std::function<bool(const EntityAnnotation&)> SkipAnnotationsInURLs(const std::string& text);

  // The entity model slices of the configuration (field 1 of field 4), in order; empty
  // without field 4.
  std::vector<std::string> GetSlices() const;

 private:
  // Builds the entity annotator from field 4: its options take the minimum score (field 3),
  // the slices (field 1), the mini-model switch (field 4) and the collection names of field 3
  // of the configuration, indexed by collection id; every candidate is returned, and a short
  // token after an apostrophe or a full stop is joined to the one before it.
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
