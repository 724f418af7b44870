/*
 * Computes the exact integer dot products of one signed 8-bit embedding with every embedding held
 * in an EmbeddingMatrix, and reports the entities whose normalized bound reaches a bar. Set widens
 * each entity's bytes to int16 and scatters them into blocks of kBlock entities, with each
 * component pair of eight consecutive entities stored side by side so one vector load reads the
 * same pair for every lane. DotsPassingBound widens the own embedding the same way and packs its
 * pairs into 32-bit words. It bundles these with the stored arrays into a Rows and hands that to
 * the portable, SSE2 or AVX2 kernel. Each kernel sums one block's dots, builds a pass mask and
 * lets Emit append the passing entities in ascending index.
 */
#include "annotation/zephyl/embedding-matrix.h"

#include <string.h>

#include "base/logging.h"
#include "base/port/cpu_features.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace lumenta_vexil {
namespace {

constexpr size_t kBlock = EmbeddingMatrix::kBlock;

// A pair of components as the 32-bit word whose low half is the first: the multiply-add of
// 16-bit pairs then sums first * first + second * second for every lane.
int32_t PairWord(int16_t first, int16_t second) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(first)) |
                              (static_cast<uint32_t>(static_cast<uint16_t>(second)) << 16));
}

// What every kernel reads.
struct Rows {
  const int16_t* components;
  const double* inverse;
  size_t pairs;
  size_t blocks;
  size_t count;
  const int16_t* own;  // 2 * pairs components, the odd last one's partner 0
  const int32_t* own_words;
  double own_inverse;
  double bar;
};

// Appends the entities of block b whose bit in mask is set (and that exist) with their dots.
void Emit(const Rows& rows, size_t b, unsigned mask, const int32_t* dots,
          std::vector<std::pair<size_t, int32_t>>* out) {
  // The loop ends once no mask bits remain. The j < count test drops the padding lanes of the last
  // block: with count 9 there are 2 blocks, and lanes 1 to 7 of block 1 have dot 0 and inverse 0,
  // so bound 0, which passes any bar at or below 0.
  for (size_t l = 0; l < kBlock && mask != 0; ++l, mask >>= 1) {
    const size_t j = b * kBlock + l;
    if ((mask & 1) != 0 && j < rows.count) out->emplace_back(j, dots[l]);
  }
}

void PortableDots(const Rows& rows, std::vector<std::pair<size_t, int32_t>>* out) {
  for (size_t b = 0; b < rows.blocks; ++b) {
    int32_t dots[kBlock] = {};
    // Each pair step covers 2 * kBlock components (eight lanes of two halves), so block b starts
    // pairs * 2 * kBlock components in.
    const int16_t* c = rows.components + b * rows.pairs * 2 * kBlock;
    for (size_t p = 0; p < rows.pairs; ++p, c += 2 * kBlock) {
      const int32_t x0 = rows.own[2 * p], x1 = rows.own[2 * p + 1];
      // Every product is at most 128 * 128 = 2^14 in magnitude, and with at most 65536 components
      // each sum stays within 2^30, exact in int32.
      for (size_t l = 0; l < kBlock; ++l) dots[l] += x0 * c[2 * l] + x1 * c[2 * l + 1];
    }
    unsigned mask = 0;
    for (size_t l = 0; l < kBlock; ++l) {
      const double bound =
          static_cast<double>(dots[l]) * rows.own_inverse * rows.inverse[b * kBlock + l];
      // Written as !(bound < bar) rather than bound >= bar so that a NaN bound or bar sets the
      // bit, as the header promises.
      if (!(bound < rows.bar)) mask |= 1u << l;
    }
    Emit(rows, b, mask, dots, out);
  }
}

#if defined(__x86_64__)

