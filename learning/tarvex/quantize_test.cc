// Eight-bit codes and their arithmetic: the quantisation kernels, the fake-quantised product and
// the eight-bit products, against the worked numbers of their definitions, a Python float32
// model of the formulas, and gemmlowp's own eight-bit product.
#include "learning/tarvex/quantize.h"

#include <string.h>

#include <cmath>
#include <string>
#include <vector>

#include "eight_bit_int_gemm.h"
#include "gtest/gtest.h"
#include "learning/tarvex/compute_mode.h"
#include "learning/tarvex/eight_bit_gemm.h"
#include "learning/tarvex/fake_quantized_gemm.h"
#include "learning/tarvex/gemm.h"
#include "learning/tarvex/quantized_dispatch.h"
#include "learning/tarvex/test_kit.h"
#include "util/testing/python_oracle.h"

namespace okalune {
namespace tarvex {
namespace {

using test_kit::Bytes;
using test_kit::RandomValues;
using test_kit::RawBytes;

std::vector<uint8_t> Codes(const std::vector<float>& in, float min, float max) {
  std::vector<uint8_t> out(in.size(), 0xAA);
  Quantize(out.data(), in.data(), static_cast<int>(in.size()), 256, min, max);
  return out;
}

TEST(Quantize, WorkedNumbers) {
  EXPECT_EQ(254.99998f, QuantizationScale(0.0f, 1.0f));
  EXPECT_EQ(127.49999f, QuantizationScale(-1.0f, 1.0f));
  EXPECT_EQ(std::vector<uint8_t>({0, 127, 255, 0, 255}), Codes({0, 0.5f, 1, -3, 7}, 0, 1));
  EXPECT_EQ(std::vector<uint8_t>({0, 127, 254}), Codes({-1, 0, 1}, -1, 1));
  float value = 0;
  const uint8_t code_255 = 255;
  Dequantize(&value, &code_255, 1, 256, 0.0f, 1.0f);
  EXPECT_EQ(1.0f, value);
  Dequantize(&value, &code_255, 1, 256, -1.0f, 1.0f);
  EXPECT_EQ(1.0000001f, value);
}

TEST(Quantize, FourWidePassesRoundTheVectorWayAndTheLastValuesDirectly) {
  // Over [0, 254.99998] the scale is exactly 1, so 0.49999997 is scaled to itself: the vector
  // rounding gives 1 ((0.49999997 + 0.5) rounds to 1.0 in single precision), the direct one 0.
  const float x = 0.49999997f;
  ASSERT_EQ(1.0f, QuantizationScale(0.0f, 254.99998f));
  EXPECT_EQ(std::vector<uint8_t>({1, 1, 1, 1, 0}), Codes({x, x, x, x, x}, 0.0f, 254.99998f));
  std::vector<uint8_t> codes = Codes(std::vector<float>(35, x), 0.0f, 254.99998f);
  EXPECT_EQ(std::vector<uint8_t>(32, 1), std::vector<uint8_t>(codes.begin(), codes.begin() + 32));
  EXPECT_EQ(std::vector<uint8_t>(3, 0), std::vector<uint8_t>(codes.begin() + 32, codes.end()));
  // A scaled maximum that rounds to 256 saturates to 255 in every pass.
  EXPECT_EQ(std::vector<uint8_t>(7, 255),
            Codes(std::vector<float>(7, 263.254f), 263.25f, 263.254f));
  EXPECT_TRUE(Codes({}, 0, 1).empty());
}

TEST(Quantize, DegenerateRangesGiveDefinedCodes) {
  // max == min, max < min and non-finite bounds: no undefined conversion (UBSan watches), and a
  // constant tensor over its own zero-width range reads back as itself.
  const std::vector<float> values = {2.5f, 2.5f, 2.5f, 2.5f, 2.5f};
  const std::vector<uint8_t> codes = Codes(values, 2.5f, 2.5f);
  std::vector<float> back(values.size());
  Dequantize(back.data(), codes.data(), 5, 256, 2.5f, 2.5f);
  EXPECT_EQ(values, back);
  Codes(values, 3.0f, -3.0f);
  Codes(values, -INFINITY, INFINITY);
  Codes({NAN, NAN, NAN, NAN, NAN}, 0.0f, NAN);
}

TEST(Quantize, SlicesAndChannelsLeaveTheRemainderAlone) {
  const std::vector<float> in = {0, 0.5f, 1, -1, 0, 1, 0.25f};
  std::vector<uint8_t> out(7, 9);
  QuantizePerSlice(out.data(), in.data(), 7, {0, -1}, {1, 1}, 256);
  EXPECT_EQ(std::vector<uint8_t>({0, 127, 255, 0, 127, 254, 9}), out);
  QuantizePerSlice(out.data(), in.data(), 7, {}, {}, 256);  // no slices: nothing written

  const std::vector<uint8_t> codes = {0, 255, 127, 255, 0, 254, 7};
  std::vector<float> values(7, -5.0f);
  DequantizePerChannel(values.data(), codes.data(), 7, {0, -1, 0}, {1, 1, 254.99998f}, 256);
  std::vector<float> expected(7, -5.0f);
  for (int i = 0; i < 6; ++i) {
    const float mins[] = {0, -1, 0}, maxs[] = {1, 1, 254.99998f};
    Dequantize(&expected[i], &codes[i], 1, 256, mins[i % 3], maxs[i % 3]);
  }
  EXPECT_EQ(expected, values);
  EXPECT_EQ(127.0f, values[2]);  // step 1 over [0, 254.99998]
}

// The float32 formulas in Python: fma with exact rationals, rounded once to float32.
const char kPythonFloat32[] = R"PY(
import numpy as np
from fractions import Fraction
f32 = np.float32
def round32(exact):
    f = f32(float(exact))
    cands = [np.nextafter(f, f32(-np.inf)), f, np.nextafter(f, f32(np.inf))]
    return min(cands, key=lambda c: (abs(Fraction(float(c)) - exact),
                                     int(np.array([c], dtype=f32).view(np.uint32)[0]) & 1))
def fma(x, y, z):
    return round32(Fraction(float(x)) * Fraction(float(y)) + Fraction(float(z)))
def rnd(y):  # halves away from zero, as an int
    y = float(y)
    return int(np.floor(abs(y) + 0.5)) * (1 if y >= 0 else -1) if np.isfinite(y) else 0
def scan(v):
    lo, hi = f32(3.4028235e38), f32(1.1754944e-38)
    for x in v:
        if not np.isnan(x): lo, hi = min(lo, x), max(hi, x)
    return lo, hi
def fake_round(v, lo, hi):
    p = f32(256) / ((hi - lo) * f32(256.0 / 255.0))
    step = f32(1) / p
    out = []
    for x in v:
        q = f32(rnd((x - lo) * p))
        y = fma(q, step, lo)
        out.append(min(max(y, lo), hi))
    return np.array(out, dtype=f32)
def codes(v, lo, hi):
    p = f32(256) / ((hi - lo) * f32(256.0 / 255.0))
    o = rnd(p * lo)
    vector = len(v) & ~3
    out = []
    for i, x in enumerate(v):
        y = min(max(x, lo), hi) * p
        if i < vector:
            r = int(np.trunc((y + f32(0.5)) + (f32(-1) if y < 0 else f32(0))))
        else:
            r = rnd(y)
        out.append(min(max(r - o, 0), 255))
    return bytes(out)
)PY";

TEST(Quantize, CodesMatchAPythonFloat32ModelOfTheFormula) {
  struct Range {
    float min, max;
  } ranges[] = {{-1, 1}, {0, 6}, {-0.5f, 1.5f}, {-3.75f, -0.25f}, {263.25f, 263.254f}};
  std::vector<std::string> records;
  std::vector<std::string> ours;
  for (const Range& r : ranges) {
    for (int count : {3, 17, 64, 101}) {
      const float pad = (r.max - r.min) * 0.25f;
      std::vector<float> values = RandomValues(count, count, r.min - pad, r.max + pad);
      records.push_back(RawBytes(&r, sizeof(r)) + Bytes(values));
      const std::vector<uint8_t> codes = Codes(values, r.min, r.max);
      ours.push_back(RawBytes(codes.data(), codes.size()));
    }
  }
  const std::string output = lumenta_test::RunPython(std::string(kPythonFloat32) + R"PY(
out = []
for r in read_records(sys.stdin.buffer.read()):
    lo, hi = np.frombuffer(r[:8], dtype=f32)
    out.append(codes(np.frombuffer(r[8:], dtype=f32), lo, hi))
write_records(out)
)PY",
                                                     lumenta_test::JoinRecords(records));
  EXPECT_EQ(ours, lumenta_test::SplitRecords(output));
}

TEST(FakeQuantize, WorkedNumbers) {
  const float in01[] = {0, 0.5f, 1};
  std::unique_ptr<float[]> out = FakeQuantize(in01, 3, 256, 0, 1);
  EXPECT_EQ(0.0f, out[0]);
  EXPECT_EQ(0.49803925f, out[1]);
  EXPECT_EQ(1.0f, out[2]);
  const float in11[] = {-1, 0.25f, 2};
  out = FakeQuantize(in11, 3, 256, -1, 1);
  EXPECT_EQ(-1.0f, out[0]);
  EXPECT_EQ(0.2470589f, out[1]);
  EXPECT_EQ(1.0f, out[2]);
}

TEST(FakeQuantizedGemm, MatchesAPythonFloat32ModelOfTheFormulas) {
  struct Shape {
    int m, n, k;
  } shapes[] = {{1, 3, 4}, {4, 2, 5}, {3, 3, 1}, {2, 2, 0}};
  std::vector<std::string> records, ours;
  uint32_t seed = 1;
  for (const Shape& s : shapes) {
    std::vector<float> a = RandomValues(s.m * s.k, ++seed, -2, 3);
    std::vector<float> b = RandomValues(s.n * s.k, ++seed, -1, 1);
    if (s.k == 1) b.assign(b.size(), -0.75f);  // all equal and negative: range up to 1.17e-38
    std::vector<float> c(s.m * s.n, NAN);
    FakeQuantizedGemm(false, true, true, s.m, s.n, s.k, 1.0f, a.data(), s.k, b.data(), s.k, 0.0f,
                      c.data(), s.n);
    const int sizes[] = {s.m, s.n, s.k};
    records.push_back(RawBytes(sizes, 12) + Bytes(a) + Bytes(b));
    ours.push_back(Bytes(c));
  }
  const std::string output = lumenta_test::RunPython(std::string(kPythonFloat32) + R"PY(
out = []
for r in read_records(sys.stdin.buffer.read()):
    m, n, k = np.frombuffer(r[:12], dtype=np.int32)
    a = np.frombuffer(r[12:12 + 4 * m * k], dtype=f32)
    b = np.frombuffer(r[12 + 4 * m * k:], dtype=f32)
    ra, rb = fake_round(a, *scan(a)), fake_round(b, *scan(b))
    c = []
    for i in range(m):
        for j in range(n):
            t = f32(0)
            for p in range(k):
                t = fma(ra[i * k + p], rb[j * k + p], t)
            c.append(t)
    c = np.array(c, dtype=f32)
    out.append(fake_round(c, *scan(c)).tobytes())
write_records(out)
)PY",
                                                     lumenta_test::JoinRecords(records));
  EXPECT_EQ(ours, lumenta_test::SplitRecords(output));
}

