// A plain Eigen matrix-vector product compiled for AVX2 and FMA, the peer of one LSTM step.
#ifndef BENCH_EIGEN_AVX2_MATVEC_H_
#define BENCH_EIGEN_AVX2_MATVEC_H_

namespace lumenta_bench {

// out (rows values) = weights (row-major rows x columns) times vector (columns values). Only
// for a CPU with AVX2 and FMA.
void EigenAvx2Matvec(const float* weights, int rows, int columns, const float* vector, float* out);

}  // namespace lumenta_bench

#endif  // BENCH_EIGEN_AVX2_MATVEC_H_
