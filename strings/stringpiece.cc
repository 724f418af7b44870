/*
 * Implements the out-of-line members of StringPiece and the free helpers declared with it. The
 * searches reduce to memchr, a substring match, a per-byte flag table for character sets, and
 * backward loops that stop at index 0 by an explicit check. The whitespace and prefix helpers
 * shrink a view in place; the parsing helpers copy the view into a std::string so the C parsers
 * see a terminating NUL.
 */
#include "strings/stringpiece.h"

#include <stdlib.h>
#include <string.h>

#include <ostream>

#include "base/logging.h"
#include "strings/ascii_ctype.h"
#include "strings/memutil.h"
#include "strings/strtoint.h"

// Gives the in-class constant its single definition, needed whenever npos is bound to a reference,
// as gtest's EXPECT_EQ does.
const StringPiece::size_type StringPiece::npos;

void StringPiece::LogFatalSizeTooBig(size_t size, const char* details) {
  LOG(FATAL) << "size too big: " << size << " details: " << details;
}

void StringPiece::CopyToString(std::string* target) const {
  // An empty view may have a null pointer, so a literal empty text is passed instead.
  target->assign(empty() ? "" : ptr_, size());
}

void StringPiece::AppendToString(std::string* target) const {
  if (!empty()) target->append(ptr_, size());
}

StringPiece::size_type StringPiece::copy(char* buf, size_type n, size_type pos) const {
  // Requires pos <= size(); the result is min(n, size() - pos), e.g. hello with n 3 and pos 1
  // copies 3 bytes, with n 100 and pos 3 copies 2.
  size_type ret = size() - pos;
  if (n < ret) ret = n;
  if (ret > 0) memcpy(buf, ptr_ + pos, ret);
  return ret;
}

bool StringPiece::Consume(StringPiece x) {
  if (!starts_with(x)) return false;
  remove_prefix(x.size());
  return true;
}

bool StringPiece::ConsumeFromEnd(StringPiece x) {
  if (!ends_with(x)) return false;
  remove_suffix(x.size());
  return true;
}

bool StringPiece::contains(StringPiece s) const { return find(s, 0) != npos; }

StringPiece::size_type StringPiece::find(StringPiece s, size_type pos) const {
  // A position past the end finds nothing, but pos == size() is still valid, so an empty needle is
  // found there.
  if (pos > size()) return npos;
  if (s.empty()) return pos;
  const char* result = strings::memmatch(ptr_ + pos, size() - pos, s.ptr_, s.size());
  return result == nullptr ? npos : static_cast<size_type>(result - ptr_);
}

StringPiece::size_type StringPiece::find(char c, size_type pos) const {
  if (pos >= size()) return npos;
  const char* result = static_cast<const char*>(memchr(ptr_ + pos, c, size() - pos));
  return result == nullptr ? npos : static_cast<size_type>(result - ptr_);
}

StringPiece::size_type StringPiece::rfind(StringPiece s, size_type pos) const {
  if (size() < s.size()) return npos;
  if (s.empty()) return pos < size() ? pos : size();
  // The last occurrence that ends at or before the candidate end.
  const size_type last_start = size() - s.size() < pos ? size() - s.size() : pos;
  // Example: size 5, needle 2, pos npos: last_start is 3 and the loop tries 3, 2, 1, 0, stopping
  // through the p == ptr_ check.
  for (const char* p = ptr_ + last_start;; --p) {
    if (memcmp(p, s.ptr_, s.size()) == 0) return static_cast<size_type>(p - ptr_);
    if (p == ptr_) return npos;
  }
}

StringPiece::size_type StringPiece::rfind(char c, size_type pos) const {
  if (empty()) return npos;
  for (size_type i = pos < size() - 1 ? pos : size() - 1;; --i) {
    if (ptr_[i] == c) return i;
    if (i == 0) return npos;
  }
}

namespace {

// One flag per byte value, set for the bytes of a search set.
class ByteTable {
 public:
  explicit ByteTable(StringPiece set) {
    memset(flags_, 0, sizeof(flags_));
    // Bytes are indexed as unsigned char so values 0x80 to 0xff land in the upper half instead of
    // at negative indices.
    for (char c : set) flags_[static_cast<unsigned char>(c)] = true;
  }
  bool contains(char c) const { return flags_[static_cast<unsigned char>(c)]; }

