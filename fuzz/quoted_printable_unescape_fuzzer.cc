// Quoted-printable and Q decoding of arbitrary bytes: never longer than the input, and
// identity on text that holds no '=' (nor '_' for Q) before its first NUL.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "strings/escaping.h"

#define FUZZ_ASSERT(cond) \
  if (!(cond)) abort()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string qp = strings::QuotedPrintableUnescape(input);
  const std::string q = strings::QEncodingUnescape(input);
  FUZZ_ASSERT(qp.size() <= size && q.size() <= size);
  const std::string text = input.substr(0, input.find('\0'));
  if (text.find('=') == std::string::npos) {
    FUZZ_ASSERT(qp == text);
    if (text.find('_') == std::string::npos) FUZZ_ASSERT(q == text);
  }
  return 0;
}
