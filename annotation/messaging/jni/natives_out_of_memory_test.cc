// The natives when native memory runs out: std::bad_alloc never leaves a native (it would end
// the process); Java gets an OutOfMemoryError instead, and the native returns 0 or null. A
// program of its own, since it replaces operator new for the whole process: allocations from a
// threshold on fail, as they do when a long text's conversion cannot be allocated.

#include <stdlib.h>

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "annotation/messaging/jni/pendrix_jni.h"
#include "annotation/messaging/jni/query-scorer_jni.h"
#include "annotation/messaging/jni/recording_jni_env.h"
#include "annotation/messaging/pendrix-params-portable-proto.pb.h"
#include "annotation/messaging/pendrix-protos.pb.h"
#include "annotation/messaging/query-rule-set-portable-proto.pb.h"
#include "gtest/gtest.h"

namespace {

// Allocations of at least this many bytes throw std::bad_alloc.
std::atomic<size_t> g_failing_size{~size_t{0}};

}  // namespace

// Not inlined: GCC takes a replaced operator delete that calls free, inlined, for a mismatch.
__attribute__((noinline)) void* operator new(size_t size) {
  if (size >= g_failing_size.load(std::memory_order_relaxed)) throw std::bad_alloc();
  void* p = malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
__attribute__((noinline)) void operator delete(void* p) noexcept { free(p); }
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { free(p); }

namespace lumenta_vexil {
namespace messaging {
namespace {

using testing_jni::RecordingJniEnv;

constexpr size_t kFailingSize = size_t{1} << 20;
// A text whose parts of a message, or whose conversion, take more than kFailingSize bytes.
const std::string kLongText(kFailingSize, 'a');

// Native memory runs out from kFailingSize bytes on while it lives.
class NoMemoryForLongTexts {
 public:
  NoMemoryForLongTexts() { g_failing_size = kFailingSize; }
  ~NoMemoryForLongTexts() { g_failing_size = ~size_t{0}; }
};

std::string FlightEngineParams() {
  AnnotatorParams params;
  params.add_regexp_annotators(AnnotatorParams::FLIGHT_NUMBER);
  params.mutable_query_rule_set()->add_rules()->set_query("$flight_number status");
  return params.SerializeAsString();
}

// Each native given a text or a message too long for the memory left: the ones that convert
// a string fail at the conversion, before the characters are copied; the ones that parse
// fail while parsing, and release the array's elements all the same (the recording JNIEnv
// aborts at its end on elements never released). Then, in turn, the JNI calls that throw the
// error fail as well: the JVM's own exception stands, and nothing else is called.
TEST(NativesOutOfMemory, ThrowOutOfMemoryErrorAndReturnNothing) {
  jlong engine;
  jlong scorer;
  {
    RecordingJniEnv jni;
    engine = Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeNew(
        jni.env(), nullptr, jni.NewArray(FlightEngineParams()));
    scorer = Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeNew(
        jni.env(), nullptr, jni.NewArray(""));
  }
  ASSERT_NE(engine, 0);
  ASSERT_NE(scorer, 0);

  AnnotatorParams long_params;
  long_params.add_regexp_annotators(AnnotatorParams::FLIGHT_NUMBER);
  long_params.mutable_query_rule_set()->add_rules()->set_query(kLongText);
  QueryRuleSet long_rules;
  long_rules.add_rules()->set_query(kLongText);
  GetQueriesFromSpansRequest long_spans;
  long_spans.add_middle_spans()->set_text(kLongText);
  static const std::string kLongParams = long_params.SerializeAsString();
  static const std::string kLongRules = long_rules.SerializeAsString();
  static const std::string kLongSpans = long_spans.SerializeAsString();

  const struct {
    const char* name;
    // Calls the native with arguments made in jni (before memory runs out); whether it gave a
    // result (not 0 or null).
    bool (*call)(RecordingJniEnv* jni, jlong engine, jlong scorer);
  } kNatives[] = {
      {"Pendrix.nativeNew",
       [](RecordingJniEnv* jni, jlong, jlong) {
         jbyteArray params = jni->NewArray(kLongParams);
         NoMemoryForLongTexts no_memory;
         return Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeNew(
                    jni->env(), nullptr, params) != 0;
       }},
      {"Pendrix.nativeGetQueries",
       [](RecordingJniEnv* jni, jlong engine, jlong) {
         jstring text = jni->NewString(kLongText);
         NoMemoryForLongTexts no_memory;
         return Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeGetQueries(
                    jni->env(), nullptr, engine, text) != nullptr;
       }},
      {"Pendrix.nativeGetQueriesFromSpans",
       [](RecordingJniEnv* jni, jlong engine, jlong) {
         jbyteArray request = jni->NewArray(kLongSpans);
         NoMemoryForLongTexts no_memory;
         return Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeGetQueriesFromSpans(
                    jni->env(), nullptr, engine, request) != nullptr;
       }},
      {"QueryScorer.nativeNew",
       [](RecordingJniEnv* jni, jlong, jlong) {
         jbyteArray rules = jni->NewArray(kLongRules);
         NoMemoryForLongTexts no_memory;
         return Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeNew(
                    jni->env(), nullptr, rules) != 0;
       }},
      {"QueryScorer.nativeGenerateQueries",
       [](RecordingJniEnv* jni, jlong, jlong scorer) {
         jstring text = jni->NewString(kLongText);
         jbyteArray annotations = jni->NewArray("");
         NoMemoryForLongTexts no_memory;
         return Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeGenerateQueries(
                    jni->env(), nullptr, scorer, text, annotations) != nullptr;
       }},
  };
  for (const auto& native : kNatives) {
    {
      RecordingJniEnv jni;
      EXPECT_FALSE(native.call(&jni, engine, scorer)) << native.name;
      EXPECT_EQ(jni.pending_exception(), "java/lang/OutOfMemoryError") << native.name;
      ASSERT_FALSE(jni.calls().empty());
      EXPECT_EQ(jni.calls().back(),
                std::string("ThrowNew ") + native.name + ": out of native memory");
      EXPECT_FALSE(jni.Called("GetStringRegion")) << native.name << " copied the characters";
    }
    // The two calls that throw the error, FindClass and ThrowNew, are the last failable ones.
    int failable_calls;
    {
      RecordingJniEnv jni;
      native.call(&jni, engine, scorer);
      failable_calls = jni.failable_calls();
    }
    for (int n = failable_calls - 1; n <= failable_calls; ++n) {
      RecordingJniEnv jni;
      jni.fail_call = n;
      EXPECT_FALSE(native.call(&jni, engine, scorer)) << native.name;
      EXPECT_EQ(jni.raised_by().compare(0, n == failable_calls ? 8 : 9,
                                        n == failable_calls ? "ThrowNew" : "FindClass"),
                0)
          << native.name << ": " << jni.raised_by();
      EXPECT_EQ(jni.pending_exception(), n == failable_calls ? "java/lang/OutOfMemoryError"
                                                             : "java/lang/NoClassDefFoundError")
          << native.name;
    }
  }

  Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeDispose(nullptr, nullptr, engine);
  Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeDispose(
      nullptr, nullptr, scorer);
}

}  // namespace
}  // namespace messaging
}  // namespace lumenta_vexil
