// Entity annotation and the lookup normaliser beside their peers.
//
//   EntityAnnotator::Annotate, 200 bytes, 1M names: a 200-byte chat message against one slice
//       of 1,000,000 synthetic names and their entity records, in tables as the table tool
//       writes them (uncompressed), against two peers: the bare leveldb::Table seeks for
//       exactly the keys the annotator looks up, on the same files (goal: at most 1.25, the
//       annotator's own work adding at most a quarter to the table reads), and the same
//       look-ups in in-memory hash maps of every name and record, parsing what they find
//       (no goal: it shows what keeping the tables on disk costs).
//   EntityAnnotator::ComputeScores, 100 KB naming 2000 entities: the co-occurrence boost of
//       every candidate of a 100 KB text naming 2,000 distinct entities, against the whole
//       Annotate call on that text; goal: at most 0.05.
//   EntityAnnotator::Annotate, 100 KB naming 2000 entities vs without pair similarities: the
//       whole call on that text, against the same call on the same tables whose records hold
//       all-zero embeddings (an entity with a zero embedding is similar to none, so the boost
//       skips its similarities with every other entity: everything but the pair
//       similarities). The pair similarities' share of the call is 1 - 1/ratio; goal: under
//       10% (ratio under 1.11). The same pair for ComputeScores alone shows their share of
//       the boost.
//   Entity boosting pair similarities vs Annotate, 100 KB naming 2000 entities: the part of
//       that boost that compares every entity of the text with every other (the dot products
//       several entities at a time, the similarity of the pairs the bound lets through), on
//       the same entities' embeddings, against the whole Annotate call; goal: at most 0.10.
//   Normalizer::Normalize:      1 KB of mixed-script chat text, case-folded, with the offset
//                               vector the annotator asks for (peer: ICU's
//                               ucasemap_utf8FoldCase into a std::string); goal: at most 1.

#include <stdlib.h>
#include <sys/stat.h>
#include <unicode/ucasemap.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "annotation/zephyl/embedding-matrix.h"
#include "annotation/zephyl/entity-annotator.h"
#include "annotation/zephyl/entity-tables.h"
#include "annotation/zephyl/normalizer.h"
#include "benchmark/benchmark.h"
#include "leveldb/iterator.h"
#include "leveldb/options.h"
#include "tools/entity_tables/entity-table-writer.h"
#include "util/testing/scratch_dir.h"

