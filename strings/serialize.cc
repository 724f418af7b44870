/*
 * Turns integers and floating-point numbers into fixed-width big-endian byte keys and back, and
 * splits comma-separated key:value text into pairs. Every writer remaps the number and then calls
 * PutBigEndian. Unsigned and plain signed keys keep the bits unchanged, ordered strings flip the
 * top bit, reverse ones complement and then flip, and floating point uses a sign-dependent remap.
 * The integer readers CHECK the exact length first, while the floating-point readers read the
 * leading bytes unchecked.
 */
#include "strings/serialize.h"

#include <string.h>

#include "base/logging.h"

namespace {

// Writes the low `width` bytes of value, most significant first, as the whole of *key.
void PutBigEndian(uint64_t value, size_t width, std::string* key) {
  // assign leaves exactly width zero bytes, dropping any earlier contents of *key, and bits of
  // value above width bytes are discarded. Example: 0x0102 at width 4 gives 00 00 01 02.
  key->assign(width, '\0');
  for (size_t i = width; i > 0; --i) {
    (*key)[i - 1] = static_cast<char>(value & 0xff);
    value >>= 8;
  }
}

// Reads `width` bytes, most significant first.
uint64_t GetBigEndian(StringPiece key, size_t width) {
  uint64_t value = 0;
  // Does not check key's size. The unsigned char cast stops bytes of 0x80 and above from
  // sign-extending over the bits already accumulated.
  for (size_t i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(key[i]);
  return value;
}

// Key numbers of doubles: non-negative bit patterns get the top bit set, negative ones are
// negated, so that unsigned order is numeric order.
uint64_t DoubleBitsToKeyNumber(uint64_t bits) {
  // Negative doubles have bits above 2^63, so 0 - bits falls below 2^63, under every non-negative
  // key, with larger magnitudes going lower. Example: -1.0 (0xBFF0000000000000) becomes
  // 0x4010000000000000, and +1.0 becomes 0xBFF0000000000000. -0.0 is exactly 2^63 and maps to
  // 2^63, the same key as +0.0.
  return (bits >> 63) == 0 ? bits | (uint64_t{1} << 63) : 0 - bits;
}

// A set top bit marks a non-negative value whose bit is cleared, and a clear one marks a negated
// negative. The shared zero key 0x8000000000000000 therefore decodes to +0.0.
uint64_t KeyNumberToDoubleBits(uint64_t n) {
  return (n >> 63) != 0 ? n & ~(uint64_t{1} << 63) : 0 - n;
}

uint32_t FloatBitsToKeyNumber(uint32_t bits) {
  return (bits >> 31) == 0 ? bits | (uint32_t{1} << 31) : 0 - bits;
}

uint32_t KeyNumberToFloatBits(uint32_t n) {
  return (n >> 31) != 0 ? n & ~(uint32_t{1} << 31) : 0 - n;
}

// XOR with these moves INT_MIN to all zero bytes, -1 to 7F FF FF FF and 0 to 80 00 00 00, so
// unsigned byte order follows signed order.
const uint32_t kInt32TopBit = uint32_t{1} << 31;
const uint64_t kInt64TopBit = uint64_t{1} << 63;

}  // namespace

std::string Uint32ToKey(uint32_t value) {
  std::string key;
  PutBigEndian(value, 4, &key);
  return key;
}

std::string Uint64ToKey(uint64_t value) {
  std::string key;
  PutBigEndian(value, 8, &key);
  return key;
}

std::string Uint128ToKey(uint128 value) {
  std::string high;
  std::string low;
  PutBigEndian(Uint128High64(value), 8, &high);
  PutBigEndian(Uint128Low64(value), 8, &low);
  return high + low;
}

void KeyFromInt32(int32_t i32, std::string* key) {
  PutBigEndian(static_cast<uint32_t>(i32), 4, key);
}

int32_t KeyToInt32(StringPiece key) {
  typedef int32_t i32;
  // The typedef makes the CHECK text read sizeof(i32), which the death tests match; i64, ui32 and
  // ui64 below serve the same purpose.
  CHECK(key.size() == sizeof(i32));
  return static_cast<int32_t>(static_cast<uint32_t>(GetBigEndian(key, 4)));
}

void KeyFromInt64(int64_t i64, std::string* key) {
  PutBigEndian(static_cast<uint64_t>(i64), 8, key);
}

int64_t KeyToInt64(StringPiece key) {
  typedef int64_t i64;
  CHECK(key.size() == sizeof(i64));
  return static_cast<int64_t>(GetBigEndian(key, 8));
}

void KeyFromDouble(double x, std::string* key) {
  uint64_t bits;
  memcpy(&bits, &x, sizeof(bits));
  PutBigEndian(DoubleBitsToKeyNumber(bits), 8, key);
}

std::string DoubleToKey(double x) {
  std::string key;
  KeyFromDouble(x, &key);
  return key;
}

double KeyToDouble(StringPiece key) {
  const uint64_t bits = KeyNumberToDoubleBits(GetBigEndian(key, 8));
  double x;
  memcpy(&x, &bits, sizeof(x));
  return x;
}

void KeyFromFloat(float x, std::string* key) {
  uint32_t bits;
  memcpy(&bits, &x, sizeof(bits));
  PutBigEndian(FloatBitsToKeyNumber(bits), 4, key);
}

std::string FloatToKey(float x) {
  std::string key;
  KeyFromFloat(x, &key);
  return key;
}

float KeyToFloat(StringPiece key) {
  const uint32_t bits = KeyNumberToFloatBits(static_cast<uint32_t>(GetBigEndian(key, 4)));
  float x;
  memcpy(&x, &bits, sizeof(x));
  return x;
}

void OrderedStringFromInt32(int32_t i32, std::string* key) {
  PutBigEndian(static_cast<uint32_t>(i32) ^ kInt32TopBit, 4, key);
}

std::string Int32ToOrderedString(int32_t i32) {
  std::string key;
  OrderedStringFromInt32(i32, &key);
  return key;
}

int32_t OrderedStringToInt32(StringPiece key) {
  typedef uint32_t ui32;
  CHECK(key.size() == sizeof(ui32));
  return static_cast<int32_t>(static_cast<uint32_t>(GetBigEndian(key, 4)) ^ kInt32TopBit);
}

void OrderedStringFromInt64(int64_t i64, std::string* key) {
  PutBigEndian(static_cast<uint64_t>(i64) ^ kInt64TopBit, 8, key);
}

std::string Int64ToOrderedString(int64_t i64) {
  std::string key;
  OrderedStringFromInt64(i64, &key);
  return key;
}

int64_t OrderedStringToInt64(StringPiece key) {
  typedef uint64_t ui64;
  CHECK(key.size() == sizeof(ui64));
  return static_cast<int64_t>(GetBigEndian(key, 8) ^ kInt64TopBit);
}

void ReverseOrderedStringFromInt32(int32_t i32, std::string* key) {
  // ~i32 equals -1 - i32, which reverses order without overflow even at INT32_MIN. Since ~ is its
  // own inverse, the reader complements the decoded value back.
  OrderedStringFromInt32(~i32, key);
}

std::string Int32ToReverseOrderedString(int32_t i32) {
  std::string key;
  ReverseOrderedStringFromInt32(i32, &key);
  return key;
}

int32_t ReverseOrderedStringToInt32(StringPiece key) { return ~OrderedStringToInt32(key); }

void ReverseOrderedStringFromInt64(int64_t i64, std::string* key) {
  OrderedStringFromInt64(~i64, key);
}

std::string Int64ToReverseOrderedString(int64_t i64) {
  std::string key;
  ReverseOrderedStringFromInt64(i64, &key);
  return key;
}

int64_t ReverseOrderedStringToInt64(StringPiece key) { return ~OrderedStringToInt64(key); }

bool DictionaryParse(StringPiece encoded_str,
                     std::vector<std::pair<std::string, std::string>>* items) {
  while (!encoded_str.empty()) {
    const size_t comma = encoded_str.find(',');
    const StringPiece item = encoded_str.substr(0, comma);
    // With no comma left, find gives npos, substr takes the rest and remove_prefix empties the
    // input, ending the loop. A trailing comma likewise leaves nothing to read.
    encoded_str.remove_prefix(comma == StringPiece::npos ? encoded_str.size() : comma + 1);
    if (item.empty()) continue;
    const size_t colon = item.find(':');
    // Rejects an item with no colon or a second one, such as "a:1:2"; pairs appended earlier stay
    // in *items.
    if (colon == StringPiece::npos || item.find(':', colon + 1) != StringPiece::npos) {
      return false;
    }
    items->emplace_back(item.substr(0, colon).ToString(), item.substr(colon + 1).ToString());
  }
  return true;
}
