// Query scoring: normalisation and word split, the rule index, the scoring trace, template
// filling from annotation byte ranges, query sources and the sort order, as worked cases.

#include "annotation/messaging/query-scorer.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "util/testing/log_capture.h"

namespace lumenta_vexil {
namespace messaging {
namespace {

// Builds a rule from its query text, with one triggering_phrases entry per string in the order
// given. With no strings the rule has no phrases, so it can only score through terms or, for a GIF
// rule, through emotions.
QueryRule Rule(const std::string& query, std::vector<std::string> phrases = {},
               QueryRule::QueryType type = QueryRule::UNSPECIFIED_QUERY_TYPE) {
  QueryRule rule;
  rule.set_query(query);
  for (const std::string& phrase : phrases) rule.add_triggering_phrases()->set_phrase(phrase);
  rule.set_type(type);
  return rule;
}

// The same as Rule but with GIF_QUERY. A GIF rule's phrases count only when the normalised text
// matches a whole phrase, and an emotion whose gif_category equals the query text can raise it.
QueryRule GifRule(const std::string& query, std::vector<std::string> phrases = {}) {
  return Rule(query, std::move(phrases), QueryRule::GIF_QUERY);
}

// The rules keep their order. The rule numbers in the scorer's warnings are these positions,
// counted from 0.
QueryRuleSet Rules(std::vector<QueryRule> rules) {
  QueryRuleSet set;
  for (QueryRule& rule : rules) *set.add_rules() = std::move(rule);
  return set;
}

// A begin value that no case passes as a real range. The filler-range test uses other negative
// begins, -5 and the lowest int, so it does not collide with them.
const int kNoRange = -1000;

// An entity annotation wrapped as the engine wraps it. begin == kNoRange leaves the byte
// range unset.
PendrixAnnotation Entity(PendrixAnnotation::Type type, float score,
                         std::vector<std::string> collections, int begin = kNoRange,
                         int end = kNoRange) {
  PendrixAnnotation annotation;
  annotation.set_type(type);
  annotation.set_score(score);
  // The collections keep their order, and that order matters: the n-th distinct collection of one
  // annotation (from 0) weighs n less than the first, as "second collection of an annotation
  // weighs one less" shows.
  EntityAnnotation* entity = annotation.mutable_entity_annotation();
  for (const std::string& c : collections) entity->mutable_entity()->add_collections(c);
  // Without a begin the byte_range message stays unset. That is the "annotation without range"
  // case, where the empty filler drops every template that needs it.
  if (begin != kNoRange) {
    entity->mutable_byte_range()->set_begin(begin);
    entity->mutable_byte_range()->set_end(end);
  }
  return annotation;
}

PendrixAnnotation Emotion(const std::string& category, float score) {
  PendrixAnnotation annotation;
  annotation.set_type(PendrixAnnotation::EMOTION);
  annotation.set_score(score);
  // The scorer compares the category with a GIF rule's query text. The score is added to
  // gif_query_score, so with default params 0.4 gives 9.9.
  annotation.mutable_emotion_annotation()->set_gif_category(category);
  return annotation;
}

struct Expected {
  std::string query;
  float score;
  ScoredQuery::Source source;
  ScoredQuery::QueryType type;
  // The number of annotations copied into the query. Queries whose source is a triggering phrase
  // list none, even when a term also scored.
  int annotations;  // entries in field 6
};

void ExpectQueries(const ScoredQuerySet& got, const std::vector<Expected>& want) {
  // ASSERT rather than EXPECT, so that the loop below never indexes past the returned queries.
  // Position i must match, so the sort order is checked too.
  ASSERT_EQ(got.queries_size(), static_cast<int>(want.size()));
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    const ScoredQuery& q = got.queries(static_cast<int>(i));
    EXPECT_EQ(q.query(), want[i].query);
    // EXPECT_FLOAT_EQ allows a few units in the last place, so float sums such as 10.9f + 10.5f
    // compare equal whatever order they were added in.
    EXPECT_FLOAT_EQ(q.score(), want[i].score);
    EXPECT_EQ(q.source(), want[i].source);
    // The scorer leaves source unset rather than writing SOURCE_UNSPECIFIED: has_source is false
    // exactly for the LSTM, UNSPECIFIED and no-evidence cases that expect kUnset.
    EXPECT_EQ(q.has_source(), want[i].source != ScoredQuery::SOURCE_UNSPECIFIED);
    EXPECT_EQ(q.query_type(), want[i].type);
    EXPECT_EQ(q.annotations_size(), want[i].annotations);
  }
}

TEST(QueryTextNormalization, DeletesPunctuationCollapsesWhitespaceLowersAscii) {
  const struct {
    std::string in;
    std::string out;
  } kCases[] = {
      {"don't", "dont"},
      {"(ok)", "ok"},
      {"a-b", "ab"},
      {"What's up?", "whats up"},
      {"hi - there", "hi there"},
      {"[x]{y}.,?;:+=!\"z", "xyz"},
      {"  Hello,   World!  ", "hello world"},
      {"a \t\nb", "a\nb"},  // a run becomes its last character
      {std::string("a\0b", 3), "ab"},
      {"\xC3\x89T\xC3\xA9", "\xC3\x89t\xC3\xA9"},  // only ASCII letters change case
      {"$5 & #tag / 50%", "$5 & #tag / 50%"},
      {" \t\n", ""},
      {"", ""},
  };
  // Each case runs on its own input, so a failure names the exact string. The NUL case builds its
  // 3-byte string explicitly because a C string literal would stop at the NUL.
  for (const auto& c : kCases) {
    EXPECT_EQ(NormalizeQueryText(c.in), c.out) << "input: " << c.in;
  }
}

TEST(QueryTextNormalization, WordsAreCutAtEveryWhitespaceByte) {
  const struct {
    std::string in;
    std::vector<std::string> words;
  } kCases[] = {
      {"$Movie  times", {"$Movie", "times"}},
      {" a  b ", {"a", "b"}},
      {"a\tb c", {"a", "b", "c"}},
      {"a\nb\vc\fd\re", {"a", "b", "c", "d", "e"}},
      {"\r\nhungry\r\nlunch\t", {"hungry", "lunch"}},
      // Other bytes are parts of words: punctuation the normalisation keeps, emoji, NUL.
      {"hungry\xF0\x9F\x98\x8B a/b\xC2\xA0"
       "c",
       {"hungry\xF0\x9F\x98\x8B",
        "a/b\xC2\xA0"
        "c"}},
      {"", {}},
      {" \t\n\v\f\r", {}},
  };
  // The two blank cases give empty vectors: runs of whitespace, at either end or alone, never
  // produce an empty word.
  for (const auto& c : kCases) EXPECT_EQ(SplitQueryWords(c.in), c.words) << c.in;
}

// max_phrase_words counts the words of the phrase as written. "What's up?" has 2 words and "hi -
// there" has 3, because the lone "-" is a word until normalisation deletes it.
TEST(QueryRuleIndex, CountsPhraseWordsBeforeNormalization) {
  // With no rules, or with rules that have no phrases, the longest phrase has 0 words.
  EXPECT_EQ(QueryScorer(Rules({}), QueryScorerParams()).max_phrase_words(), 0);
  EXPECT_EQ(QueryScorer(Rules({Rule("no phrases")}), QueryScorerParams()).max_phrase_words(), 0);
  EXPECT_EQ(QueryScorer(Rules({Rule("q", {"What's up?"})}), QueryScorerParams()).max_phrase_words(),
            2);
  // "hi - there" matches as the two words "hi there" but counts three.
  QueryScorer scorer(Rules({Rule("q", {"hi - there", "ok"})}), QueryScorerParams());
  EXPECT_EQ(scorer.max_phrase_words(), 3);
  // "Hi there" normalises to "hi there", and "hi - there" normalises to the same two words. That
  // gives one match at the default phrase score of 11, a triggering-phrase source and no
  // annotations.
  ExpectQueries(scorer.GenerateQueries("Hi there", {}),
                {{"q", 11, ScoredQuery::SOURCE_TRIGGERING_PHRASE, ScoredQuery::TEXT_QUERY, 0}});
}

TEST(QueryRuleIndex, FirstRuleOfAQueryTextOwnsThePhrases) {
  // Both rules are scored, with the first rule's phrases; the second's only raise the count.
  QueryScorer scorer(Rules({Rule("weather", {"rain"}), Rule("weather", {"sunny day today"})}),
                     QueryScorerParams());
  // The second rule's three-word phrase still raises the count, although it is never matched.
  EXPECT_EQ(scorer.max_phrase_words(), 3);
  // Both "weather" rules read only the first rule's phrase set {"rain"}, so this text matches
  // neither.
  EXPECT_EQ(scorer.GenerateQueries("sunny day today", {}).queries_size(), 0);
  // "rain!" normalises to "rain" and both rules score 11 through the shared set. Each rule yields
  // its own query, so the same text appears twice.
  ExpectQueries(
      scorer.GenerateQueries("rain!", {}),
      {{"weather", 11, ScoredQuery::SOURCE_TRIGGERING_PHRASE, ScoredQuery::TEXT_QUERY, 0},
       {"weather", 11, ScoredQuery::SOURCE_TRIGGERING_PHRASE, ScoredQuery::TEXT_QUERY, 0}});
}

// Every later rule with phrases under a query text that an earlier rule with phrases holds is
// named in one WARNING record when the scorer is built: its phrases are never matched. Query
// texts are compared byte for byte, and a phrase without words still counts as a phrase.
TEST(QueryRuleIndex, WarnsOfEachRuleWhosePhrasesAreSetAside) {
  const struct {
    const char* name;
    std::vector<QueryRule> rules;
    std::vector<std::string> warnings;
  } kCases[] = {
      {"two rules with phrases",
       {Rule("restaurants near me", {"hungry"}), Rule("restaurants near me", {"j'ai faim"})},
       {"Query rule 1 (\"restaurants near me\") has triggering phrases, but rule 0 has the same "
        "query text and its phrases are the ones matched; rule 1's phrases are never matched (put "
        "every phrase in one rule)"}},
      {"only the first rule has phrases", {Rule("q", {"a"}), Rule("q"), Rule("q")}, {}},
      {"only a later rule has phrases", {Rule("q"), Rule("q", {"a"})}, {}},
      {"three rules with phrases, a GIF rule among them",
       {Rule("q", {"a"}), GifRule("q", {"b"}), Rule("q", {"c"})},
       {"Query rule 1 (\"q\") has triggering phrases, but rule 0 has the same query text and its "
        "phrases are the ones matched; rule 1's phrases are never matched (put every phrase in "
        "one rule)",
        "Query rule 2 (\"q\") has triggering phrases, but rule 0 has the same query text and its "
        "phrases are the ones matched; rule 2's phrases are never matched (put every phrase in "
        "one rule)"}},
      {"the phrases used are those of the first rule that has any",
       {Rule("q"), Rule("q", {"a"}), Rule("other", {"b"}), Rule("q", {"c"})},
       {"Query rule 3 (\"q\") has triggering phrases, but rule 1 has the same query text and its "
        "phrases are the ones matched; rule 3's phrases are never matched (put every phrase in "
        "one rule)"}},
      {"the query text is C-escaped",
       {Rule("caf\xC3\xA9 \"near\"\tme", {"a"}), Rule("caf\xC3\xA9 \"near\"\tme", {"b"})},
       {"Query rule 1 (\"caf\\303\\251 \\\"near\\\"\\tme\") has triggering phrases, but "
        "rule 0 has the same query text and its phrases are the ones matched; rule 1's phrases are "
        "never matched (put every phrase in one rule)"}},
      {"texts that differ in case or whitespace are other texts",
       {Rule("Weather", {"a"}), Rule("weather", {"b"}), Rule("weather ", {"c"})},
       {}},
      {"a phrase without words holds the query text all the same",
       {Rule("q", {"!!!"}), Rule("q", {"hi"})},
       {"Query rule 1 (\"q\") has triggering phrases, but rule 0 has the same query text and its "
        "phrases are the ones matched; rule 1's phrases are never matched (put every phrase in "
        "one rule)"}},
  };
  // Each case builds a scorer while a LogCapture records. Every record must be a WARN whose text
  // starts with the source file name; only the message part is collected for comparison.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    lumenta_test::LogCapture log;
    const QueryScorer scorer(Rules(c.rules), QueryScorerParams());
    std::vector<std::string> warnings;
    for (const auto& record : log.records()) {
      EXPECT_EQ(record.prio, ANDROID_LOG_WARN) << record.text;
      // rfind with start position 0 can only find the prefix, so this is a starts-with test.
      EXPECT_EQ(record.text.rfind("query-scorer.cc:", 0), 0u) << record.text;
      warnings.push_back(lumenta_test::LogCapture::Message(record));
    }
    // The collected messages must equal the expected list in order. An empty list means the build
    // logged nothing at all.
    EXPECT_EQ(warnings, c.warnings);
  }
}

TEST(QueryScoringTrace, WritesEachTermAndGifLine) {
  ChatDocument document;
  document.text = "who is ada lind";
  document.tokens = SplitQueryWords(document.text);
  // The terms are given directly with their weights. ScoreQueryCandidate reads document.terms and
  // never derives them from the annotations. The one emotion is what raises the GIF rule "happy".
  document.terms = {{"$actors", 10.9f}, {"$film_actors", 9.9f}};
  document.annotations = {Emotion("happy", 0.4f)};

  const struct {
    QueryRule rule;
    float score;
    bool phrase_match;
    std::string trace;
  } kCases[] = {
      {Rule("$actors movies"), 10.9f, false,
       "\nScoring: $actors movies"
       "\n\t\t Term:$actors hit: 1 term_score:10.9 -> 10.9"
       "\n\t\t Term:$film_actors hit: 0 term_score:9.9 -> 0"},
      // The query text's own case: "$Actors" is no hit for the term "$actors".
      {Rule("$Actors"), 0, false,
       "\nScoring: $Actors"
       "\n\t\t Term:$actors hit: 0 term_score:10.9 -> 0"
       "\n\t\t Term:$film_actors hit: 0 term_score:9.9 -> 0"},
      // Phrase matches write nothing of their own.
      {Rule("who", {"who is"}), 11, true,
       "\nScoring: who"
       "\n\t\t Term:$actors hit: 0 term_score:10.9 -> 0"
       "\n\t\t Term:$film_actors hit: 0 term_score:9.9 -> 0"},
      {GifRule("happy"), 9.9f, false, "\nScoring: happy\n\t\t GIF query:who is ada lind score:9.9"},
      {GifRule("sad", {"Who is Ada Lind?"}), 11, true,
       "\nScoring: sad\n\t\t GIF query:who is ada lind score:11"},
      // A GIF rule counts neither terms nor phrases inside a longer text.
      {GifRule("$actors", {"who is"}), 0, false, "\nScoring: $actors"},
  };
  // The scorer is built from every case's rule. ScoreQueryCandidate takes a rule's phrases from
  // the scorer's index under its query text, not from the rule passed in.
  std::vector<QueryRule> rules;
  for (const auto& c : kCases) rules.push_back(c.rule);
  const QueryScorer scorer(Rules(rules), QueryScorerParams());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rule.query());
    // phrase_match starts as the opposite of the expected value, so the check proves the method
    // writes the flag itself.
    bool phrase_match = !c.phrase_match;
    // The trace starts non-empty, so the comparison below proves the method appends rather than
    // replaces.
    std::string trace = "before";
    // Worked values from the cases: a term hit counts its weight once (10.9), a phrase match
    // counts 11, and a GIF emotion counts 9.5 + 0.4 = 9.9. The last case scores 0 and writes only
    // its header, since "who is" is not the whole text.
    EXPECT_FLOAT_EQ(scorer.ScoreQueryCandidate(document, c.rule, &phrase_match, &trace), c.score);
    EXPECT_EQ(phrase_match, c.phrase_match);
    EXPECT_EQ(trace, "before" + c.trace);
  }
}

