// The eight-bit products' instruction-set copies: every copy this CPU runs forms exactly the
// integer sums of the baseline copy (gemmlowp's portable kernel on x86-64), and the products
// built on them give the same codes and floats whichever copy the rule selects.
#include "learning/tarvex/eight_bit_gemm_kernels.h"

#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "learning/tarvex/compute_mode.h"
#include "learning/tarvex/eight_bit_gemm.h"
#include "learning/tarvex/instruction_sets.h"
#include "learning/tarvex/test_kit.h"

namespace okalune {
namespace tarvex {
namespace {

struct Copy {
  const char* name;
  const EightBitGemmKernels* kernels;
  InstructionSet needs;
};

// The copies the build holds, baseline first.
std::vector<Copy> Copies() {
  std::vector<Copy> copies = {
      {"baseline", &baseline::kEightBitGemmKernels, InstructionSet::kBaseline}};
#if TARVEX_HAVE_AVX2_FMA_COPIES
  copies.push_back({"SSE4.1", &sse41::kEightBitGemmKernels, InstructionSet::kSse41});
  copies.push_back({"AVX2", &avx2_fma::kEightBitGemmKernels, InstructionSet::kAvx2Fma});
#endif
  return copies;
}

std::vector<uint8_t> RandomCodes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> codes(count);
  for (uint8_t& x : codes) x = static_cast<uint8_t>(random());
  return codes;
}

// A logical rows x cols matrix of codes stored row-major or column-major with `pad` unused
// codes after each stored line (0xEE, never to be read).
struct Stored {
  std::vector<uint8_t> codes;
  int ld;
};

Stored Store(const std::vector<uint8_t>& logical, int rows, int cols, bool row_major, int pad) {
  Stored s;
  s.ld = (row_major ? cols : rows) + pad;
  s.codes.assign(static_cast<size_t>(row_major ? rows : cols) * s.ld, 0xEE);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < cols; ++j) {
      s.codes[row_major ? i * s.ld + j : j * s.ld + i] = logical[i * cols + j];
    }
  }
  return s;
}

TEST(EightBitGemmKernels, EveryCopyFormsTheBaselineCopysExactIntegerSums) {
  // Shapes in gemmlowp's terms (the library's n, m, k): one result column (the library's m = 1),
  // one row, odd sizes, the edges of the SSE4.1 (12x4) and AVX2 (24x8) kernel blocks, squares.
  struct Shape {
    int rows, cols, depth;
  } shapes[] = {{1, 1, 1},    {512, 1, 512}, {1, 300, 40},   {7, 5, 16},
                {13, 29, 77}, {37, 3, 1001}, {25, 49, 3},    {24, 8, 2},
                {25, 9, 130}, {64, 64, 64},  {256, 256, 256}};
  // Offsets: none; those of ranges around zero (each lhs row its own, as per-column ranges give);
  // offsets of ranges above zero; and large ones that still keep every sum within 32 bits.
  struct Offsets {
    const char* name;
    int32_t lhs_base, lhs_step, rhs;
    int max_depth;  // larger offsets would overflow 32 bits at deeper products
  } offsets[] = {{"none", 0, 0, 0, 1 << 30},
                 {"around zero", -128, 1, -127, 1 << 30},
                 {"above zero", 300, 7, 41, 1 << 30},
                 {"large", -90000, 1000, -600, 20}};
  const std::vector<Copy> copies = Copies();
  for (const Shape& s : shapes) {
    const std::vector<uint8_t> lhs = RandomCodes(s.rows * s.depth, s.rows + 7 * s.depth);
    const std::vector<uint8_t> rhs = RandomCodes(s.depth * s.cols, s.cols + 5 * s.depth);
    for (const Offsets& o : offsets) {
      if (s.depth > o.max_depth) continue;
      std::vector<int32_t> lhs_offsets(s.rows);
      for (int i = 0; i < s.rows; ++i) lhs_offsets[i] = o.lhs_base + o.lhs_step * (i % 11);
      // The exact sums, row-major.
      std::vector<int64_t> exact(s.rows * s.cols);
      for (int i = 0; i < s.rows; ++i) {
        for (int j = 0; j < s.cols; ++j) {
          int64_t sum = 0;
          for (int l = 0; l < s.depth; ++l) {
            sum += (lhs[i * s.depth + l] + int64_t{lhs_offsets[i]}) *
                   (rhs[l * s.cols + j] + int64_t{o.rhs});
          }
          exact[i * s.cols + j] = sum;
        }
      }
      for (int order = 0; order < 8; ++order) {
        IntegerProduct p;
        p.lhs_row_major = order & 1;
        p.rhs_row_major = order & 2;
        p.result_row_major = order & 4;
        const Stored l = Store(lhs, s.rows, s.depth, p.lhs_row_major, order % 3);
        const Stored r = Store(rhs, s.depth, s.cols, p.rhs_row_major, order % 2);
        p.rows = s.rows, p.cols = s.cols, p.depth = s.depth;
        p.lhs = l.codes.data(), p.ld_lhs = l.ld, p.lhs_offsets = lhs_offsets.data();
        p.rhs = r.codes.data(), p.ld_rhs = r.ld, p.rhs_offset = o.rhs;
        const int ld_sums = (p.result_row_major ? s.cols : s.rows) + 2;
        const size_t stored_sums =
            static_cast<size_t>(p.result_row_major ? s.rows : s.cols) * ld_sums;
        std::vector<int32_t> baseline_sums;
        for (const Copy& copy : copies) {
          if (DetectedInstructionSet() < copy.needs) continue;  // this CPU cannot run it
          for (bool reduced : {false, true}) {
            p.reduced_depth = reduced;
            SCOPED_TRACE(testing::Message()
                         << copy.name << " copy, " << s.rows << "x" << s.cols << "x" << s.depth
                         << ", offsets " << o.name << ", order " << order
                         << (reduced ? ", reduced bit depth" : ""));
            std::vector<int32_t> sums(stored_sums, -7);
            copy.kernels->integer_sums(EightBitContext::kScalarRanges, 1 + order % 2, p,
                                       sums.data(), ld_sums);
            if (baseline_sums.empty()) {
              baseline_sums = sums;
              int wrong = 0;
              for (int i = 0; i < s.rows; ++i) {
                for (int j = 0; j < s.cols; ++j) {
                  const int32_t sum = sums[p.result_row_major ? i * ld_sums + j : j * ld_sums + i];
                  if (sum != exact[i * s.cols + j] && ++wrong <= 3) {
                    ADD_FAILURE() << "sum " << i << "," << j << " is " << sum << ", not "
                                  << exact[i * s.cols + j];
                  }
                }
              }
              // The gaps between stored lines are left alone.
              for (size_t x = 0; x < stored_sums; ++x) {
                if (static_cast<int>(x % ld_sums) >= ld_sums - 2) {
                  ASSERT_EQ(-7, sums[x]) << x;
                }
              }
            } else {
              ASSERT_EQ(baseline_sums, sums);
            }
          }
        }
      }
    }
  }
}

