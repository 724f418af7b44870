/*
 * Finds delimiters for the lazy splitter declared in the header and builds the named split
 * functions on top of it or on in-place C-string scans. Each delimiter's Find returns the view of
 * the next delimiter, or an empty view at the end of the text, and PieceSplitter cuts its pieces
 * between these views. The char* functions write NULs into the caller's buffer and return pointers
 * into it, so that buffer must outlive the results. The bracket-aware splitters share one walk
 * that keeps a stack of expected closing symbols, and line wrapping and clipping share one search
 * for a whitespace break.
 */
#include "strings/split.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "base/logging.h"
#include "strings/ascii_ctype.h"
#include "strings/strtoint.h"
#include "strings/util_cstring.h"

namespace strings {
namespace delimiter {

namespace {

// The empty view one byte after pos (at most at the end): cutting there makes every byte
// a piece of its own.
StringPiece AfterOneByte(StringPiece text, size_t pos) {
  // pos + 1 is clamped to the size, so the view never passes the end. For "ab": pos 0 gives a cut
  // at 1 and the piece "a"; pos 1 gives a cut at 2, the end, so "b" is the last piece.
  return StringPiece(text.data() + std::min(pos + 1, text.size()), 0);
}

// The empty view at the end tells the splitter that no delimiter remains, which makes the current
// piece the last.
StringPiece AtEnd(StringPiece text) { return StringPiece(text.end(), 0); }

}  // namespace

Literal::Literal(StringPiece sp) : delimiter_(sp.ToString()) {}

StringPiece Literal::Find(StringPiece text, size_t pos) const {
  // A one-byte delimiter takes the single-character search, which gives the same result as the
  // general search below.
  if (delimiter_.size() == 1) {
    const size_t found = text.find(delimiter_[0], pos);
    if (found == StringPiece::npos) return AtEnd(text);
    return StringPiece(text.data() + found, 1);
  }
  // On an empty text this test fails, so the general search handles it.
  if (delimiter_.empty() && !text.empty()) return AfterOneByte(text, pos);
  const size_t found = text.find(delimiter_, pos);
  if (found == StringPiece::npos) return AtEnd(text);
  // The view spans the whole delimiter, so the splitter resumes right after it.
  return StringPiece(text.data() + found, delimiter_.size());
}

AnyOf::AnyOf(StringPiece sp) : delimiters_(sp.ToString()) {}

StringPiece AnyOf::Find(StringPiece text, size_t pos) const {
  if (delimiters_.empty() && !text.empty()) return AfterOneByte(text, pos);
  const size_t found = text.find_first_of(delimiters_, pos);
  if (found == StringPiece::npos) return AtEnd(text);
  return StringPiece(text.data() + found, 1);
}

// A zero or negative length is rejected here, when the delimiter is built.
FixedLength::FixedLength(int64_t length) : length_(length) { CHECK(length > 0); }

StringPiece FixedLength::Find(StringPiece text, size_t pos) const {
  // Clamping pos keeps text.size() - p from wrapping around when pos lies past the end.
  const size_t p = std::min(pos, text.size());
  // A cut is made only while more than length_ bytes remain. For 10 bytes and length 4, cuts fall
  // at 4 and 8 and the last piece has 2 bytes. For 8 bytes the second test sees exactly 4
  // remaining, so no trailing empty piece appears.
  if (static_cast<uint64_t>(length_) < text.size() - p) {
    return StringPiece(text.data() + p + length_, 0);
  }
  return AtEnd(text);
}

}  // namespace delimiter
}  // namespace strings

using strings::DropEmptyPieces;
using strings::KeepEmptyPieces;
using strings::SplitText;
namespace delimiter = strings::delimiter;

void SplitStringUsing(const std::string& full, const char* delims,
                      std::vector<std::string>* result) {
  SplitText(full, delimiter::AnyOf(delims), DropEmptyPieces()).AppendTo(result);
}

