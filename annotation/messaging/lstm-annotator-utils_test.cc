// The LSTM tagger's text side: tokens cut at spaces only, whitespace at either end of the text
// in none, punctuation dropped from token texts, and runs of labels turned into annotations
// with their ranges, collections, scores and threshold, none with empty text.

#include "annotation/messaging/lstm-annotator-utils.h"

#include <string>
#include <vector>

#include "annotation/messaging/lstm-annotator-utils_testing.h"
#include "gtest/gtest.h"

namespace lumenta_vexil {
namespace messaging {
namespace {

using lumenta_test::ExpectAnnotations;
using lumenta_test::Expected;

std::vector<std::pair<int, std::string>> Split(const std::string& text) {
  std::vector<std::pair<int, std::string>> out;
  for (const Token& token : SplitTokens(text)) out.emplace_back(token.start, token.text);
  return out;
}

TEST(SplitTokens, CutsAtSpaceBytesOnly) {
  typedef std::vector<std::pair<int, std::string>> Tokens;
  const struct {
    std::string text;
    Tokens tokens;
  } kCases[] = {
      {"", {}},
      {"new york", {{0, "new"}, {4, "york"}}},
      {"  a   b", {{2, "a"}, {6, "b"}}},
      // Whitespace at either end belongs to no token: no empty token after a trailing space,
      // no line break glued to the first or last word. Starts stay offsets into the text.
      {"a ", {{0, "a"}}},
      {"a   ", {{0, "a"}}},
      {"   ", {}},
      {" ", {}},
      {"\t\n\v\f\r ", {}},
      {"new york\n", {{0, "new"}, {4, "york"}}},
      {" \r\n\tnew york \t\v\f\r\n", {{4, "new"}, {8, "york"}}},
      // Inside the text, tabs, newlines and other blanks are part of a token.
      {"a\tb\nc", {{0, "a\tb\nc"}}},
      {"a \nb", {{0, "a"}, {2, "\nb"}}},
      {"x\xc2\xa0y z", {{0, "x\xc2\xa0y"}, {5, "z"}}},
      {std::string("a\0b c", 5), {{0, std::string("a\0b", 3)}, {4, "c"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Split(c.text), c.tokens);
  }
}

TEST(SanitizeWord, DropsTheAsciiPunctuationOnly) {
  const struct {
    std::string word, clean;
  } kCases[] = {
      {"lind!", "lind"},
      {"", ""},
      {"!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", ""},
      {"a1 Z9", "a1 Z9"},
      {"caf\xc3\xa9.", "caf\xc3\xa9"},
      {"\t\x7f\x80\xff", "\t\x7f\x80\xff"},
      {"e-mail's", "emails"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(SanitizeWord(c.word), c.clean);
  }
}

TEST(GetAnnotation, CoversOneTokenAndSetsTheEntityOnlyWithNames) {
  const EntityAnnotation a = GetAnnotation({"cities", "places"}, 0.75f, 2, 3, Token{9, "lind!"});
  ASSERT_TRUE(a.has_entity());
  EXPECT_EQ(
      std::vector<std::string>(a.entity().collections().begin(), a.entity().collections().end()),
      (std::vector<std::string>{"cities", "places"}));
  EXPECT_FALSE(a.entity().has_id());
  EXPECT_FALSE(a.entity().has_key());
  EXPECT_FALSE(a.entity().has_name());
  EXPECT_EQ(a.score(), 0.75f);
  EXPECT_EQ(a.token_range().begin(), 2);
  EXPECT_EQ(a.token_range().end(), 3);
  // The text is sanitized, the byte range covers the token as written.
  EXPECT_EQ(a.text(), "lind");
  EXPECT_EQ(a.byte_range().begin(), 9);
  EXPECT_EQ(a.byte_range().end(), 14);
  EXPECT_FALSE(a.has_model_slice_name());
  EXPECT_FALSE(a.has_model_slice_path());

  EXPECT_FALSE(GetAnnotation({}, 0.5f, 0, 1, Token{0, "x"}).has_entity());
  // A token of whitespace only (a tab typed between spaces) names nothing.
  EXPECT_EQ(GetAnnotation({"cities"}, 0.5f, 0, 1, Token{4, "\t\r"}).text(), "");
}

TEST(GetAnnotations, TurnsRunsOfLabelsIntoAnnotations) {
  const LabelCollections labels = {
      {0, {"never"}}, {2, {"countries"}}, {3, {"cities", "places"}}, {4, {}}};
  const struct {
    const char* name;
    std::string text;
    std::vector<Prediction> predictions;
    float threshold;
    std::vector<Expected> want;
  } kCases[] = {
      {"a run takes its best score and joins its texts",
       "New York is big",
       {{3, 0.5f}, {3, 0.75f}, {0, 0.9f}, {0, 0.9f}},
       0.2f,
       {{{"cities", "places"}, 0, 2, 0, 8, 0.75f, "New York"}}},
      {"an unmapped label is no_prediction",
       "paris lyon",
       {{2, 0.5f}, {5, 0.25f}},
       0.2f,
       {{{"countries"}, 0, 1, 0, 5, 0.5f, "paris"},
        {{"no_prediction"}, 1, 2, 6, 10, 0.25f, "lyon"}}},
      {"a label with no names leaves the entity unset",
       "x y",
       {{0, 0.0f}, {4, 0.5f}},
       0.2f,
       {{{}, 1, 2, 2, 3, 0.5f, "y"}}},
      {"punctuation leaves the text but not the byte range",
       "to lind! now",
       {{0, 0.0f}, {3, 0.5f}, {0, 0.0f}},
       0.2f,
       {{{"cities", "places"}, 1, 2, 3, 8, 0.5f, "lind"}}},
      {"a run whose best score is below the threshold is dropped",
       "a b c d",
       {{2, 0.125f}, {2, 0.1875f}, {3, 0.1875f}, {3, 0.25f}},
       0.2f,
       {{{"cities", "places"}, 2, 4, 4, 7, 0.25f, "c d"}}},
      {"a score equal to the threshold is kept",
       "a",
       {{3, 0.2f}},
       0.2f,
       {{{"cities", "places"}, 0, 1, 0, 1, 0.2f, "a"}}},
      {"label 0 is never reported, whatever its score", "a b", {{0, 0.9f}, {0, 0.9f}}, 0.2f, {}},
      {"a token of punctuation only adds no text and no space to its run",
       "in new ? york !",
       {{0, 0.5f}, {3, 0.5f}, {3, 0.25f}, {3, 0.75f}, {3, 0.25f}},
       0.2f,
       {{{"cities", "places"}, 1, 5, 3, 15, 0.75f, "new york"}}},
      {"a run that begins with one takes the text of the next token",
       "in - york",
       {{0, 0.5f}, {3, 0.5f}, {3, 0.25f}},
       0.2f,
       {{{"cities", "places"}, 1, 3, 3, 9, 0.5f, "york"}}},
      {"a run of punctuation only is not reported",
       "to paris ! ?.",
       {{0, 0.5f}, {2, 0.5f}, {3, 0.9f}, {3, 0.9f}},
       0.2f,
       {{{"countries"}, 1, 2, 3, 8, 0.5f, "paris"}}},
      {"nor one that ends the text",
       "paris !",
       {{2, 0.5f}, {3, 0.9f}},
       0.2f,
       {{{"countries"}, 0, 1, 0, 5, 0.5f, "paris"}}},
      {"whitespace only: no token, no annotation", " \t\n", {}, 0.2f, {}},
      // Tokens are cut at spaces alone: a tab or line break typed between spaces is a token.
      {"a token of whitespace only adds no text and no space to its run",
       "in new \t york \r\n now",
       {{0, 0.5f}, {3, 0.5f}, {3, 0.25f}, {3, 0.75f}, {3, 0.25f}, {0, 0.5f}},
       0.2f,
       {{{"cities", "places"}, 1, 5, 3, 16, 0.75f, "new york"}}},
      {"a run of whitespace only is not reported, whatever its bytes",
       "to paris \t \v\f ! \r now",
       {{0, 0.5f}, {2, 0.5f}, {3, 0.99f}, {4, 0.99f}, {4, 0.99f}, {2, 0.99f}, {0, 0.5f}},
       0.2f,
       {{{"countries"}, 1, 2, 3, 8, 0.5f, "paris"}}},
      {"whitespace inside a token stays in its text",
       "to new\tyork",
       {{0, 0.5f}, {3, 0.5f}},
       0.2f,
       {{{"cities", "places"}, 1, 2, 3, 11, 0.5f, "new\tyork"}}},
      {"adjacent runs of different labels",
       "a b c",
       {{2, 0.5f}, {3, 0.5f}, {2, 0.5f}},
       0.0f,
       {{{"countries"}, 0, 1, 0, 1, 0.5f, "a"},
        {{"cities", "places"}, 1, 2, 2, 3, 0.5f, "b"},
        {{"countries"}, 2, 3, 4, 5, 0.5f, "c"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ExpectAnnotations(GetAnnotations(c.predictions, SplitTokens(c.text), c.threshold, labels),
                      c.want);
  }
  EXPECT_TRUE(GetAnnotations({}, {}, 0.2f, labels).empty());
}

}  // namespace
}  // namespace messaging
}  // namespace lumenta_vexil
