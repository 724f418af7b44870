// The entity annotator: tokens, the spans it looks up and in what order, the candidates it
// makes of the hits, the co-occurrence boost (against double-precision arithmetic), what
// Annotate keeps, and whole runs over real tables written by the table writer.

#include "annotation/zephyl/entity-annotator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "tools/entity_tables/entity-table-writer.h"
#include "util/testing/hang_guard.h"
#include "util/testing/literal_pattern.h"
#include "util/testing/scratch_dir.h"

namespace lumenta_vexil {
namespace {

using lumenta_test::Literal;
using lumenta_test::ScratchDir;

// A model in memory that records every lookup made through it.
class RecordingModel : public LevelDbModel {
 public:
  // Adds one EntityName for name, in a match of the given slice (one match per slice).
  void AddName(const std::string& name, uint64_t key, float prior, int slice = 0,
               const std::string& slice_path = "", const std::string& slice_name = "") {
    // Looking the name up with operator[] creates its match list on first use; the loop then pads
    // it with empty matches so that index slice exists, so a name added only at slice 1 also gets
    // an empty match at slice 0.
    std::vector<NameTableMatch>& matches = names_[name];
    while (static_cast<int>(matches.size()) <= slice) matches.emplace_back();
    // Path and name are overwritten on every call, so the last call for a slice decides what that
    // slice reports.
    matches[slice].slice_path = slice_path;
    matches[slice].slice_name = slice_name;
    // Repeated calls for the same name and slice append to one entry: "new york" added twice at
    // slice 1 below gives a single match holding keys 8 and 10 in that order.
    EntityName* entity_name = matches[slice].entry.add_entity_names();
    entity_name->set_entity_key(key);
    entity_name->set_prior(prior);
  }
  // A match whose entry holds no EntityName.
  void AddEmptyEntry(const std::string& name) { names_[name].emplace_back(); }
  // A collection_id of -2 is the marker for no collection stored, and an empty embedding leaves
  // the embedding field unset, so tests can build records without either field.
  void AddEntity(uint64_t key, const std::string& name, int32_t collection_id = -2,
                 const std::string& embedding = "") {
    EntityInfo& info = entities_[key];
    info.set_name(name);
    // Only a value other than -2 is written, so the record's collection id stays unset by default.
    if (collection_id != -2) info.set_collection_id(collection_id);
    if (!embedding.empty()) info.set_embedding(embedding);
  }

  // Every lookup is recorded before the search, misses included, so tests can check the exact
  // order of spans tried; a miss returns an empty list.
  std::vector<NameTableMatch> LookupNameTable(const std::string& name) override {
    name_lookups.push_back(name);
    auto it = names_.find(name);
    return it == names_.end() ? std::vector<NameTableMatch>() : it->second;
  }
  // The key is recorded before the search, so a key without a record is still counted each time it
  // is asked for.
  bool LookupMetadataTable(unsigned long long key, EntityInfo* info) override {
    metadata_lookups.push_back(key);
    auto it = entities_.find(key);
    if (it == entities_.end()) return false;
    *info = it->second;
    return true;
  }
  // Fixed answers let ModelQueriesGoToTheModel see that the annotator forwards these two queries
  // rather than computing them itself.
  std::set<std::string> QueryMiniNameTable(const std::set<int>&) override { return {"queried"}; }
  std::unordered_set<uint64_t> GetMidsInModel() override { return {42}; }

  // Public so a test can read them through a raw pointer kept after the model itself has been
  // moved into the annotator.
  std::vector<std::string> name_lookups;
  std::vector<uint64_t> metadata_lookups;

 private:
  // Ordered maps keep lookups deterministic and let a copy of the entities serve as the reference
  // record set.
  std::map<std::string, std::vector<NameTableMatch>> names_;
  std::map<uint64_t, EntityInfo> entities_;
};

// The options the engine builds: every candidate returned, joining after "'" and ".".
EntityAnnotatorOptions EngineOptions() {
  // A minimum of 0 with best-only off keeps every candidate, so tests see all hits rather than the
  // best of each range.
  EntityAnnotatorOptions options;
  options.set_min_score(0.0f);
  options.set_best_annotation_only(false);
  // With "'" and "." as joining characters and a joined length of 1, the tests below expect a
  // one-letter token after either character to be merged into the token before it: "york" "s"
  // becomes "yorks" and "u" "s" "a" becomes "usa".
  options.set_joining_characters("'.");
  options.set_max_joined_token_length(1);
  return options;
}

// Each value is narrowed to int8_t and stored as one byte, so values must lie in -128..127; Cosine
// and the annotator read the bytes back as signed.
std::string Embedding(std::initializer_list<int> values) {
  std::string bytes;
  for (int v : values) bytes.push_back(static_cast<char>(static_cast<int8_t>(v)));
  return bytes;
}

// Mirrors the NormalizedToken fields that ExpectTokens compares; preceding_char is 0 for a token
// at the very start of the text.
struct TokenView {
  std::string text;
  int32_t word_index, begin, end;
  char preceding_char;
};

// The size check is an ASSERT so that a wrong token count stops before the loop indexes past the
// end of got; context names the failing input.
void ExpectTokens(const std::vector<NormalizedToken>& got, const std::vector<TokenView>& want,
                  const std::string& context) {
  ASSERT_EQ(got.size(), want.size()) << context;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].text, want[i].text) << context << " token " << i;
    EXPECT_EQ(got[i].word_index, want[i].word_index) << context << " token " << i;
    EXPECT_EQ(got[i].begin, want[i].begin) << context << " token " << i;
    EXPECT_EQ(got[i].end, want[i].end) << context << " token " << i;
    EXPECT_EQ(got[i].preceding_char, want[i].preceding_char) << context << " token " << i;
  }
}

