// Requests into the engine and its responses: field numbers and encodings of the
// messages that cross JNI, span lists, and texts that are not UTF-8.

#include "annotation/messaging/pendrix-protos.pb.h"

#include <string>

#include "gtest/gtest.h"
#include "util/testing/wire_testing.h"

namespace lumenta_vexil {
namespace messaging {
namespace {

using wire_testing::Bytes;
using wire_testing::ExpectFieldWireForms;
using wire_testing::ExpectKeptAsUnknown;
using wire_testing::Parsed;
using wire_testing::Wire;

// Checks the messages the engine takes in and sends back against their wire form: type names, each
// field's number and encoding, the order of interleaved repeated fields, texts that are not valid
// UTF-8, and wire types or numbers the schema does not declare. Messages are built through
// generated setters or parsed from hex by the wire_testing helpers, then compared with expected
// hex or accessor values.
TEST(PendrixProtosSchema, TypeNamesFollowThePackage) {
  EXPECT_EQ(ConvSpan().GetTypeName(), "lumenta_vexil.messaging.ConvSpan");
  EXPECT_EQ(GetQueriesFromSpansRequest().GetTypeName(),
            "lumenta_vexil.messaging.GetQueriesFromSpansRequest");
  EXPECT_EQ(GetQueriesRequest().GetTypeName(), "lumenta_vexil.messaging.GetQueriesRequest");
  EXPECT_EQ(GetQueriesResponse().GetTypeName(), "lumenta_vexil.messaging.GetQueriesResponse");
}

TEST(PendrixProtosSchema, FieldsHaveTheirNumbersAndEncodings) {
  ExpectFieldWireForms<ConvSpan>({
      {"text", [](ConvSpan* m) { m->set_text("hi"); }, "0A 02 68 69"},
      {"extra_text", [](ConvSpan* m) { m->set_extra_text("x"); }, "12 01 78"},
      {"first_flag", [](ConvSpan* m) { m->set_first_flag(true); }, "18 01"},
      {"second_flag", [](ConvSpan* m) { m->set_second_flag(true); }, "20 01"},
      {"excluded", [](ConvSpan* m) { m->set_excluded(true); }, "28 01"},
  });
  using S = GetQueriesFromSpansRequest;
  ExpectFieldWireForms<S>({
      {"leading_spans",
       [](S* m) {
         m->add_leading_spans()->set_text("a");
         m->add_leading_spans()->set_text("b");
       },
       "0A 03 0A 01 61 0A 03 0A 01 62"},
      {"middle_spans", [](S* m) { m->add_middle_spans()->set_text("c"); }, "12 03 0A 01 63"},
      {"trailing_spans", [](S* m) { m->add_trailing_spans()->set_text("d"); }, "1A 03 0A 01 64"},
  });
  ExpectFieldWireForms<GetQueriesRequest>({
      {"text", [](GetQueriesRequest* m) { m->set_text("t"); }, "0A 01 74"},
  });
  using R = GetQueriesResponse;
  ExpectFieldWireForms<R>({
      {"scored_queries",
       [](R* m) {
         m->add_scored_queries()->set_query("a");
         m->add_scored_queries()->set_query("b");
       },
       "0A 03 0A 01 61 0A 03 0A 01 62"},
      {"annotations",
       [](R* m) {
         // The expected bytes pin the enum values: REGEXP is written as 4 and EMOTION as 5, so
         // renumbering either changes the wire.
         m->add_annotations()->set_type(PendrixAnnotation::REGEXP);
         m->add_annotations()->set_type(PendrixAnnotation::EMOTION);
       },
       "12 02 08 04 12 02 08 05"},
  });
}

TEST(PendrixProtosSchema, InterleavedSpanListsKeepTheirOwnOrder) {
  // Trailing (tag 1A) and leading (tag 0A) spans alternate here; each repeated field must keep its
  // own elements' order, whatever lies between them.
  GetQueriesFromSpansRequest parsed = Parsed<GetQueriesFromSpansRequest>(
      "1A 03 0A 01 33 0A 03 0A 01 31 1A 03 0A 01 34 0A 03 0A 01 32");
  ASSERT_EQ(parsed.leading_spans_size(), 2);
  ASSERT_EQ(parsed.middle_spans_size(), 0);
  ASSERT_EQ(parsed.trailing_spans_size(), 2);
  EXPECT_EQ(parsed.leading_spans(0).text(), "1");
  EXPECT_EQ(parsed.leading_spans(1).text(), "2");
  EXPECT_EQ(parsed.trailing_spans(0).text(), "3");
  EXPECT_EQ(parsed.trailing_spans(1).text(), "4");
}

TEST(PendrixProtosSchema, TextsThatAreNotUtf8ArriveUnchanged) {
  // A lone continuation byte, a truncated sequence and an encoded surrogate.
  const std::string wire = "0A 07 80 E2 82 ED A0 80 61";
  // The outer 0A 09 makes the ConvSpan bytes the single leading span; the text must come back byte
  // for byte and reserialize to the same input, so parsing neither rejects nor alters invalid
  // UTF-8.
  GetQueriesFromSpansRequest parsed = Parsed<GetQueriesFromSpansRequest>("0A 09 " + wire);
  ASSERT_EQ(parsed.leading_spans_size(), 1);
  EXPECT_EQ(parsed.leading_spans(0).text(), Bytes("80 E2 82 ED A0 80 61"));
  EXPECT_EQ(Wire(parsed), "0A 09 " + wire);
}

TEST(PendrixProtosSchema, ForeignWireTypesAndUndeclaredNumbersAreKept) {
  // excluded sent length-delimited does not exclude the span.
  ExpectKeptAsUnknown<ConvSpan>({"2A 01 01", "30 01", "3A 01 78"});
  EXPECT_FALSE(Parsed<ConvSpan>("2A 01 01").excluded());
  ConvSpan parsed = Parsed<ConvSpan>("30 01 28 01");
  // The declared excluded field is written before the unknown field 6, although it arrived after
  // it.
  EXPECT_EQ(Wire(parsed), "28 01 30 01");
}

}  // namespace
}  // namespace messaging
}  // namespace lumenta_vexil
