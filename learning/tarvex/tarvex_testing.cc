/*
 * Test helpers that turn protobuf text into binary messages by running protoc, build and read
 * float tensors, manage a scratch directory, and register four test operators by name. EncodeText
 * writes the text into a TempDir file, feeds it to protoc on stdin and returns protoc's stdout.
 * GraphFromText parses those bytes. TestProbe and TestRanges append to the shared OpEvents() log,
 * and each entry records g_compute_mode and g_calibrating_min_max as they stood at that call.
 */
#include "learning/tarvex/tarvex_testing.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "gtest/gtest.h"
#include "learning/tarvex/compute_mode.h"
#include "learning/tarvex/registry.h"

#ifndef LUMENTA_PROTOC
#error "LUMENTA_PROTOC must name the protoc program"
#endif

namespace okalune {
namespace tarvex {
namespace testing {

std::string EncodeText(const std::string& type, const std::string& text) {
  TempDir dir;
  const std::string in = dir.File("graph.txt");
  std::ofstream(in) << text;
  // Without LUMENTA_SOURCE_DIR, the schema is looked up under the current directory.
  const char* source = getenv("LUMENTA_SOURCE_DIR");
  const std::string root = source != nullptr ? source : ".";
  const std::string command = std::string(LUMENTA_PROTOC) + " --proto_path=" + root +
                              " --encode=okalune.tarvex." + type + " " + root +
                              "/learning/tarvex/tarvex.proto < " + in;
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
  // A failing protoc still returns whatever it printed, so the parse in GraphFromText normally
  // fails as well.
  if (pclose(pipe) != 0) ADD_FAILURE() << "protoc failed on:\n" << text;
  return out;
}

ComputeGraphProto GraphFromText(const std::string& text) {
  ComputeGraphProto graph;
  // The TempDir inside EncodeText is already removed by this point, so only the returned bytes
  // remain.
  EXPECT_TRUE(graph.ParseFromString(EncodeText("ComputeGraphProto", text)));
  return graph;
}

GenericTensor FloatTensor(int batch, int height, int width, int depth,
                          const std::vector<float>& values) {
  GenericTensor t;
  TensorStorage<float>* s = t.GetMutable<float>();
  s->Reshape(batch, height, width, depth, false);
  std::copy(values.begin(), values.end(), s->data());
  return t;
}

std::vector<float> Values(const GenericTensor& tensor) {
  const TensorStorage<float>& t = *tensor.Get<float>();
  return std::vector<float>(t.data(), t.data() + t.count());
}

TempDir::TempDir() {
  // mkdtemp replaces the six X's in place, so the pattern must be a writable array and not a
  // string literal.
  char pattern[] = "/tmp/tarvex_test_XXXXXX";
  path_ = mkdtemp(pattern);
}

TempDir::~TempDir() {
  const std::string command = "rm -rf '" + path_ + "'";
  // A directory that cannot be removed fails the running test rather than aborting.
  if (system(command.c_str()) != 0) ADD_FAILURE() << "cannot remove " << path_;
}

std::vector<OpEvent>& OpEvents() {
  // The vector is never freed, so it stays usable during static destruction. Tests clear it
  // themselves.
  static std::vector<OpEvent>* events = new std::vector<OpEvent>;
  return *events;
}

namespace {

void CopyInto(const GenericTensor& in, GenericTensor* out) {
  const TensorStorage<float>& src = *in.Get<float>();
  TensorStorage<float>* dst = out->GetMutable<float>();
  // Output takes the input's exact shape before the copy, so an output of any prior size works.
  dst->Reshape(src.batch(), src.height(), src.width(), src.depth(), true);
  std::copy(src.data(), src.data() + src.count(), dst->data());
}

class TestAddOp : public TensorOp {
 public:
  using TensorOp::TensorOp;
  void Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) override {
    CopyInto(*in[0], (*out)[0]);
    TensorStorage<float>* sum = (*out)[0]->GetMutable<float>();
    for (size_t i = 1; i < in.size(); ++i) {
      const TensorStorage<float>& term = *in[i]->Get<float>();
      // Each later input is cycled over the first input's elements. For example, with a sum of 4
      // and a term of 2, k=3 adds term[1].
      for (int k = 0; k < sum->count(); ++k) sum->data()[k] += term.data()[k % term.count()];
    }
  }
};

class TestAccumulateOp : public TensorOp {
 public:
  using TensorOp::TensorOp;
  void Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) override {
    const TensorStorage<float>& x = *in[0]->Get<float>();
    // The state is changed in place, so out[0] must already hold the state tensor. Its size sets
    // the loop, and x is cycled over it.
    TensorStorage<float>* state = (*out)[0]->Get<float>();
    for (int k = 0; k < state->count(); ++k) state->data()[k] += x.data()[k % x.count()];
  }
};

class TestProbeOp : public TensorOp {
 public:
  using TensorOp::TensorOp;
  void Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) override {
    Record("compute");
    CopyInto(*in[0], (*out)[0]);
  }
  void EnableSlicedRanges(bool enable) override { Record(enable ? "sliced on" : "sliced off"); }

