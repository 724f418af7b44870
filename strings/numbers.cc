/*
 * Number-to-text and text-to-number conversions. Integer formatting writes digit pairs from
 * two_ASCII_digits into a caller buffer and leaves a NUL after them; float formatting tries a
 * shortcut built on std::to_chars's shortest digits and falls back to fixed precisions. Whole-text
 * integer parsers run SafeParseSetup for whitespace, sign and base, then ParsePositive or
 * ParseNegative, which test overflow against per-base tables of limit / base. Leading-value
 * parsers copy the text into a NUL-terminated buffer and defer to the C library, returning a
 * default when no digits are read. ParseDoubleRange reads comparator and range forms through a
 * RangeReader copy.
 */
#include "strings/numbers.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "base/logging.h"
#include "base/stringprintf.h"
#include "strings/ascii_ctype.h"
#include "strings/strcat.h"

// Entry n holds the two decimal digits of n, for example entry 7 is '0', '7', so one memcpy writes
// two digits.
const char two_ASCII_digits[100][2] = {
    {'0', '0'}, {'0', '1'}, {'0', '2'}, {'0', '3'}, {'0', '4'}, {'0', '5'}, {'0', '6'}, {'0', '7'},
    {'0', '8'}, {'0', '9'}, {'1', '0'}, {'1', '1'}, {'1', '2'}, {'1', '3'}, {'1', '4'}, {'1', '5'},
    {'1', '6'}, {'1', '7'}, {'1', '8'}, {'1', '9'}, {'2', '0'}, {'2', '1'}, {'2', '2'}, {'2', '3'},
    {'2', '4'}, {'2', '5'}, {'2', '6'}, {'2', '7'}, {'2', '8'}, {'2', '9'}, {'3', '0'}, {'3', '1'},
    {'3', '2'}, {'3', '3'}, {'3', '4'}, {'3', '5'}, {'3', '6'}, {'3', '7'}, {'3', '8'}, {'3', '9'},
    {'4', '0'}, {'4', '1'}, {'4', '2'}, {'4', '3'}, {'4', '4'}, {'4', '5'}, {'4', '6'}, {'4', '7'},
    {'4', '8'}, {'4', '9'}, {'5', '0'}, {'5', '1'}, {'5', '2'}, {'5', '3'}, {'5', '4'}, {'5', '5'},
    {'5', '6'}, {'5', '7'}, {'5', '8'}, {'5', '9'}, {'6', '0'}, {'6', '1'}, {'6', '2'}, {'6', '3'},
    {'6', '4'}, {'6', '5'}, {'6', '6'}, {'6', '7'}, {'6', '8'}, {'6', '9'}, {'7', '0'}, {'7', '1'},
    {'7', '2'}, {'7', '3'}, {'7', '4'}, {'7', '5'}, {'7', '6'}, {'7', '7'}, {'7', '8'}, {'7', '9'},
    {'8', '0'}, {'8', '1'}, {'8', '2'}, {'8', '3'}, {'8', '4'}, {'8', '5'}, {'8', '6'}, {'8', '7'},
    {'8', '8'}, {'8', '9'}, {'9', '0'}, {'9', '1'}, {'9', '2'}, {'9', '3'}, {'9', '4'}, {'9', '5'},
    {'9', '6'}, {'9', '7'}, {'9', '8'}, {'9', '9'}};

namespace {

// A last single digit together with its terminating NUL, written in one go.
const char kOneDigitAndNul[10][2] = {{'0', 0}, {'1', 0}, {'2', 0}, {'3', 0}, {'4', 0},
                                     {'5', 0}, {'6', 0}, {'7', 0}, {'8', 0}, {'9', 0}};

// Indexed by digit value, 0 to 35.
const char kBase36Digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

// Writes two digits and no NUL; pair must be below 100.
inline char* PutPair(uint32_t pair, char* out) {
  memcpy(out, two_ASCII_digits[pair], 2);
  return out + 2;
}

// Writes the 1 or 2 digits of lead (1 to 99), with no leading zero.
inline char* PutLead(uint32_t lead, char* out) {
  if (lead < 10) {
    *out = static_cast<char>('0' + lead);
    return out + 1;
  }
  return PutPair(lead, out);
}

}  // namespace

// Returns the position of the NUL it writes, so callers can append there; the buffer needs room
// for ten digits and the NUL. Example: 12345 takes the second multi-digit branch, writing lead 1,
// then pairs 23 and 45.
char* FastUInt32ToBufferLeft(uint32_t u, char* buffer) {
  if (u < 10) {
    // One copy writes the digit and its NUL; the returned pointer is at the NUL.
    memcpy(buffer, kOneDigitAndNul[u], 2);
    return buffer + 1;
  }
  if (u < 100) {
    buffer = PutPair(u, buffer);
    *buffer = '\0';
    return buffer;
  }
  // The leading group (one or two digits), then the rest as pairs, most significant first.
  if (u < 10000) {
    buffer = PutLead(u / 100, buffer);
    buffer = PutPair(u % 100, buffer);
  } else if (u < 1000000) {
    buffer = PutLead(u / 10000, buffer);
    u %= 10000;
    buffer = PutPair(u / 100, buffer);
    buffer = PutPair(u % 100, buffer);
  } else if (u < 100000000) {
    buffer = PutLead(u / 1000000, buffer);
    u %= 1000000;
    buffer = PutPair(u / 10000, buffer);
    u %= 10000;
    buffer = PutPair(u / 100, buffer);
    buffer = PutPair(u % 100, buffer);
  } else {
    // UINT32_MAX divided by 100000000 is 42, so the lead group never exceeds two digits.
    buffer = PutLead(u / 100000000, buffer);
    u %= 100000000;
    buffer = PutPair(u / 1000000, buffer);
    u %= 1000000;
    buffer = PutPair(u / 10000, buffer);
    u %= 10000;
    buffer = PutPair(u / 100, buffer);
    buffer = PutPair(u % 100, buffer);
  }
  *buffer = '\0';
  return buffer;
}

