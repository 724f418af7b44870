// The eight-bit products' integer sums on gemmlowp, compiled once per instruction set
// (kernel_copy.h). gemmlowp picks its kernel from the compiler's flags, so the copies of this
// unit are compiled with -msse4.1 and with -mavx2 -mfma (the FLAGGED list of
// tarvex_kernel_copies()), the AVX2 copy with gemmlowp's AVX2 kernels enabled, and gemmlowp is
// renamed in each, so that none of its inline functions and template instantiations compiled
// for the wider instructions can stand in for the baseline ones (or the reverse) when the
// linker merges identical names. Nothing else with a name the linker merges is instantiated
// here: the unit uses no standard container or algorithm of its own.

#include "learning/tarvex/eight_bit_gemm_kernels.h"

#include "base/port/mutex.h"
#include "learning/tarvex/kernel_copy.h"

#if TARVEX_KERNEL_COPY_AVX2_FMA
#define GEMMLOWP_ENABLE_AVX2
#define gemmlowp TarvexAvx2FmaGemmlowp
#elif TARVEX_KERNEL_COPY_SSE41
#define gemmlowp TarvexSse41Gemmlowp
#endif
#include "public/gemmlowp.h"

TARVEX_BEGIN_KERNEL_COPY
namespace {

// A gemmlowp context with its own lock: a context must not run two products at once. Never
// destroyed, so its worker threads stay parked until the process ends.
struct LockedContext {
  base::Mutex mutex;
  gemmlowp::GemmContext context;
};

LockedContext& Context(EightBitContext kind) {
  static LockedContext* const scalar_ranges = new LockedContext;
  static LockedContext* const per_column_ranges = new LockedContext;
  return kind == EightBitContext::kScalarRanges ? *scalar_ranges : *per_column_ranges;
}

template <typename BitDepth, gemmlowp::MapOrder L, gemmlowp::MapOrder R, gemmlowp::MapOrder O>
void Sums(gemmlowp::GemmContext* context, const IntegerProduct& p, int32_t* sums, int ld_sums) {
  gemmlowp::MatrixMap<const uint8_t, L> lhs(p.lhs, p.rows, p.depth, p.ld_lhs);
  gemmlowp::MatrixMap<const uint8_t, R> rhs(p.rhs, p.depth, p.cols, p.ld_rhs);
  gemmlowp::MatrixMap<int32_t, O> result(sums, p.rows, p.cols, ld_sums);
  const gemmlowp::VectorMap<const int32_t, gemmlowp::VectorShape::Col> lhs_offset(p.lhs_offsets,
                                                                                  p.rows);
  const gemmlowp::VectorDup<const int32_t, gemmlowp::VectorShape::Row> rhs_offset(p.rhs_offset,
                                                                                  p.cols);
  gemmlowp::GemmWithOutputPipelinePC<uint8_t, int32_t, BitDepth>(
      context, lhs, rhs, &result, lhs_offset, rhs_offset, std::make_tuple());
}

template <typename BitDepth, gemmlowp::MapOrder L, gemmlowp::MapOrder R>
void WithResultOrder(gemmlowp::GemmContext* context, const IntegerProduct& p, int32_t* sums,
                     int ld_sums) {
  if (p.result_row_major) {
    Sums<BitDepth, L, R, gemmlowp::MapOrder::RowMajor>(context, p, sums, ld_sums);
  } else {
    Sums<BitDepth, L, R, gemmlowp::MapOrder::ColMajor>(context, p, sums, ld_sums);
  }
}

template <typename BitDepth, gemmlowp::MapOrder L>
void WithRhsOrder(gemmlowp::GemmContext* context, const IntegerProduct& p, int32_t* sums,
                  int ld_sums) {
  if (p.rhs_row_major) {
    WithResultOrder<BitDepth, L, gemmlowp::MapOrder::RowMajor>(context, p, sums, ld_sums);
  } else {
    WithResultOrder<BitDepth, L, gemmlowp::MapOrder::ColMajor>(context, p, sums, ld_sums);
  }
}

template <typename BitDepth>
void WithLhsOrder(gemmlowp::GemmContext* context, const IntegerProduct& p, int32_t* sums,
                  int ld_sums) {
  if (p.lhs_row_major) {
    WithRhsOrder<BitDepth, gemmlowp::MapOrder::RowMajor>(context, p, sums, ld_sums);
  } else {
    WithRhsOrder<BitDepth, gemmlowp::MapOrder::ColMajor>(context, p, sums, ld_sums);
  }
}

void IntegerSums(EightBitContext kind, int max_threads, const IntegerProduct& p, int32_t* sums,
                 int ld_sums) {
  LockedContext& locked = Context(kind);
  base::MutexLock lock(&locked.mutex);
  locked.context.set_max_num_threads(max_threads);
  if (p.reduced_depth) {
    WithLhsOrder<gemmlowp::DefaultL7R5BitDepthParams>(&locked.context, p, sums, ld_sums);
  } else {
    WithLhsOrder<gemmlowp::DefaultL8R8BitDepthParams>(&locked.context, p, sums, ld_sums);
  }
}

}  // namespace

const EightBitGemmKernels kEightBitGemmKernels = {&IntegerSums};

TARVEX_END_KERNEL_COPY