// begin and end are half-open byte offsets, word_index counts whitespace-separated words, and any
// byte other than an ASCII letter or digit splits tokens, so in "caf\xC3\xA9 bar" the two
// non-ASCII bytes form no token and "bar" starts at byte 6.
TEST(GetTokens, TokensAreRunsOfAsciiLettersAndDigitsCountedByWords) {
  const struct {
    std::string text;
    std::vector<TokenView> tokens;
  } kCases[] = {
      {"new york", {{"new", 0, 0, 3, 0}, {"york", 1, 4, 8, ' '}}},
      {"o'neil", {{"o", 0, 0, 1, 0}, {"neil", 0, 2, 6, '\''}}},
      // Words are numbered from 0 as the LSTM tagger numbers them: spaces before the first
      // word or after the last change no index.
      {" a", {{"a", 0, 1, 2, ' '}}},
      {"   new  york ", {{"new", 0, 3, 6, ' '}, {"york", 1, 8, 12, ' '}}},
      {"a  b\tc", {{"a", 0, 0, 1, 0}, {"b", 1, 3, 4, ' '}, {"c", 1, 5, 6, '\t'}}},
      // Within the text a tab or line break is a byte of a word, for the tagger too; at
      // either end it is set aside like a space.
      {"\n x", {{"x", 0, 2, 3, ' '}}},
      {"\t\r\nx\ny \f", {{"x", 0, 3, 4, '\n'}, {"y", 0, 5, 6, '\n'}}},
      {"u.s.a 42x",
       {{"u", 0, 0, 1, 0}, {"s", 0, 2, 3, '.'}, {"a", 0, 4, 5, '.'}, {"42x", 1, 6, 9, ' '}}},
      {"caf\xC3\xA9 bar", {{"caf", 0, 0, 3, 0}, {"bar", 1, 6, 9, ' '}}},
      {"", {}},
      {"!? \xE2\x82\xAC", {}},
  };
  // The input text itself is the context printed with any failure.
  for (const auto& c : kCases) ExpectTokens(GetTokens(c.text), c.tokens, c.text);
}

// Entry i of the index vector is the original offset of normalised byte i, with one extra entry
// for the end: "aero" spans normalised 0..4, giving begin indices[0] = 0 and end indices[4] = 5;
// "x" spans 5..6, giving 6 and 7.
TEST(GetTokens, OffsetsComeFromTheIndexVector) {
  // "Ærø x" normalised is "aero x": the index vector points back into the input.
  const std::string normalized = "aero x";
  // "a" and "e" both map to 0 because both come from one original character, and the space at
  // normalised 4 maps to original 5.
  const std::vector<unsigned long> indices = {0, 0, 2, 3, 5, 6, 7};
  ExpectTokens(GetTokens(normalized, indices), {{"aero", 0, 0, 5, 0}, {"x", 1, 6, 7, ' '}},
               normalized);
}

// Both failures are checks that end the process: an index of 2^31 does not fit an int offset, and
// two entries are fewer than a three-byte text needs.
TEST(GetTokensDeathTest, IndexVectorMustFitTheText) {
  // Only the last entry is out of range, and the expected message quotes the check on back().
  const std::vector<unsigned long> too_far = {0, 1, 2, 1UL << 31};
  EXPECT_DEATH(GetTokens("abc", too_far), Literal("Check failed: original_indices->back() < "
                                                  "std::numeric_limits<int>::max() "));
  const std::vector<unsigned long> too_short = {0, 1};
  EXPECT_DEATH(GetTokens("abc", too_short), "Check failed: original_indices->size\\(\\)");
}

// The first pass tries every span of the plain tokens "new york s pizza", longest last from each
// start; the second tries the spans of the joined tokens "new yorks pizza". With no hits, nothing
// reaches the metadata table.
TEST(EntityAnnotator, LooksUpEverySpanThenEverySpanOfTheJoinedTokens) {
  auto model = std::make_unique<RecordingModel>();
  // The raw pointer is taken before the move; it stays valid because the annotator now owns the
  // model and outlives every use below.
  RecordingModel* recorder = model.get();
  EntityAnnotator annotator(EngineOptions(), std::move(model));
  annotator.GenerateCandidates("New York's pizza");
  const std::vector<std::string> want = {"new",
                                         "new york",
                                         "new york s",
                                         "new york s pizza",
                                         "york",
                                         "york s",
                                         "york s pizza",
                                         "s",
                                         "s pizza",
                                         "pizza",
                                         "new",
                                         "new yorks",
                                         "new yorks pizza",
                                         "yorks",
                                         "yorks pizza",
                                         "pizza"};
  EXPECT_EQ(recorder->name_lookups, want);
  EXPECT_TRUE(recorder->metadata_lookups.empty());
}

TEST(EntityAnnotator, SpansAreCappedAtTheMaximumTokenCount) {
  auto model = std::make_unique<RecordingModel>();
  RecordingModel* recorder = model.get();
  // Default options have no joining characters, so only one pass runs and each span appears once.
  EntityAnnotatorOptions options;  // no joining
  options.set_max_candidate_tokens(2);
  EntityAnnotator annotator(options, std::move(model));
  annotator.GenerateCandidates("a b c");
  // With a cap of 2, "a b c" is never tried.
  EXPECT_EQ(recorder->name_lookups, (std::vector<std::string>{"a", "a b", "b", "b c", "c"}));
}

TEST(EntityAnnotator, TextWithoutTokensLooksNothingUp) {
  // The last input holds only non-ASCII bytes, which form no token, so it behaves like the empty
  // text.
  for (const std::string text : {"", "  ", "!?", "\xE4\xB8\xAD\xE6\x96\x87"}) {
    auto model = std::make_unique<RecordingModel>();
    RecordingModel* recorder = model.get();
    EntityAnnotator annotator(EngineOptions(), std::move(model));
    EXPECT_TRUE(annotator.Annotate(text).empty());
    EXPECT_TRUE(recorder->name_lookups.empty()) << text;
    EXPECT_TRUE(recorder->metadata_lookups.empty()) << text;
  }
}

