// The "Gemm" and "Conv" operators on random small shapes, window parameters, value ranges
// (degenerate and non-finite ones included) and per-channel range tables, in every compute mode
// and with the reference kernels: no read or write outside a buffer and no undefined
// arithmetic. Configurations the operators refuse with a fatal check (sizes that do not match,
// a pad as large as the window, eight-bit runs without ranges) are not generated; ranges come
// from the input or from a calibration run.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "learning/tarvex/compute_mode.h"
#include "learning/tarvex/gemm_and_conv_default.h"
#include "learning/tarvex/registry.h"
#include "learning/tarvex/tarvex_util.h"

namespace {

using namespace okalune::tarvex;

std::unique_ptr<GenericTensor> Tensor(FuzzedDataProvider* fdp, int b, int h, int w, int d) {
  auto storage = std::make_unique<TensorStorage<float>>(b, h, w, d);
  for (int i = 0; i < storage->count(); ++i) {
    storage->data()[i] = fdp->ConsumeFloatingPointInRange<float>(-4.0f, 4.0f);
  }
  return std::make_unique<GenericTensor>(std::move(storage));
}

float RangeValue(FuzzedDataProvider* fdp) {
  switch (fdp->ConsumeIntegralInRange(0, 7)) {
    case 0:
      return fdp->ConsumeFloatingPoint<float>();  // anything, inf and NaN included
    case 1:
      return 0.0f;
    default:
      return fdp->ConsumeFloatingPointInRange<float>(-8.0f, 8.0f);
  }
}

void AddRanges(FuzzedDataProvider* fdp, OperatorProto* proto) {
  for (int i = 0; i < 2; ++i) proto->add_input_mins(RangeValue(fdp));
  for (int i = 0; i < 2; ++i) proto->add_input_maxs(RangeValue(fdp));
  proto->add_output_mins(RangeValue(fdp));
  proto->add_output_maxs(RangeValue(fdp));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  const bool conv = fdp.ConsumeBool();
  const int mode = fdp.ConsumeIntegralInRange(0, 7);
  const bool reference = fdp.ConsumeBool();
  const bool with_ranges = fdp.ConsumeBool();
  const bool calibrate = fdp.ConsumeBool();
  g_num_threads_override.store(fdp.ConsumeIntegralInRange(1, 2));
  OperatorProto proto;
  proto.set_type(conv ? "Conv" : "Gemm");
  if (with_ranges) AddRanges(&fdp, &proto);

  std::unique_ptr<GenericTensor> input, weights, bias;
  const int n = fdp.ConsumeIntegralInRange(0, 3);
  const int h = fdp.ConsumeIntegralInRange(1, 6), w = fdp.ConsumeIntegralInRange(1, 6);
  const int d = fdp.ConsumeIntegralInRange(1, 4), m = fdp.ConsumeIntegralInRange(1, 5);
  if (conv) {
    const int kh = fdp.ConsumeIntegralInRange(1, 4), kw = fdp.ConsumeIntegralInRange(1, 4);
    Local2DConnection* c = proto.MutableExtension(Local2DConnection::ext);
    c->set_stride(fdp.ConsumeIntegralInRange(1, 4));
    c->set_padding(static_cast<Local2DConnection::Padding>(fdp.ConsumeIntegralInRange(1, 3)));
    c->set_pad(fdp.ConsumeIntegralInRange(-2, std::min(kh, kw) - 1));
    Local2DConnection geometry = *c;
    geometry.set_kheight(kh);
    geometry.set_kwidth(kw);
    int oh = 0, ow = 0, ph = 0, pw = 0;
    GetOutputSizeAndPadding(h, w, geometry, &oh, &ow, &ph, &pw);
    if (oh < 0 || ow < 0) return 0;  // refused by the output's reshape
    if (reference && (kh > 1 || kw > 1) && (c->stride() > kh || c->stride() > kw)) return 0;
    if (with_ranges && fdp.ConsumeBool()) {
      TensorProto* table = proto.mutable_sliced_ranges();
      const int channels = fdp.ConsumeIntegralInRange(m, m + 2);
      table->set_batch(channels), table->set_height(1), table->set_width(1), table->set_depth(4);
      for (int i = 0; i < 4 * channels; ++i) table->add_data(RangeValue(&fdp));
    }
    input = Tensor(&fdp, n, h, w, d);
    weights = Tensor(&fdp, m, kh, kw, d);
    if (fdp.ConsumeBool()) bias = Tensor(&fdp, 1, 1, 1, fdp.ConsumeBool() ? 1 : m);
  } else {
    if (fdp.ConsumeBool()) {
      proto.MutableExtension(OutputShapeParam::ext)->set_height(1);
      proto.MutableExtension(OutputShapeParam::ext)->set_width(1);
      proto.MutableExtension(OutputShapeParam::ext)->set_depth(m);
    }
    if (fdp.ConsumeBool()) proto.MutableExtension(GemmParam::ext)->set_reorder_input(true);
    input = Tensor(&fdp, n, h, w, d);
    weights = Tensor(&fdp, m, h, w, d);
    if (fdp.ConsumeBool()) bias = Tensor(&fdp, 1, 1, 1, m);
  }
  std::vector<GenericTensor*> in = {input.get(), weights.get()};
  if (bias != nullptr) in.push_back(bias.get());
  GenericTensor output;
  std::vector<GenericTensor*> out = {&output};

  std::unique_ptr<TensorOp> op(CreateTensorOp(proto));
  if (calibrate) {
    g_calibrating_min_max.store(true);
    if (conv) op->EnableSlicedRanges(true);
    op->Compute(in, &out);
    op->EnableSlicedRanges(false);
    g_calibrating_min_max.store(false);
  }
  std::vector<float> a, b, c, e;
  const bool eight_bit = mode == kComputeEightBit || mode == kComputeEightBitReduced;
  if (eight_bit && (reference || !op->GetMinMax(&a, &b, &c, &e))) return 0;  // refused
  g_compute_mode.store(mode);
  g_use_reference_kernels.store(reference);
  op->Compute(in, &out);
  op->Compute(in, &out);  // again, with the buffers of the first run
  g_compute_mode.store(kComputeFloat);
  g_use_reference_kernels.store(false);
  TensorStorage<float> table;
  op->GetSlicedRanges(&table);
  return 0;
}
