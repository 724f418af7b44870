// Numbers to text and text to numbers, with exact rules for whitespace, signs, bases,
// overflow and precision.
//
// Threads: the functions keep no state and may be called from any thread; DoubleRangeOptions is a
// plain value.
#ifndef STRINGS_NUMBERS_H_
#define STRINGS_NUMBERS_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "base/int128.h"
#include "strings/stringpiece.h"

// The decimal texts "00" to "99"; entry n is the two characters of n.
extern const char two_ASCII_digits[100][2];

// Digit values of bytes (index with the byte as unsigned char): '0'-'9' are 0-9, 'a'-'z'
// and 'A'-'Z' are 10-35, every other byte is 36. A byte is a digit of base b when its value
// is below b.
extern const signed char kCharToDigitValue[256];

// Overflow limits of the whole-text parsers, indexed by the base (2 to 36; entries 0 and 1
// hold 0): the type's maximum / base, and its minimum / base rounded toward zero.
extern const int32_t kInt32MaxDivBase[37];
extern const int32_t kInt32MinDivBase[37];
extern const uint32_t kUint32MaxDivBase[37];
extern const int64_t kInt64MaxDivBase[37];
extern const int64_t kInt64MinDivBase[37];
extern const uint64_t kUint64MaxDivBase[37];
extern const size_t kSizeMaxDivBase[37];

// ---- Integer to text. Each writes the decimal text and a NUL into the caller's buffer and
// returns the position of that NUL. Buffer needs: int32 12 bytes, uint32 11, int64 and
// uint64 21.
char* FastInt32ToBufferLeft(int32_t i, char* buffer);
char* FastUInt32ToBufferLeft(uint32_t i, char* buffer);
char* FastInt64ToBufferLeft(int64_t i, char* buffer);
char* FastUInt64ToBufferLeft(uint64_t i, char* buffer);

// ---- Floating point and bool to text.

// Size of the buffer that FloatToBuffer and DoubleToBuffer need.
const int kFastToBufferSize = 32;

// Writes "%.6g" of the value when that text reads back as the same float, else "%.8g".
// Returns buffer, which must hold kFastToBufferSize bytes.
char* FloatToBuffer(float value, char* buffer);
// Writes "%.15g" of the value when that text reads back as the same double (and the value
// is finite and not at the very top of the range), else "%.17g". Returns buffer, which must
// hold kFastToBufferSize bytes.
char* DoubleToBuffer(double value, char* buffer);
std::string SimpleFtoa(float value);
std::string SimpleDtoa(double value);
// "true" or "false".
std::string SimpleBtoa(bool value);

// ---- Other formatting.

// A size with a power-of-two unit: the magnitude shifted right by 40, 30, 20 or 10 with the
// letter T, G, M or K for the first shift that leaves more than 1; else the plain number.
// The shifts truncate: 2047 is "2047", 2048 and 3000 are "2K", -2048 is "-2K".
std::string ItoaKMGT(int64_t i);

// Base-36 digits of number ("0123456789abcdefghijklmnopqrstuvwxyz") and a NUL at the start of
// buffer; returns the digit count, or 0 when buf_size - 1 positions do not hold them all
// (the buffer's contents are then unusable). buf_size 0 and a null buffer are fatal.
size_t u64tostr_base36(uint64_t number, size_t buf_size, char* buffer);

// Sixteen lower-case hexadecimal digits of fp ("%016llx").
std::string FpToString(uint64_t fp);

// 32 lower-case hexadecimal digits, the high 64 bits first.
std::string Uint128ToHexString(uint128 ui128);

// ---- Whole-text parsers. Leading and trailing whitespace is skipped; then one optional
// sign ('-' rejected by the unsigned forms) and the digits of the base must make up the whole
// rest. Base 0 picks 16 for a "0x"/"0X" prefix, 8 for a leading '0', else 10; base 16
// accepts an optional "0x" prefix; other bases must lie in 2 to 36. The output always gets
// a value: 0 for a text without digits, the value read so far at a bad byte, the type's
// limit on overflow.
bool safe_strto32_base(StringPiece text, int32_t* value, int base);
bool safe_strto64_base(StringPiece text, int64_t* value, int base);
bool safe_strtou32_base(StringPiece text, uint32_t* value, int base);
bool safe_strtou64_base(StringPiece text, uint64_t* value, int base);
bool safe_strtosize_t_base(StringPiece text, size_t* value, int base);

