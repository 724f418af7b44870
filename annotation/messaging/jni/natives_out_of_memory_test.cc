// The natives when native memory runs out: std::bad_alloc never leaves a native (it would end
// the process); Java gets an OutOfMemoryError instead, and the native returns 0 or null. A
// program of its own, since it replaces operator new for the whole process, so that
// allocations fail on demand: from a size on (a long text's conversion), or the n-th one.
// What the recording JNIEnv allocates is the JVM's memory and never fails.
//
// Engines with the trained LSTM tagger and emoji model keep their graphs' weights in the
// tensor buffer pool and run compute contexts on it: their requests, construction and
// disposal run out of memory too, and the pool must end empty once no engine is alive. An
// engine built from files (model files, entity tables) that runs out of memory gives back
// every descriptor and mapping it took. The sweeps over requests and construction fail a
// deterministic subset of the allocations by default (see AllocationsToFail);
// LUMENTA_OOM_EVERY_ALLOCATION=1 fails every one (some 8,000 engines built and 1,000 requests:
// about twelve seconds in a release build, a minute under AddressSanitizer, several minutes
// under qemu). A death test builds an engine whose product is split over the GEMM worker
// threads in a process of its own, failing the allocations that make the workers.

#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "annotation/messaging/jni/pendrix_jni.h"
#include "annotation/messaging/jni/query-scorer_jni.h"
#include "annotation/messaging/jni/recording_jni_env.h"
#include "annotation/messaging/pendrix-params-portable-proto.pb.h"
#include "annotation/messaging/pendrix-protos.pb.h"
#include "annotation/messaging/query-rule-set-portable-proto.pb.h"
#include "annotation/zephyl/normalizer.h"
#include "annotation/zephyl/table-file-env.h"
#include "gtest/gtest.h"
#include "learning/tarvex/compute_mode.h"
#include "learning/tarvex/tarvex_util.h"
#include "learning/tarvex/tensor_buffer_pool.h"
#include "learning/tarvex/tensor_pack.h"
#include "tools/entity_tables/entity-table-writer.h"
#include "tools/tagger_model/random-tagger-model.h"
#include "util/testing/scratch_dir.h"

namespace {

// Allocations of at least this many bytes throw std::bad_alloc.
std::atomic<size_t> g_failing_size{~size_t{0}};
// When positive, counts allocations down; the one that takes it to 0 throws std::bad_alloc.
std::atomic<long> g_allocations_left{0};
// Whether an allocation failed by the count.
std::atomic<bool> g_counted_allocation_failed{false};

// While set, allocations are numbered as the count above numbers them, and the numbers of
// those that AllocationsToFail always fails (see AlwaysFailed) are recorded.
std::atomic<bool> g_finding_pool_allocations{false};
long g_allocation_number = 0;
constexpr int kMaxPoolAllocations = 1 << 14;
long g_pool_allocations[kMaxPoolAllocations];
int g_pool_allocation_count = 0;

// The process's open descriptors.
int DescriptorsOpen() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
  }
  return count;
}

// The process's mappings of files under dir.
int MappingsUnder(const std::string& dir) {
  int count = 0;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find(dir + "/") != std::string::npos) ++count;
  }
  return count;
}

// A function's code, as an address range (the program exports its symbols, so that dladdr1
// finds each function's size).
struct CodeRange {
  uintptr_t begin = 0, end = 0;

  bool Holds(void* frame) const {
    const uintptr_t pc = reinterpret_cast<uintptr_t>(frame);
    return pc > begin && pc <= end;
  }
};

CodeRange RangeOf(void* function) {
  CodeRange range;
  Dl_info info;
  void* symbol = nullptr;
  if (function != nullptr && dladdr1(function, &info, &symbol, RTLD_DL_SYMENT) != 0 &&
      symbol != nullptr) {
    range.begin = reinterpret_cast<uintptr_t>(info.dli_saddr);
    range.end = range.begin + static_cast<const ElfW(Sym)*>(symbol)->st_size;
  }
  return range;
}

// The tensor buffer pool's entry points, and the code that takes files and hands them to the
// objects that own them: opening and mapping table files and making their tables, and
// handing a model file's descriptor to the stream that parses it.
constexpr int kCodeToFail = 6;
CodeRange g_code_to_fail[kCodeToFail];
// The parse of a message within the above: a model file's thousands of allocations, each as
// likely to fail as its neighbours, while the stream it reads owns the file.
CodeRange g_message_parse;