TEST(QueryScoringTrace, ScoresWithThePhrasesOfTheScorersRules) {
  // The phrase set comes from the scorer's index under the rule's query text.
  QueryScorer scorer(Rules({Rule("greeting", {"hi"})}), QueryScorerParams());
  ChatDocument document;
  document.text = "hi hi hi";
  document.tokens = SplitQueryWords(document.text);
  bool phrase_match = false;
  std::string trace;
  // "hi hi hi" matches the phrase "hi" at three word positions without overlap: 3 × 11 = 33.
  EXPECT_FLOAT_EQ(scorer.ScoreQueryCandidate(document, Rule("greeting"), &phrase_match, &trace),
                  33);
  EXPECT_TRUE(phrase_match);
  // The document has no terms, so only the header is written, and a phrase match adds no line of
  // its own.
  EXPECT_EQ(trace, "\nScoring: greeting");
}

struct GenerateCase {
  const char* name;
  std::vector<QueryRule> rules;
  std::string text;
  std::vector<PendrixAnnotation> annotations;
  std::vector<Expected> want;
};

// Short names for the enum values that the cases below compare with.
const auto kText = ScoredQuery::TEXT_QUERY;
const auto kGif = ScoredQuery::GIF_QUERY;
const auto kUnset = ScoredQuery::SOURCE_UNSPECIFIED;
const auto kFromEntity = ScoredQuery::SOURCE_ENTITY;
const auto kFromPhrase = ScoredQuery::SOURCE_TRIGGERING_PHRASE;
const auto kFromRegexp = ScoredQuery::SOURCE_REGEXP;
const auto kFromEmotion = ScoredQuery::SOURCE_EMOTION;
const auto ENTITY = PendrixAnnotation::ENTITY;
const auto LSTM = PendrixAnnotation::LSTM;
const auto REGEXP = PendrixAnnotation::REGEXP;
const auto UNSPECIFIED = PendrixAnnotation::UNSPECIFIED;

