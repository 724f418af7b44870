// The LSTM annotator on a real tagger (an LSTM layer, a fully connected layer and a softmax,
// with made-up weights) gives exactly what feeding that model by hand gives: per fed key, a
// tensor message made from the key's embedding (the space's for a key without one) and one
// ComputeWithTensorProto; per token, the first largest value of output 0 read from the
// output's message form. Scores are compared bit for bit.

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "annotation/messaging/lstm-annotator-utils.h"
#include "annotation/messaging/lstm-annotator.h"
#include "gtest/gtest.h"
#include "learning/tarvex/compute_context.h"
#include "learning/tarvex/compute_graph.h"
#include "learning/tarvex/tensor.h"
#include "strings/ascii_ctype.h"
#include "tools/tagger_model/random-tagger-model.h"
#include "util/testing/literal_pattern.h"
#include "util/testing/scratch_dir.h"

namespace lumenta_vexil {
namespace messaging {
namespace {

using okalune::tarvex::ComputeContext;
using okalune::tarvex::ComputeGraph;
using okalune::tarvex::TensorProto;

// The annotations of text by the model fed one freshly built message per key.
std::vector<EntityAnnotation> ByHand(const lumenta_tools::TaggerModel& model,
                                     const std::string& text, float threshold,
                                     const LabelCollections& labels) {
  std::map<std::string, const EntityEmbedding*> embeddings;
  for (const EntityEmbedding& e : model.embeddings.embeddings()) embeddings[e.entity()] = &e;
  ComputeGraph graph(model.graph);
  std::unique_ptr<ComputeContext> context = graph.CreateContext();
  auto feed = [&](const std::string& key) {
    auto it = embeddings.find(key);
    if (it == embeddings.end()) it = embeddings.find(" ");
    std::vector<TensorProto> inputs(1);
    inputs[0].set_batch(1);
    inputs[0].set_height(1);
    inputs[0].set_width(1);
    inputs[0].set_depth(it->second->values_size());
    for (float v : it->second->values()) inputs[0].add_data(v);
    context->ComputeWithTensorProto(inputs);
  };
  std::string lowered = text;
  for (char& c : lowered) c = static_cast<char>(kAsciiToLower[static_cast<unsigned char>(c)]);
  const std::vector<Token> tokens = SplitTokens(lowered);
  for (size_t t = 0; t < tokens.size(); ++t) {
    for (char c : tokens[t].text) feed(std::string(1, c));
    if (t + 1 < tokens.size()) feed(" ");
  }
  std::vector<Prediction> predictions;
  for (size_t t = 0; t < tokens.size(); ++t) {
    feed("<EOI>");
    TensorProto out;
    context->GetOutput(0)->tensor()->ToProto(&out);
    Prediction p{0, 0.0f};
    for (int i = 0; i < out.data_size(); ++i) {
      if (out.data(i) > p.score) p = {i, out.data(i)};
    }
    predictions.push_back(p);
  }
  return GetAnnotations(predictions, tokens, threshold, labels);
}

TEST(LstmAnnotatorOnATagger, GivesExactlyWhatFeedingTheModelByHandGives) {
  lumenta_tools::TaggerShape shape;
  shape.embedding_depth = 8;
  shape.cells = 16;
  shape.labels = 5;
  // Large weights, so that the labels change from token to token.
  const lumenta_tools::TaggerModel model = lumenta_tools::RandomTaggerModel(shape, 7, 3.0f);
  lumenta_test::ScratchDir dir("lstm_annotator_model_test");
  LstmAnnotatorParams params;
  params.set_embeddings_file(dir.Path("embeddings"));
  params.set_compute_graph_file(dir.Path("graph"));
  params.set_score_threshold(0.3f);
  ASSERT_TRUE(lumenta_tools::WriteTaggerModel(model, params.embeddings_file(),
                                              params.compute_graph_file()));
  CollectionConfig config;
  LabelCollections labels;
  // Label 4 stays unconfigured ("no_prediction").
  for (int label : {1, 2, 3, 2}) {
    CollectionConfig::Collection* c = config.add_collections();
    c->set_name("c" + std::to_string(config.collections_size()));
    c->set_lstm_label_id(label);
    labels[label].push_back(c->name());
  }
  LstmAnnotator annotator(params, config);

  const std::string kTexts[] = {
      "Flights to Paris tomorrow? I'd rather leave from LYON before noon",
      "how much is 20 EUR in Swiss francs",
      "  two  spaces and a trailing one ",
      "caf\xc3\xa9 na\xc3\xafve \xe2\x9c\x88 \x01\x7f\xff tab\tand~tilde",
      "     ",
      "x",
      "",
  };
  std::set<std::string> collections_seen;
  for (int round = 0; round < 2; ++round) {
    for (const std::string& text : kTexts) {
      SCOPED_TRACE(text);
      const std::vector<EntityAnnotation> want = ByHand(model, text, 0.3f, labels);
      const std::vector<EntityAnnotation> got = annotator.Annotate(text);
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].SerializeAsString(), want[i].SerializeAsString()) << i;
        EXPECT_EQ(got[i].score(), want[i].score()) << i;
        for (const std::string& c : got[i].entity().collections()) collections_seen.insert(c);
      }
    }
  }
  // The model is not degenerate: several labels are reported.
  EXPECT_GE(collections_seen.size(), 3u);
}

