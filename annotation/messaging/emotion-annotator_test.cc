// The emotion annotator on emoji model files written by the test (emoji-model-testing.h):
// one emotion annotation per GIF category that reaches both the model's threshold and the
// annotator's, highest first; model files that leave it without a model; and the refusal of
// bytes that do not parse.

#include "annotation/messaging/emotion-annotator.h"

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "annotation/messaging/emoji-model-testing.h"
#include "gtest/gtest.h"
#include "tools/tagger_model/random-tagger-model.h"
#include "util/testing/hang_guard.h"
#include "util/testing/literal_pattern.h"
#include "util/testing/log_capture.h"
#include "util/testing/scratch_dir.h"

namespace lumenta_vexil {
namespace messaging {
namespace {

using lumenta_test::Literal;
using lumenta_test::emoji_model::Classifier;
using lumenta_test::emoji_model::CountingModel;
using lumenta_test::emoji_model::GifCategories;

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

// The GIF classifier gives the categories these probabilities (output 0 the first, the
// highest, which is no category) whatever the text: its weights read only the end-marker
// counter, which is 1 for every text.
emoji::Model SoftmaxModel() {
  emoji::Model model = CountingModel();
  std::vector<std::vector<float>> rows;
  for (float p : {0.35f, 0.15f, 0.22f, 0.25f, 0.03f}) rows.push_back({0, 0, std::log(p), 0});
  model.set_gif_classifier_graph(Classifier(rows, true).SerializeAsString());
  *model.mutable_gif_set() = GifCategories({"calm", "happy", "sad", "angry"});
  model.mutable_params()->set_gif_threshold(0.1f);
  return model;
}

using Emotions = std::vector<std::pair<std::string, float>>;

void ExpectEmotions(const std::vector<PendrixAnnotation>& got, const Emotions& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].type(), PendrixAnnotation::EMOTION);
    ASSERT_TRUE(got[i].has_emotion_annotation());
    EXPECT_EQ(got[i].emotion_annotation().gif_category(), want[i].first);
    EXPECT_NEAR(got[i].score(), want[i].second, 1e-6);
    EXPECT_EQ(got[i].supporting_annotations_size(), 0);
  }
}

class EmotionAnnotatorTest : public ::testing::Test {
 protected:
  EmotionAnnotatorParams Write(const emoji::Model& model) {
    WriteFile(model_file_, model.SerializeAsString());
    EmotionAnnotatorParams params;
    params.set_model_file(model_file_);
    return params;
  }

  lumenta_test::ScratchDir dir_{"emotion-annotator"};
  const std::string model_file_ = dir_.Path("model");
};

