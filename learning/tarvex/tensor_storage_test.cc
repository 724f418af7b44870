// Tensors: shapes and views, resizing with and without ownership, the three TensorProto
// encodings (half floats checked against Python for all 65,536 values), copies and clones,
// and the GenericTensor accessors.

#include "learning/tarvex/tensor_storage.h"

#include <math.h>
#include <string.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "learning/tarvex/tensor.h"
#include "learning/tarvex/test_kit.h"
#include "util/testing/python_oracle.h"

namespace okalune {
namespace tarvex {
namespace {

// Escapes each regex metacharacter with a backslash so EXPECT_DEATH matches the message literally;
// for example "data_size() == count()" becomes "data_size\(\) == count\(\)", since bare
// parentheses would form empty groups and each dot would match any character.
std::string Literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (strchr("\\^$.|?*+()[]{}", c) != nullptr) out += '\\';
    out += c;
  }
  return out;
}

// Reads the first n elements whatever count() is, so a test can also see elements held beyond the
// count but within capacity, as the FLOAT16 case does with three values for a count of two.
std::vector<float> Values(const TensorStorage<float>& t, int n) {
  return std::vector<float>(t.data(), t.data() + n);
}

// Copies the float's bit pattern so comparisons tell -0 from 0 and one NaN payload from another,
// which float equality cannot.
uint32_t Bits(float f) {
  uint32_t b;
  memcpy(&b, &f, 4);
  return b;
}

TEST(TensorStorage, ViewsFollowTheElementOrder) {
  TensorStorage<float> t(2, 3, 4, 5);
  ASSERT_EQ(t.count(), 120);
  // Filling element i with i makes every view read back its own flat index.
  for (int i = 0; i < 120; ++i) t.data()[i] = static_cast<float>(i);
  // Element (1, 2, 3, 4) is the last one.
  EXPECT_EQ(t.AsDepthMatrix()(4, (1 * 3 + 2) * 4 + 3), 119.0f);
  // Both matrix views index column-major over the flat buffer: the depth matrix is 5 x 24 and (4,
  // 23) is element 23 * 5 + 4 = 119; the sample matrix is 60 x 2, one column per batch item, and
  // (59, 1) is element 1 * 60 + 59 = 119.
  EXPECT_EQ(t.AsSampleMatrix()(59, 1), 119.0f);
  EXPECT_EQ(t.AsVector()(119), 119.0f);
  EXPECT_EQ(t.AsSampleMatrix().data(), t.data());  // views alias, never copy
}

TEST(TensorStorage, ResizeKeepsOrZeroesOrReleases) {
  TensorStorage<float> t(1, 1, 1, 4);
  for (int i = 0; i < 4; ++i) t.data()[i] = i + 1.0f;

  const float* before = t.data();
  t.Reshape(2, 2, 1, 1, false);  // same count: same buffer, same values
  EXPECT_EQ(t.data(), before);
  EXPECT_EQ(Values(t, 4), (std::vector<float>{1, 2, 3, 4}));

  t.Reshape(1, 1, 1, 6, false);  // growing zeroes the new elements
  EXPECT_EQ(Values(t, 6), (std::vector<float>{1, 2, 3, 4, 0, 0}));
  t.Reshape(1, 1, 1, 4, false);  // shrinking keeps the first ones
  EXPECT_EQ(Values(t, 4), (std::vector<float>{1, 2, 3, 4}));
  // Shrinking from six to four leaves a capacity of four, so the buffer follows the new count
  // rather than staying at six.
  EXPECT_EQ(t.capacity(), 4);

  // A shape with no elements releases the buffer entirely, leaving a null data pointer.
  t.Reshape(0, 0, 0, 0, false);
  EXPECT_EQ(t.data(), nullptr);
  EXPECT_EQ(t.capacity(), 0);
  size_t in_use, pooled;
  // Only the in-use count is checked: after the release no storage holds a pool buffer, while the
  // pooled count is left unchecked.
  TensorBufferPool::GetStats(&in_use, &pooled);
  EXPECT_EQ(in_use, 0u);
}

TEST(TensorStorageDeathTest, BadShapesAreFatal) {
  // The first product is 65536 * 65536 = 2^32, which needs 33 bits; the last would overflow even a
  // 64-bit product, and its message must still print the dimensions as given.
  struct {
    int b, h, w, d;
    std::string message;
  } cases[] = {
      {-1, 1, 1, 1, "Check failed: batch >= 0 "},
      {1, -1, 1, 1, "Check failed: height >= 0 "},
      {1, 1, -1, 1, "Check failed: width >= 0 "},
      {1, 1, 1, -1, "Check failed: depth >= 0 "},
      {-1, 1, 1, -1, "Check failed: batch >= 0 "},
      // Counts that do not fit 32 bits are refused, never wrapped.
      {65536, 65536, 1, 1, "A tensor of shape 65536x65536x1x1"},
      {1, 1, 536870912, 1, "A tensor of shape 1x1x536870912x1"},
      {2147483647, 2147483647, 2147483647, 2147483647, "of shape 2147483647x2147483647x"},
  };
  // Each case runs on a fresh empty storage; the case with batch and depth both negative shows
  // that batch is checked first, and the message is streamed so a failing case names itself.
  for (const auto& c : cases) {
    TensorStorage<float> t;
    EXPECT_DEATH(t.Reshape(c.b, c.h, c.w, c.d, false), Literal(c.message)) << c.message;
  }
}

TEST(TensorStorage, ShapesWithAZeroDimensionHaveNoElementsWhateverTheOthers) {
  // Products of the other dimensions would overflow 64 bits (UBSan checks that they are
  // never formed).
  const int kMax = 2147483647;
  // The zero sits at a different position in each shape, so the result must hold wherever it
  // appears.
  const int shapes[][4] = {{kMax, 0, kMax, kMax}, {kMax, kMax, kMax, 0}, {0, kMax, kMax, kMax}};
  for (const auto& shape : shapes) {
    TensorStorage<float> empty;
    empty.Reshape(shape[0], shape[1], shape[2], shape[3], false);
    EXPECT_EQ(empty.count(), 0);
    EXPECT_EQ(empty.data(), nullptr);
    EXPECT_EQ(empty.AsVector().size(), 0);
    EXPECT_EQ(empty.AsSampleMatrix().size(), 0);
    EXPECT_EQ(empty.AsDepthMatrix().size(), 0);
    // With no elements the depth-major copy must not touch its destination, so a null pointer is
    // accepted.
    empty.CopyDepthMajor(nullptr);
    float value = 1;
    // A non-owning storage over a single float also reports no elements when a dimension is zero.
    TensorStorage<float> view(&value, shape[0], shape[1], shape[2], shape[3]);
    EXPECT_EQ(view.count(), 0);
  }
}

TEST(TensorStorageDeathTest, NonOwningStoragesCannotBeResized) {
  float values[6] = {1, 2, 3, 4, 5, 6};
  TensorStorage<float> view(values, 1, 1, 2, 3);
  EXPECT_EQ(view.data(), values);
  EXPECT_FALSE(view.owns_data());
  // Any resize to a nonzero count dies for a view, even when, as here, the count stays at six.
  EXPECT_DEATH(view.Reshape(1, 1, 1, 6, false), "Non-owning Tensors can't be resized.");
  view.Reshape(0, 1, 1, 1, false);  // to no elements: nothing to resize
  // The view keeps its pointer after the zero-element reshape, whereas an owning storage drops its
  // buffer to null.
  EXPECT_EQ(view.data(), values);
}

TEST(TensorStorage, FromProtoDecodesEachEncoding) {
  TensorProto plain;
  plain.set_batch(1), plain.set_height(1), plain.set_width(1), plain.set_depth(3);
  plain.add_data(1), plain.add_data(2), plain.add_data(3);
  TensorStorage<float> t;
  t.set_scale(0.25f);
  t.FromProto(plain);
  EXPECT_EQ(Values(t, 3), (std::vector<float>{1, 2, 3}));
  // Plain data resets the scale to 1, discarding the 0.25 set beforehand.
  EXPECT_EQ(t.scale(), 1.0f);

  TensorProto int8;
  int8.set_batch(1), int8.set_height(1), int8.set_width(1), int8.set_depth(3);
  int8.set_compress_mode(TensorProto::INT8);
  int8.set_compressed_data(std::string("\x80\xff\x7f", 3));
  int8.set_scale(0.5f);
  t.set_scale(0.25f);
  t.FromProto(int8);
  // Each byte is a signed int8 times the proto's scale of 0.5: 0x80 is -128 giving -64, 0xff is -1
  // giving -0.5, and 0x7f is 127 giving 63.5.
  EXPECT_EQ(Values(t, 3), (std::vector<float>{-64, -0.5f, 63.5f}));
  EXPECT_EQ(t.scale(), 0.25f);  // the values are already dequantised

  TensorProto half;
  half.set_batch(1), half.set_height(1), half.set_width(1), half.set_depth(2);
  half.set_compress_mode(TensorProto::FLOAT16);
  // Six bytes are three two-byte halves, although the shape holds only two elements.
  half.set_compressed_data(std::string("\x00\x3c\x00\xc0\x00\x7c", 6));
  t.FromProto(half);
  EXPECT_EQ(t.count(), 2);
  EXPECT_EQ(t.capacity(), 3);  // every half value is decoded
  EXPECT_EQ(Values(t, 3), (std::vector<float>{1, -2, std::numeric_limits<float>::infinity()}));
}

TEST(TensorStorageDeathTest, FromProtoRefusesDataThatDoesNotFitTheShape) {
  TensorProto plain;
  plain.set_batch(1), plain.set_height(1), plain.set_width(1), plain.set_depth(3);
  plain.add_data(1), plain.add_data(2);
  TensorProto int8 = plain;
  int8.set_compress_mode(TensorProto::INT8);
  // Two bytes for three elements; INT8 needs exactly one byte per element.
  int8.set_compressed_data("ab");
  TensorProto half = plain;
  half.set_compress_mode(TensorProto::FLOAT16);
  half.set_depth(2);
  half.set_compressed_data("abc");  // one element
  TensorProto negative = plain;
  negative.set_width(-2);
  float values[3];
  TensorStorage<float> view(values, 1, 1, 1, 3);
  TensorStorage<float> t;
  EXPECT_DEATH(t.FromProto(plain), Literal("Check failed: tensor_proto.data_size() == count() "));
  EXPECT_DEATH(t.FromProto(int8), Literal("Check failed: compressed_data.size() == count() "));
  // FLOAT16 needs only at least count() halves, unlike the exact checks for the other two
  // encodings.
  EXPECT_DEATH(t.FromProto(half), Literal("Check failed: num_elements >= count() "));
  EXPECT_DEATH(t.FromProto(negative), Literal("Check failed: width >= 0 "));
  // The view already has three elements and the proto's shape is 1x1x1x3, yet the non-owning check
  // fires before the data size is compared.
  EXPECT_DEATH(view.FromProto(plain), "Non-owning Tensors can't be resized.");
}

TEST(TensorStorage, ToProtoWritesShapeAndPlainValuesOnly) {
  TensorStorage<float> t(1, 2, 1, 1);
  t.data()[0] = 7, t.data()[1] = 8;
  t.set_scale(0.5f);
  TensorProto proto;
  proto.set_name("old");
  proto.set_compress_mode(TensorProto::INT8);
  // ToProto clears the message first: the stale name and compression mode disappear, and the 0.5
  // scale of a float storage is not written.
  t.ToProto(&proto);
  EXPECT_FALSE(proto.has_name());
  EXPECT_FALSE(proto.has_compress_mode());
  EXPECT_FALSE(proto.has_scale());
  EXPECT_EQ(proto.batch(), 1);
  EXPECT_EQ(proto.height(), 2);
  EXPECT_EQ(proto.width(), 1);
  EXPECT_EQ(proto.depth(), 1);
  EXPECT_EQ(std::vector<float>(proto.data().begin(), proto.data().end()),
            (std::vector<float>{7, 8}));
}

TEST(TensorStorage, OtherElementTypesReadWhatTheyWrite) {
  TensorProto codes;
  codes.set_batch(1), codes.set_height(1), codes.set_width(2), codes.set_depth(1);
  codes.set_compress_mode(TensorProto::INT8);
  codes.set_scale(0.125f);
  codes.set_compressed_data(std::string("\x05\xf0", 2));
  TensorStorage<uint8_t> bytes;
  // A uint8_t storage keeps the codes as stored bytes and takes the proto's scale instead of
  // dequantising.
  bytes.FromProto(codes);
  EXPECT_EQ(bytes.scale(), 0.125f);
  EXPECT_EQ(bytes.data()[1], 0xf0);
  TensorProto written;
  bytes.ToProto(&written);
  TensorStorage<uint8_t> again;
  // The written message carries INT8 data and the scale, so reading it back restores both.
  again.FromProto(written);
  EXPECT_EQ(again.scale(), 0.125f);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(again.data()), 2), std::string("\x05\xf0", 2));

  TensorProto floats;
  floats.set_batch(1), floats.set_height(1), floats.set_width(1), floats.set_depth(2);
  floats.add_data(1.5f), floats.add_data(-65504.0f), floats.add_data(1e9f);
  TensorStorage<Half> halves;
  halves.FromProto(floats);
  EXPECT_EQ(halves.capacity(), 3);  // as many as the message holds
  EXPECT_EQ(halves.data()[0].bits, 0x3e00);
  EXPECT_EQ(halves.data()[1].bits, 0xfbff);
  // 1e9 is beyond the largest finite half, 65504, so it encodes as infinity; -65504 is that
  // largest finite value, negated.
  EXPECT_EQ(halves.data()[2].bits, 0x7c00);
  halves.ToProto(&written);
  EXPECT_EQ(written.compress_mode(), TensorProto::FLOAT16);
  // Only count() halves are written, two bytes each in little-endian order, so the third value
  // held in capacity is dropped.
  EXPECT_EQ(written.compressed_data(), std::string("\x00\x3e\xff\xfb", 4));
  TensorStorage<float> decoded;
  decoded.FromProto(written);
  EXPECT_EQ(Values(decoded, 2), (std::vector<float>{1.5f, -65504.0f}));

  TensorProto wrong = floats;
  // A uint8_t storage accepts only INT8 messages, so plain floats are fatal.
  EXPECT_DEATH(TensorStorage<uint8_t>().FromProto(wrong),
               Literal("Check failed: tensor_proto.compress_mode() == TensorProto::INT8 "));
  wrong.set_depth(4);
  // Half storage reading plain data still needs at least count() values, and three values do not
  // cover a depth of four.
  EXPECT_DEATH(TensorStorage<Half>().FromProto(wrong),
               Literal("Check failed: tensor_proto.data_size() >= count() "));
}