namespace {

using lumenta_vexil::EmbeddingMatrix;
using lumenta_vexil::EntityAnnotation;
using lumenta_vexil::EntityAnnotator;
using lumenta_vexil::EntityAnnotatorOptions;
using lumenta_vexil::EntityCandidateMap;
using lumenta_vexil::EntityInfo;
using lumenta_vexil::LevelDbModel;
using lumenta_vexil::NameTableEntry;
using lumenta_vexil::NameTableMatch;
using lumenta_vexil::Normalizer;
using lumenta_vexil::ShardedLevelDbTable;
namespace entity_tables = lumenta_vexil::entity_tables;

constexpr int kNames = 1000000;
constexpr int kWords = 20000;

// A pronounceable synthetic word per index: "kalo", "miren", ...
std::string Word(int i) {
  static const char* const kSyllables[] = {"ka",  "lo", "mi", "ren", "to", "su", "va", "ne",
                                           "dor", "pi", "el", "ra",  "qu", "ze", "bo", "in"};
  std::string word;
  int n = i;
  do {
    word += kSyllables[n % 16];
    n /= 16;
  } while (n > 0);
  return word;
}

// Name i: the 20,000 words alone, then pairs of them drawn at random.
std::vector<std::string> SyntheticNames() {
  std::vector<std::string> names;
  names.reserve(kNames);
  for (int i = 0; i < kWords; ++i) names.push_back(Word(i));
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> word(0, kWords - 1);
  std::set<std::string> seen(names.begin(), names.end());
  while (static_cast<int>(names.size()) < kNames) {
    std::string name = Word(word(rng)) + " " + Word(word(rng));
    if (seen.insert(name).second) names.push_back(std::move(name));
  }
  return names;
}

struct Model {
  std::string dir;
  std::vector<std::string> names;
};

// One slice of 1,000,000 names, written once per run into a scratch directory.
const Model& GetModel() {
  static const Model* const model = [] {
    Model* m = new Model;
    static const lumenta_test::ScratchDir scratch("entity_bench");  // removed at exit
    m->dir = scratch.path();
    m->names = SyntheticNames();
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> component(-127, 127);
    std::vector<std::pair<std::string, std::string>> names, metadata;
    names.reserve(kNames);
    metadata.reserve(kNames);
    for (int i = 0; i < kNames; ++i) {
      const uint64_t key = 2 * static_cast<uint64_t>(i) + 2;
      NameTableEntry entry;
      entry.add_entity_names()->set_entity_key(key);
      entry.mutable_entity_names(0)->set_prior(0.3f + (i % 7) / 10.0f);
      names.emplace_back(m->names[i], entry.SerializeAsString());
      EntityInfo info;
      info.set_name(m->names[i]);
      info.set_collection_id(i % 8);
      std::string embedding;
      for (int d = 0; d < 16; ++d) embedding.push_back(static_cast<char>(component(rng)));
      info.set_embedding(embedding);
      metadata.emplace_back(entity_tables::MetadataTableKey(key), info.SerializeAsString());
    }
    std::string error;
    if (!entity_tables::WriteTableFile(m->dir + "/entities_names", std::move(names), false,
                                       &error) ||
        !entity_tables::WriteTableFile(m->dir + "/entities_metadata", std::move(metadata), false,
                                       &error)) {
      fprintf(stderr, "%s\n", error.c_str());
      abort();
    }
    return m;
  }();
  return *model;
}

// About 200 bytes of chat naming a few of the entities, in mixed case, with an apostrophe.
const std::string& Message() {
  static const std::string* const message = [] {
    const Model& model = GetModel();
    const std::string& pair1 = model.names[kWords + 10];
    const std::string& pair2 = model.names[kWords + 20];
    std::string text = "hey are we still meeting at " + pair1 + "'s place tonight? " + Word(123) +
                       " said the " + pair2 + " thing was great, then " + Word(4567) + " and " +
                       Word(890) + " joined us. bring the tickets!!";
    text[0] = 'H';
    while (text.size() < 200) text += " ok";
    return new std::string(text.substr(0, 200));
  }();
  return *message;
}

// The slice of GetModel() with every record's embedding all zeros (the names table shared).
const std::string& ZeroEmbeddingSlice() {
  static const std::string* const dir = [] {
    static const lumenta_test::ScratchDir scratch("entity_bench_zero");  // removed at exit
    const Model& model = GetModel();
    std::vector<std::pair<std::string, std::string>> metadata;
    metadata.reserve(kNames);
    for (int i = 0; i < kNames; ++i) {
      const uint64_t key = 2 * static_cast<uint64_t>(i) + 2;
      EntityInfo info;
      info.set_name(model.names[i]);
      info.set_collection_id(i % 8);
      info.set_embedding(std::string(16, '\0'));
      metadata.emplace_back(entity_tables::MetadataTableKey(key), info.SerializeAsString());
    }
    std::string error;
    if (symlink((model.dir + "/entities_names").c_str(),
                (scratch.path() + "/entities_names").c_str()) != 0 ||
        !entity_tables::WriteTableFile(scratch.path() + "/entities_metadata", std::move(metadata),
                                       false, &error)) {
      fprintf(stderr, "zero-embedding slice: %s\n", error.c_str());
      abort();
    }
    return new std::string(scratch.path());
  }();
  return *dir;
}

EntityAnnotatorOptions Options(bool zero_embeddings = false) {
  EntityAnnotatorOptions options;
  options.add_model_slices()->set_path(zero_embeddings ? ZeroEmbeddingSlice() : GetModel().dir);
  options.set_min_score(0);
  options.set_best_annotation_only(false);
  options.set_joining_characters("'.");
  options.set_max_joined_token_length(1);
  for (int i = 0; i < 8; ++i) options.add_collection_names("collection" + std::to_string(i));
  return options;
}

// Passes every lookup on to the real tables and notes its key.
class RecordingModel : public LevelDbModel {
 public:
  explicit RecordingModel(std::unique_ptr<LevelDbModel> model) : model_(std::move(model)) {}
  std::vector<NameTableMatch> LookupNameTable(const std::string& name) override {
    names.push_back(name);
    return model_->LookupNameTable(name);
  }
  bool LookupMetadataTable(unsigned long long key, EntityInfo* info) override {
    keys.push_back(entity_tables::MetadataTableKey(key));
    return model_->LookupMetadataTable(key, info);
  }
  std::set<std::string> QueryMiniNameTable(const std::set<int>&) override { return {}; }
  std::unordered_set<uint64_t> GetMidsInModel() override { return {}; }