char* FastInt32ToBufferLeft(int32_t i, char* buffer) {
  uint32_t u = static_cast<uint32_t>(i);
  if (i < 0) {
    *buffer++ = '-';
    u = 0 - u;  // The magnitude, computed unsigned, so INT32_MIN needs no special case.
  }
  return FastUInt32ToBufferLeft(u, buffer);
}

char* FastUInt64ToBufferLeft(uint64_t u64, char* buffer) {
  // Values that fit 32 bits take the shorter path.
  if (u64 <= UINT32_MAX) return FastUInt32ToBufferLeft(static_cast<uint32_t>(u64), buffer);
  // The last nine decimal digits go to bottom and the rest to top, which is at most 18446744073
  // and can exceed UINT32_MAX. Example: 10000000000 splits into top 10 and bottom 0, written as
  // "10" then "000000000".
  const uint64_t top = u64 / 1000000000;
  uint32_t bottom = static_cast<uint32_t>(u64 - top * 1000000000);
  if (top <= UINT32_MAX) {
    buffer = FastUInt32ToBufferLeft(static_cast<uint32_t>(top), buffer);
  } else {
    // top has 11 digits at most: its first nine fit 32 bits.
    buffer = FastUInt32ToBufferLeft(static_cast<uint32_t>(top / 100), buffer);
    buffer = PutPair(static_cast<uint32_t>(top % 100), buffer);
  }
  // bottom as exactly nine digits: four pairs, then the last digit with its NUL.
  buffer = PutPair(bottom / 10000000, buffer);
  bottom %= 10000000;
  buffer = PutPair(bottom / 100000, buffer);
  bottom %= 100000;
  buffer = PutPair(bottom / 1000, buffer);
  bottom %= 1000;
  buffer = PutPair(bottom / 10, buffer);
  memcpy(buffer, kOneDigitAndNul[bottom % 10], 2);
  // As in the 32-bit writer, the result points at the NUL.
  return buffer + 1;
}

char* FastInt64ToBufferLeft(int64_t i, char* buffer) {
  uint64_t u = static_cast<uint64_t>(i);
  if (i < 0) {
    *buffer++ = '-';
    // The same unsigned negation as the 32-bit version, so INT64_MIN gives its magnitude
    // 9223372036854775808.
    u = 0 - u;
  }
  return FastUInt64ToBufferLeft(u, buffer);
}

namespace {

// A NUL-terminated copy of a view for the C library's parsers: on the stack for texts of up
// to N - 1 bytes, on the heap beyond.
template <size_t N>
class CStringCopy {
 public:
  // A text of exactly N bytes already goes to the heap, since buf_ needs one byte for the NUL.
  explicit CStringCopy(StringPiece s) {
    if (s.size() < N) {
      if (!s.empty()) memcpy(buf_, s.data(), s.size());
      buf_[s.size()] = '\0';
      ptr_ = buf_;
    } else {
      heap_.assign(s.data(), s.size());
      ptr_ = heap_.c_str();
    }
  }
  // Copying is deleted because ptr_ may point into this object's own buf_.
  CStringCopy(const CStringCopy&) = delete;
  CStringCopy& operator=(const CStringCopy&) = delete;

  const char* c_str() const { return ptr_; }

 private:
  char buf_[N];
  std::string heap_;
  const char* ptr_;
};

// After a number read by strtof / strtod: only whitespace may follow. A text with no number
// at all fails, whitespace or not.
bool OnlyWhitespaceFollows(const char* text, const char* end) {
  // end equal to text means strtof or strtod read nothing.
  if (end == text) return false;
  while (ascii_isspace(*end)) ++end;
  return *text != '\0' && *end == '\0';
}

}  // namespace

bool safe_strtof(StringPiece str, float* value) {
  *value = 0;
  if (str.empty()) return false;
  CStringCopy<32> copy(str);
  char* end;
  *value = strtof(copy.c_str(), &end);
  // strtof skips leading whitespace itself and trailing whitespace is allowed here, so " 1.5 "
  // parses; with trailing garbage *value still holds the number read although the result is false.
  return OnlyWhitespaceFollows(copy.c_str(), end);
}

bool safe_strtod(StringPiece str, double* value) {
  *value = 0;
  // An empty text fails with *value left at 0.
  if (str.empty()) return false;
  CStringCopy<32> copy(str);
  char* end;
  *value = strtod(copy.c_str(), &end);
  return OnlyWhitespaceFollows(copy.c_str(), end);
}

