// Splitting text into pieces: delimiter types and a lazy splitter over any of them, and the
// named split functions for common text shapes (delimiter sets, C strings split in place,
// single tokens, number ranges, CSV lines, bracketed lines, key/value lists, wrapped lines
// and escaped delimiters).
//
// Threads: delimiters, predicates and splitters are values; const delimiters (all but
// LimitedDelimiter, whose Find counts its calls) and splitters may be read from several threads at
// once, and every walk (an iterator) belongs to one thread. The split functions keep no state.
#ifndef STRINGS_SPLIT_H_
#define STRINGS_SPLIT_H_

#include <stddef.h>
#include <stdint.h>

#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "strings/charset.h"
#include "strings/stringpiece.h"

namespace strings {
namespace delimiter {

// Every delimiter has Find(text, pos): the view inside text where the next delimiter at or
// after pos begins, with the delimiter's length there; when there is none, the empty view
// at the end of text.

// A delimiter text. An empty one cuts after every byte.
class Literal {
 public:
  // Copies the text; a view with null data gives the empty text.
  explicit Literal(StringPiece sp);
  StringPiece Find(StringPiece text, size_t pos) const;

 private:
  std::string delimiter_;
};

// One byte.
class SingleChar {
 public:
  explicit SingleChar(char c) : c_(c) {}
  StringPiece Find(StringPiece text, size_t pos) const {
    const size_t found = text.find(c_, pos);
    if (found == StringPiece::npos) return StringPiece(text.end(), 0);
    return StringPiece(text.data() + found, 1);
  }

 private:
  char c_;
};

// Any one byte of a set. An empty set cuts after every byte.
class AnyOf {
 public:
  // Copies the set; a view with null data gives the empty set.
  explicit AnyOf(StringPiece sp);
  StringPiece Find(StringPiece text, size_t pos) const;

 private:
  std::string delimiters_;
};

// Pieces of a fixed length (the last one may be shorter).
class FixedLength {
 public:
  // length must be greater than 0.
  explicit FixedLength(int64_t length);
  StringPiece Find(StringPiece text, size_t pos) const;

 private:
  int64_t length_;
};

// Honours at most limit delimiters found by the wrapped one; after that the rest of the text
// is one piece. Find counts its calls, so each walk needs its own copy.
template <typename Delimiter>
class LimitedDelimiter {
 public:
  LimitedDelimiter(Delimiter delimiter, int32_t limit)
      : delimiter_(std::move(delimiter)), limit_(limit), count_(0) {}
  StringPiece Find(StringPiece text, size_t pos) {
    if (count_ >= limit_) return StringPiece(text.end(), 0);
    ++count_;
    return delimiter_.Find(text, pos);
  }

 private:
  Delimiter delimiter_;
  int32_t limit_;
  int32_t count_;
};

}  // namespace delimiter

// Predicates choosing which pieces a splitter shows.
struct KeepEmptyPieces {
  bool operator()(StringPiece) const { return true; }
};
struct DropEmptyPieces {
  bool operator()(StringPiece piece) const { return !piece.empty(); }
};

// Walks text cutting it at the delimiter, showing the pieces the predicate accepts, in text
// order. A text with null data has no pieces; any other text, even an empty one, has at
// least one before the predicate is applied, and a text ending in a delimiter ends with an
// empty piece. Pieces are views into text, which must outlive them. Walking allocates
// nothing.
template <typename Delimiter, typename Predicate = KeepEmptyPieces>
class PieceSplitter {
 public:
  class const_iterator {
   public:
    typedef std::input_iterator_tag iterator_category;
    typedef StringPiece value_type;
    typedef ptrdiff_t difference_type;
    typedef const StringPiece* pointer;
    typedef const StringPiece& reference;

    // The first piece of text; a text with null data gives the end of every walk.
    const_iterator(StringPiece text, const Delimiter& delimiter, const Predicate& predicate)
        : text_(text),
          pos_(0),
          last_(false),
          done_(text.data() == nullptr),
          delimiter_(delimiter),
          predicate_(predicate) {
      if (!done_) Next();
    }

    reference operator*() const { return piece_; }
    pointer operator->() const { return &piece_; }
    const_iterator& operator++() {
      if (last_) {
        done_ = true;
      } else {
        Next();
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const const_iterator& other) const {
      if (done_ || other.done_) return done_ == other.done_;
      return text_.data() == other.text_.data() && piece_.data() == other.piece_.data() &&
             piece_.size() == other.piece_.size();
    }
    bool operator!=(const const_iterator& other) const { return !(*this == other); }

   private:
    // Moves to the next piece that the predicate accepts, or to the end.
    void Next() {
      do {
        const StringPiece found = delimiter_.Find(text_, pos_);
        const char* const start = text_.data() + pos_;
        piece_ = StringPiece(start, static_cast<size_t>(found.data() - start));
        pos_ = static_cast<size_t>(found.data() - text_.data()) + found.size();
        last_ = piece_.end() == text_.end();
      } while (!predicate_(piece_) && !last_);
      if (!predicate_(piece_)) done_ = true;
    }

    StringPiece text_;
    size_t pos_;  // Where the next search starts.
    bool last_;   // piece_ reaches the end of text_.
    bool done_;
    StringPiece piece_;
    Delimiter delimiter_;
    Predicate predicate_;
  };

