// The natives when native memory runs out: std::bad_alloc never leaves a native (it would end
// the process); Java gets an OutOfMemoryError instead, and the native returns 0 or null. A
// program of its own, since it replaces operator new for the whole process, so that
// allocations fail on demand: from a size on (a long text's conversion), or the n-th one.
// What the recording JNIEnv allocates is the JVM's memory and never fails.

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
// When positive, counts allocations down; the one that takes it to 0 throws std::bad_alloc.
std::atomic<long> g_allocations_left{0};
// Whether an allocation failed by the count.
std::atomic<bool> g_counted_allocation_failed{false};

}  // namespace

// Not inlined: GCC takes a replaced operator delete that calls free, inlined, for a mismatch.
__attribute__((noinline)) void* operator new(size_t size) {
  if (!lumenta_vexil::testing_jni::RecordingJniEnv::InJvm()) {
    if (size >= g_failing_size.load()) throw std::bad_alloc();
    if (g_allocations_left.load() > 0 && g_allocations_left.fetch_sub(1) == 1) {
      g_counted_allocation_failed = true;
      throw std::bad_alloc();
    }
  }
  void* p = malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
__attribute__((noinline)) void operator delete(void* p) noexcept { free(p); }
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { free(p); }

// Libraries the engine uses as they are lose what they had allocated when a std::bad_alloc
// passes through them: RE2, not written for exceptions, and protobuf's RepeatedPtrField::Add,
// whose new element is lost when the array cannot grow.
// Those leaks are theirs; the leak checker (AddressSanitizer builds) reports only others.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libre2.so\n"
         "leak:google::protobuf::internal::RepeatedPtrFieldBase::Add\n"
         "leak:google::protobuf::RepeatedPtrField*::Add\n";
}

namespace lumenta_vexil {
namespace messaging {
namespace {

using testing_jni::RecordingJniEnv;

std::string FlightEngineParams() {
  AnnotatorParams params;
  params.add_regexp_annotators(AnnotatorParams::FLIGHT_NUMBER);
  params.mutable_query_rule_set()->add_rules()->set_query("$flight_number status");
  return params.SerializeAsString();
}

// Each calls a native with bytes and text (whichever it takes) and says whether it gave a
// result (not 0 or null); a handle it made is disposed of.
bool PendrixNew(JNIEnv* env, jbyteArray bytes, jstring, jlong, jlong) {
  const jlong made =
      Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeNew(env, nullptr, bytes);
  if (made != 0) {
    Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeDispose(env, nullptr, made);
  }
  return made != 0;
}
bool GetQueries(JNIEnv* env, jbyteArray, jstring text, jlong engine, jlong) {
  return Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeGetQueries(
             env, nullptr, engine, text) != nullptr;
}
bool GetQueriesFromSpans(JNIEnv* env, jbyteArray bytes, jstring, jlong engine, jlong) {
  return Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeGetQueriesFromSpans(
             env, nullptr, engine, bytes) != nullptr;
}
bool QueryScorerNew(JNIEnv* env, jbyteArray bytes, jstring, jlong, jlong) {
  const jlong made = Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeNew(
      env, nullptr, bytes);
  if (made != 0) {
    Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeDispose(env, nullptr,
                                                                                      made);
  }
  return made != 0;
}
bool GenerateQueries(JNIEnv* env, jbyteArray bytes, jstring text, jlong, jlong scorer) {
  return Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeGenerateQueries(
             env, nullptr, scorer, text, bytes) != nullptr;
}

struct NativeCase {
  const char* name;
  bool (*call)(JNIEnv* env, jbyteArray bytes, jstring text, jlong engine, jlong scorer);
  std::string bytes;
  std::string text;
};

class NativesOutOfMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    RecordingJniEnv jni;
    engine_ = Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeNew(
        jni.env(), nullptr, jni.NewArray(FlightEngineParams()));
    scorer_ = Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeNew(
        jni.env(), nullptr, jni.NewArray(""));
    ASSERT_NE(engine_, 0);
    ASSERT_NE(scorer_, 0);
  }
  void TearDown() override {
    g_failing_size = ~size_t{0};
    g_allocations_left = 0;
    Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeDispose(nullptr, nullptr,
                                                                          engine_);
    Java_com_vorlan_android_apps_vexil_pallora_pendrix_impl_QueryScorer_nativeDispose(
        nullptr, nullptr, scorer_);
  }

  // Calls the native of c with its bytes and text, made before allocations start failing as
  // fail (called just before the native) says.
  bool Call(RecordingJniEnv* jni, const NativeCase& c, void (*fail)()) {
    jbyteArray bytes = jni->NewArray(c.bytes);
    jstring text = jni->NewString(c.text);
    fail();
    const bool result = c.call(jni->env(), bytes, text, engine_, scorer_);
    g_failing_size = ~size_t{0};
    g_allocations_left = 0;
    return result;
  }

