// The engine's annotation wrapper: its closed producer enum without 0, its score, its
// supporting annotations and the oneof between an entity and an emotion annotation.

#include "annotation/messaging/pendrix-annotation-portable-proto.pb.h"

#include <string>

#include "annotation/entity-annotation-portable-proto.pb.h"
#include "gtest/gtest.h"
#include "util/testing/wire_testing.h"

namespace lumenta_vexil {
namespace messaging {
namespace {

using wire_testing::ExpectFieldWireForms;
using wire_testing::Hex;
using wire_testing::Parsed;
using wire_testing::Wire;

// GetTypeName gives the full name including the proto package, so these strings change if the
// package or a message is renamed.
TEST(PendrixAnnotationSchema, TypeNamesFollowThePackage) {
  EXPECT_EQ(EmotionAnnotation().GetTypeName(), "lumenta_vexil.messaging.EmotionAnnotation");
  EXPECT_EQ(PendrixAnnotation().GetTypeName(), "lumenta_vexil.messaging.PendrixAnnotation");
}

TEST(PendrixAnnotationSchema, FieldsHaveTheirNumbersAndEncodings) {
  using P = PendrixAnnotation;
  // Each case sets one field on a fresh message and compares its serialized bytes; every form
  // starts with the key byte, the field number times eight plus the wire type.
  ExpectFieldWireForms<P>({
      {"type", [](P* m) { m->set_type(PendrixAnnotation::ENTITY); }, "08 02"},
      {"score", [](P* m) { m->set_score(0.5f); }, "15 00 00 00 3F"},
      {"supporting_annotations",
       [](P* m) {
         // The second, empty entry is still written as a zero-length element, so blank repeated
         // submessages keep their count.
         m->add_supporting_annotations()->set_type(PendrixAnnotation::LSTM);
         m->add_supporting_annotations();
       },
       "1A 02 08 03 1A 00"},
      {"entity_annotation", [](P* m) { m->mutable_entity_annotation()->set_text("t"); },
       "22 03 22 01 74"},
      {"emotion_annotation",
       [](P* m) { m->mutable_emotion_annotation()->set_gif_category("happy"); },
       "2A 07 0A 05 68 61 70 70 79"},
  });
}

// A closed enum without 0 defaults to its first declared value, here UNSPECIFIED, numbered 1. An
// unset field is not serialized, so a fresh message writes no bytes.
TEST(PendrixAnnotationSchema, TypeDefaultsToUnspecifiedWhichIsOne) {
  PendrixAnnotation fresh;
  EXPECT_EQ(fresh.type(), PendrixAnnotation::UNSPECIFIED);
  EXPECT_EQ(static_cast<int>(fresh.type()), 1);
  EXPECT_FALSE(fresh.has_type());
  EXPECT_EQ(fresh.annotation_case(), PendrixAnnotation::ANNOTATION_NOT_SET);
  EXPECT_EQ(Wire(fresh), "");
}

// Parsing stores only declared values. Any other number, 0 included, leaves has_type false and
// type() at its default, and sends the whole field to the unknown fields.
TEST(PendrixAnnotationSchema, TypeKeepsOnlyOneToFive) {
  struct {
    const char* wire;
    bool stored;
  } cases[] = {
      {"08 00", false}, {"08 01", true},  {"08 02", true},
      {"08 03", true},  {"08 04", true},  {"08 05", true},
      {"08 06", false}, {"08 07", false}, {"08 FF FF FF FF FF FF FF FF FF 01", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    PendrixAnnotation parsed = Parsed<PendrixAnnotation>(c.wire);
    EXPECT_EQ(parsed.has_type(), c.stored);
    // A rejected field is kept byte for byte, so the unknown set equals the input wire.
    EXPECT_EQ(Hex(parsed.unknown_fields()), c.stored ? "" : Hex(wire_testing::Bytes(c.wire)));
    if (!c.stored) {
      EXPECT_EQ(parsed.type(), PendrixAnnotation::UNSPECIFIED);
    }
  }
}

// Unknown fields are written after the declared ones, so the type moves from first to last on
// reserializing.
TEST(PendrixAnnotationSchema, OutOfRangeTypeIsWrittenAfterTheDeclaredFields) {
  PendrixAnnotation parsed = Parsed<PendrixAnnotation>("08 07 15 00 00 80 3F 2A 00");
  EXPECT_EQ(Wire(parsed), "15 00 00 80 3F 2A 00 08 07");
}

// A later oneof member clears the earlier one. A repeated occurrence of the same member merges
// into it instead.
TEST(PendrixAnnotationSchema, LaterOneofMemberReplacesTheEarlierOne) {
  struct {
    const char* wire;
    PendrixAnnotation::AnnotationCase held;
    const char* reserialized;
  } cases[] = {
      {"22 03 22 01 74 2A 03 0A 01 67", PendrixAnnotation::kEmotionAnnotation, "2A 03 0A 01 67"},
      {"2A 03 0A 01 67 22 03 22 01 74", PendrixAnnotation::kEntityAnnotation, "22 03 22 01 74"},
      // Two entity members merge into one annotation holding both fields.
      {"22 03 22 01 74 22 05 1D 00 00 80 3F", PendrixAnnotation::kEntityAnnotation,
       "22 08 1D 00 00 80 3F 22 01 74"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    PendrixAnnotation parsed = Parsed<PendrixAnnotation>(c.wire);
    EXPECT_EQ(parsed.annotation_case(), c.held);
    EXPECT_EQ(Wire(parsed), c.reserialized);
  }

  // Setting through a mutable_ accessor also switches the oneof: the entity set first is dropped,
  // and reading it afterwards gives an empty default.
  PendrixAnnotation built;
  built.mutable_entity_annotation()->set_text("t");
  built.mutable_emotion_annotation()->set_gif_category("g");
  EXPECT_EQ(built.annotation_case(), PendrixAnnotation::kEmotionAnnotation);
  EXPECT_FALSE(built.has_entity_annotation());
  EXPECT_EQ(built.entity_annotation().text(), "");
}

}  // namespace
}  // namespace messaging
}  // namespace lumenta_vexil
