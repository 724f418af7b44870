/*
 * Implements float tensor operators and registers them by name: activations, copy and dropout,
 * broadcast arithmetic, scale and bias, softmax and L2 normalisation, reshape, depth concatenation
 * and split, local response normalisation, depthwise max, pooling and bilinear zoom. Tensors are
 * batch, height, width, depth with depth innermost, which the Eigen code views as a depth x
 * positions column-major matrix. Each Compute checks its list sizes, shapes the output with
 * ShapeOutput, which discards its contents, and fills it. Where an output may be an input still to
 * be read, ReadInput returns a clone kept alive by a local unique_ptr for the call.
 */
#include "learning/tarvex/core_tensor_op.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "Eigen/Core"
#include "base/logging.h"
#include "learning/tarvex/compute_mode.h"
#include "learning/tarvex/registry.h"
#include "learning/tarvex/tarvex_util.h"
#include "learning/tarvex/tensor.h"
#include "learning/tarvex/tensor_storage.h"

#if defined(__ARM_NEON) || defined(__ARM_NEON__)
#include <arm_neon.h>
// Set when NEON intrinsics are available; otherwise TARVEX_SSE is set with SSE, and with neither
// ClampKernel runs only its scalar loop.
#define TARVEX_NEON 1
#elif defined(__SSE__)
#include <xmmintrin.h>
#define TARVEX_SSE 1
#endif

namespace okalune {
namespace tarvex {
namespace {

using FloatStorage = TensorStorage<float>;

// The float storage of input `t`. When one of the outputs is the same tensor, the operator
// would overwrite (or reshape away) what it still has to read, so it reads a copy instead,
// kept alive in *keep.
const FloatStorage* ReadInput(GenericTensor* t, const std::vector<GenericTensor*>& outs,
                              std::unique_ptr<TensorStorageBase>* keep) {
  const FloatStorage* storage = t->Get<float>();
  // Only pointer identity with an output counts. This must run before the aliasing output is
  // reshaped, since the clone copies what the storage holds then; when a clone was made, the
  // returned pointer lives only as long as *keep.
  for (const GenericTensor* o : outs) {
    if (o == t) {
      *keep = storage->Clone();
      return static_cast<const FloatStorage*>(keep->get());
    }
  }
  return storage;
}

// The output storage `t`, reshaped to the given shape with its old contents discarded.
FloatStorage* ShapeOutput(GenericTensor* t, int batch, int height, int width, int depth) {
  FloatStorage* storage = t->GetMutable<float>();
  storage->Reshape(batch, height, width, depth, true);
  return storage;
}

// Copies all four dimensions of `like`, so an output that is already `like` keeps its shape.
FloatStorage* ShapeOutputLike(GenericTensor* t, const FloatStorage& like) {
  return ShapeOutput(t, like.batch(), like.height(), like.width(), like.depth());
}

// Floor of a / b for b > 0, whatever the sign of a.
inline int64_t FloorDiv(int64_t a, int64_t b) {
  // C++ division truncates toward zero, so a negative a with a remainder is one too high:
  // FloorDiv(-3, 2) has q = -1 and remainder -1, giving -2; FloorDiv(-4, 2) stays -2 and
  // FloorDiv(3, 2) stays 1.
  const int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

// ---------------------------------------------------------------------------------------
// Element kernels.

// Four-lane clamp of in[i] into [lo, hi] (either bound may be infinite).
template <bool kHasLow, bool kHasHigh>
void ClampKernel(const float* in, int count, float* out, float lo, float hi) {
  // i carries over from the 16-wide loop to the 4-wide loop to the scalar tail, so each element is
  // handled once.
  int i = 0;
#if defined(TARVEX_SSE) || defined(TARVEX_NEON)
#if defined(TARVEX_SSE)
  typedef __m128 V;
  const V vlo = _mm_set1_ps(lo), vhi = _mm_set1_ps(hi);
  auto clamp = [&](V v) {
    if (kHasLow) v = _mm_max_ps(v, vlo);
    if (kHasHigh) v = _mm_min_ps(v, vhi);
    return v;
  };
  auto load = [](const float* p) { return _mm_loadu_ps(p); };
  auto store = [](float* p, V v) { _mm_storeu_ps(p, v); };
#else
  typedef float32x4_t V;
  const V vlo = vdupq_n_f32(lo), vhi = vdupq_n_f32(hi);
  auto clamp = [&](V v) {
    if (kHasLow) v = vmaxq_f32(v, vlo);
    if (kHasHigh) v = vminq_f32(v, vhi);
    return v;
  };
  auto load = [](const float* p) { return vld1q_f32(p); };
  auto store = [](float* p, V v) { vst1q_f32(p, v); };
#endif
  // Example: count 23 runs one 16-element block (0..15), one 4-element block (16..19), and
  // elements 20..22 in the scalar tail.
  const int blocks16 = count / 16 * 16;
  for (; i < blocks16; i += 16) {
    // All four loads precede the stores, so out == in works block by block.
    const V a = load(in + i), b = load(in + i + 4), c = load(in + i + 8), d = load(in + i + 12);
    store(out + i, clamp(a));
    store(out + i + 4, clamp(b));
    store(out + i + 8, clamp(c));
    store(out + i + 12, clamp(d));
  }
  const int blocks4 = count / 4 * 4;
  for (; i < blocks4; i += 4) store(out + i, clamp(load(in + i)));
#endif
  for (; i < count; ++i) {
    float v = in[i];
    // The template flags remove the unused bound at compile time, so Relu pays for one comparison.
    if (kHasLow) v = std::fmax(v, lo);
    if (kHasHigh) v = std::fmin(v, hi);
    out[i] = v;
  }
}

// Relu's upper bound; ClampKernel<true, false> never applies it.
constexpr float kInf = std::numeric_limits<float>::infinity();

}  // namespace

// The reference kernels are plain loops, used instead of the vector ones when
// g_use_reference_kernels is set.
void ReluReferenceKernel(const float* in, int count, float* out) {
  for (int i = 0; i < count; ++i) out[i] = std::fmax(in[i], 0.0f);
}

void Relu6ReferenceKernel(const float* in, int count, float* out) {
  // Negative inputs give exactly 0; all others are capped at 6.
  for (int i = 0; i < count; ++i) out[i] = in[i] < 0.0f ? 0.0f : std::fmin(in[i], 6.0f);
}

void Relu1ReferenceKernel(const float* in, int count, float* out) {
  // Inputs below -1 give -1; all others are capped at 1.
  for (int i = 0; i < count; ++i) out[i] = in[i] < -1.0f ? -1.0f : std::fmin(in[i], 1.0f);
}

void ReluKernel(const float* in, int count, float* out) {
  ClampKernel<true, false>(in, count, out, 0.0f, kInf);
}

void Relu6Kernel(const float* in, int count, float* out) {
  ClampKernel<true, true>(in, count, out, 0.0f, 6.0f);
}

void Relu1Kernel(const float* in, int count, float* out) {
  ClampKernel<true, true>(in, count, out, -1.0f, 1.0f);
}

// Computes 1 / (1 + e^-x) with the sum and quotient in double before rounding to float; x = 0
// gives 0.5, and for large negative x expf overflows to inf, so the result is 0.
float LogisticFromExp(float x) {
  const float e = expf(-x);
  return static_cast<float>(1.0 / (1.0 + static_cast<double>(e)));
}

float TanhFromExp(float x) {
  // Beyond |x| = 88, expf(x) or its reciprocal leaves the float range and the quotient below
  // would be inf/inf; well before that (|x| > 9) it is already exactly +-1.
  if (x > 88.0f) return 1.0f;
  if (x < -88.0f) return -1.0f;
  // tanh(x) = (e^x - e^-x) / (e^x + e^-x); x = 1 gives e = 2.71828, a = 0.36788 and 2.35040 /
  // 3.08616 = 0.76159.
  const float e = expf(x);
  const float a = 1.0f / e;
  return (e - a) / (a + e);
}

// ---------------------------------------------------------------------------------------
// Activations.

namespace {

// The shared Compute of the six activations: out[i] = f(in[i]) over the input's elements.
template <typename Kernel>
void ComputeActivation(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out,
                       Kernel kernel) {
  // Exactly one input and one output; the output takes the input's shape and kernel runs over all
  // count elements, doing nothing for an empty tensor.
  CHECK(in.size() == 1);
  CHECK(out->size() == 1);
  const FloatStorage* input = in[0]->Get<float>();
  FloatStorage* output = ShapeOutputLike((*out)[0], *input);
  // Same shape, so when the output is the input the reshape keeps the buffer: in place.
  kernel(input->data(), input->count(), output->data());
}

// The scalar function is a template argument, so each of the three smooth activations gets its own
// loop with the call resolved at compile time.
template <float (*F)(float)>
void MapKernel(const float* in, int count, float* out) {
  for (int i = 0; i < count; ++i) out[i] = F(in[i]);
}

// Maps any finite x into (-1, 1): x = 3 gives 3 / 4 = 0.75, x = -1 gives -0.5.
float Softsign(float x) { return x / (std::fabs(x) + 1.0f); }

// A relaxed load on every Compute: a change takes effect on later calls and orders no other
// memory.
bool UseReferenceKernels() { return g_use_reference_kernels.load(std::memory_order_relaxed); }

// Copies in[i] to out[i] as CopyOp does; the counts are checked by the callers.
void CopyTensors(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) {
  for (size_t i = 0; i < in.size(); ++i) {
    GenericTensor* dst = (*out)[i];
    if (!in[i]->empty()) {
      dst->set_tensor(in[i]->tensor()->Clone());
    } else {
      dst->set_tensor(nullptr);
    }
  }
}

}  // namespace

void ReluOp::Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) {
  // The kernel is chosen on each call, so switching the flag affects ops already built.
  ComputeActivation(in, out, UseReferenceKernels() ? ReluReferenceKernel : ReluKernel);
}

void Relu6Op::Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) {
  ComputeActivation(in, out, UseReferenceKernels() ? Relu6ReferenceKernel : Relu6Kernel);
}

void Relu1Op::Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) {
  ComputeActivation(in, out, UseReferenceKernels() ? Relu1ReferenceKernel : Relu1Kernel);
}

