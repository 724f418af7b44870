// Engines over model files whose bytes parse but whose graphs do not fit (made by the model
// generators of tools/tagger_model and emoji-model-testing.h, then damaged): what the runtime
// finds wrong ends the building of the engine, not a request, and every such record names the
// model file (C-escaped) and the annotator; what only a request can find names them too.

#include <functional>
#include <string>
#include <vector>

#include "annotation/messaging/emoji-model-testing.h"
#include "annotation/messaging/lstm-annotator_testing.h"
#include "annotation/messaging/pendrix.h"
#include "gtest/gtest.h"
#include "learning/tarvex/test_kit.h"
#include "tools/tagger_model/random-tagger-model.h"
#include "util/testing/literal_pattern.h"
#include "util/testing/scratch_dir.h"

namespace lumenta_vexil {
namespace messaging {
namespace {

using lumenta_test::Literal;
using lumenta_test::WriteFile;
using okalune::tarvex::ComputeGraphProto;
using okalune::tarvex::TensorProto;

// Paths with bytes that the records escape: "\001", "\377" and a newline.
const char kTaggerGraph[] = "tagger\x01\xff.graph";
const char kTaggerEmbeddings[] = "tagger\n.embeddings";
const char kEmojiModel[] = "emoji\x01\xff.model";
const char kLoggedTaggerGraph[] = "tagger\\001\\377.graph";
const char kLoggedTaggerEmbeddings[] = "tagger\\n.embeddings";
const char kLoggedEmojiModel[] = "emoji\\001\\377.model";

// A small tagger and emoji model: embeddings of 16 values, LSTM layers of 8 cells.
lumenta_tools::TaggerModel Tagger() {
  lumenta_tools::TaggerShape shape;
  shape.embedding_depth = 16;
  shape.cells = 8;
  shape.labels = 3;
  return lumenta_tools::RandomTaggerModel(shape, 5);
}

emoji::Model EmojiModel() {
  lumenta_tools::EmojiModelShape shape;
  shape.embedding_depth = 16;
  shape.cells = 8;
  return lumenta_tools::RandomEmojiModel(shape, 5);
}

// Gives the parameter `name` of graph rows x columns values.
void ReshapeParameter(const std::string& name, int rows, int columns, ComputeGraphProto* graph) {
  for (TensorProto& t : *graph->mutable_parameter_tensors()) {
    if (t.name() != name) continue;
    t.set_batch(rows);
    t.set_height(1);
    t.set_width(1);
    t.set_depth(columns);
    t.mutable_data()->Resize(rows * columns, 0.25f);
    return;
  }
  FAIL() << name;
}

void SetValues(const std::string& key, int count, EntityEmbeddings* embeddings) {
  for (EntityEmbedding& e : *embeddings->mutable_embeddings()) {
    if (e.entity() == key) e.mutable_values()->Resize(count, 0.5f);
  }
}

// Damages one serialized graph of the emoji model.
template <typename Damage>
void DamageGraph(std::string* serialized, Damage damage) {
  ComputeGraphProto graph;
  ASSERT_TRUE(graph.ParseFromString(*serialized));
  damage(&graph);
  *serialized = graph.SerializeAsString();
}

// A graph whose recurrent state "s" gains the fed embedding's 4 values at every step, and is
// scaled by weights of 64 values first: its states never keep their shape, and it runs 16
// steps and fails on the 17th. It outputs its input.
constexpr char kGrowingGraph[] = R"(
  input: "x"
  rnn_init_states { name: "s" batch: 1 height: 1 width: 1 depth: 4 }
  parameter: "scale"
  parameter: "bias"
  parameter_source: INLINE
  parameter_tensors { name: "scale" batch: 1 height: 1 width: 1 depth: 64 data: [
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1] }
  parameter_tensors { name: "bias" batch: 1 height: 1 width: 1 depth: 64 data: [
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0] }
  ops { type: "ScaleAndBias" input: "s" input: "scale" input: "bias" output: "t" }
  ops { type: "DepthConcat" input: "s" input: "x" output: "s" }
  output: "x"
)";

// A graph whose recurrent states keep their shapes from the third step on, and that fails on
// that step: "a" takes two copies of the fed embedding (8 values) at every step, "b" the
// values "a" held before plus the embedding, so "b" holds 4, 8, then 12 values at the start of
// the first three steps and 12 from then on; weights of 8 values scale "b" first. It outputs
// its input.
constexpr char kSettlingGraph[] = R"(
  input: "x"
  rnn_init_states { name: "a" batch: 1 height: 1 width: 1 depth: 4 }
  rnn_init_states { name: "b" batch: 1 height: 1 width: 1 depth: 4 }
  parameter: "scale"
  parameter: "bias"
  parameter_source: INLINE
  parameter_tensors { name: "scale" batch: 1 height: 1 width: 1 depth: 8
                      data: [1, 1, 1, 1, 1, 1, 1, 1] }
  parameter_tensors { name: "bias" batch: 1 height: 1 width: 1 depth: 8
                      data: [0, 0, 0, 0, 0, 0, 0, 0] }
  ops { type: "ScaleAndBias" input: "b" input: "scale" input: "bias" output: "t" }
  ops { type: "DepthConcat" input: "a" input: "x" output: "b" }
  ops { type: "DepthConcat" input: "x" input: "x" output: "a" }
  output: "x"
)";

// Embeddings of 4 values for the tagger graphs above.
EntityEmbeddings FourValueEmbeddings() {
  EntityEmbeddings embeddings;
  for (const char* key : {" ", "a", "<EOI>"}) {
    lumenta_test::AddEmbedding(key, {1, 2, 3, 4}, &embeddings);
  }
  return embeddings;
}

class PendrixModelFaultsDeathTest : public ::testing::Test {
 protected:
  AnnotatorParams Tagged(const lumenta_tools::TaggerModel& model) {
    AnnotatorParams params;
    LstmAnnotatorParams* lstm = params.mutable_lstm_params();
    lstm->set_embeddings_file(dir_.Path(kTaggerEmbeddings));
    lstm->set_compute_graph_file(dir_.Path(kTaggerGraph));
    EXPECT_TRUE(lumenta_tools::WriteTaggerModel(model, lstm->embeddings_file(),
                                                lstm->compute_graph_file()));
    return params;
  }

