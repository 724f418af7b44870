// The engine's request path as an application sees it: an engine with the flight-number
// annotator, the example's entity tables (places and things, built by the build from
// iso-codes and tzdata) and generated query rules, answering chat lines.
//
//   GetQueries, example tables, ... uncompressed vs compressed tables: the same request with
//       the tables written uncompressed (the table tool's default) and snappy-compressed;
//       goal for 1 KB: at most 0.125 (8x faster); for 50 B: ours below 150 us.
//   GetQueries, example tables, R rules, S text vs floor: the rules x text matrix (100, 1,000,
//       10,000 rules; 50 B, 1 KB, 10 KB) against the floor below for the same text and rules;
//       goal: at most 20 for 1 KB and 10 KB (cost per KB within 20x of the floor).
//   GetQueries, 10000 rules that yield nothing, 10 KB text vs rules alone + text alone: rules
//       without evidence in the text; peer: the same rules on an empty text plus an engine
//       without rules on the text, both in one iteration; goal: at most 1.5.
//   GetQueries, 1000 rules and one 10000-word phrase, 20 KB text vs without that rule:
//       goal: at most 2.
//   Pendrix construction, 100000 rules vs 10000: goal: at most 11 (linear); the counter
//       heap_per_rule_byte is the engine's heap over the serialized rules (goal: at most 5).
//   GetQueries through JVM and JNI vs direct: nativeGetQueries called in a JVM with the
//       response parsed by the Java classes, against Pendrix::GetQueries called directly;
//       both count the whole process's CPU time (the JVM's garbage collector included).
//
// The floor is the work any engine must do for a request: one pass over the text (ASCII
// lower-casing and the word split), the flight-number pattern over it, every word sequence
// of up to the longest phrase looked up in one in-memory hash set of all phrases, every run
// of up to 8 words looked up in one in-memory hash set of all entity names, and serializing
// the same response the engine gives.

#include <jni.h>
#include <malloc.h>
#include <stdlib.h>

#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <re2/re2.h>

#include "annotation/messaging/pendrix.h"
#include "annotation/messaging/re-annotator.h"
#include "bench/in_process_jvm.h"
#include "benchmark/benchmark.h"
#include "leveldb/env.h"
#include "leveldb/iterator.h"
#include "leveldb/options.h"
#include "leveldb/table.h"
#include "leveldb/table_builder.h"

namespace {

using lumenta_vexil::messaging::AnnotatorParams;
using lumenta_vexil::messaging::CollectionConfig;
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

const char* const kSlices[] = {"places", "things"};
const char* const kTableFiles[] = {"entities_names", "entities_metadata"};
const char* const kCollections[] = {"cities", "countries", "regions", "currencies", "languages"};

enum Tables { kNoTables, kUncompressed, kCompressed };

// A copy of the example's tables with snappy-compressed blocks, made once per run.
const std::string& CompressedTables() {
  static const std::string* const dir = [] {
    char path[] = "/tmp/engine_bench_XXXXXX";
    if (mkdtemp(path) == nullptr) abort();
    leveldb::Env* env = leveldb::Env::Default();
    for (const char* slice : kSlices) {
      const std::string out_dir = std::string(path) + "/" + slice;
      if (!env->CreateDir(out_dir).ok()) abort();
      for (const char* file : kTableFiles) {
        const std::string in = std::string(LUMENTA_EXAMPLE_ENTITIES) + "/" + slice + "/" + file;
        uint64_t size = 0;
        leveldb::RandomAccessFile* source = nullptr;
        leveldb::Table* table = nullptr;
        if (!env->GetFileSize(in, &size).ok() || !env->NewRandomAccessFile(in, &source).ok() ||
            !leveldb::Table::Open(leveldb::Options(), source, size, &table).ok()) {
          abort();
        }
        leveldb::WritableFile* sink = nullptr;
        if (!env->NewWritableFile(out_dir + "/" + file, &sink).ok()) abort();
        leveldb::Options options;
        options.compression = leveldb::kSnappyCompression;
        leveldb::TableBuilder builder(options, sink);
        std::unique_ptr<leveldb::Iterator> it(table->NewIterator(leveldb::ReadOptions()));
        for (it->SeekToFirst(); it->Valid(); it->Next()) builder.Add(it->key(), it->value());
        if (!builder.Finish().ok() || !sink->Close().ok()) abort();
        delete sink;
        it.reset();
        delete table;
        delete source;
      }
    }
    std::string* made = new std::string(path);
    atexit([] { system(("rm -rf '" + CompressedTables() + "'").c_str()); });
    return made;
  }();
  return *dir;
}

void AddTables(Tables tables, AnnotatorParams* params) {
  if (tables == kNoTables) return;
  const std::string dir = tables == kCompressed ? CompressedTables() : LUMENTA_EXAMPLE_ENTITIES;
  for (const char* slice : kSlices) params->mutable_zephyl_params()->add_slices(dir + "/" + slice);
  for (int id = 0; id < 5; ++id) {
    CollectionConfig::Collection* c = params->mutable_collection_config()->add_collections();
    c->set_name(kCollections[id]);
    c->set_entity_collection_id(id);
  }
}

// A small linear congruential generator: the same rules in every run.
struct Random {
  unsigned seed = 12345;
  int operator()(int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) % 32768) % n;
  }
};

