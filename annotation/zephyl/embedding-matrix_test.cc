// The dot products of one embedding with many, several entities at a time, against the
// plain loop over one pair at a time: the same entities pass the bound with the same exact
// dot products, for every kernel the CPU has and the one selected without a choice, at odd
// lengths and counts; and which kernel is selected (ctest runs this program a second time with
// the baseline kernel forced).

#include "annotation/zephyl/embedding-matrix.h"

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/port/cpu_features.h"
#include "gtest/gtest.h"
#include "util/testing/baseline_copies.h"

namespace lumenta_vexil {
namespace {

using Passing = std::vector<std::pair<size_t, int32_t>>;

int32_t Component(char byte) { return static_cast<int8_t>(static_cast<unsigned char>(byte)); }

// The inverse norm as the entity annotator computes it, 0 for a zero embedding.
double InverseNorm(const std::string& e) {
  int64_t squared = 0;
  for (char c : e) squared += Component(c) * Component(c);
  return squared == 0 ? 0.0 : 1.0 / std::sqrt(static_cast<double>(squared));
}

// One pair at a time, each sum in component order.
Passing PlainPassing(const std::vector<std::string>& entities, const std::vector<double>& inverse,
                     const std::string& own, double own_inverse, double bar) {
  Passing out;
  for (size_t j = 0; j < entities.size(); ++j) {
    int32_t dot = 0;
    for (size_t k = 0; k < own.size(); ++k) dot += Component(own[k]) * Component(entities[j][k]);
    if (static_cast<double>(dot) * own_inverse * inverse[j] < bar) continue;
    out.emplace_back(j, dot);
  }
  return out;
}

std::string KernelName(EmbeddingMatrix::Kernel kernel) {
  switch (kernel) {
    case EmbeddingMatrix::Kernel::kPortable:
      return "portable";
    case EmbeddingMatrix::Kernel::kSse2:
      return "sse2";
    case EmbeddingMatrix::Kernel::kAvx2:
      return "avx2";
  }
  return "?";
}

TEST(EmbeddingMatrix, EveryKernelPassesThePlainLoopsEntitiesWithTheirExactDots) {
  const struct {
    size_t dims, count;
  } kShapes[] = {
      {1, 1}, {2, 3}, {3, 7}, {15, 8}, {16, 9}, {16, 2000}, {17, 17}, {33, 5}, {64, 100}, {7, 16},
  };
  const double kBars[] = {0.5 - 1e-6, 0.9, 0.0,
                          -2.0,       1.5, std::numeric_limits<double>::quiet_NaN()};
  std::mt19937 rng(7);
  for (const auto& shape : kShapes) {
    SCOPED_TRACE(std::to_string(shape.dims) + " components, " + std::to_string(shape.count) +
                 " entities");
    std::vector<std::string> entities(shape.count);
    std::vector<double> inverse(shape.count);
    EmbeddingMatrix matrix(shape.dims, shape.count);
    for (size_t j = 0; j < shape.count; ++j) {
      std::string& e = entities[j];
      const int kind = static_cast<int>(rng() % 8);
      for (size_t k = 0; k < shape.dims; ++k) {
        // Now and then a zero embedding, one of extremes, or one close to an earlier one.
        if (kind == 0) {
          e.push_back(0);
        } else if (kind == 1) {
          e.push_back(static_cast<char>(rng() % 2 == 0 ? 0x80 : 0x7f));
        } else if (kind == 2 && j > 0) {
          e.push_back(static_cast<char>(entities[j - 1][k] + static_cast<char>(rng() % 5)));
        } else {
          e.push_back(static_cast<char>(rng() % 256));
        }
      }
      inverse[j] = InverseNorm(e);
      matrix.Set(j, e.data(), inverse[j]);
    }
    for (int round = 0; round < 4; ++round) {
      // Own embeddings: one of the entities (similarity 1), random ones, extremes.
      std::string own = entities[rng() % shape.count];
      if (round == 1) {
        for (char& c : own) c = static_cast<char>(rng() % 256);
      } else if (round == 2) {
        for (char& c : own) c = static_cast<char>(0x80);
      } else if (round == 3) {
        for (char& c : own) c = static_cast<char>(rng() % 3 == 0 ? 0 : 0x7f);
      }
      const double own_inverse = InverseNorm(own);
      for (double bar : kBars) {
        SCOPED_TRACE(bar);
        const Passing want = PlainPassing(entities, inverse, own, own_inverse, bar);
        for (EmbeddingMatrix::Kernel kernel : EmbeddingMatrix::AvailableKernels()) {
          SCOPED_TRACE(KernelName(kernel));
          Passing got = {{99, 99}};  // appended to, not replaced
          matrix.DotsPassingBound(own.data(), own_inverse, bar, &got, kernel);
          ASSERT_FALSE(got.empty());
          EXPECT_EQ(got.front(), (std::pair<size_t, int32_t>(99, 99)));
          got.erase(got.begin());
          EXPECT_EQ(got, want);
        }
        SCOPED_TRACE("selected kernel, " + KernelName(EmbeddingMatrix::SelectedKernel()));
        Passing got;
        matrix.DotsPassingBound(own.data(), own_inverse, bar, &got);
        EXPECT_EQ(got, want);
      }
    }
  }
}

// Without a chosen kernel the fastest one runs, or the baseline one while tests force the
// baseline copies: for a scope, or for the whole program as ctest's second run of this program
// does (there the SSE2 kernel is the one the other tests here run on an AVX2 CPU).
TEST(EmbeddingMatrix, SelectsTheFastestKernelOrTheBaselineOneWhenTestsForceIt) {
  using Kernel = EmbeddingMatrix::Kernel;
  const Kernel fastest = EmbeddingMatrix::AvailableKernels().back();
#if defined(__x86_64__)
  EXPECT_EQ(EmbeddingMatrix::BaselineKernel(), Kernel::kSse2);
  EXPECT_EQ(fastest, base::DetectedCpuFeatures().avx2 ? Kernel::kAvx2 : Kernel::kSse2);
#else
  EXPECT_EQ(EmbeddingMatrix::BaselineKernel(), Kernel::kPortable);
  EXPECT_EQ(fastest, Kernel::kPortable);
#endif
  const Kernel outside_scopes =
      lumenta_test::BaselineCopiesForced() ? EmbeddingMatrix::BaselineKernel() : fastest;
  EXPECT_EQ(KernelName(EmbeddingMatrix::SelectedKernel()), KernelName(outside_scopes));
  {
    lumenta_test::ScopedBaselineCopies baseline(true);
    EXPECT_EQ(KernelName(EmbeddingMatrix::SelectedKernel()),
              KernelName(EmbeddingMatrix::BaselineKernel()));
  }
  {
    lumenta_test::ScopedBaselineCopies own(false);
    EXPECT_EQ(KernelName(EmbeddingMatrix::SelectedKernel()), KernelName(outside_scopes));
  }
  EXPECT_EQ(KernelName(EmbeddingMatrix::SelectedKernel()), KernelName(outside_scopes));
}

// The longest embeddings the dot products take, all components -128: each dot is 2^30, the
// largest any pair reaches, still exact.
TEST(EmbeddingMatrix, LongestEmbeddingsSumExactly) {
  const size_t dims = 65536;
  const std::string extreme(dims, static_cast<char>(0x80));
  std::string mixed(dims, static_cast<char>(0x80));
  for (size_t k = 1; k < dims; k += 2) mixed[k] = 0x7f;
  EmbeddingMatrix matrix(dims, 3);
  matrix.Set(0, extreme.data(), 1.0);
  matrix.Set(1, mixed.data(), 1.0);
  matrix.Set(2, extreme.data(), 1.0);
  const Passing want = {{0, 1 << 30}, {1, 32768 * 128 * 128 - 32768 * 128 * 127}, {2, 1 << 30}};
  for (EmbeddingMatrix::Kernel kernel : EmbeddingMatrix::AvailableKernels()) {
    SCOPED_TRACE(KernelName(kernel));
    Passing got;
    matrix.DotsPassingBound(extreme.data(), 1.0, -std::numeric_limits<double>::infinity(), &got,
                            kernel);
    EXPECT_EQ(got, want);
  }
}

}  // namespace
}  // namespace lumenta_vexil
