/*
 * C-string and StringPiece search, comparison and scanning helpers, plus small utilities for UTF-8
 * encoding, key-range strings, time formatting, heap copies and line reading. The functions keep
 * no changing state and are independent of each other. The only exceptions are AdjustedLastPos,
 * which builds on strchrnth; IsIdentifier, which builds on AdvanceIdentifier; and strdup_with_new,
 * which builds on strndup_with_new. Whitespace tests, letter tests and case folding come from the
 * ascii_ctype helpers.
 */
#include "strings/util_cstring.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <algorithm>

#include "base/logging.h"
#include "strings/ascii_ctype.h"

namespace strings {

int EncodeUTF8Char(char* buf, int code_point) {
  // Shifts work on the unsigned value so that no bit pattern is undefined behaviour.
  const unsigned int cp = static_cast<unsigned int>(code_point);
  // Example: U+00E9 becomes C3 A9 and U+20AC becomes E2 82 AC; each byte after the first carries
  // six bits behind the 10 marker.
  if (code_point < 0x80) {
    buf[0] = static_cast<char>(cp & 0xFF);
    return 1;
  }
  if (cp < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (cp >> 6));
    buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp <= 0xFFFF) {
    buf[0] = static_cast<char>(0xE0 | (cp >> 12));
    buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  buf[0] = static_cast<char>((0xF0 | (cp >> 18)) & 0xFF);
  buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

const char* strnstr(const char* haystack, const char* needle, size_t haystack_len) {
  const size_t needle_len = strlen(needle);
  // An empty needle matches at the start, as with strstr.
  if (needle_len == 0) return haystack;
  // strncmp stops at haystack's NUL (it differs from the needle's byte there), so no byte
  // past it is read.
  if (needle_len > haystack_len) return nullptr;
  // haystack_len - needle_len cannot wrap, because a longer needle has already returned above.
  for (size_t i = 0; i <= haystack_len - needle_len && haystack[i] != '\0'; ++i) {
    if (haystack[i] == needle[0] && strncmp(haystack + i, needle, needle_len) == 0) {
      return haystack + i;
    }
  }
  return nullptr;
}

bool IsPrint(StringPiece str) {
  for (char c : str) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Only 0x20 through 0x7E, space to tilde, pass; tab and newline fail.
    if (u < 0x20 || u > 0x7E) return false;
  }
  return true;
}

bool ContainsWhitespace(StringPiece str) {
  for (char c : str) {
    if (ascii_isspace(c)) return true;
  }
  return false;
}

StringPiece ScanForFirstWord(StringPiece input) {
  const char* p = input.begin();
  const char* const end = input.end();
  while (p != end && ascii_isspace(*p)) ++p;
  const char* const start = p;
  while (p != end && !ascii_isspace(*p)) ++p;
  return StringPiece(start, static_cast<size_t>(p - start));
}

StringPiece FindEol(StringPiece s) {
  const size_t n = s.size();
  for (size_t i = 0; i < n; ++i) {
    // A lone line feed, a carriage return followed by a line feed, or a lone carriage return each
    // end a line. The returned piece points at those ending bytes inside s.
    if (s[i] == '\n') return StringPiece(s.data() + i, 1);
    if (s[i] == '\r') {
      if (i + 1 < n && s[i + 1] == '\n') return StringPiece(s.data() + i, 2);
      return StringPiece(s.data() + i, 1);
    }
  }
  // With no line ending, an empty piece at the end of s is returned, so its data still marks where
  // the scan stopped.
  return StringPiece(s.end(), 0);
}

}  // namespace strings

const char* strnprefix(const char* haystack, int haystack_size, const char* needle,
                       int needle_size) {
  if (haystack_size >= needle_size && strncmp(haystack, needle, needle_size) == 0) {
    return haystack + needle_size;
  }
  return nullptr;
}

const char* strncaseprefix(const char* haystack, int haystack_size, const char* needle,
                           int needle_size) {
  if (haystack_size >= needle_size && strncasecmp(haystack, needle, needle_size) == 0) {
    return haystack + needle_size;
  }
  return nullptr;
}

char* strcasesuffix(char* str, const char* suffix) {
  const size_t len = strlen(str);
  const size_t suffix_len = strlen(suffix);
  if (suffix_len > len) return nullptr;
  char* const start = str + (len - suffix_len);
  return strcasecmp(start, suffix) == 0 ? start : nullptr;
}

