// Max, average and L2 pooling; bilinear interpolation.
#include <cmath>
#include <limits>
#include <sstream>

#include "gtest/gtest.h"
#include "learning/tarvex/core_tensor_op.h"
#include "learning/tarvex/registry.h"
#include "learning/tarvex/test_kit.h"
#include "util/testing/literal_pattern.h"

namespace okalune {
namespace tarvex {
namespace {

using lumenta_test::Literal;
using test_kit::ExpectNear;
using test_kit::MakeTensor;
using test_kit::OpProto;
using test_kit::PythonReference;
using test_kit::RandomValues;
using test_kit::RefCase;
using test_kit::RunOne;
using test_kit::RunOnShapes;
using test_kit::Shape;
using test_kit::ShapeOf;
using test_kit::Values;

// Tests max, average and L2 pooling and the Interp operator, which resize the height and width of
// batch, height, width, depth tensors. Hand-worked cases pin each padding mode, empty windows and
// extreme values. A torch reference evaluated once through PythonReference then covers every mode
// and window shape, with each result checked into a fresh output and in place. Cost estimates are
// checked after Compute has shaped the output, and a death table matches the check text each
// invalid geometry, zoom or tensor count must print.
const float kLowest = std::numeric_limits<float>::lowest();
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// padding holds a Local2DConnection::Padding value as an int; in the reference script 1 gives
// valid output sizes, 3 uses pad explicitly, and the rest give same sizes; pad matters only under
// 3.
struct Window {
  int kheight, kwidth, stride, padding, pad;
};

// Equal sides set only ksize and unequal ones set kheight and kwidth, so both ways of giving the
// window are exercised.
OperatorProto Pool(const char* type, const Window& w) {
  OperatorProto proto = OpProto(type);
  Local2DConnection* c = proto.MutableExtension(Local2DConnection::ext);
  if (w.kheight == w.kwidth) {
    c->set_ksize(w.kheight);
  } else {
    c->set_kheight(w.kheight);
    c->set_kwidth(w.kwidth);
  }
  c->set_stride(w.stride);
  c->set_padding(static_cast<Local2DConnection::Padding>(w.padding));
  c->set_pad(w.pad);
  return proto;
}

TEST(PoolingTest, ValuesOfTheGeometry) {
  // L2 pooling divides by the full 3x3 area even where the window leaves the input: (1+4)/9,
  // (4+9+16)/9, (16+25)/9.
  const float s5 = std::sqrt(5.0f / 9), s29 = std::sqrt(29.0f / 9), s41 = std::sqrt(41.0f / 9);
  // With explicit pad 2, a 2x2 window at stride 2 over 1x1 gives (1+4-2)/2+1 = 2 outputs per side,
  // with windows starting at -2 and 0, so only the last window covers the input; L2 of 2 there is
  // sqrt(4/4) = 1.
  struct Case {
    const char* type;
    Window w;
    Shape in_shape, out_shape;
    std::vector<float> in, want;
  } cases[] = {
      // Same padding, 3x3 stride 2 over a 5x1 column: windows over rows {0,1}, {1,2,3}, {3,4}.
      {"MaxPool", {3, 3, 2, 2, 0}, {1, 5, 1, 1}, {1, 3, 1, 1}, {1, 2, 3, 4, 5}, {2, 4, 5}},
      {"AveragePool",
       {3, 3, 2, 2, 0},
       {1, 5, 1, 1},
       {1, 3, 1, 1},
       {1, 2, 3, 4, 5},
       {1.5f, 3, 4.5f}},
      {"L2Pool", {3, 3, 2, 2, 0}, {1, 5, 1, 1}, {1, 3, 1, 1}, {1, 2, 3, 4, 5}, {s5, s29, s41}},
      // Windows without any input position (explicit pad as large as the window).
      {"MaxPool",
       {2, 2, 2, 3, 2},
       {1, 1, 1, 2},
       {1, 2, 2, 2},
       {7, -7},
       {kLowest, kLowest, kLowest, kLowest, kLowest, kLowest, 7, -7}},
      {"AveragePool", {2, 2, 2, 3, 2}, {1, 1, 1, 1}, {1, 2, 2, 1}, {7}, {kNaN, kNaN, kNaN, 7}},
      {"L2Pool", {2, 2, 2, 3, 2}, {1, 1, 1, 1}, {1, 2, 2, 1}, {2}, {0, 0, 0, 1}},
      // A window of minus infinities gives the lowest float.
      {"MaxPool",
       {2, 2, 2, 1, 0},
       {1, 2, 2, 1},
       {1, 1, 1, 1},
       {-kInf, -kInf, -kInf, -kInf},
       {kLowest}},
      // Valid padding, window exceeding the input by at most the stride: empty output.
      {"MaxPool", {3, 3, 2, 1, 0}, {1, 1, 4, 1}, {1, 0, 1, 1}, {1, 2, 3, 4}, {}},
  };
  // Average pooling divides by the positions inside the input, so {1,2} gives 1.5; an empty window
  // is 0/0 NaN for average, 0 for L2 and the lowest float for max.
  for (const Case& c : cases) {
    auto in = MakeTensor(c.in_shape, c.in);
    auto out = RunOne(Pool(c.type, c.w), *in);
    EXPECT_EQ(ShapeOf(*out), c.out_shape) << c.type;
    ExpectNear(Values(*out), c.want, 1e-7, 2e-7, c.type);
  }

  // Valid padding, 3x3 stride 3 over 8x8: pads of -1, so rows and columns 0 and 7 reach no
  // window.
  std::vector<float> grid(64);
  for (int i = 0; i < 64; ++i) grid[i] = static_cast<float>(i);
  auto in = MakeTensor({1, 8, 8, 1}, grid);
  // The output is ceil((8-3+1)/3) = 2 per side, with pad (3+3-8)/2 = -1, so windows start at 1 and
  // 4; the largest value in rows and columns 1 to 3 is 3*8+3 = 27.
  auto out = RunOne(Pool("MaxPool", {3, 3, 3, 1, 0}), *in);
  EXPECT_EQ(ShapeOf(*out), (Shape{1, 2, 2, 1}));
  EXPECT_EQ(Values(*out), (std::vector<float>{27, 30, 51, 54}));
}

// Every padding mode, square and oblong windows, against torch on inputs placed into their
// padded frame (minus infinity or zero outside the input).
TEST(PoolingTest, AgreesWithTorch) {
  // geometry mirrors the three output-size rules and takes the leading pad as half the overhang,
  // truncated toward zero; frame copies the input into a grid of the exact covered size and crops
  // it where the pad is negative.
  const char* kScript = R"PY(
import math
import numpy as np
import torch
import torch.nn.functional as F
torch.set_num_threads(1)
def geometry(n, k, s, mode, pad):
    if mode == 3:
        return int((n + 2 * pad - k) / s) + 1, pad
    out = math.ceil((n - k + 1) / s) if mode == 1 else math.ceil(n / s)
    return out, int((k + s * (out - 1) - n) / 2)
def frame(t, ph, pw, nh, nw, fill):
    B, D, H, W = t.shape
    out = torch.full((B, D, nh, nw), fill, dtype=torch.float64)
    y0, y1 = max(0, -ph), min(H, nh - ph)
    x0, x1 = max(0, -pw), min(W, nw - pw)
    if y1 > y0 and x1 > x0:
        out[:, :, y0 + ph:y1 + ph, x0 + pw:x1 + pw] = t[:, :, y0:y1, x0:x1]
    return out
def ref(p, x):
    kh, kw, s = p['kh'], p['kw'], p['s']
    B, H, W, D = x.shape
    oh, ph = geometry(H, kh, s, p['mode'], p['pad'])
    ow, pw = geometry(W, kw, s, p['mode'], p['pad'])
    nh, nw = (oh - 1) * s + kh, (ow - 1) * s + kw
    t = torch.from_numpy(x.astype(np.float64)).permute(0, 3, 1, 2)
    if p['type'] == 'MaxPool':
        y = F.max_pool2d(frame(t, ph, pw, nh, nw, -math.inf), (kh, kw), s)
        y = torch.clamp(y, min=float(np.finfo(np.float32).min))
    elif p['type'] == 'AveragePool':
        sums = F.avg_pool2d(frame(t, ph, pw, nh, nw, 0.0), (kh, kw), s)
        counts = F.avg_pool2d(frame(torch.ones_like(t), ph, pw, nh, nw, 0.0), (kh, kw), s)
        y = sums / counts
    else:
        y = F.lp_pool2d(frame(t, ph, pw, nh, nw, 0.0), 2, (kh, kw), s) / math.sqrt(kh * kw)
    return y.permute(0, 2, 3, 1).numpy()
)PY";
  // The windows cover all three padding modes, strides below and equal to the window, oblong
  // kernels, and a 1x1 identity.
  const Window kWindows[] = {{3, 3, 2, 2, 0}, {3, 3, 3, 1, 0}, {2, 2, 2, 1, 0}, {3, 2, 1, 2, 0},
                             {2, 3, 2, 3, 1}, {3, 3, 1, 3, 2}, {5, 4, 2, 2, 0}, {1, 1, 1, 1, 0}};
  const Shape kShapes[] = {{1, 7, 6, 3}, {2, 8, 8, 5}, {1, 5, 9, 16}};
  std::vector<RefCase> cases;
  std::vector<OperatorProto> protos;
  // 3 types x 8 windows x 3 shapes make 72 cases.
  for (const char* type : {"MaxPool", "AveragePool", "L2Pool"}) {
    for (const Window& w : kWindows) {
      for (const Shape& s : kShapes) {
        std::ostringstream py;
        py << "{'type': '" << type << "', 'kh': " << w.kheight << ", 'kw': " << w.kwidth
           << ", 's': " << w.stride << ", 'mode': " << w.padding << ", 'pad': " << w.pad << "}";
        cases.push_back({py.str(), {s}, {RandomValues(s.count(), cases.size(), -4, 4)}});
        protos.push_back(Pool(type, w));
      }
    }
  }
  const auto want = PythonReference(kScript, cases);
  for (size_t i = 0; i < cases.size(); ++i) {
    auto in = MakeTensor(cases[i].shapes[0], cases[i].values[0]);
    // The fresh result comes from the untouched input before the in-place run overwrites it.
    ExpectNear(Values(*RunOne(protos[i], *in)), want[i], 1e-6, 1e-6, cases[i].params);
    // In place.
    std::vector<GenericTensor*> self = {in.get()};
    std::unique_ptr<TensorOp> op(CreateTensorOp(protos[i]));
    op->Compute({in.get()}, &self);
    ExpectNear(Values(*in), want[i], 1e-6, 1e-6, cases[i].params + " in place");
  }
}

// Same padding with a 3x2 window at stride 2 on 8x8 gives 4x4 outputs; 2*4*4*5 = 160 outputs times
// 6 window elements is 960.
TEST(PoolingTest, MaxPoolCostIsOutputTimesWindow) {
  auto in = MakeTensor({2, 8, 8, 5});
  GenericTensor out;
  std::vector<GenericTensor*> outs = {&out};
  std::unique_ptr<TensorOp> op(CreateTensorOp(Pool("MaxPool", {3, 2, 2, 2, 0})));
  // Compute runs first so that the output tensor has the shape EstimateCost counts.
  op->Compute({in.get()}, &outs);
  EXPECT_EQ(op->EstimateCost({in.get()}, outs), 2 * 4 * 4 * 5 * 3 * 2);
  std::unique_ptr<TensorOp> avg(CreateTensorOp(Pool("AveragePool", {3, 2, 2, 2, 0})));
  // The average-pool operator reports 0 for the same geometry and output.
  EXPECT_EQ(avg->EstimateCost({in.get()}, outs), 0);
  // Without an output there is no shape to count.
  EXPECT_DEATH(op->EstimateCost({in.get()}, {}), Literal("Check failed: out.size() == 1 "));
}

// zoom_factor z turns a side of n positions into (n-1)*z+1, keeping both corners, as the torch
// reference with align_corners does.
OperatorProto Interp(int zoom) {
  OperatorProto proto = OpProto("Interp");
  proto.MutableExtension(InterpParam::ext)->set_zoom_factor(zoom);
  return proto;
}

// Zoom 2 on {2,4,8} inserts midpoints 3 and 6, and zoom 3 on {0,3} inserts 1 and 2; a side of 1
// stays 1 under any zoom, and the extension without zoom_factor leaves the input unchanged.
TEST(InterpTest, ValuesOfTheZoom) {
  OperatorProto unset = OpProto("Interp");
  unset.MutableExtension(InterpParam::ext);
  struct Case {
    OperatorProto proto;
    Shape in_shape, out_shape;
    std::vector<float> in, want;
  } cases[] = {
      {unset, {1, 2, 2, 1}, {1, 2, 2, 1}, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {Interp(2), {1, 1, 3, 1}, {1, 1, 5, 1}, {2, 4, 8}, {2, 3, 4, 6, 8}},
      {Interp(3), {1, 2, 1, 1}, {1, 4, 1, 1}, {0, 3}, {0, 1, 2, 3}},
      {Interp(5), {2, 1, 1, 2}, {2, 1, 1, 2}, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {Interp(1), {1, 0, 3, 2}, {1, 0, 3, 2}, {}, {}},
  };
  for (const Case& c : cases) {
    auto in = MakeTensor(c.in_shape, c.in);
    auto out = RunOne(c.proto, *in);
    EXPECT_EQ(ShapeOf(*out), c.out_shape);
    ExpectNear(Values(*out), c.want, 1e-6, 0, "interp");
  }
  auto in = MakeTensor({1, 3, 2, 1});
  std::unique_ptr<TensorOp> op(CreateTensorOp(Interp(4)));
  GenericTensor out;
  std::vector<GenericTensor*> outs = {&out};
  op->Compute({in.get()}, &outs);
  // Zoom 4 on 3x2 gives (3-1)*4+1 = 9 by (2-1)*4+1 = 5 outputs; the expected cost is 7 times those
  // 45 positions.
  EXPECT_EQ(op->EstimateCost({in.get()}, outs), 7 * 9 * 5);
}

TEST(InterpTest, AgreesWithTorchAlignedCorners) {
  const char* kScript = R"PY(
import numpy as np
import torch
torch.set_num_threads(1)
def ref(p, x):
    z = p['z']
    B, H, W, D = x.shape
    t = torch.from_numpy(x.astype(np.float64)).permute(0, 3, 1, 2)
    y = torch.nn.functional.interpolate(t, size=((H - 1) * z + 1, (W - 1) * z + 1),
                                        mode='bilinear', align_corners=True)
    return y.permute(0, 2, 3, 1).numpy()
)PY";
  // The shapes include sides of 1, which stay 1 under zoom, and a depth of 17.
  const Shape kShapes[] = {{1, 2, 2, 1}, {2, 3, 5, 4}, {1, 1, 6, 3}, {1, 7, 1, 2}, {1, 4, 4, 17}};
  std::vector<RefCase> cases;
  std::vector<int> zooms;
  for (int z : {1, 2, 3, 4, 7}) {
    for (const Shape& s : kShapes) {
      cases.push_back(
          {"{'z': " + std::to_string(z) + "}", {s}, {RandomValues(s.count(), z, -4, 4)}});
      zooms.push_back(z);
    }
  }
  const auto want = PythonReference(kScript, cases);
  for (size_t i = 0; i < cases.size(); ++i) {
    auto in = MakeTensor(cases[i].shapes[0], cases[i].values[0]);
    ExpectNear(Values(*RunOne(Interp(zooms[i]), *in)), want[i], 2e-6, 1e-6, cases[i].params);
    std::vector<GenericTensor*> self = {in.get()};
    std::unique_ptr<TensorOp> op(CreateTensorOp(Interp(zooms[i])));
    op->Compute({in.get()}, &self);
    ExpectNear(Values(*in), want[i], 2e-6, 1e-6, cases[i].params + " in place");
  }
}

// mismatched sets ksize and kheight but no kwidth, and so fails the kwidth check.
TEST(PoolingDeathTest, ChecksNameTheBrokenCondition) {
  OperatorProto mismatched = OpProto("MaxPool");
  mismatched.MutableExtension(Local2DConnection::ext)->set_ksize(3);
  mismatched.MutableExtension(Local2DConnection::ext)->set_kheight(3);
  // A 0x0 window at stride 0 passes stride <= kheight, since 0 <= 0, and fails kheight > 0; stride
  // -1 passes it and fails stride > 0.
  struct Case {
    OperatorProto proto;
    std::vector<Shape> in;
    int outputs;
    const char* text;
  } cases[] = {
      {Pool("MaxPool", {2, 2, 1, 1, 0}), {}, 1, "Check failed: in.size() == 1 "},
      {Pool("AveragePool", {2, 2, 1, 1, 0}), {{1, 2, 2, 1}}, 2, "Check failed: out->size() == 1 "},
      {Pool("L2Pool", {2, 2, 1, 1, 0}), {{1, 2, 2, 1}}, 0, "Check failed: out->size() == 1 "},
      {Pool("L2Pool", {2, 3, 3, 1, 0}), {{1, 4, 4, 1}}, 1, "Check failed: stride <= kheight "},
      {Pool("AveragePool", {3, 2, 3, 1, 0}), {{1, 4, 4, 1}}, 1, "Check failed: stride <= kwidth "},
      // No connection: a window of 0 under stride 1.
      {OpProto("MaxPool"), {{1, 4, 4, 1}}, 1, "Check failed: stride <= kheight "},
      {Pool("MaxPool", {0, 0, 0, 1, 0}), {{1, 4, 4, 1}}, 1, "Check failed: kheight > 0 "},
      {Pool("MaxPool", {2, 2, -1, 1, 0}), {{1, 4, 4, 1}}, 1, "Check failed: stride > 0 "},
      {Pool("MaxPool", {3, 3, 1, 1, 0}), {{1, 1, 4, 1}}, 1, "Check failed: height >= 0 "},
      {Pool("AveragePool", {2, 2, 2, 1, 0}), {{-1, 0, 0, 0}}, 1, "Tensor not initialized."},
      {mismatched, {{1, 4, 4, 1}}, 1, "Check failed: conn->has_kwidth() "},
      {OpProto("Interp"), {{1, 2, 2, 1}}, 1, "Check failed: proto.HasExtension(InterpParam::ext) "},
      {Interp(0), {{1, 2, 2, 1}}, 1, "Check failed: zoom_factor_ >= 1 "},
      {Interp(-3), {{1, 2, 2, 1}}, 1, "Check failed: zoom_factor_ >= 1 "},
      {Interp(2), {}, 1, "Check failed: in.size() == 1 "},
      {Interp(2), {{1, 2, 2, 1}}, 0, "Check failed: out->size() == 1 "},
      {Interp(2), {{1, 0, 2, 1}}, 1, "Check failed: height >= 0 "},
      {Interp(2), {{1, 2, 0, 1}}, 1, "Check failed: width >= 0 "},
      // A zoom whose output size leaves the int range.
      {Interp(1 << 30),
       {{1, 4, 1, 1}},
       1,
       "Check failed: out_height64 <= std::numeric_limits<int>::max() Interp: zoom factor "
       "1073741824 makes the output height 3221225473"},
      {Interp(1 << 30),
       {{1, 1, 3, 1}},
       1,
       "Check failed: out_width64 <= std::numeric_limits<int>::max() Interp: zoom factor "
       "1073741824 makes the output width 2147483649"},
  };
  // A valid 3x3 window at stride 1 on height 1 gives ceil(-1/1) = -1 rows and fails height >= 0;
  // Interp(2) on height 0 gives (0-1)*2+1 = -1. A zoom of 2^30 gives 3*2^30+1 = 3221225473 rows
  // for height 4 and 2*2^30+1 = 2147483649 columns for width 3, both past the int maximum
  // 2147483647.
  for (const Case& c : cases) {
    EXPECT_DEATH(RunOnShapes(c.proto, c.in, c.outputs), Literal(c.text)) << c.text;
  }
}

}  // namespace
}  // namespace tarvex
}  // namespace okalune
