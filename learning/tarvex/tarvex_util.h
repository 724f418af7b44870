// Utilities of the neural-net library: reading a model message from a file, the window
// geometry of windowed layers, and debug dumps of tensors (a PPM image, a TensorProto file).
#ifndef LEARNING_TARVEX_TARVEX_UTIL_H_
#define LEARNING_TARVEX_TARVEX_UTIL_H_

#include <string>

#include "base/port/regular_file.h"
#include "google/protobuf/message_lite.h"
#include "learning/tarvex/compute_mode.h"  // PreferEightBitBuffers
#include "learning/tarvex/tarvex.pb.h"
#include "learning/tarvex/tensor.h"

namespace okalune {
namespace tarvex {

// Parses the whole file into *proto (input cut off after 1 GiB) and returns the parse result:
// false for malformed or truncated input, and for bytes that are not one message from the
// first byte to the last (a 0 tag or an end-group tag where a field should start: a file of
// zeros, a message followed by a 0 byte and more). A file that cannot be opened or is no regular
// file (a directory, FIFO or device: opening never waits) supplies no bytes: the result is true and
// *proto is left empty, and a WARNING record names the file (C-escaped).
bool PortableReadFileToProto(const std::string& file_name, google::protobuf::MessageLite* proto);

// "file \"<file_name, C-escaped>\" does not parse as <proto's full type name>": the detail
// that every fatal check on a model file whose bytes do not parse writes after its condition.
std::string FileDoesNotParse(const std::string& file_name,
                             const google::protobuf::MessageLite& proto);

// A model file, opened once when the object is made: what keeps it from being read as a model
// and the parse both go through that one descriptor, so a file removed or replaced by another
// (a FIFO, an empty file) after the check cannot make the parse read other bytes, or none.
// Opening never waits (see PortableReadFileToProto).
//
// Threads: one thread at a time.
class ModelFile {
 public:
  // Opens file for reading, keeping it only when it is a regular file.
  explicit ModelFile(const std::string& file);
  // The same for file, one of the two files of folder, looked up there (see
  // base::FolderOfFiles): the two then come from one version of their folder.
  ModelFile(const base::FolderOfFiles& folder, const std::string& file);
  // Closes the descriptor unless Parse did.
  ~ModelFile();

  ModelFile(const ModelFile&) = delete;
  ModelFile& operator=(const ModelFile&) = delete;

  // "" for a regular file that was opened and held at least one byte then; otherwise what
  // keeps it from being read as a model file: "cannot be opened (<the system's text>)", "is
  // not a regular file" or "is empty".
  const std::string& problem() const { return problem_; }

  // Parses the whole file, from the descriptor opened by the constructor, into *proto (input
  // cut off after 1 GiB) and closes the descriptor (also when an allocation throws
  // std::bad_alloc); returns false for malformed or truncated
  // input and for bytes that are not one message to the end (see PortableReadFileToProto).
  // Requires problem() to be empty; at most one call.
  bool Parse(google::protobuf::MessageLite* proto);

 private:
  int fd_;  // -1 once closed or when the file was refused
  std::string problem_;
};

// Makes the window size fields consistent: ksize alone sets kheight and kwidth; ksize with
// either of them requires both, equal to it (fatal otherwise); equal kheight and kwidth
// without ksize set ksize. Anything else stays as it is.
void NormalizeConnection(Local2DConnection* conn);

// The largest window height and width, stride and explicit pad (in magnitude) that windowed
// layers take: 2^24, far beyond what a layer needs, and the range in which single-precision
// floats (in which VALID and SAME output sizes are computed) hold every integer.
constexpr int kMaxWindowGeometry = 1 << 24;

// Fatal unless the window of a layer of type op_type is within kMaxWindowGeometry: its stride,
// its pad when conn.padding() is EXPLICIT, and, when kernel is set, kheight and kwidth. The
// record names the layer and the field: "<op_type>: window pad 1073741824 is out of range
// (at most 16777216 in magnitude)". Layers call it when they are made, for what their
// operator's message sets, and again for a window whose size their filter input gives.
void CheckWindowRange(const char* op_type, const Local2DConnection& conn, bool kernel);

// Output size and padding of a windowed layer over an in_height x in_width input, by
// conn.padding(): VALID and SAME round the single-precision quotient up, EXPLICIT uses
// conn.pad(). Fatal unless kheight, kwidth and stride are positive, and when a result does not
// fit an int (computed without overflow for any arguments). Another padding value leaves the
// four outputs untouched. Results may be 0 or negative.
void GetOutputSizeAndPadding(int in_height, int in_width, const Local2DConnection& conn,
                             int* out_height, int* out_width, int* pad_height, int* pad_width);

// Writes the float tensor as a plain-text PPM image to file_name + ".ppm": in colour when rgb
// and depth <= 3, else one grey plane per depth channel, values scaled from the tensor's
// range (FindMinMax) to 0..255. An unopenable file is logged as an ERROR.
void SaveTensorAsPpm(const std::string& file_name, const GenericTensor& tensor, bool rgb);

// Reads a serialized TensorProto file into *tensor (a new float storage when it is empty),
// with all the decoding checks of TensorStorage::FromProto. A malformed file is fatal.
void LoadTensorFromFile(const std::string& file_name, GenericTensor* tensor);

// Writes the tensor as one serialized TensorProto (shape and plain floats). An empty tensor
// is fatal; an unopenable file is logged as an ERROR.
void SaveTensorToFile(const std::string& file_name, const GenericTensor& tensor);

}  // namespace tarvex
}  // namespace okalune

#endif  // LEARNING_TARVEX_TARVEX_UTIL_H_
