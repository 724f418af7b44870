// Eigen as a benchmark peer built as fairly as our kernels: this unit alone is compiled with
// -O3 -mavx2 -mfma on x86-64 (elsewhere with the target's baseline, as ours), with Eigen
// renamed, so that none of its wide instantiations can stand in for the baseline ones the
// library and the other units use when the linker merges identical template names.
//
// Thread safety: the functions keep no state; any thread may call them.
#ifndef BENCH_EIGEN_AVX2_PEER_H_
#define BENCH_EIGEN_AVX2_PEER_H_

namespace lumenta_bench {

// The instruction set this unit was compiled for ("AVX2+FMA" or "baseline").
const char* EigenPeerInstructionSet();

// c (m rows of n) = a (m rows of k) * b^T (b: n rows of k), all row-major and dense.
void EigenPeerGemm(int m, int n, int k, const float* a, const float* b, float* c);

// y (rows) = w (rows x columns, row-major) * v (columns).
void EigenPeerMatvec(int rows, int columns, const float* w, const float* v, float* y);

}  // namespace lumenta_bench

#endif  // BENCH_EIGEN_AVX2_PEER_H_
