// Key/value splitting of arbitrary text: the first two bytes are the key/value and the pair
// delimiters. Every key and value is a piece of the text.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "strings/split.h"

#define FUZZ_ASSERT(cond) \
  if (!(cond)) abort()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string kv_delims(1, static_cast<char>(data[0]));
  const std::string pair_delims(1, static_cast<char>(data[1]));
  const std::string line(reinterpret_cast<const char*>(data) + 2, size - 2);

  std::vector<std::pair<std::string, std::string>> pairs;
  SplitStringIntoKeyValuePairs(line, kv_delims, pair_delims, &pairs);
  for (const auto& kv : pairs) {
    FUZZ_ASSERT(line.find(kv.first) != std::string::npos);
    FUZZ_ASSERT(line.find(kv.second) != std::string::npos);
  }

  std::string key;
  std::vector<std::string> values;
  const bool ok = SplitStringIntoKeyValues(line, kv_delims, pair_delims, &key, &values);
  FUZZ_ASSERT(ok == !values.empty());
  for (const std::string& value : values) FUZZ_ASSERT(!value.empty());

  std::vector<std::string> escaped;
  const strings::CharSet delimiters(pair_delims == "\\" ? std::string(",") : pair_delims);
  SplitStringWithEscapingAllowEmpty(line, delimiters, &escaped);
  FUZZ_ASSERT(!escaped.empty());
  return 0;
}
