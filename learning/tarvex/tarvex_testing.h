// Test support for the neural-net runtime: graphs written as text and encoded by protoc,
// small test-only operators, and a temporary directory. Not part of the library.
#ifndef LEARNING_TARVEX_TARVEX_TESTING_H_
#define LEARNING_TARVEX_TARVEX_TESTING_H_

#include <string>
#include <vector>

#include "learning/tarvex/tarvex.pb.h"
#include "learning/tarvex/tensor.h"

namespace okalune {
namespace tarvex {
namespace testing {

// The message of type (e.g. "ComputeGraphProto") written in protobuf text format, encoded
// by protoc --encode against the library's schema. Fails the test when protoc fails.
std::string EncodeText(const std::string& type, const std::string& text);
// As EncodeText for a ComputeGraphProto, parsed.
ComputeGraphProto GraphFromText(const std::string& text);

// A float tensor of the shape holding values (zeros past them).
GenericTensor FloatTensor(int batch, int height, int width, int depth,
                          const std::vector<float>& values);
// The values of a float tensor.
std::vector<float> Values(const GenericTensor& tensor);

// A directory removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// What the test operators saw, in the order they ran. Reset by tests.
struct OpEvent {
  std::string what;  // "compute", "sliced on", "sliced off"
  std::string op;    // the operator's first output name
  int compute_mode;
  bool calibrating;
};
std::vector<OpEvent>& OpEvents();

// Registered test operators:
//   "TestAdd"        out[0] = the element-wise sum of all inputs (shape of the first).
//   "TestAccumulate" in (x, state), out (state): state += x in place, as a recurrent layer.
//   "TestProbe"      out[0] = a copy of in[0]; records every call in OpEvents().
//   "TestRanges"     out[0] = a copy of in[0]. Reports the ranges of its OperatorProto's
//                    range lists when they are given, else those it measured while
//                    g_calibrating_min_max was set; reports its proto's sliced_ranges.

}  // namespace testing
}  // namespace tarvex
}  // namespace okalune

#endif  // LEARNING_TARVEX_TARVEX_TESTING_H_
