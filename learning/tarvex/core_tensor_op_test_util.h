// Test support for the layer operators: tensors built from values, one operator run through
// the registry, and references computed by Debian's python3 (numpy, torch) in one run per
// test.
#ifndef LEARNING_TARVEX_CORE_TENSOR_OP_TEST_UTIL_H_
#define LEARNING_TARVEX_CORE_TENSOR_OP_TEST_UTIL_H_

#include <string.h>

#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "learning/tarvex/registry.h"
#include "learning/tarvex/tarvex.pb.h"
#include "learning/tarvex/tensor.h"
#include "learning/tarvex/tensor_op.h"
#include "learning/tarvex/tensor_storage.h"
#include "util/testing/python_oracle.h"

namespace okalune {
namespace tarvex {
namespace testing {

struct Shape {
  int batch, height, width, depth;
  int count() const { return batch * height * width * depth; }
  bool operator==(const Shape& o) const {
    return batch == o.batch && height == o.height && width == o.width && depth == o.depth;
  }
};

inline std::ostream& operator<<(std::ostream& os, const Shape& s) {
  return os << "(" << s.batch << ", " << s.height << ", " << s.width << ", " << s.depth << ")";
}

// A float tensor of the shape holding values (zeros when values is empty).
inline std::unique_ptr<GenericTensor> MakeTensor(const Shape& shape,
                                                 const std::vector<float>& values = {}) {
  auto t = std::make_unique<GenericTensor>();
  TensorStorage<float>* s = t->GetMutable<float>();
  s->Reshape(shape.batch, shape.height, shape.width, shape.depth, false);
  for (int i = 0; i < shape.count(); ++i) s->data()[i] = values.empty() ? 0.0f : values.at(i);
  return t;
}

inline Shape ShapeOf(const GenericTensor& t) {
  const TensorStorage<float>* s = t.Get<float>();
  return {s->batch(), s->height(), s->width(), s->depth()};
}

inline std::vector<float> ValuesOf(const GenericTensor& t) {
  const TensorStorage<float>* s = t.Get<float>();
  return std::vector<float>(s->data(), s->data() + s->count());
}

// `count` values drawn uniformly from [lo, hi) by a seeded engine.
inline std::vector<float> RandomValues(int count, uint32_t seed, float lo = -4, float hi = 4) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  std::vector<float> v(count);
  for (float& x : v) x = dist(rng);
  return v;
}

inline OperatorProto OpProto(const std::string& type) {
  OperatorProto proto;
  proto.set_type(type);
  return proto;
}

// Runs the operator made from proto through the registry once on the inputs; returns
// `num_outputs` fresh output tensors.
inline std::vector<std::unique_ptr<GenericTensor>> RunOp(const OperatorProto& proto,
                                                         const std::vector<GenericTensor*>& inputs,
                                                         int num_outputs = 1) {
  std::unique_ptr<TensorOp> op(CreateTensorOp(proto));
  std::vector<std::unique_ptr<GenericTensor>> outputs;
  std::vector<GenericTensor*> out;
  for (int i = 0; i < num_outputs; ++i) {
    outputs.push_back(std::make_unique<GenericTensor>());
    out.push_back(outputs.back().get());
  }
  op->Compute(inputs, &out);
  return outputs;
}

// Runs the operator on one input and returns its one output.
inline std::unique_ptr<GenericTensor> RunOne(const OperatorProto& proto, const GenericTensor& in) {
  return std::move(RunOp(proto, {const_cast<GenericTensor*>(&in)})[0]);
}

// Runs the operator on zero-filled inputs of the shapes, a batch of -1 standing for a tensor
// without storage; for death tests.
inline void RunOnShapes(const OperatorProto& proto, const std::vector<Shape>& shapes,
                        int num_outputs) {
  std::vector<std::unique_ptr<GenericTensor>> keep;
  std::vector<GenericTensor*> in;
  for (const Shape& s : shapes) {
    keep.push_back(s.batch < 0 ? std::make_unique<GenericTensor>() : MakeTensor(s));
    in.push_back(keep.back().get());
  }
  RunOp(proto, in, num_outputs);
}

// Equal bit for bit, NaN equal to NaN.
inline bool SameFloat(float a, float b) {
  return (std::isnan(a) && std::isnan(b)) || memcmp(&a, &b, sizeof(a)) == 0;
}

// Expects got == want element by element within abs_tol + rel_tol * |want| (NaN only where
// want is NaN; infinities must match exactly).
inline void ExpectNear(const std::vector<float>& got, const std::vector<float>& want,
                       double abs_tol, double rel_tol, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(want[i]) || std::isinf(want[i]) || (abs_tol == 0 && rel_tol == 0)) {
      EXPECT_TRUE(SameFloat(got[i], want[i]) || (got[i] == want[i]))
          << what << " [" << i << "]: " << got[i] << " vs " << want[i];
    } else {
      EXPECT_NEAR(got[i], want[i], abs_tol + rel_tol * std::fabs(want[i]))
          << what << " [" << i << "]";
    }
  }
}

// A regular expression matching `text` literally.
inline std::string Literal(const std::string& text) {
  std::string re;
  for (char c : text) {
    if (strchr("\\^$.|?*+()[]{}", c) != nullptr) re += '\\';
    re += c;
  }
  return re;
}

// One reference case: parameters for the script (a Python dict literal) and input tensors.
struct RefCase {
  std::string params;  // e.g. "{'k': 3}"
  std::vector<Shape> shapes;
  std::vector<std::vector<float>> values;
};

// Runs one python3 process over all cases. `script` defines ref(p, *xs), where p is the case's
// dict and each x a float32 numpy array of shape (batch, height, width, depth); ref returns an
// array whose float32 values (in C order) are the case's result.
inline std::vector<std::vector<float>> PythonReference(const std::string& script,
                                                       const std::vector<RefCase>& cases) {
  std::vector<std::string> records;
  for (const RefCase& c : cases) {
    std::ostringstream meta;
    meta << "(" << c.params << ", [";
    for (const Shape& s : c.shapes) {
      meta << "(" << s.batch << "," << s.height << "," << s.width << "," << s.depth << "),";
    }
    meta << "])\n";
    std::string r = meta.str();
    for (const std::vector<float>& v : c.values) {
      r.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(float));
    }
    records.push_back(r);
  }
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
  for (const std::string& r : out) {
    std::vector<float> v(r.size() / sizeof(float));
    if (!v.empty()) memcpy(v.data(), r.data(), v.size() * sizeof(float));
    results.push_back(v);
  }
  EXPECT_EQ(results.size(), cases.size()) << "python3 reference gave too few results";
  results.resize(cases.size());
  return results;
}

}  // namespace testing
}  // namespace tarvex
}  // namespace okalune

#endif  // LEARNING_TARVEX_CORE_TENSOR_OP_TEST_UTIL_H_
