/*
 * Helpers for tarvex tests: building float tensors from shapes and values, running operators
 * looked up through the registry on fresh outputs, and checking results against tolerances or
 * against references computed by a Python subprocess. Tensor data crosses to Python as raw float
 * bytes, and text graphs become binary protos by piping them through protoc. KernelChoice sets the
 * global reference-kernel flag for a scope and restores the old value on destruction. Four test
 * operators are registered; the probe and ranges ones append to the process-wide OpEvents list,
 * recording the compute mode and calibration flag seen at each call.
 */
#include "learning/tarvex/test_kit.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "gtest/gtest.h"
#include "learning/tarvex/registry.h"
#include "learning/tarvex/tensor_op.h"
#include "learning/tarvex/tensor_storage.h"
#include "util/testing/python_oracle.h"
#include "util/testing/scratch_dir.h"

#ifndef LUMENTA_PROTOC
#error "LUMENTA_PROTOC must name the protoc program"
#endif

namespace okalune {
namespace tarvex {
namespace test_kit {

// ---- Tensors.

std::ostream& operator<<(std::ostream& os, const Shape& s) {
  return os << "(" << s.batch << ", " << s.height << ", " << s.width << ", " << s.depth << ")";
}

// When values are given, their size must equal the shape's count; a mismatch records a failure and
// leaves the data uncopied, but the tensor is still returned so the test can go on, and empty
// values skip the check entirely.
std::unique_ptr<GenericTensor> MakeTensor(const Shape& shape, const std::vector<float>& values) {
  auto storage =
      std::make_unique<TensorStorage<float>>(shape.batch, shape.height, shape.width, shape.depth);
  if (!values.empty()) {
    EXPECT_EQ(static_cast<int64_t>(values.size()), shape.count())
        << "values for a tensor of shape " << shape;
    if (static_cast<int64_t>(values.size()) == shape.count()) {
      memcpy(storage->data(), values.data(), values.size() * sizeof(float));
    }
  }
  return std::make_unique<GenericTensor>(std::move(storage));
}

// Fatal unless the tensor holds float storage.
Shape ShapeOf(const GenericTensor& tensor) {
  const TensorStorage<float>& t = *tensor.Get<float>();
  return {t.batch(), t.height(), t.width(), t.depth()};
}

std::vector<float> Values(const GenericTensor& tensor) { return Values(*tensor.Get<float>()); }

// Copies exactly count() elements, so capacity beyond the count is never included.
std::vector<float> Values(const TensorStorage<float>& storage) {
  return std::vector<float>(storage.data(), storage.data() + storage.count());
}

// The pointers borrow from tensors, which must outlive them.
std::vector<GenericTensor*> Pointers(const std::vector<std::unique_ptr<GenericTensor>>& tensors) {
  std::vector<GenericTensor*> pointers;
  for (const auto& t : tensors) pointers.push_back(t.get());
  return pointers;
}

// The same seed always yields the same values, while DrawValues continues a caller's generator so
// successive draws differ.
std::vector<float> RandomValues(int64_t count, uint32_t seed, float lo, float hi) {
  std::mt19937 rng(seed);
  return DrawValues(count, &rng, lo, hi);
}

std::vector<float> DrawValues(int64_t count, std::mt19937* rng, float lo, float hi) {
  std::uniform_real_distribution<float> dist(lo, hi);
  std::vector<float> values(count);
  for (float& v : values) v = dist(*rng);
  return values;
}

// Raw bytes in host order; the Python scripts read them as '<f4', little-endian float32.
std::string Bytes(const std::vector<float>& values) {
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
}

std::string RawBytes(const void* data, size_t size) {
  return std::string(static_cast<const char*>(data), size);
}

// Bytes past the last whole float are dropped, so ten bytes give two floats; the guard skips
// memcpy on an empty vector, whose data pointer may be null.
std::vector<float> Floats(const std::string& bytes) {
  std::vector<float> values(bytes.size() / sizeof(float));
  if (!values.empty()) memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

// ---- Operators.

OperatorProto OpProto(const std::string& type) {
  OperatorProto proto;
  proto.set_type(type);
  return proto;
}

void RunOnce(const OperatorProto& proto, const std::vector<GenericTensor*>& in,
             std::vector<GenericTensor*>* out) {
  // A new operator is built for each run and destroyed after Compute, so no operator state carries
  // from one run to the next.
  std::unique_ptr<TensorOp> op(CreateTensorOp(proto));
  op->Compute(in, out);
}

std::vector<std::unique_ptr<GenericTensor>> RunWithNewOutputs(const OperatorProto& proto,
                                                              const std::vector<GenericTensor*>& in,
                                                              int num_outputs) {
  std::vector<std::unique_ptr<GenericTensor>> outputs;
  // Outputs start empty, with no storage, for the operator to fill.
  for (int i = 0; i < num_outputs; ++i) outputs.push_back(std::make_unique<GenericTensor>());
  std::vector<GenericTensor*> out = Pointers(outputs);
  RunOnce(proto, in, &out);
  return outputs;
}

std::unique_ptr<GenericTensor> RunOne(const OperatorProto& proto, const GenericTensor& in) {
  // The const_cast only fits the input into the vector of non-const pointers, and the first output
  // is returned.
  return std::move(RunWithNewOutputs(proto, {const_cast<GenericTensor*>(&in)})[0]);
}

void RunOnShapes(const OperatorProto& proto, const std::vector<Shape>& shapes, int num_outputs) {
  std::vector<std::unique_ptr<GenericTensor>> keep;
  for (const Shape& s : shapes) {
    // A negative batch stands for an input with no storage at all.
    keep.push_back(s.batch < 0 ? std::make_unique<GenericTensor>() : MakeTensor(s));
  }
  // The outputs are discarded, and only the run itself matters.
  RunWithNewOutputs(proto, Pointers(keep), num_outputs);
}

KernelChoice::KernelChoice(bool reference, bool baseline_copy)
    : reference_(g_use_reference_kernels.load()), baseline_copy_(baseline_copy) {
  g_use_reference_kernels = reference;
}

KernelChoice::~KernelChoice() { g_use_reference_kernels = reference_; }

// ---- Checks and references.

bool SameFloat(float a, float b) {
  // Bitwise equality, so 0 and -0 differ, while any two NaNs match whatever their payloads.
  return (std::isnan(a) && std::isnan(b)) || memcmp(&a, &b, sizeof(a)) == 0;
}

void ExpectNear(const std::vector<float>& got, const std::vector<float>& want, double abs_tol,
                double rel_tol, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    // Non-finite expected values and zero tolerances demand exact matches, and the extra == lets 0
    // and -0 pass there.
    if (std::isnan(want[i]) || std::isinf(want[i]) || (abs_tol == 0 && rel_tol == 0)) {
      EXPECT_TRUE(SameFloat(got[i], want[i]) || (got[i] == want[i]))
          << what << " [" << i << "]: " << got[i] << " vs " << want[i];
    } else {
      // The allowed error grows with the expected magnitude: abs_tol 1e-6 and rel_tol 1e-3 against
      // 2 allow 1e-6 + 2e-3 = 0.002001.
      EXPECT_NEAR(got[i], want[i], abs_tol + rel_tol * std::fabs(want[i]))
          << what << " [" << i << "]";
    }
  }
}

std::vector<std::vector<float>> PythonReference(const std::string& script,
                                                const std::vector<RefCase>& cases) {
  std::vector<std::string> records;
  for (const RefCase& c : cases) {
    std::ostringstream meta;
    // Each record is a header line holding a Python tuple of the params text and shapes, then the
    // raw float bytes of every value vector; params 3 with shape 1x1x1x2 gives (3, [(1,1,1,2),]),
    // a newline and eight bytes, and since params is pasted in unquoted it must be a valid Python
    // expression.
    meta << "(" << c.params << ", [";
    for (const Shape& s : c.shapes) {
      meta << "(" << s.batch << "," << s.height << "," << s.width << "," << s.depth << "),";
    }
    meta << "])\n";
    std::string r = meta.str();
    for (const std::vector<float>& v : c.values) r += Bytes(v);
    records.push_back(r);
  }
  // The script must define ref(params, *arrays); the driver evaluates each header, slices the
  // buffer into one array per shape by the product of its dimensions, and returns ref's result
  // flattened to little-endian float32.
  const std::string driver = script + R"PY(
import numpy as _np
_out = []
for _r in read_records(sys.stdin.buffer.read()):
    _nl = _r.index(b'\n')
    _p, _shapes = eval(_r[:_nl].decode())
    _buf = _np.frombuffer(_r[_nl + 1:], dtype='<f4')
    _xs, _off = [], 0
    for _s in _shapes:
        _n = int(_np.prod(_s))
        _xs.append(_buf[_off:_off + _n].reshape(_s).copy())
        _off += _n
    _out.append(_np.ascontiguousarray(_np.asarray(ref(_p, *_xs), dtype='<f4')).tobytes())
write_records(_out)
)PY";
  const std::vector<std::string> out = lumenta_test::SplitRecords(
      lumenta_test::RunPython(driver, lumenta_test::JoinRecords(records)));
  std::vector<std::vector<float>> results;
  for (const std::string& r : out) results.push_back(Floats(r));
  EXPECT_EQ(results.size(), cases.size()) << "python3 reference gave too few results";
  // Missing results become empty vectors and extras are dropped, so callers can index one result
  // per case.
  results.resize(cases.size());
  return results;
}

// ---- Graphs and test operators.

std::string EncodeText(const std::string& type, const std::string& text) {
  // The text goes to a scratch file and protoc --encode writes the binary form to stdout, with the
  // .proto looked up under LUMENTA_SOURCE_DIR, or the current directory when it is unset.
  lumenta_test::ScratchDir dir("tarvex_test");
  const std::string in = dir.Path("graph.txt");
  std::ofstream(in) << text;
  const char* source = getenv("LUMENTA_SOURCE_DIR");
  const std::string root = source != nullptr ? source : ".";
  const std::string command = std::string(LUMENTA_PROTOC) + " --proto_path=" + root +
                              " --encode=okalune.tarvex." + type + " " + root +
                              "/learning/tarvex/tarvex.proto < " + in;
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    // If the command cannot start, a failure is recorded and an empty string returned.
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
  // A nonzero exit records a failure, but whatever was read is still returned.
  if (pclose(pipe) != 0) ADD_FAILURE() << "protoc failed on:\n" << text;
  return out;
}

ComputeGraphProto GraphFromText(const std::string& text) {
  ComputeGraphProto graph;
  // A parse failure is recorded rather than fatal, and the graph is returned as parsed.
  EXPECT_TRUE(graph.ParseFromString(EncodeText("ComputeGraphProto", text)));
  return graph;
}

std::vector<OpEvent>& OpEvents() {
  // Allocated once and never freed, so the list stays usable even from code that runs during
  // static destruction.
  static std::vector<OpEvent>* events = new std::vector<OpEvent>;
  return *events;
}

namespace {

void CopyInto(const GenericTensor& in, GenericTensor* out) {
  const TensorStorage<float>& src = *in.Get<float>();
  TensorStorage<float>* dst = out->GetMutable<float>();
  // Reshapes the output to the input's shape before copying count() floats.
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
      // Later inputs are broadcast by cycling: with a four-element sum and a two-element term [a,
      // b], elements 0 to 3 gain a, b, a, b.
      for (int k = 0; k < sum->count(); ++k) sum->data()[k] += term.data()[k % term.count()];
    }
  }
};

class TestAccumulateOp : public TensorOp {
 public:
  using TensorOp::TensorOp;
  void Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) override {
    const TensorStorage<float>& x = *in[0]->Get<float>();
    // Adds into the output's existing storage without reshaping it, so the output must already
    // hold float data, and its values carry over from one Compute to the next.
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
    // Captures the output name with the compute mode and calibration flag as they are at the
    // moment of the call.
    OpEvents().push_back(
        {what, proto_.output(0), g_compute_mode.load(), g_calibrating_min_max.load()});
  }
};

