// EmotionAnnotator: scores a whole chat message against the GIF categories of the emoji model
// and reports every category whose score reaches its threshold as a message-level emotion
// annotation.
//
// Threads: used by one thread at a time (see emoji-text-model.h).
#ifndef ANNOTATION_MESSAGING_EMOTION_ANNOTATOR_H_
#define ANNOTATION_MESSAGING_EMOTION_ANNOTATOR_H_

#include <memory>
#include <string>
#include <vector>

#include "annotation/messaging/emoji-text-model.h"
#include "annotation/messaging/pendrix-annotation-portable-proto.pb.h"
#include "annotation/messaging/pendrix-params-portable-proto.pb.h"

namespace lumenta_vexil {
namespace messaging {

// Not an Annotator: its results are PendrixAnnotations, not entity annotations.
class EmotionAnnotator {
 public:
  // Reads the emoji model file (params.model_file) and builds the model. A file that cannot
  // be opened, is no regular file (opening never waits: a FIFO is refused) or is empty, and a
  // model that lacks a part its GIF predictions need (EmojiTextModel::MissingForGifPredictions:
  // byte embeddings, a text encoder graph and a GIF classifier graph each with one input and
  // an output, GIF categories), get one ERROR record naming the file (C-escaped) and what is
  // wrong; the annotator then has no model and annotates nothing. Fatal when the bytes of the
  // file are not one whole emoji Model (the record names the file and the message type). The
  // file is opened once: the parse reads what was looked at.
  //
  // The graphs' own checks are fatal here too, not at a request: those of ComputeGraph for the
  // three graphs, and for a model that has all its GIF predictions need, those of the text
  // encoder's and GIF classifier's operators on each length of byte embedding
  // (EmojiTextModel::TryGifPredictions): an unknown operator type, a weight of the wrong
  // shape, an embedding whose length the encoder does not take. The records written here and
  // in Annotate about the file's bytes and the graphs (a parse that fails, the runtime's fatal
  // checks, and the ERROR records that say which weights a graph lacks) end with "; while
  // building" (or "annotating with") " the emotion annotator (model file \"<file>\")", the
  // file C-escaped; those of a trial add ", trying the model on the embedding of byte
  // \"<byte>\" (<n> values)".
  explicit EmotionAnnotator(const EmotionAnnotatorParams& params);
  virtual ~EmotionAnnotator();

  EmotionAnnotator(const EmotionAnnotator&) = delete;
  EmotionAnnotator& operator=(const EmotionAnnotator&) = delete;

  // One EMOTION annotation (score, GIF category name) for each GIF prediction of the model
  // (with the model's own GIF threshold) whose score is at least params.score_threshold,
  // highest score first.
  virtual std::vector<PendrixAnnotation> Annotate(const std::string& text);

 private:
  std::unique_ptr<EmojiTextModel> model_;  // null without a usable model
  // What every fatal record written during Annotate ends with: the file and the annotator.
  std::string annotating_;
  float threshold_;
};

}  // namespace messaging
}  // namespace lumenta_vexil

#endif  // ANNOTATION_MESSAGING_EMOTION_ANNOTATOR_H_
