// The LSTM step's Eigen peer built as fairly as our AVX2 kernels: this file alone is compiled
// with -O3 -mavx2 -mfma (see CMakeLists.txt). Eigen's namespace is renamed here so that its
// templates instantiated for AVX2 never merge with the SSE2 ones of the rest of the program.
#define Eigen lumenta_eigen_avx2

#include "bench/eigen_avx2_matvec.h"

#include "Eigen/Core"

namespace lumenta_bench {

void EigenAvx2Matvec(const float* weights, int rows, int columns, const float* vector, float* out) {
  // Row-major rows x columns: a column-major columns x rows map, transposed.
  Eigen::Map<const Eigen::MatrixXf> w(weights, columns, rows);
  Eigen::Map<const Eigen::VectorXf> v(vector, columns);
  Eigen::Map<Eigen::VectorXf>(out, rows).noalias() = w.transpose() * v;
}

}  // namespace lumenta_bench
