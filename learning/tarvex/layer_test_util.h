// Test support for the layer operators: tensors from values, operators run as the compute
// context runs them, and float arrays to and from the byte records of the Python references.
#ifndef LEARNING_TARVEX_LAYER_TEST_UTIL_H_
#define LEARNING_TARVEX_LAYER_TEST_UTIL_H_

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "learning/tarvex/compute_mode.h"
#include "learning/tarvex/instruction_sets.h"
#include "learning/tarvex/registry.h"
#include "learning/tarvex/tarvex.pb.h"
#include "learning/tarvex/tensor.h"
#include "learning/tarvex/tensor_op.h"
#include "learning/tarvex/tensor_storage.h"

namespace okalune {
namespace tarvex {
namespace layer_test {

struct Shape {
  int batch, height, width, depth;
  int64_t count() const { return static_cast<int64_t>(batch) * height * width * depth; }
};

// A tensor of the shape holding values (zeros when values is empty; otherwise values must
// hold the shape's count).
inline std::unique_ptr<GenericTensor> MakeTensor(const Shape& shape,
                                                 const std::vector<float>& values = {}) {
  auto storage =
      std::make_unique<TensorStorage<float>>(shape.batch, shape.height, shape.width, shape.depth);
  if (!values.empty()) memcpy(storage->data(), values.data(), values.size() * sizeof(float));
  return std::make_unique<GenericTensor>(std::move(storage));
}

inline std::vector<float> Values(const GenericTensor& tensor) {
  const TensorStorage<float>& t = *tensor.Get<float>();
  return std::vector<float>(t.data(), t.data() + t.count());
}

inline Shape ShapeOf(const GenericTensor& tensor) {
  const TensorStorage<float>& t = *tensor.Get<float>();
  return {t.batch(), t.height(), t.width(), t.depth()};
}

// Uniform values in [lo, hi) from the generator.
inline std::vector<float> RandomValues(std::mt19937* rng, int64_t count, float lo = -1,
                                       float hi = 1) {
  std::uniform_real_distribution<float> dist(lo, hi);
  std::vector<float> values(count);
  for (float& v : values) v = dist(*rng);
  return values;
}

// A list of tensors as the operators take them; null entries stay null.
inline std::vector<GenericTensor*> Pointers(
    const std::vector<std::unique_ptr<GenericTensor>>& tensors) {
  std::vector<GenericTensor*> pointers;
  for (const auto& t : tensors) pointers.push_back(t.get());
  return pointers;
}

// An OperatorProto of the type; add parameter extensions with MutableExtension.
inline OperatorProto Proto(const std::string& type) {
  OperatorProto proto;
  proto.set_type(type);
  return proto;
}

// True when the environment variable TARVEX_TEST_BASELINE_COPIES is set and not empty: the
// whole test program then runs the baseline copy of every kernel (instruction_sets.h), also
// where a test asks for the copy of this CPU. CI runs the kernel tests a second time so.
inline bool BaselineCopiesForced() {
  static const bool forced = [] {
    const char* value = getenv("TARVEX_TEST_BASELINE_COPIES");
    return value != nullptr && value[0] != '\0';
  }();
  return forced;
}

// Sets the switch for the whole program when the environment asks for it, before any test runs.
inline const bool kBaselineCopiesForcedAtStart = [] {
  if (BaselineCopiesForced()) g_baseline_kernels_only_for_testing = true;
  return true;
}();

// Picks the kernel that the layers, the float product and the eight-bit products run for one
// scope: the reference kernel (layers only), or the baseline copy also on a CPU with AVX2 and
// FMA (or SSE4.1). The earlier choice
// comes back when the scope ends, also when a failed assertion leaves it early.
class KernelChoice {
 public:
  KernelChoice(bool reference, bool baseline_copy)
      : reference_(g_use_reference_kernels.load()),
        baseline_copy_(g_baseline_kernels_only_for_testing.load()) {
    g_use_reference_kernels = reference;
    g_baseline_kernels_only_for_testing = baseline_copy || BaselineCopiesForced();
  }
  ~KernelChoice() {
    g_use_reference_kernels = reference_;
    g_baseline_kernels_only_for_testing = baseline_copy_;
  }
  KernelChoice(const KernelChoice&) = delete;
  KernelChoice& operator=(const KernelChoice&) = delete;

 private:
  const bool reference_, baseline_copy_;
};

// Creates the operator through the registry and runs it once.
inline void RunOnce(const OperatorProto& proto, const std::vector<GenericTensor*>& in,
                    std::vector<GenericTensor*>* out) {
  std::unique_ptr<TensorOp> op(CreateTensorOp(proto));
  op->Compute(in, out);
}

// float32 values as little-endian bytes and back (the byte order of the machines we run on).
inline std::string Bytes(const std::vector<float>& values) {
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
}
inline std::vector<float> Floats(const std::string& bytes) {
  std::vector<float> values(bytes.size() / sizeof(float));
  memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

}  // namespace layer_test
}  // namespace tarvex
}  // namespace okalune

#endif  // LEARNING_TARVEX_LAYER_TEST_UTIL_H_
