// A JNIEnv for tests: byte arrays, strings and direct buffers are plain C++ objects, every
// JNI call made through it is recorded in order, and the failures a real JVM rarely shows
// (no memory for a new array, for the elements of one, or for a string's characters) can be
// switched on, each leaving a Java exception pending as the JVM does. Only the calls the
// marshalling functions and the natives make are provided.
//
// It checks what a JVM's checked mode (-Xcheck:jni) checks, and more strictly, by aborting
// with a message: a JNI call other than ExceptionCheck and the release of array elements or a
// local reference while an exception is pending, a GetStringRegion range outside the string
// or a destination not aligned for jchar, and (when it is destroyed) array elements never
// released. It needs only the JDK's jni.h and the standard library, so that it builds with any
// C++ library: libc++ too, where a short string's buffer starts at an odd address.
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
    table_.FindClass = &FindClass;
    table_.ThrowNew = &ThrowNew;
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
  // "GetStringRegion 0 5", "FindClass java/lang/OutOfMemoryError", "ThrowNew <message>".
  const std::vector<std::string>& calls() const { return calls_; }
  bool Called(const std::string& name) const {
    for (const std::string& call : calls_) {
      if (call.compare(0, name.size(), name) == 0) return true;
    }
    return false;
  }
  int deleted_local_refs() const { return deleted_local_refs_; }

  // Whether a JNI call is running on this thread: what it allocates is the JVM's memory, which
  // a test that makes the C++ heap fail (operator new) leaves alone.
  static bool InJvm() { return jvm_depth_ > 0; }

  // The class of the Java exception pending ("java/lang/OutOfMemoryError"), or "" for none.
  const std::string& pending_exception() const { return pending_exception_; }
  // What returning from a native to Java does: the pending exception, if any, is thrown in
  // Java and no longer pending here. Returns its class, or "".
  std::string ReturnToJava() {
    std::string thrown;
    thrown.swap(pending_exception_);
    return thrown;
  }
  // The call that raised the pending exception, e.g. "GetStringRegion 0 5".
  const std::string& raised_by() const { return raised_by_; }
  // How many calls that a JVM may fail (NewByteArray, GetByteArrayElements, GetStringRegion,
  // FindClass, ThrowNew) were made so far.
  int failable_calls() const { return failable_calls_; }

  // Each makes every call of its kind fail.
  bool fail_new_array = false;
  bool fail_array_elements = false;
  bool fail_string_chars = false;
  // When n > 0, the n-th failable call (counted from 1) fails, as a JVM fails it: with a null
  // result (a negative one for ThrowNew) and an exception pending.
  int fail_call = 0;

 private:
  static RecordingJniEnv* Self() { return current_; }

  // Marks the time a JNI call runs (InJvm), from its first statement.
  struct JvmFrame {
    JvmFrame() { ++jvm_depth_; }
    ~JvmFrame() { --jvm_depth_; }
  };

  // Records call; aborts when it is made with an exception pending and is not one of the calls
  // the JNI specification allows then.
  static void Record(const std::string& call) {
    RecordingJniEnv* self = Self();
    const bool allowed = call.compare(0, 14, "ExceptionCheck") == 0 ||
                         call.compare(0, 24, "ReleaseByteArrayElements") == 0 ||
                         call.compare(0, 14, "DeleteLocalRef") == 0;
    if (!self->pending_exception_.empty() && !allowed) {
      fprintf(stderr, "RecordingJniEnv: %s called with %s pending (raised by %s)\n", call.c_str(),
              self->pending_exception_.c_str(), self->raised_by_.c_str());
      abort();
    }
    self->calls_.push_back(call);
  }
  // Whether the failable call just recorded fails; if so, raises exception_class.
  static bool Fails(bool switched_on, const char* exception_class) {
    RecordingJniEnv* self = Self();
    ++self->failable_calls_;
    if (!switched_on && self->failable_calls_ != self->fail_call) return false;
    self->pending_exception_ = exception_class;
    self->raised_by_ = self->calls_.back();
    return true;
  }

  static jsize JNICALL GetArrayLength(JNIEnv*, jarray array) {
    const JvmFrame frame;
    Record("GetArrayLength");
    return static_cast<jsize>(reinterpret_cast<ByteArray*>(array)->bytes.size());
  }
  // Hands out a copy, as a JVM may, so that a missing copy-back shows.
  static jbyte* JNICALL GetByteArrayElements(JNIEnv*, jbyteArray array, jboolean* is_copy) {
    const JvmFrame frame;
    Record("GetByteArrayElements");
    if (Fails(Self()->fail_array_elements, "java/lang/OutOfMemoryError")) return nullptr;
    if (is_copy != nullptr) *is_copy = JNI_TRUE;
    const std::vector<jbyte>& bytes = reinterpret_cast<ByteArray*>(array)->bytes;
    jbyte* copy = new jbyte[bytes.size() + 1];
    if (!bytes.empty()) memcpy(copy, bytes.data(), bytes.size());
    ++Self()->outstanding_;
    return copy;
  }
  static void JNICALL ReleaseByteArrayElements(JNIEnv*, jbyteArray array, jbyte* elements,
                                               jint mode) {
    const JvmFrame frame;
    Record("ReleaseByteArrayElements " + std::to_string(mode));
    std::vector<jbyte>& bytes = reinterpret_cast<ByteArray*>(array)->bytes;
    if (mode != JNI_ABORT && !bytes.empty()) memcpy(bytes.data(), elements, bytes.size());
    if (mode != JNI_COMMIT) {
      delete[] elements;
      --Self()->outstanding_;
    }
  }
  static jbyteArray JNICALL NewByteArray(JNIEnv*, jsize length) {
    const JvmFrame frame;
    Record("NewByteArray " + std::to_string(length));
    if (Fails(Self()->fail_new_array, "java/lang/OutOfMemoryError")) return nullptr;
    return Self()->NewArray(std::string(static_cast<size_t>(length), '\xAA'));
  }
  static void JNICALL DeleteLocalRef(JNIEnv*, jobject) {
    const JvmFrame frame;
    Record("DeleteLocalRef");
    ++Self()->deleted_local_refs_;
  }
  static jsize JNICALL GetStringLength(JNIEnv*, jstring text) {
    const JvmFrame frame;
    Record("GetStringLength");
    return static_cast<jsize>(reinterpret_cast<String*>(text)->utf16.size());
  }
  // Copies the units as a JVM does, or raises an exception; aborts on a range outside the
  // string or a destination that is not aligned for jchar.
  static void JNICALL GetStringRegion(JNIEnv*, jstring text, jsize start, jsize length,
                                      jchar* buffer) {
    const JvmFrame frame;
    Record("GetStringRegion " + std::to_string(start) + " " + std::to_string(length));
    const std::u16string& units = reinterpret_cast<String*>(text)->utf16;
    if (start < 0 || length < 0 || static_cast<size_t>(start) + length > units.size()) {
      fprintf(stderr, "RecordingJniEnv: GetStringRegion %d %d of %zu units\n", start, length,
              units.size());
      abort();
    }
    if (reinterpret_cast<uintptr_t>(buffer) % alignof(jchar) != 0) {
      fprintf(stderr, "RecordingJniEnv: GetStringRegion into %p, not aligned for jchar\n",
              static_cast<void*>(buffer));
      abort();
    }
    if (Fails(Self()->fail_string_chars, "java/lang/StringIndexOutOfBoundsException")) return;
    if (length > 0) memcpy(buffer, units.data() + start, length * sizeof(jchar));
  }
  static jboolean JNICALL ExceptionCheck(JNIEnv*) {
    const JvmFrame frame;
    Record("ExceptionCheck");
    return Self()->pending_exception_.empty() ? JNI_FALSE : JNI_TRUE;
  }
  // Knows every class by name; hands out the name itself as the class reference.
  static jclass JNICALL FindClass(JNIEnv*, const char* name) {
    const JvmFrame frame;
    Record(std::string("FindClass ") + name);
    if (Fails(false, "java/lang/NoClassDefFoundError")) return nullptr;
    Self()->class_names_.emplace_back(new std::string(name));
    return reinterpret_cast<jclass>(Self()->class_names_.back().get());
  }
  static jint JNICALL ThrowNew(JNIEnv*, jclass clazz, const char* message) {
    const JvmFrame frame;
    Record(std::string("ThrowNew ") + message);
    if (Fails(false, "java/lang/OutOfMemoryError")) return -1;
    Self()->pending_exception_ = *reinterpret_cast<const std::string*>(clazz);
    Self()->raised_by_ = Self()->calls_.back();
    return 0;
  }
  static void* JNICALL GetDirectBufferAddress(JNIEnv*, jobject buffer) {
    const JvmFrame frame;
    Record("GetDirectBufferAddress");
    return reinterpret_cast<DirectBuffer*>(buffer)->address;
  }
  static jlong JNICALL GetDirectBufferCapacity(JNIEnv*, jobject buffer) {
    const JvmFrame frame;
    Record("GetDirectBufferCapacity");
    return reinterpret_cast<DirectBuffer*>(buffer)->capacity;
  }

  static inline RecordingJniEnv* current_ = nullptr;
  static inline thread_local int jvm_depth_ = 0;

  JNINativeInterface_ table_;
  JNIEnv env_;
  std::vector<std::unique_ptr<ByteArray>> arrays_;
  std::vector<std::unique_ptr<String>> strings_;
  std::vector<std::unique_ptr<DirectBuffer>> buffers_;
  std::vector<std::string> calls_;
  std::vector<std::unique_ptr<std::string>> class_names_;
  int outstanding_ = 0;
  int failable_calls_ = 0;
  std::string pending_exception_;
  std::string raised_by_;  // the call that raised it
  int deleted_local_refs_ = 0;
};

}  // namespace testing_jni
}  // namespace lumenta_vexil

#endif  // ANNOTATION_MESSAGING_JNI_RECORDING_JNI_ENV_H_
