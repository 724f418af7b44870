// Text clean-up over std::string and StringPiece: stripping prefixes, suffixes, whitespace,
// brackets and markup; removing, replacing and collapsing bytes; replacing substrings.
// Everything works on bytes. Whitespace is tab, line feed, vertical tab, form feed,
// carriage return and space; no byte at or above 0x80 is whitespace.
//
// Threads: the functions keep no state and may be called from any thread on text that no other
// thread changes meanwhile; SubstitutionPair is a plain value.
#ifndef STRINGS_UTIL_H_
#define STRINGS_UTIL_H_

#include <stddef.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "strings/stringpiece.h"

// ---- Replacing and collapsing bytes.

// Every byte of the text that occurs in remove becomes replace_with; the length never
// changes.
void ReplaceCharacters(std::string* s, StringPiece remove, char replace_with);
void ReplaceCharacters(char* str, size_t len, StringPiece remove, char replace_with);

// From start_pos on (a negative start_pos counts as 0), each run of dup_char becomes one
// dup_char. Bytes before start_pos are never touched. Returns the number of bytes removed.
int StripDupCharacters(std::string* s, char dup_char, long start_pos);

// Drops leading and trailing whitespace and reduces each inner whitespace run to its last
// byte.
void RemoveExtraWhitespace(std::string* s);

// Removes every NUL byte, keeping the order of the others.
void RemoveNullsInString(std::string* s);

// ---- Prefixes, suffixes and whitespace.

// The text without the prefix (suffix) when it has it, otherwise the whole text.
std::string StripPrefixString(StringPiece str, StringPiece prefix);
std::string StripSuffixString(StringPiece str, StringPiece suffix);
// The same into *result; return whether the prefix (suffix) was there.
bool TryStripPrefixString(StringPiece str, StringPiece prefix, std::string* result);
bool TryStripSuffixString(StringPiece str, StringPiece suffix, std::string* result);

// Removes leading and trailing whitespace.
void StripWhitespace(std::string* s);
// Narrows *str and *len so that neither end is whitespace; an all-whitespace text gets
// length 0 with its pointer unchanged.
void StripWhitespace(const char** str, long* len);

// Replaces the string by the NUL-terminated text that follows its leading whitespace:
// everything from the first NUL byte on is dropped as well.
void StripLeadingWhitespace(std::string* s);
void StripTrailingWhitespace(std::string* s);

// When the string ends with a line feed, removes it and a carriage return just before it,
// and returns true; otherwise returns false.
bool StripTrailingNewline(std::string* s);

// Remove the leading (trailing) bytes that occur in remove; return how many.
int TrimStringLeft(std::string* s, StringPiece remove);
int TrimStringRight(std::string* s, StringPiece remove);

// Drops the leading and trailing runs of bytes of remove and replaces each inner run by the
// first byte of remove.
void TrimRunsInString(std::string* s, StringPiece remove);

// ---- Brackets and markup.

// Removes every section from a left byte to the next right byte, both included. A left byte
// with no right byte after it stays, with everything after it.
void StripBrackets(char left, char right, std::string* s);
// StripBrackets with '{' and '}'.
void StripCurlyBraces(std::string* s);

// Removes every section from '<' to the next '>', both included; an unclosed '<' removes the
// rest of the string.
void StripMarkupTags(std::string* s);
std::string OutputWithMarkupTagsStripped(const std::string& s);

// ---- Removing bytes from C texts and buffers. Each returns the new length.

// Removes every c from the NUL-terminated text, in place.
int strrm(char* str, char c);
// Removes every c from the first len bytes of buf; writes no terminator.
long memrm(char* str, long strlength, char c);
// Removes every byte of the NUL-terminated set from the NUL-terminated text.
int strrmm(char* str, const char* chars);
// Removes every byte of chars from the string.
int strrmm(std::string* str, const std::string& chars);

// ---- Substrings.

// Appends to *res the text s with oldsub replaced by newsub: every non-overlapping
// occurrence from left to right when replace_all, else only the first. An empty oldsub
// appends s unchanged.
void StringReplace(StringPiece s, StringPiece oldsub, StringPiece newsub, bool replace_all,
                   std::string* res);
std::string StringReplace(StringPiece s, StringPiece oldsub, StringPiece newsub, bool replace_all);

// The number of occurrences of substring in text, overlapping ones included. An empty
// substring is fatal.
int CountSubstring(StringPiece text, StringPiece substring);

namespace strings {

// Applies all replacements at once, left to right, without overlaps: at each position the
// earliest occurrence of any old text wins, then the longer old text, then the pair given
// later. Pairs with an empty old text are ignored.
std::string GlobalReplaceSubstrings(
    StringPiece s, std::initializer_list<std::pair<StringPiece, StringPiece>> replacements);
// The same in place; returns the number of replacements. When nothing matches, *target is
// untouched and the result is 0.
int GlobalReplaceSubstrings(std::initializer_list<std::pair<StringPiece, StringPiece>> replacements,
                            std::string* target);

namespace internal {

// One replacement: its old and new text and the offset of the next occurrence of the old
// text at or after the current read position.
struct SubstitutionPair {
  StringPiece old;
  StringPiece replacement;
  size_t offset;

  SubstitutionPair(StringPiece old_text, StringPiece new_text, size_t off)
      : old(old_text), replacement(new_text), offset(off) {}

  // Whether this one is to be applied before y.
  bool OccursBefore(const SubstitutionPair& y) const {
    if (offset != y.offset) return offset < y.offset;
    return old.size() > y.old.size();
  }
};

// Appends to *subs, for each pair whose old text is non-empty and occurs in s, its first
// offset, keeping *subs ordered so that its last element is the one to apply next.
void FindSubstitutions(StringPiece s,
                       std::initializer_list<std::pair<StringPiece, StringPiece>> replacements,
                       std::vector<SubstitutionPair>* subs);

// Appends s with the substitutions applied to *result and returns their number; empties
// *subs.
int ApplySubstitutions(StringPiece s, std::vector<SubstitutionPair>* subs, std::string* result);

}  // namespace internal
}  // namespace strings

#endif  // STRINGS_UTIL_H_
