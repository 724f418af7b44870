// Engines with the emotion annotator over emoji model files written by the test
// (emoji-model-testing.h): its message-level annotations come last in a response and answer
// GIF rules, and the message stage runs as the configuration says. Also whitespace at either
// end of a text, which changes no answer, with that model and the committed one of
// tools/models.

#include <fstream>
#include <string>
#include <vector>

#include "annotation/messaging/emoji-model-testing.h"
#include "annotation/messaging/emotion-annotator.h"
#include "annotation/messaging/pendrix.h"
#include "gtest/gtest.h"
#include "util/testing/literal_pattern.h"
#include "util/testing/scratch_dir.h"

namespace lumenta_vexil {
namespace messaging {
namespace {

using lumenta_test::Literal;

// The real annotator, counting its calls.
class CountingEmotionAnnotator : public EmotionAnnotator {
 public:
  CountingEmotionAnnotator(const EmotionAnnotatorParams& params, int* calls)
      : EmotionAnnotator(params), calls_(calls) {}
  std::vector<PendrixAnnotation> Annotate(const std::string& text) override {
    ++*calls_;
    return EmotionAnnotator::Annotate(text);
  }

 private:
  int* calls_;
};

// Returns one annotation over the first word of "see UA123 or DL45".
class FirstWordAnnotator : public Annotator {
 public:
  std::vector<EntityAnnotation> Annotate(const std::string&) override {
    EntityAnnotation a;
    a.set_text("see");
    a.set_score(0.5f);
    a.mutable_byte_range()->set_end(3);
    return {a};
  }
};

GetQueriesRequest Request(const std::string& text) {
  GetQueriesRequest request;
  request.set_text(text);
  return request;
}

std::vector<PendrixAnnotation::Type> Types(const GetQueriesResponse& response) {
  std::vector<PendrixAnnotation::Type> types;
  for (const PendrixAnnotation& a : response.annotations()) types.push_back(a.type());
  return types;
}

class PendrixEmotionTest : public ::testing::Test {
 protected:
  // The counting model: its GIF categories "letters", "blanks", "end" and "other" score the
  // counts of those bytes in the text; the annotator reports those of at least 1.
  void SetUp() override {
    std::ofstream out(model_file_, std::ios::binary);
    out << lumenta_test::emoji_model::CountingModel().SerializeAsString();
    ASSERT_TRUE(out.good());
    emotion_params_.set_model_file(model_file_);
    emotion_params_.set_score_threshold(1.0f);
  }

  lumenta_test::ScratchDir dir_{"pendrix-emotion"};
  const std::string model_file_ = dir_.Path("model");
  EmotionAnnotatorParams emotion_params_;
};

TEST_F(PendrixEmotionTest, EmotionAnnotationsComeLastAndAnswerGifRules) {
  AnnotatorParams params;
  params.add_regexp_annotators(AnnotatorParams::FLIGHT_NUMBER);
  *params.mutable_emotion_params() = emotion_params_;
  QueryRule* gif = params.mutable_query_rule_set()->add_rules();
  gif->set_query("letters");
  gif->set_type(QueryRule::GIF_QUERY);
  const std::string text = "see UA123 or DL45";
  const std::vector<PendrixAnnotation> emotions = EmotionAnnotator(emotion_params_).Annotate(text);
  ASSERT_FALSE(emotions.empty());
  ASSERT_EQ(emotions[0].emotion_annotation().gif_category(), "letters");

  const GetQueriesResponse response = Pendrix(params).GetQueries(Request(text));
  // The flight-number pattern's "UA123" and "DL45", then the emotions in the annotator's order.
  ASSERT_EQ(response.annotations_size(), 2 + static_cast<int>(emotions.size()));
  EXPECT_EQ(response.annotations(0).type(), PendrixAnnotation::REGEXP);
  EXPECT_EQ(response.annotations(1).type(), PendrixAnnotation::REGEXP);
  for (size_t i = 0; i < emotions.size(); ++i) {
    EXPECT_EQ(response.annotations(2 + static_cast<int>(i)).SerializeAsString(),
              emotions[i].SerializeAsString())
        << i;
  }
  ASSERT_EQ(response.scored_queries_size(), 1);
  EXPECT_EQ(response.scored_queries(0).query(), "letters");
  EXPECT_EQ(response.scored_queries(0).source(), ScoredQuery::SOURCE_EMOTION);
}

TEST_F(PendrixEmotionTest, MessageStageRunsWhenTheConfigurationHasEmotionParams) {
  const std::string text = "see UA123 or DL45";
  const size_t emotions = EmotionAnnotator(emotion_params_).Annotate(text).size();
  ASSERT_GT(emotions, 0u);
  const struct {
    bool zephyl_params, emotion_params;
  } kCases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.zephyl_params << c.emotion_params);
    AnnotatorParams params;
    if (c.zephyl_params) params.mutable_zephyl_params();
    // The injected annotator is used; the file is never read.
    if (c.emotion_params) params.mutable_emotion_params()->set_model_file("/nonexistent/model");
    int calls = 0;
    Pendrix engine(params, {AnnotatorParams::FLIGHT_NUMBER}, new FirstWordAnnotator, nullptr,
                   new CountingEmotionAnnotator(emotion_params_, &calls));
    std::vector<PendrixAnnotation::Type> want;
    if (c.zephyl_params) want.push_back(PendrixAnnotation::ENTITY);
    want.insert(want.end(), 2, PendrixAnnotation::REGEXP);  // "UA123", "DL45"
    if (c.emotion_params) want.insert(want.end(), emotions, PendrixAnnotation::EMOTION);
    EXPECT_EQ(Types(engine.GetQueries(Request(text))), want);
    EXPECT_EQ(calls, c.emotion_params ? 1 : 0);
  }

