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
  // Builds the query scorer from fields 2 (rules) and 1 (constants), the URL annotator, and
  // one regular-expression annotator per entry of field 6, in order. Ends the process with
  // a fatal check when field 6 holds a value other than FLIGHT_NUMBER, when no annotator
  // besides the URL annotator is configured, and when the configuration asks for the entity
  // (field 4), LSTM (field 5) or emotion (field 7) annotator, which this build does not
  // contain yet.
  explicit Pendrix(const AnnotatorParams& params);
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

 private:
  // Appends a regular-expression annotator of the type; fatal for any type but
  // FLIGHT_NUMBER.
  void AddREAnnotator(AnnotatorParams_RegexpAnnotator type);

  // Runs each regular-expression annotator over text and appends what it finds outside URLs,
  // as annotations of type REGEXP scored with the annotation's own score.
  void AddEntityAnnotationsFromREAnnotators(const std::string& text,
                                            std::vector<PendrixAnnotation>* annotations);

  // The scorer's queries for text and annotations, followed by a copy of every annotation.
  GetQueriesResponse GetQueriesFromAnnotations(
      const std::string& text, const std::vector<PendrixAnnotation>& annotations);


  AnnotatorParams params_;
  // The entity-stage annotators. Always null here: the constructor refuses configurations
  // that would need them.
  std::unique_ptr<Annotator> lstm_annotator_;
  std::unique_ptr<Annotator> zephyl_annotator_;
  std::vector<std::unique_ptr<REAnnotator>> re_annotators_;
  std::unique_ptr<QueryScorer> query_scorer_;
  std::unique_ptr<URLAnnotator> url_annotator_;
};

}  // namespace messaging
}  // namespace lumenta_vexil

#endif  // ANNOTATION_MESSAGING_PENDRIX_H_
