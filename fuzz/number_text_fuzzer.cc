// Number parsing over arbitrary bytes (texts read from configuration and model files): every
// parser must stay inside its input, and integers and doubles that parse must format back
// to the same value.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "strings/numbers.h"
#include "strings/stringpiece.h"

namespace {

void CheckIntegerRoundTrip(StringPiece text, int base) {
  int64_t i64;
  if (safe_strto64_base(text, &i64, base)) {
    char buffer[32];
    FastInt64ToBufferLeft(i64, buffer);
    int64_t back;
    if (!safe_strto64_base(buffer, &back, 10) || back != i64) abort();
  }
  int32_t i32;
  if (safe_strto32_base(text, &i32, base)) {
    if (!safe_strto64_base(text, &i64, base) || i64 != i32) abort();
  }
  uint64_t u64;
  if (safe_strtou64_base(text, &u64, base)) {
    char buffer[32];
    FastUInt64ToBufferLeft(u64, buffer);
    uint64_t back;
    if (!safe_strtou64_base(buffer, &back, 10) || back != u64) abort();
  }
  uint32_t u32;
  if (safe_strtou32_base(text, &u32, base)) {
    if (!safe_strtou64_base(text, &u64, base) || u64 != u32) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the base and the range options; the rest is the text.
  const int base = data[0] % 38;
  const uint8_t flags = data[1];
  const StringPiece text(reinterpret_cast<const char*>(data) + 2, size - 2);

  CheckIntegerRoundTrip(text, base);

  // A float's text has at most 8 digits and need not read back exactly; it must still read.
  float f;
  if (safe_strtof(text, &f)) {
    char buffer[kFastToBufferSize];
    float back;
    if (!safe_strtof(FloatToBuffer(f, buffer), &back)) abort();
  }
  double d;
  if (safe_strtod(text, &d) && d == d) {
    char buffer[kFastToBufferSize];
    double back;
    if (!safe_strtod(DoubleToBuffer(d, buffer), &back) || back != d) abort();
  }
  bool b;
  safe_strtob(text, &b);
  ParseLeadingInt32Value(text, 0);
  ParseLeadingUInt32Value(text, 0);
  ParseLeadingUInt64Value(text, 0);
  ParseLeadingBoolValue(text, false);
  const std::string c_text = text.ToString();
  ParseLeadingDoubleValue(c_text.c_str(), 0);
  uint128 u128;
  HexStringToUint128(text, &u128);

  const size_t half = text.size() / 2;
  const int cmp = AutoDigitStrCmp(text.substr(0, half), text.substr(half), flags & 1);
  if (cmp != -AutoDigitStrCmp(text.substr(half), text.substr(0, half), flags & 1)) abort();

  DoubleRangeOptions opts;
  opts.separator_chars = (flags & 2) ? "-." : "-";
  opts.separator_required = flags & 4;
  opts.terminator_chars = (flags & 8) ? ",." : ",";
  opts.end_ok = flags & 16;
  opts.open_marker_ok = flags & 32;
  opts.required_bounds = (flags >> 6) % 3;
  opts.keep_bounds = false;
  opts.currency_ok = flags & 64;
  opts.comparators_ok = flags & 128;
  double from, to;
  bool is_currency;
  const char* end = nullptr;
  const int len = (flags & 1) ? -1 : static_cast<int>(c_text.size());
  if (ParseDoubleRange(c_text.c_str(), len, &end, &from, &to, &is_currency, opts)) {
    if (end < c_text.c_str() - 1 || end > c_text.c_str() + c_text.size()) abort();
  }
  return 0;
}
