/*
 * Checks tensor shapes against the 32-bit size limit, converts between half- and single-precision
 * bits, and fills or writes TensorProto messages for float, uint8_t and Half storages. Each
 * FromProto first reshapes to the message's shape, which checks the dimensions and sizes the
 * buffer to the element count, then fills that buffer according to the compress mode. A FLOAT16
 * message, and for Half an uncompressed one, may carry more values than the shape needs; the
 * buffer then grows to hold them all, so capacity can exceed count. Each ToProto clears the
 * message before writing the shape and one encoding.
 */
#include "learning/tarvex/tensor_storage.h"

#include <math.h>

#include <string>

namespace okalune {
namespace tarvex {
namespace internal {

// Example: 65536x65536x65536x65536 floats reach 2^34 bytes by the second dimension, past the
// limit, so the check fails; 1x2x3x1 floats give 24 bytes and a count of 6.
int CheckedCount(int batch, int height, int width, int depth, size_t element_size) {
  CHECK(batch >= 0);
  CHECK(height >= 0);
  CHECK(width >= 0);
  CHECK(depth >= 0);
  // Multiplied step by step so that no partial product can overflow: once a partial
  // product of non-zero dimensions passes the limit, the whole does.
  int64_t bytes = static_cast<int64_t>(element_size);
  bool too_large = false;
  for (int dim : {batch, height, width, depth}) {
    // A zero dimension returns 0 even after an earlier overflow, so
    // 2147483647x2147483647x2147483647x0 is a valid empty shape.
    if (dim == 0) return 0;
    if (!too_large) {
      // While bytes is within kMaxTensorBytes, multiplying by an int below 2^31 stays below 2^62,
      // so the int64_t cannot wrap.
      bytes *= dim;
      too_large = bytes > kMaxTensorBytes;
    }
  }
  CHECK(!too_large) << "A tensor of shape " << batch << "x" << height << "x" << width << "x"
                    << depth << " with " << element_size << "-byte elements would hold more than "
                    << kMaxTensorBytes << " bytes.";
  return static_cast<int>(bytes / static_cast<int64_t>(element_size));
}

// For 4-byte floats the limit is 0x7fffffff / 4 = 536870911 elements.
void CheckResizeCount(int64_t count, size_t element_size) {
  CHECK(count >= 0) << "A tensor cannot hold " << count << " elements.";
  CHECK(count <= kMaxTensorBytes / static_cast<int64_t>(element_size))
      << "A tensor of " << count << " elements of " << element_size
      << " bytes would hold more than " << kMaxTensorBytes << " bytes.";
}

}  // namespace internal

namespace {

// memcpy reinterprets the bits without breaking the aliasing rules.
uint32_t FloatBits(float f) {
  uint32_t bits;
  memcpy(&bits, &f, sizeof(bits));
  return bits;
}

float BitsToFloat(uint32_t bits) {
  float f;
  memcpy(&f, &bits, sizeof(f));
  return f;
}

// compressed_data with a signed size, so that it compares with count() as it reads.
class ByteField {
 public:
  // Holds a reference, not a copy, so the proto's string must outlive it; every use stays within
  // one block.
  explicit ByteField(const std::string& bytes) : bytes_(bytes) {}
  int64_t size() const { return static_cast<int64_t>(bytes_.size()); }
  const unsigned char* data() const {
    return reinterpret_cast<const unsigned char*>(bytes_.data());
  }

