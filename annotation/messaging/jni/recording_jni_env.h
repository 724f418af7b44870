// A JNIEnv for tests: byte arrays, strings and direct buffers are plain C++ objects, every
// JNI call made through it is recorded in order, and the failures a real JVM rarely shows
// (no memory for a new array, for the elements of one, or for a string's characters) can be
// switched on (for a string, the copy of its characters raising an exception). Only the
// calls the marshalling functions make are provided.
//
// Threads: one environment per test, used from the test's own thread (as a real JNIEnv belongs to
// one thread).
#ifndef ANNOTATION_MESSAGING_JNI_RECORDING_JNI_ENV_H_
#define ANNOTATION_MESSAGING_JNI_RECORDING_JNI_ENV_H_

#include <jni.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

namespace lumenta_vexil {
namespace testing_jni {

class RecordingJniEnv {
 public:
  struct ByteArray {
    std::vector<jbyte> bytes;
  };
  struct String {
    std::u16string utf16;
  };
  struct DirectBuffer {
    void* address;
    jlong capacity;
  };

  RecordingJniEnv() {
    memset(&table_, 0, sizeof(table_));
    table_.GetArrayLength = &GetArrayLength;
    table_.GetByteArrayElements = &GetByteArrayElements;
    table_.ReleaseByteArrayElements = &ReleaseByteArrayElements;
    table_.NewByteArray = &NewByteArray;
    table_.DeleteLocalRef = &DeleteLocalRef;
    table_.GetStringLength = &GetStringLength;
    table_.GetStringRegion = &GetStringRegion;
    table_.ExceptionCheck = &ExceptionCheck;
    table_.GetDirectBufferAddress = &GetDirectBufferAddress;
    table_.GetDirectBufferCapacity = &GetDirectBufferCapacity;
    env_.functions = &table_;
    current_ = this;
  }
  // Aborts when array elements handed out were never released.
  ~RecordingJniEnv() {
    current_ = nullptr;
    if (outstanding_ != 0) {
      fprintf(stderr, "RecordingJniEnv: %d array elements not released\n", outstanding_);
      abort();
    }
  }

  JNIEnv* env() { return &env_; }

  jbyteArray NewArray(const std::string& bytes) {
    arrays_.emplace_back(new ByteArray{std::vector<jbyte>(bytes.begin(), bytes.end())});
    return reinterpret_cast<jbyteArray>(arrays_.back().get());
  }
  jstring NewString(const std::u16string& utf16) {
    strings_.emplace_back(new String{utf16});
    return reinterpret_cast<jstring>(strings_.back().get());
  }
  // A string of the characters U+0000..U+00FF that the bytes of latin1 name.
  jstring NewString(const std::string& latin1) {
    std::u16string utf16;
    for (char c : latin1) utf16.push_back(static_cast<unsigned char>(c));
    return NewString(utf16);
  }
  jobject NewDirectBuffer(void* address, jlong capacity) {
    buffers_.emplace_back(new DirectBuffer{address, capacity});
    return reinterpret_cast<jobject>(buffers_.back().get());
  }
  static std::string BytesOf(jbyteArray array) {
    const ByteArray* a = reinterpret_cast<const ByteArray*>(array);
    return std::string(a->bytes.begin(), a->bytes.end());
  }

  // The calls made so far, e.g. "GetByteArrayElements", "ReleaseByteArrayElements 2",
  // "GetStringRegion 0 5".
  const std::vector<std::string>& calls() const { return calls_; }
  bool Called(const std::string& name) const {
    for (const std::string& call : calls_) {
      if (call.compare(0, name.size(), name) == 0) return true;
    }
    return false;
  }
  int deleted_local_refs() const { return deleted_local_refs_; }

  bool fail_new_array = false;
  bool fail_array_elements = false;
  bool fail_string_chars = false;

 private:
  static RecordingJniEnv* Self() { return current_; }

