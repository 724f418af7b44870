// Emoji model files built into an emotion annotator, which then annotates a few fixed texts
// and one fuzzed text; the emoji side of the model predicts the same texts. Input: one byte n,
// then n bytes of text (fewer when the input ends), then the model file's bytes.
//
// Fuzzed here is what the emoji model does with a file: its thresholds and minimum length,
// embeddings of any key and length (repeated, empty, missing), category lists of any length
// against classifiers of any output size, and graphs that are empty, cut or shaped unlike the
// model's parts expect, and the empty file. A model that lacks a part the GIF predictions need
// leaves the annotator without a model: it must annotate nothing. Bytes that are not one whole
// model (protobuf's ParseFromArray refuses them: a 0 tag or an end-group tag does not end a
// model) must be refused by the annotator's fatal check: one such input in eight runs in a
// child process to see it abort. The graphs' own refusals and the operators' are the runtime's
// (see compute_graph_fuzzer and tensor_op_fuzzer): every operator is replaced by a harness operator
// that takes any shapes, and a graph the runtime would refuse to build is replaced by an
// empty one.

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "annotation/messaging/emoji-text-model.h"
#include "annotation/messaging/emotion-annotator.h"
#include "fuzz/tarvex_fuzz_support.h"
#include "learning/tarvex/registry.h"
#include "learning/tarvex/tarvex.pb.h"
#include "util/testing/scratch_dir.h"

namespace {

using lumenta_vexil::messaging::EmojiTextModel;
using lumenta_vexil::messaging::EmotionAnnotator;
using lumenta_vexil::messaging::PendrixAnnotation;
using okalune::tarvex::ComputeGraphProto;
using okalune::tarvex::TensorProto;

TARVEX_REGISTER_TENSOR_OP(lumenta_fuzz::kPassThroughOp,
                          okalune::tarvex::NewTensorOp<lumenta_fuzz::PassThroughOp>);

// Whether the runtime builds the graph (GraphReference), a context of it runs (recurrent
// states take their batch from an input), and its states are small enough to run quickly.
bool Buildable(const ComputeGraphProto& g) {
  if (lumenta_fuzz::GraphReference(g) != 1) return false;
  if (g.rnn_init_states_size() > 0 && g.input_size() == 0) return false;
  for (const TensorProto& s : g.rnn_init_states()) {
    if (lumenta_fuzz::FloatCount(1, s.height(), s.width(), s.depth()) > (1 << 16)) return false;
  }
  return true;
}

// The graph as the model would read it (a damaged field gives what parsed), with harness
// operators, or no graph when the runtime would refuse it.
std::string Harnessed(const std::string& bytes) {
  ComputeGraphProto graph;
  (void)graph.ParseFromString(bytes);
  for (auto& op : *graph.mutable_ops()) op.set_type(lumenta_fuzz::kPassThroughOp);
  return Buildable(graph) ? graph.SerializeAsString() : std::string();
}

void CheckAnnotations(const std::vector<PendrixAnnotation>& annotations,
                      const lumenta_vexil::emoji::Model& model, float threshold) {
  std::set<std::string> names;
  for (const auto& category : model.gif_set().categories()) names.insert(category.name());
  for (size_t i = 0; i < annotations.size(); ++i) {
    const PendrixAnnotation& a = annotations[i];
    if (a.type() != PendrixAnnotation::EMOTION || !a.has_emotion_annotation()) abort();
    if (!(a.score() >= threshold) || !(a.score() >= model.params().gif_threshold())) abort();
    if (!names.count(a.emotion_annotation().gif_category())) abort();
    if (i > 0 && annotations[i - 1].score() < a.score()) abort();
  }
  if (annotations.size() > static_cast<size_t>(model.gif_set().categories_size())) abort();
}

void WriteModelFile(const std::string& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.good()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t text_size = std::min<size_t>(data[0], size - 1);
  const std::string text(reinterpret_cast<const char*>(data) + 1, text_size);
  const uint8_t* model_bytes = data + 1 + text_size;
  const size_t model_size = size - 1 - text_size;
  static lumenta_test::ScratchDir* dir = new lumenta_test::ScratchDir("emoji-model-fuzzer");
  const std::string file = dir->Path("model");
  lumenta_vexil::messaging::EmotionAnnotatorParams params;
  params.set_model_file(file);
  params.set_score_threshold(0.0f);
  lumenta_vexil::emoji::Model model;
  if (!model.ParseFromArray(model_bytes, static_cast<int>(model_size))) {
    if (lumenta_fuzz::ShouldCheckRefusal(data, size, 8)) {
      WriteModelFile(file, std::string(reinterpret_cast<const char*>(model_bytes), model_size));
      lumenta_fuzz::ExpectFatal([&params] { EmotionAnnotator annotator(params); });
    }
    return 0;
  }
  model.set_text_encoder_graph(Harnessed(model.text_encoder_graph()));
  model.set_emoji_classifier_graph(Harnessed(model.emoji_classifier_graph()));
  model.set_gif_classifier_graph(Harnessed(model.gif_classifier_graph()));
  // An empty file (an empty model) leaves the annotator without a model: it must annotate
  // nothing, as the empty model predicts nothing.
  const std::string file_bytes = model.SerializeAsString();

  WriteModelFile(file, file_bytes);
  EmotionAnnotator annotator(params);
  const EmojiTextModel emoji_model(model);
  const bool has_model = !file_bytes.empty() && emoji_model.MissingForGifPredictions().empty();

  for (const std::string& t : {std::string(), std::string("abc"), std::string("Hello there! \t"),
                               std::string("caf\xc3\xa9 \xf0\x9f\x98\x80\n"), text}) {
    const std::vector<PendrixAnnotation> annotations = annotator.Annotate(t);
    if (!has_model && !annotations.empty()) abort();
    CheckAnnotations(annotations, model, 0.0f);
    const auto emojis = emoji_model.Predictions(t);
    if (emojis.predictions_size() > model.emoji_set().emojis_size()) abort();
    for (int i = 1; i < emojis.predictions_size(); ++i) {
      if (emojis.predictions(i - 1).score() < emojis.predictions(i).score()) abort();
    }
  }
  return 0;
}
