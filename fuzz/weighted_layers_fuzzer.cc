// The batch normalisation, depthwise convolution, locally connected and LSTM layers built
// through the registry from fuzzed parameter-extension bytes and small fuzzed shapes, with
// fuzzed values (NaN and infinities included), and run once (the LSTM twice, its state carried
// over): no read or write outside the tensors, no undefined behaviour. Inputs that one of the
// layers' documented fatal checks would refuse are skipped, so a crash is always a finding.
//
// Input: byte 0 picks the layer, bytes 1-8 the shapes, bytes 9-10 the length of the extension
// bytes that follow; the rest seeds the tensor values.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/tarvex_fuzz_support.h"
#include "learning/tarvex/registry.h"
#include "learning/tarvex/tarvex.pb.h"
#include "learning/tarvex/tarvex_util.h"
#include "learning/tarvex/tensor.h"
#include "learning/tarvex/tensor_op.h"
#include "learning/tarvex/tensor_storage.h"

namespace {

using lumenta_fuzz::Values;
using okalune::tarvex::BatchNormalizationParam;
using okalune::tarvex::CreateTensorOp;
using okalune::tarvex::DepthwiseConvParam;
using okalune::tarvex::GenericTensor;
using okalune::tarvex::GetOutputSizeAndPadding;
using okalune::tarvex::Local2DConnection;
using okalune::tarvex::LSTMParam;
using okalune::tarvex::OperatorProto;
using okalune::tarvex::TensorOp;
using okalune::tarvex::TensorStorage;

std::unique_ptr<GenericTensor> Tensor(int b, int h, int w, int d, Values* values) {
  auto storage = std::make_unique<TensorStorage<float>>(b, h, w, d);
  for (int i = 0; i < storage->count(); ++i) storage->data()[i] = values->Next();
  return std::make_unique<GenericTensor>(std::move(storage));
}

// What NormalizeConnection would refuse: a ksize with kheight or kwidth, not both equal to it.
bool ConnectionConsistent(const Local2DConnection& conn) {
  if (!conn.has_ksize() || (!conn.has_kheight() && !conn.has_kwidth())) return true;
  return conn.has_kheight() && conn.has_kwidth() && conn.kheight() == conn.ksize() &&
         conn.kwidth() == conn.ksize();
}

// The geometry of a window over an input, when the layer would accept it: a positive stride
// within the window range, a small explicit pad, and no negative output size.
bool Geometry(const Local2DConnection& conn, int height, int width, int* out_height,
              int* out_width) {
  if (conn.stride() <= 0 || conn.stride() > okalune::tarvex::kMaxWindowGeometry ||
      conn.pad() < -64 || conn.pad() > 64) {
    return false;
  }
  int pad_height = 0, pad_width = 0;
  *out_height = *out_width = 0;
  GetOutputSizeAndPadding(height, width, conn, out_height, out_width, &pad_height, &pad_width);
  return *out_height >= 0 && *out_width >= 0;
}

void Run(const OperatorProto& proto, std::vector<std::unique_ptr<GenericTensor>>* in,
         std::vector<GenericTensor*> out, int runs = 1) {
  std::vector<GenericTensor*> inputs;
  for (const auto& t : *in) inputs.push_back(t.get());
  std::unique_ptr<TensorOp> op(CreateTensorOp(proto));
  for (int i = 0; i < runs; ++i) op->Compute(inputs, &out);
  op->EstimateCost(inputs, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 11) return 0;
  const int layer = data[0] % 4;
  const uint8_t* shape = data + 1;  // eight bytes
  const size_t ext_size = std::min<size_t>((data[9] | data[10] << 8), size - 11);
  const std::string ext(reinterpret_cast<const char*>(data + 11), ext_size);
  Values values(data + 11 + ext_size, size - 11 - ext_size);  // the input's tail
  auto dim = [&](int i, int max) { return shape[i] % (max + 1); };

  OperatorProto proto;
  std::vector<std::unique_ptr<GenericTensor>> in;
  GenericTensor output;
  switch (layer) {
    case 0: {  // BatchNormalization
      proto.set_type("BatchNormalization");
      if (!proto.MutableExtension(BatchNormalizationParam::ext)->ParseFromString(ext)) return 0;
      const int b = dim(0, 3), h = dim(1, 5), w = dim(2, 5), d = dim(3, 12);
      const int length =
          proto.GetExtension(BatchNormalizationParam::ext).per_depth() ? d : h * w * d;
      in.push_back(Tensor(b, h, w, d, &values));
      for (int k = 0; k < 3; ++k) in.push_back(Tensor(1, 1, 1, length, &values));
      Run(proto, &in, {&output});
      break;
    }
    case 1: {  // DepthwiseConv
      proto.set_type("DepthwiseConv");
      Local2DConnection conn;
      if (!conn.ParseFromString(ext) || !ConnectionConsistent(conn)) return 0;
      if (ext_size > 0) *proto.MutableExtension(Local2DConnection::ext) = conn;
      const int multiplier = 1 + dim(4, 9);
      if (multiplier != 1) {
        proto.MutableExtension(DepthwiseConvParam::ext)->set_depth_multiplier(multiplier);
      }
      const int b = 1 + dim(0, 1), h = dim(1, 9), w = dim(2, 9), d = dim(3, 10);
      const int kh = 1 + dim(5, 6), kw = 1 + dim(6, 6);
      conn.set_kheight(kh);
      conn.set_kwidth(kw);
      int out_height, out_width;
      if (!Geometry(conn, h, w, &out_height, &out_width)) return 0;
      in.push_back(Tensor(b, h, w, d, &values));
      in.push_back(Tensor(1, kh, kw, d * multiplier, &values));
      if (shape[7] % 3 == 1) in.push_back(Tensor(1, 1, 1, 1, &values));
      if (shape[7] % 3 == 2) in.push_back(Tensor(1, 1, 1, d * multiplier + shape[7] % 5, &values));
      Run(proto, &in, {&output});
      break;
    }
    case 2: {  // LocallyConnected
      proto.set_type("LocallyConnected");
      Local2DConnection conn;
      if (!conn.ParseFromString(ext) || !ConnectionConsistent(conn)) return 0;
      *proto.MutableExtension(Local2DConnection::ext) = conn;
      const int b = 1 + dim(0, 1), h = dim(1, 7), w = dim(2, 7), d = 1 + dim(3, 9);
      const int kh = 1 + dim(5, 4), kw = 1 + dim(6, 4);
      if (conn.stride() > kh || conn.stride() > kw) return 0;
      conn.set_kheight(kh);
      conn.set_kwidth(kw);
      int out_height, out_width;
      if (!Geometry(conn, h, w, &out_height, &out_width)) return 0;
      const int filters = out_height * out_width * (1 + dim(4, 3)) + dim(7, 2);
      in.push_back(Tensor(b, h, w, d, &values));
      in.push_back(Tensor(filters, kh, kw, d, &values));
      in.push_back(Tensor(1, 1, 1, filters, &values));
      Run(proto, &in, {&output});
      break;
    }
    case 3: {  // LSTM
      proto.set_type("LSTM");
      if (ext_size > 0) {
        if (!proto.MutableExtension(LSTMParam::ext)->ParseFromString(ext)) return 0;
        if (!(proto.GetExtension(LSTMParam::ext).clip_lstm_c() > 0)) return 0;
      }
      const int b = 1 + dim(0, 2), f = dim(1, 10), n = dim(2, 10), p = dim(3, 6);
      const int hidden = p > 0 ? p : n;
      in.resize(p > 0 ? 20 : 18);
      in[0] = Tensor(b, 1, 1, f, &values);
      for (int first : {3, 7, 11, 14}) {
        in[first] = Tensor(n, 1, 1, f, &values);
        in[first + 1] = Tensor(1, 1, 1, n + dim(4, 2), &values);
        in[first + 2] = Tensor(n, 1, 1, hidden, &values);
      }
      for (int peephole : {6, 10, 17}) in[peephole] = Tensor(1, 1, 1, n, &values);
      if (p > 0) {
        in[18] = Tensor(p, 1, 1, n, &values);
        in[19] = Tensor(1, 1, 1, p, &values);
      }
      for (int unread : {1, 2}) in[unread] = std::make_unique<GenericTensor>();
      GenericTensor h, c;
      h.set_tensor(Tensor(b, 1, 1, hidden, &values)->Get<float>()->Clone());
      c.set_tensor(Tensor(b, 1, 1, n, &values)->Get<float>()->Clone());
      Run(proto, &in, {&h, &c}, 2);
      break;
    }
  }
  return 0;
}
