// The emoji text model on hand-made models (emoji-model-testing.h): the encoder counts the
// letters, blanks, end markers and capitals or full stops fed to it, and a classifier that
// reports those counters shows exactly which bytes were fed; a softmax classifier with chosen
// weights shows the thresholds and the order of the results.

#include "annotation/messaging/emoji-text-model.h"

#include <string.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "annotation/messaging/emoji-model-testing.h"
#include "gtest/gtest.h"
#include "learning/tarvex/compute_context.h"
#include "learning/tarvex/compute_graph.h"
#include "learning/tarvex/compute_mode.h"
#include "learning/tarvex/tarvex_util.h"
#include "learning/tarvex/tensor_storage.h"
#include "learning/tarvex/test_kit.h"
#include "tools/tagger_model/random-tagger-model.h"

namespace lumenta_vexil {
namespace messaging {
namespace {

using lumenta_test::emoji_model::AddEmbedding;
using lumenta_test::emoji_model::Classifier;
using lumenta_test::emoji_model::CounterRows;
using lumenta_test::emoji_model::CountingEncoder;
using lumenta_test::emoji_model::CountingModel;
using lumenta_test::emoji_model::GifCategories;
using lumenta_test::emoji_model::StandardEmbeddings;

using Scores = std::vector<std::pair<std::string, float>>;

Scores Names(const emoji::GifPredictionSet& set) {
  Scores out;
  for (const emoji::GifPrediction& p : set.predictions()) {
    out.emplace_back(p.category().name(), p.score());
  }
  return out;
}

Scores Names(const emoji::PredictionSet& set) {
  Scores out;
  for (const emoji::Prediction& p : set.predictions())
    out.emplace_back(p.emoji().text(), p.score());
  return out;
}

void ExpectNear(const Scores& got, const Scores& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].first, want[i].first) << i;
    EXPECT_NEAR(got[i].second, want[i].second, 1e-6) << i;
  }
}

TEST(EmojiTextModel, FeedsTheNormalisedBytesThenTheEndMarker) {
  const EmojiTextModel model(CountingModel());
  const struct {
    std::string text;
    Scores want;  // counters above 0.5, highest first, ties in category order
  } kCases[] = {
      // Shorter than the default minimum of four bytes after normalisation.
      {"abc", {}},
      {"abc \t ", {}},
      {"", {}},
      {"abc.", {{"letters", 3}, {"end", 1}, {"other", 1}}},
      {"hello", {{"letters", 5}, {"end", 1}}},
      // Whitespace at either end goes, capitals are lowered: all as "hello".
      {"hello \t  ", {{"letters", 5}, {"end", 1}}},
      {"HeLLO", {{"letters", 5}, {"end", 1}}},
      {" hello", {{"letters", 5}, {"end", 1}}},
      {"hello\n", {{"letters", 5}, {"end", 1}}},
      {"\r\n\t hello\n \v\f\r", {{"letters", 5}, {"end", 1}}},
      // Whitespace inside stays.
      {"hel \tlo", {{"letters", 5}, {"blanks", 2}, {"end", 1}}},
      {" abc\n", {}},
      // Bytes without an embedding are skipped, but count towards the length.
      {"h\xc3\xa9llo!", {{"letters", 4}, {"end", 1}}},
      {"\xc3\x89\xc3\xa9", {{"end", 1}}},
      // A NUL inside the text is fed like the end marker.
      {std::string("ab\0cd", 5), {{"letters", 4}, {"end", 2}}},
  };
  // Twice over: every prediction starts from the encoder's initial state.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.text);
      EXPECT_EQ(Names(model.GifPredictions(c.text, 0.5f)), c.want);
    }
  }
}