  jlong engine_ = 0;
  jlong scorer_ = 0;
};

constexpr size_t kFailingSize = size_t{1} << 20;

// Each native given a text or a message too long for the memory left (allocations from 1 MiB
// on fail): the ones that convert a string fail at the conversion, before the characters are
// copied; the ones that parse fail while parsing, and release the array's elements all the
// same (the recording JNIEnv aborts at its end on elements never released). Then, in turn, the
// JNI calls that throw the error fail as well: the JVM's own exception stands, and nothing
// else is called.
TEST_F(NativesOutOfMemory, ATextTooLongThrowsOutOfMemoryErrorAndReturnsNothing) {
  const std::string long_text(kFailingSize, 'a');
  AnnotatorParams long_params;
  long_params.add_regexp_annotators(AnnotatorParams::FLIGHT_NUMBER);
  long_params.mutable_query_rule_set()->add_rules()->set_query(long_text);
  QueryRuleSet long_rules;
  long_rules.add_rules()->set_query(long_text);
  GetQueriesFromSpansRequest long_spans;
  long_spans.add_middle_spans()->set_text(long_text);
  const NativeCase kCases[] = {
      {"Pendrix.nativeNew", PendrixNew, long_params.SerializeAsString(), ""},
      {"Pendrix.nativeGetQueries", GetQueries, "", long_text},
      {"Pendrix.nativeGetQueriesFromSpans", GetQueriesFromSpans, long_spans.SerializeAsString(),
       ""},
      {"QueryScorer.nativeNew", QueryScorerNew, long_rules.SerializeAsString(), ""},
      {"QueryScorer.nativeGenerateQueries", GenerateQueries, "", long_text},
  };
  auto long_texts_fail = [] { g_failing_size = kFailingSize; };
  for (const NativeCase& c : kCases) {
    int failable_calls;
    {
      RecordingJniEnv jni;
      EXPECT_FALSE(Call(&jni, c, long_texts_fail)) << c.name;
      EXPECT_EQ(jni.pending_exception(), "java/lang/OutOfMemoryError") << c.name;
      ASSERT_FALSE(jni.calls().empty());
      EXPECT_EQ(jni.calls().back(), std::string("ThrowNew ") + c.name + ": out of native memory");
      EXPECT_FALSE(jni.Called("GetStringRegion")) << c.name << " copied the characters";
      failable_calls = jni.failable_calls();
    }
    // FindClass and ThrowNew, which throw the error, are the last calls that may fail.
    const struct {
      int call;
      const char* raised_by;
      const char* exception;
    } kFailures[] = {
        {failable_calls - 1, "FindClass java/lang/OutOfMemoryError",
         "java/lang/NoClassDefFoundError"},
        {failable_calls, "ThrowNew", "java/lang/OutOfMemoryError"},
    };
    for (const auto& f : kFailures) {
      RecordingJniEnv jni;
      jni.fail_call = f.call;
      EXPECT_FALSE(Call(&jni, c, long_texts_fail)) << c.name;
      EXPECT_EQ(jni.raised_by().compare(0, strlen(f.raised_by), f.raised_by), 0)
          << c.name << ": " << jni.raised_by();
      EXPECT_EQ(jni.pending_exception(), f.exception) << c.name;
    }
  }
}

// Every allocation that a call of each native makes fails in turn (the first, then the second,
// and so on): wherever it is, in the conversion, in parsing, in the engine or in a log record,
// the native gives no result and Java an OutOfMemoryError, or gives its result with no
// exception when it could do without the allocation; it never ends the process. The engine and
// the scorer answer as before afterwards.
TEST_F(NativesOutOfMemory, AnyAllocationThatFailsBecomesOutOfMemoryError) {
  QueryRuleSet rules;
  rules.add_rules()->set_query("who is that");
  GetQueriesFromSpansRequest spans;
  spans.add_leading_spans()->set_text("Flying UA123 ");
  spans.add_trailing_spans()->set_text("tomorrow");
  const NativeCase kCases[] = {
      {"Pendrix.nativeNew", PendrixNew, FlightEngineParams(), ""},
      {"Pendrix.nativeGetQueries", GetQueries, "", "Flying UA123 tomorrow"},
      {"Pendrix.nativeGetQueriesFromSpans", GetQueriesFromSpans, spans.SerializeAsString(), ""},
      {"QueryScorer.nativeNew", QueryScorerNew, rules.SerializeAsString(), ""},
      {"QueryScorer.nativeGenerateQueries", GenerateQueries, "", "who is that"},
  };
  static long failing_allocation;
  for (const NativeCase& c : kCases) {
    for (failing_allocation = 1;; ++failing_allocation) {
      RecordingJniEnv jni;
      g_counted_allocation_failed = false;
      const bool result = Call(&jni, c, [] { g_allocations_left = failing_allocation; });
      if (!g_counted_allocation_failed) {  // past the last allocation
        EXPECT_TRUE(result) << c.name;
        break;
      }
      EXPECT_EQ(jni.pending_exception(), result ? "" : "java/lang/OutOfMemoryError")
          << c.name << " with allocation " << failing_allocation << " failing";
    }
    EXPECT_GT(failing_allocation, 1) << c.name << " allocates nothing";
  }

  RecordingJniEnv jni;
  GetQueriesResponse response;
  ASSERT_TRUE(response.ParseFromString(RecordingJniEnv::BytesOf(
      Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeGetQueries(
          jni.env(), nullptr, engine_, jni.NewString("Is UA123 late?")))));
  ASSERT_EQ(response.scored_queries_size(), 1);
  EXPECT_EQ(response.scored_queries(0).query(), "UA123 status");
}

}  // namespace
}  // namespace messaging
}  // namespace lumenta_vexil
