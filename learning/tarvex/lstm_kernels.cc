// The LSTM layer's kernels (lstm_kernels.h), compiled once per instruction set
// (kernel_copy.h).

#include "learning/tarvex/lstm_kernels.h"

#include "learning/tarvex/vector_ops.h"

TARVEX_BEGIN_KERNEL_COPY
namespace {

constexpr int kGates = kLstmGates;
constexpr int kGroupCells = kLstmGroupCells;

inline Vec Sigmoid(Vec z) { return Splat(1.0f) / (Splat(1.0f) + Exp(-z)); }
inline Vec Tanh(Vec z) { return Splat(1.0f) - Splat(2.0f) / (Exp(z + z) + Splat(1.0f)); }
inline float Sigmoid(float z) { return 1.0f / (1.0f + std::exp(-z)); }
inline float Tanh(float z) { return 1.0f - 2.0f / (std::exp(z + z) + 1.0f); }

// From the gate pre-activations (products and bias) of cells [r, r + lanes): the new cell state
// over c and o * tanh(c_new) into m. The peepholes are added with one rounding each, as is
// i * tanh(g) to f * c; the clip, when set, is max(min(c, clip), -clip).
// UpdateCells in its two halves: the new cell state from i, f and g, written over c ...
TARVEX_ALWAYS_INLINE void UpdateCellState(const CellStep& s, int r, Vec pre_i, Vec pre_f, Vec pre_g,
                                          float* c) {
  const Vec c_old = Load(c + r);
  const Vec i = Sigmoid(Fma(Load(s.p_i + r), c_old, pre_i));
  const Vec f = Sigmoid(Fma(Load(s.p_f + r), c_old, pre_f));
  Vec c_new = Fma(i, Tanh(pre_g), f * c_old);
  if (s.clip != 0) c_new = Max(Min(c_new, Splat(s.clip)), Splat(-s.clip));
  Store(c + r, c_new);
}

// ... and, from the new cell state in c, o * tanh(c_new) into m.
TARVEX_ALWAYS_INLINE void UpdateCellOutput(const CellStep& s, int r, Vec pre_o, const float* c,
                                           float* m) {
  const Vec c_new = Load(c + r);
  const Vec o = Sigmoid(Fma(Load(s.p_o + r), c_new, pre_o));
  Store(m + r, o * Tanh(c_new));
}

TARVEX_ALWAYS_INLINE void UpdateCells(const CellStep& s, int r, Vec pre_i, Vec pre_f, Vec pre_g,
                                      Vec pre_o, float* c, float* m) {
  UpdateCellState(s, r, pre_i, pre_f, pre_g, c);
  UpdateCellOutput(s, r, pre_o, c, m);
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

// ---- The fused step on packed weights.
//
// The packed layout (made by PackedGateWeights in lstm_base.cc): for each
// group of kGroupCells cells, column by column (the `inputs` columns of the input weights, then
// the `hidden` columns of the recurrent ones), the group's weights of the four gates in the
// layer's order, kGroupCells values each. One column of a group is thus 4 * kGroupCells values,
// and the product of a group is the sum over the columns of column * (x or h)[column]: no sums
// across lanes. Cells after the last whole group are not packed. The values are floats, or
// half-precision numbers (their bits) when every weight of the layer is one.

// Vectors per gate of a group: 1 (8 lanes) or 2 (4 lanes).
constexpr int kGroupParts = kGroupCells / kLanes;
// Sets of accumulators: with one vector per gate, even and odd columns go to two sets, so that
// eight sums are in flight either way.
constexpr int kAccumulatorSets = 2 / kGroupParts;

// kLanes half-precision numbers, widened exactly.
TARVEX_ALWAYS_INLINE Vec LoadWeights(const uint16_t* p) {
#if TARVEX_KERNEL_COPY_AVX2_FMA
  return reinterpret_cast<Vec>(
      _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
#elif defined(__aarch64__)
  return vcvt_f32_f16(vreinterpret_f16_u16(vld1_u16(p)));
#else
  typedef uint16_t HalfVec __attribute__((vector_size(kLanes * 2)));
  HalfVec halves;
  memcpy(&halves, p, sizeof(halves));
  const IntVec bits = __builtin_convertvector(halves, IntVec);
  const IntVec exponent = bits & 0x7c00;
  // Normal numbers: exponent and mantissa moved into place and the exponent rebased by 112;
  // infinities and NaN rebased once more, to the all-ones exponent.
  const IntVec normal =
      (((bits & 0x7fff) << 13) + (112 << 23)) + ((exponent == 0x7c00) & (112 << 23));
  // Zero and subnormal numbers: mantissa * 2^-24, exact.
  const Vec small = __builtin_convertvector(bits & 0x3ff, Vec) * Splat(0x1p-24f);
  const IntVec magnitude = exponent == 0 ? reinterpret_cast<IntVec>(small) : normal;
  return reinterpret_cast<Vec>(magnitude | ((bits & 0x8000) << 16));
#endif
}
TARVEX_ALWAYS_INLINE Vec LoadWeights(const float* p) { return Load(p); }

// *p in every lane, loaded as such (Splat would add it to zero).
TARVEX_ALWAYS_INLINE Vec Broadcast(const float* p) {
#if TARVEX_KERNEL_COPY_AVX2_FMA
  return reinterpret_cast<Vec>(_mm256_broadcast_ss(p));
#elif defined(__aarch64__)
  return vld1q_dup_f32(p);
#elif defined(__x86_64__)
  return reinterpret_cast<Vec>(_mm_load1_ps(p));
#else
  Vec v;
  for (int i = 0; i < kLanes; ++i) v[i] = *p;
  return v;
#endif
}

// The gate sums of one group being accumulated.
struct GroupSums {
  Vec acc[kAccumulatorSets][kGates][kGroupParts];
};

// Adds the n packed columns at w times v[0..n) into *sums.
template <typename T>
TARVEX_ALWAYS_INLINE void AccumulateColumns(const T* w, const float* v, int n, GroupSums* sums) {
  constexpr int kColumn = kGates * kGroupCells;
  int k = 0;
  for (; k + kAccumulatorSets <= n; k += kAccumulatorSets) {
    for (int set = 0; set < kAccumulatorSets; ++set) {
      const Vec vk = Broadcast(v + k + set);
      const T* column = w + static_cast<ptrdiff_t>(k + set) * kColumn;
      for (int gate = 0; gate < kGates; ++gate) {
        for (int part = 0; part < kGroupParts; ++part) {
          Vec& acc = sums->acc[set][gate][part];
          acc = Fma(LoadWeights(column + gate * kGroupCells + part * kLanes), vk, acc);
        }
      }
    }
  }
  for (; k < n; ++k) {
    const Vec vk = Broadcast(v + k);
    const T* column = w + static_cast<ptrdiff_t>(k) * kColumn;
    for (int gate = 0; gate < kGates; ++gate) {
      for (int part = 0; part < kGroupParts; ++part) {
        Vec& acc = sums->acc[0][gate][part];
        acc = Fma(LoadWeights(column + gate * kGroupCells + part * kLanes), vk, acc);
      }
    }
  }
}

// StepCells on packed weights: each group of cells in one pass over its columns; then the
// cell updates of a block of groups; the cells after the last whole group row by row from the
// weights where the layer has them.
template <typename T>
TARVEX_ALWAYS_INLINE void StepPackedCells(const CellStep& s, const T* packed, float* c, float* m) {
  constexpr int kBlockGroups = 4;
  const int groups = s.cells / kGroupCells;
  const ptrdiff_t group_size = static_cast<ptrdiff_t>(s.inputs + s.hidden) * kGates * kGroupCells;
  for (int first = 0; first < groups; first += kBlockGroups) {
    const int block = std::min(kBlockGroups, groups - first);
    alignas(32) float pre[kBlockGroups][kGates][kGroupCells];
    for (int b = 0; b < block; ++b) {
      const T* w = packed + (first + b) * group_size;
      GroupSums sums = {};
      AccumulateColumns(w, s.x, s.inputs, &sums);
      AccumulateColumns(w + static_cast<ptrdiff_t>(s.inputs) * kGates * kGroupCells, s.h, s.hidden,
                        &sums);
      for (int gate = 0; gate < kGates; ++gate) {
        for (int part = 0; part < kGroupParts; ++part) {
          const int r = (first + b) * kGroupCells + part * kLanes;
          Vec sum = sums.acc[0][gate][part];
          for (int set = 1; set < kAccumulatorSets; ++set) sum += sums.acc[set][gate][part];
          Store(pre[b][gate] + part * kLanes, sum + Load(s.bias[gate] + r));
        }
      }
    }
    // The cell states of the whole block, then its outputs: each half's chains are short and
    // independent from group to group, so they overlap.
    for (int b = 0; b < block; ++b) {
      for (int part = 0; part < kGroupParts; ++part) {
        const int i = part * kLanes;
        UpdateCellState(s, (first + b) * kGroupCells + i, Load(pre[b][0] + i), Load(pre[b][1] + i),
                        Load(pre[b][2] + i), c);
      }
    }
    for (int b = 0; b < block; ++b) {
      for (int part = 0; part < kGroupParts; ++part) {
        const int i = part * kLanes;
        UpdateCellOutput(s, (first + b) * kGroupCells + i, Load(pre[b][3] + i), c, m);
      }
    }
  }
  for (int r = groups * kGroupCells; r < s.cells; ++r) {
    float pre[kGates];
    for (int gate = 0; gate < kGates; ++gate) {
      pre[gate] =
          AffineRow(s.w_x[gate], s.x, s.inputs, s.w_h[gate], s.h, s.hidden, s.bias[gate], r);
    }
    UpdateCell(s, r, pre[0], pre[1], pre[2], pre[3], c, m);
  }
}

// The fused step on float and on half-precision packed weights.
void StepPacked(const CellStep& s, const float* packed, float* c, float* m) {
  StepPackedCells(s, packed, c, m);
}
void StepPackedHalf(const CellStep& s, const uint16_t* packed, float* c, float* m) {
  StepPackedCells(s, packed, c, m);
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

const LstmKernels kLstmKernels = {&StepCells, &StepPacked, &StepPackedHalf, &UpdateCellsFrom,
                                  &AffineRows};

TARVEX_END_KERNEL_COPY
