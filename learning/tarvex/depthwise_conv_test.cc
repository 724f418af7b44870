// The depthwise convolution against torch's grouped conv2d, for both kernels (and both copies
// of the optimised one), its bias, its eight-bit warning and its checks.

#include "learning/tarvex/depthwise_conv.h"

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
#include "util/testing/log_capture.h"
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

// Picks the third input: kNoBias gives two inputs, kOneValue a single 0.5 that the torch script
// adds to every output, and kPerChannel D·m + 2 values of which the script adds the first D·m.
enum BiasKind { kNoBias, kOneValue, kPerChannel };

// One layer: input shape B x height x width x depth, a kh x kw filter, the depth multiplier, the
// stride, the Local2DConnection::Padding value as an int, and the explicit pad.
struct ConvCase {
  const char* name;
  int batch, height, width, depth;
  // The torch script reads padding 1 as windows inside the input (ceil((size - k + 1) / stride)
  // outputs) and 2 as ceil(size / stride) outputs; any other value pads `pad` on each side, so
  // `pad` matters only then.
  int kh, kw, multiplier, stride, padding, pad;
  int ksize;  // 0: the connection names no window size
  BiasKind bias;
};

// Later tests reuse kCases[0], [2], [7], [8] and [10] by index, so reordering or inserting cases
// changes what they check. For example, stride 2 and padding 1 give ceil((8 - 3 + 1) / 2) = 3 rows
// for height 8 and ceil(7 / 2) = 4 for height 9.
const ConvCase kCases[] = {
    // name, B, H, W, D, kh, kw, m, stride, padding, pad, ksize, bias
    {"3x3, padding 2, multiplier 1", 1, 5, 5, 4, 3, 3, 1, 1, 2, 0, 0, kPerChannel},
    {"multiplier 2, padding 1", 1, 6, 7, 3, 3, 3, 2, 1, 1, 0, 0, kNoBias},
    {"multiplier 8, stride 2, one bias value", 2, 9, 8, 3, 3, 3, 8, 2, 2, 0, 0, kOneValue},
    {"multiplier 3, 5x5, explicit pad 2", 1, 7, 7, 5, 5, 5, 3, 1, 3, 2, 0, kPerChannel},
    {"7 taps a row: a group of five, two single taps", 1, 9, 9, 9, 7, 7, 1, 1, 2, 0, 0, kNoBias},
    {"4 taps a row: a group of three, one single tap", 1, 8, 8, 12, 4, 4, 1, 3, 2, 0, 0,
     kPerChannel},
    {"2x1 filter: single taps only", 1, 6, 5, 5, 2, 1, 1, 1, 1, 0, 0, kNoBias},
    {"stride 2, padding 1, height 8: 3 rows", 1, 8, 8, 2, 3, 3, 1, 2, 1, 0, 0, kNoBias},
    {"stride 2, padding 1, height 9: 4 rows", 1, 9, 9, 2, 3, 3, 1, 2, 1, 0, 0, kNoBias},
    {"explicit pad as wide as the window", 1, 4, 4, 3, 3, 3, 1, 1, 3, 3, 0, kOneValue},
    {"ksize 5 with a 3x3 filter", 1, 6, 6, 4, 3, 3, 1, 1, 2, 0, 5, kPerChannel},
    {"stride 2, padding 2, even size", 1, 14, 14, 16, 3, 3, 1, 2, 2, 0, 0, kPerChannel},
    {"multiplier 4, 1x1 filter", 2, 3, 3, 3, 1, 1, 4, 1, 1, 0, 0, kPerChannel},
    {"3x3, 20 channels: vectors and single channels", 2, 7, 6, 20, 3, 3, 1, 1, 2, 0, 0, kOneValue},
    {"multiplier 9, 2x2", 1, 5, 4, 2, 2, 2, 9, 1, 2, 0, 0, kNoBias},
};

// Per case a header and the input, filter and bias; writes the output (NHWC). The geometry is
// computed here from the padding rules, and padding is applied explicitly (negative pads
// crop), so conv2d itself pads nothing.
const char kTorchDepthwise[] = R"PY(
import math, numpy as np, torch
import torch.nn.functional as F
torch.set_num_threads(1)
recs = read_records(sys.stdin.buffer.read())
def geometry(size, k, s, mode, pad):
  if mode == 1: o = math.ceil(np.float32(size - k + 1) / np.float32(s))
  elif mode == 2: o = math.ceil(np.float32(size) / np.float32(s))
  else: return int((size + 2 * pad - k) / s) + 1, pad
  return int(o), int((k + s * (int(o) - 1) - size) / 2)