TEST(GenerateQueries, WorkedCases) {
  // "Who is " takes bytes 0 to 6 and "Ada Lind" is the next 8 bytes. The "?" after it lies outside
  // every range used here.
  const std::string kWho = "Who is Ada Lind?";  // "Ada Lind" is [7, 15)
  // With default params a term weighs 10 + the annotation score minus the collection's distinct
  // index, and a phrase match weighs 11. So "phrase and term" scores 11 + 10.9 = 21.9, "two
  // annotations" scores 10.5 + 10.7 = 21.2, and "third collection" scores 10.9 - 2 = 8.9, under
  // the bar where 9.9 passes.
  const GenerateCase kCases[] = {
      {"no rules", {}, kWho, {Entity(ENTITY, 0.9f, {"actors"}, 7, 15)}, {}},
      {"entity fills the template",
       {Rule("$actors movies")},
       kWho,
       {Entity(ENTITY, 0.9f, {"actors"}, 7, 15)},
       {{"Ada Lind movies", 10.9f, kFromEntity, kText, 1}}},
      {"regular-expression annotation",
       {Rule("$actors movies")},
       kWho,
       {Entity(REGEXP, 0.9f, {"actors"}, 7, 15)},
       {{"Ada Lind movies", 10.9f, kFromRegexp, kText, 1}}},
      {"LSTM annotation leaves the source unset",
       {Rule("$actors movies")},
       kWho,
       {Entity(LSTM, 0.9f, {"actors"}, 7, 15)},
       {{"Ada Lind movies", 10.9f, kUnset, kText, 1}}},
      {"unspecified annotation leaves the source unset",
       {Rule("$actors movies")},
       kWho,
       {Entity(UNSPECIFIED, 0.9f, {"actors"}, 7, 15)},
       {{"Ada Lind movies", 10.9f, kUnset, kText, 1}}},
      {"first entity or regexp annotation used decides the source",
       {Rule("$a $b $c")},
       "x y z",
       {Entity(LSTM, 0.9f, {"a"}, 0, 1), Entity(REGEXP, 0.9f, {"b"}, 2, 3),
        Entity(ENTITY, 0.9f, {"c"}, 4, 5)},
       {{"x y z", 3 * 10.9f, kFromRegexp, kText, 3}}},
      {"phrase and term: phrase source, no annotations listed",
       {Rule("$actors movies", {"who is"})},
       kWho,
       {Entity(ENTITY, 0.9f, {"actors"}, 7, 15)},
       {{"Ada Lind movies", 21.9f, kFromPhrase, kText, 0}}},
      {"unfilled placeholder drops a matched rule",
       {Rule("$city weather", {"weather"})},
       "weather today?",
       {},
       {}},
      {"upper-case placeholder in the template is filled from its lower-case key",
       {Rule("$Actors movies", {"who"})},
       kWho,
       {Entity(ENTITY, 0.9f, {"actors"}, 7, 15)},
       {{"Ada Lind movies", 11, kFromPhrase, kText, 0}}},
      {"collection written in capitals: its term hits, its key never matches a template word",
       {Rule("$actors movies")},
       kWho,
       {Entity(ENTITY, 0.9f, {"Actors"}, 7, 15)},
       {}},
      {"collection and placeholder both in capitals: the term is lower-cased, the key not",
       {Rule("$Actors movies", {"who"})},
       kWho,
       {Entity(ENTITY, 0.9f, {"Actors"}, 7, 15)},
       {}},
      {"a placeholder runs to the next space: punctuation after it is part of its name",
       {Rule("$actors? movies", {"who"})},
       kWho,
       {Entity(ENTITY, 0.9f, {"actors"}, 7, 15)},
       {}},
      {"a collection name may hold digits, punctuation and bytes beyond ASCII",
       {Rule("$tv2.a\xC3\xA7\xC3\xA3o_x tonight")},
       kWho,
       {Entity(ENTITY, 0.9f, {"tv2.a\xC3\xA7\xC3\xA3o_x"}, 7, 15)},
       {{"Ada Lind tonight", 10.9f, kFromEntity, kText, 1}}},
      {"phrase repeated: every match counts",
       {Rule("hello", {"hi"})},
       "hi hi hi",
       {},
       {{"hello", 33, kFromPhrase, kText, 0}}},
      {"longest phrase first",
       {Rule("nyc", {"new", "new york"})},
       "new york",
       {},
       {{"nyc", 11, kFromPhrase, kText, 0}}},
      {"matches do not overlap",
       {Rule("q", {"a b", "b c"})},
       "a b c",
       {},
       {{"q", 11, kFromPhrase, kText, 0}}},
      {"no evidence: nothing", {Rule("q", {"hi"}), Rule("plain")}, "hello", {}, {}},
      {"two annotations of one collection: both terms, the higher fills",
       {Rule("$actors movies")},
       "Ada or Bo",
       {Entity(ENTITY, 0.5f, {"actors"}, 0, 3), Entity(ENTITY, 0.7f, {"actors"}, 7, 9)},
       {{"Bo movies", 21.2f, kFromEntity, kText, 1}}},
      {"an earlier holder's score refuses a later collection",
       {Rule("$a x"), Rule("$b y")},
       "p q",
       {Entity(ENTITY, 0.9f, {"a"}, 0, 1), Entity(ENTITY, 0.5f, {"a", "b"}, 2, 3)},
       {{"p x", 10.9f + 10.5f, kFromEntity, kText, 1}}},
      // An empty filler fills nothing, so no query reads as if its placeholder were absent.
      {"annotation without range: an empty filler drops the rule",
       {Rule("see $actors now"), Rule("$actors end"), Rule("who", {"who"})},
       kWho,
       {Entity(ENTITY, 0.9f, {"actors"})},
       {{"who", 11, kFromPhrase, kText, 0}}},
      {"empty range at the end of the text (a trailing space) drops the rule",
       {Rule("things to do in $regions"), Rule("weather in $regions")},
       "Is it raining in London? ",
       {Entity(LSTM, 0.9f, {"regions"}, 25, 25)},
       {}},
      {"filler empty after its clean-up drops the rule",
       {Rule("$x tickets")},
       "see ( [ ] ) \t\n now",
       {Entity(ENTITY, 0.9f, {"x"}, 4, 14)},
       {}},
      {"one empty filler drops the rule whatever the others fill",
       {Rule("$a and $b"), Rule("$a alone")},
       "Ada  Bo",
       {Entity(ENTITY, 0.9f, {"a"}, 0, 3), Entity(ENTITY, 0.9f, {"b"}, 3, 5)},
       {{"Ada alone", 10.9f, kFromEntity, kText, 1}}},
      {"dollar in a filler drops the rule",
       {Rule("$price deal")},
       "it costs $5 ok",
       {Entity(ENTITY, 0.9f, {"price"}, 9, 11)},
       {}},
      {"dollar inside a filler word drops the rule",
       {Rule("$artists tickets")},
       "Ke$ha Records tour",
       {Entity(ENTITY, 0.9f, {"artists"}, 0, 13)},
       {}},
      {"dollar inside a template word drops the rule, phrases matched or not",
       {Rule("prices in US$", {"prices"}), Rule("prices in US", {"prices"})},
       "Prices?",
       {},
       {{"prices in us", 11, kFromPhrase, kText, 0}}},  // templates are lower-cased
      {"placeholder named twice",
       {Rule("$actors and $actors")},
       kWho,
       {Entity(ENTITY, 0.9f, {"actors"}, 7, 10)},
       {{"Ada and Ada", 10.9f, kFromEntity, kText, 2}}},
      {"score 0 annotation: terms but no filling",
       {Rule("$actors movies"), Rule("movies", {"lind"})},
       kWho,
       {Entity(ENTITY, 0, {"actors"}, 7, 15)},
       {{"movies", 11, kFromPhrase, kText, 0}}},
      {"filler loses brackets and extra whitespace, keeps other punctuation and case",
       {Rule("$x")},
       "see ( Ada-Lind!   Jr ) now",
       {Entity(ENTITY, 0.9f, {"x"}, 4, 22)},
       {{"Ada-Lind! Jr", 10.9f, kFromEntity, kText, 1}}},
      {"second collection of an annotation weighs one less",
       {Rule("$film_actors")},
       "Ada",
       {Entity(ENTITY, 0.9f, {"actors", "film_actors"}, 0, 3)},
       {{"Ada", 9.9f, kFromEntity, kText, 1}}},
      // The repeated name adds no term, but its second look-up sets best to the annotation's
      // own score, so the next collection's key is refused.
      {"repeated collection name refuses the next key",
       {Rule("$film_actors")},
       "Ada",
       {Entity(ENTITY, 0.9f, {"actors", "actors", "film_actors"}, 0, 3)},
       {}},
      {"third collection falls below the bar",
       {Rule("$c")},
       "Ada",
       {Entity(ENTITY, 0.9f, {"a", "b", "c"}, 0, 3)},
       {}},
      {"GIF rule from an emotion",
       {GifRule("happy")},
       "yay",
       {Emotion("happy", 0.4f)},
       {{"happy", 9.9f, kFromEmotion, kGif, 0}}},
      {"GIF rule from the whole text",
       {GifRule("lol", {"haha"})},
       "Haha!",
       {},
       {{"lol", 11, kFromPhrase, kGif, 0}}},
      {"GIF rule ignores phrases inside a longer text",
       {GifRule("lol", {"haha"})},
       "haha so funny",
       {},
       {}},
      {"GIF rule ignores emotions of other categories and other kinds",
       {GifRule("happy")},
       "yay",
       {Emotion("sad", 0.9f), Entity(ENTITY, 0.9f, {"happy"}, 0, 3)},
       {}},
      {"GIF rule takes the first matching emotion",
       {GifRule("happy")},
       "yay",
       {Emotion("happy", -0.5f), Emotion("happy", 0.9f)},
       {}},
  };
  // Filling works per key "$" + collection name, as written. An annotation fills a key only if its
  // score is above the best seen so far within that annotation. That best starts at 0 and takes
  // the score of each collection already holding a key. So a score of 0 never fills, and 0.5 after
  // an earlier 0.9 holder of "$a" also refuses "$b".
  for (const GenerateCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh scorer, so a case's rules are indexed alone, for example for which
    // rule owns a query text's phrases.
    QueryScorer scorer(Rules(c.rules), QueryScorerParams());
    ExpectQueries(scorer.GenerateQueries(c.text, c.annotations), c.want);
  }
}

