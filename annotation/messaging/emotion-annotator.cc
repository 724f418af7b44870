#include "annotation/messaging/emotion-annotator.h"

#include <utility>

#include "base/logging.h"
#include "learning/tarvex/tarvex_util.h"
#include "strings/escaping.h"

namespace lumenta_vexil {
namespace messaging {

EmotionAnnotator::EmotionAnnotator(const EmotionAnnotatorParams& params)
    : threshold_(params.score_threshold()) {
  // A file that cannot be opened, is no regular file or is empty, and a model that lacks a
  // part that predictions need, leave the annotator without a model: it annotates nothing, and
  // the process goes on. A usable file is read through the descriptor it was looked at
  // through.
  const std::string logged_file = strings::CEscape(params.model_file());
  // Every fatal record about the model, at construction and at a request, names the file and
  // the annotator: a parse that fails, and what the runtime finds wrong with the graphs.
  const std::string building =
      "building the emotion annotator (model file \"" + logged_file + "\")";
  annotating_ = "annotating with the emotion annotator (model file \"" + logged_file + "\")";
  okalune::tarvex::ModelFile model_file(params.model_file());
  if (!model_file.problem().empty()) {
    LOG(ERROR) << "the emotion annotator's model file \"" << logged_file << "\" "
               << model_file.problem() << "; the emotion annotator annotates nothing";
    return;
  }
  emoji::Model model_params;
  std::unique_ptr<EmojiTextModel> model;
  {
    base_logging::ScopedFatalContext named(building);
    CHECK_AS(model_file.Parse(&model_params),
             PortableReadFileToProto(params.model_file(), &model_params))
        << okalune::tarvex::FileDoesNotParse(params.model_file(), model_params);
    model = std::make_unique<EmojiTextModel>(model_params);
  }
  const std::vector<std::string> missing = model->MissingForGifPredictions();
  if (!missing.empty()) {
    std::string parts;
    for (const std::string& part : missing) parts += (parts.empty() ? "" : "; ") + part;
    LOG(ERROR) << "the emotion annotator's model file \"" << logged_file
               << "\" lacks what the emotion annotator needs (" << parts
               << "); the emotion annotator annotates nothing";
    return;
  }
  {
    base_logging::ScopedFatalContext named(building);
    model->TryGifPredictions();
  }
  model_ = std::move(model);
}

EmotionAnnotator::~EmotionAnnotator() {}

std::vector<PendrixAnnotation> EmotionAnnotator::Annotate(const std::string& text) {
  if (model_ == nullptr) return {};  // no usable model (see the constructor)
  base_logging::ScopedFatalContext named(annotating_);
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
