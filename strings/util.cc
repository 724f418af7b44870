/*
 * In-place byte clean-up of std::string and C buffers, plus prefix, suffix, bracket and substring
 * replacement. Most in-place routines walk a read index and a trailing write index over the same
 * buffer and shrink the string to the write index at the end, so no second buffer is needed.
 * GlobalReplaceSubstrings first has FindSubstitutions build a vector of pending matches ordered so
 * the next one to apply is last. ApplySubstitutions then consumes that vector left to right, with
 * SiftLast restoring the order after each change.
 */
#include "strings/util.h"

#include <string.h>

#include "base/logging.h"
#include "strings/ascii_ctype.h"

void ReplaceCharacters(std::string* s, StringPiece remove, char replace_with) {
  if (s->empty()) return;
  // Forwards the string's own bytes to the buffer overload, which edits them in place.
  ReplaceCharacters(&(*s)[0], s->size(), remove, replace_with);
}

void ReplaceCharacters(char* str, size_t len, StringPiece remove, char replace_with) {
  for (char* p = str; p != str + len; ++p) {
    if (remove.find(*p) != StringPiece::npos) *p = replace_with;
  }
}

int StripDupCharacters(std::string* s, char dup_char, long start_pos) {
  // Example with dup_char '/' and start 0: "a//b///c" becomes "a/b/c" and 3 is returned.
  if (start_pos < 0) start_pos = 0;
  const size_t size = s->size();
  const size_t start = static_cast<size_t>(start_pos);
  if (start >= size) return 0;
  char* const p = &(*s)[0];
  size_t read = start;
  size_t write = start;
  while (read < size) {
    const char c = p[read++];
    p[write++] = c;
    // After a dup_char is copied, the read index skips the rest of its run, so only the first byte
    // of the run is written.
    if (c == dup_char) {
      while (read < size && p[read] == dup_char) ++read;
    }
  }
  s->resize(write);
  return static_cast<int>(size - write);
}

void RemoveExtraWhitespace(std::string* s) {
  const size_t size = s->size();
  if (size == 0) return;
  char* const p = &(*s)[0];
  size_t read = 0;
  while (read < size && ascii_isspace(p[read])) ++read;
  size_t write = 0;
  // A byte is kept unless it and the next one are both whitespace: a run keeps its last.
  for (; read + 1 < size; ++read) {
    if (!(ascii_isspace(p[read]) && ascii_isspace(p[read + 1]))) p[write++] = p[read];
  }
  // The loop stops before the last byte, which has no successor. That byte is kept only when it is
  // not whitespace, so a trailing run vanishes. Example: " a\t b " becomes "a b", with the inner
  // run keeping its space.
  if (!ascii_isspace(p[size - 1])) p[write++] = p[size - 1];
  s->resize(write);
}

void RemoveNullsInString(std::string* s) {
  size_t write = 0;
  for (size_t read = 0; read < s->size(); ++read) {
    if ((*s)[read] != '\0') (*s)[write++] = (*s)[read];
  }
  s->resize(write);
}

std::string StripPrefixString(StringPiece str, StringPiece prefix) {
  if (str.starts_with(prefix)) str.remove_prefix(prefix.size());
  return str.ToString();
}

std::string StripSuffixString(StringPiece str, StringPiece suffix) {
  if (str.ends_with(suffix)) str.remove_suffix(suffix.size());
  return str.ToString();
}

bool TryStripPrefixString(StringPiece str, StringPiece prefix, std::string* result) {
  const bool has_prefix = str.starts_with(prefix);
  if (has_prefix) str.remove_prefix(prefix.size());
  // The stripped or unchanged text is written either way, so *result is set even when false is
  // returned.
  str.CopyToString(result);
  return has_prefix;
}

bool TryStripSuffixString(StringPiece str, StringPiece suffix, std::string* result) {
  const bool has_suffix = str.ends_with(suffix);
  if (has_suffix) str.remove_suffix(suffix.size());
  str.CopyToString(result);
  return has_suffix;
}

void StripWhitespace(std::string* s) {
  const size_t size = s->size();
  size_t first = 0;
  while (first < size && ascii_isspace((*s)[first])) ++first;
  // An all-whitespace string is cleared here. This also guarantees a non-whitespace byte for the
  // backward scan below, which therefore needs no bounds check.
  if (first == size) {
    s->clear();
    return;
  }
  s->erase(0, first);
  size_t last = s->size();
  while (ascii_isspace((*s)[last - 1])) --last;
  s->resize(last);
}

