// EmojiTextModel: the emoji and GIF model of the emotion annotator. It reads a message byte by
// byte (lower-cased, whitespace at either end dropped), feeds each byte's embedding through a
// recurrent text-encoder graph and hands the encoding to a classifier graph that scores either the
// GIF categories or the emojis of the model.
//
// Threads: built and loaded by one thread. Predictions change nothing in the model but run the
// neural-net runtime, whose compute settings are process-wide (learning/tarvex/compute_mode.h); the
// engine uses a model from one thread at a time, and nothing more is promised.
#ifndef ANNOTATION_MESSAGING_EMOJI_TEXT_MODEL_H_
#define ANNOTATION_MESSAGING_EMOJI_TEXT_MODEL_H_

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "annotation/entity-embedding.pb.h"
#include "annotation/messaging/prediction/emoji/model-portable-proto.pb.h"
#include "datasets/emoji/model-portable-proto.pb.h"
#include "learning/tarvex/tarvex.pb.h"
#include "learning/tarvex/tensor.h"

namespace okalune {
namespace tarvex {
class ComputeContext;
class ComputeGraph;
}  // namespace tarvex
}  // namespace okalune

namespace lumenta_vexil {
namespace messaging {

// Immutable once built; predictions create and delete compute contexts of their own.
class EmojiTextModel {
 public:
  // Copies the model's thresholds, emojis and GIF categories and builds its embeddings and its
  // three graphs (LoadModel). An absent part reads as its default (empty) value.
  explicit EmojiTextModel(const emoji::Model& model);
  ~EmojiTextModel();

  EmojiTextModel(const EmojiTextModel&) = delete;
  EmojiTextModel& operator=(const EmojiTextModel&) = delete;

  // Builds the embeddings from field 3 and the text encoder, emoji classifier and GIF
  // classifier from the serialized graphs of fields 4, 5 and 6. Graph bytes that do not parse
  // completely give the graph of the part that did; the graph's own checks apply to it.
  void LoadModel(const emoji::Model& model);
  // One float tensor (1x1x1xn) per one-byte key; a later entry with the same key replaces
  // an earlier one. The tensors are views of values the model keeps in one block of its own,
  // not blocks of the tensor buffer pool: every allocation of the pool walks the blocks it
  // holds, and 256 embeddings would be most of them.
  void LoadEmbeddings(const EntityEmbeddings& embeddings);

  // The text with 'A'-'Z' lowered and the whitespace at either end (space, tab, line feed,
  // vertical tab, form feed, carriage return) removed; every other byte stays.
  std::string NormalizeInput(const std::string& text) const;

  // Runs the context one step on the embedding of the byte id (0 to 255) with
  // ComputeWithTensor (a fresh copy of the embedding as the input); does nothing when the
  // byte has no embedding. The context's graph must take exactly one input.
  void FeedEmbedding(int id, okalune::tarvex::ComputeContext* context) const;
  // Feeds every byte of text, then the end-of-text marker (byte 0), and returns the
  // context's output 0 (owned by the context), null when the graph has no output. Each step
  // is FeedEmbedding's, with the same results, but writes the embedding into the input the
  // context already holds instead of making a new one, so that after the first step a byte
  // costs no allocation.
  okalune::tarvex::GenericTensor* EmbedText(const std::string& text,
                                            okalune::tarvex::ComputeContext* context) const;

  // The GIF categories whose score is at least threshold, highest score first (equal scores
  // in category order). Output k (k >= 1) of the GIF classifier scores category k - 1;
  // output 0 and outputs past the last category are not read. Empty when the normalised text
  // is shorter than the model's minimum length (a negative minimum lets no text through),
  // and when the graphs cannot produce a score: a graph without exactly one input or without
  // an output, or no float encoding or scores (no byte of the text had an embedding).
  emoji::GifPredictionSet GifPredictions(const std::string& text, float threshold) const;
  // As above with the model's GIF threshold (Params field 3).
  emoji::GifPredictionSet GifPredictions(const std::string& text) const;

  // What GifPredictions needs that the model lacks, one phrase per part in field order:
  // "embeddings: no embedding of a byte" (no key of one byte), "text_encoder_graph: no graph
  // with one input and an output", the same for "gif_classifier_graph", and "gif_set: no GIF
  // category". Empty when the model has them all. A model that lacks any of them predicts no
  // GIF category for any text. The emoji side (emoji_set, emoji_classifier_graph) and the
  // params, which have defaults, are not asked for.
  std::vector<std::string> MissingForGifPredictions() const;

  // Runs what GifPredictions runs, once for each length of byte embedding: the text encoder,
  // in a context of its own, on the embedding of the first byte of that length until a step
  // leaves the context's tensors with the shapes the step before left them (at most 16
  // steps; two for an encoder whose recurrent states keep their shape), and the GIF
  // classifier on each shape the encoding takes meanwhile (when it holds floats). Every fatal
  // check a prediction would make on such shapes is made here (operators are made, unknown
  // types included, and check their inputs' shapes); a value ends nothing. Makes each byte's
  // embedding the subject of the fatal records written meanwhile ("trying the model on the
  // embedding of byte ..."). Requires MissingForGifPredictions() to be empty.
  void TryGifPredictions() const;

  // The same for the emojis and the emoji classifier.
  emoji::PredictionSet Predictions(const std::string& text, float threshold) const;
  // As above with the model's emoji threshold (Params field 1).
  emoji::PredictionSet Predictions(const std::string& text) const;

 private:
  // Calls add(k - 1, score) for every category index k in [1, min(scores, categories + 1))
  // whose score reaches threshold, after running the encoder and classifier on text.
  template <typename Add>
  void Score(const std::string& text, okalune::tarvex::ComputeGraph* classifier, int categories,
             float threshold, Add add) const;

  // FeedEmbedding's step on the prebuilt input of a byte with an embedding.
  void FeedInPlace(unsigned char byte, okalune::tarvex::ComputeContext* context) const;

  // The embeddings' values, one block per LoadEmbeddings call; the tensors of embeddings_
  // point into them, so they are declared first and go last.
  std::vector<std::unique_ptr<float[]>> embedding_values_;
  std::map<std::string, okalune::tarvex::GenericTensor> embeddings_;
  // What a step needs per byte, without a look-up: the byte's embedding tensor (null when
  // it has none), read by the eight-bit range step, and the model input holding its values,
  // which the context decodes into the input it already has.
  std::array<okalune::tarvex::GenericTensor*, 256> byte_tensors_{};
  std::array<std::vector<okalune::tarvex::TensorProto>, 256> byte_inputs_;
  std::unique_ptr<okalune::tarvex::ComputeGraph> text_encoder_;
  std::unique_ptr<okalune::tarvex::ComputeGraph> emoji_classifier_;
  std::unique_ptr<okalune::tarvex::ComputeGraph> gif_classifier_;
  EmojiSet emojis_;
  emoji::GifSet gif_categories_;
  emoji::Params params_;
};

}  // namespace messaging
}  // namespace lumenta_vexil

#endif  // ANNOTATION_MESSAGING_EMOJI_TEXT_MODEL_H_
