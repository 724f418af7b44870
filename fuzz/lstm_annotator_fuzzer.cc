// The LSTM annotator built from fuzzed model files, then annotating a fuzzed text. Three kinds
// of input, by byte 0 (modulo 4):
//   0, 2: the embeddings file and the graph file are fuzzed bytes (kind 2: appended to those
//         of a small tagger, which protobuf reads as fields added to or replacing the
//         tagger's). Bytes that are not one whole message (protobuf's ParseFromString refuses
//         them: a 0 tag or an end-group tag does not end a message) must be refused by the
//         annotator's fatal check, whatever the other file holds. Every
//         operator of the graph is replaced by a harness operator that passes its first input
//         on, so that fuzzed embedding values (NaN and infinities too) reach the output the
//         annotator reads: what is fuzzed is the annotator's construction, feeding and
//         reading over any graph.
//   1, 3: a real tagger (LSTM layer, fully connected layer, softmax) of a small fuzzed shape
//         whose weights come from the input (NaN and infinities included); the entries of the
//         fuzzed embeddings file replace the tagger's own embeddings of the same keys.
// An empty embeddings or graph file leaves the annotator without a model: it must annotate
// nothing. Inputs that a documented fatal check refuses (by the plain rules below) must end the
// process through it: one in eight of them runs in a child process to see it abort. Every
// other input must annotate without a memory error or undefined behaviour, with annotations
// that fit the text (token ranges in order, byte ranges inside the text, scores at least the
// threshold).
//
// Input: byte 0 the kind; kinds 1 and 3: bytes 1-3 the shape; then a two-byte length and that
// many bytes of the embeddings file; kinds 0 and 2: then a two-byte length and the graph
// file; the rest is the text (at most 300 bytes).

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "annotation/messaging/lstm-annotator.h"
#include "fuzz/tarvex_fuzz_support.h"
#include "learning/tarvex/registry.h"
#include "tools/tagger_model/random-tagger-model.h"
#include "util/testing/scratch_dir.h"