TEST(GenerateQueries, FillerRangesAreClampedToTheText) {
  // Bytes 7 to 11 hold "Paris", and byte 6 is the space before it.
  const std::string text = "fly to Paris";  // 12 bytes
  const struct {
    int begin, end;
    const char* query;  // nullptr: the empty filler drops the rule
  } kCases[] = {
      {7, 12, "Paris trip"},
      {7, 500, "Paris trip"},  // end past the text: to the end
      {7, 3, "Paris trip"},    // end before begin: to the end
      {12, 12, nullptr},       // empty at the very end
      {6, 7, nullptr},         // only a space
      {13, 20, nullptr},       // begins past the text: empty
      {2147483647, 2147483647, nullptr},
      {-5, 3, nullptr},  // negative begin counts as past the text
      {-2147483647 - 1, 2147483647, nullptr},
  };
  // The one rule needs "$city". Each case below either fills it or leaves the filler empty, which
  // drops the rule and gives no query.
  QueryScorer scorer(Rules({Rule("$city trip")}), QueryScorerParams());
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.begin << ", " << c.end);
    const ScoredQuerySet got =
        scorer.GenerateQueries(text, {Entity(ENTITY, 0.9f, {"city"}, c.begin, c.end)});
    if (c.query == nullptr) {
      EXPECT_EQ(got.queries_size(), 0);
      continue;
    }
    // An end past the text or before begin reads to the text's end. A begin at or past the end, or
    // a negative begin, gives an empty filler. [6,7) holds only the space, which trimming removes.
    ASSERT_EQ(got.queries_size(), 1);
    EXPECT_EQ(got.queries(0).query(), c.query);
  }
}

