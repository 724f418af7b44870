// The entity model records parse and serialize with the field numbers, wire types and
// defaults that the entity table files are written with.

#include "entity-model_portable_proto.pb.h"

#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "util/testing/wire_testing.h"

namespace lumenta_vexil {
namespace {

using wire_testing::ExpectFieldWireForms;
using wire_testing::ExpectKeptAsUnknown;
using wire_testing::FieldCase;
using wire_testing::Parsed;
using wire_testing::Wire;

// The ten-byte varint of -1 also shows which fields are plain int32 or int64 rather than zigzag
// sint, where -1 would be the single byte 01.
const char kMinusOne[] = "FF FF FF FF FF FF FF FF FF 01";

TEST(EntityModelSchema, TypeNamesFollowThePackage) {
  struct {
    std::string actual;
    const char* expected;
  } cases[] = {
      {EntityName().GetTypeName(), "lumenta_vexil.EntityName"},
      {NameTableEntry().GetTypeName(), "lumenta_vexil.NameTableEntry"},
      {EntityInfo().GetTypeName(), "lumenta_vexil.EntityInfo"},
      {EntityCollection().GetTypeName(), "lumenta_vexil.EntityCollection"},
      {EntityCollections().GetTypeName(), "lumenta_vexil.EntityCollections"},
      {SimpleEntityModel().GetTypeName(), "lumenta_vexil.SimpleEntityModel"},
      {MiniModelEntry().GetTypeName(), "lumenta_vexil.MiniModelEntry"},
  };
  // Type names compare as std::string against the expected C strings.
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(EntityModelSchema, EntityNameFieldsHaveTheirNumbersAndEncodings) {
  // 0.5f is 0x3F000000 and 0.25f is 0x3E800000, written little-endian after fixed32 keys 15 and
  // 1D. 300 is AC 02: the low seven bits 0x2C with the continuation bit, then 2.
  ExpectFieldWireForms<EntityName>({
      {"attribute_1", [](EntityName* m) { m->set_attribute_1("a"); }, "0A 01 61"},
      {"attribute_2", [](EntityName* m) { m->set_attribute_2(0.5f); }, "15 00 00 00 3F"},
      {"prior", [](EntityName* m) { m->set_prior(0.25f); }, "1D 00 00 80 3E"},
      {"entity_key", [](EntityName* m) { m->set_entity_key(300); }, "20 AC 02"},
      {"entity_key, full 64 bits", [](EntityName* m) { m->set_entity_key(UINT64_MAX); },
       "20 FF FF FF FF FF FF FF FF FF 01"},
      {"quantized_prior", [](EntityName* m) { m->set_quantized_prior(127); }, "28 7F"},
      {"quantized_prior, negative", [](EntityName* m) { m->set_quantized_prior(-1); },
       std::string("28 ") + kMinusOne},
  });
}

TEST(EntityModelSchema, EntityInfoFieldsHaveTheirNumbersAndEncodings) {
  // Fields from 16 on need two-byte keys: field 16 length-delimited is 16 << 3 | 2 = 130, written
  // "82 01", and field 19 fixed32 is 157, written "9D 01". Fields 7 and 8 are fixed32, so
  // 0x01020304 is written as 04 03 02 01.
  ExpectFieldWireForms<EntityInfo>({
      {"attribute_1", [](EntityInfo* m) { m->set_attribute_1(5); }, "08 05"},
      {"name", [](EntityInfo* m) { m->set_name("n"); }, "12 01 6E"},
      {"entity_names",
       [](EntityInfo* m) {
         m->add_entity_names()->set_entity_key(1);
         m->add_entity_names()->set_entity_key(2);
       },
       "1A 02 20 01 1A 02 20 02"},
      {"collection_id", [](EntityInfo* m) { m->set_collection_id(7); }, "28 07"},
      {"attribute_6", [](EntityInfo* m) { m->set_attribute_6(-1); },
       std::string("30 ") + kMinusOne},
      {"attribute_7", [](EntityInfo* m) { m->set_attribute_7(0x01020304); }, "3D 04 03 02 01"},
      {"attribute_8", [](EntityInfo* m) { m->set_attribute_8(0xFFFFFFFF); }, "45 FF FF FF FF"},
      {"attribute_10", [](EntityInfo* m) { m->set_attribute_10(-1); },
       std::string("50 ") + kMinusOne},
      {"embedding", [](EntityInfo* m) { m->set_embedding(std::string("\x81\x7F", 2)); },
       "5A 02 81 7F"},
      {"attribute_12", [](EntityInfo* m) { m->set_attribute_12("c"); }, "62 01 63"},
      {"attribute_13", [](EntityInfo* m) { m->set_attribute_13(-1); },
       std::string("68 ") + kMinusOne},
      {"attribute_14", [](EntityInfo* m) { m->set_attribute_14(3); }, "70 03"},
      {"attribute_15", [](EntityInfo* m) { m->set_attribute_15("d"); }, "7A 01 64"},
      {"attribute_16", [](EntityInfo* m) { m->set_attribute_16("e"); }, "82 01 01 65"},
      {"attribute_17", [](EntityInfo* m) { m->set_attribute_17("f"); }, "8A 01 01 66"},
      {"attribute_18", [](EntityInfo* m) { m->set_attribute_18("g"); }, "92 01 01 67"},
      {"attribute_19", [](EntityInfo* m) { m->set_attribute_19(0.5f); }, "9D 01 00 00 00 3F"},
  });
}

TEST(EntityModelSchema, EntityInfoCollectionIdDefaultsToMinusOne) {
  EntityInfo fresh;
  // collection_id is set to 3 first, so Clear is checked against a field that was present, not
  // only a fresh message.
  EntityInfo cleared = Parsed<EntityInfo>("28 03");
  cleared.Clear();
  // A fresh message and a cleared one must both read -1 rather than 0, report no presence, and
  // serialize to nothing.
  for (const EntityInfo* info : {&fresh, &cleared}) {
    EXPECT_EQ(info->collection_id(), -1);
    EXPECT_FALSE(info->has_collection_id());
    EXPECT_EQ(Wire(*info), "");
  }
  // Parsing empty input also leaves the -1 default.
  EXPECT_EQ(Parsed<EntityInfo>("").collection_id(), -1);
}

TEST(EntityModelSchema, ExplicitMinusOneCollectionIdTakesTenBytesAndKeepsPresence) {
  EntityInfo info;
  // The field tracks presence, so a value equal to the default is still written out, as eleven
  // bytes with its key.
  info.set_collection_id(-1);
  const std::string wire = std::string("28 ") + kMinusOne;
  EXPECT_EQ(Wire(info), wire);
  EntityInfo parsed = Parsed<EntityInfo>(wire);
  EXPECT_TRUE(parsed.has_collection_id());
  EXPECT_EQ(parsed.collection_id(), -1);
}

TEST(EntityModelSchema, EntityInfoGapsAreNotDeclared) {
  // The inputs are single varint records under fields 4, 9 and 20 ("A0 01" is 20 << 3), numbers
  // the EntityInfo cases above skip.
  ExpectKeptAsUnknown<EntityInfo>({"20 01", "48 01", "A0 01 01"});
}

TEST(EntityModelSchema, NameTableEntryKeepsItsRecordsInOrder) {
  // Each record is field 1 holding an EntityName whose field 4 varint is the key. The keys 9, 4, 7
  // are deliberately unsorted, so the test shows parsing keeps wire order.
  NameTableEntry entry = Parsed<NameTableEntry>("0A 02 20 09 0A 02 20 04 0A 02 20 07");
  ASSERT_EQ(entry.entity_names_size(), 3);
  EXPECT_EQ(entry.entity_names(0).entity_key(), 9u);
  EXPECT_EQ(entry.entity_names(1).entity_key(), 4u);
  EXPECT_EQ(entry.entity_names(2).entity_key(), 7u);
}

TEST(EntityModelSchema, UnreadRecordsHaveTheirNumbersAndEncodings) {
  ExpectFieldWireForms<EntityCollection>({
      {"attribute_1", [](EntityCollection* m) { m->set_attribute_1(-1); },
       std::string("08 ") + kMinusOne},
      {"attribute_2", [](EntityCollection* m) { m->set_attribute_2(UINT64_MAX); },
       "10 FF FF FF FF FF FF FF FF FF 01"},
      {"attribute_3", [](EntityCollection* m) { m->set_attribute_3("x"); }, "1A 01 78"},
  });
  ExpectFieldWireForms<EntityCollections>({
      {"collections",
       [](EntityCollections* m) {
         m->add_collections()->set_attribute_1(1);
         // A submessage with no fields set is still written, as "0A 00".
         m->add_collections();
       },
       "0A 02 08 01 0A 00"},
  });
  ExpectFieldWireForms<SimpleEntityModel>({
      {"entities", [](SimpleEntityModel* m) { m->add_entities()->set_collection_id(1); },
       "0A 02 28 01"},
  });
  ExpectFieldWireForms<MiniModelEntry>({
      {"attribute_1", [](MiniModelEntry* m) { m->set_attribute_1("a"); }, "0A 01 61"},
      {"attribute_2", [](MiniModelEntry* m) { m->set_attribute_2("b"); }, "12 01 62"},
      {"attribute_3", [](MiniModelEntry* m) { m->set_attribute_3(1.0f); }, "1D 00 00 80 3F"},
      {"attribute_4", [](MiniModelEntry* m) { m->set_attribute_4(-1); },
       std::string("20 ") + kMinusOne},
  });
}

}  // namespace
}  // namespace lumenta_vexil