 private:
  void Record(const char* what) {
    OpEvents().push_back(
        {what, proto_.output(0), g_compute_mode.load(), g_calibrating_min_max.load()});
  }
};

class TestRangesOp : public TensorOp {
 public:
  explicit TestRangesOp(const OperatorProto& proto) : TensorOp(proto) {
    // Ranges given in the proto are taken as they are, and GetMinMax reports them even before any
    // compute.
    if (proto.input_mins_size() > 0 || proto.output_mins_size() > 0) {
      has_ranges_ = true;
      input_mins_.assign(proto.input_mins().begin(), proto.input_mins().end());
      input_maxs_.assign(proto.input_maxs().begin(), proto.input_maxs().end());
      output_mins_.assign(proto.output_mins().begin(), proto.output_mins().end());
      output_maxs_.assign(proto.output_maxs().begin(), proto.output_maxs().end());
    }
  }
  void Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) override {
    OpEvents().push_back(
        {"compute", proto_.output(0), g_compute_mode.load(), g_calibrating_min_max.load()});
    CopyInto(*in[0], (*out)[0]);
    // While calibrating, the measured ranges replace any earlier ones, so the last calibrating
    // call wins. The one input min and max also serve as the output's.
    if (g_calibrating_min_max.load()) {
      const TensorStorage<float>& x = *in[0]->Get<float>();
      float lo, hi;
      FindMinMax(x.data(), x.count(), &lo, &hi);
      has_ranges_ = true;
      input_mins_ = {lo}, input_maxs_ = {hi}, output_mins_ = {lo}, output_maxs_ = {hi};
    }
  }
  bool GetMinMax(std::vector<float>* input_mins, std::vector<float>* input_maxs,
                 std::vector<float>* output_mins, std::vector<float>* output_maxs) override {
    // False until ranges come from the proto or from a calibrating compute.
    if (!has_ranges_) return false;
    *input_mins = input_mins_, *input_maxs = input_maxs_;
    *output_mins = output_mins_, *output_maxs = output_maxs_;
    return true;
  }
  bool GetSlicedRanges(TensorStorage<float>* out) override {
    // Sliced ranges come only from the proto and are never measured.
    if (!proto_.has_sliced_ranges()) return false;
    out->FromProto(proto_.sliced_ranges());
    return true;
  }

 private:
  bool has_ranges_ = false;
  std::vector<float> input_mins_, input_maxs_, output_mins_, output_maxs_;
};

// These names are what an OperatorProto's type must use to build the classes above.
TARVEX_REGISTER_TENSOR_OP("TestAdd", NewTensorOp<TestAddOp>);
TARVEX_REGISTER_TENSOR_OP("TestAccumulate", NewTensorOp<TestAccumulateOp>);
TARVEX_REGISTER_TENSOR_OP("TestProbe", NewTensorOp<TestProbeOp>);
TARVEX_REGISTER_TENSOR_OP("TestRanges", NewTensorOp<TestRangesOp>);

}  // namespace
}  // namespace testing
}  // namespace tarvex
}  // namespace okalune