TEST(EightBitGemm, WorkedExample) {
  const float s = ((1.0f - -1.0f) * kInverseLevelsSquared) * (1.0f - 0.0f);
  EXPECT_EQ(3.0757405e-5f, s);
  const Requantization r = RequantizationFor(s, -2.0f, 2.0f);
  EXPECT_EQ(65025, r.c_offset);
  EXPECT_EQ(4112, r.c_mult_int);
  const float a[] = {0.5f, 1.0f}, b[] = {1.0f, -1.0f, 0.5f, 0.5f};
  for (float alpha_beta : {0.0f, 1.0f, 2.0f}) {  // alpha and beta change nothing
    float c[2] = {NAN, NAN};
    QuantizedGemm(false, true, true, 1, 2, 2, a, 2, alpha_beta, 0, 1, -1, 1, alpha_beta, -2, 2, b,
                  2, c, 2, kComputeEightBit);
    EXPECT_EQ(-0.49411756f, c[0]);
    EXPECT_EQ(0.74509817f, c[1]);
  }
  // Codes 127, 255 against 254, 0 and 191, 191 give sums -16256 and 24448 and codes 96, 175.
  const uint8_t a_codes[] = {127, 255}, b_codes[] = {254, 0, 191, 191};
  uint8_t c_codes[2] = {0, 0};
  EightBitGemmWithRanges(false, true, true, 1, 2, 2, a_codes, 2, 1, 0, 1, -1, 1, 0, -2, 2, b_codes,
                         2, c_codes, 2, kComputeEightBit);
  EXPECT_EQ(96, c_codes[0]);
  EXPECT_EQ(175, c_codes[1]);
}

}  // namespace
}  // namespace tarvex
}  // namespace okalune