// Candidates are keyed by half-open word ranges: in "New York's pizza" the words are new (0),
// york's (1) and pizza (2), so "pizza" sits at {2, 3} although it is the fourth token of the first
// pass.
TEST(EntityAnnotator, HitsBecomeCandidatesUnderTheirWordRange) {
  auto model = std::make_unique<RecordingModel>();
  model->AddName("new", 2, 0.25f);
  model->AddName("pizza", 4, 0.5f);
  model->AddName("new york", 6, 0.75f, 0);
  model->AddName("new york", 8, 0.125f, 1);
  model->AddName("new york", 10, 0.0625f, 1);
  model->AddName("yorks", 12, 0.5f);
  EntityAnnotator annotator(EngineOptions(), std::move(model));
  const EntityCandidateMap candidates = annotator.GenerateCandidates("New York's pizza");

  std::map<std::pair<int32_t, int32_t>, std::vector<uint64_t>> keys;
  // Keys are gathered in the order the candidates are stored, so the expected lists also check
  // order: slice 0's key 6 before slice 1's 8 and 10.
  for (const auto& entry : candidates) {
    for (const EntityAnnotation& a : entry.second) keys[entry.first].push_back(a.entity().key());
  }
  // "new" and "pizza" are looked up in both passes but found once; the two slices' hits for
  // "new york" share its range.
  const std::map<std::pair<int32_t, int32_t>, std::vector<uint64_t>> want = {
      {{0, 1}, {2}}, {{0, 2}, {6, 8, 10}}, {{1, 2}, {12}}, {{2, 3}, {4}}};
  EXPECT_EQ(keys, want);

  // "yorks" is found only by the joined token, whose byte range 4..10 runs from the Y of "York" to
  // past the "s".
  const EntityAnnotation& yorks = candidates.at({1, 2})[0];
  EXPECT_EQ(yorks.text(), "York's");  // the joined token covers the apostrophe
  EXPECT_EQ(yorks.byte_range().begin(), 4);
  EXPECT_EQ(yorks.byte_range().end(), 10);
  EXPECT_EQ(yorks.token_range().begin(), 1);
  EXPECT_EQ(yorks.token_range().end(), 2);
  // The candidate below, key 8 with id 4, halves the key the same way.
  EXPECT_EQ(yorks.entity().id(), 6u);  // key 12 -> id 6
  EXPECT_EQ(yorks.score(), 0.5f);
  EXPECT_FALSE(yorks.has_model_slice_path());
  EXPECT_FALSE(yorks.has_model_slice_name());

  const EntityAnnotation& new_york = candidates.at({0, 2})[1];
  EXPECT_EQ(new_york.text(), "New York");
  EXPECT_EQ(new_york.byte_range().begin(), 0);
  EXPECT_EQ(new_york.byte_range().end(), 8);
  // Index 1 of the {0, 2} list is the first hit of slice 1.
  EXPECT_EQ(new_york.entity().id(), 4u);
  // GenerateCandidates leaves names empty; Annotate fills them from the metadata record.
  EXPECT_EQ(new_york.entity().name(), "");  // names come with the scores
}

// The joining pass adds what only a joined token finds ("johns", "usa") and nothing the first
// pass already holds for the same words and entity, wherever the join is.
TEST(EntityAnnotator, TheJoiningPassAddsOnlyFindsTheFirstPassLacks) {
  // Each case lists, per word range, the keys found, in stored order.
  const struct {
    const char* text;
    std::map<std::pair<int32_t, int32_t>, std::vector<uint64_t>> want;
  } kCases[] = {
      // "john" finds 2; "johns" finds 2 again (not added) and 4.
      {"John's car", {{{0, 1}, {2, 4}}, {{1, 2}, {6}}}},
      {"it's a car", {{{2, 3}, {6}}}},
      {"car in the U.S.A.", {{{0, 1}, {6}}, {{3, 4}, {8}}}},
      {"u.s.a car u.s.a", {{{0, 1}, {8}}, {{1, 2}, {6}}, {{2, 3}, {8}}}},
      {"3.5 car e.g. car", {{{1, 2}, {6}}, {{3, 4}, {6}}}},
  };
  // A fresh model per case, because each annotator takes ownership of the one it is given.
  for (const auto& c : kCases) {
    auto model = std::make_unique<RecordingModel>();
    // Key 2 is reachable both as "john" and, with a different prior, as "johns", so a duplicate
    // from the joining pass would show as a second 2 in the {0, 1} list.
    model->AddName("john", 2, 0.5f);
    model->AddName("johns", 2, 0.25f);  // the same entity under the joined name
    model->AddName("johns", 4, 0.5f);
    model->AddName("car", 6, 0.5f);
    model->AddName("usa", 8, 0.5f);
    EntityAnnotator annotator(EngineOptions(), std::move(model));
    std::map<std::pair<int32_t, int32_t>, std::vector<uint64_t>> keys;
    for (const auto& entry : annotator.GenerateCandidates(c.text)) {
      for (const EntityAnnotation& a : entry.second) keys[entry.first].push_back(a.entity().key());
    }
    EXPECT_EQ(keys, c.want) << c.text;
  }
}

// A stored entry can hold no EntityName at all; its range then has no candidates and
// Annotate, keeping the best of each range, has nothing to pick from.
TEST(EntityAnnotator, EntriesWithoutEntitiesMakeNoCandidates) {
  auto model = std::make_unique<RecordingModel>();
  model->AddName("paris", 2, 0.5f);
  model->AddName("texas", 4, 0.5f);
  // The pointer lets the empty entry be added after construction, through the model the annotator
  // now owns.
  RecordingModel* recorder = model.get();
  // Left at its default, best_annotation_only keeps only the best candidate of each range.
  EntityAnnotatorOptions options;  // best candidate of each range only
  options.set_min_score(0);
  EntityAnnotator annotator(options, std::move(model));
  recorder->AddEmptyEntry("paris texas");
  // The two-word range gets no map entry at all, not an empty list, so count is 0.
  EXPECT_EQ(annotator.GenerateCandidates("paris texas").count({0, 2}), 0u);
  // Only the single-word hits for "paris" and "texas" remain.
  EXPECT_EQ(annotator.Annotate("paris texas").size(), 2u);
}

// Byte offsets count bytes of the original text: "(" is byte 14, "Caf" fills 15..17 and the two
// non-ASCII bytes 18..19, so the mention ends at 20, before ")".
TEST(EntityAnnotator, MentionTextDropsBracketsAndExtraSpaces) {
  auto model = std::make_unique<RecordingModel>();
  model->AddName("new york", 2, 0.5f);
  model->AddName("cafe", 4, 0.5f);
  EntityAnnotator annotator(EngineOptions(), std::move(model));
  const EntityCandidateMap candidates = annotator.GenerateCandidates("[New)  {York} (Caf\xC3\xA9)");
  // The mention text joins the words with one space and leaves out the brackets and doubled space
  // between them.
  EXPECT_EQ(candidates.at({0, 2})[0].text(), "New York");
  EXPECT_EQ(candidates.at({2, 3})[0].text(), "Caf\xC3\xA9");
  EXPECT_EQ(candidates.at({2, 3})[0].byte_range().begin(), 15);
  EXPECT_EQ(candidates.at({2, 3})[0].byte_range().end(), 20);
}