TEST_F(EmotionAnnotatorTest, ReportsCategoriesReachingBothThresholdsHighestFirst) {
  const EmotionAnnotatorParams params = Write(SoftmaxModel());
  const EmojiTextModel model(SoftmaxModel());
  // The model's own threshold (0.1) keeps calm at 0.15; the annotator's default 0.2 drops it.
  ASSERT_EQ(model.GifPredictions("abcd").predictions_size(), 3);
  EXPECT_EQ(model.GifPredictions("abcd").predictions(2).category().name(), "calm");

  EmotionAnnotator annotator(params);
  const struct {
    std::string text;
    Emotions want;
  } kCases[] = {
      {"abcd", {{"sad", 0.25f}, {"happy", 0.22f}}},
      {"Abc.", {{"sad", 0.25f}, {"happy", 0.22f}}},
      // Three letters, with or without whitespace around them, are below the minimum length.
      {"abc", {}},
      {"ABC  \t", {}},
      {"\n abc\r\n", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    ExpectEmotions(annotator.Annotate(c.text), c.want);
  }

  const struct {
    float threshold;
    Emotions want;
  } kThresholds[] = {
      {0.23f, {{"sad", 0.25f}}},
      {0.26f, {}},
      // Below the model's threshold the model's own threshold decides.
      {0.0f, {{"sad", 0.25f}, {"happy", 0.22f}, {"calm", 0.15f}}},
  };
  for (const auto& c : kThresholds) {
    SCOPED_TRACE(c.threshold);
    EmotionAnnotatorParams with_threshold = params;
    with_threshold.set_score_threshold(c.threshold);
    ExpectEmotions(EmotionAnnotator(with_threshold).Annotate("hello"), c.want);
  }
}

TEST_F(EmotionAnnotatorTest, ScoreEqualToTheThresholdIsReported) {
  EmotionAnnotatorParams params = Write(CountingModel());
  params.set_score_threshold(1.0f);
  // Counters: letters 5, blanks 1, end 1, other 0 (the model keeps every score >= 0); the
  // blanks at either end are not fed.
  ExpectEmotions(EmotionAnnotator(params).Annotate(" hello "), {{"letters", 5.0f}, {"end", 1.0f}});
  ExpectEmotions(EmotionAnnotator(params).Annotate(" hel lo"),
                 {{"letters", 5.0f}, {"blanks", 1.0f}, {"end", 1.0f}});
}

std::vector<std::string> ErrorMessages(const lumenta_test::LogCapture& log) {
  std::vector<std::string> errors;
  for (const auto& r : log.records()) {
    if (r.prio == ANDROID_LOG_ERROR) errors.push_back(lumenta_test::LogCapture::Message(r));
  }
  return errors;
}

// Bytes that parse as an emoji Model but lack a part that GIF predictions need (byte
// embeddings, a text encoder and a GIF classifier graph each with one input and an output,
// GIF categories): one ERROR record names the file and every missing part, and the annotator
// annotates nothing. The emoji side is not needed.
TEST_F(EmotionAnnotatorTest, ModelLackingWhatPredictionsNeedLeavesTheAnnotatorSilent) {
  const std::string kEmbeddings = "embeddings: no embedding of a byte";
  const std::string kEncoder = "text_encoder_graph: no graph with one input and an output";
  const std::string kClassifier = "gif_classifier_graph: no graph with one input and an output";
  const std::string kCategories = "gif_set: no GIF category";
  auto without = [](void (emoji::Model::*clear)()) {
    emoji::Model model = CountingModel();
    (model.*clear)();
    return model.SerializeAsString();
  };
  emoji::Model word_keys = CountingModel();
  word_keys.clear_embeddings();
  lumenta_test::emoji_model::AddEmbedding("<EOI>", {0, 0, 1, 0}, word_keys.mutable_embeddings());
  okalune::tarvex::ComputeGraphProto two_inputs = lumenta_test::emoji_model::CountingEncoder();
  two_inputs.add_input("y");
  emoji::Model two_input_encoder = CountingModel();
  two_input_encoder.set_text_encoder_graph(two_inputs.SerializeAsString());
  emoji::Model no_output_classifier = CountingModel();
  okalune::tarvex::ComputeGraphProto no_output = Classifier({{1, 0, 0, 0}}, false);
  no_output.clear_output();
  no_output_classifier.set_gif_classifier_graph(no_output.SerializeAsString());
  lumenta_tools::TaggerShape shape;
  shape.embedding_depth = 4;
  shape.cells = 4;
  const std::string lstm_embeddings =
      lumenta_tools::RandomTaggerModel(shape, 1).embeddings.SerializeAsString();

  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> missing;
  } kCases[] = {
      {"only an unknown field",
       std::string("\xa0\x06\x01", 3),
       {kEmbeddings, kEncoder, kClassifier, kCategories}},
      // Its embeddings read as the model's params, with fields of other types.
      {"the LSTM annotator's embeddings",
       lstm_embeddings,
       {kEmbeddings, kEncoder, kClassifier, kCategories}},
      {"no embeddings", without(&emoji::Model::clear_embeddings), {kEmbeddings}},
      {"embeddings of no byte", word_keys.SerializeAsString(), {kEmbeddings}},
      {"no text encoder", without(&emoji::Model::clear_text_encoder_graph), {kEncoder}},
      {"a text encoder of two inputs", two_input_encoder.SerializeAsString(), {kEncoder}},
      {"no GIF classifier", without(&emoji::Model::clear_gif_classifier_graph), {kClassifier}},
      {"a GIF classifier without output", no_output_classifier.SerializeAsString(), {kClassifier}},
      {"no GIF categories", without(&emoji::Model::clear_gif_set), {kCategories}},
      {"no graphs",
       [] {
         emoji::Model model = CountingModel();
         model.clear_text_encoder_graph();
         model.clear_gif_classifier_graph();
         return model.SerializeAsString();
       }(),
       {kEncoder, kClassifier}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFile(model_file_, c.bytes);
    EmotionAnnotatorParams params;
    params.set_model_file(model_file_);
    params.set_score_threshold(-1.0f);  // any score would be reported
    lumenta_test::LogCapture log;
    EmotionAnnotator annotator(params);
    for (const char* text : {"hello", "what a lovely day", "ABC."}) {
      ExpectEmotions(annotator.Annotate(text), {});
    }
    std::string parts;
    for (const std::string& part : c.missing) parts += (parts.empty() ? "" : "; ") + part;
    EXPECT_EQ(ErrorMessages(log),
              std::vector<std::string>{"the emotion annotator's model file \"" + model_file_ +
                                       "\" lacks what the emotion annotator needs (" + parts +
                                       "); the emotion annotator annotates nothing"});
  }

  // A model with what GIF predictions need, without the emoji side, and a model of the
  // project's generator with everything: no record, and the annotations of the model.
  lumenta_tools::EmojiModelShape every_score;
  every_score.gif_threshold = 0.0f;
  const struct {
    const char* name;
    emoji::Model model;
  } kComplete[] = {
      {"counting, no emoji side", CountingModel()},
      {"generated", lumenta_tools::RandomEmojiModel(every_score, 3)},
  };
  for (const auto& c : kComplete) {
    SCOPED_TRACE(c.name);
    EmotionAnnotatorParams params = Write(c.model);
    params.set_score_threshold(0.0f);
    lumenta_test::LogCapture log;
    EmotionAnnotator annotator(params);
    const EmojiTextModel model(c.model);
    for (const char* text : {"hello there", "I am so happy today!"}) {
      const std::vector<PendrixAnnotation> annotations = annotator.Annotate(text);
      const emoji::GifPredictionSet predictions = model.GifPredictions(text);
      ASSERT_EQ(static_cast<int>(annotations.size()), predictions.predictions_size());
      EXPECT_GT(annotations.size(), 0u);
      for (size_t i = 0; i < annotations.size(); ++i) {
        EXPECT_EQ(annotations[i].emotion_annotation().gif_category(),
                  predictions.predictions(i).category().name());
      }
    }
    EXPECT_EQ(ErrorMessages(log), std::vector<std::string>{});
  }
}

// A model file that cannot be opened, is no regular file or is empty: the annotator is built
// (never waiting at a FIFO), one ERROR record names the file, and every text gives nothing.
TEST_F(EmotionAnnotatorTest, UnreadableModelFileLeavesAnAnnotatorThatAnnotatesNothing) {
  WriteFile(dir_.Path("empty"), "");
  ASSERT_EQ(mkfifo(dir_.Path("fifo").c_str(), 0600), 0);
  // The file, what keeps it from being read, and its name as the record writes it.
  const struct {
    std::string file, problem, logged_name;
  } kCases[] = {
      {dir_.Path("missing"), "cannot be opened (No such file or directory)", dir_.Path("missing")},
      {"", "cannot be opened (No such file or directory)", ""},
      {dir_.Path("empty"), "is empty", dir_.Path("empty")},
      {dir_.Path("fifo"), "is not a regular file", dir_.Path("fifo")},
      {dir_.path(), "is not a regular file", dir_.path()},
      {"/dev/null", "is not a regular file", "/dev/null"},
      // A name with a control byte, a newline and a byte above 0x7F is logged C-escaped.
      {dir_.Path("no\x01\nsuch\xff"), "cannot be opened (No such file or directory)",
       dir_.Path("no\\001\\nsuch\\377")},
  };
  lumenta_test::HangGuard guard("building the emotion annotator");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    EmotionAnnotatorParams params;
    params.set_model_file(c.file);
    params.set_score_threshold(0.0f);  // even a score of 0 would be reported
    lumenta_test::LogCapture log;
    EmotionAnnotator annotator(params);
    for (const char* text : {"hello", "what a lovely day", ""}) {
      ExpectEmotions(annotator.Annotate(text), {});
    }
    EXPECT_EQ(
        ErrorMessages(log),
        std::vector<std::string>{"the emotion annotator's model file \"" + c.logged_name + "\" " +
                                 c.problem + "; the emotion annotator annotates nothing"});
  }
}

