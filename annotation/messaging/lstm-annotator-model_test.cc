// The LSTM annotator on a real tagger (an LSTM layer, a fully connected layer and a softmax,
// with made-up weights) gives exactly what feeding that model by hand gives: per fed key, a
// tensor message made from the key's embedding (the space's for a key without one) and one
// ComputeWithTensorProto; per token, the first largest value of output 0 read from the
// output's message form. Scores are compared bit for bit.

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

}  // namespace
}  // namespace messaging
}  // namespace lumenta_vexil