TEST(EmojiTextModel, NormalizesCaseAndWhitespaceAtEitherEnd) {
  const EmojiTextModel model{emoji::Model()};
  const struct {
    std::string text, want;
  } kCases[] = {
      {"Hello World", "hello world"},
      {"ABC \t \t", "abc"},
      {" \t ", ""},
      {"\tA b\n", "a b"},
      {"a\r", "a"},
      {"\v\fa\tb\r\n", "a\tb"},
      {"\xc3\x89 \xff", "\xc3\x89 \xff"},
      {"\xc2\xa0"
       "a\xc2\xa0",
       "\xc2\xa0"
       "a\xc2\xa0"},  // only ASCII whitespace
      {std::string("\0a\0", 3), std::string("\0a\0", 3)},
      {"", ""},
      {"Z \n ", "z"},
      {"[@`{", "[@`{"},
  };
  for (const auto& c : kCases) EXPECT_EQ(model.NormalizeInput(c.text), c.want) << c.text;
}

TEST(EmojiTextModel, MinimumLengthCountsNormalisedBytes) {
  const struct {
    int min_length;
    std::string text;
    Scores want;
  } kCases[] = {
      {0, "", {{"end", 1}}},
      {0, "  ", {{"end", 1}}},
      {1, "  ", {}},
      {6, "hello", {}},
      {6, "hello.", {{"letters", 5}, {"end", 1}, {"other", 1}}},
      // A negative minimum lets no text through.
      {-1, "hello", {}},
      {-1, "", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    SCOPED_TRACE(c.min_length);
    emoji::Model proto = CountingModel();
    proto.mutable_params()->set_min_text_length(c.min_length);
    EXPECT_EQ(Names(EmojiTextModel(proto).GifPredictions(c.text, 0.5f)), c.want);
  }
}

TEST(EmojiTextModel, LaterEmbeddingOfAKeyWinsAndEndMarkerNeedsOne) {
  emoji::Model first_replaced = CountingModel();
  EntityEmbeddings embeddings;
  AddEmbedding("h", {0, 0, 0, 7}, &embeddings);
  embeddings.MergeFrom(StandardEmbeddings());
  *first_replaced.mutable_embeddings() = embeddings;

  emoji::Model last_wins = CountingModel();
  AddEmbedding("h", {0, 0, 0, 7}, last_wins.mutable_embeddings());

  emoji::Model no_end = CountingModel();
  *no_end.mutable_embeddings() = StandardEmbeddings(/*with_end_marker=*/false);

  const struct {
    const char* name;
    const emoji::Model& model;
    std::string text;
    Scores want;
  } kCases[] = {
      {"first replaced", first_replaced, "hello", {{"letters", 5}, {"end", 1}}},
      {"last wins", last_wins, "hello", {{"other", 7}, {"letters", 4}, {"end", 1}}},
      {"no end marker", no_end, "hello", {{"letters", 5}}},
      // Nothing fed at all: no encoding, no prediction.
      {"no end marker", no_end, "\xc3\xa9\xc3\xa9", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Names(EmojiTextModel(c.model).GifPredictions(c.text, 0.5f)), c.want);
  }
}

// Softmax over logits row · encoding where only the end-marker counter (always 1) is weighed:
// the probabilities are those whose logarithms the rows hold, whatever the text.
emoji::Model SoftmaxModel(const std::vector<float>& probabilities) {
  emoji::Model model = CountingModel();
  std::vector<std::vector<float>> rows;
  for (float p : probabilities) rows.push_back({0, 0, std::log(p), 0});
  model.set_gif_classifier_graph(Classifier(rows, true).SerializeAsString());
  return model;
}

TEST(EmojiTextModel, KeepsScoresAtTheThresholdHighestFirstAndNeverOutputZero) {
  // Output 0 is the highest score and no category.
  emoji::Model proto = SoftmaxModel({0.35f, 0.15f, 0.22f, 0.25f, 0.03f});
  *proto.mutable_gif_set() = GifCategories({"calm", "happy", "sad", "angry"});
  proto.mutable_params()->set_gif_threshold(0.1f);
  const EmojiTextModel model(proto);

  ExpectNear(Names(model.GifPredictions("abcd")),
             {{"sad", 0.25f}, {"happy", 0.22f}, {"calm", 0.15f}});
  ExpectNear(Names(model.GifPredictions("abcd", 0.0f)),
             {{"sad", 0.25f}, {"happy", 0.22f}, {"calm", 0.15f}, {"angry", 0.03f}});
  ExpectNear(Names(model.GifPredictions("abcd", 0.23f)), {{"sad", 0.25f}});
  ExpectNear(Names(model.GifPredictions("abcd", 0.3f)), {});
  ExpectNear(Names(model.GifPredictions("abcd", NAN)), {});

  // A score equal to the threshold is kept (counters are exact).
  const EmojiTextModel counting(CountingModel());
  EXPECT_EQ(Names(counting.GifPredictions("hello", 5.0f)), (Scores{{"letters", 5}}));
}

TEST(EmojiTextModel, ReadsOnlyOutputsThatNameACategory) {
  const struct {
    std::vector<std::string> categories;
    Scores want;
  } kCases[] = {
      // Outputs 3 and 4 have no category.
      {{"letters", "blanks"}, {{"letters", 5}, {"blanks", 1}}},
      {{"letters"}, {{"letters", 5}}},
      {{}, {}},
      // More categories than outputs: the last has no score.
      {{"letters", "blanks", "end", "other", "unscored"},
       {{"letters", 5}, {"blanks", 1}, {"end", 1}, {"other", 1}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.categories.size());
    emoji::Model proto = CountingModel();
    *proto.mutable_gif_set() = GifCategories(c.categories);
    EXPECT_EQ(Names(EmojiTextModel(proto).GifPredictions("Hel lo.", 0.5f)), c.want);
  }
}

TEST(EmojiTextModel, PredictsEmojisWithTheirOwnClassifierAndThreshold) {
  emoji::Model proto = CountingModel();
  // The emoji classifier reports the counters in reverse order.
  proto.set_emoji_classifier_graph(
      Classifier({{0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}}, false)
          .SerializeAsString());
  for (const char* text : {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\xa2", "\xf0\x9f\x98\xa1", "x"}) {
    Emoji* emoji = proto.mutable_emoji_set()->add_emojis();
    emoji->set_text(text);
    emoji->add_int32_values(0x1f600);
  }
  proto.mutable_params()->set_emoji_threshold(1.5f);
  proto.mutable_params()->set_gif_threshold(4.5f);
  const EmojiTextModel model(proto);

  // Emoji 0 counts full stops (capitals are lowered first), 1 end markers, 2 blanks, 3
  // letters.
  const emoji::PredictionSet emojis = model.Predictions("Hi you..");
  EXPECT_EQ(Names(emojis), (Scores{{"x", 5}, {"\xf0\x9f\x98\x80", 2}}));
  ASSERT_EQ(emojis.predictions_size(), 2);
  EXPECT_EQ(emojis.predictions(1).emoji().int32_values_size(), 1);  // the record is copied whole
  EXPECT_EQ(
      Names(model.Predictions("Hi you..", 0.5f)),
      (Scores{
          {"x", 5}, {"\xf0\x9f\x98\x80", 2}, {"\xf0\x9f\x98\xa2", 1}, {"\xf0\x9f\x98\xa1", 1}}));
  EXPECT_EQ(Names(model.Predictions("Hi.")), Scores{});
  // The GIF side is unchanged, with its own threshold.
  EXPECT_EQ(Names(model.GifPredictions("Hi you..")), (Scores{{"letters", 5}}));
}

TEST(EmojiTextModel, EmptyOrDamagedGraphsGiveNoPrediction) {
  const std::string encoder = CountingEncoder().SerializeAsString();
  const std::string classifier = Classifier(CounterRows(), false).SerializeAsString();
  okalune::tarvex::ComputeGraphProto two_inputs = CountingEncoder();
  two_inputs.add_input("y");
  okalune::tarvex::ComputeGraphProto no_output = CountingEncoder();
  no_output.clear_output();
  const struct {
    const char* name;
    std::string encoder, classifier;
  } kCases[] = {
      {"no graphs", "", ""},
      {"no encoder", "", classifier},
      {"no classifier", encoder, ""},
      // Bytes that do not parse past their first field: input "e" and nothing else.
      {"cut classifier", encoder, classifier.substr(0, 3) + "\xff"},
      {"garbage encoder", "\xff\xff\xff", classifier},
      {"two encoder inputs", two_inputs.SerializeAsString(), classifier},
      {"encoder without output", no_output.SerializeAsString(), classifier},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    emoji::Model proto = CountingModel();
    proto.set_text_encoder_graph(c.encoder);
    proto.set_gif_classifier_graph(c.classifier);
    proto.set_emoji_classifier_graph(c.classifier);
    proto.mutable_emoji_set()->add_emojis()->set_text("x");
    const EmojiTextModel model(proto);
    EXPECT_EQ(model.GifPredictions("hello", -1.0f).predictions_size(), 0);
    EXPECT_EQ(model.Predictions("hello", -1.0f).predictions_size(), 0);
  }
  // The model of an empty file: no embeddings, no graphs.
  const EmojiTextModel empty{emoji::Model()};
  EXPECT_EQ(empty.GifPredictions("hello").predictions_size(), 0);
  EXPECT_EQ(empty.Predictions("hello").predictions_size(), 0);
}

// What GIF predictions need: byte embeddings, an encoder and a GIF classifier of one input
// and an output each, GIF categories. The trained model and the generator's have them all;
// the emoji side is never asked for.
TEST(EmojiTextModel, NamesThePartsGifPredictionsLack) {
  emoji::Model trained;
  ASSERT_TRUE(
      okalune::tarvex::PortableReadFileToProto(LUMENTA_MODELS_DIR "/emoji.model", &trained));
  EXPECT_EQ(EmojiTextModel(trained).MissingForGifPredictions(), std::vector<std::string>{});
  EXPECT_EQ(EmojiTextModel(lumenta_tools::RandomEmojiModel(lumenta_tools::EmojiModelShape(), 1))
                .MissingForGifPredictions(),
            std::vector<std::string>{});
  EXPECT_EQ(EmojiTextModel(CountingModel()).MissingForGifPredictions(), std::vector<std::string>{});
  EXPECT_EQ(EmojiTextModel(emoji::Model()).MissingForGifPredictions(),
            (std::vector<std::string>{"embeddings: no embedding of a byte",
                                      "text_encoder_graph: no graph with one input and an output",
                                      "gif_classifier_graph: no graph with one input and an output",
                                      "gif_set: no GIF category"}));
}

namespace in_place {

using okalune::tarvex::ComputeContext;
using okalune::tarvex::ComputeGraph;
using okalune::tarvex::ComputeGraphProto;
using okalune::tarvex::GenericTensor;
using okalune::tarvex::TensorStorage;

std::unique_ptr<ComputeGraph> Graph(const std::string& bytes) {
  ComputeGraphProto proto;
  EXPECT_TRUE(proto.ParseFromString(bytes));
  return std::make_unique<ComputeGraph>(proto);
}

// Both tensors empty, or both float with the same shape and the same bits.
void ExpectSameTensor(const GenericTensor* a, const GenericTensor* b) {
  ASSERT_EQ(a == nullptr || a->empty(), b == nullptr || b->empty());
  if (a == nullptr || a->empty()) return;
  const TensorStorage<float>& x = *a->Get<float>();
  const TensorStorage<float>& y = *b->Get<float>();
  ASSERT_EQ(x.batch(), y.batch());
  ASSERT_EQ(x.height(), y.height());
  ASSERT_EQ(x.width(), y.width());
  ASSERT_EQ(x.depth(), y.depth());
  EXPECT_EQ(memcmp(x.data(), y.data(), sizeof(float) * x.count()), 0);
}

// The GIF predictions (every category, threshold minus infinity) worked out from the encoder
// fed with FeedEmbedding, one fresh copy of an embedding per byte through ComputeWithTensor.
Scores ReferenceGifScores(const emoji::Model& proto, const EmojiTextModel& model,
                          const std::string& text) {
  const std::string normalized = model.NormalizeInput(text);
  if (normalized.size() < static_cast<size_t>(proto.params().min_text_length())) return {};
  std::unique_ptr<ComputeGraph> encoder = Graph(proto.text_encoder_graph());
  std::unique_ptr<ComputeGraph> classifier = Graph(proto.gif_classifier_graph());
  std::unique_ptr<ComputeContext> encode = encoder->CreateContext();
  for (char c : normalized) model.FeedEmbedding(static_cast<unsigned char>(c), encode.get());
  model.FeedEmbedding(0, encode.get());
  GenericTensor* encoding = encode->GetOutput(0);
  if (encoding->empty()) return {};
  std::unique_ptr<ComputeContext> classify = classifier->CreateContext();
  classify->ComputeWithTensor({encoding});
  const TensorStorage<float>& scores = *classify->GetOutput(0)->Get<float>();
  Scores out;
  for (int k = 1; k < std::min(scores.count(), proto.gif_set().categories_size() + 1); ++k) {
    out.emplace_back(proto.gif_set().categories(k - 1).name(), scores.data()[k]);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return out;
}

// Feeding a text in place (EmbedText, the path of every prediction) gives bit for bit the
// encoding and the predictions of feeding each byte as a fresh copy of its embedding
// (FeedEmbedding), on the committed trained model and on made-up models of odd shapes, over
// lines with bytes that have no embedding, NUL bytes, capitals, trailing blanks, every byte
// value and a long line. The context's input keeps its buffer from one text to the next.
TEST(EmojiTextModel, FeedingInPlaceGivesTheEncodingOfFreshCopiesExactly) {
  emoji::Model trained;
  ASSERT_TRUE(
      okalune::tarvex::PortableReadFileToProto(LUMENTA_MODELS_DIR "/emoji.model", &trained));
  ASSERT_GT(trained.ByteSizeLong(), 0u);
  lumenta_tools::EmojiModelShape odd;
  odd.embedding_depth = 5;
  odd.cells = 9;
  lumenta_tools::EmojiModelShape one;
  one.embedding_depth = 1;
  one.cells = 1;
  one.gif_categories = {"only"};
  emoji::Model sparse = lumenta_tools::RandomEmojiModel(odd, 7);
  // Only the letters and the end marker keep an embedding.
  EntityEmbeddings letters;
  for (const EntityEmbedding& e : sparse.embeddings().embeddings()) {
    const char key = e.entity()[0];
    if (key == '\0' || (key >= 'a' && key <= 'z')) {
      *letters.add_embeddings() = e;
    }
  }
  *sparse.mutable_embeddings() = letters;
  const struct {
    const char* name;
    emoji::Model model;
  } kModels[] = {
      {"trained", trained},
      {"made up, 5 values, 9 cells", lumenta_tools::RandomEmojiModel(odd, 3)},
      {"made up, 1 value, 1 cell", lumenta_tools::RandomEmojiModel(one, 5)},
      {"letters and end marker only", sparse},
      {"counting", CountingModel()},
  };

  std::string every_byte;
  for (int b = 255; b >= 0; --b) every_byte.push_back(static_cast<char>(b));
  std::string long_line;
  while (long_line.size() < 5000) long_line += "So HAPPY to see you!! \xf0\x9f\x98\x80 thanks\t";
  const std::string kLines[] = {
      "",
      "a",
      "abc",
      "I'm so happy today",
      "THIS IS THE WORST, I hate it \t \t",
      "caf\xc3\xa9 \xff\xfe\x01\x7f ok",
      "\xf0\x9f\x98\x80\xf0\x9f\x98\x82",
      std::string("nul\0inside\0", 12),
      "line\nbreaks\r\n",
      every_byte,
      long_line,
  };
  for (const auto& m : kModels) {
    SCOPED_TRACE(m.name);
    const EmojiTextModel model(m.model);
    std::unique_ptr<ComputeGraph> encoder = Graph(m.model.text_encoder_graph());
    std::unique_ptr<ComputeContext> in_place = encoder->CreateContext();
    const float* input_buffer = nullptr;
    for (const std::string& line : kLines) {
      SCOPED_TRACE(line.substr(0, 40));
      const std::string normalized = model.NormalizeInput(line);
      std::unique_ptr<ComputeContext> fresh = encoder->CreateContext();
      for (char c : normalized) model.FeedEmbedding(static_cast<unsigned char>(c), fresh.get());
      model.FeedEmbedding(0, fresh.get());
      // One context for every line: each line starts from the initial state again.
      in_place->ResetStates();
      ExpectSameTensor(model.EmbedText(normalized, in_place.get()), fresh->GetOutput(0));

      const GenericTensor* input = in_place->GetTensor(encoder->input_names()[0]);
      ASSERT_NE(input, nullptr);
      if (input_buffer == nullptr) input_buffer = input->Get<float>()->data();
      EXPECT_EQ(input->Get<float>()->data(), input_buffer);

      const Scores want = ReferenceGifScores(m.model, model, line);
      const Scores got = Names(model.GifPredictions(line, -INFINITY));
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].first, want[i].first) << i;
        EXPECT_EQ(memcmp(&got[i].second, &want[i].second, sizeof(float)), 0) << i;
      }
    }
  }
}

// In an eight-bit mode the first step of a context whose operators have no value ranges runs
// once in float to measure them; feeding in place keeps that step. Here the measuring run
// adds the first fed embedding to the state once more, so leaving it out shows.
TEST(EmojiTextModel, FeedingInPlaceKeepsTheEightBitRangeStep) {
  emoji::Model proto = CountingModel();
  proto.set_text_encoder_graph(okalune::tarvex::test_kit::GraphFromText(R"(
    input: "x"
    rnn_init_states { name: "s" batch: 1 height: 1 width: 1 depth: 4 data: [0, 0, 0, 0] }
    ops { type: "TestAccumulate" input: "x" input: "s" output: "s" }
    ops { type: "TestRanges" input: "s" output: "y" }
    output: "y"
  )")
                                   .SerializeAsString());
  const EmojiTextModel model(proto);
  std::unique_ptr<ComputeGraph> encoder = Graph(proto.text_encoder_graph());
  const int saved_mode = okalune::tarvex::g_compute_mode.load();
  okalune::tarvex::SetComputeMode(okalune::tarvex::kComputeEightBit);
  for (const std::string text : {"hello", "Hi you.", " x"}) {
    SCOPED_TRACE(text);
    std::unique_ptr<ComputeContext> fresh = encoder->CreateContext();
    for (char c : text) model.FeedEmbedding(static_cast<unsigned char>(c), fresh.get());
    model.FeedEmbedding(0, fresh.get());
    std::unique_ptr<ComputeContext> in_place = encoder->CreateContext();
    ExpectSameTensor(model.EmbedText(text, in_place.get()), fresh->GetOutput(0));
    EXPECT_TRUE(in_place->eight_bit_ranges_ready());
  }
  okalune::tarvex::g_compute_mode.store(saved_mode);
}
}  // namespace in_place

}  // namespace
}  // namespace messaging
}  // namespace lumenta_vexil