// Every binary16 value decodes as Python's struct '<e' does; NaN payloads (which that
// conversion drops) are checked against numpy's, which keeps them.
TEST(HalfFloat, AllValuesDecodeExactly) {
  const std::string expected = lumenta_test::RunPython(R"PY(
import numpy as np
halves = np.arange(65536, dtype=np.uint16)
out = bytearray()
for h in range(65536):
    out += struct.pack('<f', struct.unpack('<e', struct.pack('<H', h))[0])
bits = np.frombuffer(bytes(out), dtype='<u4').copy()
payload = halves.view(np.float16).astype(np.float32).view(np.uint32)
nan = np.isnan(halves.view(np.float16))
# Python's struct keeps the sign of a NaN but not its payload; numpy keeps both.
assert ((bits[nan] & 0x80000000) == (payload[nan] & 0x80000000)).all()
bits[nan] = payload[nan]
sys.stdout.buffer.write(bits.astype('<u4').tobytes())
)PY");
  // Four bytes per half: the float bit pattern Python computed for each of the 65,536 codes, in
  // code order.
  ASSERT_EQ(expected.size(), 4u * 65536);
  int mismatches = 0;
  for (uint32_t h = 0; h < 65536; ++h) {
    uint32_t want;
    memcpy(&want, expected.data() + 4 * h, 4);
    const uint32_t got = Bits(HalfToFloat(static_cast<uint16_t>(h)));
    // Only the first nine mismatches are reported, to keep the output short, but every one is
    // counted.
    if (got != want && ++mismatches < 10) {
      ADD_FAILURE() << std::hex << "half 0x" << h << ": 0x" << got << ", expected 0x" << want;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Away from ties the rounding is the usual nearest one, as numpy's conversion gives; ties go
// away from zero where numpy goes to even.
TEST(HalfFloat, EncodingRoundsToNearestTiesAway) {
  std::mt19937 rng(12);
  std::vector<float> values = {0.0f,
                               -0.0f,
                               1.0f,
                               65504.0f,
                               65519.99f,
                               1e-8f,
                               -3e-8f,
                               6.1e-5f,
                               5.96e-8f,
                               2.9e-8f,
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               1e30f,
                               -1e-30f};
  std::uniform_int_distribution<uint32_t> any_bits;
  // Each draw keeps its sign and mantissa while its exponent field is forced into 100..144,
  // unbiased exponents -27 to 17, which spans from below the smallest half subnormal, 2^-24, to
  // past the largest half, just under 2^16.
  while (values.size() < 20000) {
    uint32_t b = any_bits(rng);
    // Mostly magnitudes near the half range, so that normals and subnormals are both hit.
    b = (b & 0x807fffff) | ((100 + (b >> 23) % 45) << 23);
    float f;
    memcpy(&f, &b, 4);
    values.push_back(f);
  }
  // The floats go to Python on stdin as raw bytes, and its script reads them as little-endian
  // float32.
  const std::string input = test_kit::Bytes(values);
  const std::string expected = lumenta_test::RunPython(R"PY(
import numpy as np
f = np.frombuffer(sys.stdin.buffer.read(), dtype='<f4')
with np.errstate(over='ignore'):
    h = f.astype(np.float16)
sys.stdout.buffer.write(h.view('<u2').tobytes())
)PY",
                                                       input);
  ASSERT_EQ(expected.size(), 2 * values.size());
  int compared = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    // A tie: the float lies exactly halfway between two halves.
    const uint16_t down = FloatToHalf(values[i]);
    const float a = HalfToFloat(down);
    // Neighbours come from stepping the half code by one; at code 0 the step down wraps to 0xffff,
    // a NaN, whose midpoint never equals the input.
    const float b = HalfToFloat(static_cast<uint16_t>(down - 1));
    const float c = HalfToFloat(static_cast<uint16_t>(down + 1));
    const bool tie = (a + b) / 2 == values[i] || (a + c) / 2 == values[i];
    if (tie) continue;
    uint16_t want;
    memcpy(&want, expected.data() + 2 * i, 2);
    EXPECT_EQ(FloatToHalf(values[i]), want) << values[i];
    ++compared;
  }
  // Ties are rare in this sample, so at least 19,000 of the 20,000 values must still be compared.
  EXPECT_GT(compared, 19000);

  struct {
    uint32_t float_bits;
    uint16_t half;
  } ties_and_nans[] = {
      {0x3f801000, 0x3c01},  // 1 + 2^-11: halfway between 1 and 1 + 2^-10, away from zero
      {0xbf803000, 0xbc02},  // -(1 + 3 * 2^-11): away from zero, not to even
      {0x477ff000, 0x7c00},  // 65520: halfway to 65536, beyond the range
      {0x33000000, 0x0001},  // 2^-25: halfway to the smallest subnormal
      {0x32ffffff, 0x0000},  // just below it
      {0x7fc00000, 0x7e00},  // quiet NaN
      {0xffa02000, 0xfd01},  // NaN keeps sign and top payload bits
      {0x7f800001, 0x7c00},  // payload only in the low bits: infinity
  };
  for (const auto& c : ties_and_nans) {
    float f;
    memcpy(&f, &c.float_bits, 4);
    EXPECT_EQ(FloatToHalf(f), c.half) << std::hex << c.float_bits;
  }
}

TEST(TensorStorage, CopiesAndClones) {
  TensorStorage<float> owner(1, 1, 2, 2);
  for (int i = 0; i < 4; ++i) owner.data()[i] = i * 1.5f;
  owner.set_scale(0.25f);

  std::unique_ptr<TensorStorageBase> base = owner.Clone();
  auto* clone = static_cast<TensorStorage<float>*>(base.get());
  // Clone copies the values into a new buffer but resets the scale to 1, unlike the copy
  // constructor below, which keeps it.
  EXPECT_EQ(clone->scale(), 1.0f);
  EXPECT_NE(clone->data(), owner.data());
  EXPECT_EQ(Values(*clone, 4), Values(owner, 4));

  TensorStorage<float> copy(owner);
  EXPECT_EQ(copy.scale(), 0.25f);
  EXPECT_NE(copy.data(), owner.data());
  EXPECT_EQ(Values(copy, 4), Values(owner, 4));

  float values[2] = {5, 6};
  TensorStorage<float> view(values, 1, 1, 1, 2);
  // Copying a view gives another view of the same array, and no values are copied.
  TensorStorage<float> view_copy(view);
  EXPECT_EQ(view_copy.data(), values);
  EXPECT_FALSE(view_copy.owns_data());

  // Assigning a view to an owner gives the owner's buffer back.
  copy = view;
  EXPECT_EQ(copy.data(), values);
  EXPECT_EQ(copy.capacity(), 0);
  // And an owner to a view makes it own a copy.
  view_copy = owner;
  EXPECT_TRUE(view_copy.owns_data());
  EXPECT_NE(view_copy.data(), owner.data());
  EXPECT_EQ(Values(view_copy, 4), Values(owner, 4));
}

TEST(TensorStorage, DepthMajorCopiesStayInsideTheTensor) {
  // Two batch items of 1 x 3 x 2 (width wider than height); ASan checks the reads.
  TensorStorage<float> t(2, 1, 3, 2);
  for (int i = 0; i < 12; ++i) t.data()[i] = static_cast<float>(i);
  // Within each batch item the three positions of depth 0 come first, then those of depth 1: in
  // item 0 position x holds 2x + d, so depth 0 reads 0, 2, 4 and depth 1 reads 1, 3, 5, and item 1
  // adds 6.
  const std::vector<float> expected = {0, 2, 4, 1, 3, 5, 6, 8, 10, 7, 9, 11};
  int count = 0;
  std::unique_ptr<float[]> copy = t.DepthMajorCopy(&count);
  ASSERT_EQ(count, 12);
  EXPECT_EQ(std::vector<float>(copy.get(), copy.get() + 12), expected);

  std::vector<float> out(12);
  t.CopyDepthMajor(out.data());
  EXPECT_EQ(out, expected);

  // matrix_copy receives the depth-major buffer the matrix reads, so it is declared first and must
  // outlive the matrix.
  std::unique_ptr<float[]> matrix_copy;
  auto matrix = t.DepthMajorSampleMatrix(&matrix_copy);
  // One column of six rows per batch item, read column-major: (1, 0) is copy element 1, value 2,
  // and (3, 1) is element 6 + 3, value 7.
  EXPECT_EQ(matrix.rows(), 6);
  EXPECT_EQ(matrix.cols(), 2);
  EXPECT_EQ(matrix(1, 0), 2.0f);
  EXPECT_EQ(matrix(3, 1), 7.0f);

  // Batch 1, square: out[(d * height + y) * width + x] = in[(y * width + x) * depth + d].
  TensorStorage<float> square(1, 2, 2, 3);
  for (int i = 0; i < 12; ++i) square.data()[i] = static_cast<float>(i);
  square.CopyDepthMajor(out.data());
  for (int d = 0; d < 3; ++d)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) EXPECT_EQ(out[(d * 2 + y) * 2 + x], (y * 2 + x) * 3 + d);
}