// std::to_chars with a precision writes exactly what printf's "%.*g" writes in the C
// locale (infinities and NaNs included); it is much faster than the stdio route.
namespace {

template <typename T>
void FormatGeneral(T value, int precision, char* buffer) {
  // The end bound leaves one byte for the NUL written below.
  char* const end = std::to_chars(buffer, buffer + kFastToBufferSize - 1, value,
                                  std::chars_format::general, precision)
                        .ptr;
  *end = '\0';
}

// Whether "%.{precision}g" of a finite value reads back as the value, and if so writes that
// text. For a normal value no parse is needed: the text reads back exactly when the
// shortest round-trip digits of the value number at most `precision`. (The precisions used,
// 6 for float and 15 for double, give a decimal grid coarser than the spacing of normal
// values, so the rounded text is then those digits with zeros after them, which %g drops.)
// The shortest digits come from std::to_chars and are laid out by %g's rules.
template <typename T>
bool ShortestFitsGeneral(T value, int precision, char* buffer) {
  char sci[48];  // [-]d[.ddd]e(+|-)dd[d]
  const char* const sci_end =
      std::to_chars(sci, sci + sizeof(sci), value, std::chars_format::scientific).ptr;
  const char* p = sci;
  const bool negative = *p == '-';
  if (negative) ++p;
  const char* const digits = p;  // the first digit, then the rest after the '.'
  const char* rest = p + 1;
  int rest_len = 0;
  // With a single shortest digit there is no '.', so rest points at the 'e' and rest_len stays 0.
  if (*rest == '.') {
    ++rest;
    while (rest[rest_len] != 'e') ++rest_len;
  }
  // More shortest digits than precision means %g would round, and the shortcut cannot tell whether
  // the rounded text reads back; the caller then formats at the wider precision.
  if (1 + rest_len > precision) return false;
  const char* const e = rest + rest_len;  // the 'e'
  int exponent = 0;
  // The exponent digits start after the 'e' and its sign.
  for (const char* q = e + 2; q < sci_end; ++q) exponent = exponent * 10 + (*q - '0');
  if (e[1] == '-') exponent = -exponent;

  char* out = buffer;
  if (negative) *out++ = '-';
  // %g's choice of form: scientific when the exponent is below -4 or at least the precision.
  // Example: 1e+20 at precision 15 stays "1e+20", while 1234.5 ("1.2345e+03", exponent 3) takes
  // the fixed form.
  if (exponent < -4 || exponent >= precision) {
    *out++ = digits[0];
    if (rest_len > 0) {
      *out++ = '.';
      memcpy(out, rest, static_cast<size_t>(rest_len));
      out += rest_len;
    }
    *out++ = 'e';
    // to_chars writes the exponent as %e does: a sign and at least two digits.
    const size_t exponent_len = static_cast<size_t>(sci_end - (e + 1));
    memcpy(out, e + 1, exponent_len);
    out += exponent_len;
  } else if (exponent >= 0) {
    // The integer part: the first exponent + 1 digits, zero-filled.
    *out++ = digits[0];
    // For 1234.5 the digits are '1' and rest "2345"; exponent 3 copies "234", and the remaining
    // "5" follows the '.'.
    for (int i = 0; i < exponent; ++i) *out++ = i < rest_len ? rest[i] : '0';
    if (rest_len > exponent) {
      *out++ = '.';
      memcpy(out, rest + exponent, static_cast<size_t>(rest_len - exponent));
      out += rest_len - exponent;
    }
  } else {
    *out++ = '0';
    *out++ = '.';
    // 0.5 ("5e-01", exponent -1) gets no zeros here and becomes "0.5"; exponent -3 would give
    // "0.00" before the digit.
    for (int i = 0; i < -exponent - 1; ++i) *out++ = '0';
    *out++ = digits[0];
    memcpy(out, rest, static_cast<size_t>(rest_len));
    out += rest_len;
  }
  *out = '\0';
  return true;
}

// The reference route: format, read back (std::from_chars rounds correctly, as strtof and
// strtod do), and format again at the wider precision when the value did not come back.
template <typename T>
void FormatReadBack(T value, int precision, int fallback_precision, char* buffer) {
  FormatGeneral(value, precision, buffer);
  T parsed;
  const char* const end = buffer + strlen(buffer);
  const std::from_chars_result res = std::from_chars(buffer, end, parsed);
  // A NaN never equals itself, so it always takes the second formatting, as does any text
  // from_chars cannot read in full.
  if (res.ec != std::errc() || res.ptr != end || parsed != value) {
    FormatGeneral(value, fallback_precision, buffer);
  }
}

}  // namespace

char* FloatToBuffer(float value, char* buffer) {
  // Zero is not normal, but the value != 0 test sends it to the shortcut.
  if (!std::isnormal(value) && value != 0) {
    // Subnormals (whose spacing is coarser than the shortcut assumes), infinities and NaNs.
    FormatReadBack(value, 6, 8, buffer);
  } else if (!ShortestFitsGeneral(value, 6, buffer)) {
    FormatGeneral(value, 8, buffer);
  }
  return buffer;
}

char* DoubleToBuffer(double value, char* buffer) {
  // Just below the largest finite double: "%.15g" of the largest values rounds up past it.
  if (!(std::fabs(value) <= 1.7976931348623137e308)) {
    // The negated test is also true for NaN and infinities, so they are formatted here at 17
    // digits; FormatReadBack below then sees only subnormals.
    FormatGeneral(value, 17, buffer);
  } else if (!std::isnormal(value) && value != 0) {
    FormatReadBack(value, 15, 17, buffer);
  } else if (!ShortestFitsGeneral(value, 15, buffer)) {
    FormatGeneral(value, 17, buffer);
  }
  return buffer;
}

std::string SimpleFtoa(float value) {
  char buffer[kFastToBufferSize];
  // The buffer is local, so its text is copied into the returned string.
  return FloatToBuffer(value, buffer);
}

std::string SimpleDtoa(double value) {
  char buffer[kFastToBufferSize];
  return DoubleToBuffer(value, buffer);
}

std::string SimpleBtoa(bool value) { return value ? "true" : "false"; }

std::string ItoaKMGT(int64_t i) {
  const char* sign = i < 0 ? "-" : "";
  // -INT64_MIN does not fit int64_t, so INT64_MIN uses INT64_MAX as its magnitude.
  const int64_t m = i >= 0 ? i : (i == INT64_MIN ? INT64_MAX : -i);
  int64_t number = m;
  const char* letter = "";
  // A unit is used only when the value is at least two of it, and the count is truncated: 2048
  // gives "2K", 3000 also gives "2K", and 1536 stays "1536".
  if ((m >> 40) > 1) {
    number = m >> 40;
    letter = "T";
  } else if ((m >> 30) > 1) {
    number = m >> 30;
    letter = "G";
  } else if ((m >> 20) > 1) {
    number = m >> 20;
    letter = "M";
  } else if ((m >> 10) > 1) {
    number = m >> 10;
    letter = "K";
  }
  return StringPrintf("%s%lld%s", sign, static_cast<long long>(number), letter);
}

