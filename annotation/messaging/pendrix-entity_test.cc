// Engines configured with the entity annotator: entity annotations from real tables written
// by the table writer, collection names by id, URL dropping, entity-filled queries, the
// injected annotators and which entity stage runs, names whose prior is not a number, and
// the configurations refused (scores and boosts that are not finite among them). Also
// engines with the LSTM annotator over a model written by the test, alone and boosting the
// entity annotator's annotations.

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "annotation/messaging/lstm-annotator_testing.h"
#include "annotation/messaging/pendrix.h"
#include "gtest/gtest.h"
#include "tools/entity_tables/entity-table-writer.h"
#include "util/testing/hang_guard.h"
#include "util/testing/literal_pattern.h"
#include "util/testing/log_capture.h"
#include "util/testing/scratch_dir.h"

namespace lumenta_vexil {
namespace messaging {
namespace {

using lumenta_test::Literal;
using lumenta_test::ScratchDir;

// Entities of a small slice: name, key, prior, collection id.
struct Entity {
  const char* name;
  uint64_t key;
  float prior;
  int32_t collection_id;
};

const Entity kPlaces[] = {
    {"Paris", 2, 0.9f, 0},   {"France", 4, 0.8f, 1}, {"Lyon", 6, 0.7f, 0},
    {"Georgia", 8, 0.5f, 3}, {"Euro", 10, 0.6f, 5},
};

void WriteSlice(const std::string& dir, const Entity* entities, size_t count, bool compress) {
  mkdir(dir.c_str(), 0755);
  const Normalizer normalizer;
  entity_tables::ShardedSliceWriter writer(false);
  for (size_t i = 0; i < count; ++i) {
    EntityName name;
    name.set_entity_key(entities[i].key);
    name.set_prior(entities[i].prior);
    writer.AddName(entity_tables::LookupName(normalizer, entities[i].name), name);
    EntityInfo info;
    info.set_name(entities[i].name);
    info.set_collection_id(entities[i].collection_id);
    writer.AddEntity(entities[i].key, info);
  }
  std::string error;
  ASSERT_TRUE(writer.Write(dir, compress, &error)) << error;
}

void AddCollection(AnnotatorParams* params, const std::string& name, uint32_t id) {
  CollectionConfig::Collection* collection = params->mutable_collection_config()->add_collections();
  collection->set_name(name);
  collection->set_entity_collection_id(id);
}

void AddRule(AnnotatorParams* params, const std::string& query) {
  params->mutable_query_rule_set()->add_rules()->set_query(query);
}

GetQueriesRequest Request(const std::string& text) {
  GetQueriesRequest request;
  request.set_text(text);
  return request;
}

TEST(PendrixEntities, EngineAnswersWithEntityAnnotationsAndFilledQueries) {
  ScratchDir dir;
  WriteSlice(dir.Path("places"), kPlaces, sizeof(kPlaces) / sizeof(kPlaces[0]), true);
  AnnotatorParams params;
  params.mutable_zephyl_params()->add_slices(dir.Path("places"));
  params.mutable_zephyl_params()->set_min_score(0.95f);  // not applied: every candidate is kept
  AddCollection(&params, "cities", 0);
  AddCollection(&params, "countries", 1);
  AddRule(&params, "weather in $cities");
  AddRule(&params, "flights to $countries");
  Pendrix engine(params);

  const GetQueriesResponse response = engine.GetQueries(Request("Paris or Lyon, France?"));
  ASSERT_EQ(response.annotations_size(), 3);
  const char* const kTexts[] = {"Paris", "Lyon", "France"};
  const char* const kCollections[] = {"cities", "cities", "countries"};
  for (int i = 0; i < 3; ++i) {
    const PendrixAnnotation& a = response.annotations(i);
    EXPECT_EQ(a.type(), PendrixAnnotation::ENTITY);
    EXPECT_EQ(a.score(), a.entity_annotation().score());
    EXPECT_EQ(a.entity_annotation().text(), kTexts[i]);
    ASSERT_EQ(a.entity_annotation().entity().collections_size(), 1);
    EXPECT_EQ(a.entity_annotation().entity().collections(0), kCollections[i]);
  }
  EXPECT_FLOAT_EQ(response.annotations(0).score(), 0.9f);
  EXPECT_EQ(response.annotations(0).entity_annotation().byte_range().begin(), 0);
  EXPECT_EQ(response.annotations(0).entity_annotation().byte_range().end(), 5);
  EXPECT_EQ(response.annotations(2).entity_annotation().entity().name(), "France");

  std::vector<std::string> queries;
  for (const ScoredQuery& query : response.scored_queries()) {
    queries.push_back(query.query());
    EXPECT_EQ(query.source(), ScoredQuery::SOURCE_ENTITY) << query.query();
  }
  EXPECT_NE(std::find(queries.begin(), queries.end(), "flights to France"), queries.end());
  EXPECT_TRUE(std::find(queries.begin(), queries.end(), "weather in Paris") != queries.end() ||
              std::find(queries.begin(), queries.end(), "weather in Lyon") != queries.end());
}

TEST(PendrixEntities, EntityAnnotationsInsideAUrlAreDropped) {
  ScratchDir dir;
  WriteSlice(dir.Path("places"), kPlaces, sizeof(kPlaces) / sizeof(kPlaces[0]), false);
  AnnotatorParams params;
  params.mutable_zephyl_params()->add_slices(dir.Path("places"));
  Pendrix engine(params);
  const GetQueriesResponse response =
      engine.GetQueries(Request("Lyon: see https://example.com/paris/france now"));
  ASSERT_EQ(response.annotations_size(), 1);
  EXPECT_EQ(response.annotations(0).entity_annotation().text(), "Lyon");
}

// A URL's scheme is matched without regard to case: a city named in the path of a URL whose
// scheme has capitals is no find, as in the same URL in lower case, and fills no rule.
TEST(PendrixEntities, EntityAnnotationsInsideAUrlWithACapitalisedSchemeAreDropped) {
  ScratchDir dir;
  const Entity kCities[] = {{"Lisbon", 2, 0.9f, 0}, {"Porto", 4, 0.8f, 0}};
  WriteSlice(dir.Path("cities"), kCities, 2, false);
  AnnotatorParams params;
  params.mutable_zephyl_params()->add_slices(dir.Path("cities"));
  AddCollection(&params, "cities", 0);
  AddRule(&params, "weather in $cities");
  AddRule(&params, "hotels in $cities");
  Pendrix engine(params);
  const struct {
    std::string lower, other;
  } kPairs[] = {
      {"https://www.booking.com/hotel/pt/lisbon-central.html",
       "Https://www.booking.com/hotel/pt/lisbon-central.html"},
      {"look: http://porto.example/lisbon ok", "look: HTTP://porto.example/lisbon ok"},
  };
  for (const auto& c : kPairs) {
    SCOPED_TRACE(c.other);
    const GetQueriesResponse lower = engine.GetQueries(Request(c.lower));
    EXPECT_EQ(lower.annotations_size(), 0);
    EXPECT_EQ(lower.scored_queries_size(), 0);
    EXPECT_EQ(engine.GetQueries(Request(c.other)).SerializeAsString(), lower.SerializeAsString());
  }
  // Beside the URL, the city is found.
  const GetQueriesResponse beside =
      engine.GetQueries(Request("Lisbon: Https://www.booking.com/hotel/pt/central.html"));
  ASSERT_EQ(beside.annotations_size(), 1);
  EXPECT_EQ(beside.annotations(0).entity_annotation().text(), "Lisbon");
}

// Collection names are indexed by id: missing ids give empty names, and ids beyond the list
// give none.
TEST(PendrixEntities, CollectionNamesAreIndexedById) {
  ScratchDir dir;
  WriteSlice(dir.Path("places"), kPlaces, sizeof(kPlaces) / sizeof(kPlaces[0]), true);
  AnnotatorParams params;
  params.mutable_zephyl_params()->add_slices(dir.Path("places"));
  AddCollection(&params, "states", 3);
  AddCollection(&params, "us_states", 3);  // the later one wins
  Pendrix engine(params);
  const GetQueriesResponse response = engine.GetQueries(Request("Georgia Paris Euro"));
  ASSERT_EQ(response.annotations_size(), 3);
  const auto& georgia = response.annotations(0).entity_annotation().entity();
  ASSERT_EQ(georgia.collections_size(), 1);
  EXPECT_EQ(georgia.collections(0), "us_states");
  const auto& paris = response.annotations(1).entity_annotation().entity();
  ASSERT_EQ(paris.collections_size(), 1);
  EXPECT_EQ(paris.collections(0), "");
  EXPECT_EQ(response.annotations(2).entity_annotation().entity().collections_size(), 0);

  // Without any collection the list is one empty name.
  AnnotatorParams bare;
  bare.mutable_zephyl_params()->add_slices(dir.Path("places"));
  Pendrix bare_engine(bare);
  const GetQueriesResponse bare_response = bare_engine.GetQueries(Request("Paris France"));
  ASSERT_EQ(bare_response.annotations_size(), 2);
  EXPECT_EQ(bare_response.annotations(0).entity_annotation().entity().collections(0), "");
  EXPECT_EQ(bare_response.annotations(1).entity_annotation().entity().collections_size(), 0);
}

TEST(PendrixEntities, MiniModelSlicesAreTableFiles) {
  ScratchDir dir;
  entity_tables::MiniTableWriter writer(false);
  writer.AddName("paris", 255, 1);
  writer.AddName("yen", 51, 2);
  std::string error;
  ASSERT_TRUE(writer.Write(dir.Path("mini"), true, &error)) << error;
  AnnotatorParams params;
  params.mutable_zephyl_params()->add_slices(dir.Path("mini"));
  params.mutable_zephyl_params()->set_use_compact_tables(true);
  AddCollection(&params, "cities", 1);
  AddCollection(&params, "currencies", 2);
  AddRule(&params, "$currencies exchange rate");
  Pendrix engine(params);
  const GetQueriesResponse response = engine.GetQueries(Request("paris costs yen"));
  ASSERT_EQ(response.annotations_size(), 2);
  EXPECT_EQ(response.annotations(0).entity_annotation().entity().collections(0), "cities");
  EXPECT_EQ(response.annotations(0).entity_annotation().model_slice_path(), dir.Path("mini"));
  EXPECT_FLOAT_EQ(response.annotations(1).score(), 0.2f);
  ASSERT_GE(response.scored_queries_size(), 1);
  EXPECT_EQ(response.scored_queries(0).query(), "yen exchange rate");
}

// A name record whose prior is not a number (NaN, an infinity) is one the engine cannot use:
// the name is left out, as if the table did not hold it, with one ERROR record naming the
// table however often such names are looked up. No score of a response is then NaN or
// infinite, and no such prior decides which queries come back.
TEST(PendrixEntities, NamesWhosePriorIsNotANumberAreLeftOut) {
  ScratchDir dir;
  const Entity kFood[] = {
      {"ramen", 2, NAN, 0},
      {"tacos", 4, INFINITY, 0},
      {"sushi", 6, 0.9f, 0},
  };
  WriteSlice(dir.Path("food"), kFood, 3, false);
  AnnotatorParams params;
  params.mutable_zephyl_params()->add_slices(dir.Path("food"));
  AddCollection(&params, "food", 0);
  QueryRule* lunch = params.mutable_query_rule_set()->add_rules();
  lunch->set_query("lunch deals");
  lunch->add_triggering_phrases()->set_phrase("lunch");
  AddRule(&params, "recipe for $food");
  lumenta_test::LogCapture log;
  Pendrix engine(params);

  const struct {
    const char* text;
    std::vector<std::string> queries;
    std::vector<std::string> annotations;
  } kCases[] = {
      {"Craving ramen, so hungry", {}, {}},
      {"sushi or tacos tonight", {"recipe for sushi"}, {"sushi"}},
      {"tacos, ramen and sushi", {"recipe for sushi"}, {"sushi"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const GetQueriesResponse response = engine.GetQueries(Request(c.text));
    std::vector<std::string> queries, annotations;
    for (const ScoredQuery& query : response.scored_queries()) {
      EXPECT_TRUE(std::isfinite(query.score())) << query.query() << ": " << query.score();
      queries.push_back(query.query());
    }
    for (const PendrixAnnotation& a : response.annotations()) {
      EXPECT_TRUE(std::isfinite(a.score())) << a.entity_annotation().text();
      annotations.push_back(a.entity_annotation().text());
    }
    EXPECT_EQ(queries, c.queries);
    EXPECT_EQ(annotations, c.annotations);
  }
  std::vector<std::string> errors;
  for (const auto& r : log.records()) {
    if (r.prio == ANDROID_LOG_ERROR) errors.push_back(lumenta_test::LogCapture::Message(r));
  }
  EXPECT_EQ(errors, std::vector<std::string>{
                        "the entity name table \"" + dir.Path("food") +
                        "/entities_names\" holds names whose prior is not a finite number "
                        "(first: \"ramen\", prior nan); the engine leaves those names out"});
}

TEST(PendrixEntities, SlicesComeFromTheConfiguration) {
  AnnotatorParams params;
  params.add_regexp_annotators(AnnotatorParams::FLIGHT_NUMBER);
  EXPECT_TRUE(Pendrix(params).GetSlices().empty());
  params.mutable_zephyl_params()->add_slices("/b");
  params.mutable_zephyl_params()->add_slices("/a");
  params.mutable_zephyl_params()->set_lstm_boost_score(1);  // builds nothing when injected
  EXPECT_EQ(
      Pendrix(params, {AnnotatorParams::FLIGHT_NUMBER}, nullptr, nullptr, nullptr).GetSlices(),
      (std::vector<std::string>{"/b", "/a"}));
}

// Returns one fixed annotation spanning the first `length` bytes, and counts its calls.
class FixedAnnotator : public Annotator {
 public:
  FixedAnnotator(const std::string& collection, int length, int* calls)
      : collection_(collection), length_(length), calls_(calls) {}
  std::vector<EntityAnnotation> Annotate(const std::string& text) override {
    ++*calls_;
    EntityAnnotation a;
    a.set_text(text.substr(0, length_));
    a.set_score(0.5f);
    a.mutable_entity()->add_collections(collection_);
    a.mutable_byte_range()->set_begin(0);
    a.mutable_byte_range()->set_end(length_);
    return {a};
  }

 private:
  std::string collection_;
  int length_;
  int* calls_;
};

TEST(PendrixEntities, InjectedAnnotatorsRunAsTheConfigurationSays) {
  const struct {
    bool zephyl_params, lstm_params;
    int want_entity_calls, want_lstm_calls;
    PendrixAnnotation::Type want_type;
  } kCases[] = {
      {true, false, 1, 0, PendrixAnnotation::ENTITY},
      {true, true, 1, 0, PendrixAnnotation::ENTITY},  // the LSTM annotator never runs
      {false, true, 0, 1, PendrixAnnotation::LSTM},
  };
  for (const auto& c : kCases) {
    AnnotatorParams params;
    if (c.zephyl_params) params.mutable_zephyl_params();
    if (c.lstm_params) params.mutable_lstm_params();
    params.add_regexp_annotators(AnnotatorParams::UNSPECIFIED_REGEXP_ANNOTATOR);  // not read
    int entity_calls = 0, lstm_calls = 0;
    Pendrix engine(params, {}, new FixedAnnotator("entity", 4, &entity_calls),
                   new FixedAnnotator("lstm", 4, &lstm_calls), nullptr);
    const GetQueriesResponse response = engine.GetQueries(Request("Oslo in May"));
    EXPECT_EQ(entity_calls, c.want_entity_calls);
    EXPECT_EQ(lstm_calls, c.want_lstm_calls);
    ASSERT_EQ(response.annotations_size(), 1);
    EXPECT_EQ(response.annotations(0).type(), c.want_type);
    EXPECT_EQ(response.annotations(0).score(), 0.5f);
  }

  // Neither field: the entity stage adds nothing; the regular-expression annotators given run.
  int calls = 0;
  Pendrix engine(AnnotatorParams(), {AnnotatorParams::FLIGHT_NUMBER},
                 new FixedAnnotator("entity", 4, &calls), nullptr, nullptr);
  const GetQueriesResponse response = engine.GetQueries(Request("UA12 today"));
  EXPECT_EQ(calls, 0);
  ASSERT_EQ(response.annotations_size(), 1);
  EXPECT_EQ(response.annotations(0).type(), PendrixAnnotation::REGEXP);

  // An injected annotation inside a URL is dropped like any other.
  AnnotatorParams params;
  params.mutable_zephyl_params();
  Pendrix url_engine(params, {}, new FixedAnnotator("entity", 30, &calls), nullptr, nullptr);
  EXPECT_EQ(url_engine.GetQueries(Request("https://example.com/oslo-may-trip")).annotations_size(),
            0);
}

TEST(PendrixEntitiesDeathTest, RequestsNeedTheAnnotatorTheirStageRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  AnnotatorParams entity;
  entity.mutable_zephyl_params();
  Pendrix entity_engine(entity, {AnnotatorParams::FLIGHT_NUMBER}, nullptr, nullptr, nullptr);
  EXPECT_DEATH(entity_engine.GetQueries(Request("x")),
               Literal("Check failed: zephyl_annotator_ != nullptr "));
  AnnotatorParams lstm;
  lstm.mutable_lstm_params();
  Pendrix lstm_engine(lstm, {AnnotatorParams::FLIGHT_NUMBER}, nullptr, nullptr, nullptr);
  EXPECT_DEATH(lstm_engine.GetQueries(Request("x")),
               Literal("Check failed: lstm_annotator_ != nullptr "));
  EXPECT_DEATH(Pendrix(AnnotatorParams(), {}, nullptr, nullptr, nullptr),
               Literal("Check failed: !re_annotators_.empty() || lstm_annotator_ != nullptr || "
                       "zephyl_annotator_ != nullptr || emotion_annotator != nullptr "
                       "at least one annotator must be initialized"));
}

TEST(PendrixEntitiesDeathTest, RefusesConfigurationsItCannotServe) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScratchDir dir;
  WriteSlice(dir.Path("places"), kPlaces, 1, true);
  AnnotatorParams base;
  base.mutable_zephyl_params()->add_slices(dir.Path("places"));

  const struct {
    void (ZephylAnnotatorParams::*set)(float);
    const char* field;
  } kBoosts[] = {
      {&ZephylAnnotatorParams::set_lstm_boost_score, "lstm_boost_score"},
      {&ZephylAnnotatorParams::set_lstm_overlap_boost_score, "lstm_overlap_boost_score"},
      {&ZephylAnnotatorParams::set_lstm_exact_match_boost_score, "lstm_exact_match_boost_score"},
  };
  for (const auto& boost : kBoosts) {
    AnnotatorParams params = base;
    (params.mutable_zephyl_params()->*boost.set)(0.5f);
    EXPECT_DEATH(Pendrix{params},
                 Literal(std::string("Check failed: params.has_lstm_params() "
                                     "If ") +
                         boost.field + " > 0, an LSTM annotator must be initialized."));
    // With LSTM parameters the boost passes. The LSTM annotator, without files, has no
    // model and boosts nothing: the tables' find stands as it is.
    params.mutable_lstm_params();
    const GetQueriesResponse response = Pendrix(params).GetQueries(Request("weather in Paris"));
    ASSERT_EQ(response.annotations_size(), 1);
    EXPECT_EQ(response.annotations(0).type(), PendrixAnnotation::ENTITY);
    EXPECT_EQ(response.annotations(0).supporting_annotations_size(), 0);
  }
  // A boost above every number would make every boosted score infinite.
  for (const auto& boost : kBoosts) {
    AnnotatorParams params = base;
    params.mutable_lstm_params();
    (params.mutable_zephyl_params()->*boost.set)(INFINITY);
    EXPECT_DEATH(Pendrix{params},
                 Literal(std::string(boost.field) + " is inf; a boost must be a finite number"));
  }
  // So would a score the query scorer adds to every query it gives (or NaN).
  const struct {
    void (QueryScorerParams::*set)(float);
    const char* field;
  } kScores[] = {
      {&QueryScorerParams::set_collection_term_score, "collection_term_score"},
      {&QueryScorerParams::set_triggering_phrase_score, "triggering_phrase_score"},
      {&QueryScorerParams::set_gif_query_score, "gif_query_score"},
  };
  for (const auto& score : kScores) {
    for (float value : {NAN, INFINITY, -INFINITY}) {
      AnnotatorParams params = base;
      (params.mutable_query_scorer_params()->*score.set)(value);
      char text[32];
      snprintf(text, sizeof(text), "%g", value);
      EXPECT_DEATH(Pendrix{params}, Literal(std::string("the query scorer's ") + score.field +
                                            " is " + text + "; it must be a finite number"));
    }
  }
  // A bar that is not a number would let every query, or every table find, through; an
  // infinite bar passes all or nothing, and is taken.
  AnnotatorParams nan_bar = base;
  nan_bar.mutable_query_scorer_params()->set_min_query_score(NAN);
  EXPECT_DEATH(Pendrix{nan_bar},
               Literal("the query scorer's min_query_score is nan; it must be a number"));
  nan_bar = base;
  nan_bar.mutable_zephyl_params()->set_min_score(NAN);
  EXPECT_DEATH(Pendrix{nan_bar}, Literal("zephyl_params' min_score is nan; it must be a number"));
  for (const float bar : {-INFINITY, INFINITY}) {
    SCOPED_TRACE(bar);
    AnnotatorParams infinite_bar = base;
    infinite_bar.mutable_query_rule_set()->add_rules()->set_query("no evidence needed");
    infinite_bar.mutable_query_scorer_params()->set_min_query_score(bar);
    infinite_bar.mutable_zephyl_params()->set_min_score(bar);
    const GetQueriesResponse response = Pendrix(infinite_bar).GetQueries(Request("Paris"));
    EXPECT_EQ(response.scored_queries_size(), bar < 0 ? 1 : 0);
    EXPECT_EQ(response.annotations_size(), 1);  // without a boost min_score is not applied
  }
  // A boost that is not above 0 (NaN included) asks for nothing.
  AnnotatorParams nan_boost = base;
  nan_boost.mutable_zephyl_params()->set_lstm_boost_score(NAN);
  nan_boost.mutable_zephyl_params()->set_lstm_exact_match_boost_score(-1);
  EXPECT_EQ(Pendrix(nan_boost).GetQueries(Request("Paris")).annotations_size(), 1);

  // Ids whose name-list count would not fit the list's int index are refused up front.
  for (uint32_t id : {2147483647u, 3000000000u, 4294967295u}) {
    AnnotatorParams wrapping = base;
    AddCollection(&wrapping, "too_far", id);
    EXPECT_DEATH(Pendrix{wrapping}, "Check failed: .* collection id " + std::to_string(id) +
                                        " is too large for the collection name list");
  }

  AnnotatorParams missing = base;
  missing.mutable_zephyl_params()->add_slices(dir.Path("missing"));
  // (A threadsafe death test runs the test again in a child, with a scratch directory of its
  // own.)
  EXPECT_DEATH(Pendrix{missing}, "Unable to get file size for file : /.*/missing/entities_names");

  // A FIFO in place of a table file ends the engine's construction at once; a blocking open
  // would wait at it for ever (the guard ends a child that hangs, which fails the test).
  ASSERT_EQ(mkdir(dir.Path("fifo").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.Path("fifo/entities_names").c_str(), 0600), 0);
  AnnotatorParams fifo = base;
  fifo.mutable_zephyl_params()->add_slices(dir.Path("fifo"));
  EXPECT_DEATH(
      {
        lumenta_test::HangGuard guard("building the engine", 10);
        Pendrix engine(fifo);
      },
      "Check failed: env->NewRandomAccessFile\\(filename, file\\)\\.ok\\(\\) file "
      "\"/.*/fifo/entities_names\": IO error: is not a regular file");
}

// The LSTM annotator's model: letters add 1 to label 1 and a space 0.25, and every "<EOI>"
// adds 5 to label 2. Over "Lyon and Paris" label 1 reads 12.5 at the first two end-of-input
// steps and label 2 reads 15 at the third: "lyon and" is words [0, 2) with label 1 and "paris"
// word [2, 3) with label 2.
class PendrixLstmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EntityEmbeddings embeddings;
    for (char c = 'a'; c <= 'z'; ++c) {
      lumenta_test::AddEmbedding(std::string(1, c), {0, 1, 0, 0}, &embeddings);
    }
    lumenta_test::AddEmbedding(" ", {0, 0.25f, 0, 0}, &embeddings);
    // An apostrophe or a full stop adds nothing (other bytes count as a space).
    lumenta_test::AddEmbedding("'", {0, 0, 0, 0}, &embeddings);
    lumenta_test::AddEmbedding(".", {0, 0, 0, 0}, &embeddings);
    lumenta_test::AddEmbedding("<EOI>", {0, 0, 5, 0}, &embeddings);
    lstm_params_ =
        lumenta_test::WriteLstmModel(dir_.Path("embeddings"), embeddings, dir_.Path("graph"));
    WriteSlice(dir_.Path("places"), kPlaces, sizeof(kPlaces) / sizeof(kPlaces[0]), false);
  }