 private:
  bool flags_[256];
};

}  // namespace

StringPiece::size_type StringPiece::find_first_of(StringPiece s, size_type pos) const {
  if (empty() || s.empty()) return npos;
  // A one-byte set uses the memchr search; larger sets build the 256-entry table once per call.
  if (s.size() == 1) return find(s.ptr_[0], pos);
  ByteTable table(s);
  for (size_type i = pos; i < size(); ++i) {
    if (table.contains(ptr_[i])) return i;
  }
  return npos;
}

StringPiece::size_type StringPiece::find_first_not_of(StringPiece s, size_type pos) const {
  if (empty()) return npos;
  // With an empty set every byte qualifies, so the answer is pos itself when it lies inside the
  // view.
  if (s.empty()) return pos < size() ? pos : npos;
  if (s.size() == 1) return find_first_not_of(s.ptr_[0], pos);
  ByteTable table(s);
  for (size_type i = pos; i < size(); ++i) {
    if (!table.contains(ptr_[i])) return i;
  }
  return npos;
}

StringPiece::size_type StringPiece::find_first_not_of(char c, size_type pos) const {
  for (size_type i = pos; i < size(); ++i) {
    if (ptr_[i] != c) return i;
  }
  return npos;
}

StringPiece::size_type StringPiece::find_last_of(StringPiece s, size_type pos) const {
  if (empty() || s.empty()) return npos;
  if (s.size() == 1) return rfind(s.ptr_[0], pos);
  ByteTable table(s);
  for (size_type i = pos < size() - 1 ? pos : size() - 1;; --i) {
    if (table.contains(ptr_[i])) return i;
    if (i == 0) return npos;
  }
}

StringPiece::size_type StringPiece::find_last_not_of(StringPiece s, size_type pos) const {
  if (empty()) return npos;
  // The start is clamped to the last byte; computing it after the empty check keeps size() - 1
  // from wrapping.
  const size_type start = pos < size() - 1 ? pos : size() - 1;
  if (s.empty()) return start;
  if (s.size() == 1) return find_last_not_of(s.ptr_[0], pos);
  ByteTable table(s);
  for (size_type i = start;; --i) {
    if (!table.contains(ptr_[i])) return i;
    if (i == 0) return npos;
  }
}

StringPiece::size_type StringPiece::find_last_not_of(char c, size_type pos) const {
  if (empty()) return npos;
  for (size_type i = pos < size() - 1 ? pos : size() - 1;; --i) {
    if (ptr_[i] != c) return i;
    if (i == 0) return npos;
  }
}

StringPiece StringPiece::substr(size_type pos, size_type n) const {
  // Both arguments are clamped, so substr never fails: pos 9 on hello yields an empty view at the
  // end.
  if (pos > size()) pos = size();
  if (n > size() - pos) n = size() - pos;
  return StringPiece(ptr_ + pos, n);
}

std::ostream& operator<<(std::ostream& o, StringPiece piece) {
  const std::streamsize width = o.width();
  const std::streamsize len = static_cast<std::streamsize>(piece.size());
  if (width > len) {
    const bool left = (o.flags() & std::ios_base::adjustfield) == std::ios_base::left;
    const std::string pad(static_cast<size_t>(width - len), o.fill());
    if (!left) o.write(pad.data(), static_cast<std::streamsize>(pad.size()));
    o.write(piece.data(), len);
    if (left) o.write(pad.data(), static_cast<std::streamsize>(pad.size()));
  } else {
    o.write(piece.data(), len);
  }
  o.width(0);
  return o;
}

size_t StringPieceCaseHash::operator()(StringPiece s) const {
  size_t hash = 0;
  // The sum wraps within size_t; e.g. AB gives 97, then 97 * 5 + 98 = 583.
  for (char c : s) hash = hash * 5 + kAsciiToLower[static_cast<unsigned char>(c)];
  return hash;
}

