#include "annotation/messaging/jni/jni-string.h"

#include <stdint.h>
#include <string.h>

#include <new>

namespace lumenta_vexil {

std::string ToStlString(JNIEnv* env, jstring text) {
  const jsize length = env->GetStringLength(text);
  std::string utf8;
  if (length <= 0) return utf8;
  const size_t units = static_cast<size_t>(length);
  // A text whose result could not be held is out of memory, as a failed resize is.
  if (units > (utf8.max_size() - 1) / 3) throw std::bad_alloc();
  // A unit encodes to at most three bytes (a surrogate pair to four for its two units), so
  // 3n bytes hold the result. The JVM copies the n units into the buffer from offset n or
  // n + 1 (3n + 1 bytes hold either), whichever gives the jchar destination an even address:
  // the buffer's own address may be odd (libc++ keeps a short string inside the object, at
  // its second byte). The units are encoded from the front of the same buffer: once k units
  // are read at most 3k <= n + 2k bytes are written, never past unit k, the next one to read.
  // No buffer besides the string's own, no critical region holding up the collector.
  utf8.resize(3 * units + 1);
  char* const out = &utf8[0];
  static_assert(sizeof(jchar) == 2 && alignof(jchar) == 2, "jchar is a 16-bit unit");
  const size_t in_offset = units + ((reinterpret_cast<uintptr_t>(out) + units) & 1);
  const char* const in = out + in_offset;
  env->GetStringRegion(text, 0, length, reinterpret_cast<jchar*>(out + in_offset));
  if (env->ExceptionCheck()) return std::string();

  // Units are read through memcpy: the buffer is char storage.
  auto unit_at = [in](size_t i) {
    jchar u;
    memcpy(&u, in + 2 * i, sizeof(u));
    return u;
  };
  size_t w = 0;
  size_t i = 0;
  while (i < units) {
    // Runs of ASCII, the usual chat text, four units at a time.
    if (i + 4 <= units) {
      jchar four[4];
      memcpy(four, in + 2 * i, sizeof(four));
      if (((four[0] | four[1] | four[2] | four[3]) & 0xFF80) == 0) {
        out[w] = static_cast<char>(four[0]);
        out[w + 1] = static_cast<char>(four[1]);
        out[w + 2] = static_cast<char>(four[2]);
        out[w + 3] = static_cast<char>(four[3]);
        w += 4;
        i += 4;
        continue;
      }
    }
    const uint32_t c = unit_at(i++);
    if (c < 0x80) {
      out[w++] = static_cast<char>(c);
    } else if (c < 0x800) {
      out[w++] = static_cast<char>(0xC0 | (c >> 6));
      out[w++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0xD800 || c > 0xDFFF) {
      out[w++] = static_cast<char>(0xE0 | (c >> 12));
      out[w++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out[w++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0xDC00 && i < units && unit_at(i) >= 0xDC00 && unit_at(i) <= 0xDFFF) {
      const uint32_t code_point = 0x10000 + ((c - 0xD800) << 10) + (unit_at(i++) - 0xDC00);
      out[w++] = static_cast<char>(0xF0 | (code_point >> 18));
      out[w++] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
      out[w++] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
      out[w++] = static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
      out[w++] = '?';  // an unpaired surrogate, as Java's UTF-8 encoder replaces it
    }
  }
  utf8.resize(w);
  return utf8;
}

}  // namespace lumenta_vexil