// With compact tables the key is used as the id unchanged, even at 2^60 + 3, and the slice's path
// and name are copied onto the annotation.
TEST(EntityAnnotator, MiniModelHitsKeepTheKeyAsIdAndNameTheirSlice) {
  auto model = std::make_unique<RecordingModel>();
  model->AddName("paris", (1ULL << 60) + 3, 1.0f, 0, "/data/places", "places");
  EntityAnnotatorOptions options = EngineOptions();
  options.set_use_compact_tables(true);
  EntityAnnotator annotator(options, std::move(model));
  const EntityCandidateMap candidates = annotator.GenerateCandidates("paris");
  const EntityAnnotation& paris = candidates.at({0, 1})[0];
  EXPECT_EQ(paris.entity().id(), (1ULL << 60) + 3);
  EXPECT_EQ(paris.model_slice_path(), "/data/places");
  EXPECT_EQ(paris.model_slice_name(), "places");
}

// Without compact tables a key of 2^60 or more fails a check and ends the process.
TEST(EntityAnnotatorDeathTest, ShardedKeysMustBeBelow2To60) {
  auto model = std::make_unique<RecordingModel>();
  model->AddName("paris", 1ULL << 60, 1.0f);
  EntityAnnotator annotator(EngineOptions(), std::move(model));
  EXPECT_DEATH(annotator.GenerateCandidates("paris"), Literal("Check failed: key < 1ULL << 60 "));
}

// cos(a, b) over the common length, in double precision.
double Cosine(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return -1;
  double aa = 0, ab = 0, bb = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const double x = static_cast<int8_t>(a[i]), y = static_cast<int8_t>(b[i]);
    aa += x * x;
    ab += x * y;
    bb += y * y;
  }
  return aa == 0 || bb == 0 ? 0 : ab / std::sqrt(aa) / std::sqrt(bb);
}

// Expected score: for every other entity with cosine s at or above the threshold, a term (s - 0.3)
// / 0.7 times that entity's prior; terms are sorted largest first and boost multiplies (term x
// weight + 1), the weight shrinking by 0.7 per term; the score is boost times the own prior.
TEST(EntityAnnotator, BoostsGrowWithSimilarEntitiesElsewhereInTheText) {
  struct Entity {
    const char* name;
    uint64_t key;
    float prior;
    std::string embedding;
  };
  // Each name is one word, so no two candidates overlap and every pair may boost each other.
  const std::vector<Entity> entities = {
      {"paris", 2, 0.8f, Embedding({10, 20, 30, -5})},
      {"france", 4, 0.6f, Embedding({12, 18, 25, 0})},
      {"wine", 6, 0.9f, Embedding({-3, 20, 10, 7})},
      {"cheese", 8, 0.7f, Embedding({9, 21, 28, -2})},
      {"moon", 10, 1.0f, Embedding({-100, 5, -20, 90})},
  };
  auto model = std::make_unique<RecordingModel>();
  for (const Entity& e : entities) {
    model->AddName(e.name, e.key, e.prior);
    model->AddEntity(e.key, e.name, -2, e.embedding);
  }
  EntityAnnotatorOptions options = EngineOptions();
  options.set_similarity_threshold(0.3f);
  options.set_boost_decay(0.7f);
  EntityAnnotator annotator(options, std::move(model));
  const std::vector<EntityAnnotation> annotations =
      annotator.Annotate("paris france wine cheese moon");
  // One annotation per word, in text order, which here is the order of the entities.
  ASSERT_EQ(annotations.size(), entities.size());

  for (size_t i = 0; i < entities.size(); ++i) {
    std::vector<double> terms;
    for (size_t j = 0; j < entities.size(); ++j) {
      if (i == j) continue;
      const double s = Cosine(entities[i].embedding, entities[j].embedding);
      if (s >= 0.3) terms.push_back((s - 0.3) / (1 - 0.3) * entities[j].prior);
    }
    // Sorting through reverse iterators gives descending order, so the largest term gets weight 1.
    std::sort(terms.rbegin(), terms.rend());
    double boost = 1, weight = 1;
    for (double x : terms) {
      boost *= x * weight + 1;
      weight *= 0.7;
    }
    const double want = boost * entities[i].prior;
    // The annotator computes in float, so the double reference is met only within a relative
    // tolerance.
    EXPECT_NEAR(annotations[i].score(), want, 1e-6 * want) << entities[i].name;
    EXPECT_EQ(annotations[i].entity().name(), entities[i].name);
    // The moon's embedding has a negative dot product with each of the others, so it gets no term
    // and its prior 1.0 comes back exactly.
    if (std::string(entities[i].name) == "moon") {
      EXPECT_EQ(annotations[i].score(), 1.0f);  // unlike every other entity
    }
  }
  // France and cheese lie close to Paris: its boost is well above 1.
  EXPECT_GT(annotations[0].score(), 0.8f * 1.5f);
}

// The embeddings are parallel, so s is 1 and (s - t) / (1 - t) is 1 whatever the threshold: each
// term is just the other's prior, 0.5 x 1.25 and 0.25 x 1.5.
TEST(EntityAnnotator, IdenticalEmbeddingsApartBoostByTheOthersPrior) {
  auto model = std::make_unique<RecordingModel>();
  model->AddName("rome", 2, 0.5f);
  model->AddName("italy", 4, 0.25f);
  model->AddEntity(2, "Rome", -2, Embedding({1, 2, 3}));
  model->AddEntity(4, "Italy", -2, Embedding({2, 4, 6}));
  EntityAnnotator annotator(EngineOptions(), std::move(model));
  const std::vector<EntityAnnotation> annotations = annotator.Annotate("rome italy");
  ASSERT_EQ(annotations.size(), 2u);
  EXPECT_FLOAT_EQ(annotations[0].score(), 0.5f * (1 + 0.25f));
  EXPECT_FLOAT_EQ(annotations[1].score(), 0.25f * (1 + 0.5f));
}