// One line per query: text, score, source and type, in the order given.
std::string Dump(const ScoredQuerySet& set) {
  // std::to_string writes floats with six decimals, and the enums as their numbers. In the
  // expectations below, source 2 is a triggering phrase and types 1 and 2 are text and GIF
  // queries, as kFromPhrase, kText and kGif show elsewhere.
  std::string out;
  for (const ScoredQuery& q : set.queries()) {
    out += q.query() + " | " + std::to_string(q.score()) + " | " + std::to_string(q.source()) +
           " | " + std::to_string(q.query_type()) + "\n";
  }
  return out;
}

// Texts that differ only in the kind of whitespace between their words give the same queries:
// every whitespace byte cuts words, in the text, in the phrases and in the templates alike.
TEST(GenerateQueries, EveryKindOfWhitespaceCutsWordsAlike) {
  // The phrases and template contain tabs, a newline and CR LF. They must match words cut at any
  // whitespace, and the filled template "weather\tin\n$cities" comes out with single spaces.
  const QueryScorer scorer(
      Rules({Rule("restaurants near me", {"hungry"}), Rule("lunch deals", {"lunch\ttoday"}),
             GifRule("lol", {"ha\nha"}), Rule("weather\tin\n$cities", {"weather"}),
             Rule("recipes", {"so\r\nhungry"})}),
      QueryScorerParams());
  // "_" stands for the whitespace between words; each case holds one query at most per score,
  // so the order is fixed.
  const struct {
    std::string text;
    std::string want;  // with single spaces
  } kCases[] = {
      {"I'm hungry_Lunch?", "restaurants near me | 11.000000 | 2 | 1\n"},
      {"_Lunch_today?_", "lunch deals | 11.000000 | 2 | 1\n"},
      {"Ha_ha!", "lol | 11.000000 | 2 | 2\n"},
      {"so_hungry_so_hungry_hungry",
       "restaurants near me | 33.000000 | 2 | 1\nrecipes | 22.000000 | 2 | 1\n"},
      {"Weather_in_Paris?", "weather in Paris | 21.400000 | 2 | 1\n"},
  };
  // Some gaps are runs of several bytes, so both single whitespace bytes and mixed runs are
  // checked against every text.
  const char* const kBreaks[] = {" ", "\t", "\n", "\v", "\f", "\r", "\r\n", " \n\t "};
  for (const auto& c : kCases) {
    for (const char* const gap : kBreaks) {
      std::string text = c.text;
      // After each replacement the search resumes past the inserted gap. The gaps hold no "_", so
      // every placeholder is replaced exactly once.
      for (size_t at = text.find('_'); at != std::string::npos; at = text.find('_', at)) {
        text.replace(at, 1, gap);
        at += strlen(gap);
      }
      SCOPED_TRACE(testing::Message() << "text: " << text);
      std::vector<PendrixAnnotation> annotations;
      // The Paris annotation is placed in the rewritten text, because gaps of different widths
      // shift its byte offset. Its 0.4 gives 10 + 0.4 + 11 = 21.4 for the weather rule.
      const size_t paris = text.find("Paris");
      if (paris != std::string::npos) {
        annotations.push_back(
            Entity(ENTITY, 0.4f, {"cities"}, static_cast<int>(paris), static_cast<int>(paris + 5)));
      }
      // "so_hungry_so_hungry_hungry" scores two sets independently: "hungry" matches three times
      // (33) and "so hungry" matches twice (22). Each set scans the words on its own.
      EXPECT_EQ(Dump(scorer.GenerateQueries(text, annotations)), c.want);
    }
  }
}

// A phrase is found only as whole words: a character against it that is not whitespace (an
// emoji, a slash; a dash, which normalisation deletes) makes one word of both.
TEST(GenerateQueries, PhrasesAreFoundAsWholeWordsOnly) {
  // One rule with the phrase "hungry". Each case differs only in what touches that word.
  const QueryScorer scorer(Rules({Rule("restaurants near me", {"hungry"})}), QueryScorerParams());
  const struct {
    const char* text;
    bool found;
  } kCases[] = {
      {"hungry", true},
      {"so hungry \xF0\x9F\x98\x8B", true},
      {"so hungry\xF0\x9F\x98\x8B", false},
      {"hungry/thirsty", false},
      {"hungry - thirsty", true},
      {"hungry-ish", false},  // "hungryish"
      {"(hungry)", true},     // deleted punctuation leaves the word whole
      {"hungry!!", true},
  };
  for (const auto& c : kCases) {
    // Expected results: "hungry-ish" normalises to "hungryish", one word that is not "hungry". The
    // slash and the emoji survive normalisation and join the word, while brackets and "!" are
    // deleted.
    EXPECT_EQ(scorer.GenerateQueries(c.text, {}).queries_size(), c.found ? 1 : 0) << c.text;
  }
}