size_t u64tostr_base36(uint64_t number, size_t buf_size, char* buffer) {
  CHECK(buf_size > 0);
  CHECK(buffer);
  // The NUL goes at the buffer's last byte, and at most buf_size - 1 digits fit before it.
  buffer[buf_size - 1] = '\0';
  // The digits go leftwards from the NUL, least significant first, then move to the front.
  char* p = buffer + buf_size - 1;
  size_t digits = 0;
  do {
    // Zero is returned when another digit would not fit; the digits written so far are not moved
    // to the front.
    if (digits == buf_size - 1) return 0;
    *--p = kBase36Digits[number % 36];
    number /= 36;
    ++digits;
  } while (number != 0);
  // digits + 1 moves the NUL as well; source and destination may overlap, hence memmove.
  memmove(buffer, p, digits + 1);
  return digits;
}

std::string FpToString(uint64_t fp) {
  // Always 16 lower-case hex digits, zero-padded.
  return StringPrintf("%016llx", static_cast<unsigned long long>(fp));
}

std::string Uint128ToHexString(uint128 ui128) {
  // The high half is written before the low half.
  return StrCat(strings::Hex(Uint128High64(ui128), 16), strings::Hex(Uint128Low64(ui128), 16));
}

// ---- Whole-text integer parsing.

const signed char kCharToDigitValue[256] = {
    36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36,  // 0x00
    36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36,  // 0x10
    36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36,  // 0x20
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  36, 36, 36, 36, 36, 36,  // 0x30
    36, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,  // 0x40
    25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 36, 36, 36, 36,  // 0x50
    36, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,  // 0x60
    25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 36, 36, 36, 36,  // 0x70
    36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36,  // 0x80
    36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36,  // 0x90
    36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36,  // 0xA0
    36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36,  // 0xB0
    36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36,  // 0xC0
    36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36,  // 0xD0
    36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36,  // 0xE0
    36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36,  // 0xF0
};

// limit / b for b = 2 to 36, after two zero entries; integer division rounds toward zero.
#define LUMENTA_DIV_BASE_TABLE(limit)                                                       \
  {                                                                                         \
    0, 0, (limit) / 2, (limit) / 3, (limit) / 4, (limit) / 5, (limit) / 6, (limit) / 7,     \
        (limit) / 8, (limit) / 9, (limit) / 10, (limit) / 11, (limit) / 12, (limit) / 13,   \
        (limit) / 14, (limit) / 15, (limit) / 16, (limit) / 17, (limit) / 18, (limit) / 19, \
        (limit) / 20, (limit) / 21, (limit) / 22, (limit) / 23, (limit) / 24, (limit) / 25, \
        (limit) / 26, (limit) / 27, (limit) / 28, (limit) / 29, (limit) / 30, (limit) / 31, \
        (limit) / 32, (limit) / 33, (limit) / 34, (limit) / 35, (limit) / 36                \
  }

// The parsers compare the running result with entry b before multiplying by b, so a larger result
// would overflow. For int32_t, entry 10 is 214748364.
const int32_t kInt32MaxDivBase[37] = LUMENTA_DIV_BASE_TABLE(std::numeric_limits<int32_t>::max());
// Division rounds toward zero, so entry 10 here is -214748364, and a negative result below it
// would overflow when multiplied.
const int32_t kInt32MinDivBase[37] = LUMENTA_DIV_BASE_TABLE(std::numeric_limits<int32_t>::min());
const uint32_t kUint32MaxDivBase[37] = LUMENTA_DIV_BASE_TABLE(std::numeric_limits<uint32_t>::max());
const int64_t kInt64MaxDivBase[37] = LUMENTA_DIV_BASE_TABLE(std::numeric_limits<int64_t>::max());
const int64_t kInt64MinDivBase[37] = LUMENTA_DIV_BASE_TABLE(std::numeric_limits<int64_t>::min());
const uint64_t kUint64MaxDivBase[37] = LUMENTA_DIV_BASE_TABLE(std::numeric_limits<uint64_t>::max());
const size_t kSizeMaxDivBase[37] = LUMENTA_DIV_BASE_TABLE(std::numeric_limits<size_t>::max());

#undef LUMENTA_DIV_BASE_TABLE