out = []
for i in range(0, len(recs), 4):
  B, H, W, D, kh, kw, m, s, mode, pad = map(int, recs[i].split())
  x = torch.from_numpy(np.frombuffer(recs[i + 1], '<f4').copy()).reshape(B, H, W, D).permute(0, 3, 1, 2)
  f = torch.from_numpy(np.frombuffer(recs[i + 2], '<f4').copy()).reshape(kh, kw, D * m)
  bias = np.frombuffer(recs[i + 3], '<f4')
  oh, ph = geometry(H, kh, s, mode, pad)
  ow, pw = geometry(W, kw, s, mode, pad)
  x = F.pad(x, (pw, (ow - 1) * s + kw - W - pw, ph, (oh - 1) * s + kh - H - ph))
  y = F.conv2d(x, f.permute(2, 0, 1)[:, None], stride=s, groups=D).permute(0, 2, 3, 1)
  if len(bias) == 1: y = y + float(bias[0])
  elif len(bias): y = y + torch.from_numpy(bias[:D * m].copy())
  out.append(np.ascontiguousarray(y.numpy(), dtype='<f4').tobytes())
write_records(out)
)PY";

// The operator proto and the inputs it owns; Pointers(in) hands RunOnce raw pointers, so the layer
// must outlive each run.
struct ConvLayer {
  OperatorProto proto;
  std::vector<std::unique_ptr<GenericTensor>> in;
};

// Draws the input, then the filter, then a per-channel bias from `rng` in that order, so a case's
// values depend on the seed and on every draw made before it.
ConvLayer MakeLayer(const ConvCase& c, std::mt19937* rng) {
  ConvLayer layer{OpProto("DepthwiseConv"), {}};
  Local2DConnection* conn = layer.proto.MutableExtension(Local2DConnection::ext);
  conn->set_stride(c.stride);
  // The int goes straight into the enum, so the numbering in ConvCase must match
  // Local2DConnection::Padding.
  conn->set_padding(static_cast<Local2DConnection::Padding>(c.padding));
  conn->set_pad(c.pad);
  // Left unset for ksize 0; case 10 sets ksize 5 on a 3x3 filter, and the geometry test expects
  // the output size to follow the filter.
  if (c.ksize > 0) conn->set_ksize(c.ksize);
  // Cases with multiplier 1 leave the extension unset, and the torch script then computes with m =
  // 1, so the op must behave as if an unset multiplier were 1.
  if (c.multiplier != 1) {
    layer.proto.MutableExtension(DepthwiseConvParam::ext)->set_depth_multiplier(c.multiplier);
  }
  const Shape input = {c.batch, c.height, c.width, c.depth};
  const Shape filter = {1, c.kh, c.kw, c.depth * c.multiplier};
  layer.in.push_back(MakeTensor(input, DrawValues(input.count(), rng, -1, 1)));
  layer.in.push_back(MakeTensor(filter, DrawValues(filter.count(), rng, -1, 1)));
  if (c.bias == kOneValue) layer.in.push_back(MakeTensor({1, 1, 1, 1}, {0.5f}));
  if (c.bias == kPerChannel) {
    // Longer than the output depth: only the first D·m values are added.
    const int n = c.depth * c.multiplier + 2;
    // The filter's last dimension is D·m, so a bias only as long as that would not test that the
    // extra values are ignored.
    layer.in.push_back(MakeTensor({1, 1, 1, n}, DrawValues(n, rng, -1, 1)));
  }
  return layer;
}

// Builds every layer first, sends four records per case (header, input, filter, bias) in a single
// Python run, then checks each layer under three kernel choices against that one set of
// expectations.
TEST(DepthwiseConvOp, ConvolvesAsTorchGroupedConv2dWithEitherKernel) {
  std::mt19937 rng(56);
  std::vector<ConvLayer> layers;
  std::vector<std::string> records;
  for (const ConvCase& c : kCases) {
    layers.push_back(MakeLayer(c, &rng));
    std::ostringstream header;
    // The field order must match the script's unpacking: B, H, W, D, kh, kw, m, stride, padding
    // mode, pad.
    header << c.batch << " " << c.height << " " << c.width << " " << c.depth << " " << c.kh << " "
           << c.kw << " " << c.multiplier << " " << c.stride << " " << c.padding << " " << c.pad;
    records.push_back(header.str());
    const ConvLayer& layer = layers.back();
    records.push_back(Bytes(Values(*layer.in[0])));
    records.push_back(Bytes(Values(*layer.in[1])));
    // An empty record gives the script a zero-length bias, which adds nothing.
    records.push_back(layer.in.size() == 3 ? Bytes(Values(*layer.in[2])) : "");
  }
  const std::vector<std::string> expected = lumenta_test::SplitRecords(
      lumenta_test::RunPython(kTorchDepthwise, lumenta_test::JoinRecords(records)));
  // One output record per case, in case order, so expected[i] pairs with kCases[i].
  ASSERT_EQ(expected.size(), std::size(kCases));

  // Flags handed to KernelChoice: the reference kernel, or the optimised kernel in the selected
  // copy or in the baseline copy.
  struct Kernel {
    const char* name;
    bool reference, baseline;
  };
  for (const Kernel& kernel :
       {Kernel{"optimised", false, false}, Kernel{"optimised, baseline copy", false, true},
        Kernel{"reference", true, false}}) {
    // The choice lives for the whole body, so every case runs under the same kernel.
    KernelChoice choice(kernel.reference, kernel.baseline);
    for (size_t i = 0; i < std::size(kCases); ++i) {
      SCOPED_TRACE(testing::Message() << kCases[i].name << ", " << kernel.name);
      GenericTensor output;
      std::vector<GenericTensor*> out = {&output};
      RunOnce(layers[i].proto, Pointers(layers[i].in), &out);
      const std::vector<float> want = Floats(expected[i]);
      const std::vector<float> got = Values(output);
      ASSERT_EQ(got.size(), want.size());
      for (size_t k = 0; k < got.size(); ++k) {
        // Relative and absolute at once: a wanted 3.0 allows 2e-5 * 4 = 8e-5, a wanted 0 allows
        // 2e-5.
        EXPECT_NEAR(got[k], want[k], 2e-5 * (1 + std::fabs(want[k]))) << k;
      }
    }
  }
}