// Priors are any finite floats. A boost or boosted score beyond the float range saturates at
// the largest float of its sign, so extreme priors never give an infinite score, nor a NaN
// (an overflowed boost times a prior of 0).
TEST(EntityAnnotator, BoostsAndScoresBeyondTheFloatRangeSaturate) {
  // All five embeddings are {3, 4}, so every pair has similarity 1 and each term is the other
  // entity's prior.
  const float kMax = std::numeric_limits<float>::max();
  const struct {
    const char* name;
    float prior;
    float score;
  } kEntities[] = {
      {"alpha", 3e38f, kMax},    // boosted by beta: 3e38 x 3e38
      {"beta", 3e38f, kMax},     // boosted by alpha
      {"gamma", 0.0f, 0.0f},     // a boost of (3e38 + 1)(2.4e38 + 1), saturated, times 0
      {"delta", -1e30f, -kMax},  // the same boost times -1e30
      {"eps", 1e30f, kMax},      // 1e30 x the same boost
  };
  auto model = std::make_unique<RecordingModel>();
  for (size_t i = 0; i < sizeof(kEntities) / sizeof(kEntities[0]); ++i) {
    // Keys 2, 4, 6, 8, 10, all even like every key in these tests.
    model->AddName(kEntities[i].name, 2 * i + 2, kEntities[i].prior);
    model->AddEntity(2 * i + 2, kEntities[i].name, -2, Embedding({3, 4}));
  }
  EntityAnnotator annotator(EngineOptions(), std::move(model));
  const std::vector<EntityAnnotation> annotations =
      annotator.Annotate("alpha beta gamma delta eps");
  ASSERT_EQ(annotations.size(), sizeof(kEntities) / sizeof(kEntities[0]));
  for (size_t i = 0; i < annotations.size(); ++i) {
    // Exact equality holds because saturation gives exactly the largest float of the sign.
    EXPECT_EQ(annotations[i].score(), kEntities[i].score) << kEntities[i].name;
  }
}

// "new york" is {0, 2}, "york" {1, 2} and "new york times" {0, 3}: every pair shares a word, so no
// candidate gets a term and each score stays its prior 0.5.
TEST(EntityAnnotator, OverlappingEntitiesNeverBoostEachOther) {
  auto model = std::make_unique<RecordingModel>();
  model->AddName("new york", 2, 0.5f);
  model->AddName("york", 4, 0.5f);
  model->AddName("new york times", 6, 0.5f);
  for (uint64_t key : {2, 4, 6}) model->AddEntity(key, "e", -2, Embedding({5, 5}));
  EntityAnnotator annotator(EngineOptions(), std::move(model));
  for (const EntityAnnotation& a : annotator.Annotate("new york times")) {
    EXPECT_EQ(a.score(), 0.5f) << a.text();
  }
}

TEST(EntityAnnotator, EmbeddingsOfDifferentLengthsCompareOverTheCommonLength) {
  auto model = std::make_unique<RecordingModel>();
  model->AddName("a", 2, 0.5f);
  model->AddName("b", 4, 0.5f);
  model->AddEntity(2, "A", -2, Embedding({3, 4, 100, -100, 7}));
  model->AddEntity(4, "B", -2, Embedding({3, 4}));
  EntityAnnotator annotator(EngineOptions(), std::move(model));
  const std::vector<EntityAnnotation> annotations = annotator.Annotate("a b");
  ASSERT_EQ(annotations.size(), 2u);
  EXPECT_FLOAT_EQ(annotations[0].score(), 0.5f * 1.5f);  // similarity 1 over [3, 4]
  EXPECT_FLOAT_EQ(annotations[1].score(), 0.5f * 1.5f);
}

// The co-occurrence boost computed the plain way, candidate by candidate against every other
// entity, in the float arithmetic of the annotator: the reference the annotator's shared
// per-entity rows must equal bit for bit.
void PlainBoosts(const std::map<uint64_t, EntityInfo>& records,
                 const EntityAnnotatorOptions& options, EntityCandidateMap* candidates) {
  // Integer sums, then double division, then one cast to float, in the same order of operations,
  // so the reference similarity is bit-identical to the annotator's.
  auto similarity = [](const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return -1.0f;
    int64_t aa = 0, ab = 0, bb = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
      const int32_t x = static_cast<int8_t>(a[i]), y = static_cast<int8_t>(b[i]);
      aa += x * x;
      ab += x * y;
      bb += y * y;
    }
    if (aa == 0 || bb == 0) return 0.0f;
    return static_cast<float>((static_cast<double>(ab) / std::sqrt(static_cast<double>(aa))) /
                              std::sqrt(static_cast<double>(bb)));
  };
  // What the first candidate of each recorded key contributes to others: its prior clamped at 0,
  // its word range and its record.
  struct Seen {
    float prior;
    std::pair<int32_t, int32_t> range;
    const EntityInfo* info;
  };
  std::map<uint64_t, Seen> seen;
  // Maps iterate ranges in order, so an entity found in several ranges contributes the score and
  // range of its earliest range.
  for (const auto& range_and_candidates : *candidates) {
    for (const EntityAnnotation& c : range_and_candidates.second) {
      const auto record = records.find(c.entity().key());
      // A key already seen keeps its first entry, and a key without a record never boosts anyone.
      if (seen.count(c.entity().key()) != 0 || record == records.end()) continue;
      seen[c.entity().key()] = {std::max(0.0f, c.score()),
                                {c.token_range().begin(), c.token_range().end()},
                                &record->second};
    }
  }
  const float threshold = options.similarity_threshold();
  for (auto& range_and_candidates : *candidates) {
    for (EntityAnnotation& c : range_and_candidates.second) {
      // A candidate whose key has no record compares with an empty embedding, so every similarity
      // is -1 and it gets terms only at a threshold of -1 or below, such as -2, where each term is
      // (-1 + 2) / 3 = 1/3 of the other's prior.
      const auto own = seen.find(c.entity().key());
      const std::string embedding = own == seen.end() ? "" : own->second.info->embedding();
      std::vector<float> terms;
      for (const auto& other : seen) {
        if (other.first == c.entity().key()) continue;
        // Ranges are half-open, so they are apart only when one ends at or before the other
        // begins; any shared word skips the pair.
        if (!(c.token_range().end() <= other.second.range.first ||
              other.second.range.second <= c.token_range().begin())) {
          continue;
        }
        const float s = similarity(embedding, other.second.info->embedding());
        // At a threshold of 1 a similarity of exactly 1 gives 0 / 0, a NaN term.
        if (s >= threshold)
          terms.push_back((s - threshold) / (1.0f - threshold) * other.second.prior);
      }
      // Descending order, with NaN terms after every number so the comparison stays consistent.
      std::sort(terms.begin(), terms.end(),
                [](float x, float y) { return x > y || (!std::isnan(x) && std::isnan(y)); });
      // Each step is written out in float so the result rounds exactly as the annotator's must.
      float boost = 1.0f, weight = 1.0f;
      for (float term : terms) {
        boost = boost * (term * weight + 1.0f);
        weight = weight * options.boost_decay();
      }
      c.set_score(boost * c.score());
    }
  }
}

