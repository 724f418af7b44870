// Searches and tests over NUL-terminated and length-bounded C texts, word and identifier
// scanning, line ends, successor keys, an RFC 1123 date text, heap copies and small I/O.
#ifndef STRINGS_UTIL_CSTRING_H_
#define STRINGS_UTIL_CSTRING_H_

#include <stddef.h>
#include <stdio.h>

#include <string>

#include "strings/stringpiece.h"

namespace strings {

// Writes the UTF-8 form of code_point into buf (which needs 4 bytes) and returns its length:
// 1 byte below 0x80 (the low byte of the value), 2 below 0x800, 3 up to 0xFFFF, otherwise 4.
// No range check is made: surrogates encode like any other 3-byte value, a negative value
// gives its low byte, and above 0x1FFFFF the lead byte keeps only its low 8 bits.
int EncodeUTF8Char(char* buf, int code_point);

// The first occurrence of the NUL-terminated needle that lies entirely within the first
// haystack_len bytes of haystack, never looking past haystack's NUL; null when there is none.
// An empty needle gives haystack. (In this namespace so that it never stands in for the
// strnstr of a C library that has one.)
const char* strnstr(const char* haystack, const char* needle, size_t haystack_len);

// Every byte lies from 0x20 to 0x7E; true for an empty view.
bool IsPrint(StringPiece str);
// Some byte is whitespace (tab, line feed, vertical tab, form feed, carriage return, space).
bool ContainsWhitespace(StringPiece str);

// The first run of non-whitespace bytes; the empty view at the end of the input when the
// input holds only whitespace.
StringPiece ScanForFirstWord(StringPiece input);

// The first line end: "\n" (length 1), "\r\n" (length 2) or a "\r" not followed by "\n"
// inside the view (length 1); the empty view at the end of the input when there is none.
StringPiece FindEol(StringPiece s);

}  // namespace strings

// Prefix and suffix tests. Each returns a pointer into haystack, or null.
//
// haystack + needle_size when haystack is at least as long as needle and strncmp over
// needle_size bytes gives 0.
const char* strnprefix(const char* haystack, int haystack_size, const char* needle,
                       int needle_size);
// The same with strncasecmp.
const char* strncaseprefix(const char* haystack, int haystack_size, const char* needle,
                           int needle_size);
// Where suffix starts in str when str ends with it, ignoring ASCII case.
char* strcasesuffix(char* str, const char* suffix);
// Where needle starts when the last needle_size bytes of haystack equal it (strncmp).
const char* strnsuffix(const char* haystack, int haystack_size, const char* needle,
                       int needle_size);
// The same with strncasecmp.
const char* strncasesuffix(const char* haystack, int haystack_size, const char* needle,
                           int needle_size);

// The n-th occurrence (1-based) of c in str; null when str is null or holds fewer than n.
// For n of 0 or less, str itself.
const char* strchrnth(const char* str, const char& c, int n);

// strchrnth(str, c, n) when n is positive and it finds one, otherwise the last occurrence of
// c (strrchr); null for a null str.
const char* AdjustedLastPos(const char* str, char c, int n);

// The first occurrence of needle in haystack ignoring ASCII case; an empty needle gives
// haystack; null when there is none.
const char* gstrcasestr(const char* haystack, const char* needle);
// The same, considering only starting places from which the whole needle fits within the
// first len bytes of haystack (and never looking past haystack's NUL).
const char* gstrncasestr(const char* haystack, const char* needle, size_t len);

// The first place within the first n bytes of str where prefix, the byte separator and
// suffix follow each other, prefix and suffix compared ignoring ASCII case. The result
// points at the prefix's start (at the separator when prefix is null). A null prefix or
// suffix counts as empty. Null when prefix and suffix together are n bytes or longer, or
// when there is no such place. The first n bytes of str must be readable.
const char* gstrncasestr_split(const char* str, const char* prefix, char separator,
                               const char* suffix, size_t n);

