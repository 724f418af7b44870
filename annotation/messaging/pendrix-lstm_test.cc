// Entity annotations boosted by LSTM annotations, with fixed annotators injected: the boost
// each one gets and which LSTM annotation supports it, the order and thinning of the merged
// candidates, and when the tagger runs at all. (pendrix-entity_test.cc runs the real
// annotators.) Also the engine with the committed tagger of tools/models, whose answers do not
// change with whitespace at either end of a text.

#include <string.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "annotation/messaging/pendrix.h"
#include "gtest/gtest.h"
#include "strings/ascii_ctype.h"
#include "strings/escaping.h"
#include "util/testing/literal_pattern.h"

namespace lumenta_vexil {
namespace messaging {
namespace {

using lumenta_test::Literal;

// Returns the same annotations for every text, and counts its calls.
class ListAnnotator : public Annotator {
 public:
  ListAnnotator(std::vector<EntityAnnotation> annotations, int* calls)
      : annotations_(std::move(annotations)), calls_(calls) {}
  std::vector<EntityAnnotation> Annotate(const std::string&) override {
    ++*calls_;
    return annotations_;
  }

 private:
  std::vector<EntityAnnotation> annotations_;
  int* calls_;
};

// An annotation named by its text field (which the merging never reads).
EntityAnnotation Annotation(const std::string& name, const std::vector<std::string>& collections,
                            int word_begin, int word_end, int byte_begin, int byte_end,
                            float score) {
  EntityAnnotation a;
  a.set_text(name);
  for (const std::string& collection : collections) a.mutable_entity()->add_collections(collection);
  a.mutable_token_range()->set_begin(word_begin);
  a.mutable_token_range()->set_end(word_end);
  a.mutable_byte_range()->set_begin(byte_begin);
  a.mutable_byte_range()->set_end(byte_end);
  a.set_score(score);
  return a;
}

// Over kText, whose word w is the bytes [3w, 3w + 2).
const char kText[] = "ab cd ef gh";
EntityAnnotation Words(const std::string& name, const std::vector<std::string>& collections,
                       int word_begin, int word_end, float score) {
  return Annotation(name, collections, word_begin, word_end, 3 * word_begin, 3 * word_end - 1,
                    score);
}

constexpr float kSameWordsBoost = 0.125f;  // lstm_boost_score
constexpr float kExactBoost = 0.5f;        // lstm_exact_match_boost_score
constexpr float kOverlapBoost = 0.75f;     // lstm_overlap_boost_score

AnnotatorParams BoostingParams(float min_score = 0.0f, float margin = 0.0f) {
  AnnotatorParams params;
  ZephylAnnotatorParams* zephyl = params.mutable_zephyl_params();
  zephyl->set_lstm_boost_score(kSameWordsBoost);
  zephyl->set_lstm_exact_match_boost_score(kExactBoost);
  zephyl->set_lstm_overlap_boost_score(kOverlapBoost);
  zephyl->set_min_score(min_score);
  zephyl->set_nested_score_margin(margin);
  return params;
}

GetQueriesRequest Request(const std::string& text) {
  GetQueriesRequest request;
  request.set_text(text);
  return request;
}

std::vector<std::string> Names(const GetQueriesResponse& response) {
  std::vector<std::string> names;
  for (const PendrixAnnotation& a : response.annotations()) {
    names.push_back(a.entity_annotation().text());
  }
  return names;
}

// Each case gives one entity annotation and some LSTM annotations. Boost choice, as the cases
// show: same words with a shared collection give kExactBoost; overlapping words with a shared
// collection give kOverlapBoost; same words without one give kSameWordsBoost; overlapping words
// without one give nothing. One LSTM annotation, the one whose boost is largest, becomes the
// single supporting annotation.
TEST(PendrixLstmBoosting, EachEntityTakesTheBestBoostOfTheLstmAnnotations) {
  const struct {
    const char* what;
    std::string text;
    // Byte ranges are read against the case's own text. In kText, bytes [3, 5) are "cd", one word,
    // so the veto applies although the word range spans two. A begin of 9 with a smaller end reads
    // "gh", one word, and a begin of 6 reads "ef gh", two words. In "ab\tcd ef gh", bytes [0, 5)
    // are the single word "ab\tcd".
    EntityAnnotation entity;
    std::vector<EntityAnnotation> lstm;
    float want_score;
    const char* want_support;  // nullptr: no boost
  } kCases[] = {
      {"same words and a shared collection: the exact-match boost, though overlap's is larger",
       kText,
       Words("e", {"cities"}, 0, 2, 0.5f),
       {Words("l", {"rivers", "cities"}, 0, 2, 0.9f)},
       0.5f + kExactBoost,
       "l"},
      {"overlapping words and a shared collection",
       kText,
       Words("e", {"cities"}, 0, 2, 0.5f),
       {Words("l", {"cities"}, 1, 3, 0.9f)},
       0.5f + kOverlapBoost,
       "l"},
      {"same words without a shared collection",
       kText,
       Words("e", {"cities"}, 0, 2, 0.5f),
       {Words("l", {"rivers"}, 0, 2, 0.9f)},
       0.5f + kSameWordsBoost,
       "l"},
      {"overlapping words without a shared collection",
       kText,
       Words("e", {"cities"}, 0, 2, 0.5f),
       {Words("l", {"rivers"}, 1, 3, 0.9f)},
       0.5f,
       nullptr},
      {"adjacent words do not overlap",
       kText,
       Words("e", {"cities"}, 0, 2, 0.5f),
       {Words("l", {"cities"}, 2, 4, 0.9f)},
       0.5f,
       nullptr},
      {"an LSTM annotation without collections",
       kText,
       Words("e", {"cities"}, 0, 2, 0.5f),
       {Words("l", {}, 0, 2, 0.9f)},
       0.5f + kSameWordsBoost,
       "l"},
      {"a person named by one word is never boosted",
       kText,
       Words("e", {"actors"}, 1, 2, 0.5f),
       {Words("l", {"actors"}, 1, 2, 0.9f)},
       0.5f,
       nullptr},
      {"a person named by two words is",
       kText,
       Words("e", {"actors"}, 1, 3, 0.5f),
       {Words("l", {"actors"}, 1, 3, 0.9f)},
       0.5f + kExactBoost,
       "l"},
      {"any person collection of the entity vetoes",
       kText,
       Words("e", {"cities", "musicians"}, 1, 2, 0.5f),
       {Words("l", {"cities"}, 1, 2, 0.9f)},
       0.5f,
       nullptr},
      {"only the space byte separates words: a tab joins them into one",
       "ab\tcd ef gh",
       Annotation("e", {"writers"}, 0, 1, 0, 5, 0.5f),
       {Words("l", {"writers"}, 0, 1, 0.9f)},
       0.5f,
       nullptr},
      {"runs of spaces separate two words",
       "ab  cd ef gh",
       Annotation("e", {"athletes"}, 0, 2, 0, 6, 0.5f),
       {Words("l", {"athletes"}, 0, 2, 0.9f)},
       0.5f + kExactBoost,
       "l"},
      {"the veto counts the words of the byte range, not of the word range",
       kText,
       Annotation("e", {"tv_actors"}, 0, 2, 3, 5, 0.5f),
       {Words("l", {"tv_actors"}, 0, 2, 0.9f)},
       0.5f,
       nullptr},
      {"a byte range ending before its begin runs to the end of the text: one word, vetoed",
       kText,
       Annotation("e", {"actors"}, 0, 2, 9, 2, 0.5f),
       {Words("l", {"actors"}, 0, 2, 0.9f)},
       0.5f,
       nullptr},
      {"the same range from an earlier begin covers two words",
       kText,
       Annotation("e", {"actors"}, 0, 2, 6, 2, 0.5f),
       {Words("l", {"actors"}, 0, 2, 0.9f)},
       0.5f + kExactBoost,
       "l"},
      {"of equal boosts the first LSTM annotation supports",
       kText,
       Words("e", {"cities"}, 0, 2, 0.5f),
       {Words("first", {"cities"}, 0, 2, 0.3f), Words("second", {"cities"}, 0, 2, 0.9f)},
       0.5f + kExactBoost,
       "first"},
      {"the largest boost wins wherever it comes",
       kText,
       Words("e", {"cities"}, 0, 2, 0.5f),
       {Words("same", {"rivers"}, 0, 2, 0.3f), Words("overlap", {"cities"}, 1, 2, 0.9f),
        Words("far", {"cities"}, 3, 4, 0.9f)},
       0.5f + kOverlapBoost,
       "overlap"},
  };
  // Each case builds a fresh engine, so both call counters start at zero.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    int entity_calls = 0, lstm_calls = 0;
    // The entity annotator comes first and the LSTM annotator second.
    Pendrix engine(BoostingParams(), {}, new ListAnnotator({c.entity}, &entity_calls),
                   new ListAnnotator(c.lstm, &lstm_calls), nullptr);
    const GetQueriesResponse response = engine.GetQueries(Request(c.text));
    // Every case text has more than two space-separated words, so the tagger must run exactly
    // once.
    EXPECT_EQ(lstm_calls, 1);
    ASSERT_EQ(response.annotations_size(), 1);
    const PendrixAnnotation& a = response.annotations(0);
    EXPECT_EQ(a.type(), PendrixAnnotation::ENTITY);
    // Exact float equality holds because 0.5 plus any of the three boosts is exactly
    // representable.
    EXPECT_EQ(a.score(), c.want_score);
    // The entity annotation comes back byte for byte as given: the boost changes only the wrapping
    // annotation's score.
    EXPECT_EQ(a.entity_annotation().SerializeAsString(), c.entity.SerializeAsString());
    if (c.want_support == nullptr) {
      EXPECT_EQ(a.supporting_annotations_size(), 0);
      continue;
    }
    ASSERT_EQ(a.supporting_annotations_size(), 1);
    const PendrixAnnotation& child = a.supporting_annotations(0);
    EXPECT_EQ(child.type(), PendrixAnnotation::LSTM);
    EXPECT_EQ(child.entity_annotation().text(), c.want_support);
    // A supporting annotation keeps the LSTM annotation's own score, unboosted.
    EXPECT_EQ(child.score(), child.entity_annotation().score());
    EXPECT_EQ(child.supporting_annotations_size(), 0);
  }
}

// The person list is matched exactly and case-sensitively: "Actors", the singular "actor",
// "singers" and the empty name get the exact-match boost like any other collection.
TEST(PendrixLstmBoosting, OneWordVetoHoldsForExactlyThePersonCollections) {
  const struct {
    const char* collection;
    bool person;
  } kCases[] = {
      {"actors", true},    {"film_actors", true}, {"tv_actors", true},
      {"athletes", true},  {"writers", true},     {"music_group_members", true},
      {"musicians", true}, {"Actors", false},     {"actor", false},
      {"singers", false},  {"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.collection);
    int calls = 0;
    // Both annotators share one counter here; this test reads only the scores.
    Pendrix engine(BoostingParams(), {},
                   new ListAnnotator({Words("e", {c.collection}, 1, 2, 0.5f)}, &calls),
                   new ListAnnotator({Words("l", {c.collection}, 1, 2, 0.9f)}, &calls), nullptr);
    const GetQueriesResponse response = engine.GetQueries(Request(kText));
    ASSERT_EQ(response.annotations_size(), 1);
    // Word 1 of kText is "cd", a single word, so only a person collection keeps the score at 0.5.
    EXPECT_EQ(response.annotations(0).score(), c.person ? 0.5f : 0.5f + kExactBoost);
  }
}

TEST(PendrixLstmBoosting, CandidatesAreSortedLongestFirstAndThinned) {
  // Sorting examples: in the order case, two_words has two words and goes first; wide has one word
  // but three bytes, [2, 5); last and third tie at one word and two bytes each, so they keep their
  // input order. In the shield case, c lies inside both a and b and loses to b's 0.9, whereas d
  // lies outside b's bytes [0, 5) and only has to match a's 0.1.
  const struct {
    const char* what;
    std::string text;
    // With a margin, a nested candidate survives only if its score reaches the outer score plus
    // the margin. For outer 0.5 and margin 0.25 the bar is 0.75, so short at 0.7 is dropped and
    // enough at 0.8 kept. Two equal ranges at margin 0.25 drop the second, which would survive at
    // margin 0.
    float min_score, margin;
    // In the minimum-score case, boosted starts at 0.3 and gets the exact boost to 0.8, above 0.5,
    // while low stays at 0.3 and is dropped. In "paris/london trip" all three share word 0, so
    // byte length orders them: london (6), paris (5), lon (3). Only lon lies within london's
    // bytes, and it scores lower.
    std::vector<EntityAnnotation> entities, lstm;
    // The URL begins at byte 3, so inside [5, 10) and the candidate named url, [3, 15), both lie
    // within it and are dropped whatever their collection. overlapping starts at byte 0 and is
    // kept.
    std::vector<std::string> want;
  } kCases[] = {
      {"a boost lifts a candidate over the minimum score; a score equal to it passes",
       kText,
       0.5f,
       0.0f,
       {Words("boosted", {"cities"}, 0, 1, 0.3f), Words("low", {"cities"}, 1, 2, 0.3f),
        Words("equal", {"cities"}, 2, 3, 0.5f)},
       {Words("l", {"cities"}, 0, 1, 0.9f)},
       {"boosted", "equal"}},
      {"longer word range first, then longer byte range, else the entity annotator's order",
       kText,
       0.0f,
       0.0f,
       {Words("last", {"rivers"}, 3, 4, 0.5f), Words("two_words", {"cities"}, 0, 2, 0.5f),
        Words("third", {"lakes"}, 2, 3, 0.5f), Annotation("wide", {"towns"}, 1, 2, 2, 5, 0.5f)},
       {},
       {"two_words", "wide", "last", "third"}},
      {"nested in a kept candidate of its collection: dropped when its score is lower",
       kText,
       0.0f,
       0.0f,
       {Words("inner", {"cities"}, 1, 2, 0.4f), Words("outer", {"cities"}, 0, 2, 0.5f)},
       {},
       {"outer"}},
      {"nested, an equal score is kept",
       kText,
       0.0f,
       0.0f,
       {Words("inner", {"cities"}, 1, 2, 0.5f), Words("outer", {"cities"}, 0, 2, 0.5f)},
       {},
       {"outer", "inner"}},
      {"nested, a higher score is kept",
       kText,
       0.0f,
       0.0f,
       {Words("inner", {"cities"}, 1, 2, 0.6f), Words("outer", {"cities"}, 0, 2, 0.5f)},
       {},
       {"outer", "inner"}},
      {"nested, the entity scores decide, not the boosted ones",
       kText,
       0.0f,
       0.0f,
       {Words("inner", {"cities", "rivers"}, 1, 2, 0.4f), Words("outer", {"cities"}, 0, 2, 0.5f)},
       {Words("l", {"rivers"}, 1, 2, 0.9f)},
       {"outer"}},
      {"nested, the margin must be reached",
       kText,
       0.0f,
       0.25f,
       {Words("short", {"cities"}, 1, 2, 0.7f), Words("enough", {"cities"}, 2, 3, 0.8f),
        Words("outer", {"cities"}, 0, 3, 0.5f)},
       {},
       {"outer", "enough"}},
      {"side by side in one word is not nested: inside means in the bytes as well",
       "paris/london trip",
       0.0f,
       0.0f,
       {Annotation("paris", {"cities"}, 0, 1, 0, 5, 0.4f),
        Annotation("london", {"cities"}, 0, 1, 6, 12, 0.5f),
        Annotation("lon", {"cities"}, 0, 1, 6, 9, 0.3f)},
       {},
       {"london", "paris"}},
      {"nested without a shared collection is kept",
       kText,
       0.0f,
       0.0f,
       {Words("inner", {"rivers"}, 1, 2, 0.1f), Words("outer", {"cities"}, 0, 2, 0.5f)},
       {},
       {"outer", "inner"}},
      {"a kept candidate that the inner one beats does not shield it from the next",
       kText,
       0.0f,
       0.0f,
       {Words("a", {"cities"}, 0, 3, 0.1f), Words("b", {"cities"}, 0, 2, 0.9f),
        Words("c", {"cities"}, 1, 2, 0.5f), Words("d", {"cities"}, 2, 3, 0.5f)},
       {},
       {"a", "b", "d"}},
      {"of equal ranges the first survives",
       kText,
       0.0f,
       0.25f,
       {Words("first", {"cities"}, 1, 2, 0.5f), Words("second", {"cities"}, 1, 2, 0.5f)},
       {},
       {"first"}},
      {"candidates inside a URL are dropped, those overlapping it kept",
       "go http://a.io/b c d",
       0.0f,
       0.0f,
       {Annotation("inside", {"cities"}, 1, 2, 5, 10, 0.5f),
        Annotation("url", {"rivers"}, 1, 2, 3, 15, 0.5f),
        Annotation("overlapping", {"lakes"}, 0, 2, 0, 15, 0.5f),
        Annotation("after", {"towns"}, 2, 3, 16, 17, 0.5f)},
       {},
       {"overlapping", "after"}},
      {"a boosted candidate inside a URL is dropped too",
       "go http://a.io/b c d",
       0.0f,
       0.0f,
       {Annotation("inside", {"cities"}, 1, 2, 5, 10, 0.5f)},
       {Annotation("l", {"cities"}, 1, 2, 5, 10, 0.9f)},
       {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    int calls = 0;
    Pendrix engine(BoostingParams(c.min_score, c.margin), {}, new ListAnnotator(c.entities, &calls),
                   new ListAnnotator(c.lstm, &calls), nullptr);
    // Names reads only top-level annotations, so the expected vector fixes both which candidates
    // survive and their order.
    EXPECT_EQ(Names(engine.GetQueries(Request(c.text))), c.want);
  }
}

// Words here are cut at the space byte alone. "tab\tand\nnewline words" is two words, while "a \n
// b" is three, the lone "\n" counting as one.
TEST(PendrixLstmBoosting, TheTaggerRunsOnlyOnTextsOfMoreThanTwoWords) {
  const struct {
    std::string text;
    bool runs;
  } kCases[] = {
      {"", false},
      {"one", false},
      {"two words", false},
      {"   two    words ", false},
      {"tab\tand\nnewline words", false},
      {"a b c", true},
      {" three words here ", true},
      // Words as the tagger cuts them: whitespace at either end is no word.
      {"two words \n", false},
      {"\r\n two words\t", false},
      {"\n three words here \n", true},
      {"a \n b", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    int entity_calls = 0, lstm_calls = 0;
    Pendrix engine(
        BoostingParams(), {},
        new ListAnnotator({Annotation("e", {"cities"}, 0, 1, 0, 0, 0.5f)}, &entity_calls),
        new ListAnnotator({Annotation("l", {"cities"}, 0, 1, 0, 0, 0.9f)}, &lstm_calls), nullptr);
    const GetQueriesResponse response = engine.GetQueries(Request(c.text));
    EXPECT_EQ(entity_calls, 1);
    EXPECT_EQ(lstm_calls, c.runs ? 1 : 0);
    ASSERT_EQ(response.annotations_size(), 1);
    // When the tagger is skipped, the entity comes back at its own score with no supporting
    // annotation.
    EXPECT_EQ(response.annotations(0).score(), c.runs ? 0.5f + kExactBoost : 0.5f);
    EXPECT_EQ(response.annotations(0).supporting_annotations_size(), c.runs ? 1 : 0);
  }
}

TEST(PendrixLstmBoosting, NoEntityAnnotationAddsNothing) {
  int entity_calls = 0, lstm_calls = 0;
  // FLIGHT_NUMBER turns on the regular-expression stage, whose annotations appear in the response
  // while the entity annotator returns nothing.
  Pendrix engine(BoostingParams(), {AnnotatorParams::FLIGHT_NUMBER},
                 new ListAnnotator({}, &entity_calls),
                 new ListAnnotator({Words("l", {"cities"}, 0, 2, 0.9f)}, &lstm_calls), nullptr);
  const GetQueriesResponse response = engine.GetQueries(Request("see UA123 or DL45"));
  // The text has five space-separated words, so the tagger still runs; yet with no entity to
  // boost, its annotation does not appear on its own.
  EXPECT_EQ(lstm_calls, 1);
  // The regular-expression stage's annotations alone.
  EXPECT_EQ(Names(response), (std::vector<std::string>{"UA123", "DL45"}));
  for (const PendrixAnnotation& a : response.annotations()) {
    EXPECT_EQ(a.type(), PendrixAnnotation::REGEXP);
  }
}

// Any one of the three boosts above 0 merges; otherwise the tagger never runs.
TEST(PendrixLstmBoosting, AnyPositiveBoostSelectsTheMerge) {
  // The negative and NaN rows show the merge wants a boost greater than zero: NaN compares false
  // against 0.
  const struct {
    float same_words, overlap, exact;
    bool merges;
  } kCases[] = {
      {0.5f, 0, 0, true}, {0, 0.5f, 0, true},  {0, 0, 0.5f, true},
      {0, 0, 0, false},   {-1, -1, -1, false}, {NAN, NAN, NAN, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.same_words << " " << c.overlap << " " << c.exact);
    AnnotatorParams params;
    params.mutable_zephyl_params()->set_lstm_boost_score(c.same_words);
    params.mutable_zephyl_params()->set_lstm_overlap_boost_score(c.overlap);
    params.mutable_zephyl_params()->set_lstm_exact_match_boost_score(c.exact);
    int entity_calls = 0, lstm_calls = 0;
    // min_score and nested_score_margin stay unset here, and only whether the tagger runs is
    // checked.
    Pendrix engine(params, {},
                   new ListAnnotator({Words("e", {"cities"}, 0, 2, 0.5f)}, &entity_calls),
                   new ListAnnotator({Words("l", {"cities"}, 0, 2, 0.9f)}, &lstm_calls), nullptr);
    const GetQueriesResponse response = engine.GetQueries(Request(kText));
    EXPECT_EQ(lstm_calls, c.merges ? 1 : 0);
    ASSERT_EQ(response.annotations_size(), 1);
    // Without the merge, the entity annotation is still returned, as an ENTITY annotation.
    EXPECT_EQ(response.annotations(0).type(), PendrixAnnotation::ENTITY);
  }
}

TEST(PendrixLstmBoostingDeathTest, MergingNeedsBothAnnotators) {
  // The threadsafe style re-executes the test binary to run each death statement.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int calls = 0;
  // Building the engine with a null annotator succeeds; the check fails only once GetQueries
  // reaches the merge.
  Pendrix no_lstm(BoostingParams(), {}, new ListAnnotator({}, &calls), nullptr, nullptr);
  EXPECT_DEATH(no_lstm.GetQueries(Request(kText)),
               Literal("Check failed: lstm_annotator_ != nullptr "));
  Pendrix no_entity(BoostingParams(), {}, nullptr, new ListAnnotator({}, &calls), nullptr);
  EXPECT_DEATH(no_entity.GetQueries(Request(kText)),
               Literal("Check failed: zephyl_annotator_ != nullptr "));
}

// Every byte range of the response moved back by offset: a text's answer as it would read
// without offset bytes before it.
GetQueriesResponse Shifted(GetQueriesResponse response, int offset) {
  // A generic lambda cannot name itself, so it takes itself as self to recurse into supporting
  // annotations.
  auto shift = [offset](PendrixAnnotation* a, auto& self) -> void {
    EntityAnnotation* e = a->mutable_entity_annotation();
    // Annotations without a byte range stay untouched, so no empty range is created by
    // mutable_byte_range.
    if (e->has_byte_range()) {
      e->mutable_byte_range()->set_begin(e->byte_range().begin() - offset);
      e->mutable_byte_range()->set_end(e->byte_range().end() - offset);
    }
    for (PendrixAnnotation& child : *a->mutable_supporting_annotations()) self(&child, self);
  };
  for (PendrixAnnotation& a : *response.mutable_annotations()) shift(&a, shift);
  // Scored queries hold their own copies of annotations, and these must be shifted too, or the
  // serialized comparison would fail.
  for (ScoredQuery& q : *response.mutable_scored_queries()) {
    for (PendrixAnnotation& a : *q.mutable_annotations()) shift(&a, shift);
  }
  // The response is taken by value, so the caller's copy is not changed.
  return response;
}

// The tagger stage (the LSTM annotator alone) with the committed tagger and the collections it
// was trained for: whitespace before or after a text (a phone keyboard's trailing space, a
// line break) adds no token and changes no answer, and no annotation has empty text.
// The tagger stage of the committed tagger, its five labels named as the example names them,
// and a rule for each.
AnnotatorParams CommittedTaggerParams() {
  AnnotatorParams params;
  LstmAnnotatorParams* lstm = params.mutable_lstm_params();
  lstm->set_embeddings_file(std::string(LUMENTA_MODELS_DIR) + "/lstm-tagger.embeddings");
  lstm->set_compute_graph_file(std::string(LUMENTA_MODELS_DIR) + "/lstm-tagger.graph");
  const char* const kLabels[] = {"cities", "countries", "regions", "currencies", "languages"};
  // Label ids start at 1, and kLabels[label - 1] gives each id its collection name.
  for (int label = 1; label <= 5; ++label) {
    CollectionConfig::Collection* collection =
        params.mutable_collection_config()->add_collections();
    collection->set_name(kLabels[label - 1]);
    collection->set_lstm_label_id(label);
  }
  // Each rule names one collection by $; rule-built queries end up in scored_queries, which the
  // whitespace test also checks.
  for (const char* rule :
       {"weather in $cities", "things to do in $regions", "flights to $countries",
        "$currencies exchange rate", "learn $languages"}) {
    params.mutable_query_rule_set()->add_rules()->set_query(rule);
  }
  return params;
}

TEST(PendrixTaggerStage, WhitespaceAtEitherEndChangesNoAnswer) {
  // Only params are given here; the engine's annotators come from these params rather than being
  // injected.
  Pendrix engine(CommittedTaggerParams());

  const struct {
    const char* text;
    bool check;                      // whether found holds the annotations to expect
    std::vector<std::string> found;  // "collection:text" of the plain text's annotations
  } kTexts[] = {
      {"Is it raining in London?", false, {}},  // the tagger labels "in", a word early
      {"My sister lives in New York", true, {"cities:new york"}},
      {"I grew up in Germany", true, {"countries:germany"}},
      {"do you speak French?", true, {"languages:french"}},
      {"the price is 300 Yen", true, {"currencies:yen"}},
      {"see you tomorrow", true, {}},
      // Tokens of punctuation only add no text to an annotation and make none of their own.
      {"Is it raining in London ?", true, {"cities:london"}},
      {"Moving to Paris !", true, {}},
  };
  // Every before and after pair is tried, 42 texts per entry, the pair of empty strings included.
  const char* const kBefore[] = {"", " ", "  ", "\t", "\n", " \r\n\t\v\f"};
  const char* const kAfter[] = {"", " ", "  ", "\n", "\r\n", "\t ", " \v\f"};
  for (const auto& t : kTexts) {
    const GetQueriesResponse plain = engine.GetQueries(Request(t.text));
    std::vector<std::string> found;
    for (const PendrixAnnotation& a : plain.annotations()) {
      // Each collection takes one LSTM label, so every annotation found must carry exactly one
      // collection.
      ASSERT_EQ(a.entity_annotation().entity().collections_size(), 1) << t.text;
      found.push_back(a.entity_annotation().entity().collections(0) + ":" +
                      a.entity_annotation().text());
    }
    if (t.check) {
      EXPECT_EQ(found, t.found) << t.text;
    }
    for (const char* before : kBefore) {
      for (const char* after : kAfter) {
        const std::string text = before + std::string(t.text) + after;
        SCOPED_TRACE("\"" + text + "\"");
        const GetQueriesResponse response = engine.GetQueries(Request(text));
        for (const PendrixAnnotation& a : response.annotations()) {
          const std::string& found = a.entity_annotation().text();
          // A token of whitespace or punctuation alone must neither form an annotation nor pad one
          // at its ends.
          ASSERT_NE(found, "");
          EXPECT_NE(found.front(), ' ') << found;
          EXPECT_NE(found.back(), ' ') << found;
        }
        for (const ScoredQuery& q : response.scored_queries()) {
          EXPECT_FALSE(ascii_isspace(static_cast<unsigned char>(q.query().back()))) << q.query();
        }
        // Leading bytes push every byte range right by their count, and trailing bytes move
        // nothing, so moving back by strlen(before) must rebuild the plain response exactly,
        // scored queries included.
        EXPECT_EQ(Shifted(response, static_cast<int>(strlen(before))).SerializeAsString(),
                  plain.SerializeAsString());
      }
    }
  }
}

// Words are cut at spaces alone, so a tab or line break typed between spaces is a token the
// tagger reads; it may label it, but a run of such tokens names nothing.
TEST(PendrixTaggerStage, WhitespaceBetweenSpacesMakesNoAnnotation) {
  Pendrix engine(CommittedTaggerParams());
  const char* const kTexts[] = {
      "Flights to Paris %s tomorrow",   "Is it raining in %s London?",
      "My sister lives in New %s York", "I grew up in Germany %s and France",
      "%s do you speak French?",        "the price is 300 %s Yen",
  };
  // Each entry holds no space, so it stays one token between the spaces around %s, except "\t \t",
  // which is two such tokens in a row.
  const char* const kWhitespace[] = {"\t", "\n", "\r\n", "\v", "\f", "\t\t", "\t \t"};
  for (const char* format : kTexts) {
    for (const char* whitespace : kWhitespace) {
      std::string text = format;
      // Each format holds exactly one %s, and only the first is replaced.
      text.replace(text.find("%s"), 2, whitespace);
      SCOPED_TRACE("\"" + strings::CEscape(text) + "\"");
      const GetQueriesResponse response = engine.GetQueries(Request(text));
      for (const PendrixAnnotation& a : response.annotations()) {
        const std::string& found = a.entity_annotation().text();
        ASSERT_NE(found, "");
        // Every word of the text, cut at its single spaces, holds more than whitespace.
        for (size_t begin = 0; begin <= found.size();) {
          size_t end = found.find(' ', begin);
          if (end == std::string::npos) end = found.size();
          bool blank = true;
          for (size_t p = begin; p < end; ++p) {
            if (!ascii_isspace(static_cast<unsigned char>(found[p]))) blank = false;
          }
          EXPECT_FALSE(blank) << "\"" << strings::CEscape(found) << "\"";
          // end + 1 skips the space; when end is found.size(), begin passes the size and the loop
          // ends.
          begin = end + 1;
        }
      }
    }
  }
}

}  // namespace
}  // namespace messaging
}  // namespace lumenta_vexil