void SplitStringAllowEmpty(const std::string& full, const char* delims,
                           std::vector<std::string>* result) {
  SplitText(full, delimiter::AnyOf(delims), KeepEmptyPieces()).AppendTo(result);
}

void SplitStringIntoNPiecesAllowEmpty(const std::string& full, const char* delims, int pieces,
                                      std::vector<std::string>* result) {
  // A count of 0 lifts the limit.
  if (pieces == 0) {
    SplitStringAllowEmpty(full, delims, result);
    return;
  }
  // pieces - 1 cuts give at most pieces pieces, and negative counts become 0, which leaves the
  // whole text as one piece. For pieces 3 and "a,b,c,d" split at ",": the pieces are "a", "b" and
  // "c,d", because the third Find returns the end.
  const int32_t limit = std::max(pieces - 1, 0);
  SplitText(full, delimiter::LimitedDelimiter<delimiter::AnyOf>(delimiter::AnyOf(delims), limit),
            KeepEmptyPieces())
      .AppendTo(result);
}

void SplitStringPieceToVector(StringPiece full, const char* delims, std::vector<StringPiece>* vec,
                              bool omit_empty_strings) {
  if (omit_empty_strings) {
    SplitText(full, delimiter::AnyOf(delims), DropEmptyPieces()).AppendTo(vec);
  } else {
    SplitText(full, delimiter::AnyOf(delims), KeepEmptyPieces()).AppendTo(vec);
  }
}

namespace {

template <typename Pointer>
void SplitToVectorImpl(char* full, const char* delims, std::vector<Pointer>* vec,
                       bool omit_empty_strings) {
  char* cursor = full;
  // The loop ends only when cursor becomes null, so a null full appends nothing.
  while (cursor != nullptr) {
    char* token = gstrsep(&cursor, delims);
    // An empty piece is a token whose first byte is the NUL.
    if (!omit_empty_strings || token[0] != '\0') vec->push_back(token);
  }
}

}  // namespace

void SplitToVector(char* full, const char* delims, std::vector<char*>* vec,
                   bool omit_empty_strings) {
  SplitToVectorImpl(full, delims, vec, omit_empty_strings);
}

void SplitToVector(char* full, const char* delims, std::vector<const char*>* vec,
                   bool omit_empty_strings) {
  SplitToVectorImpl(full, delims, vec, omit_empty_strings);
}

std::string SplitOneStringToken(const char** source, const char* delims) {
  if (*source == nullptr) return std::string();
  const char* const start = *source;
  // A single delimiter byte uses strchr, any other set uses strpbrk. An empty delims makes strpbrk
  // find nothing, so the whole rest becomes the token.
  const char* found =
      (delims[0] != '\0' && delims[1] == '\0') ? strchr(start, delims[0]) : strpbrk(start, delims);
  // The null *source marks the end, so the next call returns "".
  if (found == nullptr) {
    *source = nullptr;
    return std::string(start);
  }
  *source = found + 1;
  return std::string(start, found - start);
}

namespace {

// Reads one number at *source with read(text, &end), then steps over one delimiter byte.
template <typename T, typename Reader>
bool SplitOneNumberToken(const char** source, const char* delims, T* value, Reader read) {
  if (*source == nullptr) return false;
  char* end = nullptr;
  *value = static_cast<T>(read(*source, &end));
  // A reader that converts nothing leaves end at the start, so this returns false and leaves
  // *source as it was.
  if (end == *source) return false;
  if (*end == '\0') {
    *source = nullptr;
    return true;
  }
  // The NUL case must be handled first, because strchr finds the terminator of delims when asked
  // for '\0'.
  if (strchr(delims, *end) != nullptr) {
    *source = end + 1;
    return true;
  }
  return false;
}

auto Strto32(int base) {
  return [base](const char* text, char** end) { return strto32_adapter(text, end, base); };
}
auto Strtou32(int base) {
  return [base](const char* text, char** end) { return strtou32_adapter(text, end, base); };
}
auto Strtoll(int base) {
  return [base](const char* text, char** end) { return strtoll(text, end, base); };
}
auto Strtoull(int base) {
  return [base](const char* text, char** end) { return strtoull(text, end, base); };
}

}  // namespace

