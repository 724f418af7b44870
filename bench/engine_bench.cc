// The engine's request path at growing sizes, each row against the next smaller size as its
// peer (so the ratio is the growth factor: the goals ask for linear growth), and the same
// request through a JVM and the JNI natives against the direct C++ call.
//
//   GetQueries, rules:  a 200-byte chat message against 1,000 and 10,000 rules
//                       (peers: 100 and 1,000 rules); goal: ratio at most 11.
//   GetQueries, text:   1 KB and 10 KB of chat against 100 rules (peers: 100 B and
//                       1 KB); goal: ratio at most 12.
//   GetQueries via JNI: nativeGetQueries called in a JVM (peer: Pendrix::GetQueries
//                       called directly), 200 bytes and 1,000 rules; goal: at most 1.10.

#include <jni.h>

#include <memory>
#include <string>
#include <vector>

#include "annotation/messaging/pendrix.h"
#include "benchmark/benchmark.h"

namespace {

using lumenta_vexil::messaging::AnnotatorParams;
using lumenta_vexil::messaging::GetQueriesRequest;
using lumenta_vexil::messaging::GetQueriesResponse;
using lumenta_vexil::messaging::Pendrix;
using lumenta_vexil::messaging::QueryRule;

const char* const kWords[] = {
    "weather", "rain",   "lunch",  "dinner", "movie",   "tonight", "flight",  "gate",
    "delayed", "coffee", "hotel",  "taxi",   "airport", "tickets", "concert", "game",
    "score",   "news",   "music",  "album",  "song",    "recipe",  "pizza",   "sushi",
    "beach",   "park",   "museum", "train",  "bus",     "traffic", "gym",     "doctor"};
const int kWordCount = sizeof(kWords) / sizeof(kWords[0]);

// n rules in the proportions of a real rule set: most with one to three triggering phrases
// of one to three words, drawn mostly from a large vocabulary so that a message triggers
// few of them; one in a hundred with a flight-number placeholder; a few GIF rules.
AnnotatorParams EngineParams(int n) {
  AnnotatorParams params;
  params.add_regexp_annotators(AnnotatorParams::FLIGHT_NUMBER);
  unsigned seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) % 32768);
  };
  auto word = [&next]() {
    const int k = next() % 4000;
    return k < 200 ? std::string(kWords[k % kWordCount]) : "w" + std::to_string(k);
  };
  for (int i = 0; i < n; ++i) {
    QueryRule* rule = params.mutable_query_rule_set()->add_rules();
    const std::string topic = word() + " " + std::to_string(i);
    if (i % 100 == 0) {
      rule->set_query("$flight_number " + topic);
    } else if (i % 25 == 1) {
      rule->set_query("gif " + topic);
      rule->set_type(QueryRule::GIF_QUERY);
    } else {
      rule->set_query(topic + " near me");
    }
    const int phrases = i % 100 == 0 ? 0 : 1 + next() % 3;
    for (int p = 0; p < phrases; ++p) {
      std::string phrase = word();
      for (int w = next() % 3; w > 0; --w) phrase += " " + word();
      rule->add_triggering_phrases()->set_phrase(phrase);
    }
  }
  return params;
}

// Chat text of about the given size: sentences with common words, a flight number, short
// words the flight-number pattern also matches, and now and then a URL.
std::string ChatText(size_t size) {
  const std::string sentences[] = {
      "Is UA123 delayed again? The weather looks bad at the airport. ",
      "Want to grab sushi for dinner tonight, or pizza after the movie? ",
      "Check https://example.com/flights/ba2490 for the gate and the train times. ",
      "My taxi is stuck in traffic, see you at the concert in an hour! "};
  std::string text;
  for (int i = 0; text.size() < size; ++i) text += sentences[i % 4];
  text.resize(size);
  return text;
}

void BM_GetQueries(benchmark::State& state, int rules, size_t text_size) {
  Pendrix engine(EngineParams(rules));
  GetQueriesRequest request;
  request.set_text(ChatText(text_size));
  for (auto _ : state) {
    GetQueriesResponse response = engine.GetQueries(request);
    benchmark::DoNotOptimize(response);
  }
}

#ifdef LUMENTA_ENGINE_JAR
// A JVM with the engine's Java classes; its Pendrix class loads the shared library.
struct Jvm {
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  jclass pendrix = nullptr;
  jmethodID native_new = nullptr;
  jmethodID native_get_queries = nullptr;
  jmethodID native_dispose = nullptr;