TEST(EightBitGemmKernels, ProductsGiveTheBaselineCopysCodesAndFloatsWhicheverCopyRuns) {
  // The library's shapes m x n x k: a matrix-vector product, odd sizes, a square.
  struct Shape {
    int m, n, k;
  } shapes[] = {{1, 512, 512}, {13, 1, 77}, {7, 5, 16}, {29, 31, 200}, {256, 256, 256}};
  for (const Shape& s : shapes) {
    std::mt19937 random(s.m * 1000 + s.n);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> a(s.m * s.k), b(s.n * s.k);
    for (float& x : a) x = value(random);
    for (float& x : b) x = value(random);
    const std::vector<uint8_t> a_codes = RandomCodes(a.size(), 1),
                               b_codes = RandomCodes(b.size(), 2);
    std::vector<float> min_b(s.n), max_b(s.n), min_c(s.n), max_c(s.n);
    for (int j = 0; j < s.n; ++j) {
      min_b[j] = -0.5f - 0.01f * (j % 13), max_b[j] = 0.5f + 0.02f * (j % 7);
      min_c[j] = -0.1f * s.k, max_c[j] = 0.15f * s.k;
    }
    const float min_c_all = -0.1f * s.k, max_c_all = 0.12f * s.k;
    // Every product's results, named, as bytes (floats bit for bit), for one copy choice.
    auto results = [&](bool baseline_copy) {
      test_kit::KernelChoice choice(/*reference=*/false, baseline_copy);
      std::vector<std::pair<std::string, std::string>> named;
      for (int mode : {kComputeEightBit, kComputeEightBitReduced}) {
        const std::string in_mode = " in mode " + std::to_string(mode);
        for (bool transpose_c : {true, false}) {
          std::vector<uint8_t> c(s.m * s.n, 0xAA);
          EightBitGemmWithRanges(false, true, transpose_c, s.m, s.n, s.k, a_codes.data(), s.k, 1,
                                 -1, 2, -0.5f, 0.5f, 0, min_c_all, max_c_all, b_codes.data(), s.k,
                                 c.data(), transpose_c ? s.n : s.m, mode);
          named.emplace_back(std::string("codes, result ") +
                                 (transpose_c ? "rows of n" : "columns of m") + in_mode,
                             std::string(c.begin(), c.end()));
        }
        std::vector<float> f(s.m * s.n, NAN);
        QuantizedGemm(false, true, true, s.m, s.n, s.k, a.data(), s.k, 1, -1, 1, -1, 1, 0,
                      min_c_all, max_c_all, b.data(), s.k, f.data(), s.n, mode);
        named.emplace_back("floats" + in_mode, std::string(reinterpret_cast<const char*>(f.data()),
                                                           f.size() * sizeof(float)));
      }
      std::vector<uint8_t> per_column(s.m * s.n, 0xAA);
      EightBitGemmPerColumn(false, true, true, s.m, s.n, s.k, a_codes.data(), s.k, 1, -1, 2, 0,
                            b_codes.data(), min_b.data(), max_b.data(), s.k, per_column.data(),
                            min_c.data(), max_c.data(), s.n);
      named.emplace_back("codes, ranges per column",
                         std::string(per_column.begin(), per_column.end()));
      return named;
    };
    const auto selected = results(false);
    const auto baseline = results(true);
    ASSERT_EQ(baseline.size(), selected.size());
    for (size_t i = 0; i < baseline.size(); ++i) {
      const std::string& want = baseline[i].second;
      const std::string& got = selected[i].second;
      ASSERT_EQ(want.size(), got.size());
      const size_t first =
          std::mismatch(want.begin(), want.end(), got.begin()).first - want.begin();
      EXPECT_EQ(want.size(), first) << s.m << "x" << s.n << "x" << s.k << ", " << baseline[i].first
                                    << ": the selected copy's byte " << first << " differs";
    }
    // The ranges keep the codes informative: not most of them saturated.
    int saturated = 0;
    for (char c : baseline[0].second) saturated += c == 0 || c == static_cast<char>(255);
    EXPECT_LT(saturated, s.m * s.n / 2 + 1) << s.m << "x" << s.n << "x" << s.k;
  }
}

}  // namespace
}  // namespace tarvex
}  // namespace okalune
