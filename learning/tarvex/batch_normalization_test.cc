// Batch normalisation against torch's batch norm in eval mode (variance 1, epsilon 0, so that
// its scale is the multiplier), the single rounding of its multiply-add, and its checks.

#include "learning/tarvex/batch_normalization.h"

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "learning/tarvex/compute_mode.h"
#include "learning/tarvex/registry.h"
#include "learning/tarvex/test_kit.h"
#include "util/testing/python_oracle.h"

namespace okalune {
namespace tarvex {
namespace {

using test_kit::Bytes;
using test_kit::DrawValues;
using test_kit::Floats;
using test_kit::KernelChoice;
using test_kit::MakeTensor;
using test_kit::OpProto;
using test_kit::Pointers;
using test_kit::RunOnce;
using test_kit::Shape;
using test_kit::Values;

OperatorProto BatchNormProto(bool per_depth) {
  OperatorProto proto = OpProto("BatchNormalization");
  proto.MutableExtension(BatchNormalizationParam::ext)->set_per_depth(per_depth);
  return proto;
}

// Runs the layer once with each kernel: the vector kernel of this CPU, its baseline copy and the
// reference kernel.
std::vector<std::vector<float>> RunAllKernels(const OperatorProto& proto,
                                              const std::vector<GenericTensor*>& in) {
  // The results are ordered as the tests index them: 0 is the vector kernel, 1 the baseline copy
  // (via KernelChoice), 2 the reference kernel.
  std::vector<std::vector<float>> results;
  for (int kernel = 0; kernel < 3; ++kernel) {
    KernelChoice choice(/*reference=*/kernel == 2, /*baseline_copy=*/kernel == 1);
    // Each run gets a fresh output tensor, so no result can carry over from the kernel run before
    // it.
    GenericTensor output;
    std::vector<GenericTensor*> out = {&output};
    RunOnce(proto, in, &out);
    results.push_back(Values(output));
  }
  return results;
}

struct NormCase {
  const char* name;
  bool per_depth;
  Shape input, statistics;
};

// The second case shows that only the count of the statistics matters, not their shape. Depth 19
// and the per-element length of 63 (7x3x3 against an item of 3x3x7) give full vectors followed by
// leftover single values.
const NormCase kCases[] = {
    {"per depth", true, {2, 2, 2, 3}, {1, 1, 1, 3}},
    {"per depth, statistics shaped otherwise", true, {2, 2, 2, 3}, {3, 1, 1, 1}},
    {"per element, the same for every batch item", false, {2, 2, 2, 3}, {1, 2, 2, 3}},
    {"per depth, vectors and single channels", true, {3, 5, 4, 19}, {1, 1, 1, 19}},
    {"per element, long rows", false, {2, 3, 3, 7}, {7, 3, 3, 1}},
};

// Per case a header (batch, items per row of statistics, row length, per_depth) and x, mean,
// multiplier, offset; writes torch's eval-mode batch norm with variance 1 and epsilon 0.
const char kTorchBatchNorm[] = R"PY(
import numpy as np, torch
import torch.nn.functional as F
recs = read_records(sys.stdin.buffer.read())
def t(b): return torch.from_numpy(np.frombuffer(b, '<f4').copy())
out = []
for i in range(0, len(recs), 5):
  rows, length = map(int, recs[i].split())
  x, mean, mul, off = (t(r) for r in recs[i + 1:i + 5])
  y = F.batch_norm(x.reshape(rows, length), mean, torch.ones(length), mul, off, False, 0.0, 0.0)
  out.append(y.numpy().tobytes())
write_records(out)
)PY";

TEST(BatchNormalizationOp, NormalisesAsTorchBatchNormInEvalMode) {
  // A fixed seed makes the drawn values, and so the Python records, the same on every run.
  std::mt19937 rng(3);
  // The tensors are kept alive until after the Python call, because every case runs the layer
  // again after the expected values come back.
  std::vector<std::vector<std::unique_ptr<GenericTensor>>> inputs;
  std::vector<std::string> records;
  for (const NormCase& c : kCases) {
    inputs.emplace_back();
    auto& in = inputs.back();
    in.push_back(MakeTensor(c.input, DrawValues(c.input.count(), &rng, -3, 3)));
    for (int k = 0; k < 3; ++k) {
      in.push_back(MakeTensor(c.statistics, DrawValues(c.statistics.count(), &rng, -2, 2)));
    }
    // The header gives rows and length exactly as Compute splits the input. For example, the first
    // case has 24 / 3 = 8 rows of 3.
    const int64_t length = c.statistics.count();
    records.push_back(std::to_string(c.input.count() / length) + " " + std::to_string(length));
    // Together with the header this makes five records per case, the stride the script steps by.
    // The tensors are written in input order: x, mean, multiplier, offset.
    for (const auto& t : in) records.push_back(Bytes(Values(*t)));
  }
  // Python runs once for all cases; its records come back in case order.
  const std::vector<std::string> expected = lumenta_test::SplitRecords(
      lumenta_test::RunPython(kTorchBatchNorm, lumenta_test::JoinRecords(records)));
  ASSERT_EQ(expected.size(), std::size(kCases));
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].name);
    const std::vector<std::vector<float>> results =
        RunAllKernels(BatchNormProto(kCases[i].per_depth), Pointers(inputs[i]));
    // The kernels agree to the bit; torch rounds the product and the sum apart, once more.
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(results[2], results[0]);
    const std::vector<float> want = Floats(expected[i]);
    ASSERT_EQ(results[0].size(), want.size());
    // The element index is streamed so that a failing comparison names its position.
    for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(results[0][k], want[k], 1e-6) << k;
  }
}

