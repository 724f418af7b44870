// A byte-level LSTM tagger with made-up weights, in the two files the LSTM annotator reads:
// an EntityEmbeddings message (one embedding per printable ASCII byte, " " included, and
// "<EOI>") and a ComputeGraphProto (input "x", one LSTM layer with peepholes whose states are
// the graph's recurrent states, a fully connected layer to one value per label, a softmax).
// Benchmarks and fuzz targets use it where a trained model of that shape would do.
#ifndef TOOLS_TAGGER_MODEL_RANDOM_TAGGER_MODEL_H_
#define TOOLS_TAGGER_MODEL_RANDOM_TAGGER_MODEL_H_

#include <functional>
#include <string>

#include "annotation/entity-embedding.pb.h"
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

}  // namespace lumenta_tools

#endif  // TOOLS_TAGGER_MODEL_RANDOM_TAGGER_MODEL_H_