void StripWhitespace(const char** str, long* len) {
  const char* p = *str;
  long n = *len;
  while (n > 0 && ascii_isspace(p[n - 1])) --n;
  if (n == 0) {
    *len = 0;
    return;
  }
  while (ascii_isspace(*p)) {
    ++p;
    --n;
  }
  *str = p;
  *len = n;
}

void StripLeadingWhitespace(std::string* s) {
  const char* p = s->c_str();
  while (ascii_isspace(*p)) ++p;
  // Assigning from the C text drops everything from its first NUL on.
  std::string rest(p);
  s->swap(rest);
}

void StripTrailingWhitespace(std::string* s) {
  size_t last = s->size();
  while (last > 0 && ascii_isspace((*s)[last - 1])) --last;
  s->resize(last);
}

bool StripTrailingNewline(std::string* s) {
  if (s->empty() || s->back() != '\n') return false;
  s->pop_back();
  // A carriage return is removed only right after a line feed, so "a\r\n" and "a\n" both give "a"
  // while "a\r" is left alone.
  if (!s->empty() && s->back() == '\r') s->pop_back();
  return true;
}

int TrimStringLeft(std::string* s, StringPiece remove) {
  size_t count = 0;
  while (count < s->size() && remove.find((*s)[count]) != StringPiece::npos) ++count;
  s->erase(0, count);
  return static_cast<int>(count);
}

int TrimStringRight(std::string* s, StringPiece remove) {
  size_t last = s->size();
  while (last > 0 && remove.find((*s)[last - 1]) != StringPiece::npos) --last;
  const size_t count = s->size() - last;
  s->resize(last);
  return static_cast<int>(count);
}

void TrimRunsInString(std::string* s, StringPiece remove) {
  const size_t size = s->size();
  size_t write = 0;
  size_t read = 0;
  while (read < size) {
    if (remove.find((*s)[read]) == StringPiece::npos) {
      (*s)[write++] = (*s)[read++];
      continue;
    }
    // Example with remove " ,": ", a ,b  " becomes "a b". The leading run ", " and the trailing
    // run are dropped, and the inner run " ," becomes a space.
    const size_t run_start = read;
    while (read < size && remove.find((*s)[read]) != StringPiece::npos) ++read;
    if (read == size) break;       // A trailing run is dropped.
    if (run_start == 0) continue;  // So is a leading one.
    (*s)[write++] = remove[0];     // An inner run becomes remove's first byte.
  }
  s->resize(write);
}

void StripBrackets(char left, char right, std::string* s) {
  size_t pos = 0;
  // Searching again from pos after an erase finds the byte that slid into pos. Example:
  // "a{b}c{d}e" becomes "ace".
  while ((pos = s->find(left, pos)) != std::string::npos) {
    const size_t close = s->find(right, pos + 1);
    if (close == std::string::npos) return;
    s->erase(pos, close - pos + 1);
  }
}

void StripCurlyBraces(std::string* s) { StripBrackets('{', '}', s); }

void StripMarkupTags(std::string* s) {
  size_t pos = 0;
  while ((pos = s->find('<', pos)) != std::string::npos) {
    const size_t close = s->find('>', pos + 1);
    if (close == std::string::npos) {
      s->resize(pos);
      return;
    }
    s->erase(pos, close - pos + 1);
  }
}

std::string OutputWithMarkupTagsStripped(const std::string& s) {
  std::string result(s);
  StripMarkupTags(&result);
  return result;
}

int strrm(char* str, char c) {
  char* dest = str;
  for (const char* src = str; *src != '\0'; ++src) {
    if (*src != c) *dest++ = *src;
  }
  *dest = '\0';
  return static_cast<int>(dest - str);
}

long memrm(char* str, long strlength, char c) {
  char* dest = str;
  for (long i = 0; i < strlength; ++i) {
    if (str[i] != c) *dest++ = str[i];
  }
  return static_cast<long>(dest - str);
}

int strrmm(char* str, const char* chars) {
  char* dest = str;
  for (const char* src = str; *src != '\0'; ++src) {
    if (strchr(chars, *src) == nullptr) *dest++ = *src;
  }
  *dest = '\0';
  return static_cast<int>(dest - str);
}

int strrmm(std::string* str, const std::string& chars) {
  size_t write = 0;
  for (size_t read = 0; read < str->size(); ++read) {
    if (chars.find((*str)[read]) == std::string::npos) (*str)[write++] = (*str)[read];
  }
  str->resize(write);
  return static_cast<int>(write);
}