// The C library's strtof / strtod over the text; the value it read is stored even on
// failure. True when the text is not empty and only whitespace follows the number. A NUL
// byte inside the view ends the text there.
bool safe_strtof(StringPiece str, float* value);
bool safe_strtod(StringPiece str, double* value);

// The whole text, ignoring ASCII case: "true", "t", "yes", "y", "1" give true and "false",
// "f", "no", "n", "0" give false. Anything else returns false and leaves *value alone.
// A null value is fatal.
bool safe_strtob(StringPiece str, bool* value);

// Exactly sixteen hexadecimal digits (no prefix).
bool StringToFp(StringPiece s, uint64_t* fp);
// One to 32 hexadecimal digits (no prefix); *value is 0 on failure.
bool HexStringToUint128(StringPiece hex, uint128* value);

// ---- Leading-value parsers: read the number at the front of the text with the C library
// (which skips leading whitespace and takes a sign), ignore what follows, and return the
// default when no byte was consumed.

// strtol, base 0 or 10, clamped to the int32 range.
int32_t ParseLeadingInt32Value(StringPiece str, int32_t deflt);
int32_t ParseLeadingDec32Value(StringPiece str, int32_t deflt);
// strtoll, base 0 or 10: values within +-4294967295 modulo 2^32 (-1 is 4294967295), others
// 4294967295.
uint32_t ParseLeadingUInt32Value(StringPiece str, uint32_t deflt);
uint32_t ParseLeadingUDec32Value(StringPiece str, uint32_t deflt);
// strtoll / strtoull, base 0 or 10 (Hex: base 16), as the C library returns them.
int64_t ParseLeadingInt64Value(StringPiece str, int64_t deflt);
int64_t ParseLeadingDec64Value(StringPiece str, int64_t deflt);
uint64_t ParseLeadingUInt64Value(StringPiece str, uint64_t deflt);
uint64_t ParseLeadingUDec64Value(StringPiece str, uint64_t deflt);
uint64_t ParseLeadingHex64Value(StringPiece str, uint64_t deflt);
// strtod; the default also when it reports overflow or underflow through errno.
double ParseLeadingDoubleValue(const char* str, double deflt);
// After leading whitespace, the leading run of letters and digits: "y", "Y", "1", "yes",
// "true" (any case) give true; "n", "N", "0", "no", "false" give false; anything else the
// default.
bool ParseLeadingBoolValue(StringPiece str, bool deflt);

// ---- Miscellaneous.

// A decimal number (strtoull) times the unit of an optional letter after it: K, M, G or T
// (any case, powers of 1024); bytes after the letter are ignored. Any other byte after the
// number is fatal. The product wraps modulo 2^64.
int64_t atoi_kmgt(const char* s);

// Erases the leading '0' bytes of a text of two or more bytes ("000" becomes "0").
void ConsumeStrayLeadingZeroes(std::string* str);

// True when each of the first num_digits bytes is a hexadecimal digit (also for a count of
// 0 or less).
bool HexDigitsPrefix(const char* buf, int num_digits);

// Natural order: runs of decimal digits compare as numbers, other bytes as unsigned values.
// With strict, equal numbers with more leading zeros sort first. Returns -1, 0 or 1.
int AutoDigitStrCmp(StringPiece a, StringPiece b, bool strict);
int AutoDigitStrCmpZ(const char* a, const char* b, bool strict);

// What ParseDoubleRange accepts.
struct DoubleRangeOptions {
  const char* separator_chars;   // bytes that may separate the two bounds
  bool separator_required;       // a text without a separator is rejected
  const char* terminator_chars;  // bytes that may follow a complete range
  bool end_ok;                   // the result when the text ends right after the range
  bool open_marker_ok;           // '?' may stand for an open bound
  uint32_t required_bounds;      // how many bounds (numbers or '?') must be given: 0, 1 or 2
  bool keep_bounds;              // *from and *to are not reset to -inf and +inf on entry
  bool currency_ok;              // a '$' may precede a number
  bool comparators_ok;           // '<', '>', '<=' and '>=' forms are accepted
};

// Reads a numeric range such as "5-10", "<=5" or "$10-?" at the front of text (len bytes,
// or up to its NUL when len is -1) into *from and *to; *end receives the position after the
// range. Bounds the text leaves open are minus and plus infinity (or left as they were with
// keep_bounds). *is_currency (may be null) tells whether a '$' was read. *from, *to and
// *end are only meaningful when the result is true.
bool ParseDoubleRange(const char* text, int len, const char** end, double* from, double* to,
                      bool* is_currency, const DoubleRangeOptions& opts);

#endif  // STRINGS_NUMBERS_H_
