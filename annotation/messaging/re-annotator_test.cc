// Regular-expression annotators: match positions and word ranges, case-insensitive flight
// numbers that keep the text's own letters, URL ends, and the search over a range of a text.

#include "annotation/messaging/re-annotator.h"

#include <string.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace lumenta_vexil {
namespace {

struct Found {
  std::string text;
  int begin, end;              // byte range
  int token_begin, token_end;  // word range
};

void ExpectAnnotations(const std::vector<EntityAnnotation>& got, const std::vector<Found>& want,
                       const std::string& collection, float score) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    const EntityAnnotation& a = got[i];
    EXPECT_EQ(a.text(), want[i].text);
    EXPECT_EQ(a.byte_range().begin(), want[i].begin);
    EXPECT_EQ(a.byte_range().end(), want[i].end);
    EXPECT_EQ(a.token_range().begin(), want[i].token_begin);
    EXPECT_EQ(a.token_range().end(), want[i].token_end);
    ASSERT_EQ(a.entity().collections_size(), 1);
    EXPECT_EQ(a.entity().collections(0), collection);
    EXPECT_FALSE(a.entity().has_id());
    EXPECT_FALSE(a.entity().has_name());
    EXPECT_EQ(a.score(), score);
    EXPECT_FALSE(a.has_model_slice_name());
    EXPECT_FALSE(a.has_model_slice_path());
  }
}

TEST(RegexpPatterns, AreTheirExactBytes) {
  EXPECT_EQ(strlen(kFlightNumberPattern), 104u);
  // Raw strings: the pattern's own single backslashes.
  EXPECT_STREQ(kFlightNumberPattern,
               R"re(\b([a-z]{2,3}|[a-z][0-9]|[0-9][a-z]|alaska|british|delta|iberia|)re"
               R"re(southwest|swiss|united)(\d{2,4}[a-z]?)\b)re");
  EXPECT_STREQ(kURLPattern, R"re(\b([Hh][Tt][Tt][Pp][Ss]*://[^\s]+)\b)re");
}

TEST(FlightNumberAnnotator, FindsCodesIgnoringCaseAndKeepsTheTextsLetters) {
  const struct {
    std::string text;
    std::vector<Found> found;
  } kCases[] = {
      {"Flying UA123 tomorrow", {{"UA123", 7, 12, 1, 2}}},
      {"Delta405 DL1234a b745 7B22",
       {{"Delta405", 0, 8, 0, 1},
        {"DL1234a", 9, 16, 1, 2},
        {"b745", 17, 21, 2, 3},
        {"7B22", 22, 26, 3, 4}}},
      {"SOUTHWEST55 landed", {{"SOUTHWEST55", 0, 11, 0, 1}}},
      {"ua12345", {}},  // five digits: no word boundary after a 2-4 digit number
      {"x", {}},
      {"", {}},
      // Two spaces in a row count as two words.
      {"a  b745", {{"b745", 3, 7, 2, 3}}},
      {"AF9 ba7", {}},  // one digit after two letters is neither a code nor a number
      // Bytes of other scripts are never letters here.
      {"\xC3\xA9t\xC3\xA9 AF90", {{"AF90", 6, 10, 1, 2}}},
  };
  FlightNumberAnnotator annotator;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    ExpectAnnotations(annotator.Annotate(c.text), c.found, "flight_number", 1.0f);
    // The per-call lower-casing gives what searching through Match gives.
    ExpectAnnotations(annotator.REAnnotator::Annotate(c.text), c.found, "flight_number", 1.0f);
  }
}

// A code alone (words of two or three letters, airline names, pieces of words between
// non-ASCII letters) is no flight number: the number of 2 to 4 digits must follow it.
TEST(FlightNumberAnnotator, RequiresTheNumberAfterTheCode) {
  const struct {
    std::string text;
    std::vector<std::string> found;
  } kCases[] = {
      // Flight numbers.
      {"UA123", {"UA123"}},
      {"dl405", {"dl405"}},
      {"delta405", {"delta405"}},
      {"4u1234", {"4u1234"}},
      {"u2 u21", {}},  // a letter-digit code with one digit or none after it
      {"u212 2u21b", {"u212", "2u21b"}},
      {"UAL12 ba2490 Swiss12 british7777x", {"UAL12", "ba2490", "Swiss12", "british7777x"}},
      {"(UA12), UA12? #UA12", {"UA12", "UA12", "UA12"}},
      // No flight numbers.
      {"the", {}},
      {"UA 123", {}},
      {"Delta", {}},
      {"delta 405", {}},
      {"How is it, you?", {}},
      {"Caf\xC3\xA9 \xC3\xA0 Montr\xC3\xA9\x61l", {}},  // "Café à Montréal"
      {"\xC3\xA9ua12", {"ua12"}},  // a non-ASCII letter is no word character here
      {"ua1 ua12345 ua123bc deltas405 xxua12 ua12_", {}},
      {"UA123UA123 UAUA123", {}},
  };
  FlightNumberAnnotator annotator;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> found;
    for (const EntityAnnotation& a : annotator.Annotate(c.text)) found.push_back(a.text());
    EXPECT_EQ(found, c.found);
  }
}