void LogisticActivationOp::Compute(const std::vector<GenericTensor*>& in,
                                   std::vector<GenericTensor*>* out) {
  ComputeActivation(in, out, MapKernel<LogisticFromExp>);
}

void TanhActivationOp::Compute(const std::vector<GenericTensor*>& in,
                               std::vector<GenericTensor*>* out) {
  ComputeActivation(in, out, MapKernel<TanhFromExp>);
}

void SoftsignActivationOp::Compute(const std::vector<GenericTensor*>& in,
                                   std::vector<GenericTensor*>* out) {
  ComputeActivation(in, out, MapKernel<Softsign>);
}

void CopyOp::Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) {
  // One output per input, copied in order.
  CHECK(in.size() == out->size());
  CopyTensors(in, out);
}

void DropoutOp::Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) {
  CHECK(in.size() == 1);
  CHECK(out->size() == 1);
  // Logged on every call; the input still passes through unchanged as a copy.
  LOG(ERROR) << "Dropout is not necessary in inference time. Consider removing it.";
  CopyTensors(in, out);
}

// ---------------------------------------------------------------------------------------
// Broadcast arithmetic and ScaleAndBias.

namespace {

template <typename Op>
void Broadcast(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out, Op op) {
  CHECK(in.size() == 2);
  CHECK(out->size() == 1);
  const FloatStorage& tensor_in_a = *in[0]->Get<float>();
  // When the output is b and longer than b, reshaping it would drop values still to be read.
  std::unique_ptr<TensorStorageBase> keep_b;
  const FloatStorage& tensor_in_b = *ReadInput(in[1], *out, &keep_b);
  FloatStorage* output = ShapeOutputLike((*out)[0], tensor_in_a);
  const int whole = tensor_in_a.count();
  const int part = tensor_in_b.count();
  // An empty b is accepted only when a is empty too, which also keeps the remainder from being
  // taken by zero.
  CHECK_AS(part == 0 ? whole == 0 : whole % part == 0,
           tensor_in_a.count() % tensor_in_b.count() == 0);
  const float* a = tensor_in_a.data();
  const float* b = tensor_in_b.data();
  float* o = output->data();
  // part is positive whenever this loop runs, so base always advances.
  for (int base = 0; base < whole; base += part) {
    for (int j = 0; j < part; ++j) o[base + j] = op(a[base + j], b[j]);
  }
}

}  // namespace

