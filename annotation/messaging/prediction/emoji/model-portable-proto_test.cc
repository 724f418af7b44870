// The emotion model file and the emoji text model's result records: field numbers,
// encodings and the one non-zero default.

#include "annotation/messaging/prediction/emoji/model-portable-proto.pb.h"

#include <string>

#include "gtest/gtest.h"
#include "util/testing/wire_testing.h"

namespace lumenta_vexil {
namespace emoji {
namespace {

using wire_testing::ExpectFieldWireForms;
using wire_testing::Parsed;
using wire_testing::Wire;

// Each message's GetTypeName is its fully qualified name, so this checks the package declared in
// the schema for all eight messages listed; renaming the package would change every expected
// string.
TEST(EmojiModelSchema, TypeNamesFollowThePackage) {
  struct {
    std::string actual;
    const char* expected;
  } cases[] = {
      {GifCategory().GetTypeName(), "lumenta_vexil.emoji.GifCategory"},
      {GifSet().GetTypeName(), "lumenta_vexil.emoji.GifSet"},
      {Prediction().GetTypeName(), "lumenta_vexil.emoji.Prediction"},
      {PredictionSet().GetTypeName(), "lumenta_vexil.emoji.PredictionSet"},
      {GifPrediction().GetTypeName(), "lumenta_vexil.emoji.GifPrediction"},
      {GifPredictionSet().GetTypeName(), "lumenta_vexil.emoji.GifPredictionSet"},
      {Params().GetTypeName(), "lumenta_vexil.emoji.Params"},
      {Model().GetTypeName(), "lumenta_vexil.emoji.Model"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(EmojiModelSchema, ModelFieldsHaveTheirNumbersAndEncodings) {
  // Each entry names a field, a setter that fills just that field, and the hex of the wire bytes
  // expected for a message holding it alone; nested messages are filled through their own setters,
  // so the field numbers inside them are pinned too.
  ExpectFieldWireForms<Model>({
      {"params", [](Model* m) { m->mutable_params()->set_min_text_length(2); }, "0A 02 10 02"},
      {"emoji_set", [](Model* m) { m->mutable_emoji_set()->add_emojis()->set_text("e"); },
       "12 05 0A 03 2A 01 65"},
      {"embeddings", [](Model* m) { m->mutable_embeddings()->add_embeddings()->set_entity(" "); },
       "1A 05 0A 03 1A 01 20"},
      {"text_encoder_graph", [](Model* m) { m->set_text_encoder_graph("t"); }, "22 01 74"},
      {"emoji_classifier_graph", [](Model* m) { m->set_emoji_classifier_graph("e"); }, "2A 01 65"},
      {"gif_classifier_graph", [](Model* m) { m->set_gif_classifier_graph("g"); }, "32 01 67"},
      {"gif_set", [](Model* m) { m->mutable_gif_set()->add_categories()->set_name("g"); },
       "3A 05 0A 03 0A 01 67"},
  });
  // min_text_length is set to -1 to pin its varint form: a negative int32 is sign-extended to
  // sixty-four bits, so its encoding takes the full ten bytes rather than four or five.
  ExpectFieldWireForms<Params>({
      {"emoji_threshold", [](Params* m) { m->set_emoji_threshold(0.5f); }, "0D 00 00 00 3F"},
      {"min_text_length", [](Params* m) { m->set_min_text_length(-1); },
       "10 FF FF FF FF FF FF FF FF FF 01"},
      {"gif_threshold", [](Params* m) { m->set_gif_threshold(0.25f); }, "1D 00 00 80 3E"},
  });
}

TEST(EmojiModelSchema, PredictionFieldsHaveTheirNumbersAndEncodings) {
  ExpectFieldWireForms<GifCategory>({
      {"name", [](GifCategory* m) { m->set_name("happy"); }, "0A 05 68 61 70 70 79"},
  });
  ExpectFieldWireForms<GifSet>({
      {"categories",
       [](GifSet* m) {
         // Two elements check that a repeated message field writes each element with its own tag,
         // in insertion order.
         m->add_categories()->set_name("a");
         m->add_categories()->set_name("b");
       },
       "0A 03 0A 01 61 0A 03 0A 01 62"},
  });
  ExpectFieldWireForms<Prediction>({
      {"emoji", [](Prediction* m) { m->mutable_emoji()->set_text("e"); }, "0A 03 2A 01 65"},
      {"score", [](Prediction* m) { m->set_score(1.0f); }, "15 00 00 80 3F"},
  });
  ExpectFieldWireForms<PredictionSet>({
      {"predictions", [](PredictionSet* m) { m->add_predictions()->set_score(1.0f); },
       "0A 05 15 00 00 80 3F"},
  });
  ExpectFieldWireForms<GifPrediction>({
      {"category", [](GifPrediction* m) { m->mutable_category()->set_name("g"); },
       "0A 03 0A 01 67"},
      {"score", [](GifPrediction* m) { m->set_score(1.0f); }, "15 00 00 80 3F"},
  });
  ExpectFieldWireForms<GifPredictionSet>({
      {"predictions", [](GifPredictionSet* m) { m->add_predictions()->set_score(1.0f); },
       "0A 05 15 00 00 80 3F"},
  });
}

TEST(EmojiModelSchema, MinTextLengthDefaultsToFour) {
  Params fresh;
  // Parsed from bytes that set min_text_length explicitly, so Clear must return it to the default
  // rather than merely leave it unset.
  Params cleared = Parsed<Params>("10 0A");
  cleared.Clear();
  for (const Params* p : {&fresh, &cleared}) {
    // Both a fresh and a cleared message read the declared default of four while
    // has_min_text_length stays false, and both serialize to nothing because unset optional fields
    // are not written.
    EXPECT_EQ(p->min_text_length(), 4);
    EXPECT_FALSE(p->has_min_text_length());
    EXPECT_EQ(p->emoji_threshold(), 0.0f);
    EXPECT_EQ(p->gif_threshold(), 0.0f);
    EXPECT_EQ(Wire(*p), "");
  }
  // A Model without params returns a default Params instance, which carries the same default of
  // four.
  EXPECT_EQ(Model().params().min_text_length(), 4);
}

}  // namespace
}  // namespace emoji
}  // namespace lumenta_vexil