// The bits of the lanes of four dots (as doubles times own_inverse times their inverses)
// that are not below bar.
inline unsigned Sse2Passing(__m128i dots, const double* inverse, __m128d own_inverse, __m128d bar) {
  // _mm_cvtepi32_pd converts only the two low 32-bit lanes; the shuffle swaps the 64-bit halves so
  // the upper two dots are converted too.
  const __m128d low = _mm_cvtepi32_pd(dots);
  const __m128d high = _mm_cvtepi32_pd(_mm_shuffle_epi32(dots, _MM_SHUFFLE(1, 0, 3, 2)));
  const __m128d b0 = _mm_mul_pd(_mm_mul_pd(low, own_inverse), _mm_loadu_pd(inverse));
  const __m128d b1 = _mm_mul_pd(_mm_mul_pd(high, own_inverse), _mm_loadu_pd(inverse + 2));
  // NLT compares are true when either side is NaN, matching the portable rule; movemask gives one
  // bit per double, lanes 0 and 1, then 2 and 3 shifted by 2.
  return static_cast<unsigned>(_mm_movemask_pd(_mm_cmpnlt_pd(b0, bar)) |
                               (_mm_movemask_pd(_mm_cmpnlt_pd(b1, bar)) << 2));
}

void Sse2Dots(const Rows& rows, std::vector<std::pair<size_t, int32_t>>* out) {
  const __m128d own_inverse = _mm_set1_pd(rows.own_inverse);
  const __m128d bar = _mm_set1_pd(rows.bar);
  for (size_t b = 0; b < rows.blocks; ++b) {
    const int16_t* c = rows.components + b * rows.pairs * 2 * kBlock;
    __m128i low = _mm_setzero_si128(), high = _mm_setzero_si128();
    for (size_t p = 0; p < rows.pairs; ++p, c += 2 * kBlock) {
      // The own pair word goes to all four lanes; madd multiplies each stored 16-bit half by the
      // matching own half and adds the two products, one entity's partial dot per 32-bit lane.
      const __m128i x = _mm_set1_epi32(rows.own_words[p]);
      low = _mm_add_epi32(low,
                          _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)), x));
      high = _mm_add_epi32(
          high, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 8)), x));
    }
    const double* inverse = rows.inverse + b * kBlock;
    const unsigned mask = Sse2Passing(low, inverse, own_inverse, bar) |
                          (Sse2Passing(high, inverse + 4, own_inverse, bar) << 4);
    // Storing the dots is only needed when some lane passes.
    if (mask == 0) continue;
    int32_t dots[kBlock];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dots), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dots + 4), high);
    Emit(rows, b, mask, dots, out);
  }
}

// The target attribute compiles just this function with AVX2; it may only run when kAvx2 comes
// from AvailableKernels() or SelectedKernel(), which offer it only when the CPU reports AVX2.
__attribute__((target("avx2"))) void Avx2Dots(const Rows& rows,
                                              std::vector<std::pair<size_t, int32_t>>* out) {
  const __m256d own_inverse = _mm256_set1_pd(rows.own_inverse);
  const __m256d bar = _mm256_set1_pd(rows.bar);
  for (size_t b = 0; b < rows.blocks; ++b) {
    const int16_t* c = rows.components + b * rows.pairs * 2 * kBlock;
    __m256i sums = _mm256_setzero_si256();
    for (size_t p = 0; p < rows.pairs; ++p, c += 2 * kBlock) {
      sums = _mm256_add_epi32(
          sums, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c)),
                                  _mm256_set1_epi32(rows.own_words[p])));
    }
    const double* inverse = rows.inverse + b * kBlock;
    // The low 128 bits hold dots 0 to 3 and the extracted high half dots 4 to 7, each converted to
    // four doubles.
    const __m256d low = _mm256_cvtepi32_pd(_mm256_castsi256_si128(sums));
    const __m256d high = _mm256_cvtepi32_pd(_mm256_extracti128_si256(sums, 1));
    const __m256d b0 = _mm256_mul_pd(_mm256_mul_pd(low, own_inverse), _mm256_loadu_pd(inverse));
    const __m256d b1 =
        _mm256_mul_pd(_mm256_mul_pd(high, own_inverse), _mm256_loadu_pd(inverse + 4));
    const unsigned mask =
        static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(b0, bar, _CMP_NLT_UQ)) |
                              (_mm256_movemask_pd(_mm256_cmp_pd(b1, bar, _CMP_NLT_UQ)) << 4));
    if (mask == 0) continue;
    int32_t dots[kBlock];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dots), sums);
    Emit(rows, b, mask, dots, out);
  }
}

#endif  // __x86_64__

}  // namespace

