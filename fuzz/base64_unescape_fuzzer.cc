// Base64 decoding (standard alphabet) of arbitrary bytes, and the escape/unescape round trip.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "fuzz/base64_fuzz_checks.h"
#include "strings/escaping.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  fuzz_checks::CheckBase64Decoder(input, false);
  return 0;
}