// Random models and texts: names shared by several entities, entities named more than once,
// entities without a record, empty, zero and odd-length embeddings, and thresholds from
// negative to above 1. Every score equals the plain computation's bit for bit.
TEST(EntityAnnotator, SharedSimilarityRowsGiveThePlainScoresExactly) {
  // A fixed seed makes every round repeat the same models and texts.
  std::mt19937 rng(19);
  // Seven thresholds are cycled through round % 7, from negative ones that admit every pair to 1
  // and above.
  const float kThresholds[] = {0.5f, 0.0f, -0.5f, -2.0f, 0.99f, 1.0f, 1.5f};
  for (int round = 0; round < 60; ++round) {
    auto model = std::make_unique<RecordingModel>();
    std::map<uint64_t, EntityInfo> records;
    const int words = 4 + static_cast<int>(rng() % 12);
    const size_t dims = 1 + rng() % 8;
    for (int w = 0; w < words; ++w) {
      const std::string name = "w" + std::to_string(w);
      // One to three entities per name, with keys from a pool of 40, so names share keys and keys
      // appear under several names.
      for (int e = static_cast<int>(rng() % 3); e >= 0; --e) {
        const uint64_t key = 2 + 2 * (rng() % 40);
        // Priors run from -0.2 up to about 1.35, so negative priors, which count as 0 when
        // boosting others, occur.
        model->AddName(name, key, static_cast<float>(rng() % 100) / 64.0f - 0.2f);
        // The first record for a key is the only one kept, matching the copy in records.
        if (rng() % 8 == 0 || records.count(key) != 0) continue;  // some keys have no record
        std::string embedding;
        // One embedding in ten gets a length of 0 to 9 instead of dims, giving empty and
        // odd-length vectors.
        const size_t length = rng() % 10 == 0 ? rng() % 10 : dims;  // empty or odd now and then
        for (size_t d = 0; d < length; ++d) {
          // About a quarter of bytes are 0, so an all-zero embedding, with similarity 0, occurs in
          // short vectors.
          embedding.push_back(static_cast<char>(rng() % 4 == 0 ? 0 : rng() % 256));
        }
        model->AddEntity(key, name, -2, embedding);
        records[key].set_embedding(embedding);
      }
    }
    std::string text;
    // Word numbers reach words + 1, so some tokens name nothing.
    for (int t = 0; t < 30; ++t) text += "w" + std::to_string(rng() % (words + 2)) + " ";
    EntityAnnotatorOptions options = EngineOptions();
    options.set_similarity_threshold(kThresholds[round % 7]);
    // A decay above 1 makes later terms weigh more than earlier ones.
    options.set_boost_decay(round % 2 == 0 ? 0.8f : 1.25f);
    EntityAnnotator annotator(options, std::move(model));
    EntityCandidateMap ours = annotator.GenerateCandidates(text);
    // The copy is made before scoring, so both computations start from identical candidates.
    EntityCandidateMap plain = ours;
    annotator.ComputeScores(&ours);
    PlainBoosts(records, options, &plain);
    ASSERT_EQ(ours.size(), plain.size());
    // Both maps have the same keys in the same order, so they are walked side by side.
    for (auto o = ours.begin(), p = plain.begin(); o != ours.end(); ++o, ++p) {
      ASSERT_EQ(o->second.size(), p->second.size());
      for (size_t i = 0; i < o->second.size(); ++i) {
        const float a = o->second[i].score(), b = p->second[i].score();
        // memcmp compares the bits, so two NaNs match and 0 and -0 do not.
        EXPECT_EQ(memcmp(&a, &b, sizeof(a)), 0) << "round " << round << ": " << a << " vs " << b;
      }
    }
  }
}

// An id indexes the configured collection names; with none configured, any stored id is written as
// its decimal text; with no id stored, no collection is given.
TEST(EntityAnnotator, NamesAndCollectionsComeFromTheMetadataRecord) {
  const struct {
    std::vector<std::string> collection_names;
    int32_t collection_id;  // -2: none stored
    std::vector<std::string> want;
  } kCases[] = {
      {{"cities", "countries"}, 1, {"countries"}},
      {{"cities", "countries"}, -2, {}},
      {{}, 3, {"3"}},
      {{}, -7, {"-7"}},
      // Ids outside the configured names name no collection.
      {{"cities", "countries"}, 2, {}},
      {{"cities", "countries"}, -1, {}},
      {{"cities", "countries"}, std::numeric_limits<int32_t>::min(), {}},
  };
  for (const auto& c : kCases) {
    auto model = std::make_unique<RecordingModel>();
    model->AddName("paris", 2, 0.5f);
    // Passing -2 stores no collection id at all.
    model->AddEntity(2, "Paris, France", c.collection_id);
    EntityAnnotatorOptions options = EngineOptions();
    for (const std::string& name : c.collection_names) options.add_collection_names(name);
    EntityAnnotator annotator(options, std::move(model));
    const std::vector<EntityAnnotation> annotations = annotator.Annotate("paris");
    ASSERT_EQ(annotations.size(), 1u);
    EXPECT_EQ(annotations[0].entity().name(), "Paris, France");
    const std::vector<std::string> got(annotations[0].entity().collections().begin(),
                                       annotations[0].entity().collections().end());
    EXPECT_EQ(got, c.want) << c.collection_id;
  }
}