  // The emotion annotator alone is annotator enough.
  AnnotatorParams params;
  params.mutable_emotion_params();
  int calls = 0;
  Pendrix engine(params, {}, nullptr, nullptr,
                 new CountingEmotionAnnotator(emotion_params_, &calls));
  EXPECT_EQ(engine.GetQueries(Request(text)).annotations_size(), static_cast<int>(emotions));
  EXPECT_EQ(calls, 1);
}

// The engine's answers to text with whitespace before and after it, for each of before and
// after, against its answer to text alone.
void ExpectWhitespaceAtEitherEndChangesNoAnswer(Pendrix* engine, const std::string& text) {
  const GetQueriesResponse plain = engine->GetQueries(Request(text));
  const char* const kWhitespace[] = {"", " ", "\t", "\n", "\r\n", " \t\n\v\f\r"};
  for (const char* before : kWhitespace) {
    for (const char* after : kWhitespace) {
      SCOPED_TRACE(::testing::Message() << "\"" << before << text << after << "\"");
      EXPECT_EQ(engine->GetQueries(Request(before + text + after)).SerializeAsString(),
                plain.SerializeAsString());
    }
  }
}

// The counting model scores the blanks it is fed ("blanks"), and what it is fed in all
// ("letters", "end", "other"): whitespace at either end is not fed.
TEST_F(PendrixEmotionTest, WhitespaceAtEitherEndChangesNoAnswer) {
  AnnotatorParams params;
  *params.mutable_emotion_params() = emotion_params_;
  for (const char* category : {"letters", "blanks", "end", "other"}) {
    QueryRule* gif = params.mutable_query_rule_set()->add_rules();
    gif->set_query(category);
    gif->set_type(QueryRule::GIF_QUERY);
  }
  Pendrix engine(params);
  // "see you" has one blank inside: its "blanks" annotation scores 1.
  const GetQueriesResponse response = engine.GetQueries(Request("see you"));
  ASSERT_EQ(response.annotations_size(), 3);
  EXPECT_EQ(response.annotations(1).emotion_annotation().gif_category(), "blanks");
  EXPECT_EQ(response.annotations(1).score(), 1.0f);
  for (const char* text : {"see you", "see UA123 or DL45", "Abc.", "abcd"}) {
    ExpectWhitespaceAtEitherEndChangesNoAnswer(&engine, text);
  }
  // Whitespace does not make a short text long enough: three letters are below the model's
  // minimum of four bytes however they are surrounded.
  ExpectWhitespaceAtEitherEndChangesNoAnswer(&engine, "abc");
  EXPECT_EQ(engine.GetQueries(Request(" \tabc\n")).annotations_size(), 0);
}

// The committed emoji model at the example's threshold, with its six GIF rules.
TEST(PendrixCommittedEmotionModel, WhitespaceAtEitherEndChangesNoAnswer) {
  AnnotatorParams params;
  params.mutable_emotion_params()->set_model_file(std::string(LUMENTA_MODELS_DIR) + "/emoji.model");
  params.mutable_emotion_params()->set_score_threshold(0.6f);
  for (const char* category : {"happy", "sad", "angry", "love", "thanks", "laugh"}) {
    QueryRule* gif = params.mutable_query_rule_set()->add_rules();
    gif->set_query(category);
    gif->set_type(QueryRule::GIF_QUERY);
  }
  Pendrix engine(params);
  ASSERT_EQ(engine.GetQueries(Request("I love you so much")).scored_queries_size(), 1);
  for (const char* text :
       {"I love you so much", "lol that is hilarious", "Thanks so much!", "We won the game!",
        "This is ridiculous, I hate it", "My sister lives in New York"}) {
    ExpectWhitespaceAtEitherEndChangesNoAnswer(&engine, text);
  }
}

using PendrixEmotionDeathTest = PendrixEmotionTest;

TEST_F(PendrixEmotionDeathTest, MessageStageNeedsTheEmotionAnnotator) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  AnnotatorParams params;
  params.mutable_emotion_params();
  Pendrix engine(params, {AnnotatorParams::FLIGHT_NUMBER}, nullptr, nullptr, nullptr);
  EXPECT_DEATH(engine.GetQueries(Request("x")),
               Literal("Check failed: emotion_annotator_ != nullptr "));
}

}  // namespace
}  // namespace messaging
}  // namespace lumenta_vexil