// gemmlowp's plain reference kernel, from the package's test sources (linked into this test).
namespace gemmlowp {
void ReferenceEightBitIntGemm(bool transpose_a, bool transpose_b, bool transpose_c, int m, int n,
                              int k, const std::uint8_t* a, std::int32_t a_offset, int lda,
                              const std::uint8_t* b, std::int32_t b_offset, int ldb,
                              std::uint8_t* c, std::int32_t c_offset, std::int32_t c_mult_int,
                              std::int32_t c_shift, int ldc);
}  // namespace gemmlowp

namespace okalune {
namespace tarvex {
namespace {

// gemmlowp's own eight-bit product (its EightBitIntGemm, with its requantising output stage)
// on the exchanged operands, as the library hands them over.
std::vector<uint8_t> GemmlowpProduct(int m, int n, int k, const std::vector<uint8_t>& a,
                                     int a_offset, const std::vector<uint8_t>& b, int b_offset,
                                     const Requantization& r, bool reduced) {
  std::vector<uint8_t> c(m * n);
  gemmlowp::eight_bit_int_gemm::SetMaxNumThreads(1);
  gemmlowp::eight_bit_int_gemm::EightBitIntGemm(
      true, false, false, n, m, k, b.data(), b_offset, k, a.data(), a_offset, k, c.data(),
      static_cast<int32_t>(r.c_offset), r.c_mult_int, 21, n,
      reduced ? gemmlowp::eight_bit_int_gemm::BitDepthSetting::A5B7
              : gemmlowp::eight_bit_int_gemm::BitDepthSetting::A8B8);
  // Its reference kernel computes the same codes.
  std::vector<uint8_t> reference(m * n);
  gemmlowp::ReferenceEightBitIntGemm(true, false, false, n, m, k, b.data(), b_offset, k, a.data(),
                                     a_offset, k, reference.data(),
                                     static_cast<int32_t>(r.c_offset), r.c_mult_int, 21, n);
  EXPECT_EQ(reference, c);
  return c;
}

std::vector<uint8_t> RandomCodes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> codes(count);
  for (uint8_t& x : codes) x = static_cast<uint8_t>(random());
  return codes;
}

TEST(EightBitGemm, MatchesGemmlowpsOwnProductInEveryPathAndMode) {
  struct Shape {
    int m, n, k;
  } shapes[] = {{1, 1, 1}, {1, 40, 33}, {7, 5, 16}, {30, 20, 70}, {64, 9, 300}};
  for (const Shape& s : shapes) {
    // Ranges around zero; the result range wide enough that gemmlowp's 32-bit requantisation
    // cannot overflow.
    const std::vector<uint8_t> a = RandomCodes(s.m * s.k, s.k), b = RandomCodes(s.n * s.k, s.n);
    const float min_a = -1.0f, max_a = 2.0f, min_b = -0.5f, max_b = 0.5f;
    const float min_c = -1.5f * s.k, max_c = 1.5f * s.k;
    for (int mode : {kComputeEightBit, kComputeEightBitReduced}) {
      std::vector<uint8_t> ours(s.m * s.n, 0xAA);
      EightBitGemmWithRanges(false, true, true, s.m, s.n, s.k, a.data(), s.k, 1, min_a, max_a,
                             min_b, max_b, 0, min_c, max_c, b.data(), s.k, ours.data(), s.n, mode);
      const float scale = ((max_a - min_a) * kInverseLevelsSquared) * (max_b - min_b);
      const int32_t a_offset = RoundToInt32((min_a * 256.0f) / ((max_a - min_a) * kLevelFactor256));
      const int32_t b_offset = RoundToInt32((min_b * 256.0f) / ((max_b - min_b) * kLevelFactor256));
      EXPECT_EQ(
          GemmlowpProduct(s.m, s.n, s.k, a, a_offset, b, b_offset,
                          RequantizationFor(scale, min_c, max_c), mode == kComputeEightBitReduced),
          ours)
          << "m=" << s.m << " n=" << s.n << " k=" << s.k << " mode " << mode;

      // One range per column, all equal to the scalar ones: the same codes (the product scale
      // is formed in another order, so compare with its own gemmlowp run).
      std::vector<float> mins_b(s.n, min_b), maxs_b(s.n, max_b), mins_c(s.n, min_c),
          maxs_c(s.n, max_c);
      std::vector<uint8_t> per_column(s.m * s.n, 0xAA);
      EightBitGemmPerColumn(false, true, true, s.m, s.n, s.k, a.data(), s.k, 1, min_a, max_a, 0,
                            b.data(), mins_b.data(), maxs_b.data(), s.k, per_column.data(),
                            mins_c.data(), maxs_c.data(), s.n);
      const float column_scale = (max_b - min_b) * ((max_a - min_a) * kInverseLevelsSquared);
      EXPECT_EQ(GemmlowpProduct(s.m, s.n, s.k, a, a_offset, b, b_offset,
                                RequantizationFor(column_scale, min_c, max_c), false),
                per_column);
    }
  }
}

TEST(EightBitGemm, RequantisationSaturatesWhereSumsLeaveTheResultRange) {
  // Every code 255 against every code 255 with a result range far too narrow: the scaled sums
  // pass 2^31, which gemmlowp's 32-bit stage wraps; ours saturate to the largest code.
  const int k = 2000;
  const std::vector<uint8_t> a(k, 255), b(k, 255);
  uint8_t c = 0;
  EightBitGemmWithRanges(false, true, true, 1, 1, k, a.data(), k, 1, -1, 1, -1, 1, 0, -0.01f, 0.01f,
                         b.data(), k, &c, 1, kComputeEightBit);
  EXPECT_EQ(255, c);
  // Offsets of ranges far from zero take the 64-bit sums and still give the float product.
  const std::vector<float> af = RandomValues(50, 3, 100, 101), bf = RandomValues(50, 4, 200, 201);
  float product = 0;
  for (int p = 0; p < 50; ++p) product += af[p] * bf[p];
  float out = 0;
  QuantizedGemm(false, true, true, 1, 1, 50, af.data(), 50, 1, 100, 101, 200, 201, 0, product - 100,
                product + 100, bf.data(), 50, &out, 1, kComputeEightBit);
  // Each term is off by at most half a step of a times b plus half a step of b times a.
  const float half_step = 0.5f / 255;
  EXPECT_NEAR(product, out, 50 * (half_step * 201 + half_step * 101) + 200.0f / 255);
  EXPECT_NE(product + 100, out);  // not saturated
}

TEST(EightBitGemm, EveryCodeIsTheExactRequantisationOfItsSum) {
  // Sums around -10^7 (spread about 6 * 10^5) requantised with offsets that put them in the
  // middle of the codes, offsets at and beyond 2^31 in size, the extreme multipliers and shifts:
  // each code is clamp(round((sum + c_offset) * c_mult / 2^shift), 0, 255), rounding halves away
  // from zero, computed here exactly in 128 bits.
  const int m = 4, n = 6, k = 3000, a_offset = -100, b_offset = -255;
  const std::vector<uint8_t> a = RandomCodes(m * k, 11), b = RandomCodes(n * k, 12);
  std::vector<int64_t> sums(m * n);
  int64_t total = 0;
  for (int j = 0; j < m; ++j) {
    for (int i = 0; i < n; ++i) {
      int64_t sum = 0;
      for (int p = 0; p < k; ++p) sum += (a[j * k + p] + a_offset) * (b[i * k + p] + b_offset);
      sums[j * n + i] = sum;
      total += sum;
    }
  }
  const int64_t middle = (int64_t{128} << 13) - total / (m * n);  // sums to codes near 128
  constexpr int64_t kTwo31 = int64_t{1} << 31;
  struct Case {
    int64_t c_offset;
    int32_t c_mult;
    int shift;
  } cases[] = {{middle, 1, 13},
               {middle, 3, 15},
               {-middle + (int64_t{256} << 13), -1, 13},
               {0, 1 << 21, 21},
               {12345, -(1 << 21), 21},
               {kTwo31, 1, 23},
               {kTwo31 + 1, 1, 23},
               {-kTwo31, -1, 24},
               {-kTwo31 - 1, -1, 24},
               {-kTwo31, 1, 0},
               {int64_t{1} << 40, 1, 31},
               {-(int64_t{1} << 40), INT32_MIN, 31},
               {int64_t{1} << 40, INT32_MAX, 31},
               {0, INT32_MAX, 0},
               {0, INT32_MIN, 31}};
  for (const Case& c : cases) {
    std::vector<uint8_t> codes(m * n, 0xAA);
    EightBitGemmRequantized(false, true, true, m, n, k, a.data(), a_offset, k, b.data(), b_offset,
                            k, codes.data(), Requantization{c.c_offset, c.c_mult}, c.shift, n,
                            kComputeEightBit);
    for (int x = 0; x < m * n; ++x) {
      const __int128 value = (static_cast<__int128>(sums[x]) + c.c_offset) * c.c_mult;
      const __int128 half = c.shift > 0 ? static_cast<__int128>(1) << (c.shift - 1) : 0;
      const __int128 rounded =
          value >= 0 ? (value + half) >> c.shift : -((-value + half) >> c.shift);
      const int want = rounded < 0 ? 0 : rounded > 255 ? 255 : static_cast<int>(rounded);
      EXPECT_EQ(want, codes[x]) << "sum " << sums[x] << ", c_offset " << c.c_offset << ", c_mult "
                                << c.c_mult << ", shift " << c.shift;
    }
  }
}

TEST(EightBitGemm, QuantisedDispatchComesWithinQuantisationStepsOfFloat) {
  const int m = 6, n = 5, k = 40;
  std::vector<float> a = RandomValues(m * k, 5, -1, 1), b = RandomValues(n * k, 6, -1, 1);
  std::vector<float> exact(m * n);
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < n; ++i) {
      double sum = 0;
      for (int p = 0; p < k; ++p) sum += double{a[j * k + p]} * b[i * k + p];
      exact[j * n + i] = static_cast<float>(sum);
    }
  float min_c, max_c;
  FindMinMax(exact.data(), m * n, &min_c, &max_c);
  GemmOperand ga, gb, gc;
  ga.rows = k, ga.cols = m, ga.data = a.data(), ga.min = -1, ga.max = 1;
  gb.rows = k, gb.cols = n, gb.data = b.data(), gb.min = -1, gb.max = 1;
  std::vector<float> c(m * n, NAN);
  gc.rows = n, gc.cols = m, gc.data = c.data(), gc.min = min_c, gc.max = max_c;
  const int saved = g_compute_mode.load();
  for (int mode :
       {kComputeFakeQuantized, kComputeEightBitGemm, kComputeEightBit, kComputeEightBitReduced}) {
    g_compute_mode.store(mode);
    c.assign(m * n, NAN);
    DispatchGemm(ga, gb, gc);
    // Each factor code is off by at most half a step of 2/255; the sums of k such errors and
    // one result step stay within 4 result steps here.
    const float step = (max_c - min_c) / 255;
    for (int i = 0; i < m * n; ++i) EXPECT_NEAR(exact[i], c[i], 4 * step) << "mode " << mode;
  }
  g_compute_mode.store(saved);
}

TEST(EightBitGemmDeathTest, OperandsWithoutTheirBuffersAreRefused) {
  GemmOperand a, b, c;
  a.rows = 3, a.cols = 2, b.rows = 3, b.cols = 2, c.rows = 2, c.cols = 2;
  uint8_t codes[6] = {};
  a.quantized = codes;  // b and c carry no codes: an operator without ranges
  EXPECT_DEATH(DispatchQuantizedGemm(kComputeEightBit, a, b, c), "needs eight-bit codes");
  b.quantized = codes;
  uint8_t out[4];
  c.quantized = out;
  b.column_mins = {0, 0};
  b.column_maxs = {1, 1};
  c.column_mins = {0};  // shorter than the two columns
  c.column_maxs = {1};
  EXPECT_DEATH(DispatchQuantizedGemm(kComputeEightBitReduced, a, b, c), "range lists of");
  a.data = nullptr, a.quantized = nullptr;
  EXPECT_DEATH(DispatchQuantizedGemm(kComputeFakeQuantized, a, b, c), "needs float data");
}

}  // namespace
}  // namespace tarvex
}  // namespace okalune