void BroadcastAdd(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) {
  Broadcast(in, out, [](float a, float b) { return a + b; });
}

void BroadcastMul(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) {
  Broadcast(in, out, [](float a, float b) { return a * b; });
}

void BroadcastSub(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) {
  Broadcast(in, out, [](float a, float b) { return a - b; });
}

void AddOp::Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) {
  BroadcastAdd(in, out);
}

void MulOp::Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) {
  BroadcastMul(in, out);
}

void SubOp::Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) {
  BroadcastSub(in, out);
}

// For each channel c, o = x * scale[c] + bias[c] as one fused multiply-add; only the first depth
// values of scale and bias are read. Example with depth 2, x = [1, 2, 3, 4], scale = [10, 20],
// bias = [1, 1]: o = [11, 41, 31, 81].
void ScaleAndBiasOp::Compute(const std::vector<GenericTensor*>& in,
                             std::vector<GenericTensor*>* out) {
  CHECK(in.size() == 3);
  CHECK(out->size() == 1);
  const FloatStorage& x = *in[0]->Get<float>();
  // scale and bias are cloned when the output is one of them, since reshaping it to x's shape
  // would discard them.
  std::unique_ptr<TensorStorageBase> keep_scale, keep_bias;
  const FloatStorage& scale = *ReadInput(in[1], *out, &keep_scale);
  const FloatStorage& bias = *ReadInput(in[2], *out, &keep_bias);
  const int depth = x.depth();
  CHECK(scale.count() >= depth) << "ScaleAndBias: scale holds " << scale.count()
                                << " values for an input of depth " << depth;
  CHECK(bias.count() >= depth) << "ScaleAndBias: bias holds " << bias.count()
                               << " values for an input of depth " << depth;
  FloatStorage* output = ShapeOutputLike((*out)[0], x);
  const float* xs = x.data();
  const float* s = scale.data();
  const float* b = bias.data();
  float* o = output->data();
  const int count = x.count();
  for (int p = 0; p < count; p += depth) {
    for (int c = 0; c < depth; ++c) o[p + c] = std::fma(xs[p + c], s[c], b[c]);
  }
}

// ---------------------------------------------------------------------------------------
// Softmax and L2 normalisation: the data as a depth x positions column-major matrix.

namespace {

// Maps with Eigen's default column-major layout over existing buffers: each column is one
// position's depth values, with no copy.
typedef Eigen::Map<const Eigen::MatrixXf> ConstDepthMatrix;
typedef Eigen::Map<Eigen::MatrixXf> DepthMatrix;

// Gives depth rows by count / depth columns; the guard skips the division when the tensor is
// empty. Example: 2 x 3 x 4 x 5 gives a 5 x 24 matrix.
ConstDepthMatrix DepthMatrixOf(const FloatStorage& s) {
  return ConstDepthMatrix(s.data(), s.depth(), s.count() == 0 ? 0 : s.count() / s.depth());
}

// The softmax passes over the columns of x into y, with `Row` holding one value per column.
// Each pass completes before the next; x is read only by the first two, so y may be x itself.
template <typename Row>
void SoftmaxColumns(const ConstDepthMatrix& x, float beta, DepthMatrix* y) {
  // Subtracting the column maximum means that with a positive beta every exponent is at most 0 and
  // exp cannot overflow; the last step multiplies by the reciprocal of each column sum. Example
  // column [1, 2, 3] with beta 1: [-2, -1, 0], exp gives [0.135, 0.368, 1], sum 1.503, result
  // [0.090, 0.245, 0.665].
  const Row max = x.colwise().maxCoeff();
  *y = (x.rowwise() - max) * beta;
  y->array() = y->array().exp();
  const Row reciprocal = y->colwise().sum().cwiseInverse();
  y->array().rowwise() *= reciprocal.array();
}

}  // namespace

// beta defaults to 1 when the extension is absent.
SoftmaxActivationOp::SoftmaxActivationOp(const OperatorProto& proto)
    : TensorOp(proto), beta_(1.0f) {
  if (proto.HasExtension(SoftmaxActivationParam::ext)) {
    beta_ = proto.GetExtension(SoftmaxActivationParam::ext).beta();
  }
}

void SoftmaxActivationOp::Compute(const std::vector<GenericTensor*>& in,
                                  std::vector<GenericTensor*>* out) {
  CHECK(in.size() == 1);
  CHECK(out->size() == 1);
  const FloatStorage* input = in[0]->Get<float>();
  FloatStorage* output = ShapeOutputLike((*out)[0], *input);
  // An empty input still leaves the output reshaped to the empty shape.
  if (input->count() == 0) return;
  const ConstDepthMatrix x = DepthMatrixOf(*input);
  DepthMatrix y(output->data(), x.rows(), x.cols());
  // One position (a batch-1 classifier's output, once per step of a recurrent model): the
  // per-column values live on the stack rather than in two heap blocks; a single column is
  // evaluated coefficient by coefficient either way, so the results are the same.
  if (x.cols() == 1) {
    SoftmaxColumns<Eigen::Matrix<float, 1, 1>>(x, beta_, &y);
  } else {
    SoftmaxColumns<Eigen::RowVectorXf>(x, beta_, &y);
  }
}

void L2NormalizationOp::Compute(const std::vector<GenericTensor*>& in,
                                std::vector<GenericTensor*>* out) {
  CHECK(in.size() == 1);
  CHECK(out->size() == 1);
  const FloatStorage* input = in[0]->Get<float>();
  FloatStorage* output = ShapeOutputLike((*out)[0], *input);
  if (input->count() == 0) return;
  const ConstDepthMatrix x = DepthMatrixOf(*input);
  DepthMatrix y(output->data(), x.rows(), x.cols());
  // Each column is divided by its Euclidean norm: [3, 4] has norm 5 and becomes [0.6, 0.8]; an
  // all-zero column gives 0 / 0 = NaN.
  const Eigen::RowVectorXf norm = x.colwise().norm();
  y.array() = x.array().rowwise() / norm.array();
}

// ---------------------------------------------------------------------------------------
// Reshape, depth concatenation and depth split.

ReshapeOp::ReshapeOp(const OperatorProto& proto) : TensorOp(proto) {
  // The extension is required; its height, width and depth replace the input's, while the batch is
  // kept.
  CHECK(proto.HasExtension(OutputShapeParam::ext));
  param_.CopyFrom(proto.GetExtension(OutputShapeParam::ext));
}

