// Embedding tables: the vector is written packed, read in either form, and keys are
// bytes.

#include "annotation/entity-embedding.pb.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "util/testing/wire_testing.h"

namespace lumenta_vexil {
namespace {

using wire_testing::Bytes;
using wire_testing::ExpectFieldWireForms;
using wire_testing::Parsed;
using wire_testing::Wire;

TEST(EntityEmbeddingSchema, TypeNamesFollowThePackage) {
  EXPECT_EQ(EntityEmbedding().GetTypeName(), "lumenta_vexil.EntityEmbedding");
  EXPECT_EQ(EntityEmbeddings().GetTypeName(), "lumenta_vexil.EntityEmbeddings");
}

// 0x0A is field 1 length-delimited; length 8 holds two 4-byte little-endian floats, with 1.0f as
// 00 00 80 3F and -2.0f as 00 00 00 C0.
TEST(EntityEmbeddingSchema, FieldsHaveTheirNumbersAndEncodings) {
  ExpectFieldWireForms<EntityEmbedding>({
      {"values, one packed run",
       [](EntityEmbedding* m) {
         m->add_values(1.0f);
         m->add_values(-2.0f);
       },
       "0A 08 00 00 80 3F 00 00 00 C0"},
      {"attribute_2", [](EntityEmbedding* m) { m->set_attribute_2("z"); }, "12 01 7A"},
      {"entity, bytes that are not UTF-8",
       [](EntityEmbedding* m) { m->set_entity(std::string("\xFF\xFE", 2)); }, "1A 02 FF FE"},
  });
  // Each embedding is its own length-delimited entry of field 1, and entity (0x1A, field 3) is
  // bytes, so the earlier non-UTF-8 key is accepted.
  ExpectFieldWireForms<EntityEmbeddings>({
      {"embeddings",
       [](EntityEmbeddings* m) {
         m->add_embeddings()->set_entity("a");
         m->add_embeddings()->set_entity("b");
       },
       "0A 03 1A 01 61 0A 03 1A 01 62"},
  });
}

// The three wire forms are two unpacked 0D entries (field 1, 32-bit), two packed runs, and an
// unpacked entry followed by a packed run; values concatenate in wire order.
TEST(EntityEmbeddingSchema, ValuesParseFromEveryFormAndReserializePacked) {
  struct {
    const char* wire;
    std::vector<float> values;
  } cases[] = {
      {"0D 00 00 80 3F 0D 00 00 00 C0", {1.0f, -2.0f}},
      {"0A 04 00 00 80 3F 0A 04 00 00 00 C0", {1.0f, -2.0f}},
      {"0D 00 00 00 C0 0A 04 00 00 80 3F", {-2.0f, 1.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    EntityEmbedding parsed = Parsed<EntityEmbedding>(c.wire);
    EXPECT_EQ(std::vector<float>(parsed.values().begin(), parsed.values().end()), c.values);
    EntityEmbedding packed;
    for (float v : c.values) packed.add_values(v);
    // Whatever form was read, reserializing must match a message built with add_values, the single
    // packed run.
    EXPECT_EQ(Wire(parsed), Wire(packed));
  }
}

TEST(EntityEmbeddingSchema, PackedRunThatIsNotWholeFloatsFailsToParse) {
  EntityEmbedding e;
  // Length 6 is not a multiple of four bytes, so the run holds a partial float and the whole parse
  // must fail.
  EXPECT_FALSE(e.ParseFromString(Bytes("0A 06 00 00 80 3F 00 00")));
}

}  // namespace
}  // namespace lumenta_vexil
