/*
 * Implements the Gemm and Conv tensor operators, both of which express their work as one call to
 * RunGemm. Gemm treats each input item as a column of k values and multiplies it with the weight
 * items. Conv either reads a 1x1, stride-1 input in place or first gathers one window column per
 * output position into a patch buffer. In the eight-bit buffer modes, each operator quantises its
 * weights once and its input on every call, and the kernel writes codes that are dequantised into
 * the float output. Value ranges come from the operator proto, or are recorded and widened on
 * calibration runs. Conv also keeps a per-filter table of four values per row.
 */
#include "learning/tarvex/gemm_and_conv_default.h"

#include <string.h>

#include <algorithm>
#include <cmath>

#include "base/logging.h"
#include "learning/tarvex/compute_mode.h"
#include "learning/tarvex/quantize.h"
#include "learning/tarvex/registry.h"
#include "learning/tarvex/tarvex_util.h"

namespace okalune {
namespace tarvex {

namespace {

// The smallest and largest non-NaN value of a tensor; false when it has none (an empty tensor
// has no range and leaves the recorded one as it is).
bool RangeOf(const TensorStorage<float>& tensor, float* min, float* max) {
  // Makes one pass and skips NaN. For {NaN, 3, -1} it yields min -1, max 3 and true. When the
  // tensor is empty or all NaN, it returns false and never writes *min or *max.
  const float* data = tensor.data();
  const int count = tensor.count();
  bool found = false;
  for (int i = 0; i < count; ++i) {
    const float x = data[i];
    if (std::isnan(x)) continue;
    if (!found) {
      *min = *max = x;
      found = true;
    } else {
      *min = std::min(*min, x);
      *max = std::max(*max, x);
    }
  }
  return found;
}

// Records (first) or widens the input and output ranges; the weights range is set only once.
// Returns true when the ranges are now valid.
bool RecordRanges(bool has_min_max, const TensorStorage<float>& input,
                  const TensorStorage<float>& weights, const TensorStorage<float>& output,
                  float* input_min, float* input_max, float* weights_min, float* weights_max,
                  float* output_min, float* output_max) {
  // Each local is read only when the RangeOf call that fills it returned true.
  float in_lo = 0, in_hi = 0, w_lo = 0, w_hi = 0, out_lo = 0, out_hi = 0;
  const bool has_input = RangeOf(input, &in_lo, &in_hi);
  const bool has_output = RangeOf(output, &out_lo, &out_hi);
  // A first recording needs all three tensors to have a range. If any lacks one, nothing is
  // written and false comes back, so the caller stays without ranges and tries again on the next
  // calibration call.
  if (!has_min_max) {
    // Short-circuiting means the weights are scanned only when the input and output both have
    // ranges.
    if (!has_input || !has_output || !RangeOf(weights, &w_lo, &w_hi)) return false;
    *input_min = in_lo, *input_max = in_hi;
    *weights_min = w_lo, *weights_max = w_hi;
    *output_min = out_lo, *output_max = out_hi;
    return true;
  }
  // After the first recording the weights range is never widened. The input and output ranges are
  // widened: a recorded input of [0, 2] and a new [-1, 1] give [-1, 2].
  if (has_input) {
    *input_min = std::min(*input_min, in_lo);
    *input_max = std::max(*input_max, in_hi);
  }
  if (has_output) {
    *output_min = std::min(*output_min, out_lo);
    *output_max = std::max(*output_max, out_hi);
  }
  // Returns true even when neither tensor had a range this time, since the earlier ranges still
  // hold.
  return true;
}

// Expects exactly two input range lists (index 0 the input, index 1 the weights) and one output
// list. Any other count returns false before any output is written.
bool LoadRanges(const OperatorProto& proto, float* input_min, float* input_max, float* weights_min,
                float* weights_max, float* output_min, float* output_max) {
  if (proto.input_mins_size() != 2 || proto.input_maxs_size() != 2 ||
      proto.output_mins_size() != 1 || proto.output_maxs_size() != 1) {
    return false;
  }
  *input_min = proto.input_mins(0), *input_max = proto.input_maxs(0);
  *weights_min = proto.input_mins(1), *weights_max = proto.input_maxs(1);
  *output_min = proto.output_mins(0), *output_max = proto.output_maxs(0);
  return true;
}

// Uses the same layout as LoadRanges, so ranges reported here can be loaded back by it.
void ReportRanges(float input_min, float input_max, float weights_min, float weights_max,
                  float output_min, float output_max, std::vector<float>* input_mins,
                  std::vector<float>* input_maxs, std::vector<float>* output_mins,
                  std::vector<float>* output_maxs) {
  *input_mins = {input_min, weights_min};
  *input_maxs = {input_max, weights_max};
  *output_mins = {output_min};
  *output_maxs = {output_max};
}

// Only enlarges, never shrinks. A reused buffer therefore keeps the largest size seen, and resize
// keeps the elements already present.
template <typename T>
void Grow(std::vector<T>* buffer, int64_t size) {
  if (static_cast<int64_t>(buffer->size()) < size) buffer->resize(size);
}

int Int(int64_t value) { return static_cast<int>(value); }

// Reorders each of `batch` items of H x W x D values depth-first: the value at (h, w, d) moves
// to (d*H + h)*W + w. For 1x1 items this is a copy.
template <typename T>
void DepthFirstCopy(const T* in, int batch, int h, int w, int d, T* out) {
  // The item size is computed in int64 so that b * item does not overflow int for large batches.
  // Example with H=2, W=3, D=4: value (0, 1, 2) at source index (0*3+1)*4+2 = 6 moves to
  // (2*2+0)*3+1 = 13.
  const int64_t item = static_cast<int64_t>(h) * w * d;
  for (int64_t b = 0; b < batch; ++b) {
    const T* src = in + b * item;
    T* dst = out + b * item;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        for (int c = 0; c < d; ++c) {
          dst[(static_cast<int64_t>(c) * h + y) * w + x] =
              src[(static_cast<int64_t>(y) * w + x) * d + c];
        }
      }
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// GemmOp

GemmOp::GemmOp(const OperatorProto& proto) : TensorOp(proto) {
  // With an output-shape extension, the output takes that height, width and depth. Otherwise it is
  // batch x 1 x 1 x weights.batch() (see ReshapeOutput).
  if (proto.HasExtension(OutputShapeParam::ext)) {
    has_output_shape_ = true;
    param_.CopyFrom(proto.GetExtension(OutputShapeParam::ext));
  }
  if (proto.HasExtension(GemmParam::ext)) {
    gemm_param_.CopyFrom(proto.GetExtension(GemmParam::ext));
  }
  // Without range lists in the proto, has_min_max_ stays false until a calibration run records
  // ranges.
  has_min_max_ = LoadRanges(proto, &input_min_, &input_max_, &weights_min_, &weights_max_,
                            &output_min_, &output_max_);
}

// The range and the code pointer are attached only when ranges are known. Without them, quantized
// stays null even when codes were passed in.
GemmOperand GemmOp::MakeOperand(int rows, int cols, float* data, uint8_t* quantized, float min,
                                float max) const {
  GemmOperand x;
  x.rows = rows;
  x.cols = cols;
  x.data = data;
  if (has_min_max_) {
    x.has_range = true;
    x.min = min;
    x.max = max;
    x.quantized = quantized;
  }
  return x;
}

void GemmOp::ReshapeOutput(const TensorStorage<float>& input, const TensorStorage<float>& weights,
                           TensorStorage<float>* output) const {
  // Each weight item yields one output value, so the weight batch must equal the shape's element
  // count. A 2x3x4 shape needs 24 weight items.
  if (has_output_shape_) {
    const int64_t shape_count =
        static_cast<int64_t>(param_.height()) * param_.width() * param_.depth();
    CHECK_AS(weights.batch() == shape_count,
             tensor_in_b.batch() == param_.height() * param_.width() * param_.depth())
        << "(" << weights.batch() << " vs " << shape_count << ")";
    output->Reshape(input.batch(), param_.height(), param_.width(), param_.depth(), true);
  } else {
    output->Reshape(input.batch(), 1, 1, weights.batch(), true);
  }
}

void GemmOp::QuantizeInputs(const TensorStorage<float>& input, const TensorStorage<float>& weights,
                            const TensorStorage<float>& output) {
  // Without ranges there are no codes: refused, rather than handing gemmlowp no buffers.
  CHECK(has_min_max_) << "Gemm needs value ranges in an eight-bit compute mode; a calibration "
                         "run or the model's range lists provide them.";
  // Weight codes are made on the first eight-bit Compute and reused afterwards, so later changes
  // to the weight values are not re-quantised.
  if (quantized_weights_.empty()) {
    quantized_weights_.resize(weights.count());
    Quantize(quantized_weights_.data(), weights.data(), weights.count(), 256, weights_min_,
             weights_max_);
  }
  // The weights are quantised once; weights that grew since would be read past their codes.
  CHECK_GE(static_cast<int64_t>(quantized_weights_.size()), weights.count())
      << "Gemm weights grew after they were quantised.";
  // The input is re-quantised on every call. The output code buffer is only sized here; the kernel
  // fills it.
  Grow(&quantized_input_, input.count());
  Quantize(quantized_input_.data(), input.data(), input.count(), 256, input_min_, input_max_);
  Grow(&quantized_output_, output.count());
}

void GemmOp::Multiply(const TensorStorage<float>& input, const TensorStorage<float>& weights,
                      TensorStorage<float>* output, bool eight_bit) {
  // k is the number of values per input item. Operand a has k rows and one column per item, which
  // matches the contiguous per-item storage.
  const int k = input.height() * input.width() * input.depth();
  std::unique_ptr<float[]> reordered;
  std::unique_ptr<uint8_t[]> reordered_codes;
  // The float path points straight at the tensor data and the eight-bit path at its codes; the
  // unused pointer is null.
  float* input_data = eight_bit ? nullptr : const_cast<float*>(input.data());
  uint8_t* input_codes = eight_bit ? quantized_input_.data() : nullptr;
  // The reordered copy lives in a unique_ptr that is freed at return. That happens after RunGemm,
  // which returns only once the whole result is written.
  if (gemm_param_.reorder_input()) {
    // Depth-first copy of the input, per item; in the eight-bit modes of its codes.
    if (eight_bit) {
      reordered_codes.reset(new uint8_t[input.count()]);
      DepthFirstCopy(input_codes, input.batch(), input.height(), input.width(), input.depth(),
                     reordered_codes.get());
      input_codes = reordered_codes.get();
    } else {
      reordered.reset(new float[input.count()]);
      DepthFirstCopy(input.data(), input.batch(), input.height(), input.width(), input.depth(),
                     reordered.get());
      input_data = reordered.get();
    }
  }
  // With the formula of RunGemm, c(i, j) is output value i of item j: the dot product of input
  // item j (a's column j) with weight item i (b's column i).
  const GemmOperand a =
      MakeOperand(k, input.batch(), input_data, input_codes, input_min_, input_max_);
  const GemmOperand b =
      MakeOperand(weights.height() * weights.width() * weights.depth(), weights.batch(),
                  eight_bit ? nullptr : const_cast<float*>(weights.data()),
                  eight_bit ? quantized_weights_.data() : nullptr, weights_min_, weights_max_);
  const GemmOperand c =
      MakeOperand(output->height() * output->width() * output->depth(), output->batch(),
                  eight_bit ? nullptr : output->data(),
                  eight_bit ? quantized_output_.data() : nullptr, output_min_, output_max_);
  RunGemm(a, b, c);
}

// The bias holds one value per output value of an item and is added to every item. With rows = 3
// and batch 2, both out[0..2] and out[3..5] receive b[0..2].
void GemmOp::AddBias(const TensorStorage<float>& bias, TensorStorage<float>* output) const {
  const int rows = output->height() * output->width() * output->depth();
  CHECK_AS(rows == bias.count(), c.rows() == bias.count())
      << "(" << rows << " vs " << bias.count() << ")";
  float* out = output->data();
  const float* b = bias.data();
  for (int64_t item = 0; item < output->batch(); ++item) {
    float* row = out + item * rows;
    for (int i = 0; i < rows; ++i) row[i] += b[i];
  }
}

// The order is fixed. Reshape, then quantise, multiply, calibrate, dequantise, and finally add the
// bias. Calibration therefore records the output before the bias is added.
void GemmOp::Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) {
  CHECK(in.size() == 2 || in.size() == 3);
  CHECK(out->size() == 1);
  const TensorStorage<float>& input = *in[0]->Get<float>();
  const TensorStorage<float>& weights = *in[1]->Get<float>();
  TensorStorage<float>* output = (*out)[0]->GetMutable<float>();
  ReshapeOutput(input, weights, output);
  // Each weight item must hold one value per input value of an item, or the product would
  // read past the weights.
  const int input_k = input.height() * input.width() * input.depth();
  const int weights_k = weights.height() * weights.width() * weights.depth();
  CHECK(weights_k == input_k) << "Gemm weights hold " << weights_k
                              << " values per output, the input " << input_k << " values per item.";
  // Chosen once per call, so the quantisation, the operands and the dequantisation all agree on
  // the mode.
  const bool eight_bit = PreferEightBitBuffers();
  if (eight_bit) QuantizeInputs(input, weights, *output);
  Multiply(input, weights, output, eight_bit);
  if (g_calibrating_min_max.load(std::memory_order_relaxed)) {
    CalibrateMinMax(&input, &weights, output);
  }
  // In the eight-bit modes the kernel wrote codes into quantized_output_, and they become floats
  // in the output here.
  if (eight_bit) {
    Dequantize(output->data(), quantized_output_.data(), output->count(), 256, output_min_,
               output_max_);
  }
  // The bias is added in float after dequantisation.
  if (in.size() == 3) AddBias(*in[2]->Get<float>(), output);
}

// Counts two operations per multiply-add, plus one add per output value when a bias is given. An
// input batch of 4 x 256 values with output 4 x 10 costs 2 * (40 * 1024 / 4) = 20480, then 20520
// with a bias. A zero batch returns 0 before the division.
int GemmOp::EstimateCost(const std::vector<GenericTensor*>& in,
                         const std::vector<GenericTensor*>& out) {
  CHECK(in.size() == 2 || in.size() == 3);
  CHECK(out.size() == 1);
  const TensorStorage<float>& input = *in[0]->Get<float>();
  const TensorStorage<float>& output = *out[0]->Get<float>();
  if (input.batch() == 0) return 0;
  int64_t cost = 2 * (int64_t{output.count()} * input.count() / input.batch());
  if (in.size() == 3) cost += output.count();
  return Int(cost);
}

// Reports nothing until ranges were loaded or recorded.
bool GemmOp::GetMinMax(std::vector<float>* input_mins, std::vector<float>* input_maxs,
                       std::vector<float>* output_mins, std::vector<float>* output_maxs) {
  if (!has_min_max_) return false;
  ReportRanges(input_min_, input_max_, weights_min_, weights_max_, output_min_, output_max_,
               input_mins, input_maxs, output_mins, output_maxs);
  return true;
}

// Whether ranges are valid after this call is whatever RecordRanges decides, so a first call on an
// empty or all-NaN tensor leaves has_min_max_ false.
void GemmOp::CalibrateMinMax(const TensorStorage<float>* input, const TensorStorage<float>* weights,
                             const TensorStorage<float>* output) {
  has_min_max_ = RecordRanges(has_min_max_, *input, *weights, *output, &input_min_, &input_max_,
                              &weights_min_, &weights_max_, &output_min_, &output_max_);
}

// ---------------------------------------------------------------------------------------------
// ConvOp

ConvOp::ConvOp(const OperatorProto& proto) : TensorOp(proto) {
  // The connection is normalised before CheckWindowRange reads it.
  if (proto.HasExtension(Local2DConnection::ext)) {
    conn_.CopyFrom(proto.GetExtension(Local2DConnection::ext));
    NormalizeConnection(&conn_);
  }
  CheckWindowRange("Conv", conn_, false);  // the filter input gives the window's size
  // Per-channel ranges are read only when the four range lists are also present. Each channel
  // takes four consecutive values: weights min, weights max, output min, output max. Channel 2,
  // for example, reads v[8..11].
  if (LoadRanges(proto, &input_min_, &input_max_, &weights_min_, &weights_max_, &output_min_,
                 &output_max_)) {
    if (proto.has_sliced_ranges()) {
      const int channels = SlicedRangeCount(proto);
      const float* v = SlicedRangeValues(proto);
      weights_channel_min_.reserve(channels);
      weights_channel_max_.reserve(channels);
      output_channel_min_.reserve(channels);
      output_channel_max_.reserve(channels);
      for (int c = 0; c < channels; ++c) {
        weights_channel_min_.push_back(v[4 * c]);
        weights_channel_max_.push_back(v[4 * c + 1]);
        output_channel_min_.push_back(v[4 * c + 2]);
        output_channel_max_.push_back(v[4 * c + 3]);
      }
      has_sliced_ranges_ = true;
    }
    has_min_max_ = true;
  }
  // The raw table is kept even without range lists. GetSlicedRanges still returns nothing until
  // has_min_max_ holds.
  if (proto.has_sliced_ranges()) sliced_ranges_.FromProto(proto.sliced_ranges());
}

// Whole groups of four only: 10 values give 2 channels and the last two are ignored.
int ConvOp::SlicedRangeCount(const OperatorProto& proto) {
  CHECK(proto.has_sliced_ranges());
  return proto.sliced_ranges().data_size() / 4;
}

const float* ConvOp::SlicedRangeValues(const OperatorProto& proto) {
  CHECK(proto.has_sliced_ranges());
  // Null for an empty list. The constructor's loop then runs for zero channels and never reads it.
  return proto.sliced_ranges().data_size() == 0 ? nullptr : proto.sliced_ranges().data().data();
}

// Per-column operands are used only when per-channel ranges exist and the eight-bit buffer mode is
// on.
bool ConvOp::PerChannel() const { return has_sliced_ranges_ && PreferEightBitBuffers(); }

// Produces the eight-bit code used to pad patches outside the input. The rounded quotient is
// negated in int64, so a RoundToInt32 result of INT32_MIN does not overflow, and only its low byte
// is kept.
uint8_t ConvOp::FillByte(float input_min, float input_max) {
  const float q = (input_min * 256.0f) / ((input_max - input_min) * kLevelFactor256);
  return static_cast<uint8_t>(static_cast<uint32_t>(-int64_t{RoundToInt32(q)}) & 0xff);
}

// The window size is taken from the filter tensor and written into conn_ before the checks.
// EstimateCost later reads it from conn_, so costs reflect the last computed filter size.
ConvOp::Geometry ConvOp::PrepareGeometry(const TensorStorage<float>& input,
                                         const TensorStorage<float>& filters) {
  Geometry g;
  g.n = input.batch(), g.h = input.height(), g.w = input.width(), g.d = input.depth();
  g.m = filters.batch(), g.kh = filters.height(), g.kw = filters.width();
  conn_.set_kheight(g.kh);
  conn_.set_kwidth(g.kw);
  CheckWindowRange("Conv", conn_, true);
  // Fills the output height and width and the leading pads that GatherPatch and ComputeReference
  // subtract.
  GetOutputSizeAndPadding(g.h, g.w, conn_, &g.oh, &g.ow, &g.pad_h, &g.pad_w);
  // A pad as large as the window would put whole windows outside the input.
  if (conn_.padding() == Local2DConnection::EXPLICIT) {
    CHECK(conn_.pad() < g.kh && conn_.pad() < g.kw)
        << "Conv pad " << conn_.pad() << " must be smaller than the " << g.kh << "x" << g.kw
        << " window.";
  }
  g.stride = conn_.stride();
  return g;
}

// Mirrors Gemm's preparation, except that per-channel ranges must cover every output channel. Only
// the first g.m entries are used.
void ConvOp::PrepareEightBit(const TensorStorage<float>& input, const TensorStorage<float>& filters,
                             const Geometry& g) {
  CHECK(has_min_max_) << "Conv needs value ranges in an eight-bit compute mode; a calibration "
                         "run or the model's range lists provide them.";
  if (has_sliced_ranges_) {
    CHECK(static_cast<int64_t>(weights_channel_min_.size()) >= g.m)
        << "Conv has per-channel ranges for " << weights_channel_min_.size() << " of its " << g.m
        << " output channels.";
  }
  // Filter codes are made once and reused; per channel, each filter takes its own range.
  if (quantized_weights_.empty()) {
    quantized_weights_.resize(filters.count());
    if (has_sliced_ranges_) {
      const std::vector<float> mins(weights_channel_min_.begin(),
                                    weights_channel_min_.begin() + g.m);
      const std::vector<float> maxs(weights_channel_max_.begin(),
                                    weights_channel_max_.begin() + g.m);
      QuantizePerSlice(quantized_weights_.data(), filters.data(), filters.count(), mins, maxs, 256);
    } else {
      Quantize(quantized_weights_.data(), filters.data(), filters.count(), 256, weights_min_,
               weights_max_);
    }
  }
  CHECK_GE(static_cast<int64_t>(quantized_weights_.size()), filters.count())
      << "Conv filters grew after they were quantised.";
  Grow(&quantized_input_, input.count());
  Quantize(quantized_input_.data(), input.data(), input.count(), 256, input_min_, input_max_);
  // Output codes are sized for n * oh * ow * m values, the size the output was reshaped to.
  Grow(&quantized_output_, static_cast<int64_t>(g.n) * g.oh * g.ow * g.m);
}

// The input range is attached whenever it is known. In the eight-bit modes, data stays null, and
// codes are attached only with ranges; in float modes, codes stay null.
GemmOperand ConvOp::MakeA(int rows, int64_t cols, float* data, uint8_t* quantized,
                          bool eight_bit) const {
  GemmOperand a;
  a.rows = rows;
  a.cols = Int(cols);
  a.has_range = has_min_max_;
  if (has_min_max_) a.min = input_min_, a.max = input_max_;
  if (eight_bit) {
    if (has_min_max_) a.quantized = quantized;
  } else {
    a.data = data;
  }
  return a;
}

// Each column of b is one filter of `rows` values. In per-channel mode each column gets its own
// range from the channel lists, while min and max stay 0 and only codes are given.
GemmOperand ConvOp::MakeB(const Geometry& g, int rows, float* data, bool eight_bit) const {
  GemmOperand b;
  b.rows = rows;
  b.cols = g.m;
  if (PerChannel()) {
    b.has_range = true;
    b.column_mins.assign(weights_channel_min_.begin(), weights_channel_min_.begin() + g.m);
    b.column_maxs.assign(weights_channel_max_.begin(), weights_channel_max_.begin() + g.m);
    b.quantized = const_cast<uint8_t*>(quantized_weights_.data());
    return b;
  }
  b.has_range = has_min_max_;
  if (has_min_max_) b.min = weights_min_, b.max = weights_max_;
  if (eight_bit) {
    if (has_min_max_) b.quantized = const_cast<uint8_t*>(quantized_weights_.data());
  } else {
    b.data = data;
  }
  return b;
}

// c has m rows and one column per output position. Element (r, col) at col * m + r matches the
// output layout of ((b*oh + oy)*ow + ox)*m + channel, so the kernel writes straight into the
// output.
GemmOperand ConvOp::MakeC(const Geometry& g, float* data, bool eight_bit) const {
  GemmOperand c;
  c.rows = g.m;
  c.cols = Int(static_cast<int64_t>(g.n) * g.oh * g.ow);
  if (PerChannel()) {
    c.has_range = true;
    c.column_mins.assign(output_channel_min_.begin(), output_channel_min_.begin() + g.m);
    c.column_maxs.assign(output_channel_max_.begin(), output_channel_max_.begin() + g.m);
    c.quantized = const_cast<uint8_t*>(quantized_output_.data());
    return c;
  }
  c.has_range = has_min_max_;
  if (has_min_max_) c.min = output_min_, c.max = output_max_;
  if (eight_bit) {
    if (has_min_max_) c.quantized = const_cast<uint8_t*>(quantized_output_.data());
  } else {
    c.data = data;
  }
  return c;
}

// Writes one column of kh*kw*d values in (ky, kx, d) order for one output position, using `fill`
// wherever the window lies outside the input. Example with a 3x3 window, stride 1, pad 1 and a 5x5
// input at (0, 0): one fill row of 3d values, then two rows each of d fill values and 2d copied
// values, 9d in all.
template <typename T>
void ConvOp::GatherPatch(const T* input, const Geometry& g, int b, int oy, int ox, T fill,
                         T* column) const {
  const int y0 = oy * g.stride - g.pad_h;
  const int x0 = ox * g.stride - g.pad_w;
  const int top = std::max(0, -y0);
  const int y_begin = std::max(0, y0), y_end = std::min(g.h, y0 + g.kh);
  // Rows below the last copied one are fill. Taking the max with y_begin makes `bottom` cover the
  // rest of the window when no input row falls inside it.
  const int bottom = (y0 + g.kh) - std::max(y_end, y_begin);
  const int left = std::max(0, -x0);
  const int right = std::max(0, x0 + g.kw - g.w);
  // Clamped at 0 when the window misses the input horizontally.
  const int inside = std::max(0, g.kw - left - right);
  const int64_t row_run = static_cast<int64_t>(g.kw) * g.d;
  T* out = column;
  std::fill(out, out + top * row_run, fill);
  out += top * row_run;
  for (int y = y_begin; y < y_end; ++y) {
    std::fill(out, out + int64_t{left} * g.d, fill);
    out += int64_t{left} * g.d;
    // Starts at the first in-range column of input row y of item b.
    const T* src = input + ((static_cast<int64_t>(b) * g.h + y) * g.w + std::max(0, x0)) * g.d;
    std::copy(src, src + int64_t{inside} * g.d, out);
    out += int64_t{inside} * g.d;
    std::fill(out, out + int64_t{right} * g.d, fill);
    out += int64_t{right} * g.d;
  }
  std::fill(out, out + bottom * row_run, fill);
}

// Lays out one patch column per output position, giving a k x positions matrix. Multiplying it by
// the filters (k x m) yields m channels per position.
void ConvOp::PatchProduct(const TensorStorage<float>& input, const TensorStorage<float>& filters,
                          TensorStorage<float>* output, const Geometry& g, bool eight_bit) {
  const int64_t k = static_cast<int64_t>(g.kh) * g.kw * g.d;
  const int64_t positions = static_cast<int64_t>(g.n) * g.oh * g.ow;
  if (eight_bit) {
    Grow(&quantized_patches_, k * positions);
  } else {
    Grow(&patches_, k * positions);
  }
  // The buffers are grown first. With an empty batch or no positions, nothing is gathered and the
  // output keeps its reshaped contents.
  if (g.n == 0 || positions == 0) return;
  // Float padding is 0; the eight-bit padding is the code FillByte derives from the input range.
  const uint8_t fill = eight_bit ? FillByte(input_min_, input_max_) : 0;
  int64_t p = 0;
  for (int b = 0; b < g.n; ++b) {
    for (int oy = 0; oy < g.oh; ++oy) {
      for (int ox = 0; ox < g.ow; ++ox, ++p) {
        if (eight_bit) {
          GatherPatch(quantized_input_.data(), g, b, oy, ox, fill,
                      quantized_patches_.data() + p * k);
        } else {
          GatherPatch(input.data(), g, b, oy, ox, 0.0f, patches_.data() + p * k);
        }
      }
    }
  }
  // Both patch buffers are passed, and MakeA uses only the one that matches the mode.
  RunGemm(MakeA(Int(k), positions, patches_.data(), quantized_patches_.data(), eight_bit),
          MakeB(g, Int(k), const_cast<float*>(filters.data()), eight_bit),
          MakeC(g, output->data(), eight_bit));
}

// Takes one bias for all channels or one per channel. Values beyond m are ignored.
void ConvOp::AddBias(const TensorStorage<float>& bias, TensorStorage<float>* output, int m) const {
  const int count = bias.count();
  CHECK(count == 1 || count >= m) << "Conv bias holds " << count << " values for " << m
                                  << " output channels.";
  float* out = output->data();
  const int64_t total = output->count();
  const float* b = bias.data();
  if (count == 1) {
    for (int64_t i = 0; i < total; ++i) out[i] += b[0];
    return;
  }
  // Channels are innermost, so each step of m covers one output position. With m = 3, out[0..2]
  // and out[3..5] each receive b[0..2].
  for (int64_t i = 0; i < total; i += m) {
    for (int c = 0; c < m; ++c) out[i + c] += b[c];
  }
}

void ConvOp::Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) {
  // The reference flag bypasses the patch and GEMM path entirely.
  if (g_use_reference_kernels.load(std::memory_order_relaxed)) {
    ComputeReference(in, out);
    return;
  }
  CHECK(in.size() == 2 || in.size() == 3);
  CHECK(out->size() == 1);
  const TensorStorage<float>& tensor_in = *in[0]->Get<float>();
  const TensorStorage<float>& filter_in = *in[1]->Get<float>();
  TensorStorage<float>* output = (*out)[0]->GetMutable<float>();
  // Filters and input must agree on depth, since every window tap multiplies d values.
  CHECK(tensor_in.depth() == filter_in.depth());
  const Geometry g = PrepareGeometry(tensor_in, filter_in);
  output->Reshape(g.n, g.oh, g.ow, g.m, true);
  const bool eight_bit = PreferEightBitBuffers();
  if (eight_bit) PrepareEightBit(tensor_in, filter_in, g);
  // A 1x1 window with stride 1 reads the input in place, when every output position has its
  // own input position (a pad would shift and grow the output).
  if (g.stride == 1 && g.kh == 1 && g.kw == 1 && g.oh == g.h && g.ow == g.w) {
    // NHWC storage keeps each position's d values contiguous, so the input itself is a d x (n*h*w)
    // matrix, one column per position.
    RunGemm(MakeA(g.d, static_cast<int64_t>(g.n) * g.h * g.w, const_cast<float*>(tensor_in.data()),
                  quantized_input_.data(), eight_bit),
            MakeB(g, g.d, const_cast<float*>(filter_in.data()), eight_bit),
            MakeC(g, output->data(), eight_bit));
  } else {
    PatchProduct(tensor_in, filter_in, output, g, eight_bit);
  }
  // Calibration runs before dequantisation and before the bias is added.
  if (g_calibrating_min_max.load(std::memory_order_relaxed)) {
    CalibrateMinMax(&tensor_in, &filter_in, output);
  }
  if (eight_bit) {
    if (has_sliced_ranges_) {
      const std::vector<float> mins(output_channel_min_.begin(), output_channel_min_.begin() + g.m);
      const std::vector<float> maxs(output_channel_max_.begin(), output_channel_max_.begin() + g.m);
      DequantizePerChannel(output->data(), quantized_output_.data(), output->count(), mins, maxs,
                           256);
    } else {
      Dequantize(output->data(), quantized_output_.data(), output->count(), 256, output_min_,
                 output_max_);
    }
  }
  // The bias is added after dequantisation, in float.
  if (in.size() == 3) AddBias(*in[2]->Get<float>(), output, g.m);
}

// Computes the convolution directly with nested loops, skipping taps that fall outside the input,
// which equals zero padding. Filters are read in (m, ky, kx, d) order, and the bias is added
// inside the loop rather than by AddBias.
void ConvOp::ComputeReference(const std::vector<GenericTensor*>& in,
                              std::vector<GenericTensor*>* out) {
  CHECK(!PreferEightBitBuffers()) << "Reference implementation doesn't support 8bit yet";
  CHECK(out->size() == 1);
  CHECK(in.size() == 2 || in.size() == 3);
  const TensorStorage<float>& tensor_in = *in[0]->Get<float>();
  const TensorStorage<float>& filter_in = *in[1]->Get<float>();
  const TensorStorage<float>* bias = in.size() == 3 ? in[2]->Get<float>() : nullptr;
  TensorStorage<float>* output = (*out)[0]->GetMutable<float>();
  CHECK(tensor_in.depth() == filter_in.depth());
  const int stride = conn_.stride(), kheight = filter_in.height(), kwidth = filter_in.width();
  if (kheight > 1 || kwidth > 1) {
    CHECK(stride <= kheight);
    CHECK(stride <= kwidth);
  }
  const Geometry g = PrepareGeometry(tensor_in, filter_in);
  output->Reshape(g.n, g.oh, g.ow, g.m, true);
  if (bias != nullptr) {
    CHECK(bias->count() == 1 || bias->count() >= g.m)
        << "Conv bias holds " << bias->count() << " values for " << g.m << " output channels.";
  }
  const float* input = tensor_in.data();
  const float* filters = filter_in.data();
  float* result = output->data();
  for (int b = 0; b < g.n; ++b) {
    for (int oy = 0; oy < g.oh; ++oy) {
      for (int ox = 0; ox < g.ow; ++ox) {
        for (int m = 0; m < g.m; ++m) {
          float sum = 0.0f;
          for (int ky = 0; ky < g.kh; ++ky) {
            // Out-of-range rows are skipped rather than read.
            const int iy = oy * g.stride - g.pad_h + ky;
            if (iy < 0 || iy >= g.h) continue;
            for (int kx = 0; kx < g.kw; ++kx) {
              const int ix = ox * g.stride - g.pad_w + kx;
              if (ix < 0 || ix >= g.w) continue;
              const float* in_px = input + ((static_cast<int64_t>(b) * g.h + iy) * g.w + ix) * g.d;
              const float* f_px =
                  filters + ((static_cast<int64_t>(m) * g.kh + ky) * g.kw + kx) * g.d;
              for (int d = 0; d < g.d; ++d) sum += in_px[d] * f_px[d];
            }
          }
          // A one-value bias applies to every channel.
          if (bias != nullptr) sum += bias->data()[bias->count() == 1 ? 0 : m];
          // Writes in the same NHWC layout the GEMM path produces.
          result[((static_cast<int64_t>(b) * g.oh + oy) * g.ow + ox) * g.m + m] = sum;
        }
      }
    }
  }
}

// Two operations per multiply-add, plus one per output with a bias. An output of 1x4x4x8 (128
// values), depth 3 and a 3x3 window gives 2 * 128 * 3 * 9 = 6912.
int ConvOp::EstimateCost(const std::vector<GenericTensor*>& in,
                         const std::vector<GenericTensor*>& out) {
  CHECK(in.size() == 2 || in.size() == 3);
  CHECK(out.size() == 1);
  const TensorStorage<float>& input = *in[0]->Get<float>();
  const TensorStorage<float>& output = *out[0]->Get<float>();
  int64_t cost =
      2 * int64_t{output.count()} * input.depth() * conn_.kheight() * int64_t{conn_.kwidth()};
  if (in.size() == 3) cost += output.count();
  return Int(cost);
}

bool ConvOp::GetMinMax(std::vector<float>* input_mins, std::vector<float>* input_maxs,
                       std::vector<float>* output_mins, std::vector<float>* output_maxs) {
  if (!has_min_max_) return false;
  ReportRanges(input_min_, input_max_, weights_min_, weights_max_, output_min_, output_max_,
               input_mins, input_maxs, output_mins, output_maxs);
  return true;
}

void ConvOp::EnableSlicedRanges(bool enable) { sliced_ranges_enabled_ = enable; }

// Copies the whole table. Returns false without ranges or with an empty table.
bool ConvOp::GetSlicedRanges(TensorStorage<float>* out) {
  if (!has_min_max_ || sliced_ranges_.count() == 0) return false;
  out->Reshape(sliced_ranges_.batch(), sliced_ranges_.height(), sliced_ranges_.width(),
               sliced_ranges_.depth(), true);
  memcpy(out->data(), sliced_ranges_.data(), sizeof(float) * sliced_ranges_.count());
  return true;
}

// Records the overall ranges first. Only when they are valid and sliced ranges are enabled does it
// scan the per-channel output.
void ConvOp::CalibrateMinMax(const TensorStorage<float>* input, const TensorStorage<float>* weights,
                             const TensorStorage<float>* output) {
  const bool first = !has_min_max_;
  has_min_max_ = RecordRanges(has_min_max_, *input, *weights, *output, &input_min_, &input_max_,
                              &weights_min_, &weights_max_, &output_min_, &output_max_);
  if (!has_min_max_ || !sliced_ranges_enabled_) return;
  const int filters = weights->batch();
  const int depth = output->depth();
  const int64_t positions =
      static_cast<int64_t>(output->batch()) * output->height() * output->width();
  // Limits the scan to channels present both as filters and as output depth.
  const int channels = std::min(filters, depth);
  // Starting at the infinities leaves a channel without any non-NaN value at inf / -inf.
  std::vector<float> lows(channels, INFINITY), highs(channels, -INFINITY);
  for (int64_t p = 0; p < positions; ++p) {
    // Output positions are rows of `depth` channels.
    const float* row = output->data() + p * depth;
    for (int i = 0; i < channels; ++i) {
      if (std::isnan(row[i])) continue;
      lows[i] = std::min(lows[i], row[i]);
      highs[i] = std::max(highs[i], row[i]);
    }
  }
  // The table is built on the first recording with sliced ranges on, and anew when it has
  // fewer rows than there are filters (sliced ranges were off on the first call).
  const bool build =
      first || sliced_ranges_.batch() != filters || sliced_ranges_.count() < 4 * int64_t{filters};
  if (build) {
    // The table has one row per filter: weights min, weights max, output min, output max.
    sliced_ranges_.Reshape(filters, 1, 1, 4, true);
    float* table = sliced_ranges_.data();
    // Filter i occupies k contiguous values starting at i * k.
    const int64_t k = static_cast<int64_t>(weights->height()) * weights->width() * weights->depth();
    for (int i = 0; i < filters; ++i) {
      float lo = INFINITY, hi = -INFINITY;
      for (int64_t j = 0; j < k; ++j) {
        const float x = weights->data()[i * k + j];
        if (std::isnan(x)) continue;
        lo = std::min(lo, x);
        hi = std::max(hi, x);
      }
      table[4 * i] = lo;
      table[4 * i + 1] = hi;
      // Filters beyond the scanned channels get the empty range inf / -inf.
      table[4 * i + 2] = i < channels ? lows[i] : INFINITY;
      table[4 * i + 3] = i < channels ? highs[i] : -INFINITY;
    }
    return;
  }
  // Once built, only the output columns are widened; the weight columns stay as first recorded.
  float* table = sliced_ranges_.data();
  for (int i = 0; i < channels; ++i) {
    table[4 * i + 2] = std::min(table[4 * i + 2], lows[i]);
    table[4 * i + 3] = std::max(table[4 * i + 3], highs[i]);
  }
}

TensorOp* CreateGemmOp(const OperatorProto& proto) { return new GemmOp(proto); }
TensorOp* CreateConvOp(const OperatorProto& proto) { return new ConvOp(proto); }

// The registered names tie the operator type strings to their factories.
TARVEX_REGISTER_TENSOR_OP("Gemm", CreateGemmOp);
TARVEX_REGISTER_TENSOR_OP("Conv", CreateConvOp);

}  // namespace tarvex
}  // namespace okalune