  // Cities are entity collection 0 and LSTM label 2, countries collection 1 and label 1.
  static void AddCollections(AnnotatorParams* params) {
    const struct {
      const char* name;
      uint32_t id, label;
    } kCollections[] = {{"cities", 0, 2}, {"countries", 1, 1}};
    for (const auto& c : kCollections) {
      CollectionConfig::Collection* collection =
          params->mutable_collection_config()->add_collections();
      collection->set_name(c.name);
      collection->set_entity_collection_id(c.id);
      collection->set_lstm_label_id(c.label);
    }
  }

  ScratchDir dir_;
  LstmAnnotatorParams lstm_params_;
};

TEST_F(PendrixLstmTest, LstmAnnotatorAloneGivesLstmAnnotations) {
  AnnotatorParams params;
  *params.mutable_lstm_params() = lstm_params_;
  AddCollections(&params);
  Pendrix engine(params);
  const GetQueriesResponse response = engine.GetQueries(Request("Lyon and Paris"));
  ASSERT_EQ(response.annotations_size(), 2);
  const struct {
    const char* text;
    const char* collection;
    int word_begin, word_end, byte_begin, byte_end;
    float score;
  } kWant[] = {{"lyon and", "countries", 0, 2, 0, 8, 12.5f}, {"paris", "cities", 2, 3, 9, 14, 15}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const PendrixAnnotation& a = response.annotations(i);
    EXPECT_EQ(a.type(), PendrixAnnotation::LSTM);
    EXPECT_EQ(a.score(), kWant[i].score);
    EXPECT_EQ(a.supporting_annotations_size(), 0);
    const EntityAnnotation& e = a.entity_annotation();
    EXPECT_EQ(e.text(), kWant[i].text);
    ASSERT_EQ(e.entity().collections_size(), 1);
    EXPECT_EQ(e.entity().collections(0), kWant[i].collection);
    EXPECT_EQ(e.token_range().begin(), kWant[i].word_begin);
    EXPECT_EQ(e.token_range().end(), kWant[i].word_end);
    EXPECT_EQ(e.byte_range().begin(), kWant[i].byte_begin);
    EXPECT_EQ(e.byte_range().end(), kWant[i].byte_end);
    EXPECT_EQ(e.score(), kWant[i].score);
  }
}

TEST_F(PendrixLstmTest, LstmAnnotationsBoostEntityAnnotations) {
  AnnotatorParams params;
  params.mutable_zephyl_params()->add_slices(dir_.Path("places"));
  AddCollections(&params);
  // The entity annotator's own scores.
  const GetQueriesResponse plain = Pendrix(params).GetQueries(Request("Lyon and Paris"));
  ASSERT_EQ(plain.annotations_size(), 2);
  ASSERT_EQ(plain.annotations(0).entity_annotation().text(), "Lyon");
  ASSERT_EQ(plain.annotations(1).entity_annotation().text(), "Paris");
  const float lyon = plain.annotations(0).score();
  const float paris = plain.annotations(1).score();

  *params.mutable_lstm_params() = lstm_params_;
  ZephylAnnotatorParams* zephyl = params.mutable_zephyl_params();
  zephyl->set_lstm_boost_score(0.125f);
  zephyl->set_lstm_exact_match_boost_score(0.25f);
  zephyl->set_lstm_overlap_boost_score(0.5f);
  Pendrix engine(params);
  // Paris has the words and the collection of the LSTM annotation "paris"; Lyon overlaps
  // "lyon and", whose collection is another, and stays as it was. Longer bytes first.
  const GetQueriesResponse boosted = engine.GetQueries(Request("Lyon and Paris"));
  ASSERT_EQ(boosted.annotations_size(), 2);
  const PendrixAnnotation& first = boosted.annotations(0);
  EXPECT_EQ(first.type(), PendrixAnnotation::ENTITY);
  EXPECT_EQ(first.entity_annotation().text(), "Paris");
  EXPECT_EQ(first.entity_annotation().score(), paris);
  EXPECT_EQ(first.score(), paris + 0.25f);
  ASSERT_EQ(first.supporting_annotations_size(), 1);
  const PendrixAnnotation& support = first.supporting_annotations(0);
  EXPECT_EQ(support.type(), PendrixAnnotation::LSTM);
  EXPECT_EQ(support.score(), 15);
  EXPECT_EQ(support.entity_annotation().text(), "paris");
  const PendrixAnnotation& second = boosted.annotations(1);
  EXPECT_EQ(second.entity_annotation().text(), "Lyon");
  EXPECT_EQ(second.score(), lyon);
  EXPECT_EQ(second.supporting_annotations_size(), 0);

  // A minimum score above Paris's own keeps it only for its boost.
  zephyl->set_min_score(paris + 0.125f);
  ASSERT_LT(lyon, paris + 0.125f);
  EXPECT_EQ(Pendrix(params).GetQueries(Request("Lyon and Paris")).annotations_size(), 1);
  // With two words the tagger does not run: nothing is boosted and nothing passes.
  EXPECT_EQ(Pendrix(params).GetQueries(Request("Lyon Paris")).annotations_size(), 0);
}

// The places, languages and restaurants of a trip, for engines in the tables stage and in
// the merged stage (tagger labels as in PendrixLstmTest: cities and languages 2, countries 1).
class PendrixTripTest : public PendrixLstmTest {
 protected:
  void SetUp() override {
    PendrixLstmTest::SetUp();
    const Entity kTrip[] = {
        {"Lisbon", 2, 0.7f, 0}, {"Paris", 4, 0.6f, 0},       {"London", 6, 0.8f, 0},
        {"German", 8, 0.7f, 6}, {"Papa Johns", 10, 0.9f, 7}, {"USA", 12, 0.8f, 1},
    };
    WriteSlice(dir_.Path("trip"), kTrip, sizeof(kTrip) / sizeof(kTrip[0]), false);
  }

