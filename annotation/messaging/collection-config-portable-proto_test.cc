// Collection configuration: names with their entity-table and LSTM-label ids.

#include "annotation/messaging/collection-config-portable-proto.pb.h"

#include <string>

#include "gtest/gtest.h"
#include "util/testing/wire_testing.h"

namespace lumenta_vexil {
namespace messaging {
namespace {

using wire_testing::ExpectFieldWireForms;
using wire_testing::ExpectKeptAsUnknown;

TEST(CollectionConfigSchema, TypeNamesFollowThePackage) {
  EXPECT_EQ(CollectionConfig().GetTypeName(), "lumenta_vexil.messaging.CollectionConfig");
  EXPECT_EQ(CollectionConfig_Collection().GetTypeName(),
            "lumenta_vexil.messaging.CollectionConfig.Collection");
}

TEST(CollectionConfigSchema, FieldsHaveTheirNumbersAndEncodings) {
  using C = CollectionConfig_Collection;
  // "actors" goes as tag 0x0A (field 1 length-delimited), length 06, then its six bytes.
  ExpectFieldWireForms<C>({
      {"name", [](C* m) { m->set_name("actors"); }, "0A 06 61 63 74 6F 72 73"},
      {"extra_value", [](C* m) { m->set_extra_value(0.5f); }, "15 00 00 00 3F"},
      {"extra_strings",
       [](C* m) {
         m->add_extra_strings("a");
         m->add_extra_strings("b");
       },
       "1A 01 61 1A 01 62"},
      // Unsigned 32-bit: the largest id takes five bytes, not a sign-extended ten.
      {"entity_collection_id", [](C* m) { m->set_entity_collection_id(0xFFFFFFFF); },
       "20 FF FF FF FF 0F"},
      {"lstm_label_id", [](C* m) { m->set_lstm_label_id(7); }, "28 07"},
  });
  // Each Collection is a separate 0x0A entry, written in the order added; only the fields that
  // were set appear inside each one.
  ExpectFieldWireForms<CollectionConfig>({
      {"collections",
       [](CollectionConfig* m) {
         m->add_collections()->set_lstm_label_id(7);
         m->add_collections()->set_entity_collection_id(2);
       },
       "0A 02 28 07 0A 02 20 02"},
  });
}

TEST(CollectionConfigSchema, UndeclaredNumbersAreKept) {
  // 0x30 is an undeclared field 6 varint; 0x0D is field 1 with the 32-bit wire type, although name
  // is declared length-delimited.
  ExpectKeptAsUnknown<CollectionConfig_Collection>({"30 01", "0D 00 00 80 3F"});
  // 0x10 is a field 2 varint, and CollectionConfig declares only field 1.
  ExpectKeptAsUnknown<CollectionConfig>({"10 01"});
}

}  // namespace
}  // namespace messaging
}  // namespace lumenta_vexil
