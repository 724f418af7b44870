// The locally connected layer against numpy (sums in double precision), its kernels' agreement,
// its geometry, and its checks.

#include "learning/tarvex/locally_connected.h"

#include <cmath>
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
using test_kit::ShapeOf;
using test_kit::Values;

// Describes one layer setup. `filters` is the filter batch, `padding` is a
// Local2DConnection::Padding value given as an int, and `output` is the shape the op must produce.
struct LocalCase {
  const char* name;
  Shape input;
  int filters, kh, kw, stride, padding, pad;
  Shape output;
};

// The expected shapes follow the script's geometry. "4 channels" has padding 2, giving ceil(6/2) =
// 3 by ceil(5/2) = 3 and K = 36/3/3 = 4. "Filters beyond" gives ceil(3/2) = 2 both ways and K =
// 11//2//2 = 2, so 8 of 11 filters are read. "Explicit pad" gives (5+2-2)/2+1 = 3 by (5+2-3)/2+1 =
// 3 and K = 3. Depth 19 runs both the vector loop and the scalar tail.
const LocalCase kCases[] = {
    {"one window", {1, 3, 3, 1}, 1, 3, 3, 1, 1, 0, {1, 1, 1, 1}},
    {"two batch items, the same filters", {2, 3, 3, 1}, 1, 3, 3, 1, 1, 0, {2, 1, 1, 1}},
    {"padding 2: corners sum 4 taps", {1, 3, 3, 1}, 9, 3, 3, 1, 2, 0, {1, 3, 3, 1}},
    {"4 channels, stride 2, padding 2", {2, 6, 5, 7}, 36, 3, 3, 2, 2, 0, {2, 3, 3, 4}},
    {"explicit pad, 2x3 window", {1, 5, 5, 9}, 27, 2, 3, 2, 3, 1, {1, 3, 3, 3}},
    {"filters beyond OH·OW·K unread", {1, 4, 4, 3}, 11, 2, 2, 2, 1, 0, {1, 2, 2, 2}},
    {"vectors of channels and single ones", {1, 4, 4, 19}, 8, 3, 3, 1, 1, 0, {1, 2, 2, 2}},
};

// The padding mode comes from the case's int by a plain cast, so the values 0 to 3 used here must
// match the enum.
OperatorProto LocalProto(const LocalCase& c) {
  OperatorProto proto = OpProto("LocallyConnected");
  Local2DConnection* conn = proto.MutableExtension(Local2DConnection::ext);
  conn->set_stride(c.stride);
  conn->set_padding(static_cast<Local2DConnection::Padding>(c.padding));
  conn->set_pad(c.pad);
  return proto;
}

// There is one bias per filter. The bias count always covers the OH·OW·K values the op needs,
// because K is the filter count divided down by the output positions.
std::vector<std::unique_ptr<GenericTensor>> LocalInputs(const LocalCase& c, std::mt19937* rng) {
  std::vector<std::unique_ptr<GenericTensor>> in;
  const Shape filters = {c.filters, c.kh, c.kw, c.input.depth};
  in.push_back(MakeTensor(c.input, DrawValues(c.input.count(), rng, -1, 1)));
  in.push_back(MakeTensor(filters, DrawValues(filters.count(), rng, -1, 1)));
  in.push_back(MakeTensor({1, 1, 1, c.filters}, DrawValues(c.filters, rng, -1, 1)));
  return in;
}

// Per case a header and the input, filters and biases; writes the output in float32.
const char kNumpyLocallyConnected[] = R"PY(
import math, numpy as np
recs = read_records(sys.stdin.buffer.read())
def geometry(size, k, s, mode, pad):
  if mode == 1: o = math.ceil(np.float32(size - k + 1) / np.float32(s))
  elif mode == 2: o = math.ceil(np.float32(size) / np.float32(s))
  else: return int((size + 2 * pad - k) / s) + 1, pad
  return int(o), int((k + s * (int(o) - 1) - size) / 2)
out = []
for i in range(0, len(recs), 4):
  B, H, W, D, nf, kh, kw, s, mode, pad = map(int, recs[i].split())
  x = np.frombuffer(recs[i + 1], '<f4').reshape(B, H, W, D).astype(np.float64)
  f = np.frombuffer(recs[i + 2], '<f4').reshape(nf, kh, kw, D).astype(np.float64)
  bias = np.frombuffer(recs[i + 3], '<f4').astype(np.float64)
  oh, ph = geometry(H, kh, s, mode, pad)
  ow, pw = geometry(W, kw, s, mode, pad)
  K = nf // ow // oh
  y = np.zeros((B, oh, ow, K))
  for oy in range(oh):
    for ox in range(ow):
      n0 = (oy * ow + ox) * K
      for a in range(kh):
        for b in range(kw):
          iy, ix = oy * s - ph + a, ox * s - pw + b
          if 0 <= iy < H and 0 <= ix < W:
            y[:, oy, ox, :] += x[:, iy, ix, :] @ f[n0:n0 + K, a, b, :].T
      y[:, oy, ox, :] += bias[n0:n0 + K]
  out.append(y.astype('<f4').tobytes())