  std::vector<std::string> names;
  std::vector<std::string> keys;

 private:
  std::unique_ptr<LevelDbModel> model_;
};

void BM_Annotate_Ours(benchmark::State& state) {
  EntityAnnotator annotator(Options());
  const std::string& text = Message();
  size_t found = 0;
  for (auto _ : state) {
    std::vector<EntityAnnotation> annotations = annotator.Annotate(text);
    found = annotations.size();
    benchmark::DoNotOptimize(annotations.data());
  }
  state.counters["annotations"] = static_cast<double>(found);
}

// The seeks the annotator makes, bare: each name in the name table, each record's key in the
// metadata table, reading the value of a hit.
void BM_Annotate_Peer(benchmark::State& state) {
  auto recorder = std::make_unique<RecordingModel>(
      ShardedLevelDbTable::FromOptions(Options(), leveldb::Env::Default()));
  RecordingModel* recorded = recorder.get();
  EntityAnnotator recording_annotator(Options(), std::move(recorder));
  recording_annotator.Annotate(Message());

  struct Open {
    std::unique_ptr<leveldb::RandomAccessFile> file;
    std::unique_ptr<leveldb::Table> table;
  };
  auto open = [](const std::string& path) {
    Open o;
    uint64_t size = 0;
    leveldb::RandomAccessFile* file = nullptr;
    leveldb::Table* table = nullptr;
    if (!leveldb::Env::Default()->GetFileSize(path, &size).ok() ||
        !leveldb::Env::Default()->NewRandomAccessFile(path, &file).ok()) {
      abort();
    }
    o.file.reset(file);
    if (!leveldb::Table::Open(leveldb::Options(), file, size, &table).ok()) abort();
    o.table.reset(table);
    return o;
  };
  const Open names = open(GetModel().dir + "/entities_names");
  const Open metadata = open(GetModel().dir + "/entities_metadata");
  auto seek = [](const leveldb::Table& table, const std::string& key) {
    std::unique_ptr<leveldb::Iterator> it(table.NewIterator(leveldb::ReadOptions()));
    it->Seek(key);
    if (it->Valid() && it->key() == leveldb::Slice(key)) return it->value().ToString();
    return std::string();
  };
  size_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const std::string& name : recorded->names) hits += !seek(*names.table, name).empty();
    for (const std::string& key : recorded->keys) hits += !seek(*metadata.table, key).empty();
    benchmark::DoNotOptimize(hits);
  }
  state.counters["name_seeks"] = static_cast<double>(recorded->names.size());
  state.counters["record_seeks"] = static_cast<double>(recorded->keys.size());
}

// Every name and record of the slice in hash maps, as a program that keeps them in memory
// would hold them.
struct InMemoryModel {
  std::unordered_map<std::string, std::string> names;
  std::unordered_map<std::string, std::string> records;
};

const InMemoryModel& GetInMemoryModel() {
  static const InMemoryModel* const model = [] {
    auto* m = new InMemoryModel;
    for (const char* file : {"entities_names", "entities_metadata"}) {
      const std::string path = GetModel().dir + "/" + file;
      uint64_t size = 0;
      leveldb::RandomAccessFile* raw = nullptr;
      leveldb::Table* table = nullptr;
      if (!leveldb::Env::Default()->GetFileSize(path, &size).ok() ||
          !leveldb::Env::Default()->NewRandomAccessFile(path, &raw).ok() ||
          !leveldb::Table::Open(leveldb::Options(), raw, size, &table).ok()) {
        abort();
      }
      auto& map = file[9] == 'n' ? m->names : m->records;
      map.reserve(kNames);
      std::unique_ptr<leveldb::Iterator> it(table->NewIterator(leveldb::ReadOptions()));
      for (it->SeekToFirst(); it->Valid(); it->Next()) {
        map.emplace(it->key().ToString(), it->value().ToString());
      }
      it.reset();
      delete table;
      delete raw;
    }
    return m;
  }();
  return *model;
}

