/*
 * Builds small tagger and emoji/GIF models whose parameters come from a caller-supplied value
 * source, then optionally writes the tagger to disk. The tagger has embeddings for the printable
 * ASCII bytes plus "<EOI>", and one graph: an LSTM over input "x" whose state "h" feeds a dense
 * layer and softmax. The emoji model has embeddings for the printable bytes plus NUL, and three
 * graphs serialized into the proto: an encoder that outputs "h", and two classifiers on input "e".
 * Values are drawn strictly in call order (embeddings first, then LSTM parameters gate by gate,
 * then the classifier), so the same seed and shape rebuild the same model. The seeded overloads
 * draw uniformly from [-scale, scale) with mt19937.
 */
#include "tools/tagger_model/random-tagger-model.h"

#include <fstream>
#include <random>
#include <vector>

namespace lumenta_tools {

using okalune::tarvex::ComputeGraphProto;
using okalune::tarvex::OperatorProto;
using okalune::tarvex::TensorProto;

namespace {

// A rows x columns parameter (one row per batch item) named name, added to the graph.
void AddParameter(const std::string& name, int rows, int columns,
                  const std::function<float()>& next_value, ComputeGraphProto* graph,
                  OperatorProto* op) {
  graph->add_parameter(name);
  TensorProto* t = graph->add_parameter_tensors();
  t->set_name(name);
  t->set_batch(rows);
  t->set_height(1);
  t->set_width(1);
  t->set_depth(columns);
  // Takes rows * columns values from next_value, stored row by row; a 4 x 3 parameter consumes 12
  // draws.
  for (int i = 0; i < rows * columns; ++i) t->add_data(next_value());
  // The operator's inputs follow the order of the AddParameter calls, so reordering those calls
  // changes which tensor lands in which input slot.
  op->add_input(name);
}

// Declares a recurrent state with batch 1 and depth values; no data is added to it.
void AddState(const std::string& name, int depth, ComputeGraphProto* graph) {
  TensorProto* s = graph->add_rnn_init_states();
  s->set_name(name);
  s->set_batch(1);
  s->set_height(1);
  s->set_width(1);
  s->set_depth(depth);
}

lumenta_vexil::EntityEmbeddings Embeddings(const std::vector<std::string>& keys, int depth,
                                           const std::function<float()>& next_value) {
  lumenta_vexil::EntityEmbeddings embeddings;
  for (const std::string& key : keys) {
    lumenta_vexil::EntityEmbedding* e = embeddings.add_embeddings();
    e->set_entity(key);
    for (int i = 0; i < depth; ++i) e->add_values(next_value());
  }
  return embeddings;
}

// Yields 95 single-byte keys, 0x20 through 0x7e; tab, newline and bytes from 0x80 up get no
// embedding.
std::vector<std::string> PrintableKeys() {
  std::vector<std::string> keys;
  for (int c = 0x20; c < 0x7f; ++c) keys.push_back(std::string(1, static_cast<char>(c)));
  return keys;
}

// Input "x" of f values, then an LSTM layer of n cells (peepholes, states "h" and "c").
void AddLstm(int f, int n, const std::function<float()>& next_value, ComputeGraphProto* graph) {
  ComputeGraphProto& g = *graph;
  g.add_input("x");
  g.set_parameter_source(ComputeGraphProto::INLINE);
  OperatorProto* lstm = g.add_ops();
  lstm->set_type("LSTM");
  for (int k = 0; k < 3; ++k) lstm->add_input("x");  // inputs 1 and 2 are not read
  for (const char* gate : {"i", "f", "g", "o"}) {
    const std::string suffix = gate;
    AddParameter("lstm_w_x" + suffix, n, f, next_value, &g, lstm);
    AddParameter("lstm_b_" + suffix, 1, n, next_value, &g, lstm);
    AddParameter("lstm_w_h" + suffix, n, n, next_value, &g, lstm);
    // Gate "g" gets no peephole, so the LSTM receives 15 parameters: four each for "i", "f" and
    // "o", and three for "g".
    if (suffix != "g") AddParameter("lstm_p_" + suffix, 1, n, next_value, &g, lstm);
  }
  lstm->add_output("h");
  lstm->add_output("c");
  AddState("h", n, &g);
  AddState("c", n, &g);
}

// A fully connected layer from input to outputs values, then a softmax into "scores".
void AddClassifier(const std::string& input, int inputs, int outputs,
                   const std::function<float()>& next_value, ComputeGraphProto* graph) {
  ComputeGraphProto& g = *graph;
  g.set_parameter_source(ComputeGraphProto::INLINE);
  OperatorProto* dense = g.add_ops();
  dense->set_type("Gemm");
  dense->add_input(input);
  // With 8 cells and 3 labels, out_w is 3 x 8 and out_b is 1 x 3.
  AddParameter("out_w", outputs, inputs, next_value, &g, dense);
  AddParameter("out_b", 1, outputs, next_value, &g, dense);
  dense->add_output("logits");

  OperatorProto* softmax = g.add_ops();
  softmax->set_type("SoftmaxActivation");
  softmax->add_input("logits");
  softmax->add_output("scores");
  g.add_output("scores");
}

}  // namespace

TaggerModel RandomTaggerModel(const TaggerShape& shape, const std::function<float()>& next_value) {
  TaggerModel model;
  std::vector<std::string> keys = PrintableKeys();
  keys.push_back("<EOI>");
  model.embeddings = Embeddings(keys, shape.embedding_depth, next_value);
  AddLstm(shape.embedding_depth, shape.cells, next_value, &model.graph);
  AddClassifier("h", shape.cells, shape.labels, next_value, &model.graph);
  return model;
}

lumenta_vexil::emoji::Model RandomEmojiModel(const EmojiModelShape& shape,
                                             const std::function<float()>& next_value) {
  lumenta_vexil::emoji::Model model;
  model.mutable_params()->set_gif_threshold(shape.gif_threshold);
  model.mutable_params()->set_emoji_threshold(shape.emoji_threshold);
  for (const std::string& text : shape.emojis) {
    model.mutable_emoji_set()->add_emojis()->set_text(text);
  }
  for (const std::string& name : shape.gif_categories) {
    model.mutable_gif_set()->add_categories()->set_name(name);
  }
  std::vector<std::string> keys = PrintableKeys();
  // The NUL byte gets an embedding like any printable byte.
  keys.push_back(std::string(1, '\0'));
  *model.mutable_embeddings() = Embeddings(keys, shape.embedding_depth, next_value);

  ComputeGraphProto encoder;
  AddLstm(shape.embedding_depth, shape.cells, next_value, &encoder);
  // AddLstm declares no graph output, so the encoder exposes "h" here.
  encoder.add_output("h");
  model.set_text_encoder_graph(encoder.SerializeAsString());
  ComputeGraphProto emoji_classifier;
  emoji_classifier.add_input("e");
  // The classifier gives one more score than there are emojis; the GIF classifier below does the
  // same for categories.
  AddClassifier("e", shape.cells, static_cast<int>(shape.emojis.size()) + 1, next_value,
                &emoji_classifier);
  model.set_emoji_classifier_graph(emoji_classifier.SerializeAsString());
  ComputeGraphProto gif_classifier;
  gif_classifier.add_input("e");
  AddClassifier("e", shape.cells, static_cast<int>(shape.gif_categories.size()) + 1, next_value,
                &gif_classifier);
  model.set_gif_classifier_graph(gif_classifier.SerializeAsString());
  return model;
}

lumenta_vexil::emoji::Model RandomEmojiModel(const EmojiModelShape& shape, unsigned seed,
                                             float scale) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-scale, scale);
  // The lambda holds rng and dist by reference; this is sound because it is only used before this
  // call returns.
  return RandomEmojiModel(shape, [&] { return dist(rng); });
}

TaggerModel RandomTaggerModel(const TaggerShape& shape, unsigned seed, float scale) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-scale, scale);
  return RandomTaggerModel(shape, [&] { return dist(rng); });
}

bool WriteTaggerModel(const TaggerModel& model, const std::string& embeddings_file,
                      const std::string& graph_file) {
  std::ofstream embeddings(embeddings_file, std::ios::binary | std::ios::trunc);
  // Writes the proto's binary wire format as is.
  embeddings << model.embeddings.SerializeAsString();
  std::ofstream graph(graph_file, std::ios::binary | std::ios::trunc);
  graph << model.graph.SerializeAsString();
  embeddings.close();
  graph.close();
  // Both files are written even if the first fails, and good() is checked after close so that
  // errors while flushing also count.
  return embeddings.good() && graph.good();
}

}  // namespace lumenta_tools
