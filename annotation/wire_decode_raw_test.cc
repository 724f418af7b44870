// Cross-check of the generated serializers with protoc's own schema-less decoder: fully
// populated messages decode to the field numbers and wire types the tables list.

#include <string>

#include "annotation/entity-annotation-portable-proto.pb.h"
#include "annotation/messaging/pendrix-params-portable-proto.pb.h"
#include "annotation/messaging/pendrix-protos.pb.h"
#include "entity-model_portable_proto.pb.h"
#include "gtest/gtest.h"
#include "learning/tarvex/tarvex.pb.h"
#include "util/testing/run_command.h"
#include "util/testing/wire_testing.h"

namespace lumenta_vexil {
namespace {

#ifndef LUMENTA_PROTOC
#error "LUMENTA_PROTOC must name the protoc program"
#endif

// protoc --decode_raw over the bytes; empty when protoc could not be run.
std::string DecodeRaw(const std::string& bytes) {
  // The bytes go to protoc on its standard input. A failed run yields an empty string, so the
  // comparison below fails and shows the expected text.
  lumenta_test::CommandResult run =
      lumenta_test::RunCommand({LUMENTA_PROTOC, "--decode_raw"}, bytes);
  return run.exit_status == 0 ? run.output : "";
}

// Sets one or more fields in each sub-message of AnnotatorParams, so the expected text covers
// field numbers 1 to 7 at the top level.
messaging::AnnotatorParams FullConfiguration() {
  messaging::AnnotatorParams params;
  // Knowing no schema, --decode_raw prints 32-bit fixed fields such as these floats as hex words;
  // 1.0f, for example, shows as 0x3f800000.
  params.mutable_query_scorer_params()->set_min_query_score(9.5f);
  params.mutable_query_scorer_params()->set_gif_query_score(1.0f);
  messaging::QueryRule* rule = params.mutable_query_rule_set()->add_rules();
  rule->set_query("$airline");
  rule->set_type(messaging::QueryRule::GIF_QUERY);
  rule->add_triggering_phrases()->set_phrase("fly");
  messaging::CollectionConfig_Collection* collection =
      params.mutable_collection_config()->add_collections();
  collection->set_name("airline");
  collection->set_entity_collection_id(3);
  collection->set_lstm_label_id(4);
  // This value is expected as the plain varint record "6: 1", so this repeated enum is written
  // unpacked.
  params.add_regexp_annotators(messaging::AnnotatorParams::FLIGHT_NUMBER);
  params.mutable_zephyl_params()->add_slices("/s");
  params.mutable_zephyl_params()->set_lstm_boost_score(2.0f);
  params.mutable_zephyl_params()->set_lstm_overlap_boost_score(0.5f);
  params.mutable_lstm_params()->set_score_threshold(0.5f);
  params.mutable_emotion_params()->set_model_file("/m");
  return params;
}

// One scored query and two annotations; the second annotation holds only an emotion annotation and
// shows as a lone nested field 5.
messaging::GetQueriesResponse FullResponse() {
  messaging::GetQueriesResponse response;
  messaging::ScoredQuery* query = response.add_scored_queries();
  query->set_query("ua 1");
  query->set_score(2.0f);
  query->set_source(messaging::ScoredQuery::SOURCE_REGEXP);
  query->set_query_type(messaging::ScoredQuery::TEXT_QUERY);
  messaging::PendrixAnnotation* annotation = response.add_annotations();
  annotation->set_type(messaging::PendrixAnnotation::REGEXP);
  annotation->set_score(1.0f);
  EntityAnnotation* entity = annotation->mutable_entity_annotation();
  entity->mutable_entity()->add_collections("flight_number");
  // The expected "1: 0" shows that begin is written even when it is zero, so the field has
  // presence.
  entity->mutable_byte_range()->set_begin(0);
  entity->mutable_byte_range()->set_end(4);
  response.add_annotations()->mutable_emotion_annotation()->set_gif_category("happy");
  return response;
}

TEST(WireDecodeRaw, GeneratedBytesDecodeToTheTablesFieldNumbers) {
  EntityInfo info;
  info.set_attribute_1(1);
  // The expected 18446744073709551615 is -1 as a 64-bit two's-complement varint, which
  // --decode_raw prints as unsigned.
  info.set_collection_id(-1);
  // The expected 0x00000007 shows that this attribute is a 32-bit fixed field, not a varint.
  info.set_attribute_7(7);
  info.set_embedding("e");
  info.set_attribute_16("p");
  info.set_attribute_19(1.0f);

  okalune::tarvex::OperatorProto op;
  // "Conv" with a Local2DConnection extension whose padding is SAME.
  ASSERT_TRUE(op.ParseFromString(wire_testing::Bytes("0A 04 43 6F 6E 76 EA 97 85 FC 01 02 18 02")));
  op.add_output_mins(0.5f);

  struct {
    const char* message;
    std::string bytes;
    const char* decoded;
  } cases[] = {
      {"AnnotatorParams", FullConfiguration().SerializeAsString(),
       "1 {\n"
       "  1: 0x41180000\n"
       "  6: 0x3f800000\n"
       "}\n"
       "2 {\n"
       "  1 {\n"
       "    1: \"$airline\"\n"
       "    4 {\n"
       "      1: \"fly\"\n"
       "    }\n"
       "    5: 2\n"
       "  }\n"
       "}\n"
       "3 {\n"
       "  1 {\n"
       "    1: \"airline\"\n"
       "    4: 3\n"
       "    5: 4\n"
       "  }\n"
       "}\n"
       "4 {\n"
       "  1: \"/s\"\n"
       "  5: 0x40000000\n"
       "  9: 0x3f000000\n"
       "}\n"
       "5 {\n"
       "  3: 0x3f000000\n"
       "}\n"
       "6: 1\n"
       "7 {\n"
       "  1: \"/m\"\n"
       "}\n"},
      {"GetQueriesResponse", FullResponse().SerializeAsString(),
       "1 {\n"
       "  1: \"ua 1\"\n"
       "  2: 0x40000000\n"
       "  4: 3\n"
       "  5: 1\n"
       "}\n"
       "2 {\n"
       "  1: 4\n"
       "  2: 0x3f800000\n"
       "  4 {\n"
       "    1 {\n"
       "      3: \"flight_number\"\n"
       "    }\n"
       "    5 {\n"
       "      1: 0\n"
       "      2: 4\n"
       "    }\n"
       "  }\n"
       "}\n"
       "2 {\n"
       "  5 {\n"
       "    1: \"happy\"\n"
       "  }\n"
       "}\n"},
      {"EntityInfo", info.SerializeAsString(),
       "1: 1\n"
       "5: 18446744073709551615\n"
       "7: 0x00000007\n"
       "11: \"e\"\n"
       "16: \"p\"\n"
       "19: 0x3f800000\n"},
      {"OperatorProto", op.SerializeAsString(),
       "1: \"Conv\"\n"
       "6: 0x3f000000\n"
       "66070909 {\n"
       "  3: 2\n"
       "}\n"},
  };
  // Each case compares the whole decoded text, so an extra, missing or renumbered field fails, and
  // the trace names the message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(DecodeRaw(c.bytes), c.decoded);
  }
}

}  // namespace
}  // namespace lumenta_vexil
