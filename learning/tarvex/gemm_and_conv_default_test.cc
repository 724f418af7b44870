// The "Gemm" and "Conv" operators: float paths against torch's linear and conv2d over tables of
// shapes, strides and paddings (both product paths and the reference kernel), the worked
// numbers, their checks, their ranges and calibration, and the eight-bit modes against float.
#include "learning/tarvex/gemm_and_conv_default.h"

#include <string.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "learning/tarvex/compute_context.h"
#include "learning/tarvex/compute_graph.h"
#include "learning/tarvex/compute_mode.h"
#include "learning/tarvex/registry.h"
#include "learning/tarvex/tarvex_util.h"
#include "learning/tarvex/test_kit.h"
#include "util/testing/python_oracle.h"

namespace okalune {
namespace tarvex {
namespace {

using test_kit::Bytes;
using test_kit::ExpectNear;
using test_kit::Floats;
using test_kit::MakeTensor;
using test_kit::OpProto;
using test_kit::RandomValues;
using test_kit::RawBytes;
using test_kit::Shape;
using test_kit::ShapeOf;
using test_kit::Values;

// Restores the process-wide switches the tests change.
class SwitchesTest : public ::testing::Test {
 protected:
  // Runs after every test, also when an ASSERT ends a test body early. It puts the four
  // process-wide switches back to float mode, no reference kernels, no calibration and a thread
  // override of 0, so a test that changes them cannot carry its mode into the next one.
  ~SwitchesTest() override {
    g_compute_mode.store(kComputeFloat);
    g_use_reference_kernels.store(false);
    g_calibrating_min_max.store(false);
    g_num_threads_override.store(0);
  }
};

// Gives a shape (b, h, w, d) filled by RandomValues for the given seed, bounded by -1 and 1. The
// count is formed in int64_t, so the product of the four sizes is not taken in int. A batch of 0
// gives an empty tensor, as the last Conv case uses.
std::unique_ptr<GenericTensor> RandomTensor(int b, int h, int w, int d, uint32_t seed) {
  return MakeTensor({b, h, w, d}, RandomValues(static_cast<int64_t>(b) * h * w * d, seed, -1, 1));
}

// Runs one operator on the given inputs and returns its output tensor.
std::unique_ptr<GenericTensor> RunOp(TensorOp* op, const std::vector<GenericTensor*>& in) {
  // The caller owns the output through the unique_ptr. Compute sees only the raw pointer in outs
  // and sets the tensor's shape and values itself, so the output starts empty.
  auto out = std::make_unique<GenericTensor>();
  std::vector<GenericTensor*> outs = {out.get()};
  op->Compute(in, &outs);
  return out;
}

// Appends to the four lists without clearing them, so calling this on a proto that already holds
// ranges lengthens its lists. GemmOp accepts only the lengths 2, 2, 1 and 1.
void SetRanges(OperatorProto* proto, std::vector<float> mins, std::vector<float> maxs,
               std::vector<float> out_mins, std::vector<float> out_maxs) {
  for (float x : mins) proto->add_input_mins(x);
  for (float x : maxs) proto->add_input_maxs(x);
  for (float x : out_mins) proto->add_output_mins(x);
  for (float x : out_maxs) proto->add_output_maxs(x);
}

// Expects every result of each case (one per product path) within 1e-4 of the case's record in
// the reference's `output`.
void ExpectNearReference(const std::vector<std::vector<std::vector<float>>>& ours,
                         const std::string& output, const std::string& what) {
  // The reference writes one record per case, in the order the cases were sent. The size check
  // stops before a missing record is indexed. Every path of a case is held against the same
  // record, so the paths also agree with each other to within twice the tolerance.
  const std::vector<std::string> expected = lumenta_test::SplitRecords(output);
  ASSERT_EQ(ours.size(), expected.size());
  for (size_t i = 0; i < ours.size(); ++i) {
    for (size_t path = 0; path < ours[i].size(); ++path) {
      // Absolute tolerance of 1e-4 per value. The label names the case and path index, so a
      // failure points at one table row and one mode or thread count.
      ExpectNear(ours[i][path], Floats(expected[i]), 1e-4f, 0,
                 what + " case " + std::to_string(i) + " path " + std::to_string(path));
    }
  }
}

// ------------------------------------------------------------------------------------------
// Gemm

struct GemmCase {
  // b items of an h x w x d input, and n outputs per item.
  int b, h, w, d, n;
  // Whether the case passes a bias, sets OutputShapeParam to 1 x 2 x 3 (valid only with n = 6),
  // and sets reorder_input.
  bool bias, output_shape, reorder;
};

TEST_F(SwitchesTest, GemmMatchesTorchLinear) {
  // The cases cover a plain product, a 300-deep one with bias, the output shape (n = 6 to match 1
  // x 2 x 3), reordering where the permutation moves values, reordering with h = w = 1 where (d*1
  // + 0)*1 + 0 = d moves nothing, and a 64 x 64 x 64 product.
  const GemmCase cases[] = {
      {3, 1, 1, 8, 5, false, false, false},  {1, 1, 1, 300, 200, true, false, false},
      {4, 2, 3, 5, 6, true, true, false},    {1, 2, 2, 3, 4, false, false, true},
      {2, 3, 2, 4, 3, true, false, true},    {2, 1, 1, 7, 3, false, false, true},
      {64, 1, 1, 64, 64, true, false, false}};
  std::vector<std::string> records;
  std::vector<std::vector<std::vector<float>>> ours;  // per case, per mode
  // Each tensor takes its own seed by pre-increment, so inputs, weights and bias differ within a
  // case and across cases.
  uint32_t seed = 10;
  for (const GemmCase& c : cases) {
    const int k = c.h * c.w * c.d;
    auto input = RandomTensor(c.b, c.h, c.w, c.d, ++seed);
    auto weights = RandomTensor(c.n, c.h, c.w, c.d, ++seed);
    // Made for every case with n values and always written into the record, so the reference can
    // cut its value list the same way each time. The reference adds it only when the header's bias
    // flag is set.
    auto bias = RandomTensor(1, 1, 1, c.n, ++seed);
    OperatorProto proto = OpProto("Gemm");
    if (c.output_shape) {
      // n = 6 outputs as 1 x 2 x 3.
      proto.MutableExtension(OutputShapeParam::ext)->set_height(1);
      proto.MutableExtension(OutputShapeParam::ext)->set_width(2);
      proto.MutableExtension(OutputShapeParam::ext)->set_depth(3);
    }
    if (c.reorder) proto.MutableExtension(GemmParam::ext)->set_reorder_input(true);
    // One operator serves all four runs of a case, so repeated Compute calls on the same instance
    // are checked as well.
    std::unique_ptr<TensorOp> op(CreateTensorOp(proto));
    std::vector<GenericTensor*> in = {input.get(), weights.get()};
    if (c.bias) in.push_back(bias.get());
    ours.emplace_back();
    // Two float modes times one and two threads give four results per case, all held against the
    // one reference record.
    for (int mode : {kComputeFloat, kComputeFloatSimple}) {
      g_compute_mode.store(mode);
      for (int threads : {1, 2}) {
        g_num_threads_override.store(threads);
        auto out = RunOp(op.get(), in);
        EXPECT_EQ((c.output_shape ? Shape{c.b, 1, 2, 3} : Shape{c.b, 1, 1, c.n}), ShapeOf(*out));
        ours.back().push_back(Values(*out));
      }
    }
    // Seven ints, 28 bytes, read back by r[:28] on the reference side; the bools become 0 or 1.
    // The output_shape flag is not sent, because it changes only the shape and not the values.
    const int header[] = {c.b, c.h, c.w, c.d, c.n, c.bias, c.reorder};
    records.push_back(RawBytes(header, sizeof(header)) + Bytes(Values(*input)) +
                      Bytes(Values(*weights)) + Bytes(Values(*bias)));
    (void)k;
  }
  // The reference computes in float64 and rounds to float32. For reorder it permutes each item to
  // (d, h, w) before flattening. With H = W = 2, the value at (h, w, d) = (1, 0, 2) lands at flat
  // index (2*2 + 1)*2 + 0 = 10, the order GemmOp's reorder gives.
  const std::string output = lumenta_test::RunPython(R"PY(
import numpy as np, torch
out = []
for r in read_records(sys.stdin.buffer.read()):
    b, h, w, d, n, has_bias, reorder = np.frombuffer(r[:28], dtype=np.int32)
    k = h * w * d
    v = np.frombuffer(r[28:], dtype=np.float32).astype(np.float64)
    x = torch.tensor(v[:b * k]).reshape(b, h, w, d)
    wt = torch.tensor(v[b * k:b * k + n * k]).reshape(n, k)
    bias = torch.tensor(v[b * k + n * k:]) if has_bias else None
    if reorder:
        x = x.permute(0, 3, 1, 2)
    y = torch.nn.functional.linear(x.reshape(b, k), wt, bias)
    out.append(y.numpy().astype(np.float32).tobytes())
write_records(out)
)PY",
                                                     lumenta_test::JoinRecords(records));
  ExpectNearReference(ours, output, "gemm");
}

// Each EXPECT_DEATH runs the call in a child process and matches the fatal message as a regex,
// hence the escaped parentheses and bars.
TEST_F(SwitchesTest, GemmChecksItsTensors) {
  std::unique_ptr<TensorOp> op(CreateTensorOp(OpProto("Gemm")));
  auto input = RandomTensor(3, 1, 1, 8, 1), weights = RandomTensor(5, 1, 1, 8, 2);
  auto short_weights = RandomTensor(5, 1, 1, 7, 3), bias = RandomTensor(1, 1, 1, 4, 4);
  GenericTensor out1, out2;
  std::vector<GenericTensor*> one_out = {&out1}, two_out = {&out1, &out2};
  EXPECT_DEATH(op->Compute({input.get()}, &one_out),
               "in.size\\(\\) == 2 \\|\\| in.size\\(\\) == 3");
  // Four inputs: the same two-or-three check fires, and the regex matches its start.
  EXPECT_DEATH(op->Compute({input.get(), weights.get(), bias.get(), bias.get()}, &one_out),
               "in.size\\(\\) == 2");
  EXPECT_DEATH(op->Compute({input.get(), weights.get()}, &two_out), "out->size\\(\\) == 1");
  // A bias of 4 values against 5 outputs. The bias must hold one value per output, reported as 5
  // vs 4.
  EXPECT_DEATH(op->Compute({input.get(), weights.get(), bias.get()}, &one_out),
               "c.rows\\(\\) == bias.count\\(\\) \\(5 vs 4\\)");
  // Weights of 7 values per item against 8 input values per item.
  EXPECT_DEATH(op->Compute({input.get(), short_weights.get()}, &one_out),
               "weights hold 7 values per output, the input 8");

  // 2 x 3 x 4 = 24 output values per item, so the weights must hold 24 items.
  OperatorProto shaped = OpProto("Gemm");
  shaped.MutableExtension(OutputShapeParam::ext)->set_height(2);
  shaped.MutableExtension(OutputShapeParam::ext)->set_width(3);
  shaped.MutableExtension(OutputShapeParam::ext)->set_depth(4);
  std::unique_ptr<TensorOp> shaped_op(CreateTensorOp(shaped));
  auto weights24 = RandomTensor(24, 1, 1, 8, 5), weights23 = RandomTensor(23, 1, 1, 8, 6);
  // 24 weight items give (3, 2, 3, 4): the batch of 3 is kept and the 24 outputs are spread over
  // the configured shape. 23 items fail with 23 vs 24.
  EXPECT_EQ((Shape{3, 2, 3, 4}), ShapeOf(*RunOp(shaped_op.get(), {input.get(), weights24.get()})));
  EXPECT_DEATH(RunOp(shaped_op.get(), {input.get(), weights23.get()}),
               "tensor_in_b.batch\\(\\) == param_.height\\(\\) \\* param_.width\\(\\) \\* "
               "param_.depth\\(\\) \\(23 vs 24\\)");

  // Without ranges an eight-bit run is refused.
  g_compute_mode.store(kComputeEightBit);
  // This op has no ranges in its proto and no calibration run, so the eight-bit mode dies. The
  // fixture puts the mode back afterwards.
  EXPECT_DEATH(RunOp(op.get(), {input.get(), weights.get()}), "Gemm needs value ranges");
}

TEST_F(SwitchesTest, GemmCostAndRanges) {
  std::unique_ptr<TensorOp> op(CreateTensorOp(OpProto("Gemm")));
  auto input = RandomTensor(2, 1, 1, 8, 1), output = RandomTensor(2, 1, 1, 5, 2);
  // Worked cost: the input holds 2 * 8 = 16 values in a batch of 2, so 8 per item, and the output
  // holds 10. 2 * (10 * 16 / 2) = 160, plus 10 for the third tensor taken as a bias, gives 170.
  // Only the counts enter the cost, so the input tensor fills all three places.
  EXPECT_EQ(170, op->EstimateCost({input.get(), input.get(), input.get()}, {output.get()}));
  // a is filled beforehand, so the next check shows that a false GetMinMax leaves the lists
  // untouched.
  std::vector<float> a = {9}, b, c, d;
  EXPECT_FALSE(op->GetMinMax(&a, &b, &c, &d));
  EXPECT_EQ(std::vector<float>({9}), a);

  OperatorProto proto = OpProto("Gemm");
  // Lists of lengths 2, 2, 1, 1 give an input range of [-1, 3], a weights range of [0.5, 2] and an
  // output range of [-4, 7], read back in the same order.
  SetRanges(&proto, {-1, 0.5f}, {3, 2}, {-4}, {7});
  std::unique_ptr<TensorOp> ranged(CreateTensorOp(proto));
  ASSERT_TRUE(ranged->GetMinMax(&a, &b, &c, &d));
  EXPECT_EQ(std::vector<float>({-1, 0.5f}), a);
  EXPECT_EQ(std::vector<float>({3, 2}), b);
  EXPECT_EQ(std::vector<float>({-4}), c);
  EXPECT_EQ(std::vector<float>({7}), d);
  proto.add_input_mins(0);  // lists of 3, 2, 1, 1: no ranges
  std::unique_ptr<TensorOp> unranged(CreateTensorOp(proto));
  EXPECT_FALSE(unranged->GetMinMax(&a, &b, &c, &d));
}

TEST_F(SwitchesTest, GemmCalibrationRecordsAndWidensProductRanges) {
  // Built directly rather than through the registry, so CalibrateMinMax, which TensorOp does not
  // declare, can be called.
  std::unique_ptr<GemmOp> op(new GemmOp(OpProto("Gemm")));
  // The worked two-call example, through CalibrateMinMax directly.
  auto in1 = MakeTensor({1, 1, 1, 2}, {-1, 3}), w1 = MakeTensor({1, 1, 1, 2}, {0.5f, 2});
  auto out1 = MakeTensor({1, 1, 1, 2}, {-4, 7});
  // The first call sets all six values: input [-1, 3], weights [0.5, 2], output [-4, 7].
  op->CalibrateMinMax(in1->Get<float>(), w1->Get<float>(), out1->Get<float>());
  std::vector<float> a, b, c, d;
  ASSERT_TRUE(op->GetMinMax(&a, &b, &c, &d));
  EXPECT_EQ(std::vector<float>({-1, 0.5f}), a);
  EXPECT_EQ(std::vector<float>({3, 2}), b);
  auto in2 = MakeTensor({1, 1, 1, 2}, {-2, 1}), w2 = MakeTensor({1, 1, 1, 2}, {-9, 9});
  auto out2 = MakeTensor({1, 1, 1, 2}, {0, 9});
  // The second call's input [-2, 1] widens the input range to [-2, 3]. Its weights [-9, 9] are
  // ignored, so [0.5, 2] stays. Its output [0, 9] widens the output range to [-4, 9].
  op->CalibrateMinMax(in2->Get<float>(), w2->Get<float>(), out2->Get<float>());
  ASSERT_TRUE(op->GetMinMax(&a, &b, &c, &d));
  EXPECT_EQ(std::vector<float>({-2, 0.5f}), a);
  EXPECT_EQ(std::vector<float>({3, 2}), b);
  EXPECT_EQ(std::vector<float>({-4}), c);
  EXPECT_EQ(std::vector<float>({9}), d);

  // Through Compute: a bias of +100 does not move the recorded output range.
  std::unique_ptr<TensorOp> biased(CreateTensorOp(OpProto("Gemm")));
  // The product is 1*3 + 2*4 = 11, and the bias makes it 111. The recorded output range is [11,
  // 11] because it is taken before the bias is added.
  auto input = MakeTensor({1, 1, 1, 2}, {1, 2}), weights = MakeTensor({1, 1, 1, 2}, {3, 4});
  auto bias = MakeTensor({1, 1, 1, 1}, {100});
  g_calibrating_min_max.store(true);
  auto out = RunOp(biased.get(), {input.get(), weights.get(), bias.get()});
  g_calibrating_min_max.store(false);
  EXPECT_EQ(std::vector<float>({111}), Values(*out));
  ASSERT_TRUE(biased->GetMinMax(&a, &b, &c, &d));
  EXPECT_EQ(std::vector<float>({11}), c);
  EXPECT_EQ(std::vector<float>({11}), d);
}

// For each reorder setting, a fresh op is calibrated by one float run whose output is the
// reference. The eight-bit runs that follow use the recorded ranges. K is 2*2*16 = 64.
TEST_F(SwitchesTest, GemmEightBitAfterCalibrationComesNearFloat) {
  for (bool reorder : {false, true}) {
    OperatorProto proto = OpProto("Gemm");
    if (reorder) proto.MutableExtension(GemmParam::ext)->set_reorder_input(true);
    std::unique_ptr<TensorOp> op(CreateTensorOp(proto));
    auto input = RandomTensor(4, 2, 2, 16, 1), weights = RandomTensor(10, 2, 2, 16, 2);
    auto bias = RandomTensor(1, 1, 1, 10, 3);
    std::vector<GenericTensor*> in = {input.get(), weights.get(), bias.get()};
    g_calibrating_min_max.store(true);
    const std::vector<float> reference = Values(*RunOp(op.get(), in));
    g_calibrating_min_max.store(false);
    std::vector<float> a, b, c, d;
    ASSERT_TRUE(op->GetMinMax(&a, &b, &c, &d));
    // One eight-bit output step: the calibrated output range split into 255 intervals.
    const float step = (d[0] - c[0]) / 255;
    std::vector<float> mode6;
    for (int mode : {kComputeEightBit, kComputeEightBitReduced}) {
      g_compute_mode.store(mode);
      const std::vector<float> result = Values(*RunOp(op.get(), in));
      // 64-deep sums of values off by half a step of 2/255 each: within 4 output steps.
      ExpectNear(result, reference, 4 * step, 0, "mode " + std::to_string(mode));
      // This gemmlowp's reduced bit depth is its eight-bit one: mode 7 computes mode 6's codes.
      if (mode == kComputeEightBit)
        mode6 = result;
      else
        EXPECT_EQ(mode6, result);
    }
    // Back to float, so the next iteration's calibration run computes in float and not in eight
    // bits.
    g_compute_mode.store(kComputeFloat);
  }
}

// ------------------------------------------------------------------------------------------
// Conv

struct ConvCase {
  // padding is cast to Local2DConnection::Padding. pad is sent only with padding code 3 and may be
  // negative.
  int n, h, w, d, m, kh, kw, stride, padding, pad;
  int bias;  // 0 none, 1 one value, else M values
};

// The window size is not set here. The Conv reference test sets kheight and kwidth on a copy of
// the connection when it needs the geometry.
OperatorProto ConvProto(const ConvCase& c) {
  OperatorProto proto = OpProto("Conv");
  Local2DConnection* conn = proto.MutableExtension(Local2DConnection::ext);
  conn->set_stride(c.stride);
  conn->set_padding(static_cast<Local2DConnection::Padding>(c.padding));
  if (c.padding == 3) conn->set_pad(c.pad);
  return proto;
}

TEST_F(SwitchesTest, ConvMatchesTorchConv2d) {
  // The cases cover strides 1 to 3, padding codes 1 to 3 with explicit pads of 2 and -1, 1x1
  // windows with strides 1 and 2, a 12 x 12 x 8 input with 16 filters, and an empty batch. Their
  // bias codes are 0, 1 or M.
  const ConvCase cases[] = {
      {1, 5, 5, 1, 1, 3, 3, 1, 1, 0, 0},    {2, 7, 6, 3, 4, 3, 3, 1, 2, 0, 2},
      {1, 4, 4, 2, 3, 2, 2, 1, 2, 0, 1},    {1, 8, 8, 2, 2, 3, 3, 3, 1, 0, 0},  // pads -1
      {2, 6, 5, 3, 2, 1, 1, 2, 1, 0, 2},    {1, 9, 7, 2, 3, 3, 2, 3, 2, 0, 2},  // stride > window
      {1, 6, 6, 2, 2, 3, 3, 2, 3, 2, 1},    {1, 7, 7, 3, 2, 3, 3, 1, 3, -1, 2},
      {2, 5, 5, 4, 6, 1, 1, 1, 1, 0, 2},    {1, 5, 5, 4, 3, 1, 1, 1, 3, -1, 0},
      {1, 12, 12, 8, 16, 3, 3, 1, 2, 0, 2}, {0, 4, 4, 2, 3, 3, 3, 1, 2, 0, 0}};
  std::vector<std::string> records;
  std::vector<std::vector<std::vector<float>>> ours;
  uint32_t seed = 100;
  for (const ConvCase& c : cases) {
    OperatorProto proto = ConvProto(c);
    std::unique_ptr<TensorOp> op(CreateTensorOp(proto));
    auto input = RandomTensor(c.n, c.h, c.w, c.d, ++seed);
    auto filters = RandomTensor(c.m, c.kh, c.kw, c.d, ++seed);
    // One value for bias code 1 and M values otherwise, even when the case passes no bias. The
    // record therefore always ends in a bias block, which the reference slices off after the
    // filters.
    auto bias = RandomTensor(1, 1, 1, c.bias == 1 ? 1 : c.m, ++seed);
    std::vector<GenericTensor*> in = {input.get(), filters.get()};
    if (c.bias != 0) in.push_back(bias.get());
    ours.emplace_back();
    // Two float product paths. The reference kernel adds a third result where it accepts the
    // geometry.
    for (int mode : {kComputeFloat, kComputeFloatSimple}) {
      g_compute_mode.store(mode);
      ours.back().push_back(Values(*RunOp(op.get(), in)));
    }
    // Only geometries the reference kernel accepts: a 1x1 window, or a stride no larger than
    // either window side. Stride 3 over a 2x2 window is refused in
    // ConvChecksItsTensorsAndGeometry.
    const bool reference_allowed =
        (c.kh == 1 && c.kw == 1) || (c.stride <= c.kh && c.stride <= c.kw);
    if (reference_allowed) {
      g_compute_mode.store(kComputeFloat);
      g_use_reference_kernels.store(true);
      ours.back().push_back(Values(*RunOp(op.get(), in)));
      g_use_reference_kernels.store(false);
    }
    // A copy of the connection with the window filled in, so GetOutputSizeAndPadding yields the
    // operator's output size and its top and left pads for the reference.
    Local2DConnection conn = proto.GetExtension(Local2DConnection::ext);
    conn.set_kheight(c.kh);
    conn.set_kwidth(c.kw);
    int oh = 0, ow = 0, pad_h = 0, pad_w = 0;
    GetOutputSizeAndPadding(c.h, c.w, conn, &oh, &ow, &pad_h, &pad_w);
    // 13 ints, 52 bytes, matching r[:52]. The last one is the bias count the reference applies: 0
    // for none, 1 for one value on every output, M for a value per channel.
    const int header[] = {c.n,
                          c.h,
                          c.w,
                          c.d,
                          c.m,
                          c.kh,
                          c.kw,
                          c.stride,
                          oh,
                          ow,
                          pad_h,
                          pad_w,
                          c.bias == 0 ? 0 : (c.bias == 1 ? 1 : c.m)};
    records.push_back(RawBytes(header, sizeof(header)) + Bytes(Values(*input)) +
                      Bytes(Values(*filters)) + Bytes(Values(*bias)));
  }
  // The reference moves NHWC to NCHW. It pads the top and left by the operator's pads, and the
  // bottom and right by whatever makes exactly oh x ow windows fit at stride s, then convolves
  // without padding. With h = 4, kh = 3, s = 1, oh = 4 and ph = 1: bottom = 3*1 + 3 - 4 - 1 = 1.
  const std::string output = lumenta_test::RunPython(R"PY(
import numpy as np, torch
F = torch.nn.functional
out = []
for r in read_records(sys.stdin.buffer.read()):
    n, h, w, d, m, kh, kw, s, oh, ow, ph, pw, nb = np.frombuffer(r[:52], dtype=np.int32)
    v = np.frombuffer(r[52:], dtype=np.float32).astype(np.float64)
    x = torch.tensor(v[:n * h * w * d]).reshape(n, h, w, d).permute(0, 3, 1, 2).contiguous()
    f = torch.tensor(v[n * h * w * d:n * h * w * d + m * kh * kw * d]).reshape(m, kh, kw, d)
    bias = torch.tensor(v[n * h * w * d + m * kh * kw * d:])
    # Pads before and after the input; negative ones crop.
    bottom = (oh - 1) * s + kh - h - ph
    right = (ow - 1) * s + kw - w - pw
    x = F.pad(x, (int(pw), int(right), int(ph), int(bottom))).contiguous()
    y = F.conv2d(x, f.permute(0, 3, 1, 2).contiguous(), stride=int(s))
    if nb == 1: y = y + bias[0]
    elif nb > 1: y = y + bias[:m].reshape(1, m, 1, 1)
    out.append(y.permute(0, 2, 3, 1).contiguous().numpy().astype(np.float32).tobytes())
write_records(out)
)PY",
                                                     lumenta_test::JoinRecords(records));
  ExpectNearReference(ours, output, "conv");
}

TEST_F(SwitchesTest, ConvWorkedNumbers) {
  ConvCase c = {1, 4, 4, 1, 1, 3, 3, 1, 2, 0, 0};
  std::unique_ptr<TensorOp> op(CreateTensorOp(ConvProto(c)));
  std::vector<float> values(16);
  for (int i = 0; i < 16; ++i) values[i] = i + 1;
  auto input = MakeTensor({1, 4, 4, 1}, values),
       ones = MakeTensor({1, 3, 3, 1}, std::vector<float>(9, 1));
  auto out = RunOp(op.get(), {input.get(), ones.get()});
  EXPECT_EQ((Shape{1, 4, 4, 1}), ShapeOf(*out));
  // The input is 1..16 laid out row by row, and padding code 2 gives a 4 x 4 output. The corner
  // value 14 = 1 + 2 + 5 + 6 shows one row and one column of zero padding above and to the left.
  // Output 5, at (1, 1), is the full window 1+2+3+5+6+7+9+10+11 = 54.
  EXPECT_EQ(14, Values(*out)[0]);
  EXPECT_EQ(54, Values(*out)[5]);
  // No batch: an empty output of the full shape.
  auto empty = MakeTensor({0, 4, 4, 1});
  EXPECT_EQ((Shape{0, 4, 4, 1}), ShapeOf(*RunOp(op.get(), {empty.get(), ones.get()})));
  // 2 * 16 outputs * depth 1 * 3 * 3 = 288, with no bias term.
  EXPECT_EQ(2 * 16 * 9, op->EstimateCost({input.get(), ones.get()}, {out.get()}));

  // (-1, 1) gives 256 / (2 * 1.0039216), just under 127.5, so 127. (-0.5, 1.5) gives 128 /
  // 2.0078432, about 63.75, so 64. A minimum of 0 gives 0.
  EXPECT_EQ(127, ConvOp::FillByte(-1, 1));
  EXPECT_EQ(64, ConvOp::FillByte(-0.5f, 1.5f));
  EXPECT_EQ(0, ConvOp::FillByte(0, 6));
}

TEST_F(SwitchesTest, ConvChecksItsTensorsAndGeometry) {
  // Stride 3 over a 2x2 window, on a 6 x 6 x 3 input with 2 filters.
  ConvCase c = {1, 6, 6, 3, 2, 2, 2, 3, 1, 0, 0};
  std::unique_ptr<TensorOp> op(CreateTensorOp(ConvProto(c)));
  auto input = RandomTensor(1, 6, 6, 3, 1), filters = RandomTensor(2, 2, 2, 3, 2);
  auto deep = RandomTensor(2, 2, 2, 4, 3), bias3 = RandomTensor(1, 1, 1, 3, 4);
  auto short_bias = RandomTensor(1, 1, 1, 1, 5);
  GenericTensor out1, out2;
  std::vector<GenericTensor*> one_out = {&out1}, two_out = {&out1, &out2};
  EXPECT_DEATH(op->Compute({input.get()}, &one_out),
               "in.size\\(\\) == 2 \\|\\| in.size\\(\\) == 3");
  EXPECT_DEATH(op->Compute({input.get(), filters.get()}, &two_out), "out->size\\(\\) == 1");
  // Filters of depth 4 against an input of depth 3.
  EXPECT_DEATH(op->Compute({input.get(), deep.get()}, &one_out),
               "tensor_in.depth\\(\\) == filter_in.depth\\(\\)");
  // A bias of more than one value but fewer than the output channels.
  auto wide_filters = RandomTensor(4, 2, 2, 3, 6);
  EXPECT_DEATH(op->Compute({input.get(), wide_filters.get(), bias3.get()}, &one_out),
               "bias holds 3 values for 4 output channels");
  (void)short_bias;
  // Stride 3 over a 2x2 window: the product accepts it, the reference kernel does not.
  op->Compute({input.get(), filters.get()}, &one_out);
  g_use_reference_kernels.store(true);
  EXPECT_DEATH(op->Compute({input.get(), filters.get()}, &one_out), "stride <= kheight");
  // With both switches set, the eight-bit refusal comes before the stride check, although this
  // geometry would also fail the stride check.
  g_compute_mode.store(kComputeEightBit);
  EXPECT_DEATH(op->Compute({input.get(), filters.get()}, &one_out),
               "!PreferEightBitBuffers\\(\\) Reference implementation doesn't support 8bit yet");
  g_use_reference_kernels.store(false);
  // Product path in eight-bit mode, but no ranges were given or calibrated.
  EXPECT_DEATH(op->Compute({input.get(), filters.get()}, &one_out), "Conv needs value ranges");
  g_compute_mode.store(kComputeFloat);

  // An explicit pad as large as the window.
  ConvCase padded = {1, 6, 6, 3, 2, 2, 2, 1, 3, 2, 0};
  std::unique_ptr<TensorOp> padded_op(CreateTensorOp(ConvProto(padded)));
  EXPECT_DEATH(padded_op->Compute({input.get(), filters.get()}, &one_out),
               "pad 2 must be smaller than the 2x2 window");
}

TEST_F(SwitchesTest, ConvRangesAndSlicedRangeTables) {
  OperatorProto proto = OpProto("Conv");
  // Scalar lists of lengths 2, 2, 1, 1, plus a table of ten floats 0..9.
  SetRanges(&proto, {-1, -0.5f}, {1, 0.5f}, {-2}, {2});
  TensorProto* table = proto.mutable_sliced_ranges();
  table->set_batch(1), table->set_height(1), table->set_width(1), table->set_depth(10);
  for (int i = 0; i < 10; ++i) table->add_data(i);
  // Ten floats make 10 / 4 = 2 whole channel groups; the two trailing values do not form a group.
  EXPECT_EQ(2, ConvOp::SlicedRangeCount(proto));
  std::unique_ptr<TensorOp> op(CreateTensorOp(proto));
  std::vector<float> a, b, c, d;
  ASSERT_TRUE(op->GetMinMax(&a, &b, &c, &d));
  EXPECT_EQ(std::vector<float>({-1, -0.5f}), a);
  TensorStorage<float> sliced;
  // GetSlicedRanges hands back the whole stored table, all ten values, not only the whole groups.
  ASSERT_TRUE(op->GetSlicedRanges(&sliced));
  EXPECT_EQ(10, sliced.count());
  EXPECT_EQ(9, sliced.data()[9]);

  // The same table without the scalar lists. The op has no ranges, and the table is reported only
  // together with them.
  OperatorProto no_lists = OpProto("Conv");
  *no_lists.mutable_sliced_ranges() = *table;
  std::unique_ptr<TensorOp> unranged(CreateTensorOp(no_lists));
  EXPECT_FALSE(unranged->GetSlicedRanges(&sliced));
  EXPECT_FALSE(unranged->GetMinMax(&a, &b, &c, &d));
  EXPECT_DEATH(ConvOp::SlicedRangeCount(OpProto("Conv")), "proto.has_sliced_ranges\\(\\)");

  // Per-channel lists shorter than the output depth are refused in an eight-bit run.
  auto input = RandomTensor(1, 3, 3, 2, 1), filters = RandomTensor(3, 1, 1, 2, 2);
  g_compute_mode.store(kComputeEightBit);
  EXPECT_DEATH(RunOp(op.get(), {input.get(), filters.get()}),
               "per-channel ranges for 2 of its 3 output channels");
}

TEST_F(SwitchesTest, ConvCalibrationBuildsAndWidensTheChannelTable) {
  // A 4x4x2 input, two 3x3 filters, padding code 2 and a bias of two values.
  const ConvCase c = {1, 4, 4, 2, 2, 3, 3, 1, 2, 0, 2};
  auto input = RandomTensor(1, 4, 4, 2, 1), filters = RandomTensor(2, 3, 3, 2, 2);
  auto bias = RandomTensor(1, 1, 1, 2, 3);
  std::vector<GenericTensor*> in = {input.get(), filters.get(), bias.get()};
  std::vector<float> a, b, cmin, cmax;
  TensorStorage<float> table;

  // Calibration without EnableSlicedRanges records the scalar ranges but no table.
  std::unique_ptr<TensorOp> off(CreateTensorOp(ConvProto(c)));
  g_calibrating_min_max.store(true);
  RunOp(off.get(), in);
  EXPECT_TRUE(off->GetMinMax(&a, &b, &cmin, &cmax));
  EXPECT_FALSE(off->GetSlicedRanges(&table));

  std::unique_ptr<TensorOp> op(CreateTensorOp(ConvProto(c)));
  op->EnableSlicedRanges(true);
  // Sliced ranges are on for one calibrated run. The table gets one row per filter (batch 2) of
  // four columns (depth 4).
  const std::vector<float> first = Values(*RunOp(op.get(), in));
  op->EnableSlicedRanges(false);
  ASSERT_TRUE(op->GetSlicedRanges(&table));
  EXPECT_EQ(2, table.batch());
  EXPECT_EQ(4, table.depth());
  const std::vector<float> weights = Values(*filters), b_values = Values(*bias);
  for (int i = 0; i < 2; ++i) {
    // Each filter holds 3*3*2 = 18 weights; columns 0 and 1 are their smallest and largest.
    const auto f = weights.begin() + i * 18;
    EXPECT_EQ(*std::min_element(f, f + 18), table.data()[4 * i]);
    EXPECT_EQ(*std::max_element(f, f + 18), table.data()[4 * i + 1]);
    float lo = INFINITY, hi = -INFINITY;
    // The outputs are NHWC with 2 channels, so channel i is every second value starting at i.
    // Subtracting that channel's bias recovers the pre-bias value the table records, hence the
    // small tolerance for the float subtraction.
    for (size_t p = i; p < first.size(); p += 2) {  // outputs before the bias
      lo = std::min(lo, first[p] - b_values[i]);
      hi = std::max(hi, first[p] - b_values[i]);
    }
    EXPECT_NEAR(lo, table.data()[4 * i + 2], 1e-6);
    EXPECT_NEAR(hi, table.data()[4 * i + 3], 1e-6);
  }
  // A later call with a larger input widens only the output columns, outward.
  const std::vector<float> before(table.data(), table.data() + 8);
  auto larger = MakeTensor({1, 4, 4, 2}, std::vector<float>(32, 5.0f));
  op->EnableSlicedRanges(true);
  RunOp(op.get(), {larger.get(), filters.get()});
  op->EnableSlicedRanges(false);
  g_calibrating_min_max.store(false);
  ASSERT_TRUE(op->GetSlicedRanges(&table));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(before[4 * i], table.data()[4 * i]);
    EXPECT_EQ(before[4 * i + 1], table.data()[4 * i + 1]);
    EXPECT_LE(table.data()[4 * i + 2], before[4 * i + 2]);
    EXPECT_GE(table.data()[4 * i + 3], before[4 * i + 3]);
  }
  // The reference kernel records nothing.
  std::unique_ptr<TensorOp> reference(CreateTensorOp(ConvProto(c)));
  g_use_reference_kernels.store(true);
  g_calibrating_min_max.store(true);
  RunOp(reference.get(), in);
  EXPECT_FALSE(reference->GetMinMax(&a, &b, &cmin, &cmax));
}

