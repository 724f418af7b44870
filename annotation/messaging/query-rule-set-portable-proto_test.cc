// Query rules: field numbers and encodings of the rules, their phrases and their
// carried metadata, and the closed query-type enum.

#include "annotation/messaging/query-rule-set-portable-proto.pb.h"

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

// GetTypeName gives the fully qualified name, so a nested message reads with a dot after its
// parent, as in QueryRule.Metadata, while the generated C++ class joins the two names with an
// underscore.
TEST(QueryRuleSetSchema, TypeNamesFollowThePackage) {
  struct {
    std::string actual;
    const char* expected;
  } cases[] = {
      {Term().GetTypeName(), "lumenta_vexil.messaging.Term"},
      {QueryRule().GetTypeName(), "lumenta_vexil.messaging.QueryRule"},
      {QueryRule_Metadata().GetTypeName(), "lumenta_vexil.messaging.QueryRule.Metadata"},
      {QueryRule_TriggeringPhrase().GetTypeName(),
       "lumenta_vexil.messaging.QueryRule.TriggeringPhrase"},
      {QueryRuleSet().GetTypeName(), "lumenta_vexil.messaging.QueryRuleSet"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(QueryRuleSetSchema, RuleFieldsHaveTheirNumbersAndEncodings) {
  using R = QueryRule;
  // Each entry fills one field and gives the hex of the wire bytes expected when it is the only
  // field set; the query string keeps its dollar placeholder as plain bytes.
  ExpectFieldWireForms<R>({
      {"query", [](R* m) { m->set_query("$actors"); }, "0A 07 24 61 63 74 6F 72 73"},
      {"metadata", [](R* m) { m->mutable_metadata()->set_text("m"); }, "12 03 0A 01 6D"},
      {"extra_flag", [](R* m) { m->set_extra_flag(true); }, "18 01"},
      {"triggering_phrases",
       [](R* m) {
         m->add_triggering_phrases()->set_phrase("a");
         m->add_triggering_phrases()->set_phrase("b");
       },
       "22 03 0A 01 61 22 03 0A 01 62"},
      {"type", [](R* m) { m->set_type(QueryRule::GIF_QUERY); }, "28 02"},
  });
  ExpectFieldWireForms<QueryRuleSet>({
      {"rules",
       [](QueryRuleSet* m) {
         m->add_rules()->set_query("a");
         m->add_rules()->set_query("b");
       },
       "0A 03 0A 01 61 0A 03 0A 01 62"},
  });
}

TEST(QueryRuleSetSchema, CarriedFieldsHaveTheirNumbersAndEncodings) {
  using P = QueryRule_TriggeringPhrase;
  ExpectFieldWireForms<P>({
      {"phrase", [](P* m) { m->set_phrase("p"); }, "0A 01 70"},
      {"metadata", [](P* m) { m->mutable_metadata()->add_extra_strings("x"); }, "12 03 1A 01 78"},
  });
  using M = QueryRule_Metadata;
  ExpectFieldWireForms<M>({
      {"text", [](M* m) { m->set_text("t"); }, "0A 01 74"},
      {"terms",
       [](M* m) {
         m->add_terms()->set_text("a");
         // A term with no fields set is still a list element: it is written as a zero-length
         // entry, so empty repeated submessages are not lost on a round trip.
         m->add_terms();
       },
       "12 03 0A 01 61 12 00"},
      {"extra_strings",
       [](M* m) {
         // Repeated strings are never packed, so each value carries its own tag.
         m->add_extra_strings("a");
         m->add_extra_strings("b");
       },
       "1A 01 61 1A 01 62"},
  });
  ExpectFieldWireForms<Term>({
      {"text", [](Term* m) { m->set_text("t"); }, "0A 01 74"},
      {"extra_flag", [](Term* m) { m->set_extra_flag(true); }, "10 01"},
      {"first_value", [](Term* m) { m->set_first_value(1.0f); }, "1D 00 00 80 3F"},
      {"second_value", [](Term* m) { m->set_second_value(2.0f); }, "25 00 00 00 40"},
  });
}

// The rule type is a closed enum: a varint outside its declared values is not stored in the field
// but kept, byte for byte, among the unknown fields.
TEST(QueryRuleSetSchema, RuleTypeKeepsOnlyZeroToTwo) {
  struct {
    const char* wire;
    bool stored;
  } cases[] = {
      {"28 00", true},
      {"28 01", true},
      {"28 02", true},
      {"28 03", false},
      {"28 07", false},
      {"28 FF FF FF FF FF FF FF FF FF 01", false},
      // The length-delimited form is not the enum's.
      {"2A 01 02", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    QueryRule parsed = Parsed<QueryRule>(c.wire);
    EXPECT_EQ(parsed.has_type(), c.stored);
    // Either the field took the value and nothing is unknown, or the whole input went to the
    // unknown fields unchanged.
    EXPECT_EQ(Hex(parsed.unknown_fields()), c.stored ? "" : Hex(Bytes(c.wire)));
    if (!c.stored) {
      // With the field unset, the getter falls back to the enum's default.
      EXPECT_EQ(parsed.type(), QueryRule::UNSPECIFIED_QUERY_TYPE);
    }
  }
  // Known fields are serialized first and unknown fields after them, so an unknown type parsed
  // ahead of the query is written back after it.
  QueryRule parsed = Parsed<QueryRule>("28 07 0A 01 71");
  EXPECT_EQ(Wire(parsed), "0A 01 71 28 07");
}

}  // namespace
}  // namespace messaging
}  // namespace lumenta_vexil
