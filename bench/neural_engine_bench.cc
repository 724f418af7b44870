// The engine's request path with its neural annotators: an engine with the flight-number
// annotator, the example's entity tables (places and things), 1,000 generated query rules
// (GIF rules among them), the LSTM tagger merged with the entity annotations (the three LSTM
// boosts set) and the emotion annotator, answering a chat line of 200 B and of 1 KB.
//
//   GetQueries, <size> chat line, all annotators vs without the neural ones: the same engine
//       with and without lstm_params, the boosts and emotion_params. It shows what the two
//       models add to a request.
//   ... all annotators vs the LSTM steps' weight read: the floor of the models' work measured
//       in this program: reading, once per LSTM step the request runs, a buffer the size of
//       that step's float gate weights (4N x (F+N)) with plain AVX2 loads from the cache that
//       holds it. The steps and their shapes are counted on a real request (see CountSteps).
//   ... all annotators vs the LSTM steps' multiply-add floor: the same steps' multiply-adds
//       (4N(F+N) each) at the core's AVX2 fused multiply-add rate (eight lanes, independent
//       accumulators in registers), measured here too.
//   ... share of the request: the LSTM annotator alone (LstmAnnotator::Annotate), the emotion
//       annotator alone (EmotionAnnotator::Annotate) and the engine without the neural
//       annotators (entity tables, regular expressions, URL filter, scorer), each on the same
//       line, against the whole request with all annotators: the ratio is the stage's share.
//   Models' memory (counters, no ratio): the heap the two models hold (plus the resident
//       pages of any mapping of their files) once the engine is built and after its first
//       request, over the engine without them, beside the files' size.
//
// The models are the committed trained ones (tools/models/) when the build finds them, else
// models of the same shape with made-up weights (tools/tagger_model/): a byte-level LSTM
// tagger (embeddings of 32 values, 128 cells, 6 labels) and an emoji model (embeddings of 32
// values, a 128-cell LSTM text encoder, six GIF categories and six emojis).

#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "annotation/messaging/emotion-annotator.h"
#include "annotation/messaging/lstm-annotator.h"
#include "annotation/messaging/pendrix.h"
#include "bench/weight_read_floor.h"
#include "benchmark/benchmark.h"
#include "learning/tarvex/registry.h"
#include "learning/tarvex/tensor.h"
#include "learning/tarvex/tensor_op.h"
#include "tools/tagger_model/random-tagger-model.h"
#include "util/testing/scratch_dir.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// `bytes` of chat: places, a currency, a language, a flight number, feelings (a 200-byte
// line, repeated for longer texts).
std::string ChatLine(size_t bytes) {
  std::string line =
      "So happy!! UA123 lands in Lisbon at 7, then the train to Porto. Thanks for the 50 "
      "euros, I owe you dinner. Do they speak Spanish in Brazil or Portuguese? Love you, "
      "see you in Paris soon";
  line.resize(200, ' ');
  std::string text;
  while (text.size() < bytes) text += line;
  text.resize(bytes);
  return text;
}

void BM_GetQueries(benchmark::State& state, bool neural, size_t bytes) {
  Pendrix engine(EngineParams(neural));
  GetQueriesRequest request;
  request.set_text(ChatLine(bytes));
  for (auto _ : state) benchmark::DoNotOptimize(engine.GetQueries(request));
}

void BM_LstmAnnotator(benchmark::State& state, size_t bytes) {
  const AnnotatorParams params = EngineParams(true);
  LstmAnnotator annotator(params.lstm_params(), params.collection_config());
  const std::string line = ChatLine(bytes);
  for (auto _ : state) benchmark::DoNotOptimize(annotator.Annotate(line));
}

void BM_EmotionAnnotator(benchmark::State& state, size_t bytes) {
  EmotionAnnotator annotator(EngineParams(true).emotion_params());
  const std::string line = ChatLine(bytes);
  for (auto _ : state) benchmark::DoNotOptimize(annotator.Annotate(line));
}

