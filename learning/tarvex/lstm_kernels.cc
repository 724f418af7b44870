// The LSTM layer's kernels (lstm_kernels.h), compiled once per instruction set
// (kernel_copy.h).

#include "learning/tarvex/lstm_kernels.h"

#include "learning/tarvex/vector_ops.h"

TARVEX_BEGIN_KERNEL_COPY
namespace {

constexpr int kGates = kLstmGates;

inline Vec Sigmoid(Vec z) { return Splat(1.0f) / (Splat(1.0f) + Exp(-z)); }
inline Vec Tanh(Vec z) { return Splat(1.0f) - Splat(2.0f) / (Exp(z + z) + Splat(1.0f)); }
inline float Sigmoid(float z) { return 1.0f / (1.0f + std::exp(-z)); }
inline float Tanh(float z) { return 1.0f - 2.0f / (std::exp(z + z) + 1.0f); }

// From the gate pre-activations (products and bias) of cells [r, r + lanes): the new cell state
// over c and o * tanh(c_new) into m. The peepholes are added with one rounding each, as is
// i * tanh(g) to f * c; the clip, when set, is max(min(c, clip), -clip).
TARVEX_ALWAYS_INLINE void UpdateCells(const CellStep& s, int r, Vec pre_i, Vec pre_f, Vec pre_g,
                                      Vec pre_o, float* c, float* m) {
  const Vec c_old = Load(c + r);
  const Vec i = Sigmoid(Fma(Load(s.p_i + r), c_old, pre_i));
  const Vec f = Sigmoid(Fma(Load(s.p_f + r), c_old, pre_f));
  Vec c_new = Fma(i, Tanh(pre_g), f * c_old);
  if (s.clip != 0) c_new = Max(Min(c_new, Splat(s.clip)), Splat(-s.clip));
  Store(c + r, c_new);
  const Vec o = Sigmoid(Fma(Load(s.p_o + r), c_new, pre_o));
  Store(m + r, o * Tanh(c_new));
}

// The same for the one cell r.
TARVEX_ALWAYS_INLINE void UpdateCell(const CellStep& s, int r, float pre_i, float pre_f,
                                     float pre_g, float pre_o, float* c, float* m) {
  const float c_old = c[r];
  const float i = Sigmoid(Fma(s.p_i[r], c_old, pre_i));
  const float f = Sigmoid(Fma(s.p_f[r], c_old, pre_f));
  float c_new = Fma(i, Tanh(pre_g), f * c_old);
  if (s.clip != 0) c_new = std::max(std::min(c_new, s.clip), -s.clip);
  c[r] = c_new;
  const float o = Sigmoid(Fma(s.p_o[r], c_new, pre_o));
  m[r] = o * Tanh(c_new);
}

// Adds rows w[0..3] · v (n columns) into acc[0..7] (two accumulators per row) and, for the
// columns that fill no vector, into tail[0..3].
TARVEX_ALWAYS_INLINE void AccumulateFourRows(const float* w, int n, const float* v, Vec* acc,
                                             float* tail) {
  const float* w0 = w;
  const float* w1 = w + n;
  const float* w2 = w1 + n;
  const float* w3 = w2 + n;
  int k = 0;
  for (; k + 2 * kLanes <= n; k += 2 * kLanes) {
    const Vec v0 = Load(v + k);
    const Vec v1 = Load(v + k + kLanes);
    acc[0] += Load(w0 + k) * v0;
    acc[1] += Load(w0 + k + kLanes) * v1;
    acc[2] += Load(w1 + k) * v0;
    acc[3] += Load(w1 + k + kLanes) * v1;
    acc[4] += Load(w2 + k) * v0;
    acc[5] += Load(w2 + k + kLanes) * v1;
    acc[6] += Load(w3 + k) * v0;
    acc[7] += Load(w3 + k + kLanes) * v1;
  }
  if (k + kLanes <= n) {
    const Vec v0 = Load(v + k);
    acc[0] += Load(w0 + k) * v0;
    acc[2] += Load(w1 + k) * v0;
    acc[4] += Load(w2 + k) * v0;
    acc[6] += Load(w3 + k) * v0;
    k += kLanes;
  }
  for (; k < n; ++k) {
    tail[0] += w0[k] * v[k];
    tail[1] += w1[k] * v[k];
    tail[2] += w2[k] * v[k];
    tail[3] += w3[k] * v[k];
  }
}

// out[0..3] = rows r..r+3 of wa · a + wb · b + bias (wb and b unread when nb is 0).
TARVEX_ALWAYS_INLINE void AffineFourRows(const float* wa, const float* a, int na, const float* wb,
                                         const float* b, int nb, const float* bias, int r,
                                         float* out) {
  Vec acc[8] = {};
  float tail[4] = {};
  AccumulateFourRows(wa + static_cast<ptrdiff_t>(r) * na, na, a, acc, tail);
  if (nb > 0) AccumulateFourRows(wb + static_cast<ptrdiff_t>(r) * nb, nb, b, acc, tail);
  StoreLaneSums4(acc[0] + acc[1], acc[2] + acc[3], acc[4] + acc[5], acc[6] + acc[7], out);
  for (int i = 0; i < 4; ++i) out[i] = (out[i] + tail[i]) + bias[r + i];
}

// Row r of wa · a + wb · b + bias.
TARVEX_ALWAYS_INLINE float AffineRow(const float* wa, const float* a, int na, const float* wb,
                                     const float* b, int nb, const float* bias, int r) {
  float sum = 0;
  const float* row = wa + static_cast<ptrdiff_t>(r) * na;
  for (int k = 0; k < na; ++k) sum += row[k] * a[k];
  if (nb > 0) {
    row = wb + static_cast<ptrdiff_t>(r) * nb;
    for (int k = 0; k < nb; ++k) sum += row[k] * b[k];
  }
  return sum + bias[r];
}

// out[r] = wa[r] · a + wb[r] · b + bias[r] for r < rows (wb and b unread when nb is 0).
void AffineRows(const float* wa, const float* a, int na, const float* wb, const float* b, int nb,
                const float* bias, int rows, float* out) {
  int r = 0;
  for (; r + 4 <= rows; r += 4) AffineFourRows(wa, a, na, wb, b, nb, bias, r, out + r);
  for (; r < rows; ++r) out[r] = AffineRow(wa, a, na, wb, b, nb, bias, r);
}

// One step of one sequence in a single pass over the weights: for each group of cells, the
// four gates' rows are multiplied out and the cells updated at once, so that the activations
// run while the next rows stream in. Writes the new cell state over c and o * tanh(c_new)
// into m (cells values); s.h is only read.
void StepCells(const CellStep& s, float* c, float* m) {
  int r = 0;
  for (; r + kLanes <= s.cells; r += kLanes) {
    alignas(32) float pre[kGates][kLanes];
    for (int gate = 0; gate < kGates; ++gate) {
      for (int i = 0; i < kLanes; i += 4) {
        AffineFourRows(s.w_x[gate], s.x, s.inputs, s.w_h[gate], s.h, s.hidden, s.bias[gate], r + i,
                       pre[gate] + i);
      }
    }
    UpdateCells(s, r, Load(pre[0]), Load(pre[1]), Load(pre[2]), Load(pre[3]), c, m);
  }
  for (; r < s.cells; ++r) {
    float pre[kGates];
    for (int gate = 0; gate < kGates; ++gate) {
      pre[gate] =
          AffineRow(s.w_x[gate], s.x, s.inputs, s.w_h[gate], s.h, s.hidden, s.bias[gate], r);
    }
    UpdateCell(s, r, pre[0], pre[1], pre[2], pre[3], c, m);
  }
}

// As StepCells, from pre-activations already computed (pre[gate][r], cells values each).
void UpdateCellsFrom(const CellStep& s, const float* const* pre, float* c, float* m) {
  int r = 0;
  for (; r + kLanes <= s.cells; r += kLanes) {
    UpdateCells(s, r, Load(pre[0] + r), Load(pre[1] + r), Load(pre[2] + r), Load(pre[3] + r), c, m);
  }
  for (; r < s.cells; ++r) UpdateCell(s, r, pre[0][r], pre[1][r], pre[2][r], pre[3][r], c, m);
}

}  // namespace

const LstmKernels kLstmKernels = {&StepCells, &UpdateCellsFrom, &AffineRows};

TARVEX_END_KERNEL_COPY
