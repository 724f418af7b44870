// Tensor messages through TensorStorage<float>::FromProto: a message the storage accepts
// (by the plain rules of the fuzz support) decodes to the reference values in all three
// encodings and survives a ToProto round trip; any other message ends the process through a
// fatal check, never a memory error.

#include <math.h>
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <cstring>

#include "fuzz/tarvex_fuzz_support.h"
#include "learning/tarvex/tensor_storage.h"

namespace {

using okalune::tarvex::TensorProto;
using okalune::tarvex::TensorStorage;

uint32_t Bits(float f) {
  uint32_t b;
  memcpy(&b, &f, 4);
  return b;
}

// binary16 to binary32 written from the format's definition.
uint32_t ReferenceHalf(uint16_t h) {
  const bool negative = (h & 0x8000) != 0;
  const int e = (h >> 10) & 0x1f;
  const int m = h & 0x3ff;
  if (e == 0x1f) {
    return (negative ? 0x80000000u : 0) | 0x7f800000u | (static_cast<uint32_t>(m) << 13);
  }
  const double magnitude = e == 0 ? ldexp(m, -24) : ldexp(1024 + m, e - 25);
  return Bits(static_cast<float>(negative ? -magnitude : magnitude));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TensorProto proto;
  if (!proto.ParseFromArray(data, static_cast<int>(size))) return 0;
  if (!lumenta_fuzz::FloatFromProtoAccepts(proto)) {
    if (lumenta_fuzz::ShouldCheckRefusal(data, size, 8)) {
      lumenta_fuzz::ExpectFatal([&] {
        TensorStorage<float> t;
        t.FromProto(proto);
      });
    }
    return 0;
  }
  TensorStorage<float> t;
  t.set_scale(0.5f);
  t.FromProto(proto);
  if (t.batch() != proto.batch() || t.height() != proto.height() || t.width() != proto.width() ||
      t.depth() != proto.depth()) {
    abort();
  }
  const std::string& bytes = proto.compressed_data();
  for (int i = 0; i < t.count(); ++i) {
    uint32_t want = 0;
    switch (proto.compress_mode()) {
      case TensorProto::UNCOMPRESSED:
        want = Bits(proto.data(i));
        break;
      case TensorProto::INT8:
        want = Bits(static_cast<float>(static_cast<int8_t>(bytes[i])) * proto.scale());
        break;
      case TensorProto::FLOAT16:
        want = ReferenceHalf(static_cast<uint16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                                   static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
        break;
    }
    if (Bits(t.data()[i]) != want) abort();
  }
  if (t.scale() != (proto.compress_mode() == TensorProto::INT8 ? 0.5f : 1.0f)) abort();

  TensorProto written;
  t.ToProto(&written);
  TensorStorage<float> again;
  again.FromProto(written);
  if (again.count() != t.count() ||
      (t.count() > 0 && memcmp(again.data(), t.data(), 4 * static_cast<size_t>(t.count())) != 0)) {
    abort();
  }
  return 0;
}