  PieceSplitter(StringPiece text, Delimiter delimiter, Predicate predicate = Predicate())
      : text_(text), delimiter_(std::move(delimiter)), predicate_(std::move(predicate)) {}

  const_iterator begin() const { return const_iterator(text_, delimiter_, predicate_); }
  const_iterator end() const { return const_iterator(StringPiece(), delimiter_, predicate_); }

  // Append the pieces to *out, growing it at most once per 16 pieces.
  void AppendTo(std::vector<StringPiece>* out) const { AppendInBatches(out); }
  void AppendTo(std::vector<std::string>* out) const { AppendInBatches(out); }

  operator std::vector<StringPiece>() const {
    std::vector<StringPiece> out;
    AppendTo(&out);
    return out;
  }
  operator std::vector<std::string>() const {
    std::vector<std::string> out;
    AppendTo(&out);
    return out;
  }

 private:
  static const size_t kBatchSize = 16;

  static void AppendBatch(const StringPiece* batch, size_t n, std::vector<StringPiece>* out) {
    out->insert(out->end(), batch, batch + n);
  }
  static void AppendBatch(const StringPiece* batch, size_t n, std::vector<std::string>* out) {
    const size_t old_size = out->size();
    out->resize(old_size + n);
    for (size_t i = 0; i < n; ++i) batch[i].CopyToString(&(*out)[old_size + i]);
  }

  template <typename Vector>
  void AppendInBatches(Vector* out) const {
    StringPiece batch[kBatchSize];
    size_t n = 0;
    const const_iterator last = end();
    for (const_iterator it = begin(); it != last; ++it) {
      batch[n++] = *it;
      if (n == kBatchSize) {
        AppendBatch(batch, n, out);
        n = 0;
      }
    }
    AppendBatch(batch, n, out);
  }

