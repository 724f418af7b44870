// The span and scan functions on arbitrary bytes, against a byte-at-a-time reference
// validator; the replace machines on raw bytes stop at the first ill-formed character.

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "fuzz/utf8_fuzz_checks.h"
#include "util/utf8/internal/unilib.h"
#include "util/utf8/internal/utf8statetable.h"

namespace {

const UTF8StateMachineObj* const kScans[] = {
    &kUtf8StructurallyValid,  &kUtf8InterchangeValid,  &kUtf8FullwidthScan,
    &kUtf8FullwidthAlnumScan, &kUtf8FullwidthKanaScan,
};

const UTF8StateMachineObj* const kReplaces[] = {
    &kUtf8Fold,
    &kUtf8Lower,
    &kUtf8LowerWidthKana,
    &kUtf8LowerWidth,
    &kUtf8Title,
    &kUtf8Upper,
    &kUtf8FullwidthReplace,
    &kUtf8FullwidthAlnumReplace,
    &kUtf8FullwidthKanaReplace,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  const StringPiece text(reinterpret_cast<const char*>(data), size);
  const int valid = static_cast<int>(utf8_fuzz::ValidPrefix(data, size));
  UTF8_FUZZ_CHECK(UTF8SpnStructurallyValid(text) == valid);
  UTF8_FUZZ_CHECK(UniLib::SpanStructurallyValid(text) == valid);

  // Every machine but the two validity scans treats a surrogate as a character.
  const int with_surrogates = static_cast<int>(utf8_fuzz::ValidPrefix(data, size, true));
  for (const UTF8StateMachineObj* st : kScans) {
    int consumed = -1;
    const int e = UTF8GenericScan(st, text, &consumed);
    UTF8_FUZZ_CHECK(consumed >= 0 && consumed <= with_surrogates);
    UTF8_FUZZ_CHECK(e == kExitOK || e == kExitIllegalStructure || e == kExitReject);
    UTF8_FUZZ_CHECK((e == kExitOK) == (consumed == static_cast<int>(size)));
    if (e == kExitIllegalStructure) {
      UTF8_FUZZ_CHECK(consumed == with_surrogates || consumed == valid);
    }
    // The ASCII skip is for machines that accept every ASCII byte.
    if (st != &kUtf8InterchangeValid) {
      int fast = -1;
      UTF8_FUZZ_CHECK(UTF8GenericScanFastAscii(st, text, &fast) == e);
      UTF8_FUZZ_CHECK(fast == consumed);
    }
  }

  const int interchange = UniLib::SpanInterchangeValid(text);
  UTF8_FUZZ_CHECK(interchange <= valid);
  const int seven = UniLib::SpanInterchangeValid7BitAscii(text);
  UTF8_FUZZ_CHECK(seven <= interchange);
  for (int i = 0; i < seven; ++i) UTF8_FUZZ_CHECK(data[i] < 0x80);

  // Replace machines stop exactly at the first ill-formed character, and what they wrote
  // is well-formed when what they read was.
  std::string out(4 * size + 16, '\0');
  for (const UTF8StateMachineObj* st : kReplaces) {
    for (bool plain : {false, true}) {
      int consumed, written, changes;
      const int e = UTF8GenericReplace(st, text, &out[0], static_cast<int>(out.size()), plain,
                                       &consumed, &written, &changes, nullptr);
      UTF8_FUZZ_CHECK(e == kExitOK || e == kExitIllegalStructure);
      UTF8_FUZZ_CHECK(consumed == with_surrogates);
      UTF8_FUZZ_CHECK(written >= 0 && written <= static_cast<int>(out.size()));
      UTF8_FUZZ_CHECK(changes >= 0 && changes <= consumed);
      if (consumed <= valid) UTF8_FUZZ_CHECK(utf8_fuzz::IsValid(out.substr(0, written)));
    }
  }

  // Trimming keeps whole characters at both ends.
  StringPiece trimmed = text;
  UTF8TrimToChars(&trimmed);
  UTF8_FUZZ_CHECK(trimmed.data() >= text.data() &&
                  trimmed.data() + trimmed.size() <= text.data() + text.size());
  if (!trimmed.empty()) {
    UTF8_FUZZ_CHECK((static_cast<uint8_t>(trimmed[0]) & 0xC0) != 0x80);
  }
  const int complete = UniLib::CompleteCharLength(text.data(), static_cast<int>(size));
  UTF8_FUZZ_CHECK(complete >= 0 && complete <= static_cast<int>(size));
  if (valid == static_cast<int>(size)) UTF8_FUZZ_CHECK(complete == valid);
  return 0;
}