  enum Stage { kTables, kMerged };

  // An engine of the tables stage or of the merged stage with the example's boosts, keeping
  // every find that no kept find holds.
  AnnotatorParams Params(Stage stage) const {
    AnnotatorParams params;
    params.mutable_zephyl_params()->add_slices(dir_.Path("trip"));
    AddCollections(&params);
    const struct {
      const char* name;
      uint32_t id, label;
    } kMore[] = {{"languages", 6, 2}, {"restaurants", 7, 3}};
    for (const auto& c : kMore) {
      CollectionConfig::Collection* collection =
          params.mutable_collection_config()->add_collections();
      collection->set_name(c.name);
      collection->set_entity_collection_id(c.id);
      collection->set_lstm_label_id(c.label);
    }
    AddRule(&params, "weather in $cities");
    AddRule(&params, "flights to $countries");
    AddRule(&params, "learn $languages");
    AddRule(&params, "order from $restaurants");
    if (stage == kMerged) {
      *params.mutable_lstm_params() = lstm_params_;
      ZephylAnnotatorParams* zephyl = params.mutable_zephyl_params();
      zephyl->set_lstm_exact_match_boost_score(0.5f);
      zephyl->set_lstm_overlap_boost_score(0.25f);
      zephyl->set_lstm_boost_score(0.1f);
    }
    return params;
  }

