// CSV line splitting of arbitrary text, with the first byte as the delimiter: the in-place
// and the string forms agree, and every column lies inside the line.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "strings/split.h"

#define FUZZ_ASSERT(cond) \
  if (!(cond)) abort()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char delimiter = static_cast<char>(data[0]);
  const std::string line(reinterpret_cast<const char*>(data) + 1, size - 1);

  // A heap copy of exactly the NUL-terminated line, so that an overrun is caught.
  const size_t len = strlen(line.c_str());
  std::unique_ptr<char[]> buffer(new char[len + 1]);
  memcpy(buffer.get(), line.c_str(), len + 1);
  std::vector<char*> cols;
  SplitCSVLineWithDelimiter(buffer.get(), delimiter, &cols);
  for (char* col : cols) FUZZ_ASSERT(col >= buffer.get() && col <= buffer.get() + len);

  std::vector<std::string> strings_cols;
  SplitCSVLineWithDelimiterForStrings(line, delimiter, &strings_cols);
  FUZZ_ASSERT(strings_cols.size() == cols.size());
  for (size_t i = 0; i < cols.size(); ++i) FUZZ_ASSERT(strings_cols[i] == cols[i]);

  std::unique_ptr<char[]> structured(new char[len + 1]);
  memcpy(structured.get(), line.c_str(), len + 1);
  std::vector<char*> structured_cols;
  char* stop =
      SplitStructuredLineWithEscapes(structured.get(), delimiter, "()[]{}\"", &structured_cols);
  FUZZ_ASSERT(stop == nullptr || (stop >= structured.get() && stop <= structured.get() + len));
  std::vector<StringPiece> views;
  SplitStructuredLineWithEscapes(StringPiece(line.c_str(), len), delimiter, "()[]{}\"", &views);
  if (stop == nullptr) FUZZ_ASSERT(views.size() == structured_cols.size());
  return 0;
}