// A phrase with no words once normalised ("!!!", "", "  ") matches nothing, and a text with
// no words (blank, or punctuation only) matches no phrase: neither the plain scoring of one
// rule nor GenerateQueries fires a rule on them, GIF rules (whose phrase must be the whole
// text) included. Phrases with words beside them match as before.
TEST(GenerateQueries, TextsAndPhrasesWithoutWordsMatchNothing) {
  // Every rule has at least one phrase that normalises to no words. "ok" and "thanks" each also
  // carry one phrase with words, which the three checks at the end exercise.
  const std::vector<QueryRule> rules = {
      GifRule("lol", {"!!!"}),   GifRule("meh", {"..."}),          GifRule("blank", {""}),
      GifRule("spaces", {"  "}), GifRule("ok", {"?!", "OK!"}),     Rule("help", {"?"}),
      Rule("dots", {"...", ""}), Rule("thanks", {"\t", "thanks"}),
  };
  const QueryScorer scorer(Rules(rules), QueryScorerParams());
  // Each text normalises to the empty string: the brackets, punctuation, whitespace and the single
  // NUL byte are all deleted or trimmed.
  const std::string kTexts[] = {
      "", "   ", "\n", "?", "-", "\"\"", "!!!", "...", "( ) \t", "\r\n?!", std::string("\0", 1)};
  for (const std::string& text : kTexts) {
    SCOPED_TRACE(testing::Message() << "text: \"" << text << "\"");
    EXPECT_EQ(Dump(scorer.GenerateQueries(text, {})), "");
    ChatDocument document;
    document.text = NormalizeQueryText(text);
    document.tokens = SplitQueryWords(document.text);
    for (const QueryRule& rule : rules) {
      // Starting at true shows that the plain scoring clears the flag when no phrase decides the
      // score.
      bool phrase_match = true;
      std::string trace;
      EXPECT_EQ(scorer.ScoreQueryCandidate(document, rule, &phrase_match, &trace), 0)
          << rule.query();
      EXPECT_FALSE(phrase_match) << rule.query();
    }
  }
  // "Ok!" normalises to "ok", the whole text, so the GIF rule "ok" fires through its phrase "OK!":
  // score 11, type 2.
  EXPECT_EQ(Dump(scorer.GenerateQueries("Ok!", {})), "ok | 11.000000 | 2 | 2\n");
  // Only the word "thanks" survives normalisation, and the phrase "\t" beside it adds nothing.
  EXPECT_EQ(Dump(scorer.GenerateQueries("... thanks? !!!", {})), "thanks | 11.000000 | 2 | 1\n");
  // The text normalises to "lol", but the GIF rule named "lol" has only the wordless phrase "!!!",
  // and no rule has "lol" among its phrases.
  EXPECT_EQ(Dump(scorer.GenerateQueries("lol ...", {})), "");
}

TEST(GenerateQueries, ConstantsComeFromTheParams) {
  QueryScorerParams params;
  params.set_min_query_score(0);  // a rule with no evidence now passes
  params.set_collection_term_score(1);
  params.set_triggering_phrase_score(2);
  params.set_gif_query_score(3);
  // The expected results follow from these params: happy is 3 + 0.25 = 3.25; "X more" is 1 + 0.5 =
  // 1.5, filled with the text's "X" in its own case; plain is 0 and passes the bar of 0; "X" is 2
  // + 1.5 = 3.5 and sorts last as a phrase query.
  QueryScorer scorer(Rules({Rule("plain"), Rule("$x", {"hey"}), GifRule("happy"), Rule("$x more")}),
                     params);
  ExpectQueries(
      scorer.GenerateQueries("hey X", {Entity(ENTITY, 0.5f, {"x"}, 4, 5), Emotion("happy", 0.25f)}),
      {{"happy", 3.25f, kFromEmotion, kGif, 0},
       {"X more", 1.5f, kFromEntity, kText, 1},
       {"plain", 0, ScoredQuery::SOURCE_RULE_TEXT, kText, 0},
       {"X", 3.5f, kFromPhrase, kText, 0}});

  // The bar itself passes.
  params.set_min_query_score(1.5f);
  // A bar of 1.5: "X more" scores exactly 1.5 and is kept, so the comparison includes the bar.
  // "plain" scores 0 and is dropped.
  QueryScorer at_bar(Rules({Rule("$x more"), Rule("plain")}), params);
  ExpectQueries(at_bar.GenerateQueries("X", {Entity(ENTITY, 0.5f, {"x"}, 0, 1)}),
                {{"X more", 1.5f, kFromEntity, kText, 1}});
}

// Sums of finite scores beyond the float range saturate at the largest float of its sign:
// terms, phrase matches and GIF scores at the edge of the range never make a query's score
// infinite (nor, added to one of the other sign, NaN).
TEST(GenerateQueries, ScoresBeyondTheFloatRangeSaturate) {
  const float kMax = std::numeric_limits<float>::max();
  QueryScorerParams params;
  params.set_min_query_score(0);
  params.set_triggering_phrase_score(kMax);
  params.set_gif_query_score(kMax);
  const QueryScorer scorer(Rules({Rule("recipe for $food"), Rule("lunch deals", {"lunch"}),
                                  GifRule("yum"), Rule("$food and $drink")}),
                           params);
  // The last rule adds up $food terms of kMax and kMax, then $drink terms of 10.5 and 10 - kMax,
  // which is -kMax. "sushi" fills $food first and "tea" fills $drink, since -kMax is not above
  // 0.5.
  const ScoredQuerySet got = scorer.GenerateQueries(
      "sushi tacos ramen tea lunch, lunch",
      {Entity(ENTITY, kMax, {"food"}, 0, 5), Entity(ENTITY, kMax, {"food"}, 6, 11),
       Entity(ENTITY, 0.5f, {"drink"}, 18, 21), Entity(ENTITY, -kMax, {"drink"}, 12, 17),
       Emotion("yum", kMax)});
  // The map is keyed by query text, so the check does not depend on the sort order.
  std::map<std::string, float> scores;
  for (const ScoredQuery& q : got.queries()) scores[q.query()] = q.score();
  // The last: added in term order, kMax + kMax saturates, 10.5 changes nothing, and -kMax
  // takes it to 0 (without saturating, inf - kMax would stay inf).
  const std::map<std::string, float> want = {
      {"yum", kMax}, {"recipe for sushi", kMax}, {"lunch deals", kMax}, {"sushi and tea", 0}};
  EXPECT_EQ(scores, want);
}

TEST(GenerateQueries, FilledQueryKeepsTheDebugTrace) {
  QueryScorer scorer(Rules({Rule("$actors movies")}), QueryScorerParams());
  const ScoredQuerySet got =
      scorer.GenerateQueries("Ada", {Entity(ENTITY, 0.9f, {"actors"}, 0, 3)});
  ASSERT_EQ(got.queries_size(), 1);
  EXPECT_EQ(got.queries(0).debug_info(),
            "\nScoring: $actors movies\n\t\t Term:$actors hit: 1 term_score:10.9 -> 10.9");
  // The attached annotation still carries the byte range it was given.
  EXPECT_EQ(got.queries(0).annotations(0).entity_annotation().byte_range().end(), 3);
}

