// The two operators that end in one matrix product through RunGemm (gemm.h): the fully
// connected layer "Gemm" and the two-dimensional convolution "Conv". Both run in every compute
// mode; in the eight-bit buffer modes they quantise their input and weights with value ranges
// loaded from their OperatorProto or recorded by a calibration run, and they report those
// ranges to the compute context.
//
// Threads: an operator belongs to one compute context and is run by the thread using that context
// (compute_context.h), one call at a time; the product may spread one call over the library's
// worker threads (gemm.h).
#ifndef LEARNING_TARVEX_GEMM_AND_CONV_DEFAULT_H_
#define LEARNING_TARVEX_GEMM_AND_CONV_DEFAULT_H_

#include <stdint.h>

#include <memory>
#include <vector>

#include "learning/tarvex/gemm.h"
#include "learning/tarvex/tarvex.pb.h"
#include "learning/tarvex/tensor_op.h"
#include "learning/tarvex/tensor_storage.h"

namespace okalune {
namespace tarvex {

// Fully connected layer. Inputs: in[0] B items of K = height*width*depth values; in[1] the
// weights, N items of K values (item j holds the weights of output j); optional in[2] a bias of
// one value per output value of an item. Output: (B, 1, 1, N), or (B, height, width, depth) of
// the OutputShapeParam extension, whose height*width*depth must equal N. With the GemmParam
// extension's reorder_input, every input item is first reordered depth-first: the value at
// (h, w, d) moves to (d*H + h)*W + w.
//
// Ranges: the OperatorProto's range lists of lengths 2, 2, 1, 1 give input, weights and
// pre-bias output ranges; otherwise a calibration run (g_calibrating_min_max) records them.
// In an eight-bit buffer mode the weights are quantised once, on the first eight-bit run.
class GemmOp : public TensorOp {
 public:
  explicit GemmOp(const OperatorProto& proto);

  void Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) override;
  // 2 * (output count * input count / input batch), plus the output count with a bias. Fatal
  // unless in holds 2 or 3 tensors and out 1, as for Compute.
  int EstimateCost(const std::vector<GenericTensor*>& in,
                   const std::vector<GenericTensor*>& out) override;
  // The six ranges as [input, weights], [input, weights], [output], [output].
  bool GetMinMax(std::vector<float>* input_mins, std::vector<float>* input_maxs,
                 std::vector<float>* output_mins, std::vector<float>* output_maxs) override;

  // Records the ranges of the product's tensors (before any bias): the first call sets all
  // six, later calls widen the input and output ranges; the weights keep their first range.
  void CalibrateMinMax(const TensorStorage<float>* input, const TensorStorage<float>* weights,
                       const TensorStorage<float>* output);

 private:
  GemmOperand MakeOperand(int rows, int cols, float* data, uint8_t* quantized, float min,
                          float max) const;
  void ReshapeOutput(const TensorStorage<float>& input, const TensorStorage<float>& weights,
                     TensorStorage<float>* output) const;
  void QuantizeInputs(const TensorStorage<float>& input, const TensorStorage<float>& weights,
                      const TensorStorage<float>& output);
  void Multiply(const TensorStorage<float>& input, const TensorStorage<float>& weights,
                TensorStorage<float>* output, bool eight_bit);
  void AddBias(const TensorStorage<float>& bias, TensorStorage<float>* output) const;

  OutputShapeParam param_;
  GemmParam gemm_param_;
  bool has_output_shape_ = false;
  bool has_min_max_ = false;
  float input_min_ = 0, input_max_ = 0;
  float weights_min_ = 0, weights_max_ = 0;
  float output_min_ = 0, output_max_ = 0;
  std::vector<uint8_t> quantized_weights_;
  std::vector<uint8_t> quantized_input_;
  std::vector<uint8_t> quantized_output_;
};

// Two-dimensional convolution. Inputs: in[0] (N, H, W, D); in[1] M filters (M, KH, KW, D);
// optional in[2] a bias of one value for every output value or at least M values (value c for
// channel c). Output (N, OH, OW, M) by the Local2DConnection's stride and padding
// (GetOutputSizeAndPadding). A 1x1 window with stride 1 whose output has the input's size
// multiplies the input in place; every other window gathers patches first. While
// g_use_reference_kernels is set a plain nested-loop kernel runs instead (float modes only).
//
// Ranges as for GemmOp; in addition a sliced_ranges tensor in the OperatorProto, together with
// the scalar range lists, gives per-output-channel ranges of the filters and the output (four
// floats per channel: smallest and largest weight, smallest and largest output value), used in
// the eight-bit modes. With EnableSlicedRanges(true) around a calibrated Compute, the operator
// records such a table, reported by GetSlicedRanges.
class ConvOp : public TensorOp {
 public:
  explicit ConvOp(const OperatorProto& proto);