// With mean 0 the difference is exactly x, and offset -1 cancels the 1 of the square. Only the
// bits below the rounding point of the product remain.
TEST(BatchNormalizationOp, RoundsTheProductAndTheOffsetOnce) {
  // (1 + 2^-12)^2 - 1 = 2^-11 + 2^-24 exactly; rounding the product first would give 2^-11.
  const float x = 1 + std::ldexp(1.0f, -12);
  // With statistics of 11 values and items of 1x1x11, the same tensors pass both the per-depth and
  // the per-element checks.
  for (bool per_depth : {true, false}) {
    // Two batch items of 11 give two rows per element, or 2 rows of 11 per depth: 22 outputs
    // either way.
    const Shape input = {2, 1, 1, 11};  // a vector of lanes and single lanes on every CPU
    const Shape statistics = {1, 1, 1, 11};
    std::vector<std::unique_ptr<GenericTensor>> in;
    in.push_back(MakeTensor(input, std::vector<float>(input.count(), x)));
    in.push_back(MakeTensor(statistics, std::vector<float>(11, 0.0f)));
    in.push_back(MakeTensor(statistics, std::vector<float>(11, x)));
    in.push_back(MakeTensor(statistics, std::vector<float>(11, -1.0f)));
    // All three kernels must give the exact value, not just the vector kernel.
    for (const std::vector<float>& result :
         RunAllKernels(BatchNormProto(per_depth), Pointers(in))) {
      EXPECT_EQ(result, std::vector<float>(22, std::ldexp(1.0f, -11) + std::ldexp(1.0f, -24)))
          << per_depth;
    }
  }
}

// 2x3x4x5 is 120 elements, times 3 is 360. The proto has no extension, and only in[0] is read.
TEST(BatchNormalizationOp, EstimatesThreeOperationsPerElement) {
  std::vector<std::unique_ptr<GenericTensor>> in;
  in.push_back(MakeTensor({2, 3, 4, 5}));
  std::unique_ptr<TensorOp> op(CreateTensorOp(OpProto("BatchNormalization")));
  EXPECT_EQ(op->EstimateCost(Pointers(in), {}), 360);
}

// Each expected pattern names the file and the failing check text, so a case passes only if that
// particular check fires.
TEST(BatchNormalizationOpDeathTest, ChecksTheStatisticsAgainstTheInput) {
  struct Broken {
    const char* what;
    OperatorProto proto;
    std::vector<Shape> shapes;  // input, mean, multiplier, offset, ...
    const char* expected;
  };
  const Shape in = {2, 2, 2, 3};
  const Shape depth = {1, 1, 1, 3};
  // The last case relies on the missing extension reading as per_depth false: depth-shaped
  // statistics of 3 then fail the per-element check against an item of 12.
  const Broken kBroken[] = {
      {"five inputs",
       BatchNormProto(true),
       {in, depth, depth, depth, depth},
       "batch_normalization\\.cc:[0-9]+ Check failed: in\\.size\\(\\) == 4 "},
      {"three inputs",
       BatchNormProto(true),
       {in, depth, depth},
       "batch_normalization\\.cc:[0-9]+ Check failed: in\\.size\\(\\) == 4 "},
      {"multiplier of another shape",
       BatchNormProto(true),
       {in, depth, {3, 1, 1, 1}, depth},
       "batch_normalization\\.cc:[0-9]+ Check failed: HaveSameShape\\(mean, multiplier\\) "},
      {"offset of another shape",
       BatchNormProto(true),
       {in, depth, depth, {1, 1, 3, 1}},
       "batch_normalization\\.cc:[0-9]+ Check failed: HaveSameShape\\(mean, offset\\) "},
      {"per depth, 4 values for depth 3",
       BatchNormProto(true),
       {in, {1, 1, 1, 4}, {1, 1, 1, 4}, {1, 1, 1, 4}},
       "batch_normalization\\.cc:[0-9]+ Check failed: mean\\.count\\(\\) == "
       "tensor_in\\.depth\\(\\) "
       "BatchNormalization mean has 4 values, depth 3"},
      {"per element, 3 values for items of 12",
       BatchNormProto(false),
       {in, depth, depth, depth},
       "batch_normalization\\.cc:[0-9]+ Check failed: mean\\.count\\(\\) == "
       "tensor_in\\.depth\\(\\) "
       "\\* "
       "tensor_in\\.height\\(\\) \\* tensor_in\\.width\\(\\) BatchNormalization mean has 3 values, "
       "an input item 12"},
      {"no parameter: per element",
       OpProto("BatchNormalization"),
       {in, depth, depth, depth},
       "batch_normalization\\.cc:[0-9]+ Check failed"},
  };
  for (const Broken& b : kBroken) {
    std::vector<std::unique_ptr<GenericTensor>> tensors;
    // The tensors get shapes only; the checks fire before any values are read.
    for (const Shape& s : b.shapes) tensors.push_back(MakeTensor(s));
    GenericTensor output;
    std::vector<GenericTensor*> out = {&output};
    EXPECT_DEATH(RunOnce(b.proto, Pointers(tensors), &out), b.expected) << b.what;
  }
  // Here the counts and arity are valid but the mean has no storage. The failure comes from
  // Get<float> on it, not from the layer's own checks.
  std::vector<std::unique_ptr<GenericTensor>> tensors;
  tensors.push_back(MakeTensor(in));
  tensors.push_back(std::make_unique<GenericTensor>());
  tensors.push_back(MakeTensor(depth));
  tensors.push_back(MakeTensor(depth));
  GenericTensor output;
  std::vector<GenericTensor*> out = {&output};
  EXPECT_DEATH(RunOnce(BatchNormProto(true), Pointers(tensors), &out),
               "Check failed: tensor_ != nullptr Tensor not initialized\\.");
}

}  // namespace
}  // namespace tarvex
}  // namespace okalune