// Rome's key 2 has no record: both its candidates, "rome" at {0, 1} and "rome italy" at {0, 2},
// keep their priors and get a set but empty name; Italy finds no recorded entity apart from it, so
// it keeps 0.25.
TEST(EntityAnnotator, EntitiesWithoutARecordKeepTheirScoreAndGetNoName) {
  auto model = std::make_unique<RecordingModel>();
  RecordingModel* recorder = model.get();
  model->AddName("rome", 2, 0.5f);
  model->AddName("italy", 4, 0.25f);
  model->AddName("rome italy", 2, 0.75f);
  model->AddEntity(4, "Italy", -2, Embedding({1, 1}));
  EntityAnnotator annotator(EngineOptions(), std::move(model));
  const std::vector<EntityAnnotation> annotations = annotator.Annotate("rome italy");
  // Annotations follow range order, {0, 1}, {0, 2}, {1, 2}, so Italy is last.
  ASSERT_EQ(annotations.size(), 3u);
  EXPECT_EQ(annotations[0].score(), 0.5f);
  EXPECT_TRUE(annotations[0].entity().has_name());
  EXPECT_EQ(annotations[0].entity().name(), "");
  EXPECT_EQ(annotations[0].entity().collections_size(), 0);
  EXPECT_EQ(annotations[2].entity().name(), "Italy");
  EXPECT_EQ(annotations[2].score(), 0.25f);
  // Each candidate of an entity without a record asks again; a recorded one is read once.
  EXPECT_EQ(recorder->metadata_lookups, (std::vector<uint64_t>{2, 2, 4}));
}

// With debug annotations the prior and boost are appended to the mention text; with nothing else
// in the text the boost is 1.
TEST(EntityAnnotator, DebugTextShowsPriorAndBoost) {
  auto model = std::make_unique<RecordingModel>();
  model->AddName("new york", 2, 0.5f);
  model->AddEntity(2, "New York");
  EntityAnnotatorOptions options = EngineOptions();
  options.set_debug_annotations(true);
  EntityAnnotator annotator(options, std::move(model));
  const std::vector<EntityAnnotation> annotations = annotator.Annotate("New York");
  ASSERT_EQ(annotations.size(), 1u);
  EXPECT_EQ(annotations[0].text(), "New York (prior = 0.5) (boost = 1)");
}

// Paris has keys 4 and 6 tied at 0.75, and best-only keeps the first, 4; a minimum of 0.25 keeps
// texas at exactly 0.25, while 0.8 leaves nothing.
TEST(EntityAnnotator, BestOnlyKeepsTheFirstHighestCandidateThatReachesTheMinimum) {
  auto make = [](bool best_only, float min_score) {
    auto model = std::make_unique<RecordingModel>();
    model->AddName("paris", 2, 0.5f);
    model->AddName("paris", 4, 0.75f);
    model->AddName("paris", 6, 0.75f);
    model->AddName("texas", 8, 0.25f);
    for (uint64_t key : {2, 4, 6, 8}) model->AddEntity(key, std::to_string(key));
    EntityAnnotatorOptions options;
    options.set_best_annotation_only(best_only);
    options.set_min_score(min_score);
    return std::make_unique<EntityAnnotator>(options, std::move(model));
  };
  auto names = [](const std::vector<EntityAnnotation>& annotations) {
    std::vector<std::string> out;
    for (const EntityAnnotation& a : annotations) out.push_back(a.entity().name());
    return out;
  };
  EXPECT_EQ(names(make(true, 0.4f)->Annotate("paris texas")), std::vector<std::string>{"4"});
  EXPECT_EQ(names(make(true, 0.25f)->Annotate("paris texas")),
            (std::vector<std::string>{"4", "8"}));
  EXPECT_EQ(names(make(true, 0.8f)->Annotate("paris texas")), std::vector<std::string>{});
  // With best-only off the minimum of 0.8 removes nothing here.
  EXPECT_EQ(names(make(false, 0.8f)->Annotate("paris texas")),
            (std::vector<std::string>{"2", "4", "6", "8"}));
}

TEST(EntityAnnotator, ModelQueriesGoToTheModel) {
  EntityAnnotator annotator(EntityAnnotatorOptions(), std::make_unique<RecordingModel>());
  EXPECT_EQ(annotator.QueryMiniNameTable({1}), std::set<std::string>{"queried"});
  EXPECT_EQ(annotator.GetMidsInModel(), std::unordered_set<uint64_t>{42});
  // Without a model, both queries fail a check and end the process.
  EntityAnnotator without_model(EntityAnnotatorOptions(), nullptr);
  EXPECT_DEATH(without_model.QueryMiniNameTable({1}), Literal("Check failed: sharded_table_ "));
  EXPECT_DEATH(without_model.GetMidsInModel(), Literal("Check failed: sharded_table_ "));
}

// Whole runs over table files, through the constructor that opens them.
TEST(EntityAnnotator, AnnotatesFromShardedTablesOnDisk) {
  // Each run writes and reads tables either with plain or with hashed names; the annotator's
  // hashed_names option must match what was written.
  for (bool hashed : {false, true}) {
    ScratchDir dir;
    const Normalizer normalizer;
    entity_tables::ShardedSliceWriter places(hashed), people(hashed);
    auto add = [&normalizer](entity_tables::ShardedSliceWriter* w, const std::string& name,
                             uint64_t key, float prior, int32_t collection) {
      EntityName entity_name;
      entity_name.set_entity_key(key);
      entity_name.set_prior(prior);
      // Names are stored in the form LookupName gives them through the normalizer, which is why
      // upper-case, unaccented text below still finds them.
      w->AddName(entity_tables::LookupName(normalizer, name), entity_name);
      EntityInfo info;
      info.set_name(name);
      info.set_collection_id(collection);
      w->AddEntity(key, info);
    };
    add(&places, "São Paulo", 10, 0.9f, 0);
    add(&places, "Côte d'Ivoire", 12, 0.8f, 1);
    add(&people, "Pelé", 14, 0.7f, 2);
    std::string error;
    // The slice directories must exist before Write fills them.
    mkdir(dir.Path("places").c_str(), 0755);
    mkdir(dir.Path("people").c_str(), 0755);
    ASSERT_TRUE(places.Write(dir.Path("places"), true, &error)) << error;
    ASSERT_TRUE(people.Write(dir.Path("people"), false, &error)) << error;

    EntityAnnotatorOptions options = EngineOptions();
    options.add_model_slices()->set_path(dir.Path("places"));
    options.add_model_slices()->set_path(dir.Path("people"));
    options.set_hashed_names(hashed);
    // Collection ids 0, 1 and 2 index these names: São Paulo gets "cities" and Pelé "athletes".
    for (const char* name : {"cities", "countries", "athletes"}) options.add_collection_names(name);
    EntityAnnotator annotator(options);
    const std::vector<EntityAnnotation> annotations =
        annotator.Annotate("PELE was born far from SAO PAULO, not in cote d'ivoire");
    ASSERT_EQ(annotations.size(), 3u);
    EXPECT_EQ(annotations[0].entity().name(), "Pelé");
    EXPECT_EQ(annotations[0].entity().collections(0), "athletes");
    // Key 14 gives id 7, halved as in the in-memory tests.
    EXPECT_EQ(annotations[0].entity().id(), 7u);
    EXPECT_EQ(annotations[1].text(), "SAO PAULO");
    EXPECT_EQ(annotations[1].entity().collections(0), "cities");
    EXPECT_FLOAT_EQ(annotations[1].score(), 0.9f);
    EXPECT_EQ(annotations[2].text(), "cote d'ivoire");
    EXPECT_EQ(annotations[2].entity().name(), "Côte d'Ivoire");
  }
}

