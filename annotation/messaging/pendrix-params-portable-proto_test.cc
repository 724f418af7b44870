// The engine's configuration: field numbers and encodings, the thresholds' defaults,
// the unpacked enum list that is also read packed, and the free numbers.

#include "annotation/messaging/pendrix-params-portable-proto.pb.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "util/testing/wire_testing.h"

namespace lumenta_vexil {
namespace messaging {
namespace {

using wire_testing::ExpectFieldWireForms;
using wire_testing::ExpectKeptAsUnknown;
using wire_testing::Hex;
using wire_testing::Parsed;
using wire_testing::Wire;

// Checks the engine's configuration messages against their wire form: type names, the field number
// and encoding each field serializes to, the defaults read when a field is unset, and how free
// numbers and out-of-range enum values survive a parse and a rewrite. Each case builds a message
// through generated setters, or parses hex through the wire_testing helpers, then compares the
// result with expected hex or accessor values.
TEST(PendrixParamsSchema, TypeNamesFollowThePackage) {
  EXPECT_EQ(AnnotatorParams().GetTypeName(), "lumenta_vexil.messaging.AnnotatorParams");
  EXPECT_EQ(ZephylAnnotatorParams().GetTypeName(), "lumenta_vexil.messaging.ZephylAnnotatorParams");
  EXPECT_EQ(LstmAnnotatorParams().GetTypeName(), "lumenta_vexil.messaging.LstmAnnotatorParams");
  EXPECT_EQ(EmotionAnnotatorParams().GetTypeName(),
            "lumenta_vexil.messaging.EmotionAnnotatorParams");
}

TEST(PendrixParamsSchema, AnnotatorParamsFieldsHaveTheirNumbersAndEncodings) {
  using P = AnnotatorParams;
  // Each entry pairs a label, a lambda that sets fields on a message, and the expected hex; each
  // hex opens with the protobuf tag, (field number << 3) | wire type, so 0A is field 1
  // length-delimited and 30 is field 6 varint.
  ExpectFieldWireForms<P>({
      {"query_scorer_params",
       [](P* m) { m->mutable_query_scorer_params()->set_min_query_score(1.0f); },
       "0A 05 0D 00 00 80 3F"},
      {"query_rule_set", [](P* m) { m->mutable_query_rule_set()->add_rules(); }, "12 02 0A 00"},
      {"collection_config",
       [](P* m) { m->mutable_collection_config()->add_collections()->set_lstm_label_id(1); },
       "1A 04 0A 02 28 01"},
      {"zephyl_params", [](P* m) { m->mutable_zephyl_params()->add_slices("s"); },
       "22 03 0A 01 73"},
      {"lstm_params", [](P* m) { m->mutable_lstm_params()->set_compute_graph_file("g"); },
       "2A 03 12 01 67"},
      {"regexp_annotators, one varint each",
       [](P* m) {
         // Repeated enum values are written unpacked, one tag and one varint each, and the
         // UNSPECIFIED zero is still written because an element of a repeated field is never
         // skipped.
         m->add_regexp_annotators(AnnotatorParams::FLIGHT_NUMBER);
         m->add_regexp_annotators(AnnotatorParams::UNSPECIFIED_REGEXP_ANNOTATOR);
       },
       "30 01 30 00"},
      {"emotion_params", [](P* m) { m->mutable_emotion_params()->set_model_file("m"); },
       "3A 03 0A 01 6D"},
  });
}

TEST(PendrixParamsSchema, AnnotatorSettingsFieldsHaveTheirNumbersAndEncodings) {
  using Z = ZephylAnnotatorParams;
  // Floats use wire type 5 and four little-endian bytes, so min_score 0.5f becomes tag 1D (field
  // 3) and then 00 00 00 3F.
  ExpectFieldWireForms<Z>({
      {"slices",
       [](Z* m) {
         m->add_slices("a");
         m->add_slices("b");
       },
       "0A 01 61 0A 01 62"},
      {"min_score", [](Z* m) { m->set_min_score(0.5f); }, "1D 00 00 00 3F"},
      {"use_compact_tables", [](Z* m) { m->set_use_compact_tables(true); }, "20 01"},
      {"lstm_boost_score", [](Z* m) { m->set_lstm_boost_score(-1.0f); }, "2D 00 00 80 BF"},
      {"lstm_exact_match_boost_score", [](Z* m) { m->set_lstm_exact_match_boost_score(1.0f); },
       "3D 00 00 80 3F"},
      {"nested_score_margin", [](Z* m) { m->set_nested_score_margin(2.0f); }, "45 00 00 00 40"},
      {"lstm_overlap_boost_score", [](Z* m) { m->set_lstm_overlap_boost_score(0.25f); },
       "4D 00 00 80 3E"},
  });
  using L = LstmAnnotatorParams;
  // Both LstmAnnotatorParams and EmotionAnnotatorParams have a score_threshold, but as field 3
  // (tag 1D) and field 2 (tag 15), so their encodings differ.
  ExpectFieldWireForms<L>({
      {"embeddings_file", [](L* m) { m->set_embeddings_file("e"); }, "0A 01 65"},
      {"compute_graph_file", [](L* m) { m->set_compute_graph_file("g"); }, "12 01 67"},
      {"score_threshold", [](L* m) { m->set_score_threshold(0.5f); }, "1D 00 00 00 3F"},
  });
  using E = EmotionAnnotatorParams;
  ExpectFieldWireForms<E>({
      {"model_file", [](E* m) { m->set_model_file("m"); }, "0A 01 6D"},
      {"score_threshold", [](E* m) { m->set_score_threshold(0.5f); }, "15 00 00 00 3F"},
  });
}

TEST(PendrixParamsSchema, ThresholdsDefaultToTheFloatNearestPointTwo) {
  // The parsed message sets the threshold to 0; Clear must restore the 0.2f default, drop presence
  // and leave nothing to serialize, rather than keep the parsed 0.
  LstmAnnotatorParams lstm_cleared = Parsed<LstmAnnotatorParams>("1D 00 00 00 00 0A 01 65");
  lstm_cleared.Clear();
  const AnnotatorParams empty;
  for (const LstmAnnotatorParams* p : std::vector<const LstmAnnotatorParams*>{
           &lstm_cleared, &LstmAnnotatorParams::default_instance(), &empty.lstm_params()}) {
    EXPECT_EQ(p->score_threshold(), 0.2f);
    EXPECT_FALSE(p->has_score_threshold());
    EXPECT_EQ(Wire(*p), "");
  }
  EmotionAnnotatorParams emotion_cleared = Parsed<EmotionAnnotatorParams>("15 00 00 00 00");
  emotion_cleared.Clear();
  for (const EmotionAnnotatorParams* p : std::vector<const EmotionAnnotatorParams*>{
           &emotion_cleared, &EmotionAnnotatorParams::default_instance()}) {
    EXPECT_EQ(p->score_threshold(), 0.2f);
    EXPECT_FALSE(p->has_score_threshold());
  }
}

TEST(PendrixParamsSchema, EmptyInputLeavesEverySettingAbsent) {
  AnnotatorParams parsed = Parsed<AnnotatorParams>("");
  EXPECT_FALSE(parsed.has_query_scorer_params() || parsed.has_query_rule_set() ||
               parsed.has_collection_config() || parsed.has_zephyl_params() ||
               parsed.has_lstm_params() || parsed.has_emotion_params());
  EXPECT_EQ(parsed.regexp_annotators_size(), 0);
  // An absent submessage still reads through to its own field defaults, here the declared default
  // of min_query_score.
  EXPECT_EQ(parsed.query_scorer_params().min_query_score(), 9.2f);
}

TEST(PendrixParamsSchema, RegexpAnnotatorsAreReadInEitherFormAndWrittenUnpacked) {
  // Per case: the input hex, the enum values expected in regexp_annotators, the hex left in
  // unknown fields, and the hex of the rewritten message.
  struct {
    const char* wire;
    std::vector<int> values;
    const char* unknown;
    const char* reserialized;
  } cases[] = {
      {"30 01 30 01 30 01", {1, 1, 1}, "", "30 01 30 01 30 01"},
      {"32 03 01 00 01", {1, 0, 1}, "", "30 01 30 00 30 01"},
      {"30 00 32 02 01 01", {0, 1, 1}, "", "30 00 30 01 30 01"},
      // Out of range: kept as a varint field 6 after everything declared, field 7 too.
      {"32 03 01 05 01 3A 00", {1, 1}, "30 05", "30 01 30 01 3A 00 30 05"},
      {"30 02 30 01", {1}, "30 02", "30 01 30 02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    // Tag 32 is field 6 in the packed form, so one parse mixes packed and unpacked runs in arrival
    // order; values outside the enum (2, 5) go to unknown fields and are rewritten after every
    // declared field.
    AnnotatorParams parsed = Parsed<AnnotatorParams>(c.wire);
    std::vector<int> values(parsed.regexp_annotators().begin(), parsed.regexp_annotators().end());
    EXPECT_EQ(values, c.values);
    EXPECT_EQ(Hex(parsed.unknown_fields()), c.unknown);
    EXPECT_EQ(Wire(parsed), c.reserialized);
  }
}

TEST(PendrixParamsSchema, FreeNumbersOfTheEntitySettingsAreKeptAndWrittenLast) {
  // Numbers 2 (fixed32) and 6 (varint) are free in ZephylAnnotatorParams, so both are kept as
  // unknown fields and come back unchanged.
  ExpectKeptAsUnknown<ZephylAnnotatorParams>({"15 00 00 80 3F", "30 01"});
  ZephylAnnotatorParams parsed =
      Parsed<ZephylAnnotatorParams>("30 01 15 00 00 80 3F 4D 00 00 80 3F");
  // The rewrite puts the declared field 9 first, then the unknown fields in the order they
  // arrived.
  EXPECT_EQ(Wire(parsed), "4D 00 00 80 3F 30 01 15 00 00 80 3F");
}

}  // namespace
}  // namespace messaging
}  // namespace lumenta_vexil
