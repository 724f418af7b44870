// An engine with real entity tables, configured by fuzzed AnnotatorParams and driven through
// the natives by fuzzed requests: the entity configuration (collections, minimum score,
// compact tables) and the entity stage of a request, as nativeNew, nativeGetQueries and
// nativeGetQueriesFromSpans receive them.
//
// Input: a 2-byte little-endian length n, n bytes of AnnotatorParams, then the request bytes
// (a GetQueriesFromSpansRequest, and up to their first NUL the text of a GetQueries call).
// The tables are written once at start-up. What the engine refuses by design (another slice
// path, an unknown regular-expression type, LSTM or emotion parameters and LSTM boosts, a
// collection id too large to index) ends the process, so the configuration keeps the
// fuzzed fields apart from those: the slice is always the one written here, and collection
// ids are taken modulo a small count.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <string>

#include "annotation/messaging/jni/pendrix_jni.h"
#include "annotation/messaging/jni/recording_jni_env.h"
#include "annotation/messaging/pendrix-params-portable-proto.pb.h"
#include "fuzz/engine_natives_fuzz_support.h"
#include "fuzz/entity_tables_fuzz_support.h"
#include "util/testing/scratch_dir.h"

namespace {

using lumenta_vexil::messaging::AnnotatorParams;
using lumenta_vexil::messaging::CollectionConfig;
using lumenta_vexil::messaging::ZephylAnnotatorParams;

constexpr uint32_t kCollections = 8;

// Overlapping, multi-word and accented names, and a collection id no collection names.
constexpr lumenta_fuzz::TableEntity kEntities[] = {
    {2, 0, 0.9f, {"Lisbon", "Lisboa", nullptr}},   {4, 1, 0.8f, {"Portugal", nullptr, nullptr}},
    {6, 0, 0.7f, {"São Paulo", "Sampa", nullptr}}, {8, 1, 0.6f, {"Brazil", "Brasil", nullptr}},
    {10, 0, 0.5f, {"New York", "NYC", nullptr}},   {12, 2, 0.4f, {"York", nullptr, nullptr}},
    {14, 3, 0.3f, {"Yen", nullptr, nullptr}},      {16, 7, 0.2f, {"UA", "it's", nullptr}},
};

struct Tables {
  lumenta_test::ScratchDir dir{"entity_engine_fuzzer"};
  std::string slice = dir.Path("slice");
  std::string mini = dir.Path("mini");
};

// The tables, written on first use and removed at exit.
const Tables& GetTables() {
  static const Tables tables;
  static const bool written =
      (lumenta_fuzz::WriteEntityTables(kEntities, tables.slice, tables.mini), true);
  (void)written;
  return tables;
}

// The fuzzed configuration made one the engine builds: the fuzzed scorer parameters, rules
// (after rules that fill every collection), collections and entity options, over the tables
// written here.
AnnotatorParams Buildable(const AnnotatorParams& fuzzed) {
  AnnotatorParams params = lumenta_fuzz::FlightEngineParams();
  for (const char* query : {"weather in $cities", "flights to $countries", "$regions trip",
                            "$currencies exchange rate", "$unnamed things"}) {
    params.mutable_query_rule_set()->add_rules()->set_query(query);
  }
  params.mutable_query_rule_set()->MergeFrom(fuzzed.query_rule_set());
  if (fuzzed.has_query_scorer_params()) {
    *params.mutable_query_scorer_params() = fuzzed.query_scorer_params();
  }

  CollectionConfig* config = params.mutable_collection_config();
  const char* const kNames[] = {"cities", "countries", "regions", "currencies"};
  for (uint32_t id = 0; id < 4; ++id) {
    CollectionConfig::Collection* collection = config->add_collections();
    collection->set_name(kNames[id]);
    collection->set_entity_collection_id(id);
  }
  // Later collections win over these for the same id.
  for (const CollectionConfig::Collection& fuzzed_collection :
       fuzzed.collection_config().collections()) {
    CollectionConfig::Collection* collection = config->add_collections();
    *collection = fuzzed_collection;
    collection->set_entity_collection_id(fuzzed_collection.entity_collection_id() % kCollections);
  }

  // Without the regular-expression annotators, the entity annotator is the only one.
  if (!fuzzed.regexp_annotators().empty() &&
      fuzzed.regexp_annotators(0) != AnnotatorParams::FLIGHT_NUMBER) {
    params.clear_regexp_annotators();
  }

  const ZephylAnnotatorParams& zephyl = fuzzed.zephyl_params();
  ZephylAnnotatorParams* entity = params.mutable_zephyl_params();
  if (zephyl.has_min_score()) entity->set_min_score(zephyl.min_score());
  if (zephyl.has_nested_score_margin()) {
    entity->set_nested_score_margin(zephyl.nested_score_margin());
  }
  entity->set_use_compact_tables(zephyl.use_compact_tables());
  const Tables& tables = GetTables();
  entity->add_slices(zephyl.use_compact_tables() ? tables.mini : tables.slice);
  return params;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t params_size = std::min<size_t>(data[0] | (data[1] << 8), size - 2);
  const std::string params_bytes(reinterpret_cast<const char*>(data + 2), params_size);
  const std::string request(reinterpret_cast<const char*>(data + 2 + params_size),
                            size - 2 - params_size);

  AnnotatorParams fuzzed;
  if (!fuzzed.ParseFromString(params_bytes)) return 0;
  lumenta_vexil::testing_jni::RecordingJniEnv jni;
  const jlong engine = Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeNew(
      jni.env(), nullptr, jni.NewArray(Buildable(fuzzed).SerializeAsString()));
  if (engine == 0) abort();  // a valid message always gives an engine
  Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeGetQueries(
      jni.env(), nullptr, engine, jni.NewString(request.substr(0, request.find('\0'))));
  Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeGetQueriesFromSpans(
      jni.env(), nullptr, engine, jni.NewArray(request));
  Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeDispose(jni.env(), nullptr, engine);
  return 0;
}