// The first place in haystack where the letters and digits of needle follow in order,
// ignoring ASCII case and skipping bytes that are neither letters nor digits in both texts.
// The result points at a letter or digit of haystack. A needle without letters or digits
// gives haystack; null when there is no such place.
const char* strcasestr_alnum(const char* haystack, const char* needle);

// needle as a whole item of a delim-separated list in haystack: haystack itself when it
// equals needle or starts with needle + delim; else the needle inside the first
// delim + needle + delim; else, when haystack ends with delim + needle, the needle there;
// else null. An empty needle gives haystack; a null haystack or needle gives null.
const char* strstr_delimited(const char* haystack, const char* needle, char delim);

// No byte of the first len bytes has its high bit set; true when len is 0.
bool IsAscii(const char* str, size_t len);
// Every byte is whitespace; true for an empty view.
bool OnlyWhitespace(StringPiece str);

// Returns the first non-whitespace byte of text and stores in *end_ptr the place after the
// word (the next whitespace byte or the terminating NUL). Returns null, leaving *end_ptr
// alone, for a null text or one that holds only whitespace. end_ptr must not be null.
const char* ScanForFirstWord(const char* text, const char** end_ptr);

// The place after an identifier that starts str: an ASCII letter or '_', then letters,
// digits and '_'. Null when str does not start with a letter or '_'.
const char* AdvanceIdentifier(const char* str);
// AdvanceIdentifier succeeds and stops at the terminating NUL.
bool IsIdentifier(const char* str);

// The position of the n-th occurrence (1-based) of c from the start (FindNth) or from the
// end (ReverseFindNth); npos when there are fewer than n or n is 0 or less.
size_t FindNth(StringPiece s, char c, int n);
size_t ReverseFindNth(StringPiece s, char c, int n);

// Returns the token at *stringp: its text up to the first byte that is in delim. That byte
// is overwritten with NUL and *stringp moves after it; when the token runs to the end of
// the text, *stringp becomes null. A null stringp or *stringp gives null.
char* gstrsep(char** stringp, const char* delim);

// The smallest string greater than every string starting with prefix: trailing 0xFF bytes
// are removed and the last remaining byte is incremented. An empty result (for an empty or
// all-0xFF prefix) means there is no upper bound.
std::string PrefixSuccessor(StringPiece prefix);

// s followed by one NUL byte: the smallest string greater than s.
std::string ImmediateSuccessor(StringPiece s);

// Stores in *separator a short string that is at least start and less than limit where the
// first differing byte allows one (start's bytes before it, then that byte plus one),
// otherwise start itself.
void FindShortestSeparator(StringPiece start, StringPiece limit, std::string* separator);

// Writes the 29-character RFC 1123 date of seconds (UTC), e.g. "Sun, 06 Nov 1994 08:49:37
// GMT", and a NUL into buffer, which needs at least 30 bytes, and returns buffer. A value of
// 0 means now. When the conversion fails or the year lies outside 0 to 9999, the text is
// "Invalid:" followed by the seconds in decimal.
char* FastTimeToBuffer(long seconds, char* buffer);

// A new[]-allocated copy of at most n bytes of str (a shorter str is followed by NUL bytes
// up to n) with a NUL at index n; null for a null str. The caller frees it with delete[].
char* strndup_with_new(const char* str, size_t n);
// The same for the whole NUL-terminated str.
char* strdup_with_new(const char* str);

// vsnprintf into buf; returns the length written, or 0 when the text did not fit (its
// length is size or more) or formatting failed.
int SafeSnprintf(char* buf, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Empties *line, then reads bytes from file and appends them until delim (not stored), the
// end of the file or an error. Returns true only when delim ended the line.
bool GetlineFromStdioFile(FILE* file, std::string* line, char delim);

// Inserts separator after every interval bytes of *s, never at its end. Nothing happens for
// an interval of 0 or less, a null or empty separator, or a text of at most interval bytes.
void UniformInsertString(std::string* s, int interval, const char* separator);

#endif  // STRINGS_UTIL_CSTRING_H_