void StringReplace(StringPiece s, StringPiece oldsub, StringPiece newsub, bool replace_all,
                   std::string* res) {
  // Without this guard, find would match the empty text at start forever, since start would never
  // advance.
  if (oldsub.empty()) {
    s.AppendToString(res);
    return;
  }
  size_t start = 0;
  size_t pos;
  while ((pos = s.find(oldsub, start)) != StringPiece::npos) {
    res->append(s.data() + start, pos - start);
    newsub.AppendToString(res);
    // Searching resumes after the replaced text, so matches never overlap and newsub is never
    // searched: "aaa" with "aa" to "b" gives "ba".
    start = pos + oldsub.size();
    if (!replace_all) break;
  }
  s.substr(start).AppendToString(res);
}

std::string StringReplace(StringPiece s, StringPiece oldsub, StringPiece newsub, bool replace_all) {
  std::string result;
  StringReplace(s, oldsub, newsub, replace_all, &result);
  return result;
}

int CountSubstring(StringPiece text, StringPiece substring) {
  CHECK(substring.length() > 0);
  int count = 0;
  // Restarting one byte after each match counts overlapping matches: "aaaa" holds "aa" 3 times.
  for (size_t pos = text.find(substring); pos != StringPiece::npos;
       pos = text.find(substring, pos + 1)) {
    ++count;
  }
  return count;
}

namespace strings {
namespace internal {

namespace {

// Moves the last element towards the front past every element that is to be applied
// after it.
void SiftLast(std::vector<SubstitutionPair>* subs) {
  // Every call here passes a non-empty vector. The vector keeps the next substitution last, so the
  // sifted element moves toward the front while its left neighbour is to be applied before it; an
  // equal neighbour stops it.
  for (size_t i = subs->size() - 1; i > 0 && (*subs)[i - 1].OccursBefore((*subs)[i]); --i) {
    std::swap((*subs)[i - 1], (*subs)[i]);
  }
}

}  // namespace

void FindSubstitutions(StringPiece s,
                       std::initializer_list<std::pair<StringPiece, StringPiece>> replacements,
                       std::vector<SubstitutionPair>* subs) {
  for (auto rep = replacements.begin(); rep != replacements.end(); ++rep) {
    if (rep->first.empty()) continue;
    // Of pairs with the same old text the one given last always wins; the others would
    // only tie with it in the order, so they are left out.
    bool superseded = false;
    for (auto later = rep + 1; later != replacements.end() && !superseded; ++later) {
      superseded = later->first == rep->first;
    }
    if (superseded) continue;
    // Only the first occurrence is recorded; ApplySubstitutions finds later ones as it goes.
    const size_t pos = s.find(rep->first);
    if (pos == StringPiece::npos) continue;
    subs->emplace_back(rep->first, rep->second, pos);
    SiftLast(subs);
  }
}

int ApplySubstitutions(StringPiece s, std::vector<SubstitutionPair>* subs, std::string* result) {
  int count = 0;
  size_t pos = 0;
  while (!subs->empty()) {
    SubstitutionPair& sub = subs->back();
    // An offset behind pos lies in text already replaced or copied, so that occurrence is skipped.
    // Example: "abcab" with "ab" to "X" and "b" to "Y" gives "XcX" and 2, since each "b" lies
    // inside an "ab" taken first.
    if (sub.offset >= pos) {
      result->append(s.data() + pos, sub.offset - pos);
      sub.replacement.AppendToString(result);
      pos = sub.offset + sub.old.size();
      ++count;
    }
    // An occurrence inside text already consumed is searched again from the read position.
    sub.offset = s.find(sub.old, pos);
    if (sub.offset == StringPiece::npos) {
      subs->pop_back();
    } else {
      // The re-searched offset is later than before, so the element moves toward the front to its
      // place in the order.
      SiftLast(subs);
    }
  }
  // The text after the last substitution is copied; with no substitutions, this is all of s.
  s.substr(pos).AppendToString(result);
  return count;
}

}  // namespace internal

std::string GlobalReplaceSubstrings(
    StringPiece s, std::initializer_list<std::pair<StringPiece, StringPiece>> replacements) {
  std::vector<internal::SubstitutionPair> subs;
  internal::FindSubstitutions(s, replacements, &subs);
  std::string result;
  result.reserve(s.size());
  internal::ApplySubstitutions(s, &subs, &result);
  return result;
}

int GlobalReplaceSubstrings(std::initializer_list<std::pair<StringPiece, StringPiece>> replacements,
                            std::string* target) {
  std::vector<internal::SubstitutionPair> subs;
  internal::FindSubstitutions(*target, replacements, &subs);
  if (subs.empty()) return 0;
  std::string result;
  result.reserve(target->size());
  const int count = internal::ApplySubstitutions(*target, &subs, &result);
  // Swapping hands the new text to *target and the old buffer to result, which is then destroyed.
  target->swap(result);
  return count;
}

}  // namespace strings