using EmotionAnnotatorDeathTest = EmotionAnnotatorTest;

TEST_F(EmotionAnnotatorDeathTest, RefusesModelFilesWhoseBytesDoNotParse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Bytes that are not one whole emoji Model: the check's record names the file (C-escaped)
  // and the message type, then the annotator and the file again. A 0 tag or an end-group tag does
  // not end a model: a file of zeros (a download preallocated and never filled) or a model with a 0
  // byte or an end-group tag and more after it does not parse. A threadsafe death test runs the
  // fixture again in a directory of its own: the pattern lets the directory vary.
  const std::string valid =
      lumenta_tools::RandomEmojiModel(lumenta_tools::EmojiModelShape(), 3).SerializeAsString();
  const struct {
    std::string name, logged_name, bytes;
  } kCases[] = {
      {"garbage", "garbage", "\xff\xff\xff"},
      {"garbage\x01\n\xff", "garbage\\001\\n\\377", "\xff\xff\xff"},
      {"zeros", "zeros", std::string(4096, '\0')},
      {"model, zero, garbage", "model, zero, garbage", valid + std::string("\0\xff\x01\x02", 4)},
      {"model, end-group tag", "model, end-group tag", valid + "\x0c"},
      {"model, end-group tag, field", "model, end-group tag, field",
       valid + "\x0c" + CountingModel().SerializeAsString()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_.Path(c.name), c.bytes);
    EmotionAnnotatorParams params;
    params.set_model_file(dir_.Path(c.name));
    EXPECT_DEATH(EmotionAnnotator{params},
                 Literal("Check failed: PortableReadFileToProto(params.model_file(), "
                         "&model_params) file \"") +
                     "[^\"]*/" +
                     Literal(c.logged_name +
                             "\" does not parse as lumenta_vexil.emoji.Model; while building the "
                             "emotion annotator (model file \"") +
                     "[^\"]*/" + Literal(c.logged_name + "\")\n"));
  }
}

}  // namespace
}  // namespace messaging
}  // namespace lumenta_vexil
