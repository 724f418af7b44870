// The LSTM annotator beside the graph steps it has to run, on byte-level taggers with made-up
// weights (tools/tagger_model/: embeddings of F values, one LSTM layer of N cells with
// peepholes, a fully connected layer to 6 labels and a softmax) and, when the build finds it,
// on the committed trained tagger (tools/models/).
//
//   LstmAnnotator::Annotate vs graph steps: one Annotate call on a chat line against the bare
//       steps of the same model on the same sequence of embeddings (one per byte of the
//       tokens, one space between tokens, one "<EOI>" per token), each fed through
//       ComputeContext::ComputeWithTensor from tensors built once, in a context made once and
//       reset between lines. The difference is what the annotator adds per byte (finding
//       and materialising each input, its context, reading the outputs, the annotations).
//       Goal: at most 1.15.
//   LstmAnnotator::Annotate, L vs L/100 texts of 100 B: one text of L bytes against the same
//       bytes cut into 100-byte lines, each annotated on its own (trained tagger, else the
//       larger made-up one). Goal: linear (about 1).

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "annotation/messaging/lstm-annotator.h"
#include "benchmark/benchmark.h"
#include "learning/tarvex/compute_context.h"
#include "learning/tarvex/compute_graph.h"
#include "learning/tarvex/tensor.h"
#include "learning/tarvex/tensor_storage.h"
#include "tools/tagger_model/random-tagger-model.h"
#include "tools/tagger_model/tagger-keys.h"
#include "util/testing/scratch_dir.h"

namespace {

using lumenta_tools::TaggerModel;
using lumenta_tools::TaggerShape;
using lumenta_vexil::messaging::CollectionConfig;
using lumenta_vexil::messaging::LstmAnnotator;
using lumenta_vexil::messaging::LstmAnnotatorParams;
using okalune::tarvex::ComputeContext;
using okalune::tarvex::ComputeGraph;
using okalune::tarvex::GenericTensor;
using okalune::tarvex::TensorStorage;

// Chat lines of 100 bytes each (padded with spaces inside the line), mixed case and
// punctuation as people type them.
std::vector<std::string> ChatLines(size_t count) {
  static const char* const kSentences[] = {
      "Flights to Paris tomorrow? I'd rather leave from Lyon before noon if we can",
      "how much is 20 euros in Swiss francs, and do they take cards in Zurich",
      "I grew up in Porto but my mum speaks Spanish and a bit of Catalan too!!",
      "Meet me at the station in New York at 7:30, the train from Boston is late",
      "do you think the Japanese yen will drop again before our trip to Kyoto?",
      "lol that's so Berlin... anyway we land in Oslo at 10 and drive to Bergen",
  };
  std::vector<std::string> lines;
  for (size_t i = 0; i < count; ++i) {
    std::string line = kSentences[i % (sizeof(kSentences) / sizeof(kSentences[0]))];
    line.resize(99, ' ');
    line += '.';
    lines.push_back(line);
  }
  return lines;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += ' ';
    text += line;
  }
  return text;
}

// The model written to a scratch directory, and an annotator over it.
struct Fixture {
  explicit Fixture(const TaggerModel& model) {
    params.set_embeddings_file(dir.Path("tagger.embeddings"));
    params.set_compute_graph_file(dir.Path("tagger.graph"));
    if (!lumenta_tools::WriteTaggerModel(model, params.embeddings_file(),
                                         params.compute_graph_file())) {
      abort();
    }
    for (int label = 1; label <= 5; ++label) {
      CollectionConfig::Collection* c = config.add_collections();
      c->set_name("collection" + std::to_string(label));
      c->set_lstm_label_id(label);
    }
    annotator = std::make_unique<LstmAnnotator>(params, config);
  }

  lumenta_test::ScratchDir dir{"lstm_annotator_bench"};
  LstmAnnotatorParams params;
  CollectionConfig config;
  std::unique_ptr<LstmAnnotator> annotator;
};

// The bare graph steps of the annotator's key sequence for text, from inputs built once: as
// tensors fed through ComputeWithTensor (which copies each into a new storage), or as
// messages fed through ComputeWithTensorProto (which copies each into the storage the
// context's input already has).
class GraphSteps {
 public:
  GraphSteps(const TaggerModel& model, const std::string& text, bool messages)
      : graph_(model.graph), context_(graph_.CreateContext()), messages_(messages) {
    for (const std::string& key : lumenta_tools::TaggerKeys(text)) {
      const lumenta_vexil::EntityEmbedding* found = nullptr;
      const lumenta_vexil::EntityEmbedding* space = nullptr;
      for (const auto& e : model.embeddings.embeddings()) {
        if (e.entity() == key) found = &e;
        if (e.entity() == " ") space = &e;
      }
      if (found == nullptr) found = space;
      auto storage = std::make_unique<TensorStorage<float>>(1, 1, 1, found->values_size());
      std::copy(found->values().begin(), found->values().end(), storage->data());
      proto_inputs_.emplace_back(1);
      storage->ToProto(&proto_inputs_.back()[0]);
      tensors_.push_back(std::make_unique<GenericTensor>(std::move(storage)));
    }
    for (const auto& t : tensors_) inputs_.push_back({t.get()});
  }

