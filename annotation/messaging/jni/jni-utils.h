// Moving protobuf-lite messages and text across the JNI boundary: messages travel as their
// serialized bytes in Java byte arrays (or direct byte buffers), text as Java strings.
#ifndef ANNOTATION_MESSAGING_JNI_JNI_UTILS_H_
#define ANNOTATION_MESSAGING_JNI_JNI_UTILS_H_

#include <jni.h>

#include <new>
#include <string>

#include <google/protobuf/message_lite.h>

#include "annotation/messaging/jni/jni-string.h"  // ToStlString, text from Java

namespace lumenta_vexil {

// Parses the whole of array into *message; true when protobuf accepts the bytes. A
// zero-length array gives a message with every field at its default. False, without
// parsing, when the JVM cannot provide the array's bytes (its exception is then pending). The
// bytes are released also when parsing runs out of memory (std::bad_alloc goes on).
bool ParseJniProto(JNIEnv* env, jbyteArray array, google::protobuf::MessageLite* message);

// Parses the whole capacity of a direct java.nio.ByteBuffer, whatever its position and
// limit. False when buffer is not a direct buffer or its capacity does not fit an int.
bool ParseJniProtoFromByteBuffer(JNIEnv* env, jobject buffer,
                                 google::protobuf::MessageLite* message);

// A new Java byte array (a local reference owned by the caller) holding the serialized
// message; an empty message gives a zero-length array. Null when the array cannot be made
// or its bytes had, or serialization fails.
jbyteArray SerializeProto(JNIEnv* env, const google::protobuf::MessageLite& message);

// Throws java.lang.OutOfMemoryError in Java, its message naming the native
// ("Pendrix.nativeGetQueries: out of native memory"), unless an exception is pending already
// (the JVM's own, which then stands). Allocates nothing on the C++ heap. The native must
// return at once.
void ThrowOutOfMemoryError(JNIEnv* env, const char* native);

// Runs body, the work of the native named native ("Pendrix.nativeGetQueries"), and returns what
// it returns. Native code that runs out of memory throws std::bad_alloc, which must not reach
// the JVM (a C++ exception leaving a native ends the process): it becomes a
// java.lang.OutOfMemoryError thrown in Java, and the native returns 0 or null (nothing, when
// it returns void).
template <typename Body>
auto CatchOutOfMemory(JNIEnv* env, const char* native, Body body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    ThrowOutOfMemoryError(env, native);
    return decltype(body())();
  }
}

// Deletes the T that a nativeNew returned as handle. False, deleting nothing, for handle 0,
// which a nativeDispose reports with its own warning.
template <typename T>
bool DeleteHandle(jlong handle) {
  if (handle == 0) return false;
  delete reinterpret_cast<T*>(handle);
  return true;
}

}  // namespace lumenta_vexil

#endif  // ANNOTATION_MESSAGING_JNI_JNI_UTILS_H_