// ---- The floors: the LSTM steps a request runs, counted on a real request.

// Steps of one shape: F inputs, N cells, and how many a request runs.
struct StepShape {
  int inputs = 0, cells = 0;
  int64_t steps = 0;
  size_t WeightFloats() const { return size_t{4} * cells * (inputs + cells); }
};

// An "LSTM" operator that runs the registered one and counts its steps by shape.
class CountingLstm : public okalune::tarvex::TensorOp {
 public:
  static okalune::tarvex::TensorOpCreator real_creator;
  static std::map<std::pair<int, int>, int64_t>* counts;

  explicit CountingLstm(const okalune::tarvex::OperatorProto& proto)
      : TensorOp(proto), real_(real_creator(proto)) {}
  static TensorOp* Create(const okalune::tarvex::OperatorProto& proto) {
    return new CountingLstm(proto);
  }
  void Compute(const std::vector<okalune::tarvex::GenericTensor*>& in,
               std::vector<okalune::tarvex::GenericTensor*>* out) override {
    real_->Compute(in, out);
    // Batch 1: the input vector holds F values, the output (cell outputs) N.
    const int inputs = in[0]->Get<float>()->count();
    const int cells = (*out)[0]->Get<float>()->count();
    ++(*counts)[{inputs, cells}];
  }
  int EstimateCost(const std::vector<okalune::tarvex::GenericTensor*>& in,
                   const std::vector<okalune::tarvex::GenericTensor*>& out) override {
    return real_->EstimateCost(in, out);
  }
  bool GetMinMax(std::vector<float>* input_mins, std::vector<float>* input_maxs,
                 std::vector<float>* output_mins, std::vector<float>* output_maxs) override {
    return real_->GetMinMax(input_mins, input_maxs, output_mins, output_maxs);
  }
  void EnableSlicedRanges(bool enable) override { real_->EnableSlicedRanges(enable); }
  bool GetSlicedRanges(okalune::tarvex::TensorStorage<float>* out) override {
    return real_->GetSlicedRanges(out);
  }

 private:
  std::unique_ptr<TensorOp> real_;
};
okalune::tarvex::TensorOpCreator CountingLstm::real_creator = nullptr;
std::map<std::pair<int, int>, int64_t>* CountingLstm::counts = nullptr;

// The LSTM steps of one request with every annotator on `bytes` of chat, by shape. Counted
// once per size, from the benchmark's thread, before any engine of the timed rows exists: the
// registry's "LSTM" creator is swapped for the counting one while an engine is built and
// answers the line, then put back.
const std::vector<StepShape>& CountSteps(size_t bytes) {
  static auto* counted = new std::map<size_t, std::vector<StepShape>>;
  auto it = counted->find(bytes);
  if (it != counted->end()) return it->second;
  auto& registry = okalune::tarvex::TensorOpRegistry::Get();
  std::map<std::pair<int, int>, int64_t> counts;
  CountingLstm::real_creator = registry.at("LSTM");
  CountingLstm::counts = &counts;
  registry["LSTM"] = &CountingLstm::Create;
  {
    Pendrix engine(EngineParams(true));
    GetQueriesRequest request;
    request.set_text(ChatLine(bytes));
    engine.GetQueries(request);
  }
  registry["LSTM"] = CountingLstm::real_creator;
  CountingLstm::counts = nullptr;
  std::vector<StepShape>& shapes = (*counted)[bytes];
  for (const auto& entry : counts) {
    StepShape shape;
    shape.inputs = entry.first.first;
    shape.cells = entry.first.second;
    shape.steps = entry.second;
    shapes.push_back(shape);
  }
  return shapes;
}

#if defined(__x86_64__)
using lumenta_bench::SumAvx2;

