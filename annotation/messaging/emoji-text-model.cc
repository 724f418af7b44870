#include "annotation/messaging/emoji-text-model.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "learning/tarvex/compute_context.h"
#include "learning/tarvex/compute_graph.h"
#include "learning/tarvex/compute_mode.h"
#include "learning/tarvex/tarvex.pb.h"
#include "learning/tarvex/tensor_storage.h"
#include "strings/ascii_ctype.h"
#include "strings/escaping.h"

namespace lumenta_vexil {
namespace messaging {

using okalune::tarvex::ComputeContext;
using okalune::tarvex::ComputeGraph;
using okalune::tarvex::ComputeGraphProto;
using okalune::tarvex::GenericTensor;
using okalune::tarvex::TensorProto;
using okalune::tarvex::TensorStorage;

namespace {

// A graph the predictions can run: one input (the embedding, or the encoding) and an output
// to read. An empty or damaged graph gives no prediction rather than a failed check.
bool Runnable(const ComputeGraph& graph) {
  return graph.input_names().size() == 1 && !graph.output_names().empty();
}

bool HoldsFloats(const GenericTensor* tensor) {
  return tensor != nullptr && !tensor->empty() && tensor->tensor()->IsOfType<float>();
}

// Orders (index, score) pairs by score, highest first; equal scores keep their order.
void SortByScore(std::vector<std::pair<int, float>>* scored) {
  std::stable_sort(scored->begin(), scored->end(),
                   [](const std::pair<int, float>& a, const std::pair<int, float>& b) {
                     return a.second > b.second;
                   });
}

}  // namespace

EmojiTextModel::EmojiTextModel(const emoji::Model& model)
    : emojis_(model.emoji_set()), gif_categories_(model.gif_set()), params_(model.params()) {
  LoadModel(model);
}

EmojiTextModel::~EmojiTextModel() {}

void EmojiTextModel::LoadModel(const emoji::Model& model) {
  LoadEmbeddings(model.embeddings());
  ComputeGraphProto graph;
  // A parse that stops early leaves what it read so far: that part becomes the graph.
  (void)graph.ParseFromString(model.text_encoder_graph());
  text_encoder_ = std::make_unique<ComputeGraph>(graph);
  graph.Clear();
  (void)graph.ParseFromString(model.emoji_classifier_graph());
  emoji_classifier_ = std::make_unique<ComputeGraph>(graph);
  graph.Clear();
  (void)graph.ParseFromString(model.gif_classifier_graph());
  gif_classifier_ = std::make_unique<ComputeGraph>(graph);
}

void EmojiTextModel::LoadEmbeddings(const EntityEmbeddings& embeddings) {
  size_t total = 0;
  for (const EntityEmbedding& embedding : embeddings.embeddings()) total += embedding.values_size();
  embedding_values_.push_back(std::make_unique<float[]>(total));
  float* values = embedding_values_.back().get();
  for (const EntityEmbedding& embedding : embeddings.embeddings()) {
    const int n = embedding.values_size();
    if (n > 0) memcpy(values, embedding.values().data(), sizeof(float) * n);
    embeddings_[embedding.entity()].set_tensor(
        std::make_unique<TensorStorage<float>>(values, 1, 1, 1, n));
    values += n;
  }

  for (int byte = 0; byte < 256; ++byte) {
    const auto it = embeddings_.find(std::string(1, static_cast<char>(byte)));
    byte_tensors_[byte] = it == embeddings_.end() ? nullptr : &it->second;
    byte_inputs_[byte].clear();
    if (it == embeddings_.end()) continue;
    const TensorStorage<float>& tensor = *it->second.Get<float>();
    TensorProto& input = byte_inputs_[byte].emplace_back();
    input.set_batch(1);
    input.set_height(1);
    input.set_width(1);
    input.set_depth(tensor.depth());
    input.mutable_data()->Add(tensor.data(), tensor.data() + tensor.count());
  }
}

std::string EmojiTextModel::NormalizeInput(const std::string& text) const {
  // Whitespace at either end (a phone keyboard's trailing space, a line break) is no part of
  // what the message says; fed, it would change the encoding.
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && ascii_isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && ascii_isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  std::string normalized = text.substr(begin, end - begin);
  for (char& c : normalized) c = ascii_tolower(static_cast<unsigned char>(c));
  return normalized;
}

void EmojiTextModel::FeedEmbedding(int id, ComputeContext* context) const {
  if (id < 0 || id > 255) return;
  const auto it = embeddings_.find(std::string(1, static_cast<char>(id)));
  if (it == embeddings_.end()) return;
  // The context copies its inputs; the model's tensor is only read.
  context->ComputeWithTensor({const_cast<GenericTensor*>(&it->second)});
}

void EmojiTextModel::FeedInPlace(unsigned char byte, ComputeContext* context) const {
  const std::vector<TensorProto>& input = byte_inputs_[byte];
  if (input.empty()) return;
  // ComputeWithTensor's steps: the eight-bit range step (once per context, in an eight-bit
  // mode only), the input, the operators; the input is decoded into the context's own
  // tensor, which keeps its buffer when the element count is unchanged.
  if (okalune::tarvex::PreferEightBitBuffers() && !context->eight_bit_ranges_ready()) {
    context->EnsureEightBitRanges({byte_tensors_[byte]});
  }
  context->ComputeWithTensorProto(input);
}

GenericTensor* EmojiTextModel::EmbedText(const std::string& text, ComputeContext* context) const {
  for (char c : text) FeedInPlace(static_cast<unsigned char>(c), context);
  FeedInPlace(0, context);  // the end-of-text marker
  if (text_encoder_->output_names().empty()) return nullptr;
  return context->GetOutput(0);
}

template <typename Add>
void EmojiTextModel::Score(const std::string& text, ComputeGraph* classifier, int categories,
                           float threshold, Add add) const {
  const std::string normalized = NormalizeInput(text);
  // The minimum is widened as a signed value and compared unsigned: a negative one is larger
  // than any length.
  const uint64_t min_length =
      static_cast<uint64_t>(static_cast<int64_t>(params_.min_text_length()));
  if (static_cast<uint64_t>(normalized.size()) < min_length) return;
  if (!Runnable(*text_encoder_) || !Runnable(*classifier)) return;

  std::unique_ptr<ComputeContext> encoder = text_encoder_->CreateContext();
  GenericTensor* encoding = EmbedText(normalized, encoder.get());
  if (!HoldsFloats(encoding)) return;  // nothing was fed, or the graph wrote no floats
  std::unique_ptr<ComputeContext> classify = classifier->CreateContext();
  classify->ComputeWithTensor({encoding});
  const GenericTensor* output = classify->GetOutput(0);
  if (!HoldsFloats(output)) return;

  const TensorStorage<float>& scores = *output->Get<float>();
  // Output 0 is no category; outputs past the last category name nothing and are not read.
  const int end = static_cast<int>(std::min<int64_t>(scores.count(), int64_t{categories} + 1));
  std::vector<std::pair<int, float>> kept;
  for (int k = 1; k < end; ++k) {
    const float score = scores.data()[k];
    if (score >= threshold) kept.emplace_back(k - 1, score);  // a NaN score is never kept
  }
  SortByScore(&kept);
  for (const auto& entry : kept) add(entry.first, entry.second);
  // The classifier context goes first, then the encoder's (reverse order of creation).
}

emoji::GifPredictionSet EmojiTextModel::GifPredictions(const std::string& text,
                                                       float threshold) const {
  emoji::GifPredictionSet result;
  Score(text, gif_classifier_.get(), gif_categories_.categories_size(), threshold,
        [this, &result](int index, float score) {
          emoji::GifPrediction* prediction = result.add_predictions();
          *prediction->mutable_category() = gif_categories_.categories(index);
          prediction->set_score(score);
        });
  return result;
}

void EmojiTextModel::TryGifPredictions() const {
  // Every byte a prediction can feed (the text is lower-cased first: a capital's embedding is
  // never fed), by the length of its embedding: the steps of a prediction differ from one
  // another only in values, which the runtime's checks do not look at.
  std::map<int, int> byte_of_length;
  for (int byte = 0; byte < 256; ++byte) {
    if (byte_inputs_[byte].empty() || ascii_isupper(static_cast<unsigned char>(byte))) continue;
    byte_of_length.emplace(byte_inputs_[byte][0].depth(), byte);
  }
  for (const auto& length : byte_of_length) {
    const unsigned char byte = static_cast<unsigned char>(length.second);
    const std::string trying = "trying the model on the embedding of byte \"" +
                               strings::CEscape(std::string(1, static_cast<char>(byte))) + "\" (" +
                               std::to_string(length.first) + " values)";
    base_logging::ScopedFatalContext named(trying);
    std::unique_ptr<ComputeContext> encoder = text_encoder_->CreateContext();
    // The first step starts from the initial recurrent states, each later one from the
    // tensors as the step before left them. Once a step leaves every tensor with the shapes
    // the step before left, each further step hands every operator the shapes it had in that
    // one: a prediction can meet no other. A prediction classifies the encoding after one step
    // or more (bytes without an embedding are not fed): each shape it takes is classified.
    std::map<std::string, std::array<int, 4>> shapes;
    std::set<std::array<int, 4>> classified;
    for (int step = 1; step <= okalune::tarvex::kMaxShapeSettlingSteps; ++step) {
      FeedInPlace(byte, encoder.get());
      GenericTensor* encoding = encoder->GetOutput(0);
      if (HoldsFloats(encoding)) {  // a prediction stops here otherwise
        const TensorStorage<float>& e = *encoding->Get<float>();
        if (classified.insert({e.batch(), e.height(), e.width(), e.depth()}).second) {
          gif_classifier_->CreateContext()->ComputeWithTensor({encoding});
        }
      }
      std::map<std::string, std::array<int, 4>> now = encoder->TensorShapes();
      if (step > 1 && now == shapes) break;
      shapes = std::move(now);
    }
  }
}

std::vector<std::string> EmojiTextModel::MissingForGifPredictions() const {
  std::vector<std::string> missing;
  bool byte_embedding = false;
  for (const GenericTensor* tensor : byte_tensors_) byte_embedding |= tensor != nullptr;
  if (!byte_embedding) missing.push_back("embeddings: no embedding of a byte");
  if (!Runnable(*text_encoder_)) {
    missing.push_back("text_encoder_graph: no graph with one input and an output");
  }
  if (!Runnable(*gif_classifier_)) {
    missing.push_back("gif_classifier_graph: no graph with one input and an output");
  }
  if (gif_categories_.categories_size() == 0) missing.push_back("gif_set: no GIF category");
  return missing;
}

emoji::GifPredictionSet EmojiTextModel::GifPredictions(const std::string& text) const {
  return GifPredictions(text, params_.gif_threshold());
}

emoji::PredictionSet EmojiTextModel::Predictions(const std::string& text, float threshold) const {
  emoji::PredictionSet result;
  Score(text, emoji_classifier_.get(), emojis_.emojis_size(), threshold,
        [this, &result](int index, float score) {
          emoji::Prediction* prediction = result.add_predictions();
          *prediction->mutable_emoji() = emojis_.emojis(index);
          prediction->set_score(score);
        });
  return result;
}

emoji::PredictionSet EmojiTextModel::Predictions(const std::string& text) const {
  return Predictions(text, params_.emoji_threshold());
}

}  // namespace messaging
}  // namespace lumenta_vexil
