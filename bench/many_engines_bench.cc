// Many engines in one process, called from Java as an app calls them. Every engine has the
// example's configuration, built by the example's own code (PendrixExample.engineParams in
// java/example/: the flight-number annotator, the example's entity tables, the trained LSTM
// tagger merged with them, the emotion annotator, the example's rules), and answers the
// example's demo lines in turn through Pendrix.getQueries, in a JVM started in this program.
//
//   Pendrix.getQueries, example engine, 300 other engines alive vs alone: one engine's
//       requests while 300 other engines, built before it (each having answered a line), sit
//       idle, against the same requests with no other engine; CPU time of the calling thread;
//       goal at most 1.2.
//   ... example engine built before 300 other engines vs alone: the same with the engine
//       built first, whose tables are mapped whatever the limit of mapped table files (an
//       engine opens four; beyond the limit a table is read with pread), so this row shows
//       what the engine's own work costs among 300 others.
//   400 requests per engine, 4 engines on 4 threads vs 1 engine on 1 thread: the wall-clock
//       time for four engines, each on a thread of its own, to answer 400 requests each,
//       against one engine answering the same 400 alone; goal at most 1.3 with four free
//       cores (pin the program to four: taskset -c 0-3).

#include <jni.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench/in_process_jvm.h"
#include "benchmark/benchmark.h"

namespace {

// The JVM, the example's engine configuration and demo lines, and the engine class.
struct Jvm {
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;  // of the thread that started the JVM
  jclass pendrix = nullptr;
  jmethodID pendrix_new = nullptr;
  jmethodID get_queries = nullptr;
  jmethodID close = nullptr;
  jbyteArray params = nullptr;  // the example's AnnotatorParams, serialized
  std::vector<jstring> lines;   // the example's demo lines

  static Jvm* Get() {
    static Jvm* const jvm = Start();
    return jvm;
  }

  static Jvm* Start() {
    auto* jvm = new Jvm;
    jvm->env =
        lumenta_bench::StartJvm({std::string("-Djava.class.path=") + LUMENTA_EXAMPLE_CLASS_PATH,
                                 std::string("-Djava.library.path=") + LUMENTA_LIBRARY_DIR});
    if (jvm->env == nullptr) return nullptr;
    JNIEnv* env = jvm->env;
    env->GetJavaVM(&jvm->vm);
    jclass example = env->FindClass("PendrixExample");
    jclass stage = env->FindClass("PendrixExample$EntityStage");
    jclass pendrix = env->FindClass("com/vorlan/android/libraries/vexil/pendrix/Pendrix");
    if (example == nullptr || stage == nullptr || pendrix == nullptr) return nullptr;
    jvm->pendrix = static_cast<jclass>(env->NewGlobalRef(pendrix));
    jvm->pendrix_new = env->GetMethodID(pendrix, "<init>", "([B)V");
    jvm->get_queries = env->GetMethodID(pendrix, "getQueries", "(Ljava/lang/String;)[B");
    jvm->close = env->GetMethodID(pendrix, "close", "()V");

    // The example's own configuration with the tables and the tagger merged, as it runs when
    // given both the tables and the models.
    jfieldID merged_field = env->GetStaticFieldID(stage, "MERGED", "LPendrixExample$EntityStage;");
    jmethodID engine_params = env->GetStaticMethodID(
        example, "engineParams",
        "(LPendrixExample$EntityStage;Ljava/lang/String;Ljava/lang/String;)"
        "Llumenta_vexil/messaging/PendrixParamsPortableProto$AnnotatorParams;");
    if (jvm->pendrix_new == nullptr || jvm->get_queries == nullptr || jvm->close == nullptr ||
        merged_field == nullptr || engine_params == nullptr) {
      return nullptr;
    }
    jobject params = env->CallStaticObjectMethod(
        example, engine_params, env->GetStaticObjectField(stage, merged_field),
        env->NewStringUTF(LUMENTA_EXAMPLE_ENTITIES), env->NewStringUTF(LUMENTA_TRAINED_MODELS));
    if (params == nullptr || env->ExceptionCheck()) return nullptr;
    jmethodID to_byte_array = env->GetMethodID(env->GetObjectClass(params), "toByteArray", "()[B");
    jvm->params =
        static_cast<jbyteArray>(env->NewGlobalRef(env->CallObjectMethod(params, to_byte_array)));

    jfieldID lines_field = env->GetStaticFieldID(example, "DEMO_LINES", "[Ljava/lang/String;");
    if (lines_field == nullptr) return nullptr;
    auto lines = static_cast<jobjectArray>(env->GetStaticObjectField(example, lines_field));
    for (jsize i = 0; i < env->GetArrayLength(lines); ++i) {
      jvm->lines.push_back(
          static_cast<jstring>(env->NewGlobalRef(env->GetObjectArrayElement(lines, i))));
    }
    if (env->ExceptionCheck() || jvm->lines.empty()) return nullptr;
    return jvm;
  }

  // A new engine (a global reference to the Java object), or null.
  jobject NewEngine(JNIEnv* thread_env) const {
    jobject local = thread_env->NewObject(pendrix, pendrix_new, params);
    if (local == nullptr || thread_env->ExceptionCheck()) return nullptr;
    jobject engine = thread_env->NewGlobalRef(local);
    thread_env->DeleteLocalRef(local);
    return engine;
  }