write_records(out)
)PY";

TEST(LocallyConnectedOp, SumsEachPositionsOwnFiltersAsNumpyDoes) {
  // A fixed seed makes the inputs, and so the numpy records, the same on every run.
  std::mt19937 rng(108);
  std::vector<std::vector<std::unique_ptr<GenericTensor>>> inputs;
  std::vector<std::string> records;
  for (const LocalCase& c : kCases) {
    inputs.push_back(LocalInputs(c, &rng));
    std::ostringstream header;
    header << c.input.batch << " " << c.input.height << " " << c.input.width << " " << c.input.depth
           << " " << c.filters << " " << c.kh << " " << c.kw << " " << c.stride << " " << c.padding
           << " " << c.pad;
    // Each case takes four records: the header, then the input, the filters and the biases in
    // LocalInputs order. This matches the script's stride of 4 and its reads of recs[i] to recs[i
    // + 3].
    records.push_back(header.str());
    for (const auto& t : inputs.back()) records.push_back(Bytes(Values(*t)));
  }
  const std::vector<std::string> expected = lumenta_test::SplitRecords(
      lumenta_test::RunPython(kNumpyLocallyConnected, lumenta_test::JoinRecords(records)));
  // The script writes one output record per case, in case order.
  ASSERT_EQ(expected.size(), std::size(kCases));

  // Every case runs once per value of KernelChoice's second argument. The numpy answer is shared
  // by both settings.
  for (bool baseline : {false, true}) {
    KernelChoice choice(/*reference=*/false, baseline);
    for (size_t i = 0; i < std::size(kCases); ++i) {
      const LocalCase& c = kCases[i];
      SCOPED_TRACE(testing::Message() << c.name << (baseline ? ", baseline copy" : ""));
      GenericTensor output, reference;
      std::vector<GenericTensor*> out = {&output};
      RunOnce(LocalProto(c), Pointers(inputs[i]), &out);
      {
        // The inner block limits the reference choice to this second run.
        KernelChoice reference_kernel(/*reference=*/true, baseline);
        out = {&reference};
        RunOnce(LocalProto(c), Pointers(inputs[i]), &out);
      }

      const Shape shape = ShapeOf(output);
      EXPECT_EQ(
          std::vector<int>({shape.batch, shape.height, shape.width, shape.depth}),
          std::vector<int>({c.output.batch, c.output.height, c.output.width, c.output.depth}));
      EXPECT_EQ(Values(reference), Values(output));  // the two entry points agree to the bit
      const std::vector<float> want = Floats(expected[i]);
      const std::vector<float> got = Values(output);
      ASSERT_EQ(got.size(), want.size());
      for (size_t k = 0; k < got.size(); ++k) {
        // The tolerance is relative plus absolute: want = 3 allows 2e-5 · 4 = 8e-5. Numpy sums in
        // double and rounds once, while the op accumulates in float.
        EXPECT_NEAR(got[k], want[k], 2e-5 * (1 + std::fabs(want[k]))) << k;
      }
    }
  }
}

TEST(LocallyConnectedOp, AnInputSmallerThanTheWindowGivesAnEmptyOutput) {
  // Padding 1 over a 2x2 input with 3x3 windows: no output position, so no output depth.
  const LocalCase c = {"", {1, 2, 2, 1}, 1, 3, 3, 1, 1, 0, {}};
  // Geometry here is ceil((2 - 3 + 1) / 1) = 0 both ways. K is then 0 by the rule for an empty OH
  // or OW, leaving only the batch of 1.
  std::mt19937 rng(1);
  auto in = LocalInputs(c, &rng);
  GenericTensor output;
  std::vector<GenericTensor*> out = {&output};
  RunOnce(LocalProto(c), Pointers(in), &out);
  const Shape shape = ShapeOf(output);
  EXPECT_EQ(std::vector<int>({shape.batch, shape.height, shape.width, shape.depth}),
            std::vector<int>({1, 0, 0, 0}));
}

TEST(LocallyConnectedOp, EstimatesTwoOperationsPerProduct) {
  std::mt19937 rng(1);
  auto in = LocalInputs(kCases[3], &rng);
  GenericTensor output;
  std::vector<GenericTensor*> out = {&output};
  std::unique_ptr<TensorOp> op(CreateTensorOp(LocalProto(kCases[3])));
  // Before Compute the output has no float storage, so the estimate is 0.
  EXPECT_EQ(op->EstimateCost(Pointers(in), out), 0);  // the output holds nothing yet
  op->Compute(Pointers(in), &out);
  // kCases[3] has an output of 2x3x3x4 = 72 elements, input depth 7 and a 3x3 window, so the cost
  // is 2 · 72 · 7 · 9 = 9072.
  EXPECT_EQ(op->EstimateCost(Pointers(in), out), 2 * 72 * 7 * 3 * 3);
}

