/*
 * Builds strings from AlphaNum arguments: each overload adds up the piece sizes, allocates the
 * result or grows the destination once, then copies the pieces back to back through Append. Calls
 * with five or more arguments reach CatPieces and AppendPieces, which do the same over a list of
 * views. The multi-piece appends resize the destination before copying, so their pieces must not
 * view it, which debug builds check through Overlaps.
 */
#include "strings/strcat.h"

#include <string.h>

#include "base/logging.h"

namespace strings {

// Writes digits from the end of digits_ backwards, low nibble first. Example: value 0xab with
// min_digits 4 gives remaining 0x10ab, so four rounds emit b, a, 0, 0 and the piece reads 00ab;
// the bounds keep the marker shift between 0 and 60.
AlphaNum::AlphaNum(Hex hex) {
  DCHECK(hex.min_digits >= 1 && hex.min_digits <= 16);
  char* const end = digits_ + sizeof(digits_);
  char* writer = end;
  uint64_t value = hex.value;
  // The loop runs while the value or a marker bit at the minimum's last digit remains, so
  // the text gets max(digit count of the value, min_digits) digits.
  uint64_t remaining = value | (uint64_t{1} << (4 * (hex.min_digits - 1)));
  do {
    *--writer = "0123456789abcdef"[value & 0xf];
    value >>= 4;
    remaining >>= 4;
  } while (remaining != 0);
  // The piece views a buffer inside this object, so it is valid only while this AlphaNum lives.
  piece_data_ = writer;
  piece_size_ = static_cast<size_t>(end - writer);
}

}  // namespace strings

namespace {

// Copies a piece at out and returns the position after it.
inline char* Append(char* out, const strings::AlphaNum& x) {
  // An empty piece may carry a null pointer (from a null C string or a default view), so memcpy is
  // skipped for it.
  if (x.size() > 0) memcpy(out, x.data(), x.size());
  return out + x.size();
}

// Grows *dest by extra bytes and returns where they begin.
inline char* Grow(std::string* dest, size_t extra) {
  const size_t old_size = dest->size();
  // resize may reallocate, which would leave any piece viewing *dest pointing at freed bytes; the
  // returned pointer is taken after it.
  dest->resize(old_size + extra);
  return &(*dest)[0] + old_size;
}

// True when x views bytes inside *dest (forbidden when dest is resized first).
inline bool Overlaps(const std::string& dest, const strings::AlphaNum& x) {
  return x.size() > 0 && x.data() >= dest.data() && x.data() < dest.data() + dest.size();
}

}  // namespace

std::string StrCat(const strings::AlphaNum& a, const strings::AlphaNum& b) {
  std::string result(a.size() + b.size(), '\0');
  char* out = &result[0];
  out = Append(out, a);
  Append(out, b);
  return result;
}

std::string StrCat(const strings::AlphaNum& a, const strings::AlphaNum& b,
                   const strings::AlphaNum& c) {
  std::string result(a.size() + b.size() + c.size(), '\0');
  char* out = &result[0];
  out = Append(out, a);
  out = Append(out, b);
  Append(out, c);
  return result;
}

std::string StrCat(const strings::AlphaNum& a, const strings::AlphaNum& b,
                   const strings::AlphaNum& c, const strings::AlphaNum& d) {
  std::string result(a.size() + b.size() + c.size() + d.size(), '\0');
  char* out = &result[0];
  out = Append(out, a);
  out = Append(out, b);
  out = Append(out, c);
  Append(out, d);
  return result;
}

// A single piece goes through std::string::append, which copes with a piece viewing dest itself,
// as the self-append test relies on.
void StrAppend(std::string* dest, const strings::AlphaNum& a) { dest->append(a.data(), a.size()); }

void StrAppend(std::string* dest, const strings::AlphaNum& a, const strings::AlphaNum& b) {
  DCHECK(!Overlaps(*dest, a) && !Overlaps(*dest, b));
  char* out = Grow(dest, a.size() + b.size());
  out = Append(out, a);
  Append(out, b);
}

void StrAppend(std::string* dest, const strings::AlphaNum& a, const strings::AlphaNum& b,
               const strings::AlphaNum& c) {
  DCHECK(!Overlaps(*dest, a) && !Overlaps(*dest, b) && !Overlaps(*dest, c));
  char* out = Grow(dest, a.size() + b.size() + c.size());
  out = Append(out, a);
  out = Append(out, b);
  Append(out, c);
}

void StrAppend(std::string* dest, const strings::AlphaNum& a, const strings::AlphaNum& b,
               const strings::AlphaNum& c, const strings::AlphaNum& d) {
  DCHECK(!Overlaps(*dest, a) && !Overlaps(*dest, b) && !Overlaps(*dest, c) && !Overlaps(*dest, d));
  char* out = Grow(dest, a.size() + b.size() + c.size() + d.size());
  out = Append(out, a);
  out = Append(out, b);
  out = Append(out, c);
  Append(out, d);
}

namespace strings {
namespace internal {

// Two passes: the first sums the sizes so the result is allocated once, the second copies the
// bytes.
std::string CatPieces(std::initializer_list<StringPiece> pieces) {
  size_t total = 0;
  for (StringPiece piece : pieces) total += piece.size();
  std::string result(total, '\0');
  char* out = &result[0];
  for (StringPiece piece : pieces) {
    if (!piece.empty()) memcpy(out, piece.data(), piece.size());
    out += piece.size();
  }
  return result;
}

void AppendPieces(std::string* dest, std::initializer_list<StringPiece> pieces) {
  size_t total = 0;
  for (StringPiece piece : pieces) total += piece.size();
  char* out = Grow(dest, total);
  for (StringPiece piece : pieces) {
    if (!piece.empty()) memcpy(out, piece.data(), piece.size());
    out += piece.size();
  }
}

}  // namespace internal
}  // namespace strings