  // What an app sees of a response, line by line: each annotation (with its support) and
  // each query. Byte offsets are given less shift, or left out when with_bytes is false.
  static std::vector<std::string> Answers(const GetQueriesResponse& response, int shift,
                                          bool with_bytes = true) {
    auto describe = [&](const PendrixAnnotation& a) {
      const EntityAnnotation& e = a.entity_annotation();
      std::string line = std::to_string(a.type()) + " " + std::to_string(a.score()) + " \"" +
                         e.text() + "\" " + e.entity().name() + " words [" +
                         std::to_string(e.token_range().begin()) + ", " +
                         std::to_string(e.token_range().end()) + ")";
      if (with_bytes) {
        line += " bytes [" + std::to_string(e.byte_range().begin() - shift) + ", " +
                std::to_string(e.byte_range().end() - shift) + ")";
      }
      for (const std::string& collection : e.entity().collections()) line += " " + collection;
      return line;
    };
    std::vector<std::string> lines;
    for (const PendrixAnnotation& a : response.annotations()) {
      lines.push_back(describe(a));
      for (const PendrixAnnotation& support : a.supporting_annotations()) {
        lines.push_back("  supported by " + describe(support));
      }
    }
    for (const ScoredQuery& query : response.scored_queries()) {
      lines.push_back("query \"" + query.query() + "\" " + std::to_string(query.score()));
    }
    return lines;
  }
};

// The joining pass finds "johns" in "john's" and "usa" in "u.s.a", but an apostrophe or a full
// stop anywhere else in a text adds no second copy of a find nor of its score.
TEST_F(PendrixTripTest, AnApostropheOrFullStopAwayFromAFindChangesNoAnswer) {
  const struct {
    const char* with;
    const char* without;
  } kPairs[] = {
      {"What's the weather like in Lisbon this weekend?",
       "Whats the weather like in Lisbon this weekend?"},
      {"I'm flying to London", "Im flying to London"},
      {"Lisbon, it's sunny", "Lisbon, its sunny"},
      {"Paris for 3.5 days", "Paris for 35 days"},
      {"Cities, e.g. Paris and London", "Cities, eg Paris and London"},
      {"We'd love London", "Wed love London"},
  };
  for (Stage stage : {kTables, kMerged}) {
    SCOPED_TRACE(stage == kTables ? "tables" : "merged");
    Pendrix engine(Params(stage));
    for (const auto& pair : kPairs) {
      SCOPED_TRACE(pair.with);
      const GetQueriesResponse with = engine.GetQueries(Request(pair.with));
      const GetQueriesResponse without = engine.GetQueries(Request(pair.without));
      ASSERT_GT(without.annotations_size(), 0);
      // The punctuation moves the bytes after it.
      EXPECT_EQ(Answers(with, 0, false), Answers(without, 0, false));
    }

    // One "Lisbon", its query scored as without the contraction.
    const GetQueriesResponse whats =
        engine.GetQueries(Request("What's the weather like in Lisbon this weekend?"));
    const GetQueriesResponse what_is =
        engine.GetQueries(Request("What is the weather like in Lisbon this weekend?"));
    ASSERT_EQ(whats.annotations_size(), 1);
    EXPECT_EQ(whats.annotations(0).entity_annotation().text(), "Lisbon");
    ASSERT_EQ(whats.scored_queries_size(), 1);
    ASSERT_EQ(what_is.scored_queries_size(), 1);
    EXPECT_EQ(whats.scored_queries(0).query(), "weather in Lisbon");
    EXPECT_EQ(whats.scored_queries(0).score(), what_is.scored_queries(0).score());

    // Names found only through a joined token, once each.
    const struct {
      const char* text;
      const char* mention;
      const char* query;
    } kJoined[] = {
        {"Pizza from Papa John's tonight?", "Papa John's", "order from Papa John's"},
        {"Back in the U.S.A. soon", "U.S.A", "flights to U.S.A"},
    };
    for (const auto& c : kJoined) {
      SCOPED_TRACE(c.text);
      const GetQueriesResponse response = engine.GetQueries(Request(c.text));
      ASSERT_EQ(response.annotations_size(), 1);
      EXPECT_EQ(response.annotations(0).entity_annotation().text(), c.mention);
      ASSERT_EQ(response.scored_queries_size(), 1);
      EXPECT_EQ(response.scored_queries(0).query(), c.query);
    }
  }
}

// Spaces before or after a text change no answer: the entity annotator numbers words from 0
// as the tagger does, so the merge compares a find with the tagger's label for its own word.
// Only spaces before the text are tried in the merged stage: after it, the tagger reads one
// more (empty) word.
TEST_F(PendrixTripTest, SpacesAroundTheTextChangeNoAnswer) {
  const char* const kTexts[] = {
      "Do you speak German?",
      "Paris or London, then Lisbon",
      "Flights to the U.S.A. or Lisbon",
  };
  for (Stage stage : {kTables, kMerged}) {
    SCOPED_TRACE(stage == kTables ? "tables" : "merged");
    Pendrix engine(Params(stage));
    for (const std::string text : kTexts) {
      const std::vector<std::string> want = Answers(engine.GetQueries(Request(text)), 0);
      ASSERT_FALSE(want.empty()) << text;
      const std::vector<std::pair<std::string, int>> variants = {
          {" " + text, 1},        {"   " + text, 3},           {text + " ", 0},
          {" " + text + "  ", 1}, {"\t\n" + text + "\r\n", 2}, {"\n " + text + "\f", 2},
      };
      for (const auto& variant : variants) {
        SCOPED_TRACE("\"" + variant.first + "\"");
        EXPECT_EQ(Answers(engine.GetQueries(Request(variant.first)), variant.second), want);
      }
    }
  }

  // The tagger agrees with "German" after a leading space too.
  const GetQueriesResponse response =
      Pendrix(Params(kMerged)).GetQueries(Request(" Do you speak German?"));
  ASSERT_EQ(response.annotations_size(), 1);
  EXPECT_EQ(response.annotations(0).entity_annotation().text(), "German");
  EXPECT_FLOAT_EQ(response.annotations(0).score(), 0.7f + 0.5f);
  ASSERT_EQ(response.annotations(0).supporting_annotations_size(), 1);
  EXPECT_EQ(response.annotations(0).supporting_annotations(0).entity_annotation().text(), "german");
}

// Words are cut at spaces only, so places joined by punctuation or a line break share one word.
// Finds side by side in it are both kept, as when spaces part them; neither lies inside the
// other.
TEST_F(PendrixTripTest, FindsSideBySideInOneWordAreBothKept) {
  const struct {
    const char* text;
    std::vector<std::string> want;  // in the merge's order: longer mentions first
  } kCases[] = {
      {"Paris / London trip", {"London", "Paris"}},
      {"Paris/London trip", {"London", "Paris"}},
      {"Paris, London", {"London", "Paris"}},
      {"Paris,London", {"London", "Paris"}},
      {"Paris-London", {"London", "Paris"}},
      {"Paris->London", {"London", "Paris"}},
      {"Paris\nLondon trip", {"London", "Paris"}},
      {"London/Paris/Lisbon", {"London", "Lisbon", "Paris"}},
  };
  Pendrix engine(Params(kMerged));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const GetQueriesResponse response = engine.GetQueries(Request(c.text));
    std::vector<std::string> kept;
    for (const PendrixAnnotation& a : response.annotations()) {
      kept.push_back(a.entity_annotation().text());
    }
    EXPECT_EQ(kept, c.want);
  }
}

// The merged stage as the example runs it (tables, the committed tagger of tools/models and
// the example's boosts): whitespace after a text (a phone keyboard's trailing space, a line
// break) changes no answer, the tagger's support and the scores included.
TEST(PendrixMergedStage, WhitespaceAfterTheTextChangesNoAnswer) {
  ScratchDir dir;
  const Entity kEntities[] = {
      {"London", 2, 0.6f, 0},  {"New York", 4, 0.6f, 0}, {"York", 6, 0.5f, 0},
      {"Germany", 8, 0.6f, 1}, {"French", 10, 0.6f, 4},  {"Yen", 12, 0.6f, 3},
  };
  WriteSlice(dir.Path("slice"), kEntities, sizeof(kEntities) / sizeof(kEntities[0]), false);
  AnnotatorParams params;
  ZephylAnnotatorParams* zephyl = params.mutable_zephyl_params();
  zephyl->add_slices(dir.Path("slice"));
  zephyl->set_lstm_exact_match_boost_score(0.5f);
  zephyl->set_lstm_overlap_boost_score(0.25f);
  zephyl->set_lstm_boost_score(0.1f);
  zephyl->set_min_score(0.7f);
  LstmAnnotatorParams* lstm = params.mutable_lstm_params();
  lstm->set_embeddings_file(std::string(LUMENTA_MODELS_DIR) + "/lstm-tagger.embeddings");
  lstm->set_compute_graph_file(std::string(LUMENTA_MODELS_DIR) + "/lstm-tagger.graph");
  // Entity collection ids and the tagger's labels.
  const char* const kCollections[] = {"cities", "countries", "regions", "currencies", "languages"};
  for (uint32_t id = 0; id < 5; ++id) {
    CollectionConfig::Collection* c = params.mutable_collection_config()->add_collections();
    c->set_name(kCollections[id]);
    c->set_entity_collection_id(id);
    c->set_lstm_label_id(id + 1);
  }
  for (const char* rule :
       {"weather in $cities", "things to do in $regions", "flights to $countries",
        "$currencies exchange rate", "learn $languages"}) {
    AddRule(&params, rule);
  }
  Pendrix engine(params);

  const char* const kTexts[] = {
      "Is it raining in London?",    "My sister lives in New York", "I grew up in Germany",
      "do you speak French please?", "the price is 300 Yen",
  };
  int supported = 0;
  for (const char* text : kTexts) {
    const GetQueriesResponse plain = engine.GetQueries(Request(text));
    for (const PendrixAnnotation& a : plain.annotations()) {
      supported += a.supporting_annotations_size();
    }
    for (const char* after : {" ", "  ", "\n", " \r\n", "\t ", " \v\f"}) {
      SCOPED_TRACE(::testing::Message() << "\"" << text << after << "\"");
      EXPECT_EQ(engine.GetQueries(Request(text + std::string(after))).SerializeAsString(),
                plain.SerializeAsString());
    }
  }
  // The tagger takes part: most finds are kept for its support (it labels "in" rather than
  // "London?", and a find it does not support stays below the minimum score).
  EXPECT_GE(supported, 3);
}

}  // namespace
}  // namespace messaging
}  // namespace lumenta_vexil
