// Eigen's products compiled for AVX2 with FMA (see the header); Eigen renamed in this unit.

#include "bench/eigen_avx2_peer.h"

// Defined before the Eigen header, so every Eigen name in this unit lives in BenchAvx2Eigen.
#define Eigen BenchAvx2Eigen
#include "Eigen/Core"

namespace lumenta_bench {

namespace {
using RowMajor = BenchAvx2Eigen::Matrix<float, BenchAvx2Eigen::Dynamic, BenchAvx2Eigen::Dynamic,
                                        BenchAvx2Eigen::RowMajor>;
}  // namespace

// Chosen at compile time from the target macros.
const char* EigenPeerInstructionSet() {
#if defined(__AVX2__) && defined(__FMA__)
  return "AVX2+FMA";
#else
  return "baseline";
#endif
}

void EigenPeerGemm(int m, int n, int k, const float* a, const float* b, float* c) {
  // b is mapped as n rows of k. The product with its transpose is m x n, and noalias writes
  // straight into c without a temporary.
  BenchAvx2Eigen::Map<const RowMajor> a_map(a, m, k), b_map(b, n, k);
  BenchAvx2Eigen::Map<RowMajor> c_map(c, m, n);
  c_map.noalias() = a_map * b_map.transpose();
}

void EigenPeerMatvec(int rows, int columns, const float* w, const float* v, float* y) {
  BenchAvx2Eigen::Map<const RowMajor> w_map(w, rows, columns);
  BenchAvx2Eigen::Map<const BenchAvx2Eigen::VectorXf> v_map(v, columns);
  BenchAvx2Eigen::Map<BenchAvx2Eigen::VectorXf> y_map(y, rows);
  // Row-major w times v, written straight into y.
  y_map.noalias() = w_map * v_map;
}

}  // namespace lumenta_bench