bool SplitOneIntToken(const char** source, const char* delims, int* value) {
  return SplitOneNumberToken(source, delims, value, Strto32(0));
}
bool SplitOneInt32Token(const char** source, const char* delims, int32_t* value) {
  return SplitOneNumberToken(source, delims, value, Strto32(0));
}
bool SplitOneUint32Token(const char** source, const char* delims, uint32_t* value) {
  return SplitOneNumberToken(source, delims, value, Strtou32(0));
}
bool SplitOneInt64Token(const char** source, const char* delims, int64_t* value) {
  // Base 0 follows strtoll: "0x1F" reads 31 and "010" reads 8.
  return SplitOneNumberToken(source, delims, value, Strtoll(0));
}
bool SplitOneUint64Token(const char** source, const char* delims, uint64_t* value) {
  return SplitOneNumberToken(source, delims, value, Strtoull(0));
}
bool SplitOneDoubleToken(const char** source, const char* delims, double* value) {
  return SplitOneNumberToken(source, delims, value,
                             [](const char* text, char** end) { return strtod(text, end); });
}
bool SplitOneFloatToken(const char** source, const char* delims, float* value) {
  return SplitOneNumberToken(source, delims, value,
                             [](const char* text, char** end) { return strtof(text, end); });
}
bool SplitOneDecimalIntToken(const char** source, const char* delims, int* value) {
  return SplitOneNumberToken(source, delims, value, Strto32(10));
}
bool SplitOneDecimalInt32Token(const char** source, const char* delims, int32_t* value) {
  return SplitOneNumberToken(source, delims, value, Strto32(10));
}
bool SplitOneDecimalUint32Token(const char** source, const char* delims, uint32_t* value) {
  return SplitOneNumberToken(source, delims, value, Strtou32(10));
}
bool SplitOneDecimalInt64Token(const char** source, const char* delims, int64_t* value) {
  return SplitOneNumberToken(source, delims, value, Strtoll(10));
}
bool SplitOneDecimalUint64Token(const char** source, const char* delims, uint64_t* value) {
  return SplitOneNumberToken(source, delims, value, Strtoull(10));
}
bool SplitOneHexUint32Token(const char** source, const char* delims, uint32_t* value) {
  return SplitOneNumberToken(source, delims, value, Strtou32(16));
}
bool SplitOneHexUint64Token(const char** source, const char* delims, uint64_t* value) {
  return SplitOneNumberToken(source, delims, value, Strtoull(16));
}

namespace {

inline bool EndOrSpace(char c) { return c == '\0' || ascii_isspace(c); }

}  // namespace

bool SplitRange(const char* rangestr, int* from, int* to) {
  // Every false return below happens before *from or *to is written, so a failed parse changes
  // neither.
  if (rangestr == nullptr || EndOrSpace(rangestr[0])) return true;
  char* end = nullptr;
  // A leading '-' opens the range below rather than marking a negative number, so "-5" sets only
  // *to, to 5.
  if (rangestr[0] == '-') {
    // "-" alone stores nothing.
    if (EndOrSpace(rangestr[1])) return true;
    const int upper = strto32_adapter(rangestr + 1, &end, 10);
    if (!EndOrSpace(*end)) return false;
    *to = upper;
    return true;
  }
  const int lower = strto32_adapter(rangestr, &end, 10);
  // "7" sets *from to 7; "7x" fails at the next test.
  if (EndOrSpace(*end)) {
    *from = lower;
    return true;
  }
  if (*end != '-') return false;
  // "7-" sets only *from.
  if (EndOrSpace(end[1])) {
    *from = lower;
    return true;
  }
  char* end2 = nullptr;
  // "3-9" sets *from to 3 and *to to 9, both only after the upper number has been checked.
  const int upper = strto32_adapter(end + 1, &end2, 10);
  if (!EndOrSpace(*end2)) return false;
  *from = lower;
  *to = upper;
  return true;
}