// n rules in the proportions of a real rule set: most with one to three triggering phrases
// of one to three words, drawn mostly from a large vocabulary so that a message triggers
// few of them; one in a hundred with a flight-number placeholder, two in a hundred with an
// entity placeholder; a few GIF rules.
AnnotatorParams EngineParams(int n, Tables tables) {
  AnnotatorParams params;
  params.add_regexp_annotators(AnnotatorParams::FLIGHT_NUMBER);
  AddTables(tables, &params);
  Random next;
  auto word = [&next]() {
    const int k = next(4000);
    return k < 200 ? std::string(kWords[k % kWordCount]) : "w" + std::to_string(k);
  };
  for (int i = 0; i < n; ++i) {
    QueryRule* rule = params.mutable_query_rule_set()->add_rules();
    const std::string topic = word() + " " + std::to_string(i);
    if (i % 100 == 0) {
      rule->set_query("$flight_number " + topic);
    } else if (i % 100 == 50) {
      rule->set_query("weather in $cities " + topic);
    } else if (i % 100 == 75) {
      rule->set_query("flights to $countries " + topic);
    } else if (i % 25 == 1) {
      rule->set_query("gif " + topic);
      rule->set_type(QueryRule::GIF_QUERY);
    } else {
      rule->set_query(topic + " near me");
    }
    const int phrases = i % 25 == 0 ? 0 : 1 + next(3);
    for (int p = 0; p < phrases; ++p) {
      std::string phrase = word();
      for (int w = next(3); w > 0; --w) phrase += " " + word();
      rule->add_triggering_phrases()->set_phrase(phrase);
    }
  }
  return params;
}

// n rules that find no evidence in any chat text of ChatText: placeholders that no
// annotation fills and phrases of words that never occur.
AnnotatorParams NothingParams(int n, Tables tables) {
  AnnotatorParams params;
  params.add_regexp_annotators(AnnotatorParams::FLIGHT_NUMBER);
  AddTables(tables, &params);
  Random next;
  for (int i = 0; i < n; ++i) {
    QueryRule* rule = params.mutable_query_rule_set()->add_rules();
    rule->set_query("$unknown" + std::to_string(i % 7) + " w" + std::to_string(next(4000)) + " " +
                    std::to_string(i));
    for (int p = next(3); p > 0; --p) {
      rule->add_triggering_phrases()->set_phrase("zq" + std::to_string(next(4000)) + " zq" +
                                                 std::to_string(next(4000)));
    }
  }
  return params;
}

// Chat text of about the given size: sentences with common words, flight numbers, short
// words that look like airline codes, places, currencies and languages of the example's
// tables, and now and then a URL.
std::string ChatText(size_t size) {
  const std::string sentences[] = {
      "Is UA123 delayed again? The weather looks bad at the airport in Chicago. ",
      "Want to grab sushi for dinner tonight in Lisbon, or pizza after the movie? ",
      "Check https://example.com/flights/ba2490 for the gate and the train times to Paris. ",
      "My taxi is stuck in traffic, see you at the concert in Berlin in an hour! ",
      "Flights to Brazil are cheap, 500 euros or so, and Japan takes yen. ",
      "Do you speak Portuguese or Spanish? I am learning French. "};
  std::string text;
  for (int i = 0; text.size() < size; ++i) text += sentences[i % 6];
  text.resize(size);
  return text;
}

std::string SizeName(size_t size) {
  return size >= 1000 ? std::to_string(size / 1000) + " KB" : std::to_string(size) + " B";
}

void BM_GetQueries(benchmark::State& state, const AnnotatorParams* params, size_t text_size) {
  Pendrix engine(*params);
  GetQueriesRequest request;
  request.set_text(ChatText(text_size));
  for (auto _ : state) {
    GetQueriesResponse response = engine.GetQueries(request);
    benchmark::DoNotOptimize(response);
  }
}

