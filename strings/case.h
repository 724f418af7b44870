// ASCII case mapping and case-insensitive comparison of byte strings. Only 'A'-'Z' and
// 'a'-'z' have case; every other byte passes through unchanged.
#ifndef STRINGS_CASE_H_
#define STRINGS_CASE_H_

#include <string>

#include "strings/stringpiece.h"

// Map every byte of *s through kAsciiToLower / kAsciiToUpper, in place.
void LowerString(std::string* s);
void UpperString(std::string* s);

// Copy the NUL-terminated text through the case table into buf, its NUL included, writing
// at most size - 1 bytes of it; when the copy stops at that limit the byte at size - 1
// becomes NUL. A size of 0 or less writes nothing.
void LowerStringToBuf(const char* s, char* buf, int size);
void UpperStringToBuf(const char* s, char* buf, int size);

// Upper-cases, in place, the first byte and every byte that follows a byte of delimiters.
// Each byte is tested as a delimiter after its own case change.
void TitlecaseString(std::string* s, StringPiece delimiters);

// memcasecmp over the common length; when that is equal the shorter view is less (-1 or 1).
int CaseCompare(StringPiece s1, StringPiece s2);

// How the ASCII letters of a text are capitalised; other bytes are ignored.
enum CapsType {
  CAPS_LOWER = 0,    // every letter lower case
  CAPS_UPPER = 1,    // every letter upper case (a single upper-case letter included)
  CAPS_FIRST = 2,    // first letter upper case, all others lower case
  CAPS_MIXED = 3,    // any other mixture
  CAPS_NOALPHA = 4,  // no letter at all
};
CapsType GetCapitalization(StringPiece s);

#endif  // STRINGS_CASE_H_