void SplitCSVLineWithDelimiter(char* line, char delimiter, std::vector<char*>* cols) {
  // The end is measured before any NUL is written, so it still marks the real line end.
  char* const end_of_line = line + strlen(line);
  if (line == end_of_line) return;
  char* start = line;
  for (;;) {
    while (start < end_of_line && *start != delimiter && ascii_isspace(*start)) ++start;
    char* column;
    char* end;  // The delimiter that ends the field, or end_of_line.
    if (delimiter == ',' && *start == '"') {
      // Unquote in place: "" stands for one quote; a lone quote (or the NUL) ends the text.
      column = start + 1;
      char* in = column;
      char* out = column;
      // Trace for `"a""b",x`: the column starts at a, the doubled quote is copied once, and the
      // quote before ',' ends the text, leaving `a"b`. An unclosed quote runs to the NUL.
      while (*in != '\0') {
        if (*in == '"') {
          if (in[1] != '"') {
            ++in;
            break;
          }
          ++in;
        }
        *out++ = *in++;
      }
      // The search starts after the closing quote, so the bytes between it and the comma are left
      // out of the column.
      end = strchr(in, ',');
      if (end == nullptr) end = end_of_line;
      *out = '\0';  // Never past end: the closing quote at least was dropped.
    } else {
      column = start;
      end = strchr(start, delimiter);
      if (end == nullptr) end = end_of_line;
      // Trailing whitespace is trimmed by moving the NUL back. "  a b  ,c" gives "a b" and "c".
      char* trimmed = end;
      while (trimmed > start && ascii_isspace(trimmed[-1])) --trimmed;
      *trimmed = '\0';
    }
    cols->push_back(column);
    if (end == end_of_line) break;
    start = end + 1;
    // For "a,", start lands on the terminating NUL, which serves as the empty last column.
    if (start == end_of_line) {
      cols->push_back(start);  // The line ends in the delimiter: one more, empty column.
      break;
    }
  }
}

void SplitCSVLine(char* line, std::vector<char*>* cols) {
  SplitCSVLineWithDelimiter(line, ',', cols);
}

void SplitCSVLineWithDelimiterForStrings(const std::string& line, char delimiter,
                                         std::vector<std::string>* cols) {
  // The columns point into this copy, so it is freed only after they have been copied into
  // strings. The splitter measures the copy with strlen, so any bytes after an embedded NUL are
  // ignored.
  char* copy = strndup_with_new(line.c_str(), line.size());
  std::vector<char*> columns;
  SplitCSVLineWithDelimiter(copy, delimiter, &columns);
  for (const char* column : columns) cols->emplace_back(column);
  delete[] copy;
}