// The params of every case, made once (the benchmark functions refer to them).
const AnnotatorParams* Keep(AnnotatorParams params) { return new AnnotatorParams(params); }

// Rules alone (an empty text) plus text alone (no rules), in one iteration.
void BM_RulesAlonePlusTextAlone(benchmark::State& state, int rules, size_t text_size) {
  Pendrix rules_alone(NothingParams(rules, kUncompressed));
  Pendrix text_alone(NothingParams(0, kUncompressed));
  GetQueriesRequest empty, request;
  request.set_text(ChatText(text_size));
  for (auto _ : state) {
    GetQueriesResponse a = rules_alone.GetQueries(empty);
    GetQueriesResponse b = text_alone.GetQueries(request);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
  }
}

// 1,000 rules and one more whose phrase is 10,000 words of the chat's own vocabulary.
AnnotatorParams LongPhraseParams() {
  AnnotatorParams params = EngineParams(1000, kUncompressed);
  QueryRule* rule = params.mutable_query_rule_set()->add_rules();
  rule->set_query("long phrase");
  std::mt19937 rng(3);
  const char* const kChatWords[] = {"the",     "weather", "is",   "in",    "to",      "and",
                                    "delayed", "dinner",  "taxi", "paris", "flights", "or"};
  std::string phrase;
  for (int w = 0; w < 10000; ++w) {
    if (w > 0) phrase += ' ';
    phrase += kChatWords[rng() % 12];
  }
  rule->add_triggering_phrases()->set_phrase(phrase);
  return params;
}

// Heap in use by the process, in bytes.
size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;  // small blocks and those mapped on their own
}

void BM_Construct(benchmark::State& state, int rules) {
  const AnnotatorParams params = EngineParams(rules, kNoTables);
  const size_t serialized = params.query_rule_set().ByteSizeLong();
  for (auto _ : state) {
    Pendrix engine(params);
    benchmark::DoNotOptimize(&engine);
  }
  const size_t before = HeapInUse();
  std::unique_ptr<Pendrix> engine(new Pendrix(params));
  const size_t heap = HeapInUse() - before;
  state.counters["heap_per_rule_byte"] = static_cast<double>(heap) / serialized;
}

// The floor of a request (see the top of the file).
struct Floor {
  std::unordered_set<std::string> phrases;
  size_t max_phrase_words = 0;
  std::unordered_set<std::string> names;
  re2::RE2 flight_number{lumenta_vexil::kFlightNumberPattern};
  GetQueriesResponse response;  // what the engine answers
};

// Every name of the example's name tables.
const std::unordered_set<std::string>& ExampleNames() {
  static const std::unordered_set<std::string>* const names = [] {
    auto* set = new std::unordered_set<std::string>;
    leveldb::Env* env = leveldb::Env::Default();
    for (const char* slice : kSlices) {
      const std::string path =
          std::string(LUMENTA_EXAMPLE_ENTITIES) + "/" + slice + "/" + "entities_names";
      uint64_t size = 0;
      leveldb::RandomAccessFile* file = nullptr;
      leveldb::Table* table = nullptr;
      if (!env->GetFileSize(path, &size).ok() || !env->NewRandomAccessFile(path, &file).ok() ||
          !leveldb::Table::Open(leveldb::Options(), file, size, &table).ok()) {
        abort();
      }
      std::unique_ptr<leveldb::Iterator> it(table->NewIterator(leveldb::ReadOptions()));
      for (it->SeekToFirst(); it->Valid(); it->Next()) set->insert(it->key().ToString());
      it.reset();
      delete table;
      delete file;
    }
    return set;
  }();
  return *names;
}

