#include "annotation/messaging/lstm-annotator.h"

#include <array>
#include <map>
#include <utility>

#include "base/logging.h"
#include "base/port/regular_file.h"
#include "learning/tarvex/compute_context.h"
#include "learning/tarvex/compute_graph.h"
#include "learning/tarvex/compute_mode.h"
#include "learning/tarvex/tarvex.pb.h"
#include "learning/tarvex/tarvex_util.h"
#include "learning/tarvex/tensor.h"
#include "learning/tarvex/tensor_storage.h"
#include "strings/ascii_ctype.h"
#include "strings/escaping.h"

namespace lumenta_vexil {
namespace messaging {

using okalune::tarvex::FileDoesNotParse;
using okalune::tarvex::ModelFile;

namespace {

// True when the model file can be read. Otherwise logs an ERROR naming it and saying what is
// wrong: a file that cannot be opened, is no regular file or is empty leaves the annotator
// without a model, and the process goes on.
bool ModelFileUsable(const ModelFile& model_file, const std::string& file, const char* what) {
  if (model_file.problem().empty()) return true;
  LOG(ERROR) << "the LSTM annotator's " << what << " file \"" << strings::CEscape(file) << "\" "
             << model_file.problem() << "; the LSTM annotator annotates nothing";
  return false;
}

// building names the annotator and its files in the record of bytes that do not parse; the
// annotator's own checks name them in their text.
void ReadEmbeddings(ModelFile* model_file, const std::string& file, const std::string& building,
                    std::map<std::string, EntityEmbedding>* entries) {
  EntityEmbeddings embeddings_proto;
  {
    base_logging::ScopedFatalContext named(building);
    CHECK_AS(model_file->Parse(&embeddings_proto), PortableReadFileToProto(file, &embeddings_proto))
        << FileDoesNotParse(file, embeddings_proto);
  }
  CHECK(embeddings_proto.embeddings_size() > 0)
      << "the LSTM annotator's embeddings file \"" << strings::CEscape(file)
      << "\" holds no embedding";
  for (const EntityEmbedding& embedding : embeddings_proto.embeddings()) {
    CHECK(entries->insert(std::make_pair(embedding.entity(), embedding)).second)
        << "the LSTM annotator's embeddings file \"" << strings::CEscape(file)
        << "\" holds more than one embedding for \"" << strings::CEscape(embedding.entity())
        << "\"";
  }
  // Every byte without an embedding of its own is fed as a space.
  CHECK(entries->count(" ") == 1) << "the LSTM annotator's embeddings file \""
                                  << strings::CEscape(file) << "\" has no embedding for \" \"";
}

}  // namespace

LstmAnnotator::LstmAnnotator(const LstmAnnotatorParams& params, const CollectionConfig& config)
    : threshold_(params.score_threshold()) {
  // Every fatal record about the files, at construction and at a request, names the files and
  // the annotator: a parse that fails, and what the runtime finds wrong with the graph.
  const std::string files =
      "the LSTM annotator (model graph file \"" + strings::CEscape(params.compute_graph_file()) +
      "\", embeddings file \"" + strings::CEscape(params.embeddings_file()) + "\")";
  const std::string building = "building " + files;
  annotating_ = "annotating with " + files;

  // Both files are opened and looked at, and each usable one is read and checked, whatever
  // the other. Each is read through the descriptor it was looked at through. Files of one
  // folder are opened in one descriptor of it, so that a folder switched to another version
  // while they are opened (a symbolic link renamed over the old one) gives the graph and the
  // embeddings of one version, never the graph of one with the other's embeddings.
  const base::FolderOfFiles folder(params.embeddings_file(), params.compute_graph_file());
  ModelFile embeddings_file(folder, params.embeddings_file());
  ModelFile graph_file(folder, params.compute_graph_file());
  const bool has_embeddings =
      ModelFileUsable(embeddings_file, params.embeddings_file(), "embeddings");
  const bool has_graph = ModelFileUsable(graph_file, params.compute_graph_file(), "model graph");
  if (has_embeddings) {
    std::map<std::string, EntityEmbedding> embeddings;
    ReadEmbeddings(&embeddings_file, params.embeddings_file(), building, &embeddings);
    // Each embedding becomes the input the model is fed for it, once, rather than once per
    // fed byte.
    for (const auto& entry : embeddings) {
      Input& input = embeddings_[entry.first];
      input.resize(1);
      okalune::tarvex::TensorProto& tensor = input[0];
      tensor.set_batch(1);
      tensor.set_height(1);
      tensor.set_width(1);
      tensor.set_depth(entry.second.values_size());
      *tensor.mutable_data() = entry.second.values();
    }
    space_input_ = &embeddings_.at(" ");
    end_input_ = &InputFor("<EOI>");
    for (int b = 0; b < 256; ++b) {
      byte_inputs_[b] = &InputFor(std::string(1, static_cast<char>(b)));
    }
  }

  okalune::tarvex::SetComputeMode(okalune::tarvex::kComputeFloat);
  if (has_graph) {
    okalune::tarvex::ComputeGraphProto graph_proto;
    {
      base_logging::ScopedFatalContext named(building);
      CHECK_AS(graph_file.Parse(&graph_proto),
               PortableReadFileToProto(params.compute_graph_file(), &graph_proto))
          << FileDoesNotParse(params.compute_graph_file(), graph_proto);
      graph_ = std::make_unique<okalune::tarvex::ComputeGraph>(graph_proto);
      // The operators are made here once, with or without embeddings: an unknown operator
      // type, or parameters an operator refuses, end construction.
      graph_->CreateContext();
    }
    CHECK(!graph_->output_names().empty())
        << "the LSTM annotator's model graph file \""
        << strings::CEscape(params.compute_graph_file()) << "\" has no output";
  }
  // A model needs both files: without the embeddings the graph goes too, and Annotate gives
  // nothing.
  if (!has_embeddings) graph_.reset();
  if (graph_ != nullptr) {
    base_logging::ScopedFatalContext named(building);
    TryModel();
  }

  for (const CollectionConfig::Collection& collection : config.collections()) {
    label_collections_[collection.lstm_label_id()].push_back(collection.name());
  }
}

LstmAnnotator::~LstmAnnotator() {}

void LstmAnnotator::TryModel() const {
  // Every input Annotate can feed (the text is lower-cased first: a capital's own embedding
  // is never fed), by its length: the steps of a request differ from one another only in
  // values, which the runtime's checks do not look at.
  std::map<int, const std::string*> key_of_length;
  for (const auto& entry : embeddings_) {
    const std::string& key = entry.first;
    const bool fed = (key.size() == 1 && !ascii_isupper(static_cast<unsigned char>(key[0]))) ||
                     &entry.second == end_input_;
    if (fed) key_of_length.emplace(entry.second[0].depth(), &key);
  }
  for (const auto& length : key_of_length) {
    const std::string& key = *length.second;
    const std::string trying = "trying the model on the embedding for \"" + strings::CEscape(key) +
                               "\" (" + std::to_string(length.first) + " values)";
    base_logging::ScopedFatalContext named(trying);
    std::unique_ptr<okalune::tarvex::ComputeContext> trial = graph_->CreateContext();
    // The first step starts from the initial recurrent states, each later one from the
    // tensors as the step before left them. Once a step leaves every tensor with the shapes
    // the step before left, each further step hands every operator the shapes it had in that
    // one: a request can meet no other. A request reads the output from its second step on.
    FeedEmbedding(key, trial.get());
    std::map<std::string, std::array<int, 4>> shapes = trial->TensorShapes();
    for (int step = 2; step <= okalune::tarvex::kMaxShapeSettlingSteps; ++step) {
      FeedEmbedding(key, trial.get());
      int32_t label;
      float score;
      ReadOutput(trial.get(), &label, &score);
      std::map<std::string, std::array<int, 4>> now = trial->TensorShapes();
      if (now == shapes) break;
      shapes = std::move(now);
    }
  }
}

std::vector<EntityAnnotation> LstmAnnotator::Annotate(const std::string& text) {
  if (graph_ == nullptr) return {};  // no model (see the constructor)
  base_logging::ScopedFatalContext named(annotating_);
  std::unique_ptr<okalune::tarvex::ComputeContext> context = graph_->CreateContext();
  std::string lowered(text);
  for (char& c : lowered) c = static_cast<char>(kAsciiToLower[static_cast<unsigned char>(c)]);
  const std::vector<Token> tokens = SplitTokens(lowered);

  for (size_t t = 0; t < tokens.size(); ++t) {
    for (char c : tokens[t].text) {
      context->ComputeWithTensorProto(*byte_inputs_[static_cast<unsigned char>(c)]);
    }
    // Exactly one space between tokens, whatever the spacing of the text.
    if (t + 1 < tokens.size()) context->ComputeWithTensorProto(*space_input_);
  }

  // The model has read the whole text; the k-th end-of-input step emits token k's label.
  std::vector<Prediction> predictions(tokens.size(), Prediction{0, 0.0f});
  for (Prediction& prediction : predictions) {
    context->ComputeWithTensorProto(*end_input_);
    ReadOutput(context.get(), &prediction.label, &prediction.score);
  }
  return GetAnnotations(predictions, tokens, threshold_, label_collections_);
}

const LstmAnnotator::Input& LstmAnnotator::InputFor(const std::string& key) const {
  auto it = embeddings_.find(key);
  if (it == embeddings_.end()) it = embeddings_.find(" ");
  CHECK(it != embeddings_.end());
  return it->second;
}

void LstmAnnotator::FeedEmbedding(const std::string& key,
                                  okalune::tarvex::ComputeContext* context) const {
  context->ComputeWithTensorProto(InputFor(key));
}

void LstmAnnotator::ReadOutput(okalune::tarvex::ComputeContext* context, int32_t* label,
                               float* score) const {
  okalune::tarvex::GenericTensor* output = context->GetOutput(0);
  CHECK(output != nullptr) << "the LSTM annotator's model has no output 0";
  const okalune::tarvex::TensorStorageBase* storage = output->tensor();  // fatal when none
  // A float output is read where it is; any other storage through its message form.
  const float* values;
  int count;
  okalune::tarvex::TensorProto proto;
  if (storage->IsOfType<float>()) {
    const auto* floats = static_cast<const okalune::tarvex::TensorStorage<float>*>(storage);
    values = floats->data();
    count = floats->count();
  } else {
    storage->ToProto(&proto);
    values = proto.data().data();
    count = proto.data_size();
  }
  *label = 0;
  *score = 0.0f;
  for (int i = 0; i < count; ++i) {
    if (values[i] > *score) {
      *score = values[i];
      *label = i;
    }
  }
}

}  // namespace messaging
}  // namespace lumenta_vexil