std::vector<EmbeddingMatrix::Kernel> EmbeddingMatrix::AvailableKernels() {
  std::vector<Kernel> kernels = {Kernel::kPortable};
#if defined(__x86_64__)
  // SSE2 is part of the x86-64 baseline, so it is always listed; AVX2 is appended only when
  // detected, which keeps the fastest kernel last.
  kernels.push_back(Kernel::kSse2);
  if (base::DetectedCpuFeatures().avx2) kernels.push_back(Kernel::kAvx2);
#endif
  return kernels;
}

EmbeddingMatrix::Kernel EmbeddingMatrix::BaselineKernel() {
#if defined(__x86_64__)
  return Kernel::kSse2;
#else
  return Kernel::kPortable;
#endif
}

EmbeddingMatrix::Kernel EmbeddingMatrix::SelectedKernel() {
  // A relaxed load is enough: the flag is read afresh on each call and no other data is ordered
  // with it.
  if (base::g_baseline_copies_only_for_testing.load(std::memory_order_relaxed)) {
    return BaselineKernel();
  }
#if defined(__x86_64__)
  if (base::DetectedCpuFeatures().avx2) return Kernel::kAvx2;
#endif
  return BaselineKernel();
}

// With dims 3 and count 9: pairs 2, blocks 2, 64 zeroed components and 16 zeroed inverses. The
// zeros make the odd last partner and the padding entities add nothing.
EmbeddingMatrix::EmbeddingMatrix(size_t dims, size_t count)
    : dims_(dims),
      count_(count),
      pairs_((dims + 1) / 2),
      blocks_((count + kBlock - 1) / kBlock),
      components_(blocks_ * pairs_ * 2 * kBlock, 0),
      inverse_(blocks_ * kBlock, 0.0) {
  // 65536 components of magnitude at most 128 keep every dot within 2^30.
  CHECK(dims >= 1 && dims <= 65536)
      << "embeddings of " << dims << " components: the dot products take 1 to 65536";
}

void EmbeddingMatrix::Set(size_t j, const char* bytes, double inverse) {
  CHECK(j < count_);
  const size_t b = j / kBlock, l = j % kBlock;
  for (size_t k = 0; k < dims_; ++k) {
    // For dims 4 (pairs 2), j 9 and k 3: b 1, l 1, pair 1, half 1, index ((1 * 2 + 1) * 8 + 1) * 2
    // + 1 = 51.
    components_[((b * pairs_ + k / 2) * kBlock + l) * 2 + k % 2] =
        static_cast<int8_t>(static_cast<unsigned char>(bytes[k]));
  }
  // The blocks are laid out in order with kBlock lanes each, so b * kBlock + l equals j and
  // inverse_ is indexed by j directly.
  inverse_[j] = inverse;
}

void EmbeddingMatrix::DotsPassingBound(const char* own, double own_inverse, double bar,
                                       std::vector<std::pair<size_t, int32_t>>* out) const {
  DotsPassingBound(own, own_inverse, bar, out, SelectedKernel());
}

void EmbeddingMatrix::DotsPassingBound(const char* own, double own_inverse, double bar,
                                       std::vector<std::pair<size_t, int32_t>>* out,
                                       Kernel kernel) const {
  // Sized 2 * pairs_ and zero-filled, so an odd last component's partner is 0, as in the stored
  // layout.
  std::vector<int16_t> components(2 * pairs_, 0);
  for (size_t k = 0; k < dims_; ++k) {
    components[k] = static_cast<int8_t>(static_cast<unsigned char>(own[k]));
  }
  std::vector<int32_t> words(pairs_);
  for (size_t p = 0; p < pairs_; ++p) words[p] = PairWord(components[2 * p], components[2 * p + 1]);
  const Rows rows = {components_.data(), inverse_.data(), pairs_,      blocks_, count_,
                     components.data(),  words.data(),    own_inverse, bar};
  // The default branch takes kPortable and, off x86-64, the SIMD kernel values too.
  switch (kernel) {
#if defined(__x86_64__)
    case Kernel::kAvx2:
      Avx2Dots(rows, out);
      return;
    case Kernel::kSse2:
      Sse2Dots(rows, out);
      return;
#endif
    default:
      PortableDots(rows, out);
      return;
  }
}

}  // namespace lumenta_vexil
