// The committed model files (the byte-level entity tagger and the emoji/GIF model) run on our
// runtime exactly as the engine feeds them, compared with torch running the same files as
// rebuilt by tools/models/tarvex_torch.py, all texts in one Python run. Also what the LSTM and
// emotion annotators make of plain lines with these files.

#include <string.h>

#include <algorithm>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "annotation/entity-embedding.pb.h"
#include "annotation/messaging/collection-config-portable-proto.pb.h"
#include "annotation/messaging/emotion-annotator.h"
#include "annotation/messaging/lstm-annotator-utils.h"
#include "annotation/messaging/lstm-annotator.h"
#include "annotation/messaging/pendrix-params-portable-proto.pb.h"
#include "annotation/messaging/prediction/emoji/model-portable-proto.pb.h"
#include "gtest/gtest.h"
#include "learning/tarvex/compute_context.h"
#include "learning/tarvex/compute_graph.h"
#include "learning/tarvex/tarvex.pb.h"
#include "learning/tarvex/tarvex_util.h"
#include "learning/tarvex/tensor_storage.h"
#include "strings/ascii_ctype.h"
#include "util/testing/python_oracle.h"

namespace lumenta_vexil {
namespace {

using okalune::tarvex::ComputeContext;
using okalune::tarvex::ComputeGraph;
using okalune::tarvex::ComputeGraphProto;
using okalune::tarvex::GenericTensor;
using okalune::tarvex::PortableReadFileToProto;
using okalune::tarvex::TensorProto;
using okalune::tarvex::TensorStorage;

const std::string kDir = MODELS_DIR;

// Runtime and torch agree to this much on every output value (probabilities): float rounding,
// the runtime's fused multiply-adds and vectorised exponential, carried through the recurrent
// steps of a text. The largest difference seen is about 6e-7.
constexpr float kTolerance = 1e-5f;

// Texts for both models: case, runs of spaces, whitespace at either end (which neither model
// reads), blanks only, bytes without an embedding of their own (UTF-8), tabs, emoji.
const char* const kTexts[] = {
    "Flights to Paris tomorrow?",
    "how much is 20 Euro in Japanese Yen",
    "I grew up in  Bavaria, Germany ",
    "do you speak french and german?",
    "Z\xc3\xbcrich or Gen\xc3\xa8ve for the weekend",
    "   ",
    "",
    "thank you so much!!",
    "I love you \xe2\x9d\xa4\xef\xb8\x8f",
    "lol \xf0\x9f\x98\x82\xf0\x9f\x98\x82",
    "I'm so sad today \t ",
    "\tARE YOU KIDDING ME",
    "\r\n so happy for you \n",
    "see you at 5",
};

std::vector<float> Floats(const std::string& bytes) {
  std::vector<float> values(bytes.size() / sizeof(float));
  if (!values.empty()) memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

std::vector<float> Values(GenericTensor* tensor) {
  const TensorStorage<float>& t = *tensor->Get<float>();
  return std::vector<float>(t.data(), t.data() + t.count());
}

// The tagger as LstmAnnotator feeds it: lower-cased tokens (SplitTokens: none holds whitespace
// at either end of the text), their bytes with one space between tokens (a byte without an
// embedding is fed as the space), then "<EOI>" once per token; the output after each "<EOI>"
// step.
class TaggerRun {
 public:
  TaggerRun() {
    EntityEmbeddings embeddings;
    EXPECT_TRUE(PortableReadFileToProto(kDir + "/lstm-tagger.embeddings", &embeddings));
    for (const EntityEmbedding& e : embeddings.embeddings()) {
      embeddings_[e.entity()].assign(e.values().begin(), e.values().end());
    }
    ComputeGraphProto graph;
    EXPECT_TRUE(PortableReadFileToProto(kDir + "/lstm-tagger.graph", &graph));
    graph_ = std::make_unique<ComputeGraph>(graph);
  }

  std::vector<std::vector<float>> Outputs(const std::string& text) {
    std::string lowered(text);
    for (char& c : lowered) c = static_cast<char>(kAsciiToLower[static_cast<unsigned char>(c)]);
    const std::vector<messaging::Token> tokens = messaging::SplitTokens(lowered);
    std::unique_ptr<ComputeContext> context = graph_->CreateContext();
    for (size_t t = 0; t < tokens.size(); ++t) {
      for (char c : tokens[t].text) Feed(std::string(1, c), context.get());
      if (t + 1 < tokens.size()) Feed(" ", context.get());
    }
    std::vector<std::vector<float>> outputs;
    for (size_t t = 0; t < tokens.size(); ++t) {
      Feed("<EOI>", context.get());
      outputs.push_back(Values(context->GetOutput(0)));
    }
    return outputs;
  }

 private:
  void Feed(const std::string& key, ComputeContext* context) {
    auto it = embeddings_.find(key);
    if (it == embeddings_.end()) it = embeddings_.find(" ");
    std::vector<TensorProto> inputs(1);
    inputs[0].set_batch(1);
    inputs[0].set_height(1);
    inputs[0].set_width(1);
    inputs[0].set_depth(static_cast<int>(it->second.size()));
    for (float v : it->second) inputs[0].add_data(v);
    context->ComputeWithTensorProto(inputs);
  }

  std::map<std::string, std::vector<float>> embeddings_;
  std::unique_ptr<ComputeGraph> graph_;
};

// The emoji/GIF model as the emoji text model feeds it: the lower-cased text without the
// whitespace at either end, byte by byte (a byte without an embedding is skipped), then the
// NUL byte, into the text encoder; its output 0, once, into each classifier.
class EmojiRun {
 public:
  EmojiRun() {
    emoji::Model model;
    EXPECT_TRUE(PortableReadFileToProto(kDir + "/emoji.model", &model));
    for (const EntityEmbedding& e : model.embeddings().embeddings()) {
      auto tensor = std::make_unique<GenericTensor>();
      TensorStorage<float>* storage = tensor->GetMutable<float>();
      storage->Reshape(1, 1, 1, e.values_size(), false);
      std::copy(e.values().begin(), e.values().end(), storage->data());
      embeddings_[e.entity()] = std::move(tensor);
    }
    const std::string* graphs[] = {&model.text_encoder_graph(), &model.emoji_classifier_graph(),
                                   &model.gif_classifier_graph()};
    for (const std::string* bytes : graphs) {
      ComputeGraphProto graph;
      EXPECT_TRUE(graph.ParseFromString(*bytes));
      graphs_.push_back(std::make_unique<ComputeGraph>(graph));
    }
    categories_ = model.gif_set().categories_size();
    emojis_ = model.emoji_set().emojis_size();
  }

  // Emoji classifier output, then GIF classifier output.
  std::vector<std::vector<float>> Outputs(const std::string& text) {
    std::string normal(text);
    for (char& c : normal) c = static_cast<char>(kAsciiToLower[static_cast<unsigned char>(c)]);
    while (!normal.empty() && ascii_isspace(static_cast<unsigned char>(normal.back()))) {
      normal.pop_back();
    }
    while (!normal.empty() && ascii_isspace(static_cast<unsigned char>(normal.front()))) {
      normal.erase(0, 1);
    }
    normal.push_back('\0');
    std::unique_ptr<ComputeContext> encoder = graphs_[0]->CreateContext();
    for (char c : normal) {
      auto it = embeddings_.find(std::string(1, c));
      if (it != embeddings_.end()) encoder->ComputeWithTensor({it->second.get()});
    }
    GenericTensor* encoding = encoder->GetOutput(0);
    std::vector<std::vector<float>> outputs;
    for (int k = 1; k <= 2; ++k) {
      std::unique_ptr<ComputeContext> classifier = graphs_[k]->CreateContext();
      classifier->ComputeWithTensor({encoding});
      outputs.push_back(Values(classifier->GetOutput(0)));
    }
    return outputs;
  }

  int categories() const { return categories_; }
  int emojis() const { return emojis_; }

 private:
  std::map<std::string, std::unique_ptr<GenericTensor>> embeddings_;
  std::vector<std::unique_ptr<ComputeGraph>> graphs_;
  int categories_ = 0, emojis_ = 0;
};

// Reads the models directory, then the texts; writes per text the tagger's outputs (all tokens
// in one record), the emoji classifier's and the GIF classifier's.
const char kTorchModels[] = R"PY(
import numpy as np, torch
recs = read_records(sys.stdin.buffer.read())
sys.path.insert(0, recs[0].decode())
import tarvex_torch
d = recs[0].decode()
tagger = tarvex_torch.Tagger(open(d + '/lstm-tagger.graph', 'rb').read(),
                             open(d + '/lstm-tagger.embeddings', 'rb').read())
emoji = tarvex_torch.EmojiModel(open(d + '/emoji.model', 'rb').read())
def f(ts): return b''.join(t.numpy().astype('<f4').tobytes() for t in ts)
out = []
for text in recs[1:]:
  out.append(f(tagger.outputs(text)))
  out += [f([s]) for s in emoji.scores(text)]
write_records(out)
)PY";

void ExpectClose(const std::vector<float>& ours, const std::vector<float>& torch,
                 const std::string& what) {
  ASSERT_EQ(ours.size(), torch.size()) << what;
  for (size_t i = 0; i < ours.size(); ++i) {
    EXPECT_NEAR(ours[i], torch[i], kTolerance) << what << ", value " << i;
  }
}

TEST(CommittedModels, RunOnTheRuntimeAsTorchRunsTheSameFiles) {
  TaggerRun tagger;
  EmojiRun emoji;
  std::vector<std::string> input = {kDir};
  for (const char* text : kTexts) input.push_back(text);
  const std::vector<std::string> torch_out = lumenta_test::SplitRecords(
      lumenta_test::RunPython(kTorchModels, lumenta_test::JoinRecords(input)));
  ASSERT_EQ(torch_out.size(), 3 * (input.size() - 1));

  size_t record = 0;
  for (const char* text : kTexts) {
    const std::string what = std::string("\"") + text + "\"";
    std::vector<float> ours;
    const std::vector<std::vector<float>> steps = tagger.Outputs(text);
    for (const std::vector<float>& step : steps) {
      ASSERT_EQ(step.size(), 6u) << what << ": none and five entity labels";
      ours.insert(ours.end(), step.begin(), step.end());
    }
    ExpectClose(ours, Floats(torch_out[record++]), what + ", tagger");

    const std::vector<std::vector<float>> scores = emoji.Outputs(text);
    ASSERT_EQ(scores[0].size(), static_cast<size_t>(emoji.emojis() + 1)) << what;
    ASSERT_EQ(scores[1].size(), static_cast<size_t>(emoji.categories() + 1)) << what;
    ExpectClose(scores[0], Floats(torch_out[record++]), what + ", emoji classifier");
    ExpectClose(scores[1], Floats(torch_out[record++]), what + ", GIF classifier");
  }
}

// The annotator with the committed tagger and the five collections it was trained for finds
// the entities of plain sentences like those it learnt from.
TEST(CommittedModels, TaggerFindsTheEntitiesOfPlainSentences) {
  messaging::LstmAnnotatorParams params;
  params.set_embeddings_file(kDir + "/lstm-tagger.embeddings");
  params.set_compute_graph_file(kDir + "/lstm-tagger.graph");
  messaging::CollectionConfig config;
  const char* const kLabels[] = {"cities", "countries", "regions", "currencies", "languages"};
  for (int label = 1; label <= 5; ++label) {
    messaging::CollectionConfig::Collection* collection = config.add_collections();
    collection->set_name(kLabels[label - 1]);
    collection->set_lstm_label_id(label);
  }
  messaging::LstmAnnotator annotator(params, config);

  const struct {
    const char* text;
    std::vector<std::string> entities;  // "collection:text", in token order
  } kCases[] = {
      {"Flights to Paris tomorrow?", {"cities:paris"}},
      {"the price is 300 Yen", {"currencies:yen"}},
      {"is it raining in London", {"cities:london"}},
      {"my sister lives in New York", {"cities:new york"}},
      {"do you speak French?", {"languages:french"}},
      {"I grew up in Germany", {"countries:germany"}},
      {"see you tomorrow", {}},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> found;
    for (const EntityAnnotation& a : annotator.Annotate(c.text)) {
      ASSERT_EQ(a.entity().collections_size(), 1) << c.text;
      found.push_back(a.entity().collections(0) + ":" + a.text());
    }
    EXPECT_EQ(found, c.entities) << c.text;
  }
}

// The emotion annotator with the committed model names the category of lines like those it
// learnt from, and nothing for everyday lines, at the example's threshold.
TEST(CommittedModels, EmotionAnnotatorNamesTheCategoryOfClearLines) {
  messaging::EmotionAnnotatorParams params;
  params.set_model_file(kDir + "/emoji.model");
  params.set_score_threshold(0.6f);
  messaging::EmotionAnnotator annotator(params);
  const struct {
    const char* text;
    const char* category;  // "": no annotation
  } kCases[] = {
      {"I love you so much", "love"},
      {"lol that is hilarious", "laugh"},
      {"This is ridiculous, I hate it", "angry"},
      {"Thanks so much!", "thanks"},
      {"We won the game!", "happy"},
      {"My sister lives in New York", ""},
  };
  for (const auto& c : kCases) {
    const std::vector<messaging::PendrixAnnotation> found = annotator.Annotate(c.text);
    if (*c.category == '\0') {
      EXPECT_TRUE(found.empty()) << c.text << ": " << found[0].emotion_annotation().gif_category();
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << c.text;
    EXPECT_EQ(found[0].emotion_annotation().gif_category(), c.category) << c.text;
  }
}

}  // namespace
}  // namespace lumenta_vexil
