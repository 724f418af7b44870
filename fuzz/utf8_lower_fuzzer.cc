// UniLib's lowercasing, uppercasing, titlecasing and width conversions on arbitrary bytes:
// every result is well-formed UTF-8, and the offset map of ToLower covers both texts.

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "fuzz/utf8_fuzz_checks.h"
#include "util/utf8/internal/offsetmap.h"
#include "util/utf8/internal/unilib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  utf8_fuzz::QuietStderr quiet;
  const char* src = reinterpret_cast<const char*>(data);
  const int len = static_cast<int>(size);
  const std::string lower = UniLib::ToLower(src, len);
  UTF8_FUZZ_CHECK(utf8_fuzz::IsValid(lower));
  UTF8_FUZZ_CHECK(utf8_fuzz::IsValid(UniLib::ToUpper(src, len)));
  UTF8_FUZZ_CHECK(utf8_fuzz::IsValid(UniLib::ToTitle(src, len)));
  UTF8_FUZZ_CHECK(utf8_fuzz::IsValid(UniLib::ToLowerHack(src, len, true)));
  UTF8_FUZZ_CHECK(utf8_fuzz::IsValid(UniLib::ToLowerHack(src, len, false)));
  UTF8_FUZZ_CHECK(utf8_fuzz::IsValid(UniLib::FullwidthToHalfwidth(src, len, false)));
  UTF8_FUZZ_CHECK(utf8_fuzz::IsValid(UniLib::FullwidthAlphanumToHalfwidth(src, len)));
  UTF8_FUZZ_CHECK(utf8_fuzz::IsValid(UniLib::FullwidthKatakanaToHalfwidth(src, len)));
  UTF8_FUZZ_CHECK(utf8_fuzz::IsValid(UniLib::UTF8EscapeString(src, len)));

  // Buffer form with a map: the end of the input maps to the end of the output and back.
  // Ample room: simple lowercasing at most makes a 2-byte character 3 bytes long.
  std::string buf(2 * size + 16, '\0');
  int consumed, written;
  OffsetMap map;
  UniLib::ToLower(src, len, &buf[0], static_cast<int>(buf.size()), &consumed, &written, &map);
  UTF8_FUZZ_CHECK(consumed == len);
  UTF8_FUZZ_CHECK(buf.substr(0, written) == lower);
  UTF8_FUZZ_CHECK(map.MapForward(len) == written);
  UTF8_FUZZ_CHECK(map.MapBack(written) == len);
  for (int i = 0; i < len; i += 1 + len / 16) {
    const int j = map.MapForward(i);
    UTF8_FUZZ_CHECK(j >= 0 && j <= written);
  }
  return 0;
}
