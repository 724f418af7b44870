// LstmAnnotator: the engine's character-level sequence tagger. It feeds the lower-cased chat
// text one byte at a time into a recurrent neural-net model, reads one label per token and
// reports each run of tokens with the same label as one entity annotation whose collections
// are those configured for the label.
//
// Threads: used by one thread at a time. Its constructor sets the neural-net runtime's process-wide
// compute mode (learning/tarvex/compute_mode.h), so annotators are built while no graph runs
// elsewhere.
#ifndef ANNOTATION_MESSAGING_LSTM_ANNOTATOR_H_
#define ANNOTATION_MESSAGING_LSTM_ANNOTATOR_H_

#include <stdint.h>

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "annotation/annotator.h"
#include "annotation/entity-embedding.pb.h"
#include "annotation/messaging/collection-config-portable-proto.pb.h"
#include "annotation/messaging/lstm-annotator-utils.h"
#include "annotation/messaging/pendrix-params-portable-proto.pb.h"
#include "learning/tarvex/tarvex.pb.h"

namespace okalune {
namespace tarvex {
class ComputeContext;
class ComputeGraph;
}  // namespace tarvex
}  // namespace okalune

namespace lumenta_vexil {
namespace messaging {

class LstmAnnotator : public Annotator {
 public:
  // Reads the embeddings (params.embeddings_file) and the model graph
  // (params.compute_graph_file) and maps every collection of config to the names of its
  // lstm_label_id. Sets the process-wide compute mode to float. A file that cannot be opened,
  // is no regular file (opening never waits: a FIFO is refused) or is empty gets one ERROR
  // record naming it, and the annotator then has no model and annotates nothing; the other
  // file is still read and checked; each file is opened once, and its parse reads what was
  // looked at. Two files named in the same folder (the same text before the last "/") are
  // opened in one descriptor of that folder (base::FolderOfFiles), so that a folder switched
  // to another version meanwhile gives both files of one version. Fatal, for a file that is read:
  // bytes that do not parse (the record names the file and the message type), embeddings without
  // any entry, a repeated embedding key, embeddings without one for " " (every byte without an
  // embedding of its own is fed as a space) and a graph without an output. Records name files and
  // keys C-escaped.
  //
  // The graph's own checks are fatal here too, not at a request: those of ComputeGraph, its
  // operators' (an unknown type, refused parameters), made once whether or not the embeddings
  // are usable, and, with both files, those of the steps run on the first fed embedding (in
  // key order) of each length and of reading the output (TryModel): a weight of the wrong
  // shape, an operator input missing, an embedding whose length the graph does not take. The
  // records written here and in Annotate about the files' bytes and the graph (a parse that
  // fails, the runtime's fatal checks, and the ERROR records that say which weights a graph
  // lacks) end with "; while building" (or "annotating with") " the LSTM annotator (model graph
  // file \"<file>\", embeddings file \"<file>\")", the files C-escaped; those of a trial step
  // add ", trying the model on the embedding for \"<key>\" (<n> values)".
  LstmAnnotator(const LstmAnnotatorParams& params, const CollectionConfig& config);
  ~LstmAnnotator() override;

  LstmAnnotator(const LstmAnnotator&) = delete;
  LstmAnnotator& operator=(const LstmAnnotator&) = delete;

  // Lower-cases text (ASCII only), cuts it into tokens (SplitTokens) and runs the model over
  // the tokens' bytes with one space between consecutive tokens; then, once per token, over
  // "<EOI>", reading the k-th token's label after the k-th "<EOI>". Returns GetAnnotations of
  // the predictions, in token order; token ranges count tokens. Each call starts from the
  // model's initial state. Whitespace at either end of the text is not fed and changes
  // nothing; a text without a token (empty, or whitespace only) runs nothing and gives
  // nothing, and so does every text when the annotator has no model.
  std::vector<EntityAnnotation> Annotate(const std::string& text) override;

  // Runs the model one step in context on the embedding of key, or on that of " " when key
  // has none.
  void FeedEmbedding(const std::string& key, okalune::tarvex::ComputeContext* context) const;

  // The label (index of the first largest value of output 0, 0 when no value is above 0) and
  // its score (that value, or 0) of the last step run in context.
  void ReadOutput(okalune::tarvex::ComputeContext* context, int32_t* label, float* score) const;

 private:
  // The model's inputs for one step: one 1x1x1xD tensor holding an embedding's D values.
  using Input = std::vector<okalune::tarvex::TensorProto>;

  // The input of key's own embedding, or of " " when key has none.
  const Input& InputFor(const std::string& key) const;

  // Runs the model, in a context of its own, on the first embedding (in key order) of each
  // length that Annotate can feed (one-byte keys and "<EOI>"), and reads its output after
  // every step from the second on, until a step leaves the context's tensors with the shapes
  // the step before left them (at most 16 steps; two for a model whose recurrent states keep
  // their shape): what a request would find wrong with the graph ends construction instead.
  void TryModel() const;

  std::unique_ptr<okalune::tarvex::ComputeGraph> graph_;  // null: no model
  // What every fatal record written during Annotate ends with: the files and the annotator.
  std::string annotating_;
  // Embedding key -> the model input holding its values, built once at construction.
  std::map<std::string, Input> embeddings_;
  float threshold_;
  LabelCollections label_collections_;
  // What the feeding loop needs per byte, without a look-up: the input of every one-byte key
  // (its own embedding's, else the space's), and those of " " and "<EOI>". They point into
  // embeddings_ (null without a model).
  std::array<const Input*, 256> byte_inputs_ = {};
  const Input* space_input_ = nullptr;
  const Input* end_input_ = nullptr;
};

}  // namespace messaging
}  // namespace lumenta_vexil

#endif  // ANNOTATION_MESSAGING_LSTM_ANNOTATOR_H_