// GenerateQueries scans the text once for the phrases of all rules; ScoreQueryCandidate
// scans it per rule. Over random rule sets and texts both give the same scores, flags and
// traces.
TEST(GenerateQueries, AgreesWithScoringEachRuleAlone) {
  const char* const kWords[] = {"a", "b", "new", "york", "hi", "Hi!", "(a)", "b-"};
  // A fixed seed makes every run produce the same 200 rounds, so a failure can be reproduced from
  // its text.
  unsigned seed = 7;
  // next(n) returns a value in [0, n), taken from the high bits of each new state.
  auto next = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) % n);
  };
  // words(most) joins 0 to most words. "Hi!", "(a)" and "b-" change under normalisation, so
  // phrases and the text meet them in both forms.
  auto words = [&](int most) {
    std::string out;
    for (int w = next(most + 1); w > 0; --w)
      out += std::string(out.empty() ? "" : " ") + kWords[next(8)];
    return out;
  };
  QueryScorerParams params;
  // A bar of -infinity, together with a filler that always exists ("x" at [0,1), score 0.5 > 0),
  // makes every rule yield exactly one query. The two sides can then be compared one for one.
  params.set_min_query_score(-std::numeric_limits<float>::infinity());
  for (int round = 0; round < 200; ++round) {
    std::vector<QueryRule> rules;
    for (int r = 0, count = next(12); r < count; ++r) {
      std::vector<std::string> phrases;
      for (int p = next(4); p > 0; --p) phrases.push_back(words(3));
      // Some rules share a query text, so that the first one's phrases serve both.
      const std::string query = "q" + std::to_string(next(8)) + (next(2) ? " $x" : "");
      rules.push_back(
          Rule(query, phrases, next(10) == 0 ? QueryRule::GIF_QUERY : QueryRule::TEXT_QUERY));
    }
    // The text always begins with "x ", so the annotation's range [0,1) covers "x".
    const std::string text = "x " + words(16);
    const std::vector<PendrixAnnotation> annotations = {Entity(ENTITY, 0.5f, {"x"}, 0, 1)};
    const QueryScorer scorer(Rules(rules), params);
    const ScoredQuerySet got = scorer.GenerateQueries(text, annotations);

    ChatDocument document;
    document.text = NormalizeQueryText(text);
    document.tokens = SplitQueryWords(document.text);
    // The weight is written out by hand: 10 + 0.5, the default term score plus the annotation
    // score.
    document.terms = {{"$x", 10.5f}};
    document.annotations = annotations;
    std::vector<std::string> expected;
    for (const QueryRule& rule : rules) {
      bool phrase_match = false;
      std::string trace;
      const float score = scorer.ScoreQueryCandidate(document, rule, &phrase_match, &trace);
      expected.push_back(rule.query() + "|" + std::to_string(score) + "|" +
                         std::to_string(phrase_match) + "|" + trace);
    }
    std::vector<std::string> actual;
    for (const ScoredQuery& q : got.queries()) {
      std::string query = q.query();
      // The filled query ends in " x". Putting back " $x" makes it equal to the rule's query text
      // as ScoreQueryCandidate writes it.
      if (query.size() > 2 && query.compare(query.size() - 2, 2, " x") == 0) {
        query.replace(query.size() - 2, 2, " $x");
      }
      actual.push_back(query + "|" + std::to_string(q.score()) + "|" +
                       std::to_string(q.source() == ScoredQuery::SOURCE_TRIGGERING_PHRASE) + "|" +
                       q.debug_info());
    }
    // Both lists are sorted because GenerateQueries returns its own order. The comparison is then
    // of the two multisets.
    std::sort(expected.begin(), expected.end());
    std::sort(actual.begin(), actual.end());
    ASSERT_EQ(actual, expected) << "text: " << text;
  }
}

// GenerateQueries scores only the rules that can gain something and reads its indexes;
// ScoreQueryCandidate scores one rule the plain way. Over random rule sets, texts and
// annotations (term weights that are NaN or infinite, bars at, below and above 0, GIF rules
// with emotions and whole-text phrases, long phrases, repeated and unfilled placeholders)
// GenerateQueries returns exactly the queries of scoring every rule the plain way, in the
// same order, with the same score bits and traces.
TEST(GenerateQueries, ScoresOnlyRulesWithEvidenceAndAgreesWithThePlainWay) {
  // "c\td" holds a tab, so it yields two words, and "x" can repeat the term word inside the text.
  const char* const kWords[] = {"a", "b", "new", "york", "hi", "Hi!", "(a)", "b-", "c\td", "x"};
  const float kInf = std::numeric_limits<float>::infinity();
  const float kNan = std::numeric_limits<float>::quiet_NaN();
  // The scores include NaN, both infinities, -0.0 and values large enough to swamp the constants,
  // so score bits must survive every path the same way.
  const float kScores[] = {0.5f, 0.9f, 0, -0.0f, -20, 1e8f, -1e8f, kNan, kInf, -kInf, 3, 1e30f};
  const float kBars[] = {9.2f, 9.2f, 9.2f, 0, -1, kNan, 20, -kInf, 1e-30f};
  const float kTermScores[] = {10, 10, 0, -0.0f, -10};
  const float kPhraseScores[] = {11, 11, 0, -0.0f, -3, kInf};
  // " $X" tests lower-casing of the template. " $z" is never annotated, so it stays unfilled. " $x
  // $x" repeats a placeholder, and " $x $y" needs two keys.
  const char* const kPlaceholders[] = {"", "", " $x", " $y", " $X", " $x $x", " $z", " $x $y"};
  unsigned seed = 19;
  auto next = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) % n);
  };
  auto words = [&](int most) {
    std::string out;
    for (int w = next(most + 1); w > 0; --w)
      out += std::string(out.empty() ? "" : " ") + kWords[next(10)];
    return out;
  };
  for (int round = 0; round < 2000; ++round) {
    QueryScorerParams params;
    params.set_min_query_score(kBars[next(9)]);
    params.set_collection_term_score(kTermScores[next(5)]);
    params.set_triggering_phrase_score(kPhraseScores[next(6)]);
    params.set_gif_query_score(next(2) ? 9.5f : -1.0f);
    std::vector<QueryRule> rules;
    for (int r = 0, count = next(16); r < count; ++r) {
      std::vector<std::string> phrases;
      for (int p = next(4); p > 0; --p) {
        // About one phrase in 20 is "!", which has no words. About one in eight may run to 12
        // words, longer than any slow path might expect.
        phrases.push_back(next(20) == 0 ? "!" : words(next(8) == 0 ? 12 : 3));
      }
      const std::string query = "q" + std::to_string(next(8)) + kPlaceholders[next(8)];
      rules.push_back(
          Rule(query, phrases, next(5) == 0 ? QueryRule::GIF_QUERY : QueryRule::TEXT_QUERY));
    }
    // Now and then a text that normalises to nothing, which no phrase matches.
    const std::string text = next(12) == 0 ? "(?)" : "x " + words(next(4) == 0 ? 40 : 12);
    std::vector<PendrixAnnotation> annotations;
    const char* const kCollections[] = {"x", "y", "X", "w"};
    for (int a = next(6); a > 0; --a) {
      if (next(4) == 0) {
        // An emotion names "q0" to "q8". Only GIF rules with that exact query text take it, and
        // "q8" matches no rule.
        annotations.push_back(Emotion("q" + std::to_string(next(9)), kScores[next(12)]));
        continue;
      }
      std::vector<std::string> collections;
      for (int c = 1 + next(3); c > 0; --c) collections.push_back(kCollections[next(4)]);
      annotations.push_back(
          Entity(next(2) ? ENTITY : REGEXP, kScores[next(12)], collections, 0, 1 + next(3)));
    }
    const QueryScorer scorer(Rules(rules), params);
    const ScoredQuerySet got = scorer.GenerateQueries(text, annotations);

    // Every rule scored the plain way; the keys a placeholder can be filled from.
    ChatDocument document;
    document.text = NormalizeQueryText(text);
    document.tokens = SplitQueryWords(document.text);
    // The same terms as GenerateQueries is expected to build: per annotation, each distinct
    // collection, lower-cased, weighs term score plus annotation score minus its distinct index.
    // The sum is formed first and then k subtracted, so the bits match.
    for (const PendrixAnnotation& annotation : annotations) {
      if (annotation.type() == PendrixAnnotation::EMOTION) continue;
      std::vector<std::string> seen;
      float k = 0;
      for (const std::string& c : annotation.entity_annotation().entity().collections()) {
        if (std::find(seen.begin(), seen.end(), c) != seen.end()) continue;
        seen.push_back(c);
        std::string term = "$" + c;
        for (char& ch : term) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        document.terms.push_back({term, (params.collection_term_score() + annotation.score()) - k});
        k += 1;
      }
    }
    document.annotations = annotations;
    // Per key, the score of the annotation that fills it and whether its filler is empty
    // once brackets and whitespace are gone.
    std::map<std::string, std::pair<float, bool>> filled;
    for (const PendrixAnnotation& annotation : annotations) {
      if (annotation.type() == PendrixAnnotation::EMOTION) continue;
      // Every range begins at 0, so the filler is a prefix. Only whether it is empty once
      // brackets, spaces and tabs are removed matters here.
      std::string filler = text.substr(0, annotation.entity_annotation().byte_range().end());
      filler.erase(std::remove_if(filler.begin(), filler.end(),
                                  [](char ch) { return strchr("()[]{} \t", ch) != nullptr; }),
                   filler.end());
      // best resets per annotation and carries across its collections. A key is overwritten only
      // by a higher score, and a NaN or non-positive score never fills, since the comparison is
      // false.
      float best = 0;
      for (const std::string& c : annotation.entity_annotation().entity().collections()) {
        // The keys are "$" + collection as written, not lower-cased, so the collections "X" and
        // "x" fill different keys.
        if (filled.count("$" + c) != 0) best = filled["$" + c].first;
        if (annotation.score() > best) filled["$" + c] = {annotation.score(), filler.empty()};
      }
    }
    ScoredQuerySet want;
    for (const QueryRule& rule : rules) {
      bool phrase_match = false;
      std::string trace;
      const float score = scorer.ScoreQueryCandidate(document, rule, &phrase_match, &trace);
      // Comparisons with NaN are false, so a NaN score, or any score against a NaN bar, is kept
      // rather than dropped.
      if (score < params.min_query_score()) continue;
      std::string lowered = rule.query();
      for (char& ch : lowered) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
      bool complete = true;
      // Placeholders are matched after lower-casing, so "$X" needs the key "$x". The split never
      // yields an empty word, so word[0] is always valid.
      for (const std::string& word : SplitQueryWords(lowered)) {
        if (word[0] == '$' && (filled.count(word) == 0 || filled[word].second)) complete = false;
      }
      if (!complete) continue;
      ScoredQuery* q = want.add_queries();
      q->set_score(score);
      q->set_debug_info(trace);
      if (phrase_match) q->set_source(ScoredQuery::SOURCE_TRIGGERING_PHRASE);
    }
    // The repeated field's element pointers are sorted in place, so the expected list has the
    // order CompareScoredQueries gives.
    std::sort(want.mutable_queries()->pointer_begin(), want.mutable_queries()->pointer_end(),
              CompareScoredQueries);

    ASSERT_EQ(got.queries_size(), want.queries_size()) << "round " << round << ", text: " << text;
    for (int i = 0; i < got.queries_size(); ++i) {
      const ScoredQuery& g = got.queries(i);
      const ScoredQuery& w = want.queries(i);
      const float gs = g.score(), ws = w.score();
      // The score bits are compared, because NaN never equals itself and 0 equals -0.0 under ==.
      EXPECT_EQ(memcmp(&gs, &ws, sizeof(gs)), 0) << "round " << round << ": " << gs << " vs " << ws;
      EXPECT_EQ(g.debug_info(), w.debug_info()) << "round " << round;
      EXPECT_EQ(g.source() == ScoredQuery::SOURCE_TRIGGERING_PHRASE,
                w.source() == ScoredQuery::SOURCE_TRIGGERING_PHRASE)
          << "round " << round;
    }
  }
}