// `vectors` eight-lane fused multiply-adds (rounded up to a multiple of ten) in ten
// independent chains, all in registers: the core's multiply-add rate with AVX2.
__attribute__((target("avx2,fma"), noinline)) float MultiplyAddsAvx2(int64_t vectors) {
  const __m256 x = _mm256_set1_ps(0.999f), y = _mm256_set1_ps(1e-3f);
  __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0,
         a8 = a0, a9 = a0;
  for (int64_t i = 0; i < vectors; i += 10) {
    a0 = _mm256_fmadd_ps(a0, x, y);
    a1 = _mm256_fmadd_ps(a1, x, y);
    a2 = _mm256_fmadd_ps(a2, x, y);
    a3 = _mm256_fmadd_ps(a3, x, y);
    a4 = _mm256_fmadd_ps(a4, x, y);
    a5 = _mm256_fmadd_ps(a5, x, y);
    a6 = _mm256_fmadd_ps(a6, x, y);
    a7 = _mm256_fmadd_ps(a7, x, y);
    a8 = _mm256_fmadd_ps(a8, x, y);
    a9 = _mm256_fmadd_ps(a9, x, y);
  }
  const __m256 sum =
      _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)),
                    _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(a4, a5), _mm256_add_ps(a6, a7)),
                                  _mm256_add_ps(a8, a9)));
  float lanes[8];
  _mm256_storeu_ps(lanes, sum);
  return lanes[0];
}
#endif

void BM_WeightReadFloor(benchmark::State& state, size_t bytes) {
#if defined(__x86_64__)
  const std::vector<StepShape>& shapes = CountSteps(bytes);
  std::vector<std::vector<float>> weights;
  for (const StepShape& shape : shapes) weights.emplace_back(shape.WeightFloats(), 0.5f);
  for (auto _ : state) {
    for (size_t s = 0; s < shapes.size(); ++s) {
      for (int64_t step = 0; step < shapes[s].steps; ++step) {
        benchmark::DoNotOptimize(SumAvx2(weights[s].data(), weights[s].size()));
      }
    }
  }
  std::string label;
  for (const StepShape& shape : shapes) {
    label += (label.empty() ? "" : ", ") + std::to_string(shape.steps) +
             " steps F=" + std::to_string(shape.inputs) + " N=" + std::to_string(shape.cells);
  }
  state.SetLabel(label);
#else
  state.SkipWithError("the floor's loads are written for x86-64");
#endif
}

void BM_MultiplyAddFloor(benchmark::State& state, size_t bytes) {
#if defined(__x86_64__)
  int64_t multiply_adds = 0;
  for (const StepShape& shape : CountSteps(bytes)) {
    multiply_adds += shape.steps * static_cast<int64_t>(shape.WeightFloats());
  }
  for (auto _ : state) {
    int64_t vectors = (multiply_adds + 7) / 8;
    benchmark::DoNotOptimize(vectors);
    benchmark::DoNotOptimize(MultiplyAddsAvx2(vectors));
  }
  state.counters["multiply_adds"] = static_cast<double>(multiply_adds);
#else
  state.SkipWithError("the floor's multiply-adds are written for x86-64");
#endif
}

// ---- The models' memory.

// Bytes the C library's allocator has handed out and not taken back.
size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Resident bytes of this process's mappings of the files in `paths` (/proc/self/smaps).
size_t MappedResident(const std::vector<std::string>& paths) {
  FILE* smaps = fopen("/proc/self/smaps", "r");
  if (smaps == nullptr) return 0;
  size_t total = 0;
  bool counting = false;
  char line[4096];
  while (fgets(line, sizeof line, smaps) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    size_t kb = 0;
    if (sscanf(line, "Rss: %zu kB", &kb) == 1) {
      if (counting) total += kb * 1024;
    } else if (text.find(" kB") == std::string::npos && text.find(':') != std::string::npos) {
      // A mapping's header line: address range, permissions, ..., path.
      counting = false;
      for (const std::string& path : paths) {
        counting |= text.size() >= path.size() &&
                    text.compare(text.size() - path.size(), path.size(), path) == 0;
      }
    }
  }
  fclose(smaps);
  return total;
}

