// Strict C unescaping of arbitrary bytes, in every form and in place; escaping any input
// and unescaping it again must give the input back.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "strings/escaping.h"

#define FUZZ_ASSERT(cond) \
  if (!(cond)) abort()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  std::string out, error;
  const bool ok = strings::CUnescape(input, &out, &error);
  FUZZ_ASSERT(ok || !error.empty());
  if (ok) FUZZ_ASSERT(out.size() <= input.size());

  // A buffer of exactly the source length, on the heap so that an overrun is caught.
  std::unique_ptr<char[]> buffer(new char[size + 1]);
  long len = -1;
  FUZZ_ASSERT(strings::CUnescape(input, buffer.get(), &len, nullptr) == ok);
  if (ok) FUZZ_ASSERT(len >= 0 && std::string(buffer.get(), len) == out);

  std::string kept;
  FUZZ_ASSERT(strings::CUnescapeForNullTerminatedString(input, &kept, nullptr) == ok);
  if (ok)
    FUZZ_ASSERT(kept.find('\0') == std::string::npos || input.find('\0') != std::string::npos);

  std::string in_place = input;
  FUZZ_ASSERT(strings::CUnescape(in_place, &in_place, nullptr) == ok);
  if (ok) FUZZ_ASSERT(in_place == out);

  for (const std::string& escaped :
       {strings::CEscape(input), strings::CHexEscape(input), strings::Utf8SafeCEscape(input),
        strings::Utf8SafeCHexEscape(input)}) {
    std::string back;
    FUZZ_ASSERT(strings::CUnescape(escaped, &back, nullptr));
    FUZZ_ASSERT(back == input);
  }
  return 0;
}