void FindCodeToFail() {
  void* const functions[kCodeToFail] = {
      reinterpret_cast<void*>(&okalune::tarvex::TensorBufferPool::Allocate),
      reinterpret_cast<void*>(&okalune::tarvex::TensorBufferPool::Release),
      reinterpret_cast<void*>(&okalune::tarvex::TensorBufferPool::FreeUnused),
      dlsym(RTLD_DEFAULT,
            "_ZN13lumenta_vexil12TableFileEnv19NewRandomAccessFileERKNSt7__cxx1112basic_"
            "stringIcSt11char_traitsIcESaIcEEEPPN7leveldb16RandomAccessFileE"),
      dlsym(RTLD_DEFAULT,
            "_ZN13lumenta_vexil19ShardedLevelDbTable11FromOptionsERKNS_22EntityAnnotatorOptions"
            "EPN7leveldb3EnvE"),
      dlsym(RTLD_DEFAULT, "_ZN7okalune6tarvex9ModelFile5ParseEPN6google8protobuf11MessageLiteE"),
  };
  for (int i = 0; i < kCodeToFail; ++i) g_code_to_fail[i] = RangeOf(functions[i]);
  // Where protobuf's runtime parses from a stream (ParseFromCodedStream and
  // MergeFromCodedStream jump to it, leaving no frame of their own).
  g_message_parse = RangeOf(dlsym(RTLD_DEFAULT,
                                  "_ZN6google8protobuf11MessageLite13MergeFromImplEPNS0_2io16"
                                  "CodedInputStreamENS1_10ParseFlagsE"));
}

// Whether the allocation being made is one that AllocationsToFail always fails: one made
// within the code to fail (a frame of the stack lies in one of its functions) but not within
// the parse of a message.
bool AlwaysFailed() {
  void* frames[48];
  const int depth = backtrace(frames, 48);
  bool in_code = false;
  for (int i = 0; i < depth; ++i) {
    if (g_message_parse.Holds(frames[i])) return false;
    for (const CodeRange& code : g_code_to_fail) in_code |= code.Holds(frames[i]);
  }
  return in_code;
}

// The code of the Gemm operator's Compute, on the stack while its product runs (and while the
// GEMM entry makes its worker pool and workers for it). Found by its mangled name (the program
// exports its symbols; a virtual member's address cannot be taken as a plain pointer).
CodeRange g_gemm_operator_code;
// When positive, counts down the allocations made within it; the one that takes it to 0 throws
// std::bad_alloc.
std::atomic<long> g_gemm_allocations_left{0};

void FindGemmOperatorCode() {
  g_gemm_operator_code = RangeOf(
      dlsym(RTLD_DEFAULT,
            "_ZN7okalune6tarvex6GemmOp7ComputeERKSt6vectorIPNS0_13GenericTensorESaIS4_EEPS6_"));
}

// Whether the allocation being made comes from within the Gemm operator's Compute.
bool MadeWithinTheGemmOperator() {
  void* frames[32];
  const int depth = backtrace(frames, 32);
  for (int i = 0; i < depth; ++i) {
    if (g_gemm_operator_code.Holds(frames[i])) return true;
  }
  return false;
}

}  // namespace