namespace {

// The closing symbol that opening symbol c expects, or 0 when c opens nothing. In
// symbol_pairs a last unpaired byte closes itself.
char ClosingSymbol(const char* symbol_pairs, char c) {
  // The scan steps two bytes at a time and checks p[1] before stepping, so an odd final byte is
  // never stepped past. With "()\"": '(' gives ')', '"' gives '"' and 'x' gives 0.
  for (const char* p = symbol_pairs; *p != '\0'; p += 2) {
    if (p[1] == '\0') return *p == c ? c : 0;
    if (*p == c) return p[1];
  }
  return 0;
}

// With "()[]\"", the closing symbols are ')', ']' and '"'.
bool IsClosingSymbol(const char* symbol_pairs, char c) {
  for (const char* p = symbol_pairs; *p != '\0'; p += 2) {
    if (p[1] == '\0') return *p == c;
    if (p[1] == c) return true;
  }
  return false;
}

// Walks [begin, end) calling on_delimiter(p) at every delimiter outside brackets. Returns
// the position of an unexpected closing symbol, else end; *balanced tells whether every
// bracket was closed.
template <typename OnDelimiter>
const char* WalkStructuredLine(const char* begin, const char* end, char delimiter,
                               const char* symbol_pairs, bool with_escapes, bool* balanced,
                               OnDelimiter on_delimiter) {
  std::vector<char> expected;  // Closing symbols, innermost last.
  for (const char* p = begin; p < end; ++p) {
    const char c = *p;
    // An escape skips the next byte, and a backslash at the very end is simply dropped from the
    // walk.
    if (with_escapes && c == '\\') {
      if (p + 1 < end) ++p;
      continue;
    }
    if (expected.empty() && c == delimiter) {
      on_delimiter(p);
      continue;
    }
    // Tested before the opening symbols, so that a symbol closing itself works as a quote.
    if (!expected.empty() && c == expected.back()) {
      expected.pop_back();
      continue;
    }
    const char closing = ClosingSymbol(symbol_pairs, c);
    if (closing != 0) {
      expected.push_back(closing);
      continue;
    }
    // With "()", "a)b" stops at ')' and reports unbalanced.
    if (IsClosingSymbol(symbol_pairs, c)) {
      *balanced = false;
      return p;
    }
  }
  *balanced = expected.empty();
  return end;
}

char* SplitStructuredLineInternal(char* line, char delimiter, const char* symbol_pairs,
                                  std::vector<char*>* cols, bool with_escapes) {
  CHECK(cols);
  // The line's start is pushed first, so even an empty line has one column.
  cols->push_back(line);
  char* const end = line + strlen(line);
  bool balanced = true;
  // Only bytes after p are read once the NUL is written at p, and end was fixed beforehand, so the
  // walk goes on past the cut. With "()", "a,(b,c),d" gives "a", "(b,c)" and "d".
  const char* stop = WalkStructuredLine(line, end, delimiter, symbol_pairs, with_escapes, &balanced,
                                        [line, cols](const char* p) {
                                          char* at = line + (p - line);
                                          *at = '\0';
                                          cols->push_back(at + 1);
                                        });
  if (balanced) return nullptr;
  // stop is either an unexpected closing symbol or end, the terminating NUL, when brackets remain
  // open.
  return line + (stop - line);
}

bool SplitStructuredLineInternal(StringPiece line, char delimiter, const char* symbol_pairs,
                                 std::vector<StringPiece>* cols, bool with_escapes) {
  CHECK_ARG_NOT_NULL(cols);
  // This view spans the whole line; each delimiter cuts it back to end there and pushes the rest
  // after it. For "a,b": "a,b" becomes "a", then "b" is added.
  cols->push_back(line);
  bool balanced = true;
  WalkStructuredLine(
      line.begin(), line.end(), delimiter, symbol_pairs, with_escapes, &balanced,
      [&line, cols](const char* p) {
        // The reference is used before push_back, which may reallocate the vector.
        StringPiece& last = cols->back();
        last = StringPiece(last.data(), static_cast<size_t>(p - last.data()));
        cols->push_back(StringPiece(p + 1, static_cast<size_t>(line.end() - (p + 1))));
      });
  return balanced;
}

}  // namespace

char* SplitStructuredLine(char* line, char delimiter, const char* symbol_pairs,
                          std::vector<char*>* cols) {
  return SplitStructuredLineInternal(line, delimiter, symbol_pairs, cols, false);
}

char* SplitStructuredLineWithEscapes(char* line, char delimiter, const char* symbol_pairs,
                                     std::vector<char*>* cols) {
  return SplitStructuredLineInternal(line, delimiter, symbol_pairs, cols, true);
}

bool SplitStructuredLine(StringPiece line, char delimiter, const char* symbol_pairs,
                         std::vector<StringPiece>* cols) {
  return SplitStructuredLineInternal(line, delimiter, symbol_pairs, cols, false);
}