  static jsize JNICALL GetArrayLength(JNIEnv*, jarray array) {
    Self()->calls_.push_back("GetArrayLength");
    return static_cast<jsize>(reinterpret_cast<ByteArray*>(array)->bytes.size());
  }
  // Hands out a copy, as a JVM may, so that a missing copy-back shows.
  static jbyte* JNICALL GetByteArrayElements(JNIEnv*, jbyteArray array, jboolean* is_copy) {
    Self()->calls_.push_back("GetByteArrayElements");
    if (Self()->fail_array_elements) return nullptr;
    if (is_copy != nullptr) *is_copy = JNI_TRUE;
    const std::vector<jbyte>& bytes = reinterpret_cast<ByteArray*>(array)->bytes;
    jbyte* copy = new jbyte[bytes.size() + 1];
    if (!bytes.empty()) memcpy(copy, bytes.data(), bytes.size());
    ++Self()->outstanding_;
    return copy;
  }
  static void JNICALL ReleaseByteArrayElements(JNIEnv*, jbyteArray array, jbyte* elements,
                                               jint mode) {
    Self()->calls_.push_back("ReleaseByteArrayElements " + std::to_string(mode));
    std::vector<jbyte>& bytes = reinterpret_cast<ByteArray*>(array)->bytes;
    if (mode != JNI_ABORT && !bytes.empty()) memcpy(bytes.data(), elements, bytes.size());
    if (mode != JNI_COMMIT) {
      delete[] elements;
      --Self()->outstanding_;
    }
  }
  static jbyteArray JNICALL NewByteArray(JNIEnv*, jsize length) {
    Self()->calls_.push_back("NewByteArray " + std::to_string(length));
    if (Self()->fail_new_array) return nullptr;
    return Self()->NewArray(std::string(static_cast<size_t>(length), '\xAA'));
  }
  static void JNICALL DeleteLocalRef(JNIEnv*, jobject) {
    Self()->calls_.push_back("DeleteLocalRef");
    ++Self()->deleted_local_refs_;
  }
  static jsize JNICALL GetStringLength(JNIEnv*, jstring text) {
    Self()->calls_.push_back("GetStringLength");
    return static_cast<jsize>(reinterpret_cast<String*>(text)->utf16.size());
  }
  // Copies the units as a JVM does, or raises an exception (fail_string_chars); aborts on a
  // range outside the string or a destination that is not aligned for jchar.
  static void JNICALL GetStringRegion(JNIEnv*, jstring text, jsize start, jsize length,
                                      jchar* buffer) {
    Self()->calls_.push_back("GetStringRegion " + std::to_string(start) + " " +
                             std::to_string(length));
    const std::u16string& units = reinterpret_cast<String*>(text)->utf16;
    if (start < 0 || length < 0 || static_cast<size_t>(start) + length > units.size() ||
        reinterpret_cast<uintptr_t>(buffer) % alignof(jchar) != 0) {
      fprintf(stderr, "RecordingJniEnv: GetStringRegion %d %d of %zu units\n", start, length,
              units.size());
      abort();
    }
    if (Self()->fail_string_chars) {
      Self()->exception_pending_ = true;
      return;
    }
    if (length > 0) memcpy(buffer, units.data() + start, length * sizeof(jchar));
  }
  static jboolean JNICALL ExceptionCheck(JNIEnv*) {
    Self()->calls_.push_back("ExceptionCheck");
    return Self()->exception_pending_ ? JNI_TRUE : JNI_FALSE;
  }
  static void* JNICALL GetDirectBufferAddress(JNIEnv*, jobject buffer) {
    Self()->calls_.push_back("GetDirectBufferAddress");
    return reinterpret_cast<DirectBuffer*>(buffer)->address;
  }
  static jlong JNICALL GetDirectBufferCapacity(JNIEnv*, jobject buffer) {
    Self()->calls_.push_back("GetDirectBufferCapacity");
    return reinterpret_cast<DirectBuffer*>(buffer)->capacity;
  }

  static inline RecordingJniEnv* current_ = nullptr;

  JNINativeInterface_ table_;
  JNIEnv env_;
  std::vector<std::unique_ptr<ByteArray>> arrays_;
  std::vector<std::unique_ptr<String>> strings_;
  std::vector<std::unique_ptr<DirectBuffer>> buffers_;
  std::vector<std::string> calls_;
  int outstanding_ = 0;
  bool exception_pending_ = false;
  int deleted_local_refs_ = 0;
};

}  // namespace testing_jni
}  // namespace lumenta_vexil

#endif  // ANNOTATION_MESSAGING_JNI_RECORDING_JNI_ENV_H_