  StringPiece text_;
  Delimiter delimiter_;
  Predicate predicate_;
};

template <typename Delimiter>
PieceSplitter<Delimiter> SplitText(StringPiece text, Delimiter delimiter) {
  return PieceSplitter<Delimiter>(text, std::move(delimiter));
}

template <typename Delimiter, typename Predicate>
PieceSplitter<Delimiter, Predicate> SplitText(StringPiece text, Delimiter delimiter,
                                              Predicate predicate) {
  return PieceSplitter<Delimiter, Predicate>(text, std::move(delimiter), std::move(predicate));
}

}  // namespace strings

// Named split functions. Every vector argument is appended to unless the comment says it is
// cleared.

// The pieces of full between bytes of delims (null means no byte), empty pieces dropped.
void SplitStringUsing(const std::string& full, const char* delims,
                      std::vector<std::string>* result);
// The same with empty pieces kept.
void SplitStringAllowEmpty(const std::string& full, const char* delims,
                           std::vector<std::string>* result);
// At most pieces pieces, empty ones kept; the last holds the rest of the text, delimiters
// included. 0 means no limit; a negative count gives the whole text as one piece.
void SplitStringIntoNPiecesAllowEmpty(const std::string& full, const char* delims, int pieces,
                                      std::vector<std::string>* result);
// The pieces as views into full, empty ones dropped when omit_empty_strings.
void SplitStringPieceToVector(StringPiece full, const char* delims, std::vector<StringPiece>* vec,
                              bool omit_empty_strings);

// Splits full in place with gstrsep (delimiter bytes become NUL) and appends pointers to the
// pieces, the empty ones only when omit_empty_strings is false. A null full appends nothing;
// an empty one gives one empty piece.
void SplitToVector(char* full, const char* delims, std::vector<char*>* vec,
                   bool omit_empty_strings);
void SplitToVector(char* full, const char* delims, std::vector<const char*>* vec,
                   bool omit_empty_strings);

// The text at *source up to the first byte of delims; *source moves one byte past that
// byte, or becomes null when the token runs to the end. A null *source gives "".
std::string SplitOneStringToken(const char** source, const char* delims);

// Each reads one number at *source and stores it in *value (even when nothing was read),
// then: at the end of the text sets *source to null; at a byte of delims moves *source past
// it; returns true. Returns false, leaving *source, when *source is null, nothing was read
// or another byte follows the number. The Decimal forms read base 10, the Hex forms base
// 16, the others any C base (0x..., 0...).
bool SplitOneIntToken(const char** source, const char* delims, int* value);
bool SplitOneInt32Token(const char** source, const char* delims, int32_t* value);
bool SplitOneUint32Token(const char** source, const char* delims, uint32_t* value);
bool SplitOneInt64Token(const char** source, const char* delims, int64_t* value);
bool SplitOneUint64Token(const char** source, const char* delims, uint64_t* value);
bool SplitOneDoubleToken(const char** source, const char* delims, double* value);
bool SplitOneFloatToken(const char** source, const char* delims, float* value);
bool SplitOneDecimalIntToken(const char** source, const char* delims, int* value);
bool SplitOneDecimalInt32Token(const char** source, const char* delims, int32_t* value);
bool SplitOneDecimalUint32Token(const char** source, const char* delims, uint32_t* value);
bool SplitOneDecimalInt64Token(const char** source, const char* delims, int64_t* value);
bool SplitOneDecimalUint64Token(const char** source, const char* delims, uint64_t* value);
bool SplitOneHexUint32Token(const char** source, const char* delims, uint32_t* value);
bool SplitOneHexUint64Token(const char** source, const char* delims, uint64_t* value);

// Reads "a" (sets *from), "a-b" (both), "a-" (*from) or "-b" (*to), decimal, followed by
// the end or whitespace. A null or empty text, or one starting with whitespace, gives true
// and stores nothing. Returns false when another byte follows a number.
bool SplitRange(const char* rangestr, int* from, int* to);

// Splits a CSV line in place and appends pointers to its columns: leading and trailing
// whitespace of a field is dropped; with ',' as delimiter a field starting with '"' is
// quoted ("" stands for one quote, bytes after the closing quote up to the next ',' are
// dropped). A line ending in the delimiter ends with an empty column; an empty line has
// none.
void SplitCSVLineWithDelimiter(char* line, char delimiter, std::vector<char*>* cols);
void SplitCSVLine(char* line, std::vector<char*>* cols);
// The same on a copy of line, appending the columns as strings.
void SplitCSVLineWithDelimiterForStrings(const std::string& line, char delimiter,
                                         std::vector<std::string>* cols);

// Splits line in place at delimiter bytes outside bracket pairs. symbol_pairs lists opening
// and closing symbols in pairs ("()[]{}"); a last unpaired byte closes itself, like a
// quote. The first column is the line's start. Returns null when the brackets balance (an
// empty line too), the position of an unexpected closing symbol, or the position of the
// terminating NUL when brackets are left open. cols must not be null.
char* SplitStructuredLine(char* line, char delimiter, const char* symbol_pairs,
                          std::vector<char*>* cols);
// The same, a backslash making the byte after it ordinary (the backslash stays).
char* SplitStructuredLineWithEscapes(char* line, char delimiter, const char* symbol_pairs,
                                     std::vector<char*>* cols);
// The same producing views; true when the line ended with balanced brackets and no error.
bool SplitStructuredLine(StringPiece line, char delimiter, const char* symbol_pairs,
                         std::vector<StringPiece>* cols);
bool SplitStructuredLineWithEscapes(StringPiece line, char delimiter, const char* symbol_pairs,
                                    std::vector<StringPiece>* cols);

// Clears *key and *values, then reads line as a key, a run of bytes of key_value_delimiters
// and the value text. The value text is one value when value_value_delimiters is empty,
// else it is split at those bytes with empty pieces dropped. False when there is no key
// delimiter or no value.
bool SplitStringIntoKeyValues(const std::string& line, const std::string& key_value_delimiters,
                              const std::string& value_value_delimiters, std::string* key,
                              std::vector<std::string>* values);
// Clears *kv_pairs, then appends one (key, value) pair per non-empty item between bytes of
// key_value_pair_delimiters (value "" when the item has none). False when some item had no
// key delimiter or no value.
bool SplitStringIntoKeyValuePairs(const std::string& line, const std::string& key_value_delimiters,
                                  const std::string& key_value_pair_delimiters,
                                  std::vector<std::pair<std::string, std::string>>* kv_pairs);

// Reads whitespace-separated decimal numbers from the start of text, the 32-bit form
// clamping each to the int32 range. Returns the place after the last number read.
const char* SplitLeadingDec32Values(const char* text, std::vector<int32_t>* result);
const char* SplitLeadingDec64Values(const char* text, std::vector<int64_t>* result);

// Wraps full into lines of at most width bytes, breaking before a whitespace byte found
// within the last 12 bytes of the line, else cutting hard. With max_lines positive, the
// last allowed line ends in "..." (when width is above 3) and the rest is dropped.
void SplitStringToLines(const char* full, int width, int max_lines,
                        std::vector<std::string>* result);

// Shortens *full to at most max_len bytes ending in "..." (when max_len is above 3),
// cutting before a whitespace byte near the end when there is one. A text whose length up
// to its first NUL is at most max_len stays.
void ClipString(std::string* full, int64_t max_len);

// Splits text at delimiter bytes not escaped by a backslash; "\\" and a backslash before a
// delimiter stand for the byte after them, a backslash before any other byte stays with
// it. Empty pieces are dropped. delimiters must not hold the backslash.
void SplitStringWithEscaping(StringPiece text, const strings::CharSet& delimiters,
                             std::vector<std::string>* result);
// The same with empty pieces kept.
void SplitStringWithEscapingAllowEmpty(StringPiece text, const strings::CharSet& delimiters,
                                       std::vector<std::string>* result);
// As SplitStringWithEscaping, inserting into a set.
void SplitStringWithEscapingToSet(StringPiece text, const strings::CharSet& delimiters,
                                  std::set<std::string>* result);

#endif  // STRINGS_SPLIT_H_
