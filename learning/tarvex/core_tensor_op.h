// The neural-net library's core layer operators: element-wise activations, Copy and Dropout,
// broadcast arithmetic and ScaleAndBias, softmax and L2 normalisation, reshape, depth
// concatenation and split, local response normalisation, depthwise max, pooling and
// bilinear interpolation. Each is a TensorOp created through the operator registry under its
// type string ("Relu", "MaxPool", ...) and run by a compute context.
//
// Tensors are float storages of shape (batch, height, width, depth), depth varying fastest.
// Every operator reshapes and overwrites its outputs on every run; where an output names the
// same tensor as an input, the operator reads a private copy of that input first, so a result
// never depends on values it has already overwritten.
//
// Threads: an operator belongs to one compute context and is run by the thread using that context
// (compute_context.h), one call at a time.
#ifndef LEARNING_TARVEX_CORE_TENSOR_OP_H_
#define LEARNING_TARVEX_CORE_TENSOR_OP_H_

#include <vector>

#include "learning/tarvex/tarvex.pb.h"
#include "learning/tarvex/tensor_op.h"

namespace okalune {
namespace tarvex {

// ---------------------------------------------------------------------------------------
// Element kernels: out[i] = f(in[i]) for i in [0, count). `out` may equal `in`.

// Reference kernels: one plain loop each (NaN input gives the clamp bound).
void ReluReferenceKernel(const float* in, int count, float* out);   // max(x, 0)
void Relu6ReferenceKernel(const float* in, int count, float* out);  // min(max(x, 0), 6)
void Relu1ReferenceKernel(const float* in, int count, float* out);  // min(max(x, -1), 1)
// Vector kernels: blocks of 16, then of 4 floats in four-lane vector registers, then a
// scalar tail; the same values as the reference kernels for every non-NaN input.
void ReluKernel(const float* in, int count, float* out);
void Relu6Kernel(const float* in, int count, float* out);
void Relu1Kernel(const float* in, int count, float* out);

// 1 / (1 + expf(-x)), the sum and quotient in double, rounded once to float.
float LogisticFromExp(float x);
// (e - 1/e) / (1/e + e) with e = expf(x), in float; +-1 wherever expf(x) or 1/expf(x) would
// overflow (|x| beyond about 88), where the quotient is already exactly +-1 for finite values.
float TanhFromExp(float x);

// ---------------------------------------------------------------------------------------
// Element-wise activations: one input, one output of the input's shape.

class ReluOp : public TensorOp {
 public:
  explicit ReluOp(const OperatorProto& proto) : TensorOp(proto) {}
  void Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) override;
};

class Relu6Op : public TensorOp {
 public:
  explicit Relu6Op(const OperatorProto& proto) : TensorOp(proto) {}
  void Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) override;
};

class Relu1Op : public TensorOp {
 public:
  explicit Relu1Op(const OperatorProto& proto) : TensorOp(proto) {}
  void Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) override;
};

class LogisticActivationOp : public TensorOp {
 public:
  explicit LogisticActivationOp(const OperatorProto& proto) : TensorOp(proto) {}
  void Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) override;
};

class TanhActivationOp : public TensorOp {
 public:
  explicit TanhActivationOp(const OperatorProto& proto) : TensorOp(proto) {}
  void Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) override;
};

// x / (|x| + 1).
class SoftsignActivationOp : public TensorOp {
 public:
  explicit SoftsignActivationOp(const OperatorProto& proto) : TensorOp(proto) {}
  void Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) override;
};

// Copies in[i] to out[i] for every i (any number of tensors, the same number of each): out[i]
// receives a clone of in[i]'s storage (scale 1.0), or loses its storage when in[i] has none.
class CopyOp : public TensorOp {
 public:
  explicit CopyOp(const OperatorProto& proto) : TensorOp(proto) {}
  void Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) override;
};

// A copy of its one input, with an ERROR record on every run: dropout has no place in an
// inference graph.
class DropoutOp : public TensorOp {
 public:
  explicit DropoutOp(const OperatorProto& proto) : TensorOp(proto) {}
  void Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) override;
};

// ---------------------------------------------------------------------------------------
// Broadcast arithmetic: out = a (op) b, b laid over a again and again in storage order; the
// element count of a must be a whole multiple of that of b (0 only when a is empty too). The
// output has a's shape and may be a or b itself.
void BroadcastAdd(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out);
void BroadcastMul(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out);
void BroadcastSub(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out);

class AddOp : public TensorOp {
 public:
  explicit AddOp(const OperatorProto& proto) : TensorOp(proto) {}
  void Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) override;
};

class MulOp : public TensorOp {
 public:
  explicit MulOp(const OperatorProto& proto) : TensorOp(proto) {}
  void Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) override;
};

// a - b.
class SubOp : public TensorOp {
 public:
  explicit SubOp(const OperatorProto& proto) : TensorOp(proto) {}
  void Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) override;
};