bool SplitStructuredLineWithEscapes(StringPiece line, char delimiter, const char* symbol_pairs,
                                    std::vector<StringPiece>* cols) {
  return SplitStructuredLineInternal(line, delimiter, symbol_pairs, cols, true);
}

bool SplitStringIntoKeyValues(const std::string& line, const std::string& key_value_delimiters,
                              const std::string& value_value_delimiters, std::string* key,
                              std::vector<std::string>* values) {
  key->clear();
  values->clear();
  // The key ends at the first key delimiter byte and may be empty, so ":v" gives the key "".
  const size_t key_end = line.find_first_of(key_value_delimiters);
  if (key_end == std::string::npos) return false;
  key->assign(line, 0, key_end);
  // A whole run of key delimiters is skipped, so "k::v" split at ":" gives "v". For "k:" this
  // returns false, but *key already holds "k".
  const size_t value_start = line.find_first_not_of(key_value_delimiters, key_end);
  if (value_start == std::string::npos) return false;
  const StringPiece rest(line.data() + value_start, line.size() - value_start);
  if (value_value_delimiters.empty()) {
    values->push_back(rest.ToString());
    return true;
  }
  SplitText(rest, delimiter::AnyOf(value_value_delimiters), DropEmptyPieces()).AppendTo(values);
  // This is false when the rest held only value delimiters.
  return !values->empty();
}

bool SplitStringIntoKeyValuePairs(const std::string& line, const std::string& key_value_delimiters,
                                  const std::string& key_value_pair_delimiters,
                                  std::vector<std::pair<std::string, std::string>>* kv_pairs) {
  kv_pairs->clear();
  std::vector<std::string> pairs;
  SplitText(line, delimiter::AnyOf(key_value_pair_delimiters), DropEmptyPieces()).AppendTo(&pairs);
  bool success = true;
  for (const std::string& pair : pairs) {
    std::string key;
    std::vector<std::string> value;
    // Passing "" as the value delimiters yields at most one value: the whole rest.
    if (!SplitStringIntoKeyValues(pair, key_value_delimiters, "", &key, &value)) {
      success = false;
    }
    // A failed item is still appended. With "=" and ",", the line "a=1,b" gives ("a","1") and
    // ("","") and returns false.
    kv_pairs->emplace_back(std::move(key), value.empty() ? std::string() : value[0]);
  }
  return success;
}

const char* SplitLeadingDec32Values(const char* text, std::vector<int32_t>* result) {
  for (;;) {
    char* end = nullptr;
    // strtol skips leading whitespace itself; on failure end stays at text. So "5 x" returns " x",
    // the place right after 5.
    const long value = strtol(text, &end, 10);
    if (end == text) break;
    // The clamp turns a value above the int32 range into INT32_MAX, and one below it into
    // INT32_MIN.
    result->push_back(
        static_cast<int32_t>(std::min<long>(std::max<long>(value, INT32_MIN), INT32_MAX)));
    text = end;
    // "1,2" reads only 1 and returns ",2".
    if (!ascii_isspace(*text)) break;
  }
  return text;
}

const char* SplitLeadingDec64Values(const char* text, std::vector<int64_t>* result) {
  for (;;) {
    char* end = nullptr;
    // Values beyond the long long range saturate, as strtoll does.
    const long long value = strtoll(text, &end, 10);
    if (end == text) break;
    result->push_back(value);
    text = end;
    if (!ascii_isspace(*text)) break;
  }
  return text;
}

namespace {

// The length of a line cut from text (which is longer than cut): the position of the last
// whitespace byte in (lowest, cut], else cut.
size_t BreakBefore(const char* text, size_t cut, size_t lowest) {
  // text[cut] is tested too, so a space just after the line counts. "ab cd" with cut 2 gives 2.
  // The result is always at least 1 when cut is.
  for (size_t q = cut; q > lowest; --q) {
    if (ascii_isspace(text[q])) return q;
  }
  return cut;
}

}  // namespace