const char* strnsuffix(const char* haystack, int haystack_size, const char* needle,
                       int needle_size) {
  if (haystack_size >= needle_size) {
    const char* start = haystack + (haystack_size - needle_size);
    if (strncmp(start, needle, needle_size) == 0) return start;
  }
  return nullptr;
}

const char* strncasesuffix(const char* haystack, int haystack_size, const char* needle,
                           int needle_size) {
  if (haystack_size >= needle_size) {
    const char* start = haystack + (haystack_size - needle_size);
    if (strncasecmp(start, needle, needle_size) == 0) return start;
  }
  return nullptr;
}

const char* strchrnth(const char* str, const char& c, int n) {
  if (str == nullptr) return nullptr;
  // n counts from 1; an n of 0 or less returns str itself.
  if (n <= 0) return str;
  int seen = 0;
  for (const char* p = str; *p != '\0'; ++p) {
    if (*p == c && ++seen == n) return p;
  }
  return nullptr;
}

const char* AdjustedLastPos(const char* str, char c, int n) {
  if (str == nullptr) return nullptr;
  if (n > 0) {
    const char* found = strchrnth(str, c, n);
    if (found != nullptr) return found;
  }
  // When fewer than n bytes equal c, or n is not positive, the last occurrence is returned
  // instead, or nullptr when c is absent.
  return strrchr(str, c);
}

const char* gstrcasestr(const char* haystack, const char* needle) {
  if (needle[0] == '\0') return haystack;
  const unsigned char first = kAsciiToLower[static_cast<unsigned char>(needle[0])];
  const size_t rest_len = strlen(needle + 1);
  for (const char* p = haystack; *p != '\0'; ++p) {
    if (kAsciiToLower[static_cast<unsigned char>(*p)] == first &&
        strncasecmp(p + 1, needle + 1, rest_len) == 0) {
      return p;
    }
  }
  return nullptr;
}

const char* gstrncasestr(const char* haystack, const char* needle, size_t len) {
  const size_t needle_len = strlen(needle);
  if (needle_len == 0) return haystack;
  // A needle longer than len cannot fit, and this check also keeps len - needle_len from wrapping.
  if (needle_len > len) return nullptr;
  for (size_t i = 0; i <= len - needle_len && haystack[i] != '\0'; ++i) {
    if (strncasecmp(haystack + i, needle, needle_len) == 0) return haystack + i;
  }
  return nullptr;
}

const char* gstrncasestr_split(const char* str, const char* prefix, char separator,
                               const char* suffix, size_t n) {
  const size_t prefix_len = prefix == nullptr ? 0 : strlen(prefix);
  const size_t suffix_len = suffix == nullptr ? 0 : strlen(suffix);
  // Prefix, separator and suffix together need prefix_len + suffix_len + 1 bytes within n.
  if (prefix_len + suffix_len >= n) return nullptr;
  // The separator can only stand where prefix fits before it and suffix after it.
  const char* const last = str + (n - suffix_len);
  for (const char* where = str + prefix_len; where < last; ++where) {
    where = static_cast<const char*>(memchr(where, separator, last - where));
    if (where == nullptr) return nullptr;
    if (strncasecmp(where + 1, suffix == nullptr ? "" : suffix, suffix_len) == 0 &&
        strncasecmp(where - prefix_len, prefix == nullptr ? "" : prefix, prefix_len) == 0) {
      return where - prefix_len;
    }
  }
  return nullptr;
}

const char* strcasestr_alnum(const char* haystack, const char* needle) {
  const char* needle_start = needle;
  while (*needle_start != '\0' && !ascii_isalnum(*needle_start)) ++needle_start;
  // A needle with no letters or digits matches at the start.
  if (*needle_start == '\0') return haystack;

  // Non-alphanumeric bytes are skipped on both sides and case is ignored: "Hello, World" with
  // needle "o w" returns the pointer to "o, World".
  for (const char* start = haystack; *start != '\0'; ++start) {
    if (!ascii_isalnum(*start)) continue;
    const char* h = start;
    const char* n = needle_start;
    for (;;) {
      while (*n != '\0' && !ascii_isalnum(*n)) ++n;
      if (*n == '\0') return start;
      while (*h != '\0' && !ascii_isalnum(*h)) ++h;
      if (*h == '\0') return nullptr;  // Later starts have even fewer letters left.
      if (kAsciiToLower[static_cast<unsigned char>(*h)] !=
          kAsciiToLower[static_cast<unsigned char>(*n)]) {
        break;
      }
      ++h;
      ++n;
    }
  }
  return nullptr;
}