  // Demo line `index` (modulo their count) answered by `engine`; false if it threw.
  bool Answer(JNIEnv* thread_env, jobject engine, size_t index) const {
    jobject response =
        thread_env->CallObjectMethod(engine, get_queries, lines[index % lines.size()]);
    if (response == nullptr || thread_env->ExceptionCheck()) return false;
    thread_env->DeleteLocalRef(response);
    return true;
  }

  void CloseEngine(JNIEnv* thread_env, jobject engine) const {
    thread_env->CallVoidMethod(engine, close);
    thread_env->DeleteGlobalRef(engine);
  }
};

// Engines built on this thread; each answers every demo line `warm_up` times (the JVM
// compiles the calls, the engine's first requests make what it keeps).
bool BuildEngines(const Jvm& jvm, int count, int warm_up, std::vector<jobject>* engines) {
  for (int i = 0; i < count; ++i) {
    jobject engine = jvm.NewEngine(jvm.env);
    if (engine == nullptr) return false;
    engines->push_back(engine);
    for (size_t r = 0; r < warm_up * jvm.lines.size(); ++r) {
      if (!jvm.Answer(jvm.env, engine, r)) return false;
    }
  }
  return true;
}

// One engine's requests while `others` idle engines exist, built after it (first) or before it.
void BM_RequestAmongEngines(benchmark::State& state, int others, bool first) {
  const Jvm* jvm = Jvm::Get();
  if (jvm == nullptr) {
    state.SkipWithError("the JVM, the example or its configuration could not be loaded");
    return;
  }
  std::vector<jobject> idle, engine;
  const bool built =
      first ? BuildEngines(*jvm, 1, 20, &engine) && BuildEngines(*jvm, others, 0, &idle)
            : BuildEngines(*jvm, others, 0, &idle) && BuildEngines(*jvm, 1, 20, &engine);
  if (!built) {
    state.SkipWithError("an engine could not be built or did not answer");
    return;
  }
  // The idle engines have answered a line each, as those of an app have.
  for (size_t i = 0; i < idle.size(); ++i) jvm->Answer(jvm->env, idle[i], i);
  size_t index = 0;
  for (auto _ : state) {
    if (!jvm->Answer(jvm->env, engine[0], index++)) {
      state.SkipWithError("a request threw");
      break;
    }
  }
  for (jobject e : idle) jvm->CloseEngine(jvm->env, e);
  jvm->CloseEngine(jvm->env, engine[0]);
}

void BM_EnginesOnThreads(benchmark::State& state, int threads, int requests) {
  const Jvm* jvm = Jvm::Get();
  if (jvm == nullptr) {
    state.SkipWithError("the JVM, the example or its configuration could not be loaded");
    return;
  }
  std::vector<jobject> engines;
  if (!BuildEngines(*jvm, threads, 20, &engines)) {
    state.SkipWithError("an engine could not be built or did not answer");
    return;
  }
  using Clock = std::chrono::steady_clock;
  std::atomic<bool> failed{false};
  for (auto _ : state) {
    // Each thread attaches to the JVM and waits; the clock starts when all are waiting and
    // stops when the last one has answered its requests.
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<Clock::time_point> ends(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        JNIEnv* env = nullptr;
        if (jvm->vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) {
          failed = true;
          ready.fetch_add(1);
          return;
        }
        ready.fetch_add(1);
        while (!go.load()) sched_yield();
        for (int r = 0; r < requests; ++r) {
          if (!jvm->Answer(env, engines[t], r)) failed = true;
        }
        ends[t] = Clock::now();
        jvm->vm->DetachCurrentThread();
      });
    }
    while (ready.load() < threads) sched_yield();
    const Clock::time_point start = Clock::now();
    go = true;
    for (std::thread& worker : workers) worker.join();
    Clock::time_point end = start;
    for (const Clock::time_point& e : ends) end = std::max(end, e);
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    if (failed) {
      state.SkipWithError("a thread could not attach or a request threw");
      break;
    }
  }
  for (jobject e : engines) jvm->CloseEngine(jvm->env, e);
}

const bool registered = [] {
  const std::string alive = "Pendrix.getQueries, example engine, 300 other engines alive vs alone";
  benchmark::RegisterBenchmark((alive + "/ours").c_str(), BM_RequestAmongEngines, 300, false)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark((alive + "/peer").c_str(), BM_RequestAmongEngines, 0, false)
      ->Unit(benchmark::kMicrosecond);
  const std::string before =
      "Pendrix.getQueries, example engine built before 300 other engines vs alone";
  benchmark::RegisterBenchmark((before + "/ours").c_str(), BM_RequestAmongEngines, 300, true)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark((before + "/peer").c_str(), BM_RequestAmongEngines, 0, true)
      ->Unit(benchmark::kMicrosecond);
  const std::string threads =
      "400 requests per engine, 4 engines on 4 threads vs 1 engine on 1 thread";
  // The machine's own speed drifts by a tenth and more between runs (other guests on the
  // host); with repetitions, the least disturbed run of each side is reported as "min" too.
  const auto min = [](const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
  };
  benchmark::RegisterBenchmark((threads + "/ours").c_str(), BM_EnginesOnThreads, 4, 400)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->ComputeStatistics("min", min);
  benchmark::RegisterBenchmark((threads + "/peer").c_str(), BM_EnginesOnThreads, 1, 400)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->ComputeStatistics("min", min);
  return true;
}();

}  // namespace