size_t FileSize(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<size_t>(info.st_size) : 0;
}

// Memory an engine holds (heap plus mapped model files) once built and after one request.
std::pair<size_t, size_t> EngineMemory(bool neural, const std::vector<std::string>& files) {
  const size_t before = HeapInUse() + MappedResident(files);
  Pendrix engine(EngineParams(neural));
  const size_t built = HeapInUse() + MappedResident(files) - before;
  GetQueriesRequest request;
  request.set_text(ChatLine(200));
  engine.GetQueries(request);
  const size_t answered = HeapInUse() + MappedResident(files) - before;
  return {built, answered};
}

void BM_ModelMemory(benchmark::State& state) {
  const std::vector<std::string> files = {Models().tagger_embeddings, Models().tagger_graph,
                                          Models().emoji_model};
  std::pair<size_t, size_t> with, without;
  for (auto _ : state) {
    without = EngineMemory(false, files);
    with = EngineMemory(true, files);
  }
  size_t file_bytes = 0;
  for (const std::string& file : files) file_bytes += FileSize(file);
  state.counters["files"] = static_cast<double>(file_bytes);
  state.counters["loaded"] = static_cast<double>(with.first) - without.first;
  state.counters["after_request"] = static_cast<double>(with.second) - without.second;
  state.counters["loaded_per_file_byte"] =
      (static_cast<double>(with.first) - without.first) / file_bytes;
}

const bool registered = [] {
  for (size_t bytes : {size_t{200}, size_t{1024}}) {
    const std::string line = "GetQueries, " +
                             (bytes == 200 ? std::string("200 B") : std::string("1 KB")) +
                             " chat line, ";
    const std::string all = line + "all annotators vs ";
    benchmark::RegisterBenchmark((all + "without the neural ones/ours").c_str(), BM_GetQueries,
                                 true, bytes);
    benchmark::RegisterBenchmark((all + "without the neural ones/peer").c_str(), BM_GetQueries,
                                 false, bytes);
    benchmark::RegisterBenchmark((all + "the LSTM steps' weight read/ours").c_str(), BM_GetQueries,
                                 true, bytes);
    benchmark::RegisterBenchmark((all + "the LSTM steps' weight read/peer").c_str(),
                                 BM_WeightReadFloor, bytes);
    benchmark::RegisterBenchmark((all + "the LSTM steps' multiply-add floor/ours").c_str(),
                                 BM_GetQueries, true, bytes);
    benchmark::RegisterBenchmark((all + "the LSTM steps' multiply-add floor/peer").c_str(),
                                 BM_MultiplyAddFloor, bytes);
    const std::string share = " share of the request";
    benchmark::RegisterBenchmark((line + "LstmAnnotator::Annotate" + share + "/ours").c_str(),
                                 BM_LstmAnnotator, bytes);
    benchmark::RegisterBenchmark((line + "LstmAnnotator::Annotate" + share + "/peer").c_str(),
                                 BM_GetQueries, true, bytes);
    benchmark::RegisterBenchmark((line + "EmotionAnnotator::Annotate" + share + "/ours").c_str(),
                                 BM_EmotionAnnotator, bytes);
    benchmark::RegisterBenchmark((line + "EmotionAnnotator::Annotate" + share + "/peer").c_str(),
                                 BM_GetQueries, true, bytes);
    benchmark::RegisterBenchmark(
        (line + "engine without the neural annotators" + share + "/ours").c_str(), BM_GetQueries,
        false, bytes);
    benchmark::RegisterBenchmark(
        (line + "engine without the neural annotators" + share + "/peer").c_str(), BM_GetQueries,
        true, bytes);
  }
  benchmark::RegisterBenchmark("Models' memory over the engine without them", BM_ModelMemory)
      ->Iterations(1);
  return true;
}();

}  // namespace
