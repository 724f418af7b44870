#include "annotation/messaging/emotion-annotator.h"

#include "base/logging.h"
#include "learning/tarvex/tarvex_util.h"
#include "strings/escaping.h"

namespace lumenta_vexil {
namespace messaging {

EmotionAnnotator::EmotionAnnotator(const EmotionAnnotatorParams& params)
    : threshold_(params.score_threshold()) {
  emoji::Model model_params;
  // A file that cannot be opened, is no regular file or is empty leaves the model empty: it
  // has no graph to run and predicts nothing, and the process goes on. A usable file is read
  // through the descriptor it was looked at through.
  okalune::tarvex::ModelFile model_file(params.model_file());
  if (model_file.problem().empty()) {
    CHECK_AS(model_file.Parse(&model_params),
             PortableReadFileToProto(params.model_file(), &model_params))
        << okalune::tarvex::FileDoesNotParse(params.model_file(), model_params);
  } else {
    LOG(ERROR) << "the emotion annotator's model file \"" << strings::CEscape(params.model_file())
               << "\" " << model_file.problem() << "; the emotion annotator annotates nothing";
  }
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
