#include "annotation/messaging/emotion-annotator.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/logging.h"
#include "learning/tarvex/tarvex_util.h"

namespace lumenta_vexil {
namespace messaging {

using okalune::tarvex::PortableReadFileToProto;

EmotionAnnotator::EmotionAnnotator(const EmotionAnnotatorParams& params)
    : threshold_(params.score_threshold()) {
  // The model reader takes a file that cannot be opened for an empty message; the annotator
  // refuses it when it is built rather than answer every text with nothing.
  const int fd = open(params.model_file().c_str(), O_RDONLY | O_CLOEXEC);
  CHECK(fd >= 0) << "cannot open the emotion annotator's model file \"" << params.model_file()
                 << "\"";
  close(fd);
  emoji::Model model_params;
  CHECK(PortableReadFileToProto(params.model_file(), &model_params));
  CHECK(model_params.ByteSizeLong() > 0)
      << "the emotion annotator's model file \"" << params.model_file() << "\" is empty";
  model_ = std::make_unique<EmojiTextModel>(model_params);
}

EmotionAnnotator::~EmotionAnnotator() {}

std::vector<PendrixAnnotation> EmotionAnnotator::Annotate(const std::string& text) {
  const emoji::GifPredictionSet predictions = model_->GifPredictions(text);
  std::vector<PendrixAnnotation> annotations;
  for (const emoji::GifPrediction& prediction : predictions.predictions()) {
    // Highest score first: the first one below the threshold ends the list.
    if (prediction.score() < threshold_) break;
    PendrixAnnotation& annotation = annotations.emplace_back();
    annotation.set_type(PendrixAnnotation::EMOTION);
    annotation.set_score(prediction.score());
    annotation.mutable_emotion_annotation()->set_gif_category(prediction.category().name());
  }
  return annotations;
}

}  // namespace messaging
}  // namespace lumenta_vexil
