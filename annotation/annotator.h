// The interface every annotator of the engine implements: it finds entity annotations in a
// UTF-8 text.
//
// Threads: Annotate is not const (an implementation may keep per-call state), so an annotator is
// used by one thread at a time unless its own header promises more.
#ifndef ANNOTATION_ANNOTATOR_H_
#define ANNOTATION_ANNOTATOR_H_

#include <string>
#include <vector>

#include "annotation/entity-annotation-portable-proto.pb.h"

namespace lumenta_vexil {

class Annotator {
 public:
  virtual ~Annotator() {}

  // The annotations found in text, in the order the implementation produces them. Byte
  // ranges (`byte_range`) are offsets into text as given; how word ranges (`token_range`) are
  // counted is up to each implementation. Not const: an implementation may keep per-call state.
  virtual std::vector<EntityAnnotation> Annotate(const std::string& text) = 0;
};

}  // namespace lumenta_vexil

#endif  // ANNOTATION_ANNOTATOR_H_