  static Jvm* Get() {
    static Jvm* jvm = Start();
    return jvm;
  }

  static Jvm* Start() {
    std::unique_ptr<Jvm> jvm(new Jvm);
    std::string class_path = std::string("-Djava.class.path=") + LUMENTA_ENGINE_JAR;
    std::string library_path = std::string("-Djava.library.path=") + LUMENTA_LIBRARY_DIR;
    JavaVMOption options[2];
    options[0].optionString = const_cast<char*>(class_path.c_str());
    options[1].optionString = const_cast<char*>(library_path.c_str());
    JavaVMInitArgs args;
    args.version = JNI_VERSION_1_8;
    args.nOptions = 2;
    args.options = options;
    args.ignoreUnrecognized = JNI_FALSE;
    if (JNI_CreateJavaVM(&jvm->vm, reinterpret_cast<void**>(&jvm->env), &args) != JNI_OK) {
      return nullptr;
    }
    JNIEnv* env = jvm->env;
    jclass local = env->FindClass("com/vorlan/android/libraries/vexil/pendrix/Pendrix");
    if (local == nullptr) return nullptr;
    jvm->pendrix = static_cast<jclass>(env->NewGlobalRef(local));
    jvm->native_new = env->GetStaticMethodID(jvm->pendrix, "nativeNew", "([B)J");
    jvm->native_get_queries =
        env->GetStaticMethodID(jvm->pendrix, "nativeGetQueries", "(JLjava/lang/String;)[B");
    jvm->native_dispose = env->GetStaticMethodID(jvm->pendrix, "nativeDispose", "(J)V");
    // Running the class initialiser loads the library.
    if (jvm->native_new == nullptr || env->ExceptionCheck()) return nullptr;
    return jvm.release();
  }
};

void BM_GetQueriesThroughJni(benchmark::State& state) {
  Jvm* jvm = Jvm::Get();
  if (jvm == nullptr) {
    state.SkipWithError("no JVM");
    return;
  }
  JNIEnv* env = jvm->env;
  const std::string params = EngineParams(1000).SerializeAsString();
  jbyteArray params_array = env->NewByteArray(static_cast<jsize>(params.size()));
  env->SetByteArrayRegion(params_array, 0, static_cast<jsize>(params.size()),
                          reinterpret_cast<const jbyte*>(params.data()));
  const jlong handle = env->CallStaticLongMethod(jvm->pendrix, jvm->native_new, params_array);
  jstring text = env->NewStringUTF(ChatText(200).c_str());
  for (auto _ : state) {
    jobject response =
        env->CallStaticObjectMethod(jvm->pendrix, jvm->native_get_queries, handle, text);
    benchmark::DoNotOptimize(response);
    env->DeleteLocalRef(response);
  }
  env->CallStaticVoidMethod(jvm->pendrix, jvm->native_dispose, handle);
  env->DeleteLocalRef(text);
  env->DeleteLocalRef(params_array);
}
#endif

const bool registered = [] {
  for (int rules : {1000, 10000}) {
    const std::string name = "GetQueries, 200 B text, " + std::to_string(rules) + " rules vs " +
                             std::to_string(rules / 10);
    benchmark::RegisterBenchmark((name + "/ours").c_str(), BM_GetQueries, rules, 200)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((name + "/peer").c_str(), BM_GetQueries, rules / 10, 200)
        ->Unit(benchmark::kMicrosecond);
  }
  for (size_t size : {1000, 10000}) {
    const std::string name = "GetQueries, 100 rules, " + std::to_string(size) + " B text vs " +
                             std::to_string(size / 10);
    benchmark::RegisterBenchmark((name + "/ours").c_str(), BM_GetQueries, 100, size)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((name + "/peer").c_str(), BM_GetQueries, 100, size / 10)
        ->Unit(benchmark::kMicrosecond);
  }
#ifdef LUMENTA_ENGINE_JAR
  benchmark::RegisterBenchmark("GetQueries through JVM and JNI vs direct, 200 B, 1000 rules/ours",
                               BM_GetQueriesThroughJni)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("GetQueries through JVM and JNI vs direct, 200 B, 1000 rules/peer",
                               BM_GetQueries, 1000, 200)
      ->Unit(benchmark::kMicrosecond);
#endif
  return true;
}();

}  // namespace
