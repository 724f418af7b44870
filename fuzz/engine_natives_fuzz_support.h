// Shared pieces of the engine's fuzz targets: a rule set that exercises phrases,
// placeholders and GIF rules, and the configuration of a flight-number engine.
#ifndef FUZZ_ENGINE_NATIVES_FUZZ_SUPPORT_H_
#define FUZZ_ENGINE_NATIVES_FUZZ_SUPPORT_H_

#include "annotation/messaging/pendrix-params-portable-proto.pb.h"
#include "annotation/messaging/query-rule-set-portable-proto.pb.h"

namespace lumenta_fuzz {

// Rules for the engine fuzzers: a placeholder filled by the flight-number annotator, a query with
// two placeholders and a triggering phrase, overlapping phrases ("new" inside "new york") and one
// with punctuation and brackets, a GIF rule with its own phrase, and a query made only of a
// placeholder.
inline lumenta_vexil::messaging::QueryRuleSet FuzzRules() {
  using lumenta_vexil::messaging::QueryRule;
  lumenta_vexil::messaging::QueryRuleSet rules;
  QueryRule* rule = rules.add_rules();
  rule->set_query("$flight_number status");
  rule = rules.add_rules();
  rule->set_query("$actors and $film_actors movies");
  rule->add_triggering_phrases()->set_phrase("who is");
  rule = rules.add_rules();
  rule->set_query("new york weather");
  rule->add_triggering_phrases()->set_phrase("new");
  rule->add_triggering_phrases()->set_phrase("new york");
  rule->add_triggering_phrases()->set_phrase("hi - there (again)");
  rule = rules.add_rules();
  rule->set_query("happy");
  rule->set_type(QueryRule::GIF_QUERY);
  rule->add_triggering_phrases()->set_phrase("yay");
  rules.add_rules()->set_query("$x");
  return rules;
}

// The flight-number regular-expression annotator plus the rules above; callers change the result
// before building an engine with it.
inline lumenta_vexil::messaging::AnnotatorParams FlightEngineParams() {
  lumenta_vexil::messaging::AnnotatorParams params;
  params.add_regexp_annotators(lumenta_vexil::messaging::AnnotatorParams::FLIGHT_NUMBER);
  *params.mutable_query_rule_set() = FuzzRules();
  return params;
}

}  // namespace lumenta_fuzz

#endif  // FUZZ_ENGINE_NATIVES_FUZZ_SUPPORT_H_