 private:
  const std::string& bytes_;
};

}  // namespace

float HalfToFloat(uint16_t half) {
  // Bit 15 of the half moves to bit 31 of the float.
  const uint32_t sign = static_cast<uint32_t>(half & 0x8000) << 16;
  const uint32_t exponent = (half >> 10) & 0x1f;
  const uint32_t mantissa = half & 0x3ff;
  if (exponent == 0) {
    // Zero or subnormal: mantissa * 2^-24, exact in single precision.
    const float magnitude = ldexpf(static_cast<float>(mantissa), -24);
    return BitsToFloat(sign | FloatBits(magnitude));
  }
  // An all-ones exponent is infinity when the mantissa is zero, otherwise NaN, whose payload moves
  // to the top of the float's mantissa.
  if (exponent == 0x1f) return BitsToFloat(sign | 0x7f800000u | (mantissa << 13));
  // Rebias from 15 to 127 (112 = 127 - 15): 0x3c00 has exponent 15, giving 127 << 23, which is
  // 1.0f.
  return BitsToFloat(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

uint16_t FloatToHalf(float value) {
  const uint32_t bits = FloatBits(value);
  const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000);
  const uint32_t magnitude = bits & 0x7fffffff;
  if (magnitude > 0x7f800000u) {
    // NaN: the top ten payload bits; zero bits there leave an infinity.
    return static_cast<uint16_t>(sign | 0x7c00 | ((magnitude >> 13) & 0x3ff));
  }
  // 1.0f gives 127 - 127 + 15 = 15, hence 0x3c00.
  const int exponent = static_cast<int>(magnitude >> 23) - 127 + 15;
  if (exponent >= 31) return sign | 0x7c00;  // beyond the half range, or infinity
  if (exponent <= 0) {
    if (exponent < -10) return sign;  // below half the smallest subnormal
    // Subnormal: the mantissa with its implicit bit, shifted into place; the last bit
    // shifted out decides the rounding (ties away from zero).
    const uint32_t mantissa = (magnitude & 0x7fffff) | 0x800000;
    // Example: 2^-15 gives exponent 0 and shift 14, so 0x800000 >> 14 = 0x200, the subnormal 512 x
    // 2^-24, and the rounding bit is 0.
    const int shift = 14 - exponent;
    return static_cast<uint16_t>(sign | ((mantissa >> shift) + ((mantissa >> (shift - 1)) & 1)));
  }
  // Normal. A carry out of the mantissa moves into the exponent, and from the largest finite
  // value into infinity, as rounding should.
  const uint32_t rounded = ((static_cast<uint32_t>(exponent) << 10) | ((magnitude >> 13) & 0x3ff)) +
                           ((magnitude >> 12) & 1);
  return static_cast<uint16_t>(sign | rounded);
}

// ---- float

template <>
void TensorStorage<float>::FromProto(const TensorProto& tensor_proto) {
  // Every branch below overwrites at least the first count() elements.
  Reshape(tensor_proto.batch(), tensor_proto.height(), tensor_proto.width(), tensor_proto.depth(),
          false);
  switch (tensor_proto.compress_mode()) {
    case TensorProto::UNCOMPRESSED: {
      CHECK(tensor_proto.data_size() == count());
      if (count() > 0) {
        memcpy(data_, tensor_proto.data().data(), static_cast<size_t>(count()) * sizeof(float));
      }
      scale_ = 1.0f;
      break;
    }
    case TensorProto::INT8: {
      // Elements come out dequantised: byte 0xfe with scale 0.5 gives -2 * 0.5 = -1.
      const ByteField compressed_data(tensor_proto.compressed_data());
      CHECK(compressed_data.size() == count());
      const float scale = tensor_proto.scale();
      const unsigned char* bytes = compressed_data.data();
      for (int i = 0; i < count(); ++i) data_[i] = static_cast<int8_t>(bytes[i]) * scale;
      break;
    }
    case TensorProto::FLOAT16: {
      const ByteField compressed_data(tensor_proto.compressed_data());
      // Two bytes per value; an odd last byte is ignored.
      const int64_t num_elements = compressed_data.size() / 2;
      CHECK(num_elements >= count());
      internal::CheckResizeCount(num_elements, sizeof(data_[0]));
      // May grow the buffer past count() so that every value in the message is kept.
      Resize(static_cast<int>(num_elements), false);
      const unsigned char* bytes = compressed_data.data();
      for (int64_t i = 0; i < num_elements; ++i) {
        // Little-endian: the first byte of each pair is the low half.
        data_[i] = HalfToFloat(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
      }
      scale_ = 1.0f;
      break;
    }
  }
}

// Writes only the first count() elements, uncompressed, whatever the capacity.
template <>
void TensorStorage<float>::ToProto(TensorProto* proto) const {
  proto->Clear();
  proto->set_batch(batch_);
  proto->set_height(height_);
  proto->set_width(width_);
  proto->set_depth(depth_);
  proto->mutable_data()->Reserve(count());
  proto->mutable_data()->Add(data_, data_ + count());
}

// ---- unsigned 8-bit codes

template <>
void TensorStorage<uint8_t>::FromProto(const TensorProto& tensor_proto) {
  Reshape(tensor_proto.batch(), tensor_proto.height(), tensor_proto.width(), tensor_proto.depth(),
          false);
  CHECK(tensor_proto.compress_mode() == TensorProto::INT8);
  const ByteField compressed_data(tensor_proto.compressed_data());
  CHECK(compressed_data.size() == count());
  // The codes are copied unchanged, with the scale kept beside them rather than applied.
  scale_ = tensor_proto.scale();
  if (count() > 0) memcpy(data_, compressed_data.data(), static_cast<size_t>(count()));
}

// Written in the one form FromProto reads back: INT8 codes with their scale.
template <>
void TensorStorage<uint8_t>::ToProto(TensorProto* proto) const {
  proto->Clear();
  proto->set_batch(batch_);
  proto->set_height(height_);
  proto->set_width(width_);
  proto->set_depth(depth_);
  proto->set_compress_mode(TensorProto::INT8);
  proto->set_scale(scale_);
  proto->set_compressed_data(reinterpret_cast<const char*>(data_), static_cast<size_t>(count()));
}

// ---- half precision

template <>
void TensorStorage<Half>::FromProto(const TensorProto& tensor_proto) {
  Reshape(tensor_proto.batch(), tensor_proto.height(), tensor_proto.width(), tensor_proto.depth(),
          false);
  switch (tensor_proto.compress_mode()) {
    case TensorProto::UNCOMPRESSED: {
      // Every float in the message is kept, even beyond count(), and each is rounded to half.
      CHECK(tensor_proto.data_size() >= count());
      Resize(tensor_proto.data_size(), false);
      for (int i = 0; i < tensor_proto.data_size(); ++i) {
        data_[i].bits = FloatToHalf(tensor_proto.data(i));
      }
      break;
    }
    case TensorProto::INT8: {
      const ByteField compressed_data(tensor_proto.compressed_data());
      CHECK(compressed_data.size() == count());
      const float scale = tensor_proto.scale();
      const unsigned char* bytes = compressed_data.data();
      for (int i = 0; i < count(); ++i) {
        data_[i].bits = FloatToHalf(static_cast<int8_t>(bytes[i]) * scale);
      }
      break;
    }
    case TensorProto::FLOAT16: {
      const ByteField compressed_data(tensor_proto.compressed_data());
      const int64_t num_elements = compressed_data.size() / 2;
      CHECK(num_elements >= count());
      internal::CheckResizeCount(num_elements, sizeof(data_[0]));
      Resize(static_cast<int>(num_elements), false);
      const unsigned char* bytes = compressed_data.data();
      for (int64_t i = 0; i < num_elements; ++i) {
        // The stored bits are taken unchanged, with no rounding.
        data_[i].bits = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
      }
      break;
    }
  }
  // INT8 values were already multiplied by their scale, so every mode leaves 1.0.
  scale_ = 1.0f;
}

template <>
void TensorStorage<Half>::ToProto(TensorProto* proto) const {
  proto->Clear();
  proto->set_batch(batch_);
  proto->set_height(height_);
  proto->set_width(width_);
  proto->set_depth(depth_);
  // Pairs of bytes, low byte first, as FromProto reads them back.
  proto->set_compress_mode(TensorProto::FLOAT16);
  std::string* bytes = proto->mutable_compressed_data();
  bytes->resize(2 * static_cast<size_t>(count()));
  // Only count() elements are written, so extra capacity from a larger FromProto is not kept.
  for (int i = 0; i < count(); ++i) {
    (*bytes)[2 * i] = static_cast<char>(data_[i].bits & 0xff);
    (*bytes)[2 * i + 1] = static_cast<char>(data_[i].bits >> 8);
  }
}

}  // namespace tarvex
}  // namespace okalune