const char* strstr_delimited(const char* haystack, const char* needle, char delim) {
  if (haystack == nullptr || needle == nullptr) return nullptr;
  const size_t needle_len = strlen(needle);
  if (needle_len == 0) return haystack;
  const size_t len = strlen(haystack);
  if (len < needle_len) return nullptr;
  if (strncmp(haystack, needle, needle_len) == 0 &&
      (haystack[needle_len] == '\0' || haystack[needle_len] == delim)) {
    return haystack;
  }
  // An inner item: delim + needle + delim.
  for (const char* p = strchr(haystack, delim); p != nullptr; p = strchr(p + 1, delim)) {
    // A match of needle_len bytes held no NUL, so p[1 + needle_len] is still inside the string.
    // Example: "a,bc,d" with "bc" and ',' returns the pointer to "bc".
    if (strncmp(p + 1, needle, needle_len) == 0 && p[1 + needle_len] == delim) return p + 1;
  }
  // The last item: delim + needle at the end.
  if (len > needle_len && haystack[len - needle_len - 1] == delim &&
      strcmp(haystack + len - needle_len, needle) == 0) {
    return haystack + len - needle_len;
  }
  return nullptr;
}

bool IsAscii(const char* str, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    if (static_cast<unsigned char>(str[i]) >= 0x80) return false;
  }
  return true;
}

bool OnlyWhitespace(StringPiece str) {
  for (char c : str) {
    if (!ascii_isspace(c)) return false;
  }
  return true;
}

const char* ScanForFirstWord(const char* text, const char** end_ptr) {
  // A null end_ptr is fatal even when no word would be found.
  CHECK(end_ptr != nullptr) << ": precondition violated";
  if (text == nullptr) return nullptr;
  while (ascii_isspace(*text)) ++text;
  // Null text, or text of only whitespace, gives nullptr and leaves *end_ptr as it was.
  if (*text == '\0') return nullptr;
  const char* end = text;
  while (*end != '\0' && !ascii_isspace(*end)) ++end;
  *end_ptr = end;
  return text;
}

const char* AdvanceIdentifier(const char* str) {
  // An identifier starts with a letter or underscore and goes on with letters, digits and
  // underscores. The returned pointer is the byte after it, or nullptr when str does not start
  // one.
  if (!ascii_isalpha(*str) && *str != '_') return nullptr;
  ++str;
  while (ascii_isalnum(*str) || *str == '_') ++str;
  return str;
}

bool IsIdentifier(const char* str) {
  const char* end = AdvanceIdentifier(str);
  // The identifier must run to the terminator, so "ab c" is not one.
  return end != nullptr && *end == '\0';
}

size_t FindNth(StringPiece s, char c, int n) {
  // n counts from 1; npos comes back for an n below 1 or fewer than n occurrences.
  if (n <= 0) return StringPiece::npos;
  int seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == c && ++seen == n) return i;
  }
  return StringPiece::npos;
}

size_t ReverseFindNth(StringPiece s, char c, int n) {
  if (n <= 0) return StringPiece::npos;
  int seen = 0;
  for (size_t i = s.size(); i > 0; --i) {
    if (s[i - 1] == c && ++seen == n) return i - 1;
  }
  return StringPiece::npos;
}

char* gstrsep(char** stringp, const char* delim) {
  if (stringp == nullptr || *stringp == nullptr) return nullptr;
  char* const token = *stringp;
  char* const end = token + strcspn(token, delim);
  // Example: with *stringp at "a,,b" and delim ",", calls return "a", "" and "b", then nullptr;
  // the final token sets *stringp to null.
  if (*end == '\0') {
    *stringp = nullptr;
  } else {
    *end = '\0';
    *stringp = end + 1;
  }
  return token;
}

std::string PrefixSuccessor(StringPiece prefix) {
  std::string limit = prefix.ToString();
  while (!limit.empty() && static_cast<unsigned char>(limit.back()) == 0xFF) limit.pop_back();
  if (!limit.empty())
    limit.back() = static_cast<char>(static_cast<unsigned char>(limit.back()) + 1);
  return limit;
}

std::string ImmediateSuccessor(StringPiece s) {
  std::string out;
  out.reserve(s.size() + 1);
  s.AppendToString(&out);
  out.push_back('\0');
  return out;
}