// The look-ups the annotator makes, in hash maps: each name, each record's key, parsing the
// value of a hit as the tables' reader does.
void BM_Annotate_InMemory(benchmark::State& state) {
  auto recorder = std::make_unique<RecordingModel>(
      ShardedLevelDbTable::FromOptions(Options(), leveldb::Env::Default()));
  RecordingModel* recorded = recorder.get();
  EntityAnnotator recording_annotator(Options(), std::move(recorder));
  recording_annotator.Annotate(Message());
  const InMemoryModel& model = GetInMemoryModel();
  size_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const std::string& name : recorded->names) {
      const auto found = model.names.find(name);
      if (found == model.names.end()) continue;
      NameTableEntry entry;
      hits += entry.ParseFromString(found->second);
    }
    for (const std::string& key : recorded->keys) {
      const auto found = model.records.find(key);
      if (found == model.records.end()) continue;
      EntityInfo info;
      hits += info.ParseFromString(found->second);
    }
    benchmark::DoNotOptimize(hits);
  }
}

// About 100 KB naming 2,000 distinct entities (single-word names), each many times, with
// words between them that name nothing.
const std::string& ManyEntitiesText() {
  static const std::string* const text = [] {
    std::mt19937 rng(4);
    std::uniform_int_distribution<int> entity(0, 1999);
    std::string t;
    while (t.size() < 100000) {
      t += Word(entity(rng) * 7);  // spread over the single-word names
      t += rng() % 3 == 0 ? ", and " : " ";
    }
    return new std::string(t);
  }();
  return *text;
}

void BM_ComputeScores(benchmark::State& state, bool zero_embeddings) {
  EntityAnnotator annotator(Options(zero_embeddings));
  const EntityCandidateMap candidates = annotator.GenerateCandidates(ManyEntitiesText());
  std::set<uint64_t> entities;
  size_t count = 0;
  for (const auto& range : candidates) {
    for (const EntityAnnotation& c : range.second) entities.insert(c.entity().key());
    count += range.second.size();
  }
  for (auto _ : state) {
    state.PauseTiming();
    EntityCandidateMap scored = candidates;
    state.ResumeTiming();
    annotator.ComputeScores(&scored);
    benchmark::DoNotOptimize(scored);
    state.PauseTiming();
    scored.clear();
    state.ResumeTiming();
  }
  state.counters["entities"] = static_cast<double>(entities.size());
  state.counters["candidates"] = static_cast<double>(count);
}

// Every entity of the text against every other, as the boost takes them: the embeddings of
// the entities' records, each row's dot products from EmbeddingMatrix, the similarity of
// each pair that passes the bound, counted when it reaches the threshold.
void BM_PairSimilarities(benchmark::State& state) {
  const EntityAnnotatorOptions options = Options();
  std::set<uint64_t> keys;
  {
    EntityAnnotator annotator(options);
    for (const auto& range : annotator.GenerateCandidates(ManyEntitiesText())) {
      for (const EntityAnnotation& c : range.second) keys.insert(c.entity().key());
    }
  }
  std::unique_ptr<LevelDbModel> model =
      ShardedLevelDbTable::FromOptions(options, leveldb::Env::Default());
  std::vector<std::string> embeddings;
  for (uint64_t key : keys) {
    EntityInfo info;
    if (model->LookupMetadataTable(key, &info)) embeddings.push_back(info.embedding());
  }
  const size_t n = embeddings.size();
  EmbeddingMatrix matrix(embeddings[0].size(), n);
  std::vector<double> root(n), inverse(n);
  for (size_t j = 0; j < n; ++j) {
    int64_t squared = 0;
    for (char c : embeddings[j]) squared += static_cast<int8_t>(c) * static_cast<int8_t>(c);
    root[j] = std::sqrt(static_cast<double>(squared));
    inverse[j] = 1.0 / root[j];
    matrix.Set(j, embeddings[j].data(), inverse[j]);
  }
  const float threshold = options.similarity_threshold();
  const double bar = static_cast<double>(threshold) - 1e-6;
  std::vector<std::pair<size_t, int32_t>> near;
  size_t similar = 0;
  for (auto _ : state) {
    similar = 0;
    for (size_t i = 0; i < n; ++i) {
      near.clear();
      matrix.DotsPassingBound(embeddings[i].data(), inverse[i], bar, &near);
      for (const std::pair<size_t, int32_t>& entry : near) {
        if (entry.first == i) continue;
        const float s =
            static_cast<float>((static_cast<double>(entry.second) / root[i]) / root[entry.first]);
        similar += s >= threshold;
      }
    }
    benchmark::DoNotOptimize(similar);
  }
  state.counters["entities"] = static_cast<double>(n);
  state.counters["similar_pairs"] = static_cast<double>(similar);
}

