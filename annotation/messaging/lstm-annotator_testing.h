// Test support for the LSTM annotator: a hand-made model whose outputs can be worked out by
// hand, and writers of its two files. Not part of the library.
#ifndef ANNOTATION_MESSAGING_LSTM_ANNOTATOR_TESTING_H_
#define ANNOTATION_MESSAGING_LSTM_ANNOTATOR_TESTING_H_

#include <fstream>
#include <string>
#include <vector>

#include "annotation/entity-embedding.pb.h"
#include "annotation/messaging/pendrix-params-portable-proto.pb.h"
#include "gtest/gtest.h"
#include "learning/tarvex/test_kit.h"

namespace lumenta_test {

// A graph that adds every fed embedding (depth 4) into a recurrent state and outputs that
// state: the output after a step is the sum of all embeddings fed so far in the context.
inline constexpr char kSumGraph[] = R"(
  input: "x"
  rnn_init_states { name: "s" batch: 1 height: 1 width: 1 depth: 4 }
  ops { type: "Add" input: "s" input: "x" output: "s" }
  output: "s"
)";

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

inline void AddEmbedding(const std::string& key, const std::vector<float>& values,
                         lumenta_vexil::EntityEmbeddings* embeddings) {
  lumenta_vexil::EntityEmbedding* embedding = embeddings->add_embeddings();
  embedding->set_entity(key);
  for (float v : values) embedding->add_values(v);
}

// Writes embeddings to embeddings_file and the graph written as text (protobuf text format)
// to graph_file; returns parameters naming the two files.
inline lumenta_vexil::messaging::LstmAnnotatorParams WriteLstmModel(
    const std::string& embeddings_file, const lumenta_vexil::EntityEmbeddings& embeddings,
    const std::string& graph_file, const std::string& graph_text = kSumGraph) {
  WriteFile(embeddings_file, embeddings.SerializeAsString());
  WriteFile(graph_file, okalune::tarvex::test_kit::GraphFromText(graph_text).SerializeAsString());
  lumenta_vexil::messaging::LstmAnnotatorParams params;
  params.set_embeddings_file(embeddings_file);
  params.set_compute_graph_file(graph_file);
  return params;
}

}  // namespace lumenta_test

#endif  // ANNOTATION_MESSAGING_LSTM_ANNOTATOR_TESTING_H_