class TestRangesOp : public TensorOp {
 public:
  explicit TestRangesOp(const OperatorProto& proto) : TensorOp(proto) {
    // Ranges from the proto are used only when it has input or output minimums; otherwise
    // GetMinMax reports none until a calibrating run.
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
    // While calibrating, the ranges are replaced by the min and max of the first input, one entry
    // each, used for both input and output.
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
    if (!has_ranges_) return false;
    *input_mins = input_mins_, *input_maxs = input_maxs_;
    *output_mins = output_mins_, *output_maxs = output_maxs_;
    return true;
  }
  bool GetSlicedRanges(TensorStorage<float>* out) override {
    // Sliced ranges come only from the proto; FromProto resizes out, so out must own its data.
    if (!proto_.has_sliced_ranges()) return false;
    out->FromProto(proto_.sliced_ranges());
    return true;
  }

 private:
  bool has_ranges_ = false;
  std::vector<float> input_mins_, input_maxs_, output_mins_, output_maxs_;
};

// CreateTensorOp finds these operators by the type names given here.
TARVEX_REGISTER_TENSOR_OP("TestAdd", NewTensorOp<TestAddOp>);
TARVEX_REGISTER_TENSOR_OP("TestAccumulate", NewTensorOp<TestAccumulateOp>);
TARVEX_REGISTER_TENSOR_OP("TestProbe", NewTensorOp<TestProbeOp>);
TARVEX_REGISTER_TENSOR_OP("TestRanges", NewTensorOp<TestRangesOp>);

}  // namespace
}  // namespace test_kit
}  // namespace tarvex
}  // namespace okalune
