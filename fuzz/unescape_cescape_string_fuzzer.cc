// The lenient C unescaper over arbitrary bytes: it never fails, never writes more than the
// source, and reads back every escape the escapers write.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "strings/escaping.h"

#define FUZZ_ASSERT(cond) \
  if (!(cond)) abort()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t c_len = strlen(input.c_str());

  std::vector<std::string> errors;
  std::string out;
  const int len = strings::UnescapeCEscapeString(input, &out, &errors);
  FUZZ_ASSERT(len >= 0 && static_cast<size_t>(len) <= c_len &&
              out.size() == static_cast<size_t>(len));

  // In place over a heap copy of exactly the NUL-terminated source.
  std::unique_ptr<char[]> buffer(new char[c_len + 1]);
  memcpy(buffer.get(), input.c_str(), c_len + 1);
  std::vector<std::string> in_place_errors;
  const int in_place_len =
      strings::UnescapeCEscapeSequences(buffer.get(), buffer.get(), &in_place_errors);
  FUZZ_ASSERT(in_place_len == len && memcmp(buffer.get(), out.data(), len) == 0);
  FUZZ_ASSERT(buffer[len] == '\0');
  FUZZ_ASSERT(in_place_errors.size() == errors.size());

  const std::string text = input.substr(0, c_len);
  for (const std::string& escaped : {strings::CEscape(text), strings::CHexEscape(text)}) {
    std::vector<std::string> none;
    std::string back;
    strings::UnescapeCEscapeString(escaped, &back, &none);
    FUZZ_ASSERT(none.empty() && back == text);
  }
  return 0;
}