  void Run() {
    context_->ResetStates();
    if (messages_) {
      for (const auto& input : proto_inputs_) context_->ComputeWithTensorProto(input);
    } else {
      for (const auto& input : inputs_) context_->ComputeWithTensor(input);
    }
    benchmark::DoNotOptimize(context_->GetOutput(0));
  }

  size_t steps() const { return inputs_.size(); }

 private:
  ComputeGraph graph_;
  std::unique_ptr<ComputeContext> context_;
  std::vector<std::unique_ptr<GenericTensor>> tensors_;
  std::vector<std::vector<GenericTensor*>> inputs_;
  std::vector<std::vector<okalune::tarvex::TensorProto>> proto_inputs_;
  const bool messages_;
};

const TaggerModel* RandomTagger(int embedding_depth, int cells) {
  TaggerShape shape;
  shape.embedding_depth = embedding_depth;
  shape.cells = cells;
  return new TaggerModel(lumenta_tools::RandomTaggerModel(shape, /*seed=*/20261214));
}

#ifdef LUMENTA_TRAINED_MODELS
// The committed trained tagger.
const TaggerModel* TrainedTagger() {
  auto read = [](const std::string& file, google::protobuf::MessageLite* message) {
    std::ifstream in(std::string(LUMENTA_TRAINED_MODELS) + "/" + file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty() || !message->ParseFromString(bytes)) abort();
  };
  auto* model = new TaggerModel;
  read("lstm-tagger.embeddings", &model->embeddings);
  read("lstm-tagger.graph", &model->graph);
  return model;
}
#endif

// "F=<embedding values> N=<cells>" of a tagger.
std::string ShapeName(const TaggerModel& model) {
  const int f = model.embeddings.embeddings(0).values_size();
  int n = 0;
  for (const auto& state : model.graph.rnn_init_states()) n = std::max(n, state.depth());
  return "F=" + std::to_string(f) + " N=" + std::to_string(n);
}

// A 200-byte chat line: two of the lines above, with one space between.
std::string ChatLine200() { return Join(ChatLines(2)).substr(0, 200); }

void BM_AnnotateLine(benchmark::State& state, const TaggerModel* model) {
  Fixture fixture(*model);
  const std::string line = ChatLine200();
  for (auto _ : state) benchmark::DoNotOptimize(fixture.annotator->Annotate(line));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * line.size());
}

void BM_GraphStepsLine(benchmark::State& state, const TaggerModel* model, bool messages) {
  const std::string line = ChatLine200();
  GraphSteps steps(*model, line, messages);
  for (auto _ : state) steps.Run();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * line.size());
  state.counters["steps"] = static_cast<double>(steps.steps());
}

void BM_AnnotateLength(benchmark::State& state, const TaggerModel* model, size_t bytes) {
  Fixture fixture(*model);
  const std::string text = Join(ChatLines(bytes / 100));
  for (auto _ : state) benchmark::DoNotOptimize(fixture.annotator->Annotate(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}

void BM_AnnotatePieces(benchmark::State& state, const TaggerModel* model, size_t bytes) {
  Fixture fixture(*model);
  const std::vector<std::string> lines = ChatLines(bytes / 100);
  for (auto _ : state) {
    for (const std::string& line : lines) {
      benchmark::DoNotOptimize(fixture.annotator->Annotate(line));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * lines.size() * 100);
}

const bool registered = [] {
  std::vector<std::pair<std::string, const TaggerModel*>> models;
  for (const TaggerModel* model : {RandomTagger(32, 128), RandomTagger(16, 32)}) {
    models.emplace_back(ShapeName(*model), model);
  }
#ifdef LUMENTA_TRAINED_MODELS
  const TaggerModel* trained = TrainedTagger();
  models.emplace_back("trained tagger " + ShapeName(*trained), trained);
#endif
  for (const auto& [model_name, model] : models) {
    for (bool messages : {false, true}) {
      const std::string name = std::string("LstmAnnotator::Annotate vs ") +
                               (messages ? "in-place graph steps, " : "graph steps, ") +
                               "200 B chat line, " + model_name;
      benchmark::RegisterBenchmark((name + "/ours").c_str(), BM_AnnotateLine, model);
      benchmark::RegisterBenchmark((name + "/peer").c_str(), BM_GraphStepsLine, model, messages);
    }
  }
  // Scaling on the trained tagger when there is one, else on the larger made-up one.
  const auto& [scaling_name, scaling_model] = models.size() > 2 ? models.back() : models[0];
  for (size_t bytes : {1000, 10000}) {
    const std::string name = "LstmAnnotator::Annotate, " + std::to_string(bytes / 1000) +
                             " KB vs " + std::to_string(bytes / 100) + " texts of 100 B, " +
                             scaling_name;
    const TaggerModel* model = scaling_model;
    benchmark::RegisterBenchmark((name + "/ours").c_str(), BM_AnnotateLength, model, bytes);
    benchmark::RegisterBenchmark((name + "/peer").c_str(), BM_AnnotatePieces, model, bytes);
  }
  return true;
}();

}  // namespace