// Not inlined: GCC takes a replaced operator delete that calls free, inlined, for a mismatch.
__attribute__((noinline)) void* operator new(size_t size) {
  if (!lumenta_vexil::testing_jni::RecordingJniEnv::InJvm()) {
    if (g_finding_pool_allocations.load()) {
      ++g_allocation_number;
      if (g_pool_allocation_count < kMaxPoolAllocations && AlwaysFailed()) {
        g_pool_allocations[g_pool_allocation_count++] = g_allocation_number;
      }
    }
    if (size >= g_failing_size.load()) throw std::bad_alloc();
    if (g_gemm_allocations_left.load() > 0 && MadeWithinTheGemmOperator() &&
        g_gemm_allocations_left.fetch_sub(1) == 1) {
      g_counted_allocation_failed = true;
      throw std::bad_alloc();
    }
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
// The nothrow forms (std::stable_sort's buffer) fail as the others do, and their memory comes
// from the same malloc (the sanitizers' own forms would otherwise see it freed by free).
__attribute__((noinline)) void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
__attribute__((noinline)) void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }

// Libraries the engine uses as they are lose what they had allocated when a std::bad_alloc
// passes through them: RE2, not written for exceptions; protobuf's runtime (RepeatedPtrField::Add,
// whose new element is lost when the array cannot grow, and the merging and growing of repeated
// and string fields); the code protoc generates (a copy constructor that fails halfway loses
// the fields it has copied); and LevelDB (leveldb::Table::Open loses the index block and the
// table's record made before the allocation that failed; the table file itself is the
// caller's, and closed). Those leaks are theirs; the leak checker (AddressSanitizer builds)
// reports only others.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libre2.so\n"
         "leak:libleveldb.so\n"
         "leak:libprotobuf-lite.so\n"
         "leak:google::protobuf::internal::RepeatedPtrFieldBase::Add\n"
         "leak:google::protobuf::RepeatedPtrField*::Add\n"
         "leak:.pb.cc\n";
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

// ---- Engines built from files: the committed trained models (tools/models), whose graphs
// keep their weights in the tensor buffer pool and whose requests run compute contexts on it,
// and entity tables that the test writes.

enum EngineFiles { kTagger = 1, kEmojiModel = 2, kEntityTables = 4 };

const struct NeuralEngine {
  const char* name;
  int models;
} kNeuralEngines[] = {
    {"the LSTM tagger", kTagger},
    {"the emoji model", kEmojiModel},
    {"the LSTM tagger and the emoji model", kTagger | kEmojiModel},
    {"the entity tables of one slice", kEntityTables},
};

// A text for each model, and a query of the rules below that the model's annotation fills.
const struct ModelText {
  int model;
  const char* text;
  const char* query;
} kModelTexts[] = {
    {kTagger, "is it raining in London", "weather in London"},  // "london" tagged a city
    {kEmojiModel, "I love you so much", "love"},                // the emotion "love"
};

// The directory of the entity tables' slice, written once by the test suite.
lumenta_test::ScratchDir* g_tables_dir = nullptr;

std::string TablesSlice() { return g_tables_dir->Path("places"); }

void WriteTablesSlice() {
  g_tables_dir = new lumenta_test::ScratchDir("natives-out-of-memory");
  ASSERT_EQ(mkdir(TablesSlice().c_str(), 0755), 0);
  const Normalizer normalizer;
  entity_tables::ShardedSliceWriter writer(false);
  const struct {
    const char* name;
    uint64_t key;
    int32_t collection_id;
  } kEntities[] = {{"London", 2, 0}, {"France", 4, 1}, {"Yen", 6, 3}};
  for (const auto& e : kEntities) {
    EntityName name;
    name.set_entity_key(e.key);
    name.set_prior(0.9f);
    writer.AddName(entity_tables::LookupName(normalizer, e.name), name);
    EntityInfo info;
    info.set_name(e.name);
    info.set_collection_id(e.collection_id);
    writer.AddEntity(e.key, info);
  }
  std::string error;
  ASSERT_TRUE(writer.Write(TablesSlice(), true, &error)) << error;
}

std::string NeuralEngineParams(int models) {
  AnnotatorParams params;
  const char* const kCollections[] = {"cities", "countries", "regions", "currencies", "languages"};
  for (uint32_t id = 0; id < 5; ++id) {
    CollectionConfig::Collection* collection =
        params.mutable_collection_config()->add_collections();
    collection->set_name(kCollections[id]);
    collection->set_entity_collection_id(id);
    collection->set_lstm_label_id(id + 1);
  }
  params.mutable_query_rule_set()->add_rules()->set_query("weather in $cities");
  QueryRule* gif = params.mutable_query_rule_set()->add_rules();
  gif->set_query("love");
  gif->set_type(QueryRule::GIF_QUERY);
  const std::string models_dir = LUMENTA_MODELS_DIR;
  if (models & kTagger) {
    params.mutable_lstm_params()->set_embeddings_file(models_dir + "/lstm-tagger.embeddings");
    params.mutable_lstm_params()->set_compute_graph_file(models_dir + "/lstm-tagger.graph");
  }
  if (models & kEmojiModel) {
    params.mutable_emotion_params()->set_model_file(models_dir + "/emoji.model");
  }
  if (models & kEntityTables) params.mutable_zephyl_params()->add_slices(TablesSlice());
  return params.SerializeAsString();
}

// What the process holds of files: its open descriptors, its mappings of the engines' files
// (model files and table files), and the mapped files that the tables' environment may still
// open.
struct HeldFiles {
  int descriptors = 0;
  int mappings = 0;
  int map_slots_left = 0;

  bool operator==(const HeldFiles& o) const {
    return descriptors == o.descriptors && mappings == o.mappings &&
           map_slots_left == o.map_slots_left;
  }
  friend std::ostream& operator<<(std::ostream& out, const HeldFiles& h) {
    return out << h.descriptors << " descriptors, " << h.mappings << " mappings, "
               << h.map_slots_left << " map slots left";
  }
};

HeldFiles Held() {
  HeldFiles held;
  held.descriptors = DescriptorsOpen();
  held.mappings = MappingsUnder(LUMENTA_MODELS_DIR) + MappingsUnder(g_tables_dir->path());
  held.map_slots_left = static_cast<TableFileEnv*>(DefaultTableFileEnv())->mapped_files_left();
  return held;
}

// The tensor buffer pool's bytes in use and pooled.
std::pair<size_t, size_t> PoolTotals() {
  size_t in_use, pooled;
  okalune::tarvex::TensorBufferPool::GetStats(&in_use, &pooled);
  return {in_use, pooled};
}

// The allocations to fail in turn, out of those that call makes when none fails (numbered from
// 1): all of them when LUMENTA_OOM_EVERY_ALLOCATION is set, else every stride-th and every one
// made within the tensor buffer pool or while files are taken (see AlwaysFailed). Each failing
// allocation costs a new engine (and requests), thousands in all: the subset keeps the sweeps to
// seconds under AddressSanitizer and qemu, where one request takes tens of milliseconds. A call
// makes the same allocations each time it runs on a new engine.
std::vector<long> AllocationsToFail(long stride, const std::function<void()>& call) {
  FindCodeToFail();
  for (const CodeRange& code : g_code_to_fail) {
    EXPECT_NE(code.begin, 0u) << "a function of the code to fail has no symbol";
  }
  EXPECT_NE(g_message_parse.begin, 0u) << "MessageLite::MergeFromImpl has no symbol";
  g_allocation_number = 0;
  g_pool_allocation_count = 0;
  g_finding_pool_allocations = true;
  call();
  g_finding_pool_allocations = false;
  const bool every = getenv("LUMENTA_OOM_EVERY_ALLOCATION") != nullptr;
  std::vector<long> failing;
  int pool = 0;
  for (long n = 1; n <= g_allocation_number; ++n) {
    const bool in_pool = pool < g_pool_allocation_count && g_pool_allocations[pool] == n;
    if (in_pool) ++pool;
    if (every || in_pool || n % stride == 1) failing.push_back(n);
  }
  return failing;
}

// The allocations that call makes when none fails.
long CountAllocations(const std::function<void()>& call) {
  g_allocation_number = 0;
  g_finding_pool_allocations = true;
  call();
  g_finding_pool_allocations = false;
  return g_allocation_number;
}

// Calls call with allocation number `failing` failing; true when it was reached.
template <typename Call>
bool CallFailingAt(long failing, Call call) {
  g_counted_allocation_failed = false;
  g_allocations_left = failing;
  call();
  g_allocations_left = 0;
  return g_counted_allocation_failed;
}

// What a native did with one allocation failing: a result with no exception, or no result
// with an OutOfMemoryError; the process lived.
void ExpectResultOrOutOfMemoryError(const RecordingJniEnv& jni, bool result,
                                    const std::string& what) {
  EXPECT_EQ(jni.pending_exception(), result ? "" : "java/lang/OutOfMemoryError") << what;
}

class NeuralNativesOutOfMemory : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { WriteTablesSlice(); }
  static void TearDownTestSuite() {
    delete g_tables_dir;
    g_tables_dir = nullptr;
  }
  void SetUp() override { ASSERT_EQ(PoolTotals(), std::make_pair(size_t{0}, size_t{0})); }

  // A new engine of the given models, made with no allocation failing.
  static jlong NewEngine(int models) {
    RecordingJniEnv jni;
    return Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeNew(
        jni.env(), nullptr, jni.NewArray(NeuralEngineParams(models)));
  }
  static void Dispose(jlong engine) {
    RecordingJniEnv jni;
    Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeDispose(jni.env(), nullptr,
                                                                          engine);
  }
  // engine's answer to text, or null (with the exception left pending in *jni).
  static jbyteArray Ask(RecordingJniEnv* jni, jlong engine, jstring text) {
    return Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeGetQueries(
        jni->env(), nullptr, engine, text);
  }
};