namespace {

// Trims whitespace, reads the sign and the base prefix. On success [*start, *end) holds the
// digits and *base the effective base.
// Inlined into each parser, so that its outputs stay in registers.
__attribute__((always_inline)) inline bool SafeParseSetup(StringPiece text, int* base,
                                                          const char** start, const char** end,
                                                          bool* negative) {
  // Empty or null texts fail before any reading.
  if (text.data() == nullptr || text.empty()) return false;
  const char* p = text.data();
  const char* e = p + text.size();
  while (p < e && ascii_isspace(*p)) ++p;
  while (p < e && ascii_isspace(e[-1])) --e;
  if (p >= e) return false;

  *negative = *p == '-';
  if (*p == '-' || *p == '+') {
    ++p;
    if (p >= e) return false;
  }

  const bool hex_prefix = e - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
  // Base 0 picks the base from the prefix: "0x1f" gives 16, "017" gives 8 with the leading '0'
  // consumed, anything else 10. For the text "0" this leaves no digits, which the parsers accept
  // as 0.
  if (*base == 0) {
    if (hex_prefix) {
      *base = 16;
      p += 2;
      if (p >= e) return false;
    } else if (*p == '0') {
      *base = 8;
      ++p;
    } else {
      *base = 10;
    }
  } else if (*base == 16) {
    // In explicit base 16 the "0x" prefix is optional; other explicit bases leave "0x" among the
    // digits, where the 'x' fails.
    if (hex_prefix) {
      p += 2;
      if (p >= e) return false;
    }
  } else if (*base < 2 || *base > 36) {
    return false;
  }
  *start = p;
  *end = e;
  return true;
}

// In base 10 the first digits10 digits cannot overflow, so they are read without the
// limit checks.
template <typename T>
const char* DecimalDigitsUnchecked(const char* p, const char* end, T* result) {
  // For int32_t digits10 is 9, and any nine decimal digits, at most 999999999, fit; the loop after
  // this checks only the digits past them.
  const ptrdiff_t safe = std::numeric_limits<T>::digits10;
  const char* const safe_end = end - p > safe ? p + safe : end;
  T r = 0;
  for (; p < safe_end; ++p) {
    // Bytes below '0' wrap to large unsigned values, so one comparison rejects every non-digit;
    // the byte is left for the checked loop, which reports it.
    const unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
    if (digit >= 10) break;
    r = static_cast<T>(r * 10 + static_cast<T>(digit));
  }
  *result = r;
  return p;
}

template <typename T>
bool ParsePositive(const char* p, const char* end, int base, const T* max_div_base, T* value) {
  const T max = std::numeric_limits<T>::max();
  const T max_div = max_div_base[base];
  const T t_base = static_cast<T>(base);
  T result = 0;
  if (base == 10) p = DecimalDigitsUnchecked(p, end, &result);
  for (; p < end; ++p) {
    const int digit = kCharToDigitValue[static_cast<unsigned char>(*p)];
    // Non-digits map to 36, which is at least any base, so they fail here; *value then keeps the
    // digits read so far.
    if (digit >= base) {
      *value = result;
      return false;
    }
    // Overflow is caught in two steps: a result above max_div would overflow on multiplying, and
    // after multiplying the digit must still fit. Example for int32_t "2147483648": the unchecked
    // part gives 214748364, times 10 is 2147483640, which exceeds 2147483647 - 8, so the value
    // saturates to max and the parse fails.
    if (result > max_div) {
      *value = max;
      return false;
    }
    result *= t_base;
    if (result > max - static_cast<T>(digit)) {
      *value = max;
      return false;
    }
    result += static_cast<T>(digit);
  }
  *value = result;
  return true;
}

// Accumulates downwards so that the most negative value is reachable.
template <typename T>
bool ParseNegative(const char* p, const char* end, int base, const T* min_div_base, T* value) {
  const T min = std::numeric_limits<T>::min();
  const T min_div = min_div_base[base];
  const T t_base = static_cast<T>(base);
  T result = 0;
  if (base == 10) {
    p = DecimalDigitsUnchecked(p, end, &result);
    // The unchecked digits are read as a positive value and then negated; they stay in range
    // either way.
    result = static_cast<T>(0 - result);
  }
  for (; p < end; ++p) {
    const int digit = kCharToDigitValue[static_cast<unsigned char>(*p)];
    if (digit >= base) {
      *value = result;
      return false;
    }
    // Example "-2147483648": the unchecked part gives -214748364, equal to min_div, so it passes;
    // times 10 is -2147483640, not below min + 8, and subtracting 8 reaches INT32_MIN exactly.
    if (result < min_div) {
      *value = min;
      return false;
    }
    result *= t_base;
    if (result < min + static_cast<T>(digit)) {
      *value = min;
      return false;
    }
    result -= static_cast<T>(digit);
  }
  *value = result;
  return true;
}

template <typename T>
bool SafeStrToSigned(StringPiece text, T* value, int base, const T* max_div_base,
                     const T* min_div_base) {
  *value = 0;
  const char* start;
  const char* end;
  bool negative;
  if (!SafeParseSetup(text, &base, &start, &end, &negative)) return false;
  return negative ? ParseNegative(start, end, base, min_div_base, value)
                  : ParsePositive(start, end, base, max_div_base, value);
}

template <typename T>
bool SafeStrToUnsigned(StringPiece text, T* value, int base, const T* max_div_base) {
  *value = 0;
  const char* start;
  const char* end;
  bool negative;
  if (!SafeParseSetup(text, &base, &start, &end, &negative)) return false;
  // Any '-' fails, "-0" included.
  if (negative) return false;
  return ParsePositive(start, end, base, max_div_base, value);
}

}  // namespace

bool safe_strto32_base(StringPiece text, int32_t* value, int base) {
  return SafeStrToSigned(text, value, base, kInt32MaxDivBase, kInt32MinDivBase);
}

bool safe_strto64_base(StringPiece text, int64_t* value, int base) {
  return SafeStrToSigned(text, value, base, kInt64MaxDivBase, kInt64MinDivBase);
}

bool safe_strtou32_base(StringPiece text, uint32_t* value, int base) {
  return SafeStrToUnsigned(text, value, base, kUint32MaxDivBase);
}

bool safe_strtou64_base(StringPiece text, uint64_t* value, int base) {
  return SafeStrToUnsigned(text, value, base, kUint64MaxDivBase);
}

bool safe_strtosize_t_base(StringPiece text, size_t* value, int base) {
  return SafeStrToUnsigned(text, value, base, kSizeMaxDivBase);
}

bool safe_strtob(StringPiece str, bool* value) {
  CHECK(value != nullptr) << "nullptr output boolean given.";
  // The true words are tried before the false words, each compared with the whole text through
  // EqualIgnoreCase.
  static const char* const kTrue[] = {"true", "t", "yes", "y", "1"};
  static const char* const kFalse[] = {"false", "f", "no", "n", "0"};
  for (const char* word : kTrue) {
    if (strings::EqualIgnoreCase(str, word)) {
      *value = true;
      return true;
    }
  }
  for (const char* word : kFalse) {
    if (strings::EqualIgnoreCase(str, word)) {
      *value = false;
      return true;
    }
  }
  return false;
}

