// The engine's request path with its neural annotators: an engine with the flight-number
// annotator, the example's entity tables (places and things), 1,000 generated query rules
// (GIF rules among them), the LSTM tagger merged with the entity annotations (the three LSTM
// boosts set) and the emotion annotator, answering a 200-byte chat line.
//
//   GetQueries, 200 B chat line, all annotators vs without the neural ones: the same engine
//       with and without lstm_params, the boosts and emotion_params. No goal: it shows what
//       the two models add to a request.
//   ... share of the request: the LSTM annotator alone (LstmAnnotator::Annotate), the emotion
//       annotator alone (EmotionAnnotator::Annotate) and the engine without the neural
//       annotators (entity tables, regular expressions, URL filter, scorer), each on the same
//       line, against the whole request with all annotators: the ratio is the stage's share.
//
// The models are the committed trained ones (tools/models/) when the build finds them, else
// models of the same shape with made-up weights (tools/tagger_model/): a byte-level LSTM
// tagger (embeddings of 32 values, 128 cells, 6 labels) and an emoji model (embeddings of 32
// values, a 128-cell LSTM text encoder, six GIF categories and six emojis).

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "annotation/messaging/emotion-annotator.h"
#include "annotation/messaging/lstm-annotator.h"
#include "annotation/messaging/pendrix.h"
#include "benchmark/benchmark.h"
#include "tools/tagger_model/random-tagger-model.h"
#include "util/testing/scratch_dir.h"

namespace {

using lumenta_vexil::messaging::AnnotatorParams;
using lumenta_vexil::messaging::CollectionConfig;
using lumenta_vexil::messaging::EmotionAnnotator;
using lumenta_vexil::messaging::GetQueriesRequest;
using lumenta_vexil::messaging::LstmAnnotator;
using lumenta_vexil::messaging::Pendrix;
using lumenta_vexil::messaging::QueryRule;

const char* const kSlices[] = {"places", "things"};
const char* const kCollections[] = {"cities", "countries", "regions", "currencies", "languages"};
const char* const kGifCategories[] = {"happy", "sad", "angry", "love", "thanks", "laugh"};

// The model files: the committed trained ones, or made-up ones written once per run.
struct ModelFiles {
  std::string tagger_embeddings, tagger_graph, emoji_model;
};

const ModelFiles& Models() {
  static const ModelFiles* const files = [] {
    auto* made = new ModelFiles;
#ifdef LUMENTA_TRAINED_MODELS
    made->tagger_embeddings = LUMENTA_TRAINED_MODELS "/lstm-tagger.embeddings";
    made->tagger_graph = LUMENTA_TRAINED_MODELS "/lstm-tagger.graph";
    made->emoji_model = LUMENTA_TRAINED_MODELS "/emoji.model";
#else
    static const lumenta_test::ScratchDir* const dir =
        new lumenta_test::ScratchDir("neural_engine_bench");
    made->tagger_embeddings = dir->Path("lstm-tagger.embeddings");
    made->tagger_graph = dir->Path("lstm-tagger.graph");
    made->emoji_model = dir->Path("emoji.model");
    if (!lumenta_tools::WriteTaggerModel(lumenta_tools::RandomTaggerModel({}, 20261214),
                                         made->tagger_embeddings, made->tagger_graph)) {
      abort();
    }
    const std::string emoji = lumenta_tools::RandomEmojiModel({}, 20261215).SerializeAsString();
    FILE* out = fopen(made->emoji_model.c_str(), "wb");
    if (out == nullptr || fwrite(emoji.data(), 1, emoji.size(), out) != emoji.size() ||
        fclose(out) != 0) {
      abort();
    }
#endif
    return made;
  }();
  return *files;
}

// A small linear congruential generator: the same rules in every run.
struct Random {
  unsigned seed = 12345;
  int operator()(int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) % 32768) % n;
  }
};