void BM_AnnotateManyEntities(benchmark::State& state, bool zero_embeddings) {
  EntityAnnotator annotator(Options(zero_embeddings));
  for (auto _ : state) {
    std::vector<EntityAnnotation> annotations = annotator.Annotate(ManyEntitiesText());
    benchmark::DoNotOptimize(annotations.data());
  }
}

// About 1 KB of one mixed-script sample repeated.
const std::string& MixedText() {
  static const std::string* const text = [] {
    const std::string sample =
        "Grüße aus München! Встретимся в Москве? Καλημέρα, ΤΙ ΚΑΝΕΙΣ; "
        "Café ½ ﬁne, Zoë & Ærøskøbing — 東京で会おう 😀 Straße ÄÖÜ. ";
    std::string t;
    while (t.size() + sample.size() <= 1024) t += sample;
    return new std::string(t);
  }();
  return *text;
}

void BM_Normalize_Ours(benchmark::State& state) {
  const Normalizer normalizer;
  const std::string& text = MixedText();
  std::vector<unsigned long> offsets;
  for (auto _ : state) {
    std::string normalized = normalizer.Normalize(text, true, &offsets);
    benchmark::DoNotOptimize(normalized.data());
    benchmark::DoNotOptimize(offsets.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}

void BM_Normalize_Peer(benchmark::State& state) {
  UErrorCode err = U_ZERO_ERROR;
  UCaseMap* csm = ucasemap_open("", U_FOLD_CASE_DEFAULT, &err);
  const std::string& text = MixedText();
  for (auto _ : state) {
    std::string out(text.size() + text.size() / 16 + 8, '\0');
    err = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8FoldCase(csm, &out[0], static_cast<int32_t>(out.size()), text.data(),
                                      static_cast<int32_t>(text.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(n);
      err = U_ZERO_ERROR;
      n = ucasemap_utf8FoldCase(csm, &out[0], n, text.data(), static_cast<int32_t>(text.size()),
                                &err);
    }
    out.resize(n);
    benchmark::DoNotOptimize(out.data());
  }
  ucasemap_close(csm);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}

BENCHMARK(BM_Annotate_Ours)->Name("EntityAnnotator::Annotate, 200 bytes, 1M names/ours");
BENCHMARK(BM_Annotate_Peer)->Name("EntityAnnotator::Annotate, 200 bytes, 1M names/peer");
BENCHMARK(BM_Annotate_Ours)
    ->Name("EntityAnnotator::Annotate, 200 bytes, 1M names vs in-memory look-ups/ours");
BENCHMARK(BM_Annotate_InMemory)
    ->Name("EntityAnnotator::Annotate, 200 bytes, 1M names vs in-memory look-ups/peer");
BENCHMARK_CAPTURE(BM_ComputeScores, with embeddings, false)
    ->Name("EntityAnnotator::ComputeScores vs Annotate, 100 KB naming 2000 entities/ours")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AnnotateManyEntities, with embeddings, false)
    ->Name("EntityAnnotator::ComputeScores vs Annotate, 100 KB naming 2000 entities/peer")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AnnotateManyEntities, with embeddings, false)
    ->Name(
        "EntityAnnotator::Annotate, 100 KB naming 2000 entities vs without pair "
        "similarities/ours")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AnnotateManyEntities, zero embeddings, true)
    ->Name(
        "EntityAnnotator::Annotate, 100 KB naming 2000 entities vs without pair "
        "similarities/peer")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ComputeScores, with embeddings, false)
    ->Name(
        "EntityAnnotator::ComputeScores, 100 KB naming 2000 entities vs without pair "
        "similarities/ours")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ComputeScores, zero embeddings, true)
    ->Name(
        "EntityAnnotator::ComputeScores, 100 KB naming 2000 entities vs without pair "
        "similarities/peer")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairSimilarities)
    ->Name("Entity boosting pair similarities vs Annotate, 100 KB naming 2000 entities/ours")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AnnotateManyEntities, with embeddings, false)
    ->Name("Entity boosting pair similarities vs Annotate, 100 KB naming 2000 entities/peer")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Normalize_Ours)->Name("Normalizer::Normalize, 1 KB mixed scripts/ours");
BENCHMARK(BM_Normalize_Peer)->Name("Normalizer::Normalize, 1 KB mixed scripts/peer");

}  // namespace
