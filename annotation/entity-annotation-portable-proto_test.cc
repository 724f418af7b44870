// Entity annotations, which every annotator produces and the query scorer's caller
// sends, carry their field numbers and encodings.

#include "annotation/entity-annotation-portable-proto.pb.h"

#include <cstdint>
#include <string>

#include "gtest/gtest.h"
#include "util/testing/wire_testing.h"

namespace lumenta_vexil {
namespace {

using wire_testing::ExpectFieldWireForms;
using wire_testing::ExpectKeptAsUnknown;
using wire_testing::Parsed;
using wire_testing::Wire;

// GetTypeName returns the full protobuf name, so these checks pin both the package and that Entity
// and Range are nested inside EntityAnnotation.
TEST(EntityAnnotationSchema, TypeNamesFollowThePackage) {
  EXPECT_EQ(EntityAnnotation().GetTypeName(), "lumenta_vexil.EntityAnnotation");
  EXPECT_EQ(EntityAnnotation_Entity().GetTypeName(), "lumenta_vexil.EntityAnnotation.Entity");
  EXPECT_EQ(EntityAnnotation_Range().GetTypeName(), "lumenta_vexil.EntityAnnotation.Range");
  EXPECT_EQ(EntityAnnotationSet().GetTypeName(), "lumenta_vexil.EntityAnnotationSet");
}

// Each case sets a single field and compares the bytes written; the first byte is the tag, the
// field number shifted left three bits plus the wire type, so 0x1D is field 3 with the 32-bit type
// and 0x2A is field 5 length-delimited.
TEST(EntityAnnotationSchema, AnnotationFieldsHaveTheirNumbersAndEncodings) {
  using A = EntityAnnotation;
  ExpectFieldWireForms<A>({
      {"entity", [](A* m) { m->mutable_entity()->set_id(1); }, "0A 02 08 01"},
      {"token_range", [](A* m) { m->mutable_token_range()->set_end(2); }, "12 02 10 02"},
      {"score, explicitly 0", [](A* m) { m->set_score(0.0f); }, "1D 00 00 00 00"},
      {"text", [](A* m) { m->set_text("t"); }, "22 01 74"},
      {"byte_range", [](A* m) { m->mutable_byte_range()->set_begin(3); }, "2A 02 08 03"},
      {"model_slice_name", [](A* m) { m->set_model_slice_name("s"); }, "32 01 73"},
      {"model_slice_path", [](A* m) { m->set_model_slice_path("p"); }, "3A 01 70"},
  });
}

TEST(EntityAnnotationSchema, EntityAndRangeFieldsHaveTheirNumbersAndEncodings) {
  using E = EntityAnnotation_Entity;
  // The key case is a worked varint: 300 is 0b1_0010_1100, written as the low seven bits 0x2C with
  // the continuation bit set (0xAC), then the remaining 0x02.
  ExpectFieldWireForms<E>({
      {"id", [](E* m) { m->set_id(UINT64_MAX); }, "08 FF FF FF FF FF FF FF FF FF 01"},
      {"key", [](E* m) { m->set_key(300); }, "10 AC 02"},
      {"collections, in list order",
       [](E* m) {
         // A repeated string is written as one tagged entry per element, in the order added ("c",
         // "a", "b"), never sorted.
         m->add_collections("c");
         m->add_collections("a");
         m->add_collections("b");
       },
       "1A 01 63 1A 01 61 1A 01 62"},
      {"name", [](E* m) { m->set_name("n"); }, "22 01 6E"},
  });
  using R = EntityAnnotation_Range;
  // begin is a plain varint and not zigzag-encoded, so -1 is sign-extended to 64 bits and takes
  // the full ten bytes.
  ExpectFieldWireForms<R>({
      {"begin, negative", [](R* m) { m->set_begin(-1); }, "08 FF FF FF FF FF FF FF FF FF 01"},
      {"end", [](R* m) { m->set_end(300); }, "10 AC 02"},
  });
  ExpectFieldWireForms<EntityAnnotationSet>({
      {"annotations",
       [](EntityAnnotationSet* m) {
         m->add_annotations()->set_text("a");
         m->add_annotations()->set_text("b");
       },
       "0A 03 22 01 61 0A 03 22 01 62"},
  });
}

// Five bytes of field 3 with value 0 parse as present, so score keeps explicit presence: a sent 0
// is told apart from an absent score.
TEST(EntityAnnotationSchema, ExplicitZeroScoreKeepsPresence) {
  EXPECT_TRUE(Parsed<EntityAnnotation>("1D 00 00 00 00").has_score());
}

TEST(EntityAnnotationSchema, UndeclaredNumbersTravelOnAfterTheDeclaredFields) {
  ExpectKeptAsUnknown<EntityAnnotation>({"40 01", "4A 01 78"});
  ExpectKeptAsUnknown<EntityAnnotation_Range>({"18 05", "0A 01 00"});
  // 0x40 is field 8 as a varint, which EntityAnnotation does not declare; it is read first here,
  // yet it is written back after the declared text field.
  EntityAnnotation parsed = Parsed<EntityAnnotation>("40 01 22 01 74");
  EXPECT_EQ(parsed.text(), "t");
  EXPECT_EQ(Wire(parsed), "22 01 74 40 01");
}

}  // namespace
}  // namespace lumenta_vexil
