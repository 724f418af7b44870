// The test kit of the neural-net runtime (library tarvex_test_kit; not part of the runtime):
// tensors built from values and read back, operators created through the registry and run once,
// the kernel choice of the layers and the float product, references computed by Debian's
// python3 (numpy, torch), graphs written as text and encoded by protoc, and four test-only
// operators. For literal death-test patterns and scratch directories use lumenta_test::Literal
// (util/testing/literal_pattern.h) and lumenta_test::ScratchDir (util/testing/scratch_dir.h).
//
// Threads: KernelChoice, OpEvents() and the test operators that record into it belong to the
// test's main thread (they change process-wide switches and a list without locks); the other
// helpers keep no state of their own and any thread may call them.
//
// The environment variable LUMENTA_TEST_BASELINE_COPIES (set and not empty) makes a test program
// run the baseline copy of every kernel (instruction_sets.h), also where a test asks for the
// copy of this CPU; CI runs the kernel tests a second time so (util/testing/baseline_copies.h).
#ifndef LEARNING_TARVEX_TEST_KIT_H_
#define LEARNING_TARVEX_TEST_KIT_H_

#include <stdint.h>

#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "learning/tarvex/compute_mode.h"
#include "learning/tarvex/instruction_sets.h"
#include "learning/tarvex/tarvex.pb.h"
#include "learning/tarvex/tensor.h"
#include "util/testing/baseline_copies.h"

namespace okalune {
namespace tarvex {
namespace test_kit {

// ---- Tensors.

struct Shape {
  int batch, height, width, depth;
  int64_t count() const { return static_cast<int64_t>(batch) * height * width * depth; }
  bool operator==(const Shape& o) const {
    return batch == o.batch && height == o.height && width == o.width && depth == o.depth;
  }
};
std::ostream& operator<<(std::ostream& os, const Shape& s);

// A float tensor of the shape holding values: zeros when values is empty, otherwise values must
// hold the shape's count (the test fails when they do not, and the tensor holds zeros).
std::unique_ptr<GenericTensor> MakeTensor(const Shape& shape,
                                          const std::vector<float>& values = {});
// The shape and the values of a float tensor.
Shape ShapeOf(const GenericTensor& tensor);
std::vector<float> Values(const GenericTensor& tensor);
std::vector<float> Values(const TensorStorage<float>& storage);
// A list of tensors as the operators take them; null entries stay null.
std::vector<GenericTensor*> Pointers(const std::vector<std::unique_ptr<GenericTensor>>& tensors);

// `count` values drawn uniformly from [lo, hi) by a generator seeded with `seed`: the same
// values on every run and every machine.
std::vector<float> RandomValues(int64_t count, uint32_t seed, float lo, float hi);
// `count` values drawn uniformly from [lo, hi) by `rng`, which moves on past them (values for
// several tensors from one generator).
std::vector<float> DrawValues(int64_t count, std::mt19937* rng, float lo, float hi);

// float32 values as little-endian bytes and back (the byte order of the machines we run on),
// as the Python references read and write them.
std::string Bytes(const std::vector<float>& values);
std::vector<float> Floats(const std::string& bytes);
// The `size` bytes at `data` as they lie in memory (a record header of ints, eight-bit codes).
std::string RawBytes(const void* data, size_t size);

// ---- Operators.

// An OperatorProto of the type; add parameter extensions with MutableExtension.
OperatorProto OpProto(const std::string& type);

// Creates the operator through the registry and runs it once on `in` into `out`.
void RunOnce(const OperatorProto& proto, const std::vector<GenericTensor*>& in,
             std::vector<GenericTensor*>* out);
// As RunOnce into `num_outputs` fresh tensors, which it returns.
std::vector<std::unique_ptr<GenericTensor>> RunWithNewOutputs(const OperatorProto& proto,
                                                              const std::vector<GenericTensor*>& in,
                                                              int num_outputs = 1);
// As RunWithNewOutputs for an operator of one input and one output.
std::unique_ptr<GenericTensor> RunOne(const OperatorProto& proto, const GenericTensor& in);
// Runs the operator on zero-filled inputs of the shapes, a batch of -1 standing for a tensor
// without storage, into `num_outputs` fresh tensors; for death tests.
void RunOnShapes(const OperatorProto& proto, const std::vector<Shape>& shapes, int num_outputs);

// Picks the kernel that the layers, the float product and the eight-bit products run for one
// scope: the reference kernel (layers only), or the baseline copy also on a CPU with AVX2 and
// FMA (or SSE4.1). The earlier choice comes back when the scope ends, also when a failed
// assertion leaves it early.
class KernelChoice {
 public:
  KernelChoice(bool reference, bool baseline_copy);
  ~KernelChoice();
  KernelChoice(const KernelChoice&) = delete;
  KernelChoice& operator=(const KernelChoice&) = delete;

 private:
  const bool reference_;
  lumenta_test::ScopedBaselineCopies baseline_copy_;
};

// ---- Checks and references.

// Equal bit for bit, NaN equal to NaN.
bool SameFloat(float a, float b);

// Expects got == want element by element within abs_tol + rel_tol * |want| (NaN only where
// want is NaN; infinities must match exactly; both tolerances 0: bit for bit).
void ExpectNear(const std::vector<float>& got, const std::vector<float>& want, double abs_tol,
                double rel_tol, const std::string& what);

// One reference case: parameters for the script (a Python dict literal) and input tensors.
struct RefCase {
  std::string params;  // e.g. "{'k': 3}"
  std::vector<Shape> shapes;
  std::vector<std::vector<float>> values;
};

// Runs one python3 process over all cases. `script` defines ref(p, *xs), where p is the case's
// dict and each x a float32 numpy array of shape (batch, height, width, depth); ref returns an
// array whose float32 values (in C order) are the case's result.
std::vector<std::vector<float>> PythonReference(const std::string& script,
                                                const std::vector<RefCase>& cases);

// ---- Graphs and test operators.

// The message of type (e.g. "ComputeGraphProto") written in protobuf text format, encoded
// by protoc --encode against the library's schema. Fails the test when protoc fails.
std::string EncodeText(const std::string& type, const std::string& text);
// As EncodeText for a ComputeGraphProto, parsed.
ComputeGraphProto GraphFromText(const std::string& text);

// What the test operators saw, in the order they ran. Reset by tests.
struct OpEvent {
  std::string what;  // "compute", "sliced on", "sliced off"
  std::string op;    // the operator's first output name
  int compute_mode;
  bool calibrating;
};
std::vector<OpEvent>& OpEvents();

// Registered test operators (in every program that links the kit):
//   "TestAdd"        out[0] = the element-wise sum of all inputs (shape of the first).
//   "TestAccumulate" in (x, state), out (state): state += x in place, as a recurrent layer.
//   "TestProbe"      out[0] = a copy of in[0]; records every call in OpEvents().
//   "TestRanges"     out[0] = a copy of in[0]. Reports the ranges of its OperatorProto's
//                    range lists when they are given, else those it measured while
//                    g_calibrating_min_max was set; reports its proto's sliced_ranges.

}  // namespace test_kit
}  // namespace tarvex
}  // namespace okalune

#endif  // LEARNING_TARVEX_TEST_KIT_H_
