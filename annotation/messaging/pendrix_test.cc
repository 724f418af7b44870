// The engine facade: what a configuration builds, the order and kinds of the annotations in
// a response, URL dropping by byte range, the configurations it refuses, and unreadable model
// files that leave the other annotators working.

#include "annotation/messaging/pendrix.h"

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "util/testing/hang_guard.h"
#include "util/testing/log_capture.h"
#include "util/testing/scratch_dir.h"

namespace lumenta_vexil {
namespace messaging {
namespace {

AnnotatorParams FlightParams(int annotators = 1) {
  AnnotatorParams params;
  for (int i = 0; i < annotators; ++i) params.add_regexp_annotators(AnnotatorParams::FLIGHT_NUMBER);
  return params;
}

GetQueriesRequest Request(const std::string& text) {
  GetQueriesRequest request;
  request.set_text(text);
  return request;
}

std::vector<std::string> AnnotationTexts(const GetQueriesResponse& response) {
  std::vector<std::string> texts;
  for (const PendrixAnnotation& a : response.annotations()) {
    texts.push_back(a.entity_annotation().text());
  }
  return texts;
}

TEST(Pendrix, FlightNumberEngineAnswersWithRegexpAnnotationsAndQueries) {
  AnnotatorParams params = FlightParams();
  QueryRule* rule = params.mutable_query_rule_set()->add_rules();
  rule->set_query("$flight_number status");
  QueryRule* phrase_rule = params.mutable_query_rule_set()->add_rules();
  phrase_rule->set_query("flight tracker");
  phrase_rule->add_triggering_phrases()->set_phrase("landed");
  Pendrix engine(params);

  const GetQueriesResponse response = engine.GetQueries(Request("UA123 landed"));
  ASSERT_EQ(response.annotations_size(), 1);
  const PendrixAnnotation& a = response.annotations(0);
  EXPECT_EQ(a.type(), PendrixAnnotation::REGEXP);
  EXPECT_EQ(a.score(), 1.0f);
  EXPECT_EQ(a.entity_annotation().text(), "UA123");
  EXPECT_EQ(a.entity_annotation().entity().collections(0), "flight_number");
  EXPECT_EQ(a.supporting_annotations_size(), 0);

  ASSERT_EQ(response.scored_queries_size(), 2);
  EXPECT_EQ(response.scored_queries(0).query(), "UA123 status");
  EXPECT_FLOAT_EQ(response.scored_queries(0).score(), 11);
  EXPECT_EQ(response.scored_queries(0).source(), ScoredQuery::SOURCE_REGEXP);
  ASSERT_EQ(response.scored_queries(0).annotations_size(), 1);
  EXPECT_EQ(response.scored_queries(0).annotations(0).entity_annotation().text(), "UA123");
  EXPECT_EQ(response.scored_queries(1).query(), "flight tracker");
  EXPECT_EQ(response.scored_queries(1).source(), ScoredQuery::SOURCE_TRIGGERING_PHRASE);
}

TEST(Pendrix, RulesAndConstantsComeFromTheParams) {
  AnnotatorParams params = FlightParams();
  params.mutable_query_scorer_params()->set_triggering_phrase_score(4);
  params.mutable_query_scorer_params()->set_min_query_score(3);
  QueryRule* rule = params.mutable_query_rule_set()->add_rules();
  rule->set_query("greeting");
  rule->add_triggering_phrases()->set_phrase("hello");
  Pendrix engine(params);
  const GetQueriesResponse response = engine.GetQueries(Request("hello"));
  ASSERT_EQ(response.scored_queries_size(), 1);
  EXPECT_EQ(response.scored_queries(0).score(), 4);
  EXPECT_EQ(response.annotations_size(), 0);
}

TEST(Pendrix, AnnotationsInsideUrlsAreDropped) {
  Pendrix engine(FlightParams());
  const struct {
    std::string text;
    std::vector<std::string> kept;
  } kCases[] = {
      {"see UA12 http://ua123.com/ab12 DL45 now", {"UA12", "DL45"}},
      {"https://delta405.com/ua123", {}},
      {"ab12 http://x.io", {"ab12"}},
      {"http://x.io. ba12", {"ba12"}},
      {"no url AA1 AA12", {"AA12"}},  // "AA1": one digit is no flight number
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(AnnotationTexts(engine.GetQueries(Request(c.text))), c.kept) << c.text;
  }
}

// A URL's scheme is matched without regard to case: a flight number inside a URL whose scheme
// has capitals is dropped as it is inside the same URL in lower case, and fills no rule.
TEST(Pendrix, UrlSchemesInAnyCaseDropWhatTheyHold) {
  AnnotatorParams params = FlightParams();
  params.mutable_query_rule_set()->add_rules()->set_query("track flight $flight_number");
  Pendrix engine(params);
  const struct {
    std::string lower, other;
  } kPairs[] = {
      {"https://flightaware.com/live/flight/UAL123", "HTTPS://flightaware.com/live/flight/UAL123"},
      {"see http://ua123.com/ab12 now", "see Http://ua123.com/ab12 now"},
      {"https://delta405.com/ua123", "hTtPs://delta405.com/ua123"},
  };
  for (const auto& c : kPairs) {
    SCOPED_TRACE(c.other);
    const GetQueriesResponse lower = engine.GetQueries(Request(c.lower));
    EXPECT_EQ(lower.scored_queries_size(), 0);
    EXPECT_EQ(engine.GetQueries(Request(c.other)).SerializeAsString(), lower.SerializeAsString());
  }
  // Outside a URL the flight number fills the rule.
  const GetQueriesResponse outside = engine.GetQueries(Request("HTTPS flight UAL123"));
  ASSERT_EQ(outside.scored_queries_size(), 1);
  EXPECT_EQ(outside.scored_queries(0).query(), "track flight UAL123");
}

TEST(Pendrix, UrlFilterComparesByteRanges) {
  Pendrix engine(FlightParams());
  // "http://example.com/abcdefghij" is [5, 34).
  const auto inside_url = engine.SkipAnnotationsInURLs("see: http://example.com/abcdefghij ok");
  const struct {
    bool has_range;
    int begin, end;
    bool dropped;
  } kCases[] = {
      {true, 10, 15, true},  {true, 5, 34, true},  {true, 0, 12, false},
      {true, 30, 36, false}, {true, 4, 34, false}, {false, 0, 0, false},
  };
  for (const auto& c : kCases) {
    EntityAnnotation annotation;
    if (c.has_range) {
      annotation.mutable_byte_range()->set_begin(c.begin);
      annotation.mutable_byte_range()->set_end(c.end);
    }
    // Word ranges play no part.
    annotation.mutable_token_range()->set_begin(1);
    annotation.mutable_token_range()->set_end(2);
    EXPECT_EQ(inside_url(annotation), c.dropped) << c.begin << ", " << c.end;
  }

  // A URL at the very start contains the absent range [0, 0).
  EXPECT_TRUE(engine.SkipAnnotationsInURLs("http://a.b")(EntityAnnotation()));

  // Several URLs: [0, 11), [14, 25), [26, 37).
  const auto in_urls = engine.SkipAnnotationsInURLs("http://a.io x http://b.io http://c.io");
  const struct {
    int begin, end;
    bool dropped;
  } kSeveral[] = {
      {0, 5, true},   {11, 12, false}, {12, 13, false}, {14, 25, true}, {20, 27, false},
      {30, 37, true}, {36, 38, false}, {20, 3, true},  // an inverted range inside a URL
      {12, 5, true},  // inverted, begins outside but "ends" inside the first URL
  };
  for (const auto& c : kSeveral) {
    EntityAnnotation annotation;
    annotation.mutable_byte_range()->set_begin(c.begin);
    annotation.mutable_byte_range()->set_end(c.end);
    EXPECT_EQ(in_urls(annotation), c.dropped) << c.begin << ", " << c.end;
  }
}

TEST(Pendrix, AnnotationsAreGroupedByAnnotatorInConfiguredOrder) {
  Pendrix engine(FlightParams(2));
  const GetQueriesResponse response = engine.GetQueries(Request("UA12 and BA22"));
  EXPECT_EQ(AnnotationTexts(response), (std::vector<std::string>{"UA12", "BA22", "UA12", "BA22"}));
}

TEST(Pendrix, EmptyTextGivesAnEmptyResponse) {
  Pendrix engine(FlightParams());
  const GetQueriesResponse response = engine.GetQueries(GetQueriesRequest());
  EXPECT_EQ(response.ByteSizeLong(), 0u);
}

// A text without words (blank, or punctuation only) fires no phrase query, and a phrase
// without words matches nothing: a GIF rule holding one does not answer blank messages.
TEST(Pendrix, TextsWithoutWordsFireNoPhraseQuery) {
  AnnotatorParams params = FlightParams();
  QueryRule* rule = params.mutable_query_rule_set()->add_rules();
  rule->set_query("lol");
  rule->set_type(QueryRule::GIF_QUERY);
  rule->add_triggering_phrases()->set_phrase("!!!");
  rule->add_triggering_phrases()->set_phrase("haha");
  Pendrix engine(params);
  for (const char* text : {"", "   ", "\n", "?", "-", "\"\"", "!!!"}) {
    EXPECT_EQ(engine.GetQueries(Request(text)).scored_queries_size(), 0) << "text: " << text;
  }
  const GetQueriesResponse response = engine.GetQueries(Request("Haha!"));
  ASSERT_EQ(response.scored_queries_size(), 1);
  EXPECT_EQ(response.scored_queries(0).query(), "lol");
}

// The text as a regular expression matching itself.
std::string Literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

TEST(PendrixDeathTest, RefusesBrokenConfigurations) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string kNoAnnotator =
      "Check failed: !re_annotators_.empty() || lstm_annotator_ != nullptr || "
      "zephyl_annotator_ != nullptr || emotion_annotator_ != nullptr "
      "at least one annotator must be initialized";
  EXPECT_DEATH(Pendrix{AnnotatorParams()}, Literal(kNoAnnotator));

