// Test support for the emoji text model: small emoji model files whose results can be worked
// out by hand. The text encoder adds every fed embedding into a recurrent state of four
// counters and outputs it; with the embeddings of StandardEmbeddings the counters read
//   [0] letters a-z, [1] spaces, tabs and newlines, [2] end-of-text markers (byte 0),
//   [3] capitals A-Z and full stops,
// so a text's encoding counts what was fed. Classifiers are one Gemm (output j = row j ·
// encoding), optionally followed by a softmax.
#ifndef ANNOTATION_MESSAGING_EMOJI_MODEL_TESTING_H_
#define ANNOTATION_MESSAGING_EMOJI_MODEL_TESTING_H_

#include <string>
#include <utility>
#include <vector>

#include "annotation/entity-embedding.pb.h"
#include "annotation/messaging/prediction/emoji/model-portable-proto.pb.h"
#include "learning/tarvex/tarvex.pb.h"

namespace lumenta_test {
namespace emoji_model {

using Vector4 = std::vector<float>;

inline void AddEmbedding(const std::string& key, const Vector4& values,
                         lumenta_vexil::EntityEmbeddings* embeddings) {
  lumenta_vexil::EntityEmbedding* embedding = embeddings->add_embeddings();
  embedding->set_entity(key);
  for (float v : values) embedding->add_values(v);
}

// The counters described above. Bytes 128 and above and the other ASCII bytes have none.
inline lumenta_vexil::EntityEmbeddings StandardEmbeddings(bool with_end_marker = true) {
  lumenta_vexil::EntityEmbeddings embeddings;
  for (char c = 'a'; c <= 'z'; ++c) AddEmbedding(std::string(1, c), {1, 0, 0, 0}, &embeddings);
  for (char c = 'A'; c <= 'Z'; ++c) AddEmbedding(std::string(1, c), {0, 0, 0, 1}, &embeddings);
  for (const char* blank : {" ", "\t", "\n"}) AddEmbedding(blank, {0, 1, 0, 0}, &embeddings);
  AddEmbedding(".", {0, 0, 0, 1}, &embeddings);
  if (with_end_marker) AddEmbedding(std::string(1, '\0'), {0, 0, 1, 0}, &embeddings);
  return embeddings;
}

// input "x" (one embedding), state "s" (four counters, starting at 0), s += x, output s.
inline okalune::tarvex::ComputeGraphProto CountingEncoder() {
  okalune::tarvex::ComputeGraphProto graph;
  graph.add_input("x");
  okalune::tarvex::TensorProto* state = graph.add_rnn_init_states();
  state->set_name("s");
  state->set_batch(1);
  state->set_height(1);
  state->set_width(1);
  state->set_depth(4);
  okalune::tarvex::OperatorProto* add = graph.add_ops();
  add->set_type("Add");
  add->add_input("s");
  add->add_input("x");
  add->add_output("s");
  graph.add_output("s");
  return graph;
}

// input "e" (the encoding), output j = rows[j] · e, followed by a softmax over the outputs when
// softmax is true.
inline okalune::tarvex::ComputeGraphProto Classifier(const std::vector<Vector4>& rows,
                                                     bool softmax) {
  okalune::tarvex::ComputeGraphProto graph;
  graph.add_input("e");
  graph.add_parameter("w");
  graph.set_parameter_source(okalune::tarvex::ComputeGraphProto::INLINE);
  okalune::tarvex::TensorProto* weights = graph.add_parameter_tensors();
  weights->set_name("w");
  weights->set_batch(static_cast<int>(rows.size()));
  weights->set_height(1);
  weights->set_width(1);
  weights->set_depth(4);
  for (const Vector4& row : rows) {
    for (float v : row) weights->add_data(v);
  }
  okalune::tarvex::OperatorProto* gemm = graph.add_ops();
  gemm->set_type("Gemm");
  gemm->add_input("e");
  gemm->add_input("w");
  gemm->add_output("logits");
  if (softmax) {
    okalune::tarvex::OperatorProto* op = graph.add_ops();
    op->set_type("SoftmaxActivation");
    op->add_input("logits");
    op->add_output("p");
    graph.add_output("p");
  } else {
    graph.add_output("logits");
  }
  return graph;
}

// Output 0 = ten times the sum of the counters (above every counter of a text that fed
// anything), output k = counter k - 1.
inline std::vector<Vector4> CounterRows() {
  return {{10, 10, 10, 10}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
}

inline lumenta_vexil::emoji::GifSet GifCategories(const std::vector<std::string>& names) {
  lumenta_vexil::emoji::GifSet set;
  for (const std::string& name : names) set.add_categories()->set_name(name);
  return set;
}

// A model of the counting encoder and standard embeddings whose GIF classifier reports the
// counters as the categories "letters", "blanks", "end" and "other"; no emoji classifier.
inline lumenta_vexil::emoji::Model CountingModel() {
  lumenta_vexil::emoji::Model model;
  *model.mutable_embeddings() = StandardEmbeddings();
  model.set_text_encoder_graph(CountingEncoder().SerializeAsString());
  model.set_gif_classifier_graph(Classifier(CounterRows(), false).SerializeAsString());
  *model.mutable_gif_set() = GifCategories({"letters", "blanks", "end", "other"});
  return model;
}

}  // namespace emoji_model
}  // namespace lumenta_test

#endif  // ANNOTATION_MESSAGING_EMOJI_MODEL_TESTING_H_