// Checks the output shape and that EstimateCost is two operations per output value and filter tap;
// kCases[0] gives 1 x 5 x 5 x 4 = 100 outputs, so 2 * 100 * 9 = 1800.
TEST(DepthwiseConvOp, GeometryFollowsTheFilterAndTheConnection) {
  struct Geometry {
    const char* name;
    const ConvCase layer;
    Shape output;
  };
  const Geometry kGeometries[] = {
      {"padding 2 keeps the size", kCases[0], {1, 5, 5, 4}},
      {"stride 2, padding 1, height 8", kCases[7], {1, 3, 3, 2}},
      {"stride 2, padding 1, height 9", kCases[8], {1, 4, 4, 2}},
      {"ksize 5 yields to the 3x3 filter", kCases[10], {1, 6, 6, 4}},
      {"multiplier 8", kCases[2], {2, 5, 4, 24}},
  };
  // Values do not affect shapes or cost; the seed only fills the tensors.
  std::mt19937 rng(1);
  for (const Geometry& g : kGeometries) {
    ConvLayer layer = MakeLayer(g.layer, &rng);
    GenericTensor output;
    std::vector<GenericTensor*> out = {&output};
    RunOnce(layer.proto, Pointers(layer.in), &out);
    const Shape got = ShapeOf(output);
    EXPECT_EQ(std::vector<int>({got.batch, got.height, got.width, got.depth}),
              std::vector<int>({g.output.batch, g.output.height, g.output.width, g.output.depth}))
        << g.name;
    std::unique_ptr<TensorOp> op(CreateTensorOp(layer.proto));
    EXPECT_EQ(op->EstimateCost(Pointers(layer.in), out), 2 * got.count() * g.layer.kh * g.layer.kw)
        << g.name;
  }
}

// Two Compute calls on one op must log twice, so the warning is repeated on every run, not once
// per op, and the eight-bit result must equal the float result exactly.
TEST(DepthwiseConvOp, WarnsOnEveryRunInAnEightBitModeAndComputesInFloat) {
  std::mt19937 rng(8);
  ConvLayer layer = MakeLayer(kCases[0], &rng);
  GenericTensor float_output, eight_bit_output;
  std::vector<GenericTensor*> out = {&float_output};
  RunOnce(layer.proto, Pointers(layer.in), &out);
  SetComputeMode(kComputeEightBit);
  lumenta_test::LogCapture log;
  out = {&eight_bit_output};
  std::unique_ptr<TensorOp> op(CreateTensorOp(layer.proto));
  op->Compute(Pointers(layer.in), &out);
  op->Compute(Pointers(layer.in), &out);
  // Restored before any ASSERT, which returns early, so a failure cannot leave later tests in
  // eight-bit mode.
  SetComputeMode(kComputeFloat);
  ASSERT_EQ(log.records().size(), 2u);
  for (const auto& record : log.records()) {
    EXPECT_EQ(record.prio, 5);  // WARNING
    // The record's file and text; its line is no part of the behaviour.
    EXPECT_EQ(record.text.substr(0, record.text.find(':')), "depthwise_conv.cc");
    EXPECT_EQ(lumenta_test::LogCapture::Message(record), "Implementation doesn't support 8bit yet");
  }
  // Exact equality: eight-bit mode must compute in float, not quantise.
  EXPECT_EQ(Values(eight_bit_output), Values(float_output));
}