void BM_Floor(benchmark::State& state, const AnnotatorParams* params, size_t text_size) {
  Floor floor;
  for (const QueryRule& rule : params->query_rule_set().rules()) {
    for (const auto& phrase : rule.triggering_phrases()) {
      floor.phrases.insert(phrase.phrase());
      size_t words = 1;
      for (char c : phrase.phrase()) words += c == ' ';
      floor.max_phrase_words = std::max(floor.max_phrase_words, words);
    }
  }
  floor.names = ExampleNames();
  GetQueriesRequest request;
  request.set_text(ChatText(text_size));
  floor.response = Pendrix(*params).GetQueries(request);
  const std::string& text = request.text();

  std::string lowered, key, serialized;
  std::vector<std::string_view> words;
  for (auto _ : state) {
    // One pass: lower-case and cut into words of letters, digits and non-ASCII bytes.
    lowered.assign(text);
    words.clear();
    size_t start = 0;
    bool in_word = false;
    for (size_t i = 0; i < lowered.size(); ++i) {
      char& c = lowered[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      const bool word_char = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             (static_cast<unsigned char>(c) & 0x80) != 0;
      if (word_char && !in_word) start = i;
      if (!word_char && in_word) words.emplace_back(lowered.data() + start, i - start);
      in_word = word_char;
    }
    if (in_word) words.emplace_back(lowered.data() + start, lowered.size() - start);
    // The flight-number pattern, every match.
    re2::StringPiece input(lowered);
    re2::StringPiece match;
    size_t found = 0;
    size_t pos = 0;
    while (pos < lowered.size() &&
           floor.flight_number.Match(input, pos, lowered.size(), re2::RE2::UNANCHORED, &match, 1)) {
      ++found;
      pos = match.data() - lowered.data() + std::max<size_t>(match.size(), 1);
    }
    // Phrase and name look-ups of every word sequence.
    for (size_t i = 0; i < words.size(); ++i) {
      const size_t longest = std::max<size_t>(floor.max_phrase_words, 8);
      key.clear();
      for (size_t w = 0; w < longest && i + w < words.size(); ++w) {
        if (w > 0) key.push_back(' ');
        key.append(words[i + w].data(), words[i + w].size());
        if (w < floor.max_phrase_words) found += floor.phrases.count(key);
        if (w < 8) found += floor.names.count(key);
      }
    }
    // The response.
    serialized.clear();
    floor.response.SerializeToString(&serialized);
    benchmark::DoNotOptimize(found);
    benchmark::DoNotOptimize(serialized.data());
  }
}

#ifdef LUMENTA_ENGINE_CLASS_PATH
// A JVM with the engine's Java classes and the message classes; its Pendrix class loads the
// shared library.
struct Jvm {
  JNIEnv* env = nullptr;
  jclass pendrix = nullptr;
  jclass response = nullptr;
  jmethodID native_new = nullptr;
  jmethodID native_get_queries = nullptr;
  jmethodID native_dispose = nullptr;
  jmethodID parse_response = nullptr;

  static Jvm* Get() {
    static Jvm* jvm = Start();
    return jvm;
  }

  static Jvm* Start() {
    std::unique_ptr<Jvm> jvm(new Jvm);
    jvm->env =
        lumenta_bench::StartJvm({std::string("-Djava.class.path=") + LUMENTA_ENGINE_CLASS_PATH,
                                 std::string("-Djava.library.path=") + LUMENTA_LIBRARY_DIR});
    if (jvm->env == nullptr) return nullptr;
    JNIEnv* env = jvm->env;
    jclass local = env->FindClass("com/vorlan/android/libraries/vexil/pendrix/Pendrix");
    jclass response = env->FindClass("lumenta_vexil/messaging/PendrixProtos$GetQueriesResponse");
    if (local == nullptr || response == nullptr) return nullptr;
    jvm->pendrix = static_cast<jclass>(env->NewGlobalRef(local));
    jvm->response = static_cast<jclass>(env->NewGlobalRef(response));
    jvm->native_new = env->GetStaticMethodID(jvm->pendrix, "nativeNew", "([B)J");
    jvm->native_get_queries =
        env->GetStaticMethodID(jvm->pendrix, "nativeGetQueries", "(JLjava/lang/String;)[B");
    jvm->native_dispose = env->GetStaticMethodID(jvm->pendrix, "nativeDispose", "(J)V");
    jvm->parse_response =
        env->GetStaticMethodID(jvm->response, "parseFrom",
                               "([B)Llumenta_vexil/messaging/PendrixProtos$GetQueriesResponse;");
    // Running the class initialiser loads the library.
    if (jvm->native_new == nullptr || jvm->parse_response == nullptr || env->ExceptionCheck()) {
      return nullptr;
    }
    return jvm.release();
  }
};

void BM_GetQueriesThroughJni(benchmark::State& state, const AnnotatorParams* params,
                             size_t text_size) {
  Jvm* jvm = Jvm::Get();
  if (jvm == nullptr) {
    state.SkipWithError("no JVM");
    return;
  }
  JNIEnv* env = jvm->env;
  const std::string bytes = params->SerializeAsString();
  jbyteArray params_array = env->NewByteArray(static_cast<jsize>(bytes.size()));
  env->SetByteArrayRegion(params_array, 0, static_cast<jsize>(bytes.size()),
                          reinterpret_cast<const jbyte*>(bytes.data()));
  const jlong handle = env->CallStaticLongMethod(jvm->pendrix, jvm->native_new, params_array);
  jstring text = env->NewStringUTF(ChatText(text_size).c_str());
  // Class loading and the first compilations of the parser happen once per process, not
  // per request.
  for (int i = 0; i < 200; ++i) {
    jobject response =
        env->CallStaticObjectMethod(jvm->pendrix, jvm->native_get_queries, handle, text);
    jobject parsed = env->CallStaticObjectMethod(jvm->response, jvm->parse_response, response);
    env->DeleteLocalRef(parsed);
    env->DeleteLocalRef(response);
  }
  for (auto _ : state) {
    jobject response =
        env->CallStaticObjectMethod(jvm->pendrix, jvm->native_get_queries, handle, text);
    jobject parsed = env->CallStaticObjectMethod(jvm->response, jvm->parse_response, response);
    if (parsed == nullptr || env->ExceptionCheck()) {
      state.SkipWithError("the response did not parse");
      break;
    }
    benchmark::DoNotOptimize(parsed);
    env->DeleteLocalRef(parsed);
    env->DeleteLocalRef(response);
  }
  env->CallStaticVoidMethod(jvm->pendrix, jvm->native_dispose, handle);
  env->DeleteLocalRef(text);
  env->DeleteLocalRef(params_array);
}
#endif

const bool registered = [] {
  // Freed memory stays in the process: a case that allocates tens of megabytes would
  // otherwise take every page from the kernel again on each iteration, and page faults,
  // slow on a virtual machine, would decide the construction ratio.
  mallopt(M_MMAP_THRESHOLD, 512 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  for (size_t size : {50, 1000}) {
    const std::string name = "GetQueries, example tables, 1000 rules, " + SizeName(size) +
                             " text, uncompressed vs compressed tables";
    benchmark::RegisterBenchmark((name + "/ours").c_str(), BM_GetQueries,
                                 Keep(EngineParams(1000, kUncompressed)), size)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((name + "/peer").c_str(), BM_GetQueries,
                                 Keep(EngineParams(1000, kCompressed)), size)
        ->Unit(benchmark::kMicrosecond);
  }
  for (int rules : {100, 1000, 10000}) {
    const AnnotatorParams* params = Keep(EngineParams(rules, kUncompressed));
    for (size_t size : {50, 1000, 10000}) {
      const std::string name = "GetQueries, example tables, " + std::to_string(rules) + " rules, " +
                               SizeName(size) + " text vs floor";
      benchmark::RegisterBenchmark((name + "/ours").c_str(), BM_GetQueries, params, size)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark((name + "/peer").c_str(), BM_Floor, params, size)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  {
    const std::string name =
        "GetQueries, 10000 rules that yield nothing, 10 KB text vs rules alone + text alone";
    benchmark::RegisterBenchmark((name + "/ours").c_str(), BM_GetQueries,
                                 Keep(NothingParams(10000, kUncompressed)), 10000)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((name + "/peer").c_str(), BM_RulesAlonePlusTextAlone, 10000, 10000)
        ->Unit(benchmark::kMicrosecond);
  }
  {
    const std::string name =
        "GetQueries, 1000 rules and one 10000-word phrase, 20 KB text vs without that rule";
    benchmark::RegisterBenchmark((name + "/ours").c_str(), BM_GetQueries, Keep(LongPhraseParams()),
                                 20000)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((name + "/peer").c_str(), BM_GetQueries,
                                 Keep(EngineParams(1000, kUncompressed)), 20000)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("Pendrix construction, 100000 rules vs 10000/ours", BM_Construct,
                               100000)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Pendrix construction, 100000 rules vs 10000/peer", BM_Construct,
                               10000)
      ->Unit(benchmark::kMillisecond);
#ifdef LUMENTA_ENGINE_CLASS_PATH
  const AnnotatorParams* jni_params = Keep(EngineParams(1000, kUncompressed));
  const std::string name =
      "GetQueries through JVM and JNI vs direct, whole-process CPU, 1 KB, 1000 rules";
  benchmark::RegisterBenchmark((name + "/ours").c_str(), BM_GetQueriesThroughJni, jni_params, 1000)
      ->Unit(benchmark::kMicrosecond)
      ->MeasureProcessCPUTime();
  benchmark::RegisterBenchmark((name + "/peer").c_str(), BM_GetQueries, jni_params, 1000)
      ->Unit(benchmark::kMicrosecond)
      ->MeasureProcessCPUTime();
#endif
  return true;
}();

}  // namespace
