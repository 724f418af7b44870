#include "annotation/messaging/jni/jni-utils.h"

#include <stdio.h>

#include <limits>

namespace lumenta_vexil {

bool ParseJniProto(JNIEnv* env, jbyteArray array, google::protobuf::MessageLite* message) {
  const jsize length = env->GetArrayLength(array);
  jbyte* bytes = env->GetByteArrayElements(array, nullptr);
  if (bytes == nullptr) return false;
  // Parsing allocates, and may throw std::bad_alloc: the elements are released either way.
  struct Release {
    JNIEnv* env;
    jbyteArray array;
    jbyte* bytes;
    ~Release() { env->ReleaseByteArrayElements(array, bytes, JNI_ABORT); }
  } release{env, array, bytes};
  return message->ParseFromArray(bytes, length);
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

void ThrowOutOfMemoryError(JNIEnv* env, const char* native) {
  if (env->ExceptionCheck()) return;
  jclass error = env->FindClass("java/lang/OutOfMemoryError");
  // FindClass failing leaves its own exception pending, which Java then sees.
  if (error == nullptr) return;
  char message[128];
  snprintf(message, sizeof(message), "%s: out of native memory", native);
  env->ThrowNew(error, message);
}

}  // namespace lumenta_vexil
