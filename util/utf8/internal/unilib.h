// UniLib: UTF-8 text operations over the state machines of utf8statetable: validity tests,
// coercion of bad bytes, case mapping, width conversion, escaping and byte-level helpers.
//
// Every conversion validates its input first. Input that is not structurally valid UTF-8 is
// logged (ERROR, "Invalid UTF-8: " and the hexadecimal escape of the whole input) and
// converted as if every byte of every ill-formed sequence (and of every surrogate) were a
// space; the repaired text has the same length, so counts and offset maps stay aligned with
// the caller's input. Unicode data is that of Unicode 8.0.0.
#ifndef UTIL_UTF8_INTERNAL_UNILIB_H_
#define UTIL_UTF8_INTERNAL_UNILIB_H_

#include <string>

#include "strings/stringpiece.h"

class Cord;
class OffsetMap;

namespace UniLib {

// ---------------------------------------------------------------------------------------
// Validity. Structurally valid: well-formed UTF-8 without surrogates. Interchange valid:
// structurally valid without U+0000-U+0008, U+000B, U+000E-U+001F, U+007F-U+009F,
// U+FDD0-U+FDEF or the last two code points of any plane.

bool IsStructurallyValid(const char* src, int len);
bool IsStructurallyValid(const StringPiece& str);
// Length of the longest structurally valid prefix.
int SpanStructurallyValid(const char* src, int len);
int SpanStructurallyValid(const StringPiece& str);
// Whether the whole Cord is structurally valid, checked fragment by fragment; a character
// may be split across fragments.
bool CordIsStructurallyValid(const Cord& cord);

bool IsInterchangeValid(const char* src, int len);
bool IsInterchangeValid(const StringPiece& str);
int SpanInterchangeValid(const char* src, int len);
int SpanInterchangeValid(const StringPiece& str);
// Whether the code point c is interchange valid (false for surrogates, negative values and
// values above U+10FFFF).
bool IsInterchangeValid(int c);

// Every byte is tab, line feed, form feed, carriage return or 0x20..0x7E; the span is the
// number of leading bytes that are.
bool IsInterchangeValid7BitAscii(const char* src, int len);
bool IsInterchangeValid7BitAscii(const StringPiece& str);
int SpanInterchangeValid7BitAscii(const char* src, int len);
int SpanInterchangeValid7BitAscii(const StringPiece& str);

// Every byte is tab, line feed, form feed, carriage return, 0x20..0x7E or 0xA0..0xFF; true
// for len <= 0.
bool IsValidLatin1(const char* src, int len);
bool IsValidLatin1(const std::string& str);

// Whether the view starts with a valid code point (not a surrogate); false when empty.
// Only the first character is examined.
bool IsUTF8ValidCodepoint(const StringPiece& str);

// ---------------------------------------------------------------------------------------
// Coercion: copy src replacing every byte of every ill-formed (structural) or rejected or
// ill-formed (interchange) character by replace_char, which must be 0x20..0x7E. The buffer
// forms need dst_bytes >= src_bytes (fatal otherwise), may have dst == src, and return
// src_bytes. The in-place forms leave a null or empty string alone.

int CoerceToStructurallyValid(const char* src, int src_bytes, char replace_char, char* dst,
                              int dst_bytes);
std::string CoerceToStructurallyValid(const char* src, int len, char replace_char);
void CoerceToStructurallyValid(std::string* str, char replace_char);

int CoerceToInterchangeValid(const char* src, int src_bytes, char replace_char, char* dst,
                             int dst_bytes);
std::string CoerceToInterchangeValid(const char* src, int len, char replace_char);
std::string CoerceToInterchangeValid(const StringPiece& str, char replace_char);
void CoerceToInterchangeValid(std::string* str, char replace_char);

// ---------------------------------------------------------------------------------------
// Conversions. Buffer forms convert what fits into dst (dst_len bytes) in one pass and store
// the source bytes converted and the bytes written; a result that does not fit shows as
// *bytes_consumed below src_len. String forms return the whole result.

// Full case folding (CaseFolding.txt statuses C and F), no context rules: "Straße" gives
// "strasse", U+0130 gives "i" U+0307.
void ToFolded(const char* src, int src_len, char* dst, int dst_len, int* bytes_consumed,
              int* bytes_written);
std::string ToFolded(const char* src, int len);
std::string ToFolded(const std::string& src);

// Simple lowercase; the buffer form records the offset changes into map when given.
void ToLower(const char* src, int src_len, char* dst, int dst_len, int* bytes_consumed,
             int* bytes_written, OffsetMap* map = nullptr);
std::string ToLower(const char* src, int len);
std::string ToLower(const std::string& src);

// Simple lowercase plus fullwidth letters and digits to ASCII and, with halfwidth_kana,
// halfwidth katakana to fullwidth (sound marks joined).
void ToLowerHack(const char* src, int src_len, char* dst, int dst_len, int* bytes_consumed,
                 int* bytes_written, bool halfwidth_kana);
std::string ToLowerHack(const char* src, int len, bool halfwidth_kana);

// Simple uppercase.
void ToUpper(const char* src, int src_len, char* dst, int dst_len, int* bytes_consumed,
             int* bytes_written);
std::string ToUpper(const char* src, int len);
std::string ToUpper(const std::string& src);

// Simple titlecase of every character (not only the first of a word).
std::string ToTitle(const char* src, int len);

// Fullwidth forms (and U+3000) to their halfwidth decompositions. Unless plain_text, the
// fullwidth quotation mark, ampersand, apostrophe, less-than and greater-than signs become
// "&quot;", "&amp;", "&apos;", "&lt;" and "&gt;".
void FullwidthToHalfwidth(const char* src, int src_len, char* dst, int dst_len, bool plain_text,
                          int* bytes_consumed, int* bytes_written);
std::string FullwidthToHalfwidth(const char* src, int len, bool plain_text);

// Fullwidth letters and digits to ASCII.
void FullwidthAlphanumToHalfwidth(const char* src, int src_len, char* dst, int dst_len,
                                  int* bytes_consumed, int* bytes_written);
std::string FullwidthAlphanumToHalfwidth(const char* src, int len);

// Fullwidth katakana to halfwidth, voiced ones as base and sound mark (the result may be
// longer than the input).
void FullwidthKatakanaToHalfwidth(const char* src, int src_len, char* dst, int dst_len,
                                  int* bytes_consumed, int* bytes_written);
std::string FullwidthKatakanaToHalfwidth(const char* src, int len);

// Escapes for a quoted string: \n \r \t, backslash before " ' and backslash, other
// printable ASCII as is, \uXXXX up to U+FFFF and \UXXXXXXXX above (uppercase hexadecimal).
// The buffer form stops before the first character whose escape does not fit.
void UTF8EscapeString(const char* src, int src_len, char* dst, int dst_len, int* bytes_consumed,
                      int* bytes_written);
std::string UTF8EscapeString(const char* src, int len);
std::string UTF8EscapeString(const StringPiece& src);

// ---------------------------------------------------------------------------------------
// Byte functions (character length by the top four bits of the lead byte: 0x0-0xB one
// byte, 0xC-0xD two, 0xE three, 0xF four).

// Length of the longest prefix of s that ends on a character boundary; stray continuation
// bytes after the last whole character are not counted.
int CompleteCharLength(const char* s, int len);

// Compares the character at a with the bytes at b over the length of a's character, with
// strncmp semantics (a NUL ends the comparison).
bool UTF8CharEqual(const char* a, const char* b);

}  // namespace UniLib

#endif  // UTIL_UTF8_INTERNAL_UNILIB_H_
