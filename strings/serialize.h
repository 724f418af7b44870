// Ordered keys: fixed-width byte strings whose byte-wise (unsigned) order matches the order
// of the numbers they encode (or its opposite, for the reverse forms), and back. Multi-byte
// values are stored most significant byte first. Also DictionaryParse, a reader of
// comma-separated key:value items.
#ifndef STRINGS_SERIALIZE_H_
#define STRINGS_SERIALIZE_H_

#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "base/int128.h"
#include "strings/stringpiece.h"

// Unsigned keys: 4, 8 or 16 bytes (the high 64 bits first for uint128), in value order.
std::string Uint32ToKey(uint32_t value);
std::string Uint64ToKey(uint64_t value);
std::string Uint128ToKey(uint128 value);

// Signed keys: the two's-complement bytes unchanged, so every negative value sorts after
// every non-negative one. The writers replace *key's contents. The readers require exactly
// 4 (8) bytes; any other length is fatal.
void KeyFromInt32(int32_t i32, std::string* key);
int32_t KeyToInt32(StringPiece key);
void KeyFromInt64(int64_t i64, std::string* key);
int64_t KeyToInt64(StringPiece key);

// Floating-point keys in numeric order: -0.0 and +0.0 share a key (which reads back as
// +0.0); a positive NaN sorts above +inf, a negative one below -inf. The readers use the
// first 8 (4) bytes of the key, which must hold at least that many.
void KeyFromDouble(double x, std::string* key);
std::string DoubleToKey(double x);
double KeyToDouble(StringPiece key);
void KeyFromFloat(float x, std::string* key);
std::string FloatToKey(float x);
float KeyToFloat(StringPiece key);

// Ordered strings: the two's-complement value with its top bit inverted, in signed order
// (INT32_MIN is all zero bytes, -1 is 7F FF FF FF, 0 is 80 00 00 00). The readers require
// exactly 4 (8) bytes; any other length is fatal.
void OrderedStringFromInt32(int32_t i32, std::string* key);
std::string Int32ToOrderedString(int32_t i32);
int32_t OrderedStringToInt32(StringPiece key);
void OrderedStringFromInt64(int64_t i64, std::string* key);
std::string Int64ToOrderedString(int64_t i64);
int64_t OrderedStringToInt64(StringPiece key);

// Reverse ordered strings: the ordered string of the complement, so larger values sort
// first.
void ReverseOrderedStringFromInt32(int32_t i32, std::string* key);
std::string Int32ToReverseOrderedString(int32_t i32);
int32_t ReverseOrderedStringToInt32(StringPiece key);
void ReverseOrderedStringFromInt64(int64_t i64, std::string* key);
std::string Int64ToReverseOrderedString(int64_t i64);
int64_t ReverseOrderedStringToInt64(StringPiece key);

// Appends to *items the key/value pairs of a text of comma-separated "key:value" items
// (empty items are skipped; nothing is trimmed). Returns false at the first item that does
// not have exactly one ':'; the pairs appended before it stay.
bool DictionaryParse(StringPiece encoded_str,
                     std::vector<std::pair<std::string, std::string>>* items);

#endif  // STRINGS_SERIALIZE_H_
