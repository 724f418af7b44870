// The LSTM layer's vector kernels for one sequence of a batch, one copy per instruction set
// (see instruction_sets.h). Any thread may call the kernels. Weight matrices are row-major: row
// r of a matrix with n columns starts at element r * n.
//
// A new kernel function is a new member of LstmKernels, defined in lstm_kernels.cc (between
// TARVEX_BEGIN_KERNEL_COPY and TARVEX_END_KERNEL_COPY, so that every copy has it) and added to
// the table at the end of that file; lstm_base.cc calls it through Kernels().
#ifndef LEARNING_TARVEX_LSTM_KERNELS_H_
#define LEARNING_TARVEX_LSTM_KERNELS_H_

#include <stdint.h>

#include "learning/tarvex/instruction_sets.h"

namespace okalune {
namespace tarvex {

// The four gates in the layer's order: input, forget, cell input, output.
constexpr int kLstmGates = 4;
// Cells per group of the packed gate weights (see step_packed).
constexpr int kLstmGroupCells = 8;

// The inputs of one step of one sequence of the batch: x (`inputs` values), the previous
// hidden state h (`hidden` values), per gate cells x inputs and cells x hidden weights and
// `cells` biases, the three peepholes (`cells` values each) and the clip (0: none).
struct CellStep {
  const float *x, *h;
  int inputs, hidden;
  const float *w_x[kLstmGates], *w_h[kLstmGates], *bias[kLstmGates];
  const float *p_i, *p_f, *p_o;
  int cells;
  float clip;
};

struct LstmKernels {
  // One step of one sequence in a single pass over the weights: for each group of cells, the
  // four gates' rows are multiplied out and the cells updated at once. Writes the new cell state
  // over c and o * tanh(c_new) into m (cells values); s.h is only read.
  void (*step_cells)(const CellStep& s, float* c, float* m);
  // step_cells on the gate weights packed for it: for each whole group of kLstmGroupCells cells,
  // column by column (the s.inputs columns of W_x, then the s.hidden columns of W_h), the
  // group's weights of the four gates in the gates' order, kLstmGroupCells values each. The
  // cells after the last whole group are read from s.w_x and s.w_h. The sums run in another
  // order than step_cells'; the cell update is the same.
  void (*step_packed)(const CellStep& s, const float* packed, float* c, float* m);
  // The same on packed half-precision numbers (their bits), widened exactly.
  void (*step_packed_half)(const CellStep& s, const uint16_t* packed, float* c, float* m);
  // As step_cells, from pre-activations already computed (pre[gate][r], cells values each).
  void (*update_cells_from)(const CellStep& s, const float* const* pre, float* c, float* m);
  // out[r] = wa[r] · a + wb[r] · b + bias[r] for r < rows (wb and b unread when nb is 0).
  void (*affine_rows)(const float* wa, const float* a, int na, const float* wb, const float* b,
                      int nb, const float* bias, int rows, float* out);
};

TARVEX_DECLARE_KERNEL_COPIES(LstmKernels, kLstmKernels)

}  // namespace tarvex
}  // namespace okalune

#endif  // LEARNING_TARVEX_LSTM_KERNELS_H_