  void Compute(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out) override;
  // 2 * output count * input depth * window height * window width, plus the output count with
  // a bias; the window of the last Compute (or the configured one before it). Fatal unless in
  // holds 2 or 3 tensors and out 1, as for Compute.
  int EstimateCost(const std::vector<GenericTensor*>& in,
                   const std::vector<GenericTensor*>& out) override;
  bool GetMinMax(std::vector<float>* input_mins, std::vector<float>* input_maxs,
                 std::vector<float>* output_mins, std::vector<float>* output_maxs) override;
  void EnableSlicedRanges(bool enable) override;
  // A copy of the per-channel table, when the operator has ranges and a non-empty table.
  bool GetSlicedRanges(TensorStorage<float>* out) override;

  // As GemmOp::CalibrateMinMax, and while sliced ranges are enabled also the per-channel
  // table: built on the first call (or when the table has fewer rows than filters), widened
  // in its output columns afterwards.
  void CalibrateMinMax(const TensorStorage<float>* input, const TensorStorage<float>* weights,
                       const TensorStorage<float>* output);

  // The number of four-float groups in the float data of proto.sliced_ranges, and a pointer
  // to those values; fatal when the proto has no sliced_ranges.
  static int SlicedRangeCount(const OperatorProto& proto);
  static const float* SlicedRangeValues(const OperatorProto& proto);

  // The eight-bit code of 0.0 for an input range, which pads the eight-bit patches: the low
  // eight bits of -round((min * 256) / ((max - min) * 1.0039216)).
  static uint8_t FillByte(float input_min, float input_max);

 private:
  struct Geometry {
    int n, h, w, d;  // input
    int m, kh, kw;   // filters
    int oh, ow;      // output
    int pad_h, pad_w, stride;
  };

  void ComputeReference(const std::vector<GenericTensor*>& in, std::vector<GenericTensor*>* out);
  Geometry PrepareGeometry(const TensorStorage<float>& input, const TensorStorage<float>& filters);
  void PrepareEightBit(const TensorStorage<float>& input, const TensorStorage<float>& filters,
                       const Geometry& g);
  GemmOperand MakeA(int rows, int64_t cols, float* data, uint8_t* quantized, bool eight_bit) const;
  GemmOperand MakeB(const Geometry& g, int rows, float* data, bool eight_bit) const;
  GemmOperand MakeC(const Geometry& g, float* data, bool eight_bit) const;
  void PatchProduct(const TensorStorage<float>& input, const TensorStorage<float>& filters,
                    TensorStorage<float>* output, const Geometry& g, bool eight_bit);
  template <typename T>
  void GatherPatch(const T* input, const Geometry& g, int b, int oy, int ox, T fill,
                   T* column) const;
  void AddBias(const TensorStorage<float>& bias, TensorStorage<float>* output, int m) const;
  bool PerChannel() const;

  Local2DConnection conn_;
  bool has_min_max_ = false;
  bool has_sliced_ranges_ = false;
  float input_min_ = 0, input_max_ = 0;
  float weights_min_ = 0, weights_max_ = 0;
  std::vector<float> weights_channel_min_, weights_channel_max_;
  float output_min_ = 0, output_max_ = 0;
  std::vector<float> output_channel_min_, output_channel_max_;
  bool sliced_ranges_enabled_ = false;
  TensorStorage<float> sliced_ranges_;
  std::vector<uint8_t> quantized_weights_;
  std::vector<uint8_t> quantized_input_;
  std::vector<uint8_t> quantized_output_;
  std::vector<uint8_t> quantized_patches_;
  std::vector<float> patches_;
};

TensorOp* CreateGemmOp(const OperatorProto& proto);
TensorOp* CreateConvOp(const OperatorProto& proto);

}  // namespace tarvex
}  // namespace okalune

#endif  // LEARNING_TARVEX_GEMM_AND_CONV_DEFAULT_H_
