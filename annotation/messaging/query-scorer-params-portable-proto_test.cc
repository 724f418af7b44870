// The query scorer's constants: four floats with non-zero defaults; numbers 2 and 3
// are free.

#include "annotation/messaging/query-scorer-params-portable-proto.pb.h"

#include <string>

#include "gtest/gtest.h"
#include "util/testing/wire_testing.h"

namespace lumenta_vexil {
namespace messaging {
namespace {

using wire_testing::ExpectFieldWireForms;
using wire_testing::ExpectKeptAsUnknown;
using wire_testing::Parsed;
using wire_testing::Wire;

TEST(QueryScorerParamsSchema, TypeNameFollowsThePackage) {
  // The full name is the package path and the message name, joined by dots.
  EXPECT_EQ(QueryScorerParams().GetTypeName(), "lumenta_vexil.messaging.QueryScorerParams");
}

TEST(QueryScorerParamsSchema, UnsetFieldsReadTheirDefaults) {
  QueryScorerParams fresh;
  // All four fields are parsed as an explicit 0.0f, so Clear must bring back the non-zero defaults
  // rather than leave zeros.
  QueryScorerParams cleared =
      Parsed<QueryScorerParams>("0D 00 00 00 00 25 00 00 00 00 2D 00 00 00 00 35 00 00 00 00");
  cleared.Clear();
  for (const QueryScorerParams* p : {&fresh, &cleared}) {
    EXPECT_EQ(p->min_query_score(), 9.2f);
    EXPECT_EQ(p->collection_term_score(), 10.0f);
    EXPECT_EQ(p->triggering_phrase_score(), 11.0f);
    EXPECT_EQ(p->gif_query_score(), 9.5f);
    EXPECT_FALSE(p->has_min_query_score() || p->has_collection_term_score() ||
                 p->has_triggering_phrase_score() || p->has_gif_query_score());
    // Unset fields are not written, so a default message has no bytes despite its non-zero
    // defaults.
    EXPECT_EQ(Wire(*p), "");
  }
}

TEST(QueryScorerParamsSchema, FieldsHaveTheirNumbersAndEncodings) {
  using P = QueryScorerParams;
  // Each tag byte is the field number shifted left three, ORed with wire type 5 (fixed32): field 1
  // gives 0D and field 4 gives 25. The four bytes after it are the little-endian float.
  ExpectFieldWireForms<P>({
      {"min_query_score", [](P* m) { m->set_min_query_score(1.0f); }, "0D 00 00 80 3F"},
      {"collection_term_score", [](P* m) { m->set_collection_term_score(2.0f); }, "25 00 00 00 40"},
      {"triggering_phrase_score", [](P* m) { m->set_triggering_phrase_score(3.0f); },
       "2D 00 00 40 40"},
      {"gif_query_score", [](P* m) { m->set_gif_query_score(0.5f); }, "35 00 00 00 3F"},
  });
}

TEST(QueryScorerParamsSchema, SettingOneFieldLeavesTheOtherDefaults) {
  // Only field 5 is on the wire, so the other three read their defaults.
  QueryScorerParams parsed = Parsed<QueryScorerParams>("2D 00 00 40 40");
  EXPECT_EQ(parsed.min_query_score(), 9.2f);
  EXPECT_EQ(parsed.collection_term_score(), 10.0f);
  EXPECT_EQ(parsed.triggering_phrase_score(), 3.0f);
  EXPECT_EQ(parsed.gif_query_score(), 9.5f);
}

TEST(QueryScorerParamsSchema, FreeNumbersAreKeptAndWrittenLast) {
  // 15 is field 2 as fixed32 and 18 is field 3 as varint. Neither is declared, so both must
  // survive a round trip.
  ExpectKeptAsUnknown<QueryScorerParams>({"15 00 00 80 3F", "18 01"});
  QueryScorerParams parsed = Parsed<QueryScorerParams>("15 00 00 80 3F 35 00 00 00 40");
  // Known fields are written before the kept unknown bytes, so the output order differs from the
  // input.
  EXPECT_EQ(Wire(parsed), "35 00 00 00 40 15 00 00 80 3F");
}

}  // namespace
}  // namespace messaging
}  // namespace lumenta_vexil
