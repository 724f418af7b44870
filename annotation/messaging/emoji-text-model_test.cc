// The emoji text model on hand-made models (emoji-model-testing.h): the encoder counts the
// letters, blanks, end markers and capitals or full stops fed to it, and a classifier that
// reports those counters shows exactly which bytes were fed; a softmax classifier with chosen
// weights shows the thresholds and the order of the results.

#include "annotation/messaging/emoji-text-model.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "annotation/messaging/emoji-model-testing.h"
#include "gtest/gtest.h"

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
      // Trailing blanks go, capitals are lowered: both as "hello".
      {"hello \t  ", {{"letters", 5}, {"end", 1}}},
      {"HeLLO", {{"letters", 5}, {"end", 1}}},
      // Leading blanks and other trailing white space stay.
      {" hello", {{"letters", 5}, {"blanks", 1}, {"end", 1}}},
      {"hello\n", {{"letters", 5}, {"blanks", 1}, {"end", 1}}},
      {"hello\n ", {{"letters", 5}, {"blanks", 1}, {"end", 1}}},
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

TEST(EmojiTextModel, NormalizesCaseAndTrailingBlanksOnly) {
  const EmojiTextModel model{emoji::Model()};
  const struct {
    std::string text, want;
  } kCases[] = {
      {"Hello World", "hello world"},
      {"ABC \t \t", "abc"},
      {" \t ", ""},
      {"\tA b\n", "\ta b\n"},
      {"a\r", "a\r"},
      {"\xc3\x89 \xff", "\xc3\x89 \xff"},
      {"", ""},
      {"Z \n ", "z \n"},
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
    EXPECT_EQ(Names(EmojiTextModel(proto).GifPredictions(" Hello.", 0.5f)), c.want);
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

}  // namespace
}  // namespace messaging
}  // namespace lumenta_vexil