TEST(URLAnnotator, EndsUrlsAtAWordCharacter) {
  const struct {
    std::string text;
    std::vector<Found> found;
  } kCases[] = {
      {"see http://x.com/a. next", {{"http://x.com/a", 4, 18, 1, 2}}},
      {"(https://a.b/c)", {{"https://a.b/c", 1, 14, 0, 1}}},
      {"http://a.b/, http://c.d", {{"http://a.b", 0, 10, 0, 1}, {"http://c.d", 13, 23, 1, 2}}},
      {"httpsss://q.r", {{"httpsss://q.r", 0, 13, 0, 1}}},
      {"ftp://q.r http:// x", {}},
      {"xhttp://q.r", {}},
      // The scheme's letters in any case, as URLs define it; the text keeps its own.
      {"Https://www.booking.com/hotel/pt/lisbon-central.html",
       {{"Https://www.booking.com/hotel/pt/lisbon-central.html", 0, 52, 0, 1}}},
      {"see HTTPS://flightaware.com/live/flight/UAL123",
       {{"HTTPS://flightaware.com/live/flight/UAL123", 4, 46, 1, 2}}},
      {"hTtP://a.b HttPsS://c.d", {{"hTtP://a.b", 0, 10, 0, 1}, {"HttPsS://c.d", 11, 23, 1, 2}}},
      {"FTP://q.r XHTTP://q.r", {}},
      // Only ASCII letters: the long s (U+017F), which case-folds to "s", is no "s".
      {"http\xc5\xbf://q.r", {}},
  };
  URLAnnotator annotator;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    ExpectAnnotations(annotator.Annotate(c.text), c.found, "url", 1.0f);
  }
}

TEST(REAnnotator, CountsSpacesBeforeAndInsideEachMatch) {
  REAnnotator annotator("b c", "letters", 0.5f);
  ExpectAnnotations(annotator.Annotate("a  b c"), {{"b c", 3, 6, 2, 4}}, "letters", 0.5f);
}

TEST(REAnnotator, NeverRestartsInsideAMatch) {
  REAnnotator annotator("aa", "pairs", 2.0f);
  ExpectAnnotations(annotator.Annotate("aaaaa"), {{"aa", 0, 2, 0, 1}, {"aa", 2, 4, 0, 1}}, "pairs",
                    2.0f);
}

TEST(REAnnotator, RejectedPatternNeverMatches) {
  REAnnotator annotator("(", "broken", 1.0f);
  EXPECT_TRUE(annotator.Annotate("( ((").empty());
}

// Counts the searches Annotate asks for.
class CountingAnnotator : public REAnnotator {
 public:
  CountingAnnotator() : REAnnotator("o", "o", 1.0f) {}
  bool Match(const StringPiece& text, int start, int end, StringPiece* match) const override {
    ++calls;
    return REAnnotator::Match(text, start, end, match);
  }
  mutable int calls = 0;
};

TEST(REAnnotator, SearchesOncePerMatchAndOnceMoreUnlessAMatchEndsTheText) {
  const struct {
    std::string text;
    int searches;
  } kCases[] = {{"", 0}, {"xx", 1}, {"o", 1}, {"oxo", 2}, {"oxox", 3}};
  for (const auto& c : kCases) {
    CountingAnnotator annotator;
    annotator.Annotate(c.text);
    EXPECT_EQ(annotator.calls, c.searches) << c.text;
  }
}

TEST(FlightNumberAnnotator, MatchSearchesARangeWithTheWholeTextAsContext) {
  FlightNumberAnnotator annotator;
  const std::string text = "xUA1 BA22";
  StringPiece match;
  // At 1 the text's 'x' before 'U' leaves no word boundary.
  EXPECT_FALSE(annotator.Match(text, 1, 4, &match));
  ASSERT_TRUE(annotator.Match(text, 1, 9, &match));
  EXPECT_EQ(match.ToString(), "BA22");
  EXPECT_EQ(match.data(), text.data() + 5);  // a view of the caller's text
  EXPECT_FALSE(annotator.Match(text, 5, 6, &match));
}

}  // namespace
}  // namespace lumenta_vexil
