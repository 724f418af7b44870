// Scored queries, the engine's output: field numbers, encodings and the value ranges of
// the two closed enums.

#include "annotation/messaging/scored-query-set-portable-proto.pb.h"

#include <string>

#include "gtest/gtest.h"
#include "util/testing/wire_testing.h"

namespace lumenta_vexil {
namespace messaging {
namespace {

using wire_testing::Bytes;
using wire_testing::ExpectFieldWireForms;
using wire_testing::Hex;
using wire_testing::Parsed;
using wire_testing::Wire;

// GetTypeName includes the proto package, so these names change if the schema's package changes.
TEST(ScoredQuerySetSchema, TypeNamesFollowThePackage) {
  EXPECT_EQ(ScoredQuery().GetTypeName(), "lumenta_vexil.messaging.ScoredQuery");
  EXPECT_EQ(ScoredQuerySet().GetTypeName(), "lumenta_vexil.messaging.ScoredQuerySet");
}

TEST(ScoredQuerySetSchema, FieldsHaveTheirNumbersAndEncodings) {
  using Q = ScoredQuery;
  // Each entry sets one field on a fresh message and gives its exact bytes; the first byte is the
  // tag, field number times 8 plus wire type, so "20" is field 4 as a varint (4 * 8 + 0 = 32).
  ExpectFieldWireForms<Q>({
      {"query", [](Q* m) { m->set_query("q"); }, "0A 01 71"},
      {"score", [](Q* m) { m->set_score(2.0f); }, "15 00 00 00 40"},
      {"debug_info", [](Q* m) { m->set_debug_info("d"); }, "1A 01 64"},
      {"source", [](Q* m) { m->set_source(ScoredQuery::SOURCE_EMOTION); }, "20 05"},
      {"query_type", [](Q* m) { m->set_query_type(ScoredQuery::GIF_QUERY); }, "28 02"},
      {"annotations",
       [](Q* m) {
         // Repeated message entries are written as separate length-delimited records, in the order
         // they were added.
         m->add_annotations()->set_type(PendrixAnnotation::ENTITY);
         m->add_annotations()->set_type(PendrixAnnotation::REGEXP);
       },
       "32 02 08 02 32 02 08 04"},
  });
  ExpectFieldWireForms<ScoredQuerySet>({
      {"queries",
       [](ScoredQuerySet* m) {
         m->add_queries()->set_query("a");
         m->add_queries()->set_query("b");
       },
       "0A 03 0A 01 61 0A 03 0A 01 62"},
  });
}

TEST(ScoredQuerySetSchema, EnumsDefaultToZeroWithoutPresence) {
  // A fresh message has set neither enum, so each getter returns its zero value while has_ stays
  // false and nothing is serialized.
  ScoredQuery fresh;
  EXPECT_EQ(fresh.source(), ScoredQuery::SOURCE_UNSPECIFIED);
  EXPECT_EQ(fresh.query_type(), ScoredQuery::UNSPECIFIED_QUERY_TYPE);
  EXPECT_FALSE(fresh.has_source());
  EXPECT_FALSE(fresh.has_query_type());
  EXPECT_EQ(Wire(fresh), "");
}

// For a value outside the declared range, the parser stores nothing in the field and keeps the
// whole record byte for byte in unknown_fields. The ten-byte case is -1, which is written as a
// ten-byte varint.
TEST(ScoredQuerySetSchema, EnumsKeepOnlyTheirDeclaredValues) {
  struct {
    const char* wire;
    bool stored;
  } cases[] = {
      // source: 0 to 5.
      {"20 00", true},
      {"20 01", true},
      {"20 02", true},
      {"20 03", true},
      {"20 04", true},
      {"20 05", true},
      {"20 06", false},
      {"20 FF FF FF FF FF FF FF FF FF 01", false},
      // query_type: 0 to 2.
      {"28 00", true},
      {"28 01", true},
      {"28 02", true},
      {"28 03", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    ScoredQuery parsed = Parsed<ScoredQuery>(c.wire);
    // Each case carries only one of the two enums, so the or shows whether that one was stored.
    EXPECT_EQ(parsed.has_source() || parsed.has_query_type(), c.stored);
    EXPECT_EQ(Hex(parsed.unknown_fields()), c.stored ? "" : Hex(Bytes(c.wire)));
  }
}

TEST(ScoredQuerySetSchema, OutOfRangeEnumValuesAreWrittenAfterTheDeclaredFields) {
  ScoredQuery parsed = Parsed<ScoredQuery>("20 06 28 03 0A 01 71 32 00");
  EXPECT_FALSE(parsed.has_source());
  EXPECT_FALSE(parsed.has_query_type());
  // Unknown fields are serialized after the known ones, so the out-of-range records move from the
  // front to the end.
  EXPECT_EQ(Wire(parsed), "0A 01 71 32 00 20 06 28 03");
}

}  // namespace
}  // namespace messaging
}  // namespace lumenta_vexil