AnnotatorParams EngineParams(bool neural) {
  AnnotatorParams params;
  params.add_regexp_annotators(AnnotatorParams::FLIGHT_NUMBER);
  for (const char* slice : kSlices) {
    params.mutable_zephyl_params()->add_slices(std::string(LUMENTA_EXAMPLE_ENTITIES) + "/" + slice);
  }
  for (int id = 0; id < 5; ++id) {
    CollectionConfig::Collection* c = params.mutable_collection_config()->add_collections();
    c->set_name(kCollections[id]);
    c->set_entity_collection_id(id);
    c->set_lstm_label_id(id + 1);
  }
  // 1,000 rules: phrases of common and rare words, entity and flight-number placeholders,
  // one GIF rule per category.
  static const char* const kWords[] = {"weather", "flight", "dinner",  "hotel",  "train",
                                       "museum",  "beach",  "tickets", "coffee", "rain"};
  Random next;
  for (int i = 0; i < 1000; ++i) {
    QueryRule* rule = params.mutable_query_rule_set()->add_rules();
    const std::string word = next(5) == 0 ? kWords[next(10)] : "w" + std::to_string(next(4000));
    if (i < 6) {
      rule->set_query(kGifCategories[i]);
      rule->set_type(QueryRule::GIF_QUERY);
    } else if (i % 50 == 0) {
      rule->set_query("$flight_number status " + std::to_string(i));
    } else if (i % 10 == 0) {
      rule->set_query(word + " in $" + kCollections[i % 5] + " " + std::to_string(i));
    } else {
      rule->set_query(word + " near me " + std::to_string(i));
    }
    rule->add_triggering_phrases()->set_phrase(word);
  }
  if (neural) {
    params.mutable_lstm_params()->set_embeddings_file(Models().tagger_embeddings);
    params.mutable_lstm_params()->set_compute_graph_file(Models().tagger_graph);
    params.mutable_zephyl_params()->set_lstm_boost_score(0.1f);
    params.mutable_zephyl_params()->set_lstm_overlap_boost_score(0.2f);
    params.mutable_zephyl_params()->set_lstm_exact_match_boost_score(0.3f);
    params.mutable_emotion_params()->set_model_file(Models().emoji_model);
  }
  return params;
}

// 200 bytes of chat: places, a currency, a language, a flight number, feelings.
std::string ChatLine() {
  std::string line =
      "So happy!! UA123 lands in Lisbon at 7, then the train to Porto. Thanks for the 50 "
      "euros, I owe you dinner. Do they speak Spanish in Brazil or Portuguese? Love you, "
      "see you in Paris soon";
  line.resize(200, ' ');
  return line;
}

void BM_GetQueries(benchmark::State& state, bool neural) {
  Pendrix engine(EngineParams(neural));
  GetQueriesRequest request;
  request.set_text(ChatLine());
  for (auto _ : state) benchmark::DoNotOptimize(engine.GetQueries(request));
}

void BM_LstmAnnotator(benchmark::State& state) {
  const AnnotatorParams params = EngineParams(true);
  LstmAnnotator annotator(params.lstm_params(), params.collection_config());
  const std::string line = ChatLine();
  for (auto _ : state) benchmark::DoNotOptimize(annotator.Annotate(line));
}

void BM_EmotionAnnotator(benchmark::State& state) {
  EmotionAnnotator annotator(EngineParams(true).emotion_params());
  const std::string line = ChatLine();
  for (auto _ : state) benchmark::DoNotOptimize(annotator.Annotate(line));
}

const bool registered = [] {
  const std::string line = "GetQueries, 200 B chat line, ";
  benchmark::RegisterBenchmark((line + "all annotators vs without the neural ones/ours").c_str(),
                               BM_GetQueries, true);
  benchmark::RegisterBenchmark((line + "all annotators vs without the neural ones/peer").c_str(),
                               BM_GetQueries, false);
  const std::string share = " share of the request";
  benchmark::RegisterBenchmark((line + "LstmAnnotator::Annotate" + share + "/ours").c_str(),
                               BM_LstmAnnotator);
  benchmark::RegisterBenchmark((line + "LstmAnnotator::Annotate" + share + "/peer").c_str(),
                               BM_GetQueries, true);
  benchmark::RegisterBenchmark((line + "EmotionAnnotator::Annotate" + share + "/ours").c_str(),
                               BM_EmotionAnnotator);
  benchmark::RegisterBenchmark((line + "EmotionAnnotator::Annotate" + share + "/peer").c_str(),
                               BM_GetQueries, true);
  benchmark::RegisterBenchmark(
      (line + "engine without the neural annotators" + share + "/ours").c_str(), BM_GetQueries,
      false);
  benchmark::RegisterBenchmark(
      (line + "engine without the neural annotators" + share + "/peer").c_str(), BM_GetQueries,
      true);
  return true;
}();

}  // namespace