// Source is set only when it is not unspecified, so has_source matches what the scorer writes.
ScoredQuery Query(const std::string& name, float score, ScoredQuery::Source source) {
  ScoredQuery q;
  q.set_query(name);
  q.set_score(score);
  if (source != kUnset) q.set_source(source);
  return q;
}

TEST(QuerySortOrder, PhraseQueriesLastThenHigherScoreFirstNanLast) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    ScoredQuery a, b;
    bool a_first, b_first;
  } kCases[] = {
      {Query("a", 1, kFromEntity), Query("b", 50, kFromPhrase), true, false},
      {Query("a", 1, kUnset), Query("b", 2, kFromEmotion), false, true},
      {Query("a", 3, kFromPhrase), Query("b", 2, kFromPhrase), true, false},
      {Query("a", 2, kFromEntity), Query("b", 2, kFromRegexp), false, false},
      {Query("a", 0.0f, kFromEntity), Query("b", -0.0f, kFromEntity), false, false},
      {Query("a", -inf, kFromEntity), Query("b", nan, kFromEntity), true, false},
      {Query("a", nan, kFromEntity), Query("b", nan, kFromEntity), false, false},
      {Query("a", nan, kFromEntity), Query("b", 1, kFromPhrase), true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.a.query() + " " + c.b.query() + " " + std::to_string(c.a.score()) + " " +
                 std::to_string(c.b.score()));
    // Both directions are checked. When both are false, the two queries are equivalent: equal
    // scores, 0 against -0.0, or two NaNs.
    EXPECT_EQ(CompareScoredQueries(&c.a, &c.b), c.a_first);
    EXPECT_EQ(CompareScoredQueries(&c.b, &c.a), c.b_first);
  }
}

TEST(QuerySortOrder, SortedResultPutsNanScoresAfterNumbers) {
  // An emotion score of NaN gives a NaN query score, which passes the bar.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<QueryRule> rules;
  std::vector<PendrixAnnotation> annotations;
  // Rule and emotion i share the name "g<i>". Every third score (i = 0, 3, …, 39) is NaN, and the
  // others give 9.5 + i, all above the bar.
  for (int i = 0; i < 40; ++i) {
    const std::string name = "g" + std::to_string(i);
    rules.push_back(GifRule(name));
    annotations.push_back(Emotion(name, i % 3 == 0 ? nan : static_cast<float>(i)));
  }
  rules.push_back(Rule("phrase", {"hey"}));
  QueryScorer scorer(Rules(rules), QueryScorerParams());
  const ScoredQuerySet got = scorer.GenerateQueries("hey", annotations);
  // All 40 GIF rules pass, NaN ones included, and the phrase rule makes 41. Being the only phrase
  // query, it must come last.
  ASSERT_EQ(got.queries_size(), 41);
  EXPECT_EQ(got.queries(40).query(), "phrase");
  bool seen_nan = false;
  // Once a NaN appears, no number may follow, and the numbers before it must not increase.
  for (int i = 0; i < 40; ++i) {
    const float score = got.queries(i).score();
    if (isnan(score)) {
      seen_nan = true;
    } else {
      EXPECT_FALSE(seen_nan) << "number after NaN at " << i;
      if (i > 0) {
        EXPECT_GE(got.queries(i - 1).score(), score);
      }
    }
  }
  EXPECT_TRUE(seen_nan);
}

}  // namespace
}  // namespace messaging
}  // namespace lumenta_vexil