// The first request of a new engine (which also makes what the engine keeps for later ones),
// with its allocations failing in turn (see AllocationsToFail), each time on a new engine:
// the native answers or throws OutOfMemoryError, the buffers of the request's compute contexts
// all go back to the pool, the engine then answers in full, and once it is disposed of the
// pool is empty. Both models run on every request; each model's text is asked.
TEST_F(NeuralNativesOutOfMemory, RequestsAnswerOrThrowAndGiveThePoolBack) {
  for (const NeuralEngine& e : kNeuralEngines) {
    SCOPED_TRACE(e.name);
    for (const ModelText& m : kModelTexts) {
      if ((e.models & m.model) == 0) continue;
      SCOPED_TRACE(m.text);
      // Asks a new engine m.text with allocation `failing` failing (0: none, finding the
      // allocations to fail instead), then once more with none failing.
      auto ask = [&](long failing) {
        const jlong engine = NewEngine(e.models);
        EXPECT_NE(engine, 0);
        const std::pair<size_t, size_t> weights = PoolTotals();
        if (e.models & kTagger) {
          EXPECT_GT(weights.first, 0u) << "the tagger's weights are pooled";
        }
        std::vector<long> to_fail;
        {
          RecordingJniEnv jni;
          jstring text = jni.NewString(m.text);
          bool result = false;
          std::function<void()> call = [&] { result = Ask(&jni, engine, text) != nullptr; };
          if (failing == 0) {
            to_fail = AllocationsToFail(16, call);
            EXPECT_TRUE(result);
          } else {
            CallFailingAt(failing, call);
            ExpectResultOrOutOfMemoryError(jni, result, "allocation " + std::to_string(failing));
          }
        }
        EXPECT_EQ(PoolTotals(), weights) << "allocation " << failing << " failing";
        RecordingJniEnv jni;
        GetQueriesResponse response;
        EXPECT_TRUE(response.ParseFromString(
            RecordingJniEnv::BytesOf(Ask(&jni, engine, jni.NewString(m.text)))));
        std::vector<std::string> queries;
        for (const auto& q : response.scored_queries()) queries.push_back(q.query());
        EXPECT_NE(std::find(queries.begin(), queries.end(), m.query), queries.end())
            << "allocation " << failing << " failing: no \"" << m.query << "\"";
        Dispose(engine);
        EXPECT_EQ(PoolTotals(), std::make_pair(size_t{0}, size_t{0}))
            << "allocation " << failing << " failing";
        return to_fail;
      };
      const std::vector<long> failing = ask(0);
      EXPECT_GT(failing.size(), 10u) << "a request allocates";
      for (long n : failing) {
        ask(n);
        if (HasFailure()) return;
      }
    }
  }
}