namespace {

bool AllHexDigits(StringPiece s) {
  for (char c : s) {
    if (!ascii_isxdigit(c)) return false;
  }
  return true;
}

}  // namespace

bool StringToFp(StringPiece s, uint64_t* fp) {
  // The hex test first rules out the whitespace, sign and "0x" prefix that safe_strtou64_base
  // would accept.
  if (s.size() != 16 || !AllHexDigits(s)) return false;
  return safe_strtou64_base(s, fp, 16);
}

bool HexStringToUint128(StringPiece hex, uint128* value) {
  *value = 0;
  if (hex.empty() || hex.size() > 32 || !AllHexDigits(hex)) return false;
  // The last 16 digits form the low half and any before them the high half; 20 digits give
  // high_len 4.
  const size_t high_len = hex.size() > 16 ? hex.size() - 16 : 0;
  uint64_t high = 0;
  uint64_t low = 0;
  if (high_len > 0 && !safe_strtou64_base(hex.substr(0, high_len), &high, 16)) return false;
  if (!safe_strtou64_base(hex.substr(high_len), &low, 16)) return false;
  *value = uint128(high, low);
  return true;
}

// ---- Leading-value parsers.

namespace {

// Texts of up to 47 bytes are copied to the stack.
typedef CStringCopy<48> LeadingCopy;

int32_t ClampToInt32(long value) {
  // long may be wider than int32_t; out-of-range values saturate instead of wrapping.
  if (value < INT32_MIN) return INT32_MIN;
  if (value > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(value);
}

int32_t ParseLeadingInt32(StringPiece str, int32_t deflt, int base) {
  LeadingCopy copy(str);
  char* end;
  const long value = strtol(copy.c_str(), &end, base);
  // end at the start means strtol read no digits; any text after the digits is ignored, so "12abc"
  // gives 12.
  return end == copy.c_str() ? deflt : ClampToInt32(value);
}

uint32_t ParseLeadingUInt32(StringPiece str, uint32_t deflt, int base) {
  LeadingCopy copy(str);
  char* end;
  // strtoll is used so that values above INT32_MAX but within 32 bits are read.
  const long long value = strtoll(copy.c_str(), &end, base);
  if (end == copy.c_str()) return deflt;
  // Magnitudes above 4294967295 give UINT32_MAX for either sign; smaller negatives wrap, so "-1"
  // gives 4294967295.
  if (value > 4294967295LL || value < -4294967295LL) return UINT32_MAX;
  return static_cast<uint32_t>(value);  // Negative values wrap modulo 2^32.
}

int64_t ParseLeadingInt64(StringPiece str, int64_t deflt, int base) {
  LeadingCopy copy(str);
  char* end;
  const long long value = strtoll(copy.c_str(), &end, base);
  // strtoll saturates to LLONG_MAX or LLONG_MIN when the digits overflow.
  return end == copy.c_str() ? deflt : value;
}

uint64_t ParseLeadingUInt64(StringPiece str, uint64_t deflt, int base) {
  LeadingCopy copy(str);
  char* end;
  // strtoull accepts a leading '-' and negates modulo 2^64, so "-1" gives UINT64_MAX.
  const unsigned long long value = strtoull(copy.c_str(), &end, base);
  return end == copy.c_str() ? deflt : value;
}

}  // namespace

int32_t ParseLeadingInt32Value(StringPiece str, int32_t deflt) {
  // Base 0 follows the C prefix rules: "010" reads as 8 and "0x10" as 16.
  return ParseLeadingInt32(str, deflt, 0);
}

int32_t ParseLeadingDec32Value(StringPiece str, int32_t deflt) {
  return ParseLeadingInt32(str, deflt, 10);
}

uint32_t ParseLeadingUInt32Value(StringPiece str, uint32_t deflt) {
  return ParseLeadingUInt32(str, deflt, 0);
}

uint32_t ParseLeadingUDec32Value(StringPiece str, uint32_t deflt) {
  return ParseLeadingUInt32(str, deflt, 10);
}

int64_t ParseLeadingInt64Value(StringPiece str, int64_t deflt) {
  return ParseLeadingInt64(str, deflt, 0);
}

int64_t ParseLeadingDec64Value(StringPiece str, int64_t deflt) {
  return ParseLeadingInt64(str, deflt, 10);
}

uint64_t ParseLeadingUInt64Value(StringPiece str, uint64_t deflt) {
  return ParseLeadingUInt64(str, deflt, 0);
}

uint64_t ParseLeadingUDec64Value(StringPiece str, uint64_t deflt) {
  return ParseLeadingUInt64(str, deflt, 10);
}

uint64_t ParseLeadingHex64Value(StringPiece str, uint64_t deflt) {
  return ParseLeadingUInt64(str, deflt, 16);
}

double ParseLeadingDoubleValue(const char* str, double deflt) {
  // strtod sets errno only on a range error, so it is cleared first; overflow or underflow then
  // yields deflt.
  errno = 0;
  char* end;
  const double value = strtod(str, &end);
  return (end != str && errno == 0) ? value : deflt;
}

bool ParseLeadingBoolValue(StringPiece str, bool deflt) {
  strings::RemoveLeadingWhitespace(&str);
  size_t run = 0;
  while (run < str.size() && ascii_isalnum(str[run])) ++run;
  // "false" is the longest accepted word, so runs over 5 characters go straight to deflt; a run
  // stops at the first non-alphanumeric, so "yes!" reads as "yes" while "yesno" is one unknown
  // word.
  if (run == 0 || run > 5) return deflt;
  const StringPiece word = str.substr(0, run);
  if (run == 1) {
    switch (word[0]) {
      case 'n':
      case 'N':
      case '0':
        return false;
      case 'y':
      case 'Y':
      case '1':
        return true;
      default:
        return deflt;
    }
  }
  if (strings::EqualIgnoreCase(word, "no") || strings::EqualIgnoreCase(word, "false")) {
    return false;
  }
  if (strings::EqualIgnoreCase(word, "yes") || strings::EqualIgnoreCase(word, "true")) {
    return true;
  }
  return deflt;
}

// ---- Miscellaneous.

int64_t atoi_kmgt(const char* s) {
  char* end;
  // Parsing stops at the first non-digit, which is then read as the unit.
  const uint64_t n = strtoull(s, &end, 10);
  uint64_t multiplier = 1;
  // Only the first byte after the number is checked, so "5K" gives 5120 and "5KB" also gives 5120;
  // any other byte there is fatal.
  if (*end != '\0') {
    const char unit = ascii_toupper(*end);
    switch (unit) {
      case 'K':
        multiplier = uint64_t{1} << 10;
        break;
      case 'M':
        multiplier = uint64_t{1} << 20;
        break;
      case 'G':
        multiplier = uint64_t{1} << 30;
        break;
      case 'T':
        multiplier = uint64_t{1} << 40;
        break;
      default:
        LOG(FATAL) << "Invalid mnemonic: `" << unit << "';"
                   << " should be one of `K', `M', `G', and `T'.";
    }
  }
  return static_cast<int64_t>(n * multiplier);
}

void ConsumeStrayLeadingZeroes(std::string* str) {
  // "007" becomes "7", "000" becomes "0", and texts shorter than 2 or not starting with '0' are
  // left alone.
  if (str->size() < 2 || (*str)[0] != '0') return;
  const size_t first_nonzero = str->find_first_not_of('0');
  if (first_nonzero == std::string::npos) {
    str->erase(0, str->size() - 1);  // All zeros: keep one.
  } else {
    str->erase(0, first_nonzero);
  }
}

bool HexDigitsPrefix(const char* buf, int num_digits) {
  // Reads exactly num_digits bytes of buf.
  for (int i = 0; i < num_digits; ++i) {
    if (!ascii_isxdigit(buf[i])) return false;
  }
  return true;
}

int AutoDigitStrCmp(StringPiece a, StringPiece b, bool strict) {
  const unsigned char* pa = reinterpret_cast<const unsigned char*>(a.data());
  const unsigned char* pb = reinterpret_cast<const unsigned char*>(b.data());
  const unsigned char* const ea = pa + a.size();
  const unsigned char* const eb = pb + b.size();
  while (true) {
    // Running out first sorts earlier, so "a" comes before "a1".
    if (pa == ea) return pb == eb ? 0 : -1;
    if (pb == eb) return 1;
    // Digit runs compare as numbers: leading zeros are skipped, a longer remaining run is larger,
    // and equal lengths compare digit by digit. Example: "a10" against "a9" compares run lengths 2
    // and 1 and returns 1.
    if (ascii_isdigit(*pa) && ascii_isdigit(*pb)) {
      const unsigned char* za = pa;
      while (za < ea && *za == '0') ++za;
      const unsigned char* zb = pb;
      while (zb < eb && *zb == '0') ++zb;
      const ptrdiff_t zeros_a = za - pa;
      const ptrdiff_t zeros_b = zb - pb;
      const unsigned char* da = za;
      while (da < ea && ascii_isdigit(*da)) ++da;
      const unsigned char* db = zb;
      while (db < eb && ascii_isdigit(*db)) ++db;
      const ptrdiff_t len_a = da - za;
      const ptrdiff_t len_b = db - zb;
      if (len_a != len_b) return len_a < len_b ? -1 : 1;
      const int digits = memcmp(za, zb, static_cast<size_t>(len_a));
      if (digits != 0) return digits < 0 ? -1 : 1;
      // Equal values with different zero counts tie unless strict, where more leading zeros sort
      // first: "007" against "7" gives -1.
      if (strict && zeros_a != zeros_b) return zeros_a > zeros_b ? -1 : 1;
      pa = da;
      pb = db;
      continue;
    }
    // Other bytes compare as unsigned values.
    if (*pa != *pb) return *pa < *pb ? -1 : 1;
    ++pa;
    ++pb;
  }
}

int AutoDigitStrCmpZ(const char* a, const char* b, bool strict) {
  return AutoDigitStrCmp(StringPiece(a), StringPiece(b), strict);
}

// ---- Numeric ranges.

namespace {

bool IsOneOf(char c, const char* set) {
  // A NUL never matches, since strchr would find the set's own terminator, and a null set matches
  // nothing.
  return c != '\0' && set != nullptr && strchr(set, c) != nullptr;
}

// Walks a NUL-terminated copy of the range text.
class RangeReader {
 public:
  RangeReader(const char* text, int len) {
    // The text ends at its length or at a NUL within it, whichever comes first.
    const size_t limit = len < 0 ? strlen(text) : strnlen(text, static_cast<size_t>(len));
    // The copy ends the text for strtod, which would otherwise read past len.
    copy_.assign(text, limit);
  }