// Each case starts from kCases[0] with padding 1, damages one input, output or filter, and expects
// the matching check message.
TEST(DepthwiseConvOpDeathTest, ChecksItsTensorsInOrder) {
  struct Broken {
    const char* what;
    void (*breaks)(ConvLayer*, std::vector<GenericTensor*>* out);
    const char* expected;
  };
  // Static because `breaks` is a plain function pointer, so the lambdas cannot capture; a static
  // local can be named without capture.
  static GenericTensor spare;
  const Broken kBroken[] = {
      {"one input", [](ConvLayer* l, std::vector<GenericTensor*>*) { l->in.resize(1); },
       "depthwise_conv\\.cc:[0-9]+ Check failed: in\\.size\\(\\) == 2 \\|\\| in\\.size\\(\\) == "
       "3 "},
      {"four inputs",
       [](ConvLayer* l, std::vector<GenericTensor*>*) {
         l->in.push_back(MakeTensor({1, 1, 1, 1}));
       },
       "depthwise_conv\\.cc:[0-9]+ Check failed: in\\.size\\(\\) == 2 \\|\\| in\\.size\\(\\) == "
       "3 "},
      {"two outputs", [](ConvLayer*, std::vector<GenericTensor*>* out) { out->push_back(&spare); },
       "depthwise_conv\\.cc:[0-9]+ Check failed: out->size\\(\\) == 1 "},
      {"filter depth D*m + 1",
       [](ConvLayer* l, std::vector<GenericTensor*>*) {
         // 5 channels against D·m = 4 * 1 = 4.
         l->in[1] = MakeTensor({1, 3, 3, 5});
       },
       "depthwise_conv\\.cc:[0-9]+ Check failed: filter_in\\.depth\\(\\) == out_depth "},
      {"filter batch 2",
       [](ConvLayer* l, std::vector<GenericTensor*>*) {
         l->in[1] = MakeTensor({2, 3, 3, 4});
       },
       "depthwise_conv\\.cc:[0-9]+ Check failed: filter_in\\.batch\\(\\) == 1 "},
      {"filter height 0",
       [](ConvLayer* l, std::vector<GenericTensor*>*) {
         l->in[1] = MakeTensor({1, 0, 3, 4});
       },
       "Check failed: kheight > 0 "},
      {"input smaller than the window",
       [](ConvLayer* l, std::vector<GenericTensor*>*) {
         // With padding 1 a 7-row filter over 5 input rows gives 5 - 7 + 1 = -1 output rows.
         l->in[1] = MakeTensor({1, 7, 3, 4});
       },
       "Check failed: height >= 0 "},
      {"bias shorter than the output depth",
       [](ConvLayer* l, std::vector<GenericTensor*>*) {
         // 3 values against an output depth of 4 * 1 = 4.
         l->in[2] = MakeTensor({1, 1, 1, 3});
       },
       "Check failed: bias\\.count\\(\\) >= depth DepthwiseConv bias \\(input 2\\) has 3 values, "
       "the output depth is 4"},
      {"no filter",
       [](ConvLayer* l, std::vector<GenericTensor*>*) {
         // An empty tensor, so the failure comes from reading its shape rather than from a
         // depthwise check.
         l->in[1] = std::make_unique<GenericTensor>();
       },
       "Tensor not initialized"},
  };
  for (const Broken& b : kBroken) {
    std::mt19937 rng(1);
    ConvCase c = kCases[0];
    c.padding = 1;  // windows inside the input, so a taller filter leaves no output row
    ConvLayer layer = MakeLayer(c, &rng);
    GenericTensor output;
    std::vector<GenericTensor*> out = {&output};
    b.breaks(&layer, &out);
    EXPECT_DEATH(RunOnce(layer.proto, Pointers(layer.in), &out), b.expected) << b.what;
  }

  // A proto with stride 0 run on kCases[0]'s inputs.
  OperatorProto zero_stride = OpProto("DepthwiseConv");
  zero_stride.MutableExtension(Local2DConnection::ext)->set_stride(0);
  std::mt19937 rng(1);
  ConvLayer layer = MakeLayer(kCases[0], &rng);
  GenericTensor output;
  std::vector<GenericTensor*> out = {&output};
  EXPECT_DEATH(RunOnce(zero_stride, Pointers(layer.in), &out), "Check failed: stride > 0 ");

  // Sets ksize and kheight but no kwidth; CreateTensorOp alone must die, before any inputs are
  // seen.
  OperatorProto inconsistent = OpProto("DepthwiseConv");
  inconsistent.MutableExtension(Local2DConnection::ext)->set_ksize(3);
  inconsistent.MutableExtension(Local2DConnection::ext)->set_kheight(3);
  EXPECT_DEATH(CreateTensorOp(inconsistent), "Check failed: conn->has_kwidth\\(\\) ");
}

}  // namespace
}  // namespace tarvex
}  // namespace okalune