void ReshapeOp::Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) {
  CHECK(in.size() == 1);
  CHECK(out->size() == 1);
  std::unique_ptr<TensorStorageBase> keep;
  const FloatStorage& tensor_in = *ReadInput(in[0], *out, &keep);
  FloatStorage* tensor_out =
      ShapeOutput((*out)[0], tensor_in.batch(), param_.height(), param_.width(), param_.depth());
  // The element counts must match. Example: 2 x 4 x 4 x 3 (96 values) with 1 x 1 x 48 gives 2 x 1
  // x 1 x 48.
  CHECK(tensor_in.count() == tensor_out->count());
  if (tensor_in.count() > 0) {
    memcpy(tensor_out->data(), tensor_in.data(), sizeof(float) * tensor_in.count());
  }
}

DepthConcatOp::DepthConcatOp(const OperatorProto& proto) : TensorOp(proto) {
  // Without the extension, param_ keeps the proto's default values.
  if (proto.HasExtension(DepthConcatParam::ext)) {
    param_.CopyFrom(proto.GetExtension(DepthConcatParam::ext));
  }
}

void DepthConcatOp::Compute(const std::vector<GenericTensor*>& in,
                            std::vector<GenericTensor*>* out) {
  CHECK(in.size() >= 1);
  CHECK(out->size() == 1);
  std::vector<std::unique_ptr<TensorStorageBase>> keep(in.size());
  std::vector<const FloatStorage*> inputs(in.size());
  // Each input that is also the output is cloned here, before the output is reshaped.
  for (size_t i = 0; i < in.size(); ++i) inputs[i] = ReadInput(in[i], *out, &keep[i]);

  if (param_.flatten()) {
    // Rows of height*width*depth per batch item. The batch is the first non-zero one, and
    // every input must have it (an empty input ahead of the others would leave part of every
    // output row unwritten).
    int in_batch = 0;
    for (const FloatStorage* t : inputs) {
      if (t->batch() != 0) {
        in_batch = t->batch();
        break;
      }
    }
    int64_t row = 0;
    for (const FloatStorage* t : inputs) {
      const FloatStorage& current = *t;
      CHECK(current.batch() == in_batch);
      row += static_cast<int64_t>(current.height()) * current.width() * current.depth();
    }
    // The sum is taken in 64 bits and checked before narrowing; since each input's length is at
    // most row, the int len below cannot overflow either.
    CHECK(row <= std::numeric_limits<int>::max())
        << "DepthConcat: output rows of " << row << " elements";
    FloatStorage* output = ShapeOutput((*out)[0], in_batch, 1, 1, static_cast<int>(row));
    int offset = 0;
    // Example: inputs of batch 2 with 2 x 2 x 3 (len 12) and 1 x 1 x 4 (len 4) give rows of 16;
    // row r takes the first input's values at r * 16 + 0..11 and the second's at r * 16 + 12..15.
    for (const FloatStorage* t : inputs) {
      const int len = t->height() * t->width() * t->depth();
      for (int r = 0; r < in_batch; ++r) {
        std::copy_n(t->data() + static_cast<size_t>(r) * len, len,
                    output->data() + static_cast<size_t>(r) * row + offset);
      }
      offset += len;
    }
    return;
  }

  // Batch, height and width come from the first input, which in.size() >= 1 guarantees, and every
  // input must match them with a positive depth.
  const int in_batch = inputs[0]->batch();
  const int in_height = inputs[0]->height();
  const int in_width = inputs[0]->width();
  int64_t depth = 0;
  for (const FloatStorage* t : inputs) {
    const FloatStorage& current = *t;
    CHECK(current.batch() == in_batch);
    CHECK(current.height() == in_height);
    CHECK(current.width() == in_width);
    CHECK(current.depth() > 0);
    depth += current.depth();
  }
  CHECK(depth <= std::numeric_limits<int>::max()) << "DepthConcat: output depth " << depth;
  FloatStorage* output =
      ShapeOutput((*out)[0], in_batch, in_height, in_width, static_cast<int>(depth));
  const int positions = in_batch * in_height * in_width;
  // Each input's d channels at every position go to the same offset within the output's depth.
  // Example: depths 2 and 3 make depth 5; at position p the first input fills p * 5 + 0..1 and the
  // second p * 5 + 2..4.
  int offset = 0;
  for (const FloatStorage* t : inputs) {
    const int d = t->depth();
    const float* src = t->data();
    float* dst = output->data() + offset;
    for (int p = 0; p < positions; ++p) {
      std::copy_n(src + static_cast<size_t>(p) * d, d, dst + static_cast<size_t>(p) * depth);
    }
    offset += d;
  }
}

DepthSplitOp::DepthSplitOp(const OperatorProto& proto) : TensorOp(proto) {
  if (proto.HasExtension(DepthSplitParam::ext)) {
    param_.CopyFrom(proto.GetExtension(DepthSplitParam::ext));
  }
}