namespace {

using lumenta_vexil::EntityAnnotation;
using lumenta_vexil::EntityEmbedding;
using lumenta_vexil::EntityEmbeddings;
using lumenta_vexil::messaging::CollectionConfig;
using lumenta_vexil::messaging::LstmAnnotator;
using lumenta_vexil::messaging::LstmAnnotatorParams;
using okalune::tarvex::ComputeGraphProto;

TARVEX_REGISTER_TENSOR_OP(lumenta_fuzz::kPassThroughOp,
                          okalune::tarvex::NewTensorOp<lumenta_fuzz::PassThroughOp>);

// Takes length-prefixed and trailing pieces off the input.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  std::string Piece() {
    if (size_ < 2) return Rest();
    const size_t length = std::min<size_t>(data_[0] | data_[1] << 8, size_ - 2);
    const std::string piece(reinterpret_cast<const char*>(data_ + 2), length);
    data_ += 2 + length;
    size_ -= 2 + length;
    return piece;
  }
  std::string Rest() {
    const std::string rest(reinterpret_cast<const char*>(data_), std::min<size_t>(size_, 300));
    size_ = 0;
    return rest;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

const lumenta_test::ScratchDir& Dir() {
  static const lumenta_test::ScratchDir* const dir = new lumenta_test::ScratchDir("lstm_fuzz");
  return *dir;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  if (!out.good()) abort();
}

// The annotator's refusals of the embeddings at construction: none, one key twice, no " ".
bool EmbeddingsAccepted(const EntityEmbeddings& embeddings) {
  std::set<std::string> keys;
  for (const EntityEmbedding& e : embeddings.embeddings()) {
    if (!keys.insert(e.entity()).second) return false;
  }
  return !keys.empty() && keys.count(" ") == 1;
}

// Whether the annotator can feed the key's embedding: one-byte keys (but capitals, which the
// text never holds once lowered) and "<EOI>". The annotator tries each length of them when it
// is built.
bool Feedable(const std::string& key) {
  return (key.size() == 1 && !(key[0] >= 'A' && key[0] <= 'Z')) || key == "<EOI>";
}

void Check(bool ok) {
  if (!ok) abort();
}

// Builds the annotator over the files, annotates text and checks the annotations against it;
// without a model (an empty file) there must be none.
void AnnotateAndCheck(const std::string& text, bool has_model) {
  LstmAnnotatorParams params;
  params.set_embeddings_file(Dir().Path("embeddings"));
  params.set_compute_graph_file(Dir().Path("graph"));
  CollectionConfig config;
  for (int label : {1, 2, 3}) {
    CollectionConfig::Collection* c = config.add_collections();
    c->set_name("c" + std::to_string(label));
    c->set_lstm_label_id(label);
  }
  LstmAnnotator annotator(params, config);
  for (int round = 0; round < 2; ++round) {
    int previous_end = 0;
    const std::vector<EntityAnnotation> annotations = annotator.Annotate(text);
    Check(has_model || annotations.empty());
    for (const EntityAnnotation& a : annotations) {
      Check(a.token_range().begin() >= previous_end);
      Check(a.token_range().begin() < a.token_range().end());
      previous_end = a.token_range().end();
      Check(0 <= a.byte_range().begin() && a.byte_range().begin() <= a.byte_range().end());
      Check(a.byte_range().end() <= static_cast<int>(text.size()));
      Check(a.score() >= params.score_threshold());
      Check(!a.text().empty());
    }
  }
}

void Run(const uint8_t* data, size_t size, bool refused, bool has_model, const std::string& text) {
  if (!refused) {
    AnnotateAndCheck(text, has_model);
  } else if (lumenta_fuzz::ShouldCheckRefusal(data, size, 8)) {
    lumenta_fuzz::ExpectFatal([&] { AnnotateAndCheck(text, has_model); });
  }
}

// Kinds 0 and 2: both files as fuzzed, or a small tagger's with fuzzed bytes appended.
void FuzzFiles(const uint8_t* data, size_t size, bool append) {
  Reader reader(data + 1, size - 1);
  std::string embeddings_bytes, graph_bytes;
  if (append) {
    lumenta_tools::TaggerShape shape;
    shape.embedding_depth = 4;
    shape.cells = 4;
    shape.labels = 4;
    static const lumenta_tools::TaggerModel* const base =
        new lumenta_tools::TaggerModel(lumenta_tools::RandomTaggerModel(shape, 1, 1.0f));
    embeddings_bytes = base->embeddings.SerializeAsString();
    graph_bytes = base->graph.SerializeAsString();
  }
  embeddings_bytes += reader.Piece();
  graph_bytes += reader.Piece();
  const std::string text = reader.Rest();
  EntityEmbeddings embeddings;
  ComputeGraphProto graph;
  if (!embeddings.ParseFromString(embeddings_bytes) || !graph.ParseFromString(graph_bytes)) {
    WriteFile(Dir().Path("embeddings"), embeddings_bytes);
    WriteFile(Dir().Path("graph"), graph_bytes);
    Run(data, size, /*refused=*/true, /*has_model=*/false, text);
    return;
  }
  for (auto& op : *graph.mutable_ops()) op.set_type(lumenta_fuzz::kPassThroughOp);
  const int graph_accepted = lumenta_fuzz::GraphReference(graph);
  if (graph_accepted < 0) return;
  // An empty file leaves the annotator without a model; the other file is read and checked
  // all the same.
  const std::string graph_file = graph.SerializeAsString();
  const bool has_embeddings = !embeddings_bytes.empty();
  const bool has_graph = !graph_file.empty();
  const bool has_model = has_embeddings && has_graph;
  const bool refused = (has_embeddings && !EmbeddingsAccepted(embeddings)) ||
                       (has_graph && (graph.output_size() == 0 || graph_accepted == 0)) ||
                       // One input per step: the steps tried when the annotator is built
                       // refuse a graph with another number of inputs.
                       (has_model && graph.input_size() != 1);
  WriteFile(Dir().Path("embeddings"), embeddings_bytes);
  WriteFile(Dir().Path("graph"), graph_file);
  Run(data, size, refused, has_model, text);
}

// Kinds 1 and 3: a real tagger with the fuzzed embeddings over its own.
void FuzzTagger(const uint8_t* data, size_t size) {
  if (size < 4) return;
  lumenta_tools::TaggerShape shape;
  shape.embedding_depth = 1 + data[1] % 8;
  shape.cells = 1 + data[2] % 8;
  shape.labels = 1 + data[3] % 6;
  Reader reader(data + 4, size - 4);
  EntityEmbeddings fuzzed;
  if (!fuzzed.ParseFromString(reader.Piece())) return;
  const std::string text = reader.Rest();
  lumenta_fuzz::Values values(data, size);
  lumenta_tools::TaggerModel model =
      lumenta_tools::RandomTaggerModel(shape, [&values] { return values.Next(); });

  std::set<std::string> replaced;
  for (const EntityEmbedding& e : fuzzed.embeddings()) replaced.insert(e.entity());
  EntityEmbeddings embeddings;
  for (const EntityEmbedding& e : model.embeddings.embeddings()) {
    if (!replaced.count(e.entity())) *embeddings.add_embeddings() = e;
  }
  for (const EntityEmbedding& e : fuzzed.embeddings()) *embeddings.add_embeddings() = e;
  model.embeddings = embeddings;

  // No embedding at all is an empty file: no model, nothing refused.
  const bool has_model = embeddings.embeddings_size() > 0;
  bool refused = has_model && !EmbeddingsAccepted(embeddings);
  // The LSTM layer refuses an input of another length than its weights', when the annotator
  // is built and tries every length it can feed, whatever the text.
  for (const EntityEmbedding& e : embeddings.embeddings()) {
    if (Feedable(e.entity()) && e.values_size() != shape.embedding_depth) refused = true;
  }
  if (!lumenta_tools::WriteTaggerModel(model, Dir().Path("embeddings"), Dir().Path("graph"))) {
    abort();
  }
  Run(data, size, refused, has_model, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] % 2 == 0) {
    FuzzFiles(data, size, data[0] % 4 == 2);
  } else {
    FuzzTagger(data, size);
  }
  return 0;
}
