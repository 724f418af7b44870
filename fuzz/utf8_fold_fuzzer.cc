// UniLib::ToFolded on arbitrary bytes: the result is well-formed UTF-8, the buffer form
// (which validates before folding) agrees with the string form (which folds first), and
// folding is idempotent.

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "fuzz/utf8_fuzz_checks.h"
#include "util/utf8/internal/unilib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  utf8_fuzz::QuietStderr quiet;
  const std::string in(reinterpret_cast<const char*>(data), size);
  const std::string folded = UniLib::ToFolded(in);
  UTF8_FUZZ_CHECK(utf8_fuzz::IsValid(folded));
  UTF8_FUZZ_CHECK(UniLib::ToFolded(folded) == folded);

  // The buffer form with ample room (folding at most triples a character) converts
  // everything in one pass; with room only for the result it may stop early, because an
  // expansion must leave room for all the unread source, but what it wrote is a prefix.
  std::string buf(4 * size + 16, '\0');
  int consumed = -1, written = -1;
  UniLib::ToFolded(in.data(), static_cast<int>(in.size()), &buf[0], static_cast<int>(buf.size()),
                   &consumed, &written);
  UTF8_FUZZ_CHECK(consumed == static_cast<int>(in.size()));
  UTF8_FUZZ_CHECK(buf.substr(0, written) == folded);
  const int tight = static_cast<int>(folded.size() > size ? folded.size() : size);
  UniLib::ToFolded(in.data(), static_cast<int>(in.size()), &buf[0], tight, &consumed, &written);
  UTF8_FUZZ_CHECK(consumed >= 0 && consumed <= static_cast<int>(in.size()));
  UTF8_FUZZ_CHECK(folded.compare(0, written, buf, 0, written) == 0);
  return 0;
}