// Each of the tagger's files, with bytes that are not one whole message, ends construction:
// a 0 tag or an end-group tag does not end a message, so a file of zeros (a download
// preallocated and never filled) or a message with a 0 byte or an end-group tag and more after
// it does not parse, and the record names the file. Bytes of unknown fields only do parse, to
// an empty message, which the annotator's own checks refuse as ever.
TEST(LstmAnnotatorOnATaggerDeathTest, FilesThatAreNotOneWholeMessageAreRefused) {
  lumenta_tools::TaggerShape shape;
  shape.embedding_depth = 4;
  shape.cells = 4;
  const lumenta_tools::TaggerModel model = lumenta_tools::RandomTaggerModel(shape, 3);
  lumenta_test::ScratchDir dir("lstm_annotator_model_test");
  LstmAnnotatorParams good;
  good.set_embeddings_file(dir.Path("embeddings"));
  good.set_compute_graph_file(dir.Path("graph"));
  ASSERT_TRUE(
      lumenta_tools::WriteTaggerModel(model, good.embeddings_file(), good.compute_graph_file()));
  // The tagger's own files make an annotator.
  LstmAnnotator(good, CollectionConfig()).Annotate("fly to lyon");

  const std::string embeddings = model.embeddings.SerializeAsString();
  const std::string graph = model.graph.SerializeAsString();
  // The record names the file and the message type, then the annotator and both files.
  auto building = [](const std::string& embeddings, const std::string& graph) {
    return "; while building the LSTM annotator (model graph file \"" + graph +
           "\", embeddings file \"" + embeddings + "\")\n";
  };
  auto bad_embeddings = [&](const std::string& name) {
    return "Check failed: PortableReadFileToProto(file, &embeddings_proto) file \"" +
           dir.Path(name) + "\" does not parse as lumenta_vexil.EntityEmbeddings" +
           building(dir.Path(name), good.compute_graph_file());
  };
  auto bad_graph = [&](const std::string& name) {
    return "Check failed: PortableReadFileToProto(params.compute_graph_file(), &graph_proto) "
           "file \"" +
           dir.Path(name) + "\" does not parse as okalune.tarvex.ComputeGraphProto" +
           building(good.embeddings_file(), dir.Path(name));
  };
  const struct {
    std::string name;
    bool is_embeddings;  // which file the bytes replace
    std::string bytes, message;
  } kCases[] = {
      {"zeros.e", true, std::string(4096, '\0'), bad_embeddings("zeros.e")},
      {"zero-garbage.e", true, embeddings + std::string("\0\xff\x01", 3),
       bad_embeddings("zero-garbage.e")},
      {"end-group.e", true, embeddings + "\x0c", bad_embeddings("end-group.e")},
      {"zeros.g", false, std::string(4096, '\0'), bad_graph("zeros.g")},
      {"zero-garbage.g", false, graph + std::string("\0\xff\x01", 3), bad_graph("zero-garbage.g")},
      {"end-group.g", false, graph + "\x0c", bad_graph("end-group.g")},
      {"unknown.e", true, std::string("\xa0\x06\x01", 3),
       "the LSTM annotator's embeddings file \"" + dir.Path("unknown.e") +
           "\" holds no embedding\n"},
      {"unknown.g", false, std::string("\xa0\x06\x01", 3),
       "the LSTM annotator's model graph file \"" + dir.Path("unknown.g") + "\" has no output\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir.Path(c.name), std::ios::binary) << c.bytes;
    LstmAnnotatorParams params = good;
    if (c.is_embeddings) {
      params.set_embeddings_file(dir.Path(c.name));
    } else {
      params.set_compute_graph_file(dir.Path(c.name));
    }
    EXPECT_DEATH(LstmAnnotator(params, CollectionConfig()), lumenta_test::Literal(c.message));
  }
}

}  // namespace
}  // namespace messaging
}  // namespace lumenta_vexil