// Building an engine with its allocations failing in turn (see AllocationsToFail): wherever it
// fails (reading the model files, building the graphs, taking their weights' buffers, or the
// pool's own records of them, opening and mapping the table files), nativeNew gives an engine
// or throws OutOfMemoryError, and what a half-built engine took goes back: the pool's buffers,
// and every descriptor, mapping and map slot of the tables' environment.
TEST_F(NeuralNativesOutOfMemory, BuildingAnswersOrThrowsAndGivesBackWhatItTook) {
  for (const NeuralEngine& e : kNeuralEngines) {
    SCOPED_TRACE(e.name);
    const std::string params = NeuralEngineParams(e.models);
    // engine made by nativeNew from params, with allocation `failing` failing (0: none).
    jlong engine = 0;
    auto build = [&](long failing) {
      RecordingJniEnv jni;
      jbyteArray bytes = jni.NewArray(params);
      std::function<void()> call = [&] {
        engine = Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeNew(jni.env(),
                                                                                   nullptr, bytes);
      };
      std::vector<long> to_fail;
      if (failing == 0) {
        to_fail = AllocationsToFail(8, call);
      } else {
        CallFailingAt(failing, call);
        ExpectResultOrOutOfMemoryError(jni, engine != 0, "allocation " + std::to_string(failing));
      }
      return to_fail;
    };
    const HeldFiles before = Held();
    const std::vector<long> failing = build(0);
    ASSERT_NE(engine, 0);
    if (e.models & kEntityTables) {
      EXPECT_EQ(Held().map_slots_left, before.map_slots_left - 2) << "the tables are mapped";
    }
    Dispose(engine);
    EXPECT_EQ(Held(), before);
    EXPECT_GT(failing.size(), 20u) << "building an engine allocates";
    EXPECT_GT(g_pool_allocation_count, 0) << "some allocations are always failed";
    for (long n : failing) {
      build(n);
      if (engine != 0) Dispose(engine);
      ASSERT_EQ(PoolTotals(), std::make_pair(size_t{0}, size_t{0}))
          << "allocation " << n << " failing";
      EXPECT_EQ(Held(), before) << "allocation " << n << " failing";
      if (HasFailure()) return;
    }
  }
}

