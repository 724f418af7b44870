// Base32 decoding of arbitrary bytes in the string and buffer forms, and the escape/unescape
// round trip.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "strings/escaping.h"

#define FUZZ_ASSERT(cond) \
  if (!(cond)) abort()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const long len = static_cast<long>(size);

  std::string decoded;
  const bool ok = strings::Base32Unescape(input.data(), len, &decoded);
  // A failed string decode must leave the output empty.
  FUZZ_ASSERT(ok || decoded.empty());

  // The room grows by 1 + room/4 up to five bytes per eight input characters plus one group. For
  // an input of 16 bytes, the bound is 15 and the rooms tried are 0, 1, 2, 3, 4, 6, 8, 11 and 14.
  for (long room = 0; room <= 5 * (len / 8 + 1); room += 1 + room / 4) {
    // At least one byte is allocated, so a room of 0 still gets a real pointer.
    std::unique_ptr<char[]> buffer(new char[room > 0 ? room : 1]);
    const long n = strings::Base32Unescape(input.data(), len, buffer.get(), room);
    // A negative n is treated as failure; no result may exceed the room it was given.
    FUZZ_ASSERT(n <= room);
    // The buffer form is compared only when both decodes succeed.
    if (n >= 0 && ok) FUZZ_ASSERT(std::string(buffer.get(), n) == decoded);
  }

  std::string escaped, back;
  FUZZ_ASSERT(strings::Base32Escape(input, &escaped));
  // Escaping arbitrary bytes must succeed, at exactly the length CalculateBase32EscapedLen
  // predicts, and must decode back to the input.
  FUZZ_ASSERT(escaped.size() == strings::CalculateBase32EscapedLen(size));
  FUZZ_ASSERT(strings::Base32Unescape(escaped.data(), static_cast<long>(escaped.size()), &back));
  FUZZ_ASSERT(back == input);
  std::string hex_escaped;
  FUZZ_ASSERT(strings::Base32HexEscape(input, &hex_escaped));
  // The hex alphabet changes only which characters are used, not how many.
  FUZZ_ASSERT(hex_escaped.size() == escaped.size());
  return 0;
}