TEST(EntityAnnotator, AnnotatesFromMiniTablesOnDisk) {
  ScratchDir dir;
  entity_tables::MiniTableWriter writer(false);
  // The test expects 255 to give a score of 1 and 128 a score of 128 / 255, and pairs key 1 with
  // "cities" and key 2 with "currencies".
  writer.AddName("paris", 255, 1);
  writer.AddName("euro", 128, 2);
  std::string error;
  ASSERT_TRUE(writer.Write(dir.Path("mini"), false, &error)) << error;
  EntityAnnotatorOptions options = EngineOptions();
  options.set_use_compact_tables(true);
  EntityAnnotatorOptions::ModelSlice* slice = options.add_model_slices();
  slice->set_name("everything");
  slice->set_path(dir.Path("mini"));
  // Collection names are given for indexes 0, 1 and 2; the expectations use only those at 1 and 2.
  for (const char* name : {"", "cities", "currencies"}) options.add_collection_names(name);
  EntityAnnotator annotator(options);
  const std::vector<EntityAnnotation> annotations = annotator.Annotate("Paris takes the Euro");
  ASSERT_EQ(annotations.size(), 2u);
  EXPECT_EQ(annotations[0].entity().collections(0), "cities");
  EXPECT_EQ(annotations[0].entity().key(), 1u);
  EXPECT_EQ(annotations[0].score(), 1.0f);
  EXPECT_EQ(annotations[0].model_slice_name(), "everything");
  EXPECT_EQ(annotations[0].model_slice_path(), dir.Path("mini"));
  EXPECT_EQ(annotations[1].entity().collections(0), "currencies");
  EXPECT_FLOAT_EQ(annotations[1].score(), 128 / 255.0f);
  // The query with 2 returns the one name written with 2.
  EXPECT_EQ(annotator.QueryMiniNameTable({2}), std::set<std::string>{"euro"});
}

// The annotator opens its tables without waiting: a FIFO (no writer), a directory or a device
// in place of a table file ends the process at once, the record naming the file and the
// reason, where a blocking open would wait at the FIFO for ever (the guard ends a child that
// hangs, which fails the test).
TEST(EntityAnnotatorDeathTest, NoRegularFileInPlaceOfATableEndsConstructionAtOnce) {
  ScratchDir dir;
  entity_tables::ShardedSliceWriter writer(false);
  EntityName name;
  name.set_entity_key(10);
  writer.AddName("paris", name);
  EntityInfo info;
  info.set_name("Paris");
  writer.AddEntity(10, info);
  const struct {
    const char* kind;
    int (*make)(const char* path);
  } kKinds[] = {
      {"fifo", [](const char* path) { return mkfifo(path, 0600); }},
      {"directory", [](const char* path) { return mkdir(path, 0755); }},
      {"device", [](const char* path) { return symlink("/dev/null", path); }},
  };
  // Each of the two table files of a slice is replaced in turn by a FIFO, a directory or a symlink
  // to /dev/null.
  for (const auto& kind : kKinds) {
    for (const char* table : {"entities_names", "entities_metadata"}) {
      const std::string slice = dir.Path(std::string(kind.kind) + "-" + table);
      SCOPED_TRACE(slice);
      // Each case gets its own slice directory, so a file replaced in one case never affects
      // another.
      ASSERT_EQ(mkdir(slice.c_str(), 0755), 0);
      std::string error;
      ASSERT_TRUE(writer.Write(slice, true, &error)) << error;
      const std::string file = slice + "/" + table;
      // The full slice is written first, so the only fault is the one replaced file.
      ASSERT_EQ(unlink(file.c_str()), 0);
      ASSERT_EQ(kind.make(file.c_str()), 0);
      EntityAnnotatorOptions options = EngineOptions();
      options.add_model_slices()->set_path(slice);
      // The guard ends the child should construction block, which fails the death test instead of
      // hanging the run.
      EXPECT_DEATH(
          {
            lumenta_test::HangGuard guard("building the entity annotator", 10);
            EntityAnnotator annotator(options);
          },
          Literal("Check failed: env->NewRandomAccessFile(filename, file).ok() file \"" + file +
                  "\": IO error: is not a regular file\n"));
    }
  }
  // With compact tables the slice path itself is opened as the table, so a FIFO there must fail
  // the same way.
  const std::string mini = dir.Path("mini");
  ASSERT_EQ(mkfifo(mini.c_str(), 0600), 0);
  EntityAnnotatorOptions options = EngineOptions();
  options.set_use_compact_tables(true);
  options.add_model_slices()->set_path(mini);
  EXPECT_DEATH(
      {
        lumenta_test::HangGuard guard("building the entity annotator", 10);
        EntityAnnotator annotator(options);
      },
      Literal("Check failed: env->NewRandomAccessFile(filename, file).ok() file \"" + mini +
              "\": IO error: is not a regular file\n"));
}

}  // namespace
}  // namespace lumenta_vexil
