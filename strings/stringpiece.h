// StringPiece: a non-owning view of a byte range, the text type of the string functions,
// plus the view-based whitespace, prefix and case-insensitive helpers of namespace strings.
//
// Threads: a StringPiece is a value (a pointer and a length): const methods may be called from
// several threads at once, while nobody changes the bytes it views.
#ifndef STRINGS_STRINGPIECE_H_
#define STRINGS_STRINGPIECE_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <iosfwd>
#include <string>

// A pointer and a length. The view never owns or frees its bytes: the viewed bytes must
// outlive it. Bytes compare as unsigned values. The data pointer may be null only for an
// empty view.
class StringPiece {
 public:
  typedef size_t size_type;
  typedef char value_type;
  typedef const char* const_pointer;
  typedef const char& const_reference;
  typedef const char* const_iterator;
  typedef const char* iterator;

  // All bits set: "not found" for the searches, "to the end" for substr.
  static const size_type npos = static_cast<size_type>(-1);

  StringPiece() : ptr_(nullptr), length_(0) {}
  // Views a NUL-terminated text; a null pointer gives the empty view.
  StringPiece(const char* str)
      : ptr_(str), length_(str == nullptr ? 0 : static_cast<int64_t>(strlen(str))) {}
  StringPiece(const std::string& str) : ptr_(str.data()), length_(CheckedLength(str.size())) {}
  // Views len bytes at offset. A length that does not fit the signed 64-bit length is fatal.
  StringPiece(const char* offset, size_type len) : ptr_(offset), length_(CheckedLength(len)) {}

  const char* data() const { return ptr_; }
  size_type size() const { return static_cast<size_type>(length_); }
  size_type length() const { return static_cast<size_type>(length_); }
  bool empty() const { return length_ == 0; }

  const_iterator begin() const { return ptr_; }
  const_iterator end() const { return ptr_ + length_; }

  void clear() {
    ptr_ = nullptr;
    length_ = 0;
  }
  void set(const char* data, size_type len) {
    ptr_ = data;
    length_ = CheckedLength(len);
  }
  void set(const char* str) {
    ptr_ = str;
    length_ = str == nullptr ? 0 : static_cast<int64_t>(strlen(str));
  }

  // Requires i < size().
  char operator[](size_type i) const { return ptr_[i]; }

  // Require n <= size().
  void remove_prefix(size_type n) {
    ptr_ += n;
    length_ -= static_cast<int64_t>(n);
  }
  void remove_suffix(size_type n) { length_ -= static_cast<int64_t>(n); }

  // Three-way comparison of the bytes as unsigned values; a proper prefix is less.
  int compare(StringPiece x) const {
    size_type min_size = size() < x.size() ? size() : x.size();
    int r = min_size == 0 ? 0 : memcmp(ptr_, x.ptr_, min_size);
    if (r != 0) return r;
    if (size() < x.size()) return -1;
    if (size() > x.size()) return 1;
    return 0;
  }

  std::string as_string() const { return ToString(); }
  std::string ToString() const { return empty() ? std::string() : std::string(ptr_, size()); }

  // The string's content becomes exactly the view's bytes.
  void CopyToString(std::string* target) const;
  // Appends the view's bytes; an empty view leaves target untouched.
  void AppendToString(std::string* target) const;

  // Copies min(n, size() - pos) bytes starting at pos into buf and returns that count.
  // Requires pos <= size().
  size_type copy(char* buf, size_type n, size_type pos = 0) const;

  bool starts_with(StringPiece x) const {
    return length_ >= x.length_ && (x.empty() || memcmp(ptr_, x.ptr_, x.size()) == 0);
  }
  bool ends_with(StringPiece x) const {
    return length_ >= x.length_ &&
           (x.empty() || memcmp(ptr_ + (length_ - x.length_), x.ptr_, x.size()) == 0);
  }

  // When the view starts (ends) with x, drops x's bytes from its front (end) and returns
  // true; otherwise leaves the view unchanged and returns false.
  bool Consume(StringPiece x);
  bool ConsumeFromEnd(StringPiece x);

  // find(x, 0) != npos.
  bool contains(StringPiece s) const;