namespace strings {

size_t RemoveLeadingWhitespace(StringPiece* text) {
  size_t count = 0;
  while (count < text->size() && ascii_isspace((*text)[count])) ++count;
  text->remove_prefix(count);
  return count;
}

size_t RemoveTrailingWhitespace(StringPiece* text) {
  size_t count = 0;
  while (count < text->size() && ascii_isspace((*text)[text->size() - count - 1])) ++count;
  text->remove_suffix(count);
  return count;
}

size_t RemoveWhitespaceContext(StringPiece* text) {
  const size_t leading = RemoveLeadingWhitespace(text);
  // Leading whitespace goes first, so an all-space text of 3 bytes reports 3 leading and 0
  // trailing, 3 in total, not 6.
  return leading + RemoveTrailingWhitespace(text);
}

size_t RemoveUntil(StringPiece* text, char c) {
  const size_t pos = text->find(c);
  // Example: key=value=x finds = at 3 and removes 4 bytes, leaving value=x.
  const size_t count = pos == StringPiece::npos ? text->size() : pos + 1;
  text->remove_prefix(count);
  return count;
}

bool ConsumeLeadingDigits(StringPiece* s, unsigned long long* val) {
  const char* p = s->data();
  const char* const end = p + s->size();
  unsigned long long n = 0;
  for (; p != end && ascii_isdigit(*p); ++p) {
    // Example: after 1844674407370955161, digit 6 gives 2^64, which wraps to 0, and 0 >> 3 < n
    // rejects it; digit 5 gives 2^64 - 1, which passes.
    const unsigned long long next = n * 10 + (*p - '0');
    // next wrapped modulo 2^64 exactly when it fell below 8 * n.
    if ((next >> 3) < n) return false;
    n = next;
  }
  if (p == s->data()) return false;
  *val = n;
  s->remove_prefix(static_cast<size_t>(p - s->data()));
  return true;
}

bool EqualIgnoreCase(StringPiece piece1, StringPiece piece2) {
  return piece1.size() == piece2.size() &&
         memcasecmp(piece1.data(), piece2.data(), piece1.size()) == 0;
}

bool StartsWithIgnoreCase(StringPiece text, StringPiece starts_with) {
  return text.size() >= starts_with.size() &&
         memcasecmp(text.data(), starts_with.data(), starts_with.size()) == 0;
}

bool EndsWithIgnoreCase(StringPiece text, StringPiece ends_with) {
  return text.size() >= ends_with.size() &&
         memcasecmp(text.data() + (text.size() - ends_with.size()), ends_with.data(),
                    ends_with.size()) == 0;
}

StringPiece::size_type FindIgnoreCase(StringPiece haystack, StringPiece needle) {
  // The bound is written as an addition so a long needle never underflows; an empty needle matches
  // at 0.
  for (size_t pos = 0; pos + needle.size() <= haystack.size(); ++pos) {
    if (memcasecmp(haystack.data() + pos, needle.data(), needle.size()) == 0) return pos;
  }
  return StringPiece::npos;
}

StringPiece FindLongestCommonPrefix(StringPiece a, StringPiece b) {
  // An empty input returns the default view, with a null pointer, rather than an empty view into
  // a.
  if (a.empty() || b.empty()) return StringPiece();
  const size_t limit = a.size() < b.size() ? a.size() : b.size();
  size_t count = 0;
  while (count < limit && a[count] == b[count]) ++count;
  return StringPiece(a.data(), count);
}

int32_t ParseInt32Prefix(StringPiece text, size_t* consumed, int base) {
  // A view is not NUL-terminated, so the text is copied to give the parser a terminator; the parse
  // thus stops at the view's end.
  const std::string copy = text.ToString();
  char* end = nullptr;
  const int32_t value = strto32_adapter(copy.c_str(), &end, base);
  if (consumed != nullptr) *consumed = static_cast<size_t>(end - copy.c_str());
  return value;
}

int64_t ParseInt64Prefix(StringPiece text, size_t* consumed, int base) {
  const std::string copy = text.ToString();
  char* end = nullptr;
  const int64_t value = strtoll(copy.c_str(), &end, base);
  if (consumed != nullptr) *consumed = static_cast<size_t>(end - copy.c_str());
  return value;
}

}  // namespace strings