void DepthSplitOp::Compute(const std::vector<GenericTensor*>& in,
                           std::vector<GenericTensor*>* out) {
  CHECK(in.size() == 1);
  const int groups = param_.groups();
  // A negative count of groups, widened to the unsigned size, exceeds every output list.
  CHECK_AS(out->size() >= static_cast<size_t>(static_cast<int64_t>(groups)),
           out->size() >= param_.groups());
  std::unique_ptr<TensorStorageBase> keep;
  const FloatStorage& tensor_in = *ReadInput(in[0], *out, &keep);
  // 0 groups divide only an empty depth (and then nothing is written).
  CHECK_AS(groups == 0 ? tensor_in.depth() == 0 : tensor_in.depth() % groups == 0,
           tensor_in.depth() % param_.groups() == 0);
  if (groups == 0) return;
  // Group g gets channels [g * slice, (g + 1) * slice) of every position. Example: depth 6 with 3
  // groups gives slice 2, so group 1 takes channels 2 and 3. Outputs past the first groups entries
  // are left untouched.
  const int depth = tensor_in.depth();
  const int slice = depth / groups;
  const int positions = tensor_in.batch() * tensor_in.height() * tensor_in.width();
  for (int g = 0; g < groups; ++g) {
    FloatStorage* output =
        ShapeOutput((*out)[g], tensor_in.batch(), tensor_in.height(), tensor_in.width(), slice);
    const float* src = tensor_in.data() + static_cast<size_t>(g) * slice;
    float* dst = output->data();
    for (int p = 0; p < positions; ++p) {
      std::copy_n(src + static_cast<size_t>(p) * depth, slice,
                  dst + static_cast<size_t>(p) * slice);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Local response normalisation and depthwise max.

LocalRespNormOp::LocalRespNormOp(const OperatorProto& proto) : TensorOp(proto) {
  // Missing fields take the proto's defaults; the range must be positive or construction fails.
  LocalRespNormParam param;
  if (proto.HasExtension(LocalRespNormParam::ext)) {
    param.CopyFrom(proto.GetExtension(LocalRespNormParam::ext));
  }
  range_ = param.range();
  bias_ = param.bias();
  alpha_ = param.alpha();
  beta_ = param.beta();
  region_type_ = param.region_type();
  CHECK(range_ > 0);
}

void LocalRespNormOp::Compute(const std::vector<GenericTensor*>& in,
                              std::vector<GenericTensor*>* out) {
  CHECK(in.size() == 1);
  CHECK(out->size() == 1);
  // The output first holds the scales, so an output that is the input needs a copy.
  std::unique_ptr<TensorStorageBase> keep;
  const FloatStorage& input = *ReadInput(in[0], *out, &keep);
  FloatStorage* output = ShapeOutputLike((*out)[0], input);
  const ConstDepthMatrix data_in = DepthMatrixOf(input);
  // The depth must be at least the range.
  CHECK(data_in.rows() >= range_);

  const int depth = input.depth();
  const int count = input.count();
  const float* x = input.data();
  float* s = output->data();
  const int r = range_;
  switch (region_type_) {
    case LocalRespNormParam::ACROSS_DEPTH: {
      // Zero-padded squares and a running window sum: O(depth) per position.
      std::vector<float> padded(static_cast<size_t>(depth) + 2 * static_cast<size_t>(r), 0.0f);
      // For each position, padded holds alpha * x^2 at r + c with r zeros on each side, which are
      // never overwritten, so channel c's window is padded[c .. c + 2r], the channels c - r .. c +
      // r clipped to the depth. Example with r = 1 and scaled squares [a, b, c]: the scales are a
      // + b, a + b + c and b + c, each plus bias.
      for (int p = 0; p < count; p += depth) {
        for (int c = 0; c < depth; ++c) padded[r + c] = (x[p + c] * x[p + c]) * alpha_;
        float sum = 0.0f;
        for (int j = 0; j < 2 * r; ++j) sum += padded[j];
        for (int c = 0; c < depth; ++c) {
          // Adding the entering element and then dropping the leaving one keeps sum at the 2r
          // values that precede the next window's new element.
          const float t = sum + padded[2 * static_cast<size_t>(r) + c];
          s[p + c] = t + bias_;
          sum = t - padded[c];
        }
      }
      break;
    }
    case LocalRespNormParam::WITHIN_DEPTH: {
      const int height = input.height();
      const int width = input.width();
      // The window side is taken in 64 bits so 2r + 1 cannot overflow an int, and w divides by the
      // full area even where the window is clipped at an edge.
      const int64_t side = 2 * static_cast<int64_t>(r) + 1;
      const float w = (1.0f / static_cast<float>(side * side)) * alpha_;
      // The window clipped to the image; the order of terms is column by column.
      auto low = [r](int v) { return std::max(0, v - r); };
      // high compares r with the distance to the last index instead of adding, so v + r is formed
      // only when it stays inside the image.
      auto high = [r](int v, int size) { return r >= size - 1 - v ? size - 1 : v + r; };
      for (int b = 0; b < input.batch(); ++b) {
        const float* image = x + static_cast<size_t>(b) * height * width * depth;
        for (int y = 0; y < height; ++y) {
          for (int xx0 = 0; xx0 < width; ++xx0) {
            float* dst = s + ((static_cast<size_t>(b) * height + y) * width + xx0) * depth;
            for (int c = 0; c < depth; ++c) {
              float sum = 0.0f;
              for (int xx = low(xx0); xx <= high(xx0, width); ++xx) {
                for (int yy = low(y); yy <= high(y, height); ++yy) {
                  const float v = image[(static_cast<size_t>(yy) * width + xx) * depth + c];
                  sum = std::fma(v, v, sum);
                }
              }
              // The scale is bias + alpha * (sum of squares) / area, with each square and the
              // final step as fused multiply-adds.
              dst[c] = std::fma(w, sum, bias_);
            }
          }
        }
      }
      break;
    }
    default:
      LOG(FATAL) << "Unknown region type: " << region_type_;
  }

  // The output now holds each scale s, replaced in place by x / s^beta; the common exponents avoid
  // powf. For beta 0.75 and s = 16: s^3 = 4096, and two square roots give 8 = 16^0.75.
  if (beta_ == 1.0f) {
    for (int i = 0; i < count; ++i) s[i] = x[i] / s[i];
  } else if (beta_ == 0.5f) {
    for (int i = 0; i < count; ++i) s[i] = x[i] / std::sqrt(s[i]);
  } else if (beta_ == 0.75f) {
    for (int i = 0; i < count; ++i) s[i] = x[i] / std::sqrt(std::sqrt((s[i] * s[i]) * s[i]));
  } else {
    for (int i = 0; i < count; ++i) s[i] = x[i] * powf(s[i], -beta_);
  }
}

DepthwiseMaxOp::DepthwiseMaxOp(const OperatorProto& proto) : TensorOp(proto) {
  // The extension is required, or construction fails.
  CHECK(proto.HasExtension(DepthwiseMaxParam::ext));
  pool_size_ = proto.GetExtension(DepthwiseMaxParam::ext).pool_size();
}

void DepthwiseMaxOp::Compute(const std::vector<GenericTensor*>& in,
                             std::vector<GenericTensor*>* out) {
  CHECK(in.size() == 1);
  CHECK(out->size() == 1);
  std::unique_ptr<TensorStorageBase> keep;
  const FloatStorage& input = *ReadInput(in[0], *out, &keep);
  const int in_depth = input.depth();
  // A pool size of 0 divides only an empty depth.
  CHECK_AS(pool_size_ == 0 ? in_depth == 0 : in_depth % pool_size_ == 0,
           in_depth % pool_size_ == 0);
  // Each output value is the max of p consecutive depth values; since p divides the depth, a run
  // never crosses positions. Example: depth 6 with p = 3 gives depth 2, o[0] = max(x[0..2]) and
  // o[1] = max(x[3..5]).
  const int out_depth = pool_size_ == 0 ? 0 : in_depth / pool_size_;
  FloatStorage* output =
      ShapeOutput((*out)[0], input.batch(), input.height(), input.width(), out_depth);
  const int p = pool_size_;
  const int n = output->count();
  const float* x = input.data();
  float* o = output->data();
  // With p = 0 the output is empty, so run[0] is never read.
  for (int i = 0; i < n; ++i) {
    const float* run = x + static_cast<size_t>(i) * p;
    float m = run[0];
    for (int k = 1; k < p; ++k) m = std::max(m, run[k]);
    o[i] = m;
  }
}

// ---------------------------------------------------------------------------------------
// Pooling.

namespace {

// Selects both the combine step and the finishing step of Pool.
enum class PoolKind { kMax, kAverage, kL2 };

// The windows of one direction: for every input row (column) i, the output rows [first, last)
// whose windows hold it (i lies at padded row i + pad; floor division, so positions before
// the padded frame reach no window); for every output row o, the number of input rows its
// window holds.
struct WindowMap {
  struct Span {
    int first, last;
  };
  std::vector<Span> outputs_of_input;
  std::vector<int> inside;

  // Example: in 5, k 3, stride 2, pad 1, out 3. Input 1 sits at padded 2, so first = FloorDiv(-1,
  // 2) + 1 = 0 and last = 2, giving outputs 0 and 1. Output 1 starts at input row 1 and holds
  // inputs 1..3, so its inside is 3; outputs 0 and 2 hold 2 each.
  WindowMap(int in_size, int out_size, int pad, int k, int stride)
      : outputs_of_input(in_size), inside(out_size) {
    for (int i = 0; i < in_size; ++i) {
      // 64-bit arithmetic keeps i + pad and the window bounds from overflowing before they are
      // clamped to [0, out_size].
      const int64_t v = static_cast<int64_t>(i) + pad;
      outputs_of_input[i].first =
          static_cast<int>(std::max<int64_t>(0, FloorDiv(v - k, stride) + 1));
      outputs_of_input[i].last =
          static_cast<int>(std::min<int64_t>(out_size, FloorDiv(v, stride) + 1));
    }
    for (int o = 0; o < out_size; ++o) {
      const int64_t start = static_cast<int64_t>(o) * stride - pad;
      const int64_t begin = std::max<int64_t>(0, start);
      const int64_t end = std::min<int64_t>(in_size, start + k);
      inside[o] = static_cast<int>(std::max<int64_t>(0, end - begin));
    }
  }
};

// Turns the sums of one output position into its result once all contributions are in:
// average pooling divides by the number of input positions in the window (0/0 = NaN for
// none), L2 pooling takes sqrt(sum * r) with r = 1 / window area.
inline void FinishWindow(PoolKind kind, float* dst, int depth, int64_t count, float r) {
  // Average pooling divides by the count of real input positions in the window, so padding does
  // not dilute it; L2 divides by the full area through r, padding included.
  if (kind == PoolKind::kAverage) {
    // Dividing by a power of two is multiplying by its exact reciprocal: the same correctly
    // rounded quotient, without the division's cost. Other counts divide.
    const float n = static_cast<float>(count);
    // count & (count - 1) is 0 only for powers of two: a 2 x 2 window multiplies by 0.25, and a 2
    // x 3 window divides by 6.
    if (count > 0 && (count & (count - 1)) == 0) {
      const float reciprocal = 1.0f / n;
      for (int c = 0; c < depth; ++c) dst[c] *= reciprocal;
    } else {
      for (int c = 0; c < depth; ++c) dst[c] /= n;
    }
  } else if (kind == PoolKind::kL2) {
    for (int c = 0; c < depth; ++c) dst[c] = std::sqrt(dst[c] * r);
  }
}

void Pool(PoolKind kind, const Local2DConnection& conn, const std::vector<GenericTensor*>& in,
          std::vector<GenericTensor*>* out) {
  CHECK(in.size() == 1);
  CHECK(out->size() == 1);
  std::unique_ptr<TensorStorageBase> keep;
  const FloatStorage& input = *ReadInput(in[0], *out, &keep);
  FloatStorage* output = (*out)[0]->GetMutable<float>();
  const int kheight = conn.kheight();
  const int kwidth = conn.kwidth();
  const int stride = conn.stride();
  // The stride may not exceed either kernel side.
  CHECK(stride <= kheight);
  CHECK(stride <= kwidth);
  int out_height = 0, out_width = 0, pad_height = 0, pad_width = 0;
  GetOutputSizeAndPadding(input.height(), input.width(), conn, &out_height, &out_width, &pad_height,
                          &pad_width);
  const int batch = input.batch();
  const int depth = input.depth();
  output->Reshape(batch, out_height, out_width, depth, true);
  // Max starts every output at the lowest finite float, so a window holding no input keeps that
  // value; sums start at 0.
  const float initial = kind == PoolKind::kMax ? std::numeric_limits<float>::lowest() : 0.0f;
  float* o = output->data();
  std::fill_n(o, output->count(), initial);
  // Returns after the reshape, so an empty result still gets its shape.
  if (output->count() == 0) return;

  const int in_height = input.height();
  const int in_width = input.width();
  const WindowMap rows(in_height, out_height, pad_height, kheight, stride);
  const WindowMap cols(in_width, out_width, pad_width, kwidth, stride);
  // 1 / window area, computed from a 64-bit product; used only by L2 pooling.
  const float r = 1.0f / static_cast<float>(static_cast<int64_t>(kheight) * kwidth);
  const float* x = input.data();
  if (stride == kheight && stride == kwidth) {
    // Windows that tile without overlap: every input position belongs to at most one window,
    // so taking each window's positions in row-major order, window after window, combines
    // exactly what the scatter below combines, in the same order, while the window's sums
    // stay in cache.
    for (int b = 0; b < batch; ++b) {
      for (int oy = 0; oy < out_height; ++oy) {
        const int64_t y_start = static_cast<int64_t>(oy) * stride - pad_height;
        const int iy0 = static_cast<int>(std::max<int64_t>(0, y_start));
        const int iy1 = static_cast<int>(std::min<int64_t>(in_height, y_start + kheight));
        for (int ox = 0; ox < out_width; ++ox) {
          const int64_t x_start = static_cast<int64_t>(ox) * stride - pad_width;
          const int ix0 = static_cast<int>(std::max<int64_t>(0, x_start));
          const int ix1 = static_cast<int>(std::min<int64_t>(in_width, x_start + kwidth));
          // __restrict promises that dst and v do not overlap, which holds because an input that
          // is also the output was cloned by ReadInput.
          float* __restrict dst =
              o + ((static_cast<size_t>(b) * out_height + oy) * out_width + ox) * depth;
          for (int iy = iy0; iy < iy1; ++iy) {
            for (int ix = ix0; ix < ix1; ++ix) {
              const float* v =
                  x + ((static_cast<size_t>(b) * in_height + iy) * in_width + ix) * depth;
              if (kind == PoolKind::kMax) {
                for (int c = 0; c < depth; ++c) dst[c] = std::max(dst[c], v[c]);
              } else if (kind == PoolKind::kAverage) {
                for (int c = 0; c < depth; ++c) dst[c] += v[c];
              } else {
                for (int c = 0; c < depth; ++c) dst[c] += v[c] * v[c];
              }
            }
          }
          // Each window is complete after its loops, so it is finished at once.
          FinishWindow(kind, dst, depth, static_cast<int64_t>(rows.inside[oy]) * cols.inside[ox],
                       r);
        }
      }
    }
    return;
  }

  // For L2, each input position is squared once into this buffer, instead of once per window it
  // joins.
  std::vector<float> squares(kind == PoolKind::kL2 ? depth : 0);
  // Scatter: every input position into every window that holds it, in row-major order of the
  // input positions.
  for (int b = 0; b < batch; ++b) {
    for (int iy = 0; iy < in_height; ++iy) {
      const WindowMap::Span oys = rows.outputs_of_input[iy];
      for (int ix = 0; ix < in_width; ++ix) {
        const WindowMap::Span oxs = cols.outputs_of_input[ix];
        const float* v = x + ((static_cast<size_t>(b) * in_height + iy) * in_width + ix) * depth;
        if (kind == PoolKind::kL2) {
          for (int c = 0; c < depth; ++c) squares[c] = v[c] * v[c];
          v = squares.data();
        }
        // An empty span, with first >= last, skips the position.
        for (int oy = oys.first; oy < oys.last; ++oy) {
          const size_t row = (static_cast<size_t>(b) * out_height + oy) * out_width;
          for (int ox = oxs.first; ox < oxs.last; ++ox) {
            float* __restrict dst = o + (row + ox) * depth;
            if (kind == PoolKind::kMax) {
              for (int c = 0; c < depth; ++c) dst[c] = std::max(dst[c], v[c]);
            } else {
              for (int c = 0; c < depth; ++c) dst[c] += v[c];
            }
          }
        }
      }
    }
  }
  // Max needs no finishing step; sums are finished only after the scatter, when every input has
  // been added to them.
  if (kind == PoolKind::kMax) return;
  for (int b = 0; b < batch; ++b) {
    for (int oy = 0; oy < out_height; ++oy) {
      for (int ox = 0; ox < out_width; ++ox) {
        FinishWindow(kind,
                     o + ((static_cast<size_t>(b) * out_height + oy) * out_width + ox) * depth,
                     depth, static_cast<int64_t>(rows.inside[oy]) * cols.inside[ox], r);
      }
    }
  }
}

// The window of a pooling layer of type op_type, its sizes made consistent and its ranges
// checked.
Local2DConnection NormalizedConnection(const char* op_type, const OperatorProto& proto) {
  Local2DConnection conn;
  conn.CopyFrom(proto.GetExtension(Local2DConnection::ext));
  // Done once in each pooling op's constructor, so every Compute uses the same checked window.
  NormalizeConnection(&conn);
  CheckWindowRange(op_type, conn, true);
  return conn;
}

// 32-bit product that wraps instead of overflowing.
int WrappingProduct(std::initializer_list<int> factors) {
  // Unsigned multiplication wraps modulo 2^32: 65536 * 65536 gives 0.
  uint32_t p = 1;
  for (int f : factors) p *= static_cast<uint32_t>(f);
  return static_cast<int>(p);
}

}  // namespace

MaxPoolOp::MaxPoolOp(const OperatorProto& proto)
    : TensorOp(proto), conn_(NormalizedConnection("MaxPool", proto)) {}

void MaxPoolOp::Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) {
  Pool(PoolKind::kMax, conn_, in, out);
}

int MaxPoolOp::EstimateCost(const std::vector<GenericTensor*>&,
                            const std::vector<GenericTensor*>& out) {
  CHECK(out.size() == 1);
  const FloatStorage* o = out[0]->Get<float>();
  // Output elements times window area, from the output tensor's current shape, wrapped to 32 bits.
  return WrappingProduct(
      {o->batch(), o->height(), o->width(), o->depth(), conn_.kheight(), conn_.kwidth()});
}

AveragePoolOp::AveragePoolOp(const OperatorProto& proto)
    : TensorOp(proto), conn_(NormalizedConnection("AveragePool", proto)) {}

void AveragePoolOp::Compute(const std::vector<GenericTensor*>& in,
                            std::vector<GenericTensor*>* out) {
  Pool(PoolKind::kAverage, conn_, in, out);
}

L2PoolOp::L2PoolOp(const OperatorProto& proto)
    : TensorOp(proto), conn_(NormalizedConnection("L2Pool", proto)) {}

void L2PoolOp::Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) {
  Pool(PoolKind::kL2, conn_, in, out);
}

// ---------------------------------------------------------------------------------------
// Interpolation.

InterpOp::InterpOp(const OperatorProto& proto) : TensorOp(proto) {
  CHECK(proto.HasExtension(InterpParam::ext));
  zoom_factor_ = proto.GetExtension(InterpParam::ext).zoom_factor();
  CHECK(zoom_factor_ >= 1);
}

void InterpOp::Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) {
  CHECK(in.size() == 1);
  CHECK(out->size() == 1);
  std::unique_ptr<TensorStorageBase> keep;
  const FloatStorage& input = *ReadInput(in[0], *out, &keep);
  FloatStorage* output = (*out)[0]->GetMutable<float>();
  const int height = input.height();
  const int width = input.width();
  const int depth = input.depth();
  const int z = zoom_factor_;
  // (size - 1) * z + 1, which must still be an int.
  const int64_t out_height64 = (static_cast<int64_t>(height) - 1) * z + 1;
  const int64_t out_width64 = (static_cast<int64_t>(width) - 1) * z + 1;
  CHECK(out_height64 <= std::numeric_limits<int>::max())
      << "Interp: zoom factor " << z << " makes the output height " << out_height64;
  CHECK(out_width64 <= std::numeric_limits<int>::max())
      << "Interp: zoom factor " << z << " makes the output width " << out_width64;
  const int out_height = static_cast<int>(out_height64);
  const int out_width = static_cast<int>(out_width64);
  // A single output row or column gets scale 0, so every output reads input row or column 0.
  const float scale_y =
      out_height >= 2 ? static_cast<float>(height - 1) / static_cast<float>(out_height - 1) : 0;
  const float scale_x =
      out_width >= 2 ? static_cast<float>(width - 1) / static_cast<float>(out_width - 1) : 0;
  output->Reshape(input.batch(), out_height, out_width, depth, true);
  float* o = output->data();
  // Zeroed because the corner contributions are accumulated into it.
  std::fill_n(o, output->count(), 0.0f);
  if (output->count() == 0) return;

  const float* x = input.data();
  auto add = [depth](float* dst, float w, const float* src) {
    for (int c = 0; c < depth; ++c) dst[c] += w * src[c];
  };
  for (int b = 0; b < input.batch(); ++b) {
    const float* image = x + static_cast<size_t>(b) * height * width * depth;
    for (int oy = 0; oy < out_height; ++oy) {
      const float sy = static_cast<float>(oy) * scale_y;
      // Rounding cannot carry sy past the last row for any int size; the clamp keeps every
      // read inside the input all the same.
      const int y0 = std::min(static_cast<int>(sy), height - 1);
      const float fy = sy - static_cast<float>(y0);
      // On the last row or column, only the neighbours that are in range contribute.
      const bool has_y1 = y0 + 1 < height;
      for (int ox = 0; ox < out_width; ++ox) {
        const float sx = static_cast<float>(ox) * scale_x;
        const int x0 = std::min(static_cast<int>(sx), width - 1);
        const float fx = sx - static_cast<float>(x0);
        float* dst = o + ((static_cast<size_t>(b) * out_height + oy) * out_width + ox) * depth;
        const float* p00 = image + (static_cast<size_t>(y0) * width + x0) * depth;
        // Bilinear weights: (1 - fx)(1 - fy) for the top-left neighbour, (1 - fx)fy below it, fx(1
        // - fy) to its right and fx fy diagonally; they sum to 1.
        add(dst, (1 - fx) * (1 - fy), p00);
        if (has_y1) add(dst, (1 - fx) * fy, p00 + static_cast<size_t>(width) * depth);
        if (x0 + 1 < width) {
          add(dst, fx * (1 - fy), p00 + depth);
          if (has_y1) add(dst, fx * fy, p00 + static_cast<size_t>(width + 1) * depth);
        }
      }
    }
  }
}