// Inputs x, scale, bias: out = fma(x, scale[c], bias[c]) for channel c of every position.
// scale and bias must hold at least depth(x) values each.
class ScaleAndBiasOp : public TensorOp {
 public:
  explicit ScaleAndBiasOp(const OperatorProto& proto) : TensorOp(proto) {}
  void Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) override;
};

// ---------------------------------------------------------------------------------------
// Normalisations of each position's depth vector.

// softmax(beta * (x - max x)) over depth; beta from SoftmaxActivationParam (1.0 without it).
class SoftmaxActivationOp : public TensorOp {
 public:
  explicit SoftmaxActivationOp(const OperatorProto& proto);
  void Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) override;

 private:
  float beta_;
};

// x / ||x|| over depth, with no guard: an all-zero vector gives NaN.
class L2NormalizationOp : public TensorOp {
 public:
  explicit L2NormalizationOp(const OperatorProto& proto) : TensorOp(proto) {}
  void Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) override;
};

// ---------------------------------------------------------------------------------------
// Element moves.

// The input's elements in the shape (input batch, height, width, depth of OutputShapeParam,
// which the proto must carry); the element counts must agree.
class ReshapeOp : public TensorOp {
 public:
  explicit ReshapeOp(const OperatorProto& proto);
  void Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) override;

 private:
  OutputShapeParam param_;
};

// Joins its inputs along depth (all of one batch, height and width), or with `flatten` as
// per-batch rows of height*width*depth elements into a (batch, 1, 1, sum) output.
class DepthConcatOp : public TensorOp {
 public:
  explicit DepthConcatOp(const OperatorProto& proto);
  void Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) override;

 private:
  DepthConcatParam param_;
};

// Cuts the input's depth into `groups` equal slices, slice g into out[g]; outputs past the
// first `groups` are left alone.
class DepthSplitOp : public TensorOp {
 public:
  explicit DepthSplitOp(const OperatorProto& proto);
  void Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) override;

 private:
  DepthSplitParam param_;
};

// ---------------------------------------------------------------------------------------
// Neighbourhood operators.

// x * (bias + alpha * sum of x^2 over the neighbourhood)^(-beta); the neighbourhood is the
// 2*range+1 channels around x (across channels) or the (2*range+1)^2 square of positions
// around it in its own channel, divided by the full square's area (within channel).
class LocalRespNormOp : public TensorOp {
 public:
  explicit LocalRespNormOp(const OperatorProto& proto);
  void Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) override;

 private:
  int range_;
  float bias_;
  float alpha_;
  float beta_;
  int region_type_;
};

// The maximum of each run of pool_size consecutive channels; the depth must be a multiple of
// pool_size. The proto must carry DepthwiseMaxParam.
class DepthwiseMaxOp : public TensorOp {
 public:
  explicit DepthwiseMaxOp(const OperatorProto& proto);
  void Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) override;

 private:
  int pool_size_;
};

// ---------------------------------------------------------------------------------------
// Pooling over kheight x kwidth windows (Local2DConnection, normalised at construction):
// every input position is pushed once into every output window that holds it. Windows never
// read padding: max pooling takes the maximum of the window's input positions (the lowest
// float when there are none), average pooling divides by their number (0/0 = NaN for none),
// L2 pooling divides the sum of squares by the full window area.

class MaxPoolOp : public TensorOp {
 public:
  explicit MaxPoolOp(const OperatorProto& proto);
  void Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) override;
  // Output elements times the window area, in wrapping 32-bit arithmetic.
  int EstimateCost(const std::vector<GenericTensor*>& in,
                   const std::vector<GenericTensor*>& out) override;

 private:
  Local2DConnection conn_;
};

class AveragePoolOp : public TensorOp {
 public:
  explicit AveragePoolOp(const OperatorProto& proto);
  void Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) override;

 private:
  Local2DConnection conn_;
};

class L2PoolOp : public TensorOp {
 public:
  explicit L2PoolOp(const OperatorProto& proto);
  void Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) override;

 private:
  Local2DConnection conn_;
};

// ---------------------------------------------------------------------------------------
// Bilinear enlargement by an integer zoom factor z (InterpParam, required, at least 1): the
// output is ((H-1)z+1) x ((W-1)z+1), its corners on the input's corners.
class InterpOp : public TensorOp {
 public:
  explicit InterpOp(const OperatorProto& proto);
  void Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) override;
  // 7 times the output's element count, in wrapping 32-bit arithmetic.
  int EstimateCost(const std::vector<GenericTensor*>& in,
                   const std::vector<GenericTensor*>& out) override;

 private:
  int zoom_factor_;
};

}  // namespace tarvex
}  // namespace okalune

#endif  // LEARNING_TARVEX_CORE_TENSOR_OP_H_