  // The searches behave like std::string_view's. pos is where a forward search starts and
  // the last position a reverse search considers; each returns a position or npos.
  size_type find(StringPiece s, size_type pos = 0) const;
  size_type find(char c, size_type pos = 0) const;
  size_type rfind(StringPiece s, size_type pos = npos) const;
  size_type rfind(char c, size_type pos = npos) const;

  size_type find_first_of(StringPiece s, size_type pos = 0) const;
  size_type find_first_of(char c, size_type pos = 0) const { return find(c, pos); }
  size_type find_first_not_of(StringPiece s, size_type pos = 0) const;
  size_type find_first_not_of(char c, size_type pos = 0) const;
  size_type find_last_of(StringPiece s, size_type pos = npos) const;
  size_type find_last_of(char c, size_type pos = npos) const { return rfind(c, pos); }
  size_type find_last_not_of(StringPiece s, size_type pos = npos) const;
  size_type find_last_not_of(char c, size_type pos = npos) const;

  // The bytes from pos (clamped to the end), at most n of them.
  StringPiece substr(size_type pos, size_type n = npos) const;

  // Logs a FATAL record "size too big: <size> details: <details>" and aborts.
  static void LogFatalSizeTooBig(size_t size, const char* details);

 private:
  static int64_t CheckedLength(size_type len) {
    if (len > static_cast<size_type>(INT64_MAX)) {
      LogFatalSizeTooBig(len, "size_t to int64 conversion");
    }
    return static_cast<int64_t>(len);
  }

  const char* ptr_;
  int64_t length_;
};

inline bool operator==(StringPiece x, StringPiece y) {
  return x.size() == y.size() && (x.empty() || memcmp(x.data(), y.data(), x.size()) == 0);
}
inline bool operator!=(StringPiece x, StringPiece y) { return !(x == y); }
inline bool operator<(StringPiece x, StringPiece y) { return x.compare(y) < 0; }
inline bool operator>(StringPiece x, StringPiece y) { return y < x; }
inline bool operator<=(StringPiece x, StringPiece y) { return !(x > y); }
inline bool operator>=(StringPiece x, StringPiece y) { return !(x < y); }

// Writes the bytes as a formatted output: padded with the stream's fill character up to its
// width (after the bytes when left-adjusted, before them otherwise); the width is reset to 0.
std::ostream& operator<<(std::ostream& o, StringPiece piece);

// Hash of a view that ignores ASCII case: h = h * 5 + lower-cased byte, from 0, modulo 2^64.
struct StringPieceCaseHash {
  size_t operator()(StringPiece s) const;
};

namespace strings {

// Each of these changes *text in place and returns the number of bytes removed. Whitespace
// is tab, line feed, vertical tab, form feed, carriage return and space; no byte >= 0x80.
size_t RemoveLeadingWhitespace(StringPiece* text);
size_t RemoveTrailingWhitespace(StringPiece* text);
size_t RemoveWhitespaceContext(StringPiece* text);
// Removes everything up to and including the first c; all of the text when c is absent.
size_t RemoveUntil(StringPiece* text, char c);

// Reads the leading decimal digits into *val and drops them from *s. Returns false, changing
// nothing, when *s does not start with a digit or the value does not fit 64 bits.
bool ConsumeLeadingDigits(StringPiece* s, unsigned long long* val);

// Comparisons and searches that ignore ASCII case.
bool EqualIgnoreCase(StringPiece piece1, StringPiece piece2);
bool StartsWithIgnoreCase(StringPiece text, StringPiece starts_with);
bool EndsWithIgnoreCase(StringPiece text, StringPiece ends_with);
// First position where the haystack continues with the needle ignoring case, or npos.
StringPiece::size_type FindIgnoreCase(StringPiece haystack, StringPiece needle);

// The leading bytes of a that equal the same bytes of b (a view into a). When a or b is
// empty the result is the empty view with a null data pointer.
StringPiece FindLongestCommonPrefix(StringPiece a, StringPiece b);

// Parse the number at the front of text in the given base (as strtol / strtoll do, leading
// whitespace and a sign included). *consumed (when not null) receives the count of bytes
// the number used; a text that does not start with a number gives 0 with 0 consumed.
int32_t ParseInt32Prefix(StringPiece text, size_t* consumed, int base);
int64_t ParseInt64Prefix(StringPiece text, size_t* consumed, int base);

}  // namespace strings

#endif  // STRINGS_STRINGPIECE_H_