TEST_F(SwitchesTest, ConvEightBitComesNearFloatWithScalarAndPerChannelRanges) {
  // One case with 3x3 patches and padding code 2, and one 1x1 stride-1 case, which the operator
  // multiplies in place when the output keeps the input's size.
  const ConvCase cases[] = {{1, 6, 6, 4, 3, 3, 3, 1, 2, 0, 2},   // patches with padding
                            {2, 5, 5, 8, 4, 1, 1, 1, 1, 0, 1}};  // one-by-one
  for (const ConvCase& c : cases) {
    auto input = RandomTensor(c.n, c.h, c.w, c.d, 7),
         filters = RandomTensor(c.m, c.kh, c.kw, c.d, 8);
    auto bias = RandomTensor(1, 1, 1, c.bias == 1 ? 1 : c.m, 9);
    std::vector<GenericTensor*> in = {input.get(), filters.get(), bias.get()};
    std::unique_ptr<TensorOp> op(CreateTensorOp(ConvProto(c)));
    // One float run calibrates the scalar ranges and the table, and its output is the reference.
    g_calibrating_min_max.store(true);
    op->EnableSlicedRanges(true);
    const std::vector<float> reference = Values(*RunOp(op.get(), in));
    op->EnableSlicedRanges(false);
    g_calibrating_min_max.store(false);
    std::vector<float> a, b, cmin, cmax;
    ASSERT_TRUE(op->GetMinMax(&a, &b, &cmin, &cmax));
    // One output step over the calibrated scalar output range; both eight-bit runs must come
    // within four steps.
    const float step = (cmax[0] - cmin[0]) / 255;
    g_compute_mode.store(kComputeEightBit);
    ExpectNear(Values(*RunOp(op.get(), in)), reference, 4 * step, 0, "scalar ranges");

    // The exported ranges and table, loaded by a new operator, take the per-channel path.
    OperatorProto proto = ConvProto(c);
    SetRanges(&proto, a, b, cmin, cmax);
    TensorStorage<float> table;
    ASSERT_TRUE(op->GetSlicedRanges(&table));
    table.ToProto(proto.mutable_sliced_ranges());
    std::unique_ptr<TensorOp> per_channel(CreateTensorOp(proto));
    ExpectNear(Values(*RunOp(per_channel.get(), in)), reference, 4 * step, 0, "per-channel ranges");
    g_compute_mode.store(kComputeFloat);
  }
}