int InterpOp::EstimateCost(const std::vector<GenericTensor*>&,
                           const std::vector<GenericTensor*>& out) {
  CHECK(out.size() == 1);
  const FloatStorage* o = out[0]->Get<float>();
  // Output elements times the constant 7, wrapping like MaxPool's estimate.
  return WrappingProduct({7, o->batch(), o->height(), o->width(), o->depth()});
}

// ---------------------------------------------------------------------------------------
// Registration. The first eight keys are also registered by the compute graph's unit, with
// the same creators; this registration replaces that one where it runs later.

TARVEX_REGISTER_TENSOR_OP("Copy", NewTensorOp<CopyOp>);
TARVEX_REGISTER_TENSOR_OP("SoftsignActivation", NewTensorOp<SoftsignActivationOp>);
TARVEX_REGISTER_TENSOR_OP("Sub", NewTensorOp<SubOp>);
TARVEX_REGISTER_TENSOR_OP("DepthSplit", NewTensorOp<DepthSplitOp>);
TARVEX_REGISTER_TENSOR_OP("Dropout", NewTensorOp<DropoutOp>);
TARVEX_REGISTER_TENSOR_OP("L2Pool", NewTensorOp<L2PoolOp>);
TARVEX_REGISTER_TENSOR_OP("Interp", NewTensorOp<InterpOp>);
TARVEX_REGISTER_TENSOR_OP("ScaleAndBias", NewTensorOp<ScaleAndBiasOp>);
TARVEX_REGISTER_TENSOR_OP("Relu", NewTensorOp<ReluOp>);
TARVEX_REGISTER_TENSOR_OP("Relu6", NewTensorOp<Relu6Op>);
TARVEX_REGISTER_TENSOR_OP("Relu1", NewTensorOp<Relu1Op>);
TARVEX_REGISTER_TENSOR_OP("SoftmaxActivation", NewTensorOp<SoftmaxActivationOp>);
TARVEX_REGISTER_TENSOR_OP("LogisticActivation", NewTensorOp<LogisticActivationOp>);
TARVEX_REGISTER_TENSOR_OP("TanhActivation", NewTensorOp<TanhActivationOp>);
TARVEX_REGISTER_TENSOR_OP("L2Normalization", NewTensorOp<L2NormalizationOp>);
TARVEX_REGISTER_TENSOR_OP("Add", NewTensorOp<AddOp>);
TARVEX_REGISTER_TENSOR_OP("Mul", NewTensorOp<MulOp>);
TARVEX_REGISTER_TENSOR_OP("DepthConcat", NewTensorOp<DepthConcatOp>);
TARVEX_REGISTER_TENSOR_OP("Reshape", NewTensorOp<ReshapeOp>);
TARVEX_REGISTER_TENSOR_OP("MaxPool", NewTensorOp<MaxPoolOp>);
TARVEX_REGISTER_TENSOR_OP("AveragePool", NewTensorOp<AveragePoolOp>);
TARVEX_REGISTER_TENSOR_OP("LocalRespNorm", NewTensorOp<LocalRespNormOp>);
TARVEX_REGISTER_TENSOR_OP("DepthwiseMax", NewTensorOp<DepthwiseMaxOp>);

}  // namespace tarvex
}  // namespace okalune
