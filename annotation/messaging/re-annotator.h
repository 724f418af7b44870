// Regular-expression annotators: every match of one pattern in a text becomes an entity
// annotation of one fixed collection with one fixed score. FlightNumberAnnotator reports
// flight numbers (case-insensitively); URLAnnotator finds the URLs inside which the engine
// drops other annotations.
//
// Threads: after construction an annotator is only read (its compiled RE2 patterns match from any
// thread), so Annotate and Match may be called from several threads at once.
#ifndef ANNOTATION_MESSAGING_RE_ANNOTATOR_H_
#define ANNOTATION_MESSAGING_RE_ANNOTATOR_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "annotation/annotator.h"
#include "strings/stringpiece.h"

namespace re2 {
class RE2;
}  // namespace re2

namespace lumenta_vexil {

class REAnnotator : public Annotator {
 public:
  // Compiles pattern with re2's default options. A pattern re2 rejects is logged by re2 and
  // never matches.
  REAnnotator(StringPiece pattern, const std::string& collection, float score);
  ~REAnnotator() override;

  REAnnotator(const REAnnotator&) = delete;
  REAnnotator& operator=(const REAnnotator&) = delete;

  // Every match, left to right, never restarting inside a match. Each annotation holds the
  // collection (entity.collections), the matched bytes (text), the score, the byte_range and
  // a word range (token_range) counted in space bytes: begin = spaces before
  // the match, end = begin + spaces inside it + 1. An empty text gives nothing. The pattern
  // must not match the empty string.
  std::vector<EntityAnnotation> Annotate(const std::string& text) override;

  // An unanchored search for the pattern within the bytes [start, end) of text, the whole
  // text serving as context for \b. On success *match views the match inside text.
  virtual bool Match(const StringPiece& text, int start, int end, StringPiece* match) const;

 protected:
  // One search over [start, end) of the text that Annotate was given; *match views that text.
  typedef std::function<bool(int start, int end, StringPiece* match)> Search;

  // The Annotate loop over the matches that search finds in text.
  std::vector<EntityAnnotation> AnnotateMatches(const std::string& text,
                                                const Search& search) const;

  // Match's search with a given compiled pattern.
  static bool SearchWith(const re2::RE2& regexp, const StringPiece& text, int start, int end,
                         StringPiece* match);

 private:
  std::unique_ptr<re2::RE2> regexp_;
  std::string collection_;
  float score_;
};

// Flight numbers: an airline code of two or three letters (or a letter-digit pair, or one of
// a few airline names) directly followed by a number of 2 to 4 digits and an optional letter;
// a code without its number is no flight number. ASCII case is ignored; annotations carry
// the text's own letters. Collection "flight_number", score 1.
class FlightNumberAnnotator : public REAnnotator {
 public:
  FlightNumberAnnotator();
  ~FlightNumberAnnotator() override;

  // As REAnnotator::Annotate with this class's Match, lower-casing the text once per call
  // rather than once per search.
  std::vector<EntityAnnotation> Annotate(const std::string& text) override;

  // Searches a lower-cased copy of text (ASCII letters only, so offsets are kept) and views
  // the match at the same place in text.
  bool Match(const StringPiece& text, int start, int end, StringPiece* match) const override;

 private:
  std::unique_ptr<re2::RE2> lowercase_regexp_;
};

// "http://" or "https://" (any number of s), its letters in any ASCII case, and the run of
// non-blank bytes after it, up to its last word character. Collection "url", score 1.
class URLAnnotator : public REAnnotator {
 public:
  URLAnnotator();
  ~URLAnnotator() override;
};

// The patterns, byte for byte.
extern const char kFlightNumberPattern[];
extern const char kURLPattern[];

}  // namespace lumenta_vexil

#endif  // ANNOTATION_MESSAGING_RE_ANNOTATOR_H_