TEST(GenericTensorDeathTest, AccessorsCheckPresenceAndType) {
  GenericTensor empty;
  EXPECT_DEATH(empty.Get<float>(),
               Literal("Check failed: tensor_ != nullptr Tensor not initialized."));
  // tensor() has its own null check, with a different message.
  EXPECT_DEATH(empty.tensor(), "'tensor_' Must be non NULL");

  GenericTensor t;
  // GetMutable on an empty GenericTensor creates an owning, empty float storage, and a second call
  // returns that same storage rather than a new one.
  TensorStorage<float>* storage = t.GetMutable<float>();
  EXPECT_EQ(storage->count(), 0);
  EXPECT_TRUE(storage->owns_data());
  EXPECT_EQ(t.GetMutable<float>(), storage);
  EXPECT_EQ(t.Get<float>(), storage);
  // Get never converts or replaces the storage, so asking for the wrong type is fatal.
  EXPECT_DEATH(t.Get<uint8_t>(),
               Literal("Check failed: tensor_->IsOfType<T>() Trying to access tensor with a "
                       "wrong type."));
  // Asking for another type for writing replaces the storage.
  EXPECT_TRUE(t.GetMutable<uint8_t>()->IsOfType<uint8_t>());
  EXPECT_FALSE(t.tensor()->IsOfType<float>());
}

}  // namespace
}  // namespace tarvex
}  // namespace okalune