  AnnotatorParams rules_only;
  rules_only.mutable_query_rule_set()->add_rules()->set_query("q");
  EXPECT_DEATH(Pendrix{rules_only}, Literal(kNoAnnotator));

  AnnotatorParams unspecified = FlightParams();
  unspecified.add_regexp_annotators(AnnotatorParams::UNSPECIFIED_REGEXP_ANNOTATOR);
  EXPECT_DEATH(Pendrix{unspecified},
               "regexp annotator type must be a value in the RegexpAnnotator enum");
}

// Model files that cannot be read leave their annotators without a model: the engine is
// built (never waiting at a FIFO), each file is named once in an ERROR record, and the other
// annotators keep annotating, request after request.
TEST(Pendrix, UnreadableModelFilesLeaveTheOtherAnnotatorsWorking) {
  lumenta_test::ScratchDir dir;
  ASSERT_EQ(mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  std::ofstream(dir.Path("empty")).flush();
  const std::string fifo = dir.Path("fifo");
  const std::string empty = dir.Path("empty");
  const std::string missing = dir.Path("missing");
  const struct {
    std::string embeddings, graph, emoji;
  } kCases[] = {
      {missing, missing, missing},
      {fifo, fifo, fifo},
      {empty, dir.path(), "/dev/null"},
      {"", "", ""},
  };
  AnnotatorParams flights = FlightParams();
  flights.mutable_query_rule_set()->add_rules()->set_query("$flight_number status");
  const std::string kText = "my flight UA123 landed";
  // What the flight-number annotator and the rule give alone.
  const GetQueriesResponse want = Pendrix(flights).GetQueries(Request(kText));
  ASSERT_GT(want.annotations_size(), 0);
  ASSERT_GT(want.scored_queries_size(), 0);
  lumenta_test::HangGuard guard("building an engine with unreadable model files");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.embeddings + " / " + c.graph + " / " + c.emoji);
    AnnotatorParams params = flights;
    params.mutable_lstm_params()->set_embeddings_file(c.embeddings);
    params.mutable_lstm_params()->set_compute_graph_file(c.graph);
    params.mutable_emotion_params()->set_model_file(c.emoji);
    params.mutable_emotion_params()->set_score_threshold(0.0f);
    lumenta_test::LogCapture log;
    Pendrix engine(params);
    std::vector<std::string> named;  // the files the ERROR records name, in order
    for (const auto& r : log.records()) {
      if (r.prio != ANDROID_LOG_ERROR) continue;
      const std::string m = lumenta_test::LogCapture::Message(r);
      const size_t quote = m.find('"');
      named.push_back(m.substr(quote + 1, m.find('"', quote + 1) - quote - 1));
    }
    EXPECT_EQ(named, (std::vector<std::string>{c.embeddings, c.graph, c.emoji}));
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(engine.GetQueries(Request(kText)).SerializeAsString(), want.SerializeAsString());
    }
  }
}

}  // namespace
}  // namespace messaging
}  // namespace lumenta_vexil
