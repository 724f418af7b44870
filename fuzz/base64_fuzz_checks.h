// Checks shared by the two Base64 fuzz targets.
#ifndef FUZZ_BASE64_FUZZ_CHECKS_H_
#define FUZZ_BASE64_FUZZ_CHECKS_H_

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "strings/escaping.h"

namespace fuzz_checks {

// Decodes input (which must never overrun the room it is given, however small), then
// checks that what decodes re-encodes to something that decodes alike, and that input
// taken as bytes survives an escape/unescape round trip.
inline void CheckBase64Decoder(const std::string& input, bool web_safe) {
  auto unescape = [web_safe](const std::string& s, std::string* out) {
    return web_safe ? strings::WebSafeBase64Unescape(s, out) : strings::Base64Unescape(s, out);
  };
  std::string decoded;
  const bool ok = unescape(input, &decoded);
  if (!ok && !decoded.empty()) abort();
  if (ok) {
    std::string again, back;
    if (web_safe) {
      strings::WebSafeBase64Escape(decoded, &again);
    } else {
      strings::Base64Escape(decoded, &again);
    }
    if (!unescape(again, &back) || back != decoded) abort();
  }

  if (web_safe) {
    // Every room from none to enough, each in a heap block of exactly that size.
    const long size = static_cast<long>(input.size());
    for (long room = 0; room <= static_cast<long>(decoded.size()) + 1; ++room) {
      std::unique_ptr<char[]> buffer(new char[room > 0 ? room : 1]);
      const long len = strings::WebSafeBase64Unescape(input.data(), size, buffer.get(), room);
      if (len >= 0 && (!ok || len > room || std::string(buffer.get(), len) != decoded)) abort();
      if (ok && room >= static_cast<long>(decoded.size()) && len < 0) abort();
    }
  }

  std::string escaped, back;
  if (web_safe) {
    strings::WebSafeBase64EscapeWithPadding(input, &escaped);
  } else {
    strings::Base64Escape(input, &escaped);
  }
  if (!unescape(escaped, &back) || back != input) abort();
}

}  // namespace fuzz_checks

#endif  // FUZZ_BASE64_FUZZ_CHECKS_H_
