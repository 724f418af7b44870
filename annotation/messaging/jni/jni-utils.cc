#include "annotation/messaging/jni/jni-utils.h"

#include <stdint.h>
#include <string.h>

#include <limits>

namespace lumenta_vexil {

bool ParseJniProto(JNIEnv* env, jbyteArray array, google::protobuf::MessageLite* message) {
  const jsize length = env->GetArrayLength(array);
  jbyte* bytes = env->GetByteArrayElements(array, nullptr);
  if (bytes == nullptr) return false;
  const bool parsed = message->ParseFromArray(bytes, length);
  env->ReleaseByteArrayElements(array, bytes, JNI_ABORT);
  return parsed;
}

bool ParseJniProtoFromByteBuffer(JNIEnv* env, jobject buffer,
                                 google::protobuf::MessageLite* message) {
  void* address = env->GetDirectBufferAddress(buffer);
  const jlong capacity = env->GetDirectBufferCapacity(buffer);
  // A buffer that is not direct has no address and capacity -1; a capacity beyond an int
  // would wrap when narrowed and parse the wrong bytes.
  if (address == nullptr || capacity < 0 || capacity > std::numeric_limits<int>::max()) {
    return false;
  }
  return message->ParseFromArray(address, static_cast<int>(capacity));
}

jbyteArray SerializeProto(JNIEnv* env, const google::protobuf::MessageLite& message) {
  const size_t size = message.ByteSizeLong();
  if (size > static_cast<size_t>(std::numeric_limits<jsize>::max())) return nullptr;
  jbyteArray array = env->NewByteArray(static_cast<jsize>(size));
  if (array == nullptr) return nullptr;  // the JVM has an OutOfMemoryError pending
  jbyte* bytes = env->GetByteArrayElements(array, nullptr);
  if (bytes == nullptr) return nullptr;
  const bool serialized = message.SerializeToArray(bytes, static_cast<int>(size));
  env->ReleaseByteArrayElements(array, bytes, 0);
  if (serialized) return array;
  env->DeleteLocalRef(array);
  return nullptr;
}

std::string ToStlString(JNIEnv* env, jstring text) {
  const jsize length = env->GetStringLength(text);
  std::string utf8;
  if (length <= 0) return utf8;
  const size_t units = static_cast<size_t>(length);
  if (units > (utf8.max_size() - 1) / 3) return utf8;
  // A unit encodes to at most three bytes (a surrogate pair to four for its two units), so
  // 3n bytes hold the result. The JVM copies the n units into the last 2n bytes (from an even
  // offset, as jchar wants) and they are encoded from the front of the same buffer: once k
  // units are read at most 3k <= n + 2k bytes are written, never past unit k, the next one to
  // read. No buffer besides the string's own, no critical region holding up the collector.
  utf8.resize(3 * units + 1);
  char* const out = &utf8[0];
  const size_t in_offset = (units + 1) & ~size_t{1};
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