  bool done() const { return pos_ >= copy_.size(); }
  char peek() const { return done() ? '\0' : copy_[pos_]; }
  bool ConsumeIf(char c) {
    if (done() || copy_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  size_t pos() const { return pos_; }
  void set_pos(size_t pos) { pos_ = pos; }

  // Reads a number that starts with one of "-+.0123456789" (no whitespace skipped).
  // *ends_with_dot tells whether the number's text ended with '.'.
  bool ReadNumber(double* value, bool* ends_with_dot) {
    if (done() || strchr("-+.0123456789", copy_[pos_]) == nullptr) return false;
    const char* start = copy_.c_str() + pos_;
    char* end;
    const double v = strtod(start, &end);
    if (end == start) return false;
    *value = v;
    pos_ += static_cast<size_t>(end - start);
    // strtod accepts a number ending in '.', as "1." within "1..5"; ends_with_dot reports it so
    // the dot can be given back as a separator.
    if (ends_with_dot != nullptr) *ends_with_dot = end[-1] == '.';
    return true;
  }

 private:
  std::string copy_;
  size_t pos_ = 0;
};

}  // namespace

bool ParseDoubleRange(const char* text, int len, const char** end, double* from, double* to,
                      bool* is_currency, const DoubleRangeOptions& opts) {
  const double kInf = std::numeric_limits<double>::infinity();
  // Without keep_bounds an unspecified side stays infinite: ">5" gives from 5 and to +infinity.
  if (!opts.keep_bounds) {
    *from = -kInf;
    *to = kInf;
  }
  // Set only when currency_ok; finish sets it true once a '$' was read.
  if (opts.currency_ok && is_currency != nullptr) *is_currency = false;

  RangeReader r(text, len);
  bool saw_currency = false;
  double number;

  // The end rule: the range must be followed by the end of the text or a terminator.
  auto finish = [&](bool adjust_for_dot) {
    *end = text + r.pos();
    if (saw_currency && is_currency != nullptr) *is_currency = true;
    // At the end of the text success depends on end_ok; otherwise the next byte must be a
    // terminator. *end is set in both cases, even when the result is false.
    if (r.done()) return opts.end_ok;
    if (!IsOneOf(r.peek(), opts.terminator_chars)) return false;
    if (adjust_for_dot && r.peek() == '.') --*end;
    return true;
  };

  // Comparator form: '<' bounds `to`, '>' bounds `from`.
  if (opts.comparators_ok && (r.peek() == '<' || r.peek() == '>')) {
    double* bound = r.peek() == '>' ? from : to;
    r.set_pos(r.pos() + 1);
    // An '=' after the comparator is accepted and has no effect, so "<=3" and "<3" both set to to
    // 3.
    r.ConsumeIf('=');
    if (opts.currency_ok && r.ConsumeIf('$')) saw_currency = true;
    if (r.done()) return false;
    // With open_marker_ok, '?' stands for a bound left as it was.
    if (!(opts.open_marker_ok && r.ConsumeIf('?'))) {
      if (!r.ReadNumber(&number, nullptr)) return false;
      *bound = number;
    }
    return finish(false);
  }

  // Range form, first bound.
  uint32_t bounds = 0;
  bool dollar_first = false;
  bool gave_back_dot = false;
  bool have_separator = false;
  if (opts.currency_ok && r.ConsumeIf('$')) {
    dollar_first = true;
    saw_currency = true;
  }
  // Example: "--5" reads -5 with no separator after it and sets only to, while "-5-10" reads 5,
  // sees the separator and stores from as -5 before reading to as 10.
  if (IsOneOf('-', opts.separator_chars) && opts.required_bounds < 2 && !dollar_first &&
      r.ConsumeIf('-')) {
    // A leading '-' is either a minus sign with a separator after the number, or the
    // separator of a range whose start is open.
    if (r.ReadNumber(&number, nullptr)) {
      if (!IsOneOf(r.peek(), opts.separator_chars)) {
        *to = number;
        return finish(true);
      }
      *from = -number;
      bounds = 1;
    } else {
      // The '-' was the separator of a range with no start, as in "-$5" when currency_ok.
      have_separator = true;
    }
  } else if (opts.open_marker_ok && r.ConsumeIf('?')) {
    bounds = 1;
  } else {
    bool ends_with_dot = false;
    if (r.ReadNumber(&number, &ends_with_dot)) {
      *from = number;
      bounds = 1;
      // Example "1..5": strtod reads "1.", and the dot is given back to be taken as the separator
      // below.
      if (ends_with_dot && IsOneOf('.', opts.separator_chars)) {
        // "1..5": the number's trailing '.' serves as the separator.
        r.set_pos(r.pos() - 1);
        gave_back_dot = true;
      }
    }
  }

  // Separator.
  if (!have_separator && IsOneOf(r.peek(), opts.separator_chars)) {
    // Only a given-back dot lets up to two more dots follow, so "1...5" parses like "1..5".
    const bool dot_separator = gave_back_dot && r.peek() == '.';
    r.set_pos(r.pos() + 1);
    have_separator = true;
    gave_back_dot = false;
    if (dot_separator) {
      if (r.ConsumeIf('.')) r.ConsumeIf('.');
    }
  }

  if (have_separator) {
    // Second bound.
    const size_t before_dollar = r.pos();
    bool dollar_second = false;
    // A '$' before the second bound is accepted when the first bound had one, or when no first
    // bound was read.
    if ((dollar_first || (bounds == 0 && opts.currency_ok)) && r.ConsumeIf('$')) {
      dollar_second = true;
    }
    if (opts.open_marker_ok && r.ConsumeIf('?')) {
      ++bounds;
    } else if (r.ReadNumber(&number, nullptr)) {
      *to = number;
      ++bounds;
    } else if (dollar_second) {
      r.set_pos(before_dollar);  // No bound after the '$': give it back.
      dollar_second = false;
    }
    if (dollar_second) saw_currency = true;
    // bounds counts both numbers and '?' markers.
    if (bounds < opts.required_bounds) return false;
  } else {
    // With no separator a lone number sets only from, unless the options demand a separator or two
    // bounds.
    if (opts.separator_required || opts.required_bounds >= 2 ||
        (opts.required_bounds == 1 && bounds == 0)) {
      return false;
    }
    if (gave_back_dot) r.ConsumeIf('.');
  }
  return finish(true);
}
