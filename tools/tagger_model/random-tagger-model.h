// Neural models with made-up weights in the files the engine's neural annotators read, for
// benchmarks and fuzz targets where a trained model of that shape would do:
// - a byte-level LSTM tagger: an EntityEmbeddings message (one embedding per printable ASCII
//   byte, " " included, and "<EOI>") and a ComputeGraphProto (input "x", one LSTM layer with
//   peepholes whose states are the graph's recurrent states, a fully connected layer to one
//   value per label, a softmax);
// - an emoji model file: embeddings of the printable ASCII bytes and of the end-of-text byte
//   0, a text encoder of the same LSTM layer whose output is its hidden state, and emoji and
//   GIF classifiers (a fully connected layer and a softmax each, output 0 "none").
//
// Threads: the functions keep no state and may be called from any thread, each writing its own
// files; the shapes and models are plain values.
#ifndef TOOLS_TAGGER_MODEL_RANDOM_TAGGER_MODEL_H_
#define TOOLS_TAGGER_MODEL_RANDOM_TAGGER_MODEL_H_

#include <functional>
#include <string>
#include <vector>

#include "annotation/entity-embedding.pb.h"
#include "annotation/messaging/prediction/emoji/model-portable-proto.pb.h"
#include "learning/tarvex/tarvex.pb.h"

namespace lumenta_tools {

struct TaggerShape {
  int embedding_depth = 32;  // F: values per embedding, the LSTM's inputs
  int cells = 128;           // N: LSTM cells
  int labels = 6;            // outputs: label 0 (nothing) and the entity labels
};

struct TaggerModel {
  lumenta_vexil::EntityEmbeddings embeddings;
  okalune::tarvex::ComputeGraphProto graph;
};

// Every weight and embedding value is a call of next_value, in a fixed order.
TaggerModel RandomTaggerModel(const TaggerShape& shape, const std::function<float()>& next_value);
// Values drawn uniformly from [-scale, scale) by a generator seeded with seed.
TaggerModel RandomTaggerModel(const TaggerShape& shape, unsigned seed, float scale = 0.3f);

// Writes the two files; false when either cannot be written.
bool WriteTaggerModel(const TaggerModel& model, const std::string& embeddings_file,
                      const std::string& graph_file);

struct EmojiModelShape {
  int embedding_depth = 32;  // values per byte embedding
  int cells = 128;           // LSTM cells of the text encoder, the encoding's length
  std::vector<std::string> gif_categories = {"happy", "sad", "angry", "love", "thanks", "laugh"};
  std::vector<std::string> emojis = {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\xa2", "\xf0\x9f\x98\xa0",
                                     "\xe2\x9d\xa4",     "\xf0\x9f\x99\x8f", "\xf0\x9f\x98\x82"};
  float gif_threshold = 0.2f;
  float emoji_threshold = 0.2f;
};

// Every weight and embedding value is a call of next_value, in a fixed order.
lumenta_vexil::emoji::Model RandomEmojiModel(const EmojiModelShape& shape,
                                             const std::function<float()>& next_value);
lumenta_vexil::emoji::Model RandomEmojiModel(const EmojiModelShape& shape, unsigned seed,
                                             float scale = 0.3f);

}  // namespace lumenta_tools

#endif  // TOOLS_TAGGER_MODEL_RANDOM_TAGGER_MODEL_H_
