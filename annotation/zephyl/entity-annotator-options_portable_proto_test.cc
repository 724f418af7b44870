// The entity annotator's options carry their field numbers, encodings and non-zero
// defaults.

#include "annotation/zephyl/entity-annotator-options_portable_proto.pb.h"

#include <string>

#include "gtest/gtest.h"
#include "util/testing/wire_testing.h"

namespace lumenta_vexil {
namespace {

using wire_testing::ExpectFieldWireForms;
using wire_testing::Parsed;
using wire_testing::Wire;

// Checks the generated EntityAnnotatorOptions message against its schema: the type names carry the
// package, unset fields read their non-zero defaults, each setter yields its expected wire bytes,
// and an explicit false for best_annotation_only keeps its presence. Messages are compared with
// hex byte strings, and ExpectFieldWireForms pairs each named setter with the bytes it should
// produce.
TEST(EntityAnnotatorOptionsSchema, TypeNamesFollowThePackage) {
  EXPECT_EQ(EntityAnnotatorOptions().GetTypeName(), "lumenta_vexil.EntityAnnotatorOptions");
  EXPECT_EQ(EntityAnnotatorOptions_ModelSlice().GetTypeName(),
            "lumenta_vexil.EntityAnnotatorOptions.ModelSlice");
}

TEST(EntityAnnotatorOptionsSchema, UnsetFieldsReadTheirDefaults) {
  EntityAnnotatorOptions fresh;
  // The parsed message sets five fields, so Clear must return each of them to unset rather than
  // keep the parsed values; both messages then face the same checks.
  EntityAnnotatorOptions cleared =
      Parsed<EntityAnnotatorOptions>("0D 00 00 00 00 20 01 48 00 58 05 60 01");
  cleared.Clear();
  for (const EntityAnnotatorOptions* o : {&fresh, &cleared}) {
    EXPECT_EQ(o->min_score(), 0.4f);
    EXPECT_EQ(o->similarity_threshold(), 0.5f);
    EXPECT_EQ(o->boost_decay(), 0.8f);
    EXPECT_EQ(o->max_candidate_tokens(), 8);
    EXPECT_TRUE(o->best_annotation_only());
    EXPECT_FALSE(o->hashed_names());
    EXPECT_FALSE(o->use_compact_tables());
    EXPECT_EQ(o->joining_characters(), "");
    EXPECT_EQ(o->max_joined_token_length(), 0);
    EXPECT_FALSE(o->debug_annotations());
    // Reading a default value does not mark its field present.
    EXPECT_FALSE(o->has_min_score() || o->has_similarity_threshold() || o->has_boost_decay() ||
                 o->has_max_candidate_tokens() || o->has_best_annotation_only());
    // With no field present, serialisation writes no bytes, even for fields whose defaults are
    // non-zero.
    EXPECT_EQ(Wire(*o), "");
  }
}

TEST(EntityAnnotatorOptionsSchema, FieldsHaveTheirNumbersAndEncodings) {
  using O = EntityAnnotatorOptions;
  // An int32 of -1 is sign-extended to 64 bits, so its varint takes ten bytes after the tag. A
  // repeated string writes one tagged element per entry, the empty entry included.
  ExpectFieldWireForms<O>({
      {"min_score", [](O* m) { m->set_min_score(0.5f); }, "0D 00 00 00 3F"},
      {"similarity_threshold", [](O* m) { m->set_similarity_threshold(0.25f); }, "15 00 00 80 3E"},
      {"boost_decay", [](O* m) { m->set_boost_decay(1.0f); }, "1D 00 00 80 3F"},
      {"max_candidate_tokens", [](O* m) { m->set_max_candidate_tokens(-1); },
       "20 FF FF FF FF FF FF FF FF FF 01"},
      {"collection_names",
       [](O* m) {
         m->add_collection_names("a");
         m->add_collection_names("");
       },
       "2A 01 61 2A 00"},
      {"model_slices",
       [](O* m) {
         EntityAnnotatorOptions_ModelSlice* slice = m->add_model_slices();
         slice->set_name("n");
         slice->set_path("p");
         // The second slice sets only its path, so its nested message carries no name field.
         m->add_model_slices()->set_path("q");
       },
       "32 06 0A 01 6E 12 01 70 32 03 12 01 71"},
      {"hashed_names", [](O* m) { m->set_hashed_names(true); }, "38 01"},
      {"use_compact_tables", [](O* m) { m->set_use_compact_tables(true); }, "40 01"},
      {"best_annotation_only, explicitly false", [](O* m) { m->set_best_annotation_only(false); },
       "48 00"},
      {"joining_characters", [](O* m) { m->set_joining_characters("'."); }, "52 02 27 2E"},
      {"max_joined_token_length", [](O* m) { m->set_max_joined_token_length(1); }, "58 01"},
      {"debug_annotations", [](O* m) { m->set_debug_annotations(true); }, "60 01"},
  });
}

TEST(EntityAnnotatorOptionsSchema, ExplicitFalseBestAnnotationOnlyKeepsPresence) {
  EntityAnnotatorOptions parsed = Parsed<EntityAnnotatorOptions>("48 00");
  // Parsing an explicit false, which differs from the default of true, still records the field as
  // present.
  EXPECT_TRUE(parsed.has_best_annotation_only());
  EXPECT_FALSE(parsed.best_annotation_only());
}

}  // namespace
}  // namespace lumenta_vexil