// Each entry breaks one thing in the valid setup of kCases[0]. The first entry breaks both counts
// and expects the output check, which shows outputs are checked before inputs.
TEST(LocallyConnectedOpDeathTest, ChecksInTheLayersOrder) {
  struct Broken {
    const char* what;
    void (*breaks)(OperatorProto*, std::vector<std::unique_ptr<GenericTensor>>*,
                   std::vector<GenericTensor*>*);
    const char* expected;
  };
  // This is static so that the captureless lambdas, stored as function pointers, can reach it.
  static GenericTensor spare;
  using Tensors = std::vector<std::unique_ptr<GenericTensor>>;
  using Outputs = std::vector<GenericTensor*>;
  const Broken kBroken[] = {
      {"two outputs and two inputs",
       [](OperatorProto*, Tensors* in, Outputs* out) {
         in->resize(2);
         out->push_back(&spare);
       },
       "locally_connected\\.cc:[0-9]+ Check failed: out->size\\(\\) == 1 "},
      {"two inputs", [](OperatorProto*, Tensors* in, Outputs*) { in->resize(2); },
       "locally_connected\\.cc:[0-9]+ Check failed: in\\.size\\(\\) == 3 "},
      {"filters of depth 2 for an input of depth 1",
       [](OperatorProto*, Tensors* in, Outputs*) {
         (*in)[1] = MakeTensor({1, 3, 3, 2});
       },
       "locally_connected\\.cc:[0-9]+ Check failed: tensor_in\\.depth\\(\\) == "
       "filter_in\\.depth\\(\\) "},
      {"stride 2 over 1x1 filters",
       [](OperatorProto* proto, Tensors* in, Outputs*) {
         proto->MutableExtension(Local2DConnection::ext)->set_stride(2);
         (*in)[1] = MakeTensor({9, 1, 1, 1});
       },
       "locally_connected\\.cc:[0-9]+ Check failed: conn_\\.stride\\(\\) <= "
       "filter_in\\.height\\(\\) "},
      {"stride 2 over 3x1 filters",
       [](OperatorProto* proto, Tensors* in, Outputs*) {
         // A 3-tall, 1-wide filter passes the height bound (2 ≤ 3) and fails the width bound (2 >
         // 1), so height is checked first.
         proto->MutableExtension(Local2DConnection::ext)->set_stride(2);
         (*in)[1] = MakeTensor({1, 3, 1, 1});
       },
       "locally_connected\\.cc:[0-9]+ Check failed: conn_\\.stride\\(\\) <= "
       "filter_in\\.width\\(\\) "},
      {"stride 0",
       [](OperatorProto* proto, Tensors*, Outputs*) {
         proto->MutableExtension(Local2DConnection::ext)->set_stride(0);
       },
       "Check failed: stride > 0 "},
      {"too few biases",
       [](OperatorProto* proto, Tensors* in, Outputs*) {
         // SAME over a 3x3 input with 3x3 filters needs 9 biases, as the expected message states.
         // With only 8 given, the check fails.
         proto->MutableExtension(Local2DConnection::ext)->set_padding(Local2DConnection::SAME);
         (*in)[1] = MakeTensor({9, 3, 3, 1});
         (*in)[2] = MakeTensor({1, 1, 1, 8});
       },
       "Check failed: bias_in\\.count\\(\\) >= biases LocallyConnected biases \\(input 2\\) have 8 "
       "values, the output needs 9"},
      {"no biases",
       [](OperatorProto*, Tensors* in, Outputs*) { (*in)[2] = std::make_unique<GenericTensor>(); },
       "Tensor not initialized"},
  };
  for (const Broken& b : kBroken) {
    std::mt19937 rng(1);
    // Each entry starts from a fresh proto and fresh inputs drawn from the same seed, so one break
    // does not leak into the next.
    OperatorProto proto = LocalProto(kCases[0]);
    auto in = LocalInputs(kCases[0], &rng);
    GenericTensor output;
    std::vector<GenericTensor*> out = {&output};
    b.breaks(&proto, &in, &out);
    EXPECT_DEATH(RunOnce(proto, Pointers(in), &out), b.expected) << b.what;
  }

  std::mt19937 rng(1);
  auto in = LocalInputs(kCases[0], &rng);
  GenericTensor output;
  std::vector<GenericTensor*> out = {&output, &spare};  // the mode is checked first of all
  SetComputeMode(kComputeEightBitReduced);
  EXPECT_DEATH(RunOnce(LocalProto(kCases[0]), Pointers(in), &out),
               "locally_connected\\.cc:[0-9]+ Check failed: !PreferEightBitBuffers\\(\\) Locally "
               "connected layers don't support 8bit yet");
  // Float mode is restored so that later tests in the process do not inherit the eight-bit mode.
  SetComputeMode(kComputeFloat);
}

}  // namespace
}  // namespace tarvex
}  // namespace okalune
