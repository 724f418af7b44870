/*
 * Maps ASCII case through the kAsciiToLower and kAsciiToUpper byte tables, either in place or into
 * a bounded NUL-terminated buffer. It also title-cases after delimiter bytes, compares
 * case-insensitively with memcasecmp, and classifies a text's capitalisation from its first two
 * letters and the rest.
 */
#include "strings/case.h"

#include "strings/ascii_ctype.h"
#include "strings/memutil.h"

namespace {

void MapString(const unsigned char* table, std::string* s) {
  // The unsigned cast makes bytes 0x80 to 0xFF index entries 128 to 255 rather than a negative
  // index.
  for (char& c : *s) c = static_cast<char>(table[static_cast<unsigned char>(c)]);
}

// The NUL is copied like any byte and the function returns right after it, leaving the rest of buf
// untouched; "ABCDEFGHIJ" with size 4 gives "abc" and a NUL at index 3.
void MapStringToBuf(const unsigned char* table, const char* s, char* buf, int size) {
  if (size <= 0) return;
  int i = 0;
  for (; i < size - 1; ++i) {
    buf[i] = static_cast<char>(table[static_cast<unsigned char>(s[i])]);
    if (s[i] == '\0') return;
  }
  buf[size - 1] = '\0';
}

}  // namespace

void LowerString(std::string* s) { MapString(kAsciiToLower, s); }
void UpperString(std::string* s) { MapString(kAsciiToUpper, s); }

void LowerStringToBuf(const char* s, char* buf, int size) {
  MapStringToBuf(kAsciiToLower, s, buf, size);
}

void UpperStringToBuf(const char* s, char* buf, int size) {
  MapStringToBuf(kAsciiToUpper, s, buf, size);
}

void TitlecaseString(std::string* s, StringPiece delimiters) {
  bool upper_next = true;
  for (char& c : *s) {
    if (upper_next) c = ascii_toupper(c);
    // Decided from the byte after its case change, so with delimiters "o" the text "oo" becomes
    // "Oo".
    upper_next = delimiters.find(c) != StringPiece::npos;
  }
}

int CaseCompare(StringPiece s1, StringPiece s2) {
  if (s1.size() == s2.size()) return strings::memcasecmp(s1.data(), s2.data(), s1.size());
  // Equal common prefixes make the shorter side less: "abc" against "ABCD" gives -1.
  if (s1.size() < s2.size()) {
    const int res = strings::memcasecmp(s1.data(), s2.data(), s1.size());
    return res == 0 ? -1 : res;
  }
  const int res = strings::memcasecmp(s1.data(), s2.data(), s2.size());
  return res == 0 ? 1 : res;
}

CapsType GetCapitalization(StringPiece s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n && !ascii_isalpha(s[i])) ++i;
  if (i == n) return CAPS_NOALPHA;
  const bool first_upper = ascii_isupper(s[i]);
  ++i;
  while (i < n && !ascii_isalpha(s[i])) ++i;
  if (i == n) return first_upper ? CAPS_UPPER : CAPS_LOWER;
  const bool second_upper = ascii_isupper(s[i]);
  // A lower-case first letter before an upper-case one is mixed, as in "hELLO".
  if (!first_upper && second_upper) return CAPS_MIXED;
  // From the third letter on, every letter must have the second letter's case.
  for (++i; i < n; ++i) {
    if (ascii_isalpha(s[i]) && ascii_isupper(s[i]) != second_upper) return CAPS_MIXED;
  }
  if (second_upper) return CAPS_UPPER;
  // Here the second letter is lower: "Hello" is CAPS_FIRST and "hello" CAPS_LOWER.
  return first_upper ? CAPS_FIRST : CAPS_LOWER;
}