// A model file parsed with each of its allocations failing in turn (the stream that takes the
// descriptor, the stream's buffer, the message's fields): the parse throws std::bad_alloc or
// gives the message, and the file is closed either way once the ModelFile is gone.
TEST(ModelFileOutOfMemory, EveryFailedParseClosesTheFile) {
  lumenta_test::ScratchDir dir("model-file-out-of-memory");
  const std::string path = dir.Path("graph");
  okalune::tarvex::ComputeGraphProto graph;
  graph.add_input("x");
  graph.add_output("y");
  okalune::tarvex::OperatorProto* op = graph.add_ops();
  op->set_type("Copy");
  op->add_input("x");
  op->add_output("y");
  {
    std::ofstream out(path, std::ios::binary);
    ASSERT_TRUE(graph.SerializeToOstream(&out));
  }
  long failing = 1;
  for (;; ++failing) {
    const int before = DescriptorsOpen();
    okalune::tarvex::ComputeGraphProto read;
    bool parsed = false;
    const bool failed = CallFailingAt(failing, [&] {
      okalune::tarvex::ModelFile file(path);
      ASSERT_EQ(file.problem(), "");
      try {
        parsed = file.Parse(&read);
      } catch (const std::bad_alloc&) {
      }
    });
    EXPECT_EQ(DescriptorsOpen(), before) << "allocation " << failing << " failing";
    if (!failed) {
      EXPECT_TRUE(parsed);
      EXPECT_EQ(read.ops_size(), 1);
      break;
    }
  }
  EXPECT_GT(failing, 2) << "parsing allocates";
}

// A tensor pack read with each allocation failing in turn (the records of its tensors, their
// names): the reader throws std::bad_alloc or is made, and the file is unmapped and closed
// either way once the reader is gone.
TEST(TensorPackOutOfMemory, EveryFailedReadGivesTheFileBack) {
  lumenta_test::ScratchDir dir("tensor-pack-out-of-memory");
  const std::string path = dir.Path("weights.pack");
  {
    okalune::tarvex::TensorPackWriter writer(path);
    okalune::tarvex::TensorStorage<float> tensor(1, 2, 2, 1);
    for (int i = 0; i < tensor.count(); ++i) tensor.data()[i] = static_cast<float>(i);
    writer.AddTensor("a tensor named at length", tensor);
    writer.AddTensor("another tensor named at length", tensor);
    writer.Write();
  }
  long failing = 1;
  for (;; ++failing) {
    const int descriptors = DescriptorsOpen();
    size_t tensors = 0;
    const bool failed = CallFailingAt(failing, [&] {
      try {
        okalune::tarvex::TensorPackReader reader(path);
        tensors = reader.GetNames().size();
      } catch (const std::bad_alloc&) {
      }
    });
    EXPECT_EQ(DescriptorsOpen(), descriptors) << "allocation " << failing << " failing";
    EXPECT_EQ(MappingsUnder(dir.path()), 0) << "allocation " << failing << " failing";
    if (!failed) {
      EXPECT_EQ(tensors, 2u);
      break;
    }
  }
  EXPECT_GT(failing, 3) << "reading a pack allocates";
}