// A Conv then a Gemm with inline weights, as a model file holds them.
ComputeGraphProto ConvGemmGraph() {
  // The graph is x -> Conv (filters f, bias cb, padding SAME) -> c -> Gemm (weights w, bias gb) ->
  // y. All four parameters are stored in the proto.
  ComputeGraphProto proto;
  proto.add_input("x");
  proto.add_output("y");
  proto.set_parameter_source(ComputeGraphProto::INLINE);
  // Adds one named parameter and its tensor of b*h*w*d values, with the count formed in size_t.
  auto add_parameter = [&proto](const char* name, int b, int h, int w, int d, uint32_t seed) {
    proto.add_parameter(name);
    TensorProto* t = proto.add_parameter_tensors();
    t->set_name(name);
    t->set_batch(b), t->set_height(h), t->set_width(w), t->set_depth(d);
    for (float v : RandomValues(static_cast<size_t>(b) * h * w * d, seed, -1, 1)) t->add_data(v);
  };
  // Four 3x3 filters over depth 3. The Gemm weights hold 6*6*4 = 144 values per output, so the
  // Conv output must keep the input's 6 x 6 size with its 4 channels.
  add_parameter("f", 4, 3, 3, 3, 1);
  add_parameter("cb", 1, 1, 1, 4, 2);
  add_parameter("w", 5, 6, 6, 4, 3);
  add_parameter("gb", 1, 1, 1, 5, 4);
  OperatorProto* conv = proto.add_ops();
  conv->set_type("Conv");
  conv->add_input("x"), conv->add_input("f"), conv->add_input("cb"), conv->add_output("c");
  conv->MutableExtension(Local2DConnection::ext)->set_padding(Local2DConnection::SAME);
  OperatorProto* gemm = proto.add_ops();
  gemm->set_type("Gemm");
  gemm->add_input("c"), gemm->add_input("w"), gemm->add_input("gb"), gemm->add_output("y");
  return proto;
}