void FindShortestSeparator(StringPiece start, StringPiece limit, std::string* separator) {
  const size_t common = std::min(start.size(), limit.size());
  size_t diff = 0;
  while (diff < common && start[diff] == limit[diff]) ++diff;
  // The candidate has diff + 1 bytes. It is tried only when that is shorter than start and both
  // strings still have a byte at diff.
  if (diff < common && diff + 1 < start.size()) {
    const unsigned char byte = static_cast<unsigned char>(start[diff]);
    if (byte != 0xFF) {
      std::string candidate(start.data(), diff);
      candidate.push_back(static_cast<char>(byte + 1));
      // Example: start "abcdef" and limit "abzz" differ at 2, and "abd" is above start and below
      // limit, so it is used; otherwise start is copied.
      if (StringPiece(candidate) < limit) {
        *separator = std::move(candidate);
        return;
      }
    }
  }
  start.CopyToString(separator);
}

char* FastTimeToBuffer(long seconds, char* buffer) {
  static const char kDays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // A zero argument means the current time.
  if (seconds == 0) seconds = time(nullptr);
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  // tm_year counts from 1900, so the year range 0 to 9999 is -1900 to 8099.
  if (gmtime_r(&t, &tm) == nullptr || tm.tm_year < -1900 || tm.tm_year > 8099) {
    // The invalid form is bounded to 30 bytes, the same size the normal output takes: 29
    // characters and a NUL.
    snprintf(buffer, 30, "Invalid:%ld", seconds);
    return buffer;
  }
  // The range check keeps year between 0 and 9999, so the two put2 calls always write four
  // zero-padded digits.
  const int year = tm.tm_year + 1900;
  char* p = buffer;
  auto put2 = [&p](int v) {
    *p++ = static_cast<char>('0' + v / 10);
    *p++ = static_cast<char>('0' + v % 10);
  };
  memcpy(p, kDays[tm.tm_wday], 3);
  p += 3;
  *p++ = ',';
  *p++ = ' ';
  put2(tm.tm_mday);
  *p++ = ' ';
  memcpy(p, kMonths[tm.tm_mon], 3);
  p += 3;
  *p++ = ' ';
  put2(year / 100);
  put2(year % 100);
  *p++ = ' ';
  put2(tm.tm_hour);
  *p++ = ':';
  put2(tm.tm_min);
  *p++ = ':';
  put2(tm.tm_sec);
  memcpy(p, " GMT", 5);  // With its NUL.
  return buffer;
}

char* strndup_with_new(const char* str, size_t n) {
  if (str == nullptr) return nullptr;
  // Up to n bytes, stopping at a NUL, and zeros after them, as strncpy would copy.
  char* copy = new char[n + 1]();
  // The copy is allocated with new[], so it is released with delete[].
  memcpy(copy, str, strnlen(str, n));
  return copy;
}

char* strdup_with_new(const char* str) {
  if (str == nullptr) return nullptr;
  return strndup_with_new(str, strlen(str));
}

int SafeSnprintf(char* buf, size_t size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int n = vsnprintf(buf, size, format, ap);
  va_end(ap);
  // A negative result, or one of size or more, means an error or truncation. Both give 0, while
  // buf holds whatever vsnprintf wrote.
  if (n < 0 || static_cast<size_t>(n) >= size) return 0;
  return n;
}

bool GetlineFromStdioFile(FILE* file, std::string* line, char delim) {
  line->clear();
  for (;;) {
    const int c = getc(file);
    // At end of file false is returned even if bytes were read, so a last line without delim is
    // left in *line.
    if (c == EOF) return false;
    if (static_cast<char>(c) == delim) return true;
    line->push_back(static_cast<char>(c));
  }
}

void UniformInsertString(std::string* s, int interval, const char* separator) {
  if (interval <= 0 || separator == nullptr || separator[0] == '\0') return;
  const size_t step = static_cast<size_t>(interval);
  if (s->size() <= step) return;
  const size_t sep_len = strlen(separator);
  std::string out;
  // (size - 1) / step is the exact number of separators: "abcdefg" with interval 3 and "-" gives
  // "abc-def-g", with two separators.
  out.reserve(s->size() + (s->size() - 1) / step * sep_len);
  for (size_t i = 0; i < s->size(); i += step) {
    if (i != 0) out.append(separator, sep_len);
    out.append(*s, i, step);
  }
  s->swap(out);
}
