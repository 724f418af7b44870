// Varint parsers on arbitrary bytes (entity tables store varint keys and values): no read
// outside [data, data + size), and every accepted varint agrees with the other parsers and
// with its re-encoding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "util/coding/coder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact heap copy, so AddressSanitizer flags any read past the end.
  std::unique_ptr<char[]> copy(new char[size == 0 ? 1 : size]);
  if (size > 0) memcpy(copy.get(), data, size);
  const char* base = copy.get();
  const char* limit = base + size;

  // Forwards, varint after varint, as a table value is read.
  const char* p = base;
  while (p < limit) {
    unsigned long long v;
    const char* next = Varint::Parse64WithLimit(p, limit, &v);
    if (next == nullptr) break;
    if (next <= p || next > limit || next - p > Varint::kMax64) abort();
    // The value re-encodes to a varint that parses back to it.
    char buf[Varint::kMax64];
    const char* end = Varint::Encode64(buf, v);
    unsigned long long again;
    if (Varint::Parse64WithLimit(buf, end, &again) != end || again != v) abort();
    // With room for a full varint, the unlimited parser agrees.
    if (limit - p >= Varint::kMax64) {
      unsigned long long fast;
      if (Varint::Parse64Fallback(p, &fast) != next || fast != v) abort();
    }
    p = next;
  }

  // Backwards from the end: a start found must parse forwards to exactly the end.
  unsigned long long back;
  const char* start = Varint::Parse64BackwardSlow(limit, base, &back);
  if (start != nullptr) {
    unsigned long long forward;
    if (Varint::Parse64WithLimit(start, limit, &forward) != limit || forward != back) abort();
  }
  unsigned int back32;
  start = Varint::Parse32BackwardSlow(limit, base, &back32);
  if (start != nullptr && limit - start > Varint::kMax32) abort();

  // The two-value form.
  if (size >= Varint::kMax64) {
    unsigned int a, b;
    if (Varint::DecodeTwo32ValuesSlow(base, &a, &b) != nullptr) {
      std::string s;
      Varint::EncodeTwo32Values(&s, a, b);
      unsigned int a2, b2;
      if (Varint::DecodeTwo32ValuesSlow(s.data(), &a2, &b2) == nullptr || a2 != a || b2 != b) {
        abort();
      }
    }
  }
  return 0;
}