// A float context gives the reference. Each eight-bit mode then gets a fresh context from the same
// graph, which starts without ranges.
TEST_F(SwitchesTest, EightBitContextCalibratesOnceThenComesNearFloat) {
  ComputeGraphProto proto = ConvGemmGraph();
  auto input = RandomTensor(2, 6, 6, 3, 9);
  ComputeGraph graph(proto);
  std::unique_ptr<ComputeContext> float_context = graph.CreateContext();
  float_context->ComputeWithTensor({input.get()});
  const std::vector<float> reference = Values(*float_context->GetOutput(0));

  for (int mode : {kComputeEightBit, kComputeEightBitReduced}) {
    g_compute_mode.store(mode);
    std::unique_ptr<ComputeContext> context = graph.CreateContext();
    EXPECT_FALSE(context->HasMinMax());
    context->ComputeWithTensor({input.get()});  // calibration run in float, then eight bits
    EXPECT_TRUE(context->HasMinMax());
    // The calibration run leaves the global mode as it was set.
    EXPECT_EQ(mode, g_compute_mode.load());
    const std::vector<float> result = Values(*context->GetOutput(0));
    float lo = INFINITY, hi = -INFINITY;
    for (float x : reference) lo = std::min(lo, x), hi = std::max(hi, x);
    // Two layers of eight-bit rounding: within 6 steps of the output range.
    ExpectNear(result, reference, 6 * (hi - lo) / 255, 0, "mode " + std::to_string(mode));

    // The exported ranges let a new graph run in eight bits without calibrating, with the
    // same results.
    ComputeGraphProto exported = proto;
    // Writes the context's ranges into a copy of the graph proto. The Gemm, the second op, then
    // holds its two input ranges.
    context->ExportRanges(&exported, 1.0f);
    ASSERT_EQ(2, exported.ops(1).input_mins_size());
    ComputeGraph ranged(exported);
    std::unique_ptr<ComputeContext> ranged_context = ranged.CreateContext();
    EXPECT_TRUE(ranged_context->HasMinMax());
    ranged_context->ComputeWithTensor({input.get()});
    // Bit-equal results: the ranges loaded from the proto are the ones the calibrating context
    // used.
    EXPECT_EQ(result, Values(*ranged_context->GetOutput(0)));
  }
}

}  // namespace
}  // namespace tarvex
}  // namespace okalune