// Disposing of an engine (after a request, so that what requests leave is disposed of too)
// allocates nothing: it cannot run out of memory halfway, and the pool is empty afterwards.
TEST_F(NeuralNativesOutOfMemory, DisposingAllocatesNothingAndEmptiesThePool) {
  for (const NeuralEngine& e : kNeuralEngines) {
    SCOPED_TRACE(e.name);
    const jlong engine = NewEngine(e.models);
    ASSERT_NE(engine, 0);
    {
      RecordingJniEnv jni;
      ASSERT_NE(Ask(&jni, engine, jni.NewString(kModelTexts[0].text)), nullptr);
    }
    EXPECT_EQ(CountAllocations([&] { Dispose(engine); }), 0);
    EXPECT_EQ(PoolTotals(), std::make_pair(size_t{0}, size_t{0}));
  }
}

// ---- The GEMM entry's worker threads, made by the first split product of the process.

// In a process of its own (the death test's): an engine whose tagger's fully connected layer
// goes from 16 cells to 8,192 labels, a product of 131,072 multiply-adds that the build trial
// splits over the GEMM worker threads, built again and again with the first, then the second,
// ... allocation made within the Gemm operator failing (the worker pool, its list, a worker's
// record), until a build needs no more. Each build gives an engine or throws
// OutOfMemoryError, and the build after the last finishes. Ends the process with status 0 when
// all held; a build that never finishes is ended by an alarm.
void BuildWithGemmAllocationsFailing() {
  alarm(120);
  okalune::tarvex::g_num_threads_override.store(2);
  FindGemmOperatorCode();
  if (g_gemm_operator_code.begin == 0) {
    fprintf(stderr, "GemmOp::Compute has no symbol\n");
    exit(1);
  }
  lumenta_tools::TaggerShape shape;
  shape.embedding_depth = 16;
  shape.cells = 16;
  shape.labels = 8192;
  const std::string dir = ::testing::TempDir();
  const std::string embeddings = dir + "/gemm-workers-tagger.embeddings";
  const std::string graph = dir + "/gemm-workers-tagger.graph";
  if (!lumenta_tools::WriteTaggerModel(lumenta_tools::RandomTaggerModel(shape, 41), embeddings,
                                       graph)) {
    fprintf(stderr, "cannot write the tagger model in %s\n", dir.c_str());
    exit(1);
  }
  AnnotatorParams params;
  params.mutable_lstm_params()->set_embeddings_file(embeddings);
  params.mutable_lstm_params()->set_compute_graph_file(graph);
  params.mutable_query_rule_set()->add_rules()->set_query("weather");
  const std::string bytes = params.SerializeAsString();
  int failed_builds = 0;
  for (long failing = 1;; ++failing) {
    RecordingJniEnv jni;
    jbyteArray array = jni.NewArray(bytes);
    g_counted_allocation_failed = false;
    g_gemm_allocations_left = failing;
    const jlong engine = Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeNew(
        jni.env(), nullptr, array);
    g_gemm_allocations_left = 0;
    const bool failed = g_counted_allocation_failed;
    if (jni.pending_exception() != (engine != 0 ? "" : "java/lang/OutOfMemoryError")) {
      fprintf(stderr, "allocation %ld failing: engine %s, exception \"%s\"\n", failing,
              engine != 0 ? "made" : "not made", jni.pending_exception().c_str());
      exit(1);
    }
    if (engine != 0) {
      Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeDispose(jni.env(), nullptr,
                                                                            engine);
    }
    if (!failed) {
      if (engine == 0) {
        fprintf(stderr, "no engine with no allocation failing\n");
        exit(1);
      }
      break;
    }
    ++failed_builds;
  }
  // The pool and a worker's record at least are allocations made within the operator.
  if (failed_builds < 2) {
    fprintf(stderr, "only %d allocations within the Gemm operator\n", failed_builds);
    exit(1);
  }
  exit(0);
}

TEST(GemmWorkersOutOfMemoryDeathTest, EveryBuildFinishesWhenTheWorkersCannotBeMade) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(BuildWithGemmAllocationsFailing(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace messaging
}  // namespace lumenta_vexil