  AnnotatorParams Emotions(const emoji::Model& model) {
    AnnotatorParams params;
    params.mutable_emotion_params()->set_model_file(dir_.Path(kEmojiModel));
    WriteFile(params.emotion_params().model_file(), model.SerializeAsString());
    return params;
  }

  // The record, with "<dir>/" standing for the scratch directory, as a pattern that matches
  // it literally, up to the end of its line.
  std::string Pattern(std::string record) {
    const std::string dir = dir_.Path("");
    for (size_t at; (at = record.find("<dir>/")) != std::string::npos;) {
      record.replace(at, 6, dir);
    }
    return Literal(record) + "\n";
  }

  lumenta_test::ScratchDir dir_{"pendrix-model-faults"};
};

const std::string kBuildingTagger = std::string(
                                        "; while building the LSTM annotator (model graph "
                                        "file \"<dir>/") +
                                    kLoggedTaggerGraph + "\", embeddings file \"<dir>/" +
                                    kLoggedTaggerEmbeddings + "\")";
const std::string kBuildingEmotions = std::string(
                                          "; while building the emotion annotator (model "
                                          "file \"<dir>/") +
                                      kLoggedEmojiModel + "\")";

TEST_F(PendrixModelFaultsDeathTest, GraphsThatDoNotFitEndTheBuildingOfTheEngine) {
  // The cases share their files' names: each writes them just before its engine is built.
  struct Case {
    const char* name;
    std::function<AnnotatorParams()> write;
    std::string record;  // the end of the fatal record; "<dir>/" stands for the directory
  };
  std::vector<Case> cases;
  {
    lumenta_tools::TaggerModel model = Tagger();
    ReshapeParameter("lstm_w_xi", 8, 8, &model.graph);
    cases.push_back({"an LSTM weight of the wrong shape", [this, model] { return Tagged(model); },
                     "LSTM input 3 (W_xi) is 8 x 8, the layer needs 8 x 16" + kBuildingTagger +
                         ", trying the model on the embedding for \" \" (16 values)"});
  }
  {
    lumenta_tools::TaggerModel model = Tagger();
    model.graph.mutable_ops(1)->set_type("Gemm\n2");
    cases.push_back({"an unknown operator", [this, model] { return Tagged(model); },
                     "Key Gemm\\n2 not found." + kBuildingTagger});
  }
  {
    lumenta_tools::TaggerModel model = Tagger();
    model.graph.mutable_ops(0)->mutable_input()->RemoveLast();
    cases.push_back({"an LSTM input missing", [this, model] { return Tagged(model); },
                     "LSTM has 17 inputs, needs 18 (20 with a projection)" + kBuildingTagger +
                         ", trying the model on the embedding for \" \" (16 values)"});
  }
  {
    // A layer whose window the geometry cannot take, refused when the operators are made.
    lumenta_tools::TaggerModel model = Tagger();
    okalune::tarvex::OperatorProto* pool = model.graph.add_ops();
    pool->set_type("MaxPool");
    pool->add_input(model.graph.input(0));
    pool->add_output("pooled");
    okalune::tarvex::Local2DConnection* window =
        pool->MutableExtension(okalune::tarvex::Local2DConnection::ext);
    window->set_ksize(1);
    window->set_padding(okalune::tarvex::Local2DConnection::EXPLICIT);
    window->set_pad(1 << 30);
    cases.push_back(
        {"a pooling pad of 2^30", [this, model] { return Tagged(model); },
         "MaxPool: window pad 1073741824 is out of range (at most 16777216 in magnitude)" +
             kBuildingTagger});
  }
  {
    lumenta_tools::TaggerModel model = Tagger();
    model.graph.mutable_ops(1)->set_input(0, "nowhere");
    cases.push_back({"an operator input that names no tensor",
                     [this, model] { return Tagged(model); },
                     "Input nowhere does not exist." + kBuildingTagger});
  }
  {
    // Fed only for a text holding "%": it used to end the process at such a request.
    lumenta_tools::TaggerModel model = Tagger();
    SetValues("%", 17, &model.embeddings);
    cases.push_back({"one LSTM embedding of 17 values among 16",
                     [this, model] { return Tagged(model); },
                     "LSTM input 3 (W_xi) is 8 x 16, the layer needs 8 x 17" + kBuildingTagger +
                         ", trying the model on the embedding for \"%\" (17 values)"});
  }
  {
    emoji::Model model = EmojiModel();
    DamageGraph(model.mutable_text_encoder_graph(),
                [](ComputeGraphProto* graph) { ReshapeParameter("lstm_w_hf", 8, 7, graph); });
    cases.push_back({"an encoder weight of the wrong shape",
                     [this, model] { return Emotions(model); },
                     "LSTM input 9 (W_hf) is 8 x 7, the layer needs 8 x 8" + kBuildingEmotions +
                         ", trying the model on the embedding of byte \"\\000\" (16 values)"});
  }
  {
    emoji::Model model = EmojiModel();
    DamageGraph(model.mutable_gif_classifier_graph(),
                [](ComputeGraphProto* graph) { ReshapeParameter("out_w", 7, 9, graph); });
    cases.push_back(
        {"a GIF classifier weight of the wrong shape", [this, model] { return Emotions(model); },
         "Gemm weights hold 9 values per output, the input 8 values per item." + kBuildingEmotions +
             ", trying the model on the embedding of byte \"\\000\" (16 values)"});
  }
  {
    emoji::Model model = EmojiModel();
    DamageGraph(model.mutable_gif_classifier_graph(),
                [](ComputeGraphProto* graph) { graph->mutable_ops(1)->set_type("Softmax"); });
    cases.push_back({"an unknown classifier operator", [this, model] { return Emotions(model); },
                     "Key Softmax not found." + kBuildingEmotions +
                         ", trying the model on the embedding of byte \"\\000\" (16 values)"});
  }
  {
    emoji::Model model = EmojiModel();
    SetValues("%", 17, model.mutable_embeddings());
    cases.push_back({"one byte embedding of 17 values among 16",
                     [this, model] { return Emotions(model); },
                     "LSTM input 3 (W_xi) is 8 x 16, the layer needs 8 x 17" + kBuildingEmotions +
                         ", trying the model on the embedding of byte \"%\" (17 values)"});
  }
  {
    // Its states settle only after the third step, which a request of two characters takes.
    const std::string graph =
        okalune::tarvex::test_kit::GraphFromText(kSettlingGraph).SerializeAsString();
    cases.push_back(
        {"a tagger graph whose states settle at the third step",
         [this, graph] {
           AnnotatorParams params;
           LstmAnnotatorParams* lstm = params.mutable_lstm_params();
           lstm->set_embeddings_file(dir_.Path(kTaggerEmbeddings));
           lstm->set_compute_graph_file(dir_.Path(kTaggerGraph));
           WriteFile(lstm->embeddings_file(), FourValueEmbeddings().SerializeAsString());
           WriteFile(lstm->compute_graph_file(), graph);
           return params;
         },
         "ScaleAndBias: scale holds 8 values for an input of depth 12" + kBuildingTagger +
             ", trying the model on the embedding for \" \" (4 values)"});
    emoji::Model model = lumenta_test::emoji_model::CountingModel();
    model.set_text_encoder_graph(graph);
    cases.push_back({"an encoder whose states settle at the third step",
                     [this, model] { return Emotions(model); },
                     "ScaleAndBias: scale holds 8 values for an input of depth 12" +
                         kBuildingEmotions +
                         ", trying the model on the embedding of byte \"\\000\" (4 values)"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AnnotatorParams params = c.write();
    EXPECT_DEATH(Pendrix{params}, Pattern(c.record));
  }
}

// A graph whose parameters cannot all be found: the ERROR records that say why, and the fatal
// check after them, name the annotator and its files.
TEST_F(PendrixModelFaultsDeathTest, GraphsWhoseWeightsAreMissingNameTheModelFile) {
  lumenta_tools::TaggerModel tagger = Tagger();
  tagger.graph.clear_parameter_source();
  emoji::Model model = EmojiModel();
  DamageGraph(model.mutable_gif_classifier_graph(), [](ComputeGraphProto* graph) {
    graph->add_parameter("nowhere\n");  // declared, never given
  });
  const struct {
    AnnotatorParams params;
    std::vector<std::string> records;  // each on a line of its own, the fatal check last
  } kCases[] = {
      {Tagged(tagger),
       {"The compute graph has parameters, but no source provided." + kBuildingTagger,
        "Check failed: LoadParamsFromSource(proto) " + kBuildingTagger}},
      {Emotions(model),
       {"Some parameters are not initialized from sources:" + kBuildingEmotions,
        "\tnowhere\\n" + kBuildingEmotions,
        "Check failed: LoadParamsFromSource(proto) " + kBuildingEmotions}},
  };
  for (const auto& c : kCases) {
    for (const std::string& record : c.records) {
      SCOPED_TRACE(record);
      EXPECT_DEATH(Pendrix{c.params}, Pattern(record));
    }
  }
}

TEST_F(PendrixModelFaultsDeathTest, WhatOnlyARequestFindsNamesTheModelFileToo) {
  // The growing state passes the 16 steps tried when the engine is built; a request of 17
  // steps or more ends the process.
  lumenta_test::WriteFile(
      dir_.Path(kTaggerGraph),
      okalune::tarvex::test_kit::GraphFromText(kGrowingGraph).SerializeAsString());
  AnnotatorParams tagged;
  tagged.mutable_lstm_params()->set_compute_graph_file(dir_.Path(kTaggerGraph));
  tagged.mutable_lstm_params()->set_embeddings_file(dir_.Path(kTaggerEmbeddings));
  WriteFile(tagged.lstm_params().embeddings_file(), FourValueEmbeddings().SerializeAsString());

  emoji::Model model = lumenta_test::emoji_model::CountingModel();
  model.set_text_encoder_graph(
      okalune::tarvex::test_kit::GraphFromText(kGrowingGraph).SerializeAsString());

  const std::string kScaleAndBias = "ScaleAndBias: scale holds 64 values for an input of depth 68";
  const struct {
    AnnotatorParams params;
    std::string record;
  } kCases[] = {
      {tagged, kScaleAndBias + "; while annotating with the LSTM annotator (model graph file " +
                   "\"<dir>/" + kLoggedTaggerGraph + "\", embeddings file \"<dir>/" +
                   kLoggedTaggerEmbeddings + "\")"},
      {Emotions(model), kScaleAndBias +
                            "; while annotating with the emotion annotator (model file "
                            "\"<dir>/" +
                            kLoggedEmojiModel + "\")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.record);
    GetQueriesRequest request;
    request.set_text(std::string(16, 'a'));  // 16 bytes, then the end of input
    EXPECT_DEATH(
        {
          Pendrix engine(c.params);
          GetQueriesRequest short_request;  // 15 bytes: 16 steps
          short_request.set_text(std::string(15, 'a'));
          engine.GetQueries(short_request);
          engine.GetQueries(request);
        },
        Pattern(c.record));
  }
}

}  // namespace
}  // namespace messaging
}  // namespace lumenta_vexil