void SplitStringToLines(const char* full, int width, int max_lines,
                        std::vector<std::string>* result) {
  // A width below 1 appends nothing.
  if (width < 1) return;
  const size_t len = strlen(full);
  const size_t w = static_cast<size_t>(width);
  size_t offset = 0;
  for (int line = 0;; ++line) {
    // An empty text appends one empty line.
    if (len - offset <= w) {
      result->emplace_back(full + offset, len - offset);
      return;
    }
    // When max_lines is 0 or less, no line is last_allowed, so no ellipsis appears and the count
    // is unlimited.
    const bool last_allowed = line == max_lines - 1;
    const bool ellipsis = last_allowed && width > 3;
    const size_t cut = ellipsis ? w - 3 : w;
    // Width 20 without an ellipsis gives cut 20 and lowest 8, so the break lands on whitespace at
    // 9..20. Width 10 gives lowest 0.
    const size_t lowest = cut >= 12 ? w - 12 : 0;
    const size_t line_len = BreakBefore(full + offset, cut, lowest);
    result->emplace_back(full + offset, line_len);
    if (ellipsis) result->back().append("...");
    // Each line is at least one byte long, so the loop always advances. The whitespace at a break
    // starts the next line.
    offset += line_len;
    if (max_lines > 0 && line + 1 >= max_lines) return;
  }
}

void ClipString(std::string* full, int64_t max_len) {
  // The length is counted only up to the first NUL.
  const size_t len = strlen(full->c_str());
  // A negative limit leaves nothing to keep.
  const size_t limit = max_len < 0 ? 0 : static_cast<size_t>(max_len);
  if (len <= limit) return;
  const bool ellipsis = limit > 3;
  const size_t cut = ellipsis ? limit - 3 : limit;
  // "hello wonderful world" with max_len 10 gives cut 7 and lowest 0. The scan finds the space at
  // 5, so the result is "hello...".
  const size_t lowest = ellipsis && cut > 11 ? limit - 12 : 0;
  full->resize(BreakBefore(full->c_str(), cut, lowest));
  if (ellipsis) full->append("...");
}

namespace {

template <typename Insert>
void SplitWithEscaping(StringPiece text, const strings::CharSet& delimiters, bool allow_empty,
                       Insert insert) {
  // A backslash delimiter is rejected outright.
  CHECK(!delimiters.Test('\\')) << "\\ is not allowed as a delimiter.";
  std::string piece;
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (delimiters.Test(c)) {
      if (allow_empty || !piece.empty()) insert(piece);
      piece.clear();
    } else if (c == '\\' && i + 1 < n) {
      const char next = text[++i];
      if (next != '\\' && !delimiters.Test(next)) piece.push_back('\\');
      piece.push_back(next);
    } else {
      piece.push_back(c);
    }
  }
  // With allow_empty, a text ending in a delimiter gets a trailing empty piece, and an empty text
  // gives one empty piece.
  if (allow_empty || !piece.empty()) insert(piece);
}

}  // namespace

void SplitStringWithEscaping(StringPiece text, const strings::CharSet& delimiters,
                             std::vector<std::string>* result) {
  SplitWithEscaping(text, delimiters, false,
                    [result](const std::string& piece) { result->push_back(piece); });
}

void SplitStringWithEscapingAllowEmpty(StringPiece text, const strings::CharSet& delimiters,
                                       std::vector<std::string>* result) {
  SplitWithEscaping(text, delimiters, true,
                    [result](const std::string& piece) { result->push_back(piece); });
}

void SplitStringWithEscapingToSet(StringPiece text, const strings::CharSet& delimiters,
                                  std::set<std::string>* result) {
  // Duplicate pieces collapse in the set.
  SplitWithEscaping(text, delimiters, false,
                    [result](const std::string& piece) { result->insert(piece); });
}
