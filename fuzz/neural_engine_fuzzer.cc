// Chat text through engines with every annotator configured, as nativeGetQueries and
// nativeGetQueriesFromSpans receive it: the flight-number annotator, entity tables, the LSTM
// tagger (merged with the entity annotations through the three boosts in one engine, alone in
// the other) and the emotion annotator, over rules with placeholders of every collection and
// GIF rules of every category. The models are small ones with made-up weights, large enough
// that their labels and categories change from text to text, written at start-up with the
// entity tables.
//
// Input: the request bytes (a GetQueriesFromSpansRequest, and up to their first NUL the text
// of a GetQueries call), at most 2 KB.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>

#include "annotation/messaging/jni/pendrix_jni.h"
#include "annotation/messaging/jni/recording_jni_env.h"
#include "annotation/messaging/pendrix-params-portable-proto.pb.h"
#include "fuzz/engine_natives_fuzz_support.h"
#include "fuzz/entity_tables_fuzz_support.h"
#include "tools/tagger_model/random-tagger-model.h"
#include "util/testing/scratch_dir.h"

namespace {

using lumenta_vexil::messaging::AnnotatorParams;
using lumenta_vexil::messaging::CollectionConfig;
using lumenta_vexil::messaging::QueryRule;

const char* const kCollections[] = {"cities", "countries", "currencies", "actors"};

// Overlapping and multi-word names; "actors" is one of the person collections.
constexpr lumenta_fuzz::TableEntity kEntities[] = {
    {2, 0, 0.9f, {"Lisbon"}}, {4, 1, 0.8f, {"Portugal"}}, {6, 0, 0.7f, {"New York"}},
    {8, 0, 0.4f, {"York"}},   {10, 2, 0.6f, {"Yen"}},     {12, 3, 0.5f, {"Tom Hanks"}},
    {14, 3, 0.3f, {"Hanks"}}, {16, 1, 0.2f, {"Paris"}},
};

// The files the engines read, written once.
struct Files {
  lumenta_test::ScratchDir dir{"neural_engine_fuzzer"};
  std::string slice = dir.Path("slice");
  std::string tagger_embeddings = dir.Path("tagger.embeddings");
  std::string tagger_graph = dir.Path("tagger.graph");
  std::string emoji_model = dir.Path("emoji.model");
};

void WriteFiles(const Files& files) {
  lumenta_fuzz::WriteEntityTables(kEntities, files.slice, "");

  lumenta_tools::TaggerShape tagger;
  tagger.embedding_depth = 6;
  tagger.cells = 12;
  tagger.labels = 5;
  lumenta_tools::EmojiModelShape emoji;
  emoji.embedding_depth = 6;
  emoji.cells = 12;
  emoji.gif_threshold = 0.1f;
  const std::string emoji_bytes =
      lumenta_tools::RandomEmojiModel(emoji, 2, 2.0f).SerializeAsString();
  FILE* out = fopen(files.emoji_model.c_str(), "wb");
  if (!lumenta_tools::WriteTaggerModel(lumenta_tools::RandomTaggerModel(tagger, 1, 2.0f),
                                       files.tagger_embeddings, files.tagger_graph) ||
      out == nullptr ||
      fwrite(emoji_bytes.data(), 1, emoji_bytes.size(), out) != emoji_bytes.size() ||
      fclose(out) != 0) {
    fprintf(stderr, "cannot write the model files in %s\n", files.dir.path().c_str());
    abort();
  }
}

const Files& GetFiles() {
  static const Files files;
  static const bool written = (WriteFiles(files), true);
  (void)written;
  return files;
}

// All annotators; with entity tables the LSTM annotations boost the entity ones, without them
// the LSTM annotations are the entity stage.
AnnotatorParams NeuralEngineParams(bool entity_tables) {
  const Files& files = GetFiles();
  AnnotatorParams params = lumenta_fuzz::FlightEngineParams();
  for (int id = 0; id < 4; ++id) {
    CollectionConfig::Collection* c = params.mutable_collection_config()->add_collections();
    c->set_name(kCollections[id]);
    c->set_entity_collection_id(id);
    c->set_lstm_label_id(id + 1);
    params.mutable_query_rule_set()->add_rules()->set_query(std::string("about $") +
                                                            kCollections[id]);
  }
  for (const std::string& category : lumenta_tools::EmojiModelShape().gif_categories) {
    QueryRule* rule = params.mutable_query_rule_set()->add_rules();
    rule->set_query(category);
    rule->set_type(QueryRule::GIF_QUERY);
  }
  params.mutable_lstm_params()->set_embeddings_file(files.tagger_embeddings);
  params.mutable_lstm_params()->set_compute_graph_file(files.tagger_graph);
  params.mutable_lstm_params()->set_score_threshold(0.1f);
  params.mutable_emotion_params()->set_model_file(files.emoji_model);
  params.mutable_emotion_params()->set_score_threshold(0.1f);
  if (entity_tables) {
    auto* zephyl = params.mutable_zephyl_params();
    zephyl->add_slices(files.slice);
    zephyl->set_min_score(0.3f);
    zephyl->set_lstm_boost_score(0.2f);
    zephyl->set_lstm_overlap_boost_score(0.3f);
    zephyl->set_lstm_exact_match_boost_score(0.4f);
    zephyl->set_nested_score_margin(0.1f);
  }
  return params;
}

jlong NewEngine(bool entity_tables) {
  lumenta_vexil::testing_jni::RecordingJniEnv jni;
  const jlong engine = Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeNew(
      jni.env(), nullptr, jni.NewArray(NeuralEngineParams(entity_tables).SerializeAsString()));
  if (engine == 0) abort();
  return engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const jlong engines[] = {NewEngine(true), NewEngine(false)};
  const std::string request(reinterpret_cast<const char*>(data), std::min<size_t>(size, 2048));
  for (jlong engine : engines) {
    lumenta_vexil::testing_jni::RecordingJniEnv jni;
    Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeGetQueries(
        jni.env(), nullptr, engine, jni.NewString(request.substr(0, request.find('\0'))));
    Java_com_vorlan_android_libraries_vexil_pendrix_Pendrix_nativeGetQueriesFromSpans(
        jni.env(), nullptr, engine, jni.NewArray(request));
  }
  return 0;
}
