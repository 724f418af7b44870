/*
 * Turns every match of a compiled RE2 pattern into an EntityAnnotation. Annotate gives
 * AnnotateMatches a search callback, and AnnotateMatches calls it again and again, each time from
 * the end of the last match. It turns each match view into byte offsets and a word range counted
 * in spaces. SearchWith is the only place RE2 is called: it searches a byte range while the whole
 * string serves as context. FlightNumberAnnotator ignores case by searching a lower-cased copy
 * with its lower-case pattern, then uses SamePlace to map each hit back to the same offsets in the
 * caller's text.
 */
#include "annotation/messaging/re-annotator.h"

#include <algorithm>

#include <re2/re2.h>

#include "strings/case.h"

namespace lumenta_vexil {

// Only lower-case letters appear here; upper-case input still matches because
// FlightNumberAnnotator searches a lowered copy of the text.
const char kFlightNumberPattern[] =
    "\\b([a-z]{2,3}|[a-z][0-9]|[0-9][a-z]|alaska|british|delta|iberia|southwest|swiss|united)"
    "(\\d{2,4}[a-z]?)\\b";
// The scheme's letters are ASCII classes rather than (?i): re2 folds case the Unicode way, so
// "(?i)s" would also take the long s (U+017F).
const char kURLPattern[] = "\\b([Hh][Tt][Tt][Pp][Ss]*://[^\\s]+)\\b";

REAnnotator::REAnnotator(StringPiece pattern, const std::string& collection, float score)
    : regexp_(new re2::RE2(re2::StringPiece(pattern.data(), pattern.size()))),
      collection_(collection),
      score_(score) {}

REAnnotator::~REAnnotator() {}

bool REAnnotator::SearchWith(const re2::RE2& regexp, const StringPiece& text, int start, int end,
                             StringPiece* match) {
  const re2::StringPiece context(text.data(), text.size());
  re2::StringPiece found;
  // With nsubmatch 1, found holds only the whole match; startpos and endpos limit where the match
  // may lie without hiding the surrounding bytes from \b.
  if (!regexp.Match(context, static_cast<size_t>(start), static_cast<size_t>(end),
                    re2::RE2::UNANCHORED, &found, 1)) {
    return false;
  }
  *match = StringPiece(found.data(), found.size());
  return true;
}

bool REAnnotator::Match(const StringPiece& text, int start, int end, StringPiece* match) const {
  return SearchWith(*regexp_, text, start, end, match);
}

std::vector<EntityAnnotation> REAnnotator::Annotate(const std::string& text) {
  return AnnotateMatches(text, [this, &text](int start, int end, StringPiece* match) {
    // Match is virtual, so a subclass's Match drives this loop too.
    return Match(text, start, end, match);
  });
}

std::vector<EntityAnnotation> REAnnotator::AnnotateMatches(const std::string& text,
                                                           const Search& search) const {
  std::vector<EntityAnnotation> annotations;
  const int size = static_cast<int>(text.size());
  if (size < 1) return annotations;
  int start = 0;
  int spaces = 0;
  StringPiece match;
  while (search(start, size, &match)) {
    // Offsets come from pointer differences, so each match the search returns must be a view of
    // text itself, not of a copy.
    const int begin = static_cast<int>(match.data() - text.data());
    const int end = begin + static_cast<int>(match.size());
    // Counting only from start up to begin means spaces from earlier matches are not counted
    // twice; for "b c" in "a  b c", the 2 spaces before give token_begin 2 and the 1 space inside
    // gives an end of 4.
    spaces += static_cast<int>(std::count(text.data() + start, text.data() + begin, ' '));
    const int token_begin = spaces;
    spaces += static_cast<int>(std::count(text.data() + begin, text.data() + end, ' '));

    EntityAnnotation annotation;
    annotation.mutable_entity()->add_collections(collection_);
    annotation.mutable_token_range()->set_begin(token_begin);
    annotation.mutable_token_range()->set_end(spaces + 1);
    annotation.mutable_byte_range()->set_begin(begin);
    annotation.mutable_byte_range()->set_end(end);
    annotation.set_text(match.data(), match.size());
    annotation.set_score(score_);
    annotations.push_back(std::move(annotation));

    // A match that ends the text saves one search that could find nothing; otherwise the next
    // search starts where this match ended, never inside it.
    if (end >= size) break;
    start = end;
  }
  return annotations;
}

FlightNumberAnnotator::FlightNumberAnnotator()
    : REAnnotator(kFlightNumberPattern, "flight_number", 1.0f),
      lowercase_regexp_(new re2::RE2(kFlightNumberPattern)) {}

FlightNumberAnnotator::~FlightNumberAnnotator() {}

namespace {

// The piece of text at the offset and length that found has in lowered (a same-length
// copy), clipped to text.
StringPiece SamePlace(const StringPiece& text, const StringPiece& lowered,
                      const StringPiece& found) {
  // Clipping keeps the view inside text even if lowered and text differ in length.
  const size_t offset = std::min<size_t>(found.data() - lowered.data(), text.size());
  const size_t length = std::min<size_t>(found.size(), text.size() - offset);
  return StringPiece(text.data() + offset, length);
}

}  // namespace

bool FlightNumberAnnotator::Match(const StringPiece& text, int start, int end,
                                  StringPiece* match) const {
  std::string lowered = text.ToString();
  LowerString(&lowered);
  StringPiece found;
  if (!SearchWith(*lowercase_regexp_, lowered, start, end, &found)) return false;
  *match = SamePlace(text, lowered, found);
  return true;
}

std::vector<EntityAnnotation> FlightNumberAnnotator::Annotate(const std::string& text) {
  // Match's copy per search would make a text with many matches cost its length times the
  // number of matches; one copy serves every search of the call.
  std::string lowered = text;
  LowerString(&lowered);
  // lowered is captured by reference; it outlives every search because AnnotateMatches returns
  // before it goes away.
  return AnnotateMatches(text, [this, &text, &lowered](int start, int end, StringPiece* match) {
    StringPiece found;
    if (!SearchWith(*lowercase_regexp_, lowered, start, end, &found)) return false;
    *match = SamePlace(text, lowered, found);
    return true;
  });
}

URLAnnotator::URLAnnotator() : REAnnotator(kURLPattern, "url", 1.0f) {}

URLAnnotator::~URLAnnotator() {}

}  // namespace lumenta_vexil
