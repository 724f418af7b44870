// Coercion on arbitrary bytes: the result has the input's length, is structurally (or
// interchange) valid, and keeps every byte of the valid characters.

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "fuzz/utf8_fuzz_checks.h"
#include "util/utf8/internal/unilib.h"
#include "util/utf8/internal/utf8statetable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  const std::string in(reinterpret_cast<const char*>(data), size);
  const int len = static_cast<int>(size);

  const std::string structural = UniLib::CoerceToStructurallyValid(in.data(), len, '?');
  UTF8_FUZZ_CHECK(structural.size() == in.size());
  UTF8_FUZZ_CHECK(utf8_fuzz::IsValid(structural));
  UTF8_FUZZ_CHECK(UniLib::IsStructurallyValid(structural));
  // Bytes that were not replaced are the input's; a valid input is left alone.
  for (size_t i = 0; i < size; ++i) {
    UTF8_FUZZ_CHECK(structural[i] == in[i] || structural[i] == '?');
  }
  if (utf8_fuzz::IsValid(in)) UTF8_FUZZ_CHECK(structural == in);

  std::string in_place = in;
  UniLib::CoerceToStructurallyValid(&in_place, '?');
  UTF8_FUZZ_CHECK(in_place == structural);

  const std::string interchange = UniLib::CoerceToInterchangeValid(in, ' ');
  UTF8_FUZZ_CHECK(interchange.size() == in.size());
  UTF8_FUZZ_CHECK(UniLib::IsInterchangeValid(interchange));
  UTF8_FUZZ_CHECK(utf8_fuzz::IsValid(interchange));

  // The engine's own coercion, overlapping source and destination.
  std::string shifted = "x" + in;
  UTF8CoerceToStructurallyValid(StringPiece(shifted.data() + 1, size), &shifted[0], '?');
  UTF8_FUZZ_CHECK(shifted.substr(0, size) == structural);
  return 0;
}
