// The optimised depthwise convolution kernel, compiled once per instruction set
// (kernel_copy.h). Arguments as DepthwiseConvKernel's (depthwise_conv.h).

#include "learning/tarvex/depthwise_conv_kernels.h"

#include "learning/tarvex/vector_ops.h"

TARVEX_BEGIN_KERNEL_COPY
namespace {

// Loads one value of acc's type (a vector or a float).
TARVEX_ALWAYS_INLINE Vec LoadLike(Vec, const float* p) { return Load(p); }
TARVEX_ALWAYS_INLINE float LoadLike(float, const float* p) { return *p; }

// The taps of one window row for multiplier 1 onto acc: in points at the input position of
// the row's first tap inside the input, filter at that tap's weights, `taps` taps; a position
// and a tap are `depth` floats apart. Taps go in groups: five products summed onto the
// accumulator in one pass, then three, then each remaining tap as one fused multiply-add.
template <typename T>
TARVEX_ALWAYS_INLINE T AccumulateRow(T acc, const float* in, const float* filter, ptrdiff_t depth,
                                     int taps) {
#define TARVEX_TAP(k) (LoadLike(acc, filter + (k)*depth) * LoadLike(acc, in + (k)*depth))
  int kx = 0;
  for (; taps - kx >= 5; kx += 5) {
    acc = acc + TARVEX_TAP(kx) + TARVEX_TAP(kx + 1) + TARVEX_TAP(kx + 2) + TARVEX_TAP(kx + 3) +
          TARVEX_TAP(kx + 4);
  }
  if (taps - kx >= 3) {
    acc = acc + TARVEX_TAP(kx) + TARVEX_TAP(kx + 1) + TARVEX_TAP(kx + 2);
    kx += 3;
  }
#undef TARVEX_TAP
  for (; kx < taps; ++kx) {
    acc = Fma(LoadLike(acc, filter + kx * depth), LoadLike(acc, in + kx * depth), acc);
  }
  return acc;
}

// Multiplier 1 at one output position: out[c] for c < depth from `rows` window rows of
// `taps` taps inside the input; row r's first tap is at in + r * in_step, its weights at
// filter + r * filter_step. Each accumulator starts at 0 and stays in a register throughout.
TARVEX_ALWAYS_INLINE void PositionDepth1(const float* in, ptrdiff_t in_step, const float* filter,
                                         ptrdiff_t filter_step, int rows, int taps, int depth,
                                         float* out) {
  int c = 0;
  for (; c + 2 * kLanes <= depth; c += 2 * kLanes) {
    Vec acc0 = Splat(0.0f), acc1 = Splat(0.0f);
    for (int r = 0; r < rows; ++r) {
      const float* row_in = in + r * in_step + c;
      const float* row_filter = filter + r * filter_step + c;
      acc0 = AccumulateRow(acc0, row_in, row_filter, depth, taps);
      acc1 = AccumulateRow(acc1, row_in + kLanes, row_filter + kLanes, depth, taps);
    }
    Store(out + c, acc0);
    Store(out + c + kLanes, acc1);
  }
  for (; c + kLanes <= depth; c += kLanes) {
    Vec acc = Splat(0.0f);
    for (int r = 0; r < rows; ++r) {
      acc = AccumulateRow(acc, in + r * in_step + c, filter + r * filter_step + c, depth, taps);
    }
    Store(out + c, acc);
  }
  for (; c < depth; ++c) {
    float acc = 0.0f;
    for (int r = 0; r < rows; ++r) {
      acc = AccumulateRow(acc, in + r * in_step + c, filter + r * filter_step + c, depth, taps);
    }
    out[c] = acc;
  }
}

// Any other multiplier m: accumulator c·m + j gets input(c) · filter(c·m + j) as one fused
// multiply-add, tap by tap; a vector of j at a time where m allows (m = 8 is one or two).
TARVEX_ALWAYS_INLINE void AccumulateRowMultiplier(const float* in, const float* filter, int depth,
                                                  int multiplier, int taps, float* out) {
  const int kx_begin = 0;
  const int kx_end = taps;
  const ptrdiff_t out_depth = static_cast<ptrdiff_t>(depth) * multiplier;
  for (int c = 0; c < depth; ++c) {
    float* acc = out + static_cast<ptrdiff_t>(c) * multiplier;
    int j = 0;
    for (; j + kLanes <= multiplier; j += kLanes) {
      Vec sum = Load(acc + j);
      for (int kx = kx_begin; kx < kx_end; ++kx) {
        const Vec x = Splat(in[static_cast<ptrdiff_t>(kx) * depth + c]);
        sum =
            Fma(x, Load(filter + kx * out_depth + static_cast<ptrdiff_t>(c) * multiplier + j), sum);
      }
      Store(acc + j, sum);
    }
    for (; j < multiplier; ++j) {
      float sum = acc[j];
      for (int kx = kx_begin; kx < kx_end; ++kx) {
        sum = Fma(in[static_cast<ptrdiff_t>(kx) * depth + c],
                  filter[kx * out_depth + static_cast<ptrdiff_t>(c) * multiplier + j], sum);
      }
      acc[j] = sum;
    }
  }
}

// Multiplier 1 with a 3x3 window over output columns [ox_begin, ox_end) of one output row,
// whose windows lie wholly inside the input: the same sums as PositionDepth1 (each row a group
// of three), with a vector of channels' nine weights held in registers along the row.
// in_row points at the first window row's input row, out at the output row.
void Row3x3(const float* in_row, ptrdiff_t row_step, const float* filter, int depth, int stride,
            int pad_width, int ox_begin, int ox_end, float* out) {
  const ptrdiff_t step = depth;
  auto window = [&](auto acc, const auto* w, const float* in) {
    for (int r = 0; r < 3; ++r) {
      const float* x = in + r * row_step;
      acc = acc + w[3 * r] * LoadLike(acc, x) + w[3 * r + 1] * LoadLike(acc, x + step) +
            w[3 * r + 2] * LoadLike(acc, x + 2 * step);
    }
    return acc;
  };
  int c = 0;
  for (; c + kLanes <= depth; c += kLanes) {
    Vec w[9];
    for (int k = 0; k < 9; ++k) w[k] = Load(filter + k * step + c);
    for (int ox = ox_begin; ox < ox_end; ++ox) {
      const float* in = in_row + static_cast<ptrdiff_t>(ox * stride - pad_width) * step + c;
      Store(out + ox * step + c, window(Splat(0.0f), w, in));
    }
  }
  for (; c < depth; ++c) {
    float w[9];
    for (int k = 0; k < 9; ++k) w[k] = filter[k * step + c];
    for (int ox = ox_begin; ox < ox_end; ++ox) {
      const float* in = in_row + static_cast<ptrdiff_t>(ox * stride - pad_width) * step + c;
      out[ox * step + c] = window(0.0f, w, in);
    }
  }
}

void DepthwiseConv(const float* input, int batch, int in_height, int in_width, int in_depth,
                   const float* filter, int filter_height, int filter_width, int stride,
                   int pad_height, int pad_width, int multiplier, float* output, int out_height,
                   int out_width) {
  const ptrdiff_t out_depth = static_cast<ptrdiff_t>(in_depth) * multiplier;
  const ptrdiff_t row_step = static_cast<ptrdiff_t>(in_width) * in_depth;
  const ptrdiff_t filter_row_step = static_cast<ptrdiff_t>(filter_width) * out_depth;
  for (int b = 0; b < batch; ++b) {
    const float* in_batch = input + static_cast<ptrdiff_t>(b) * in_height * row_step;
    for (int oy = 0; oy < out_height; ++oy) {
      // The window rows that lie inside the input, found once per output row.
      const int y0 = oy * stride - pad_height;
      const int ky_begin = std::max(-y0, 0);
      const int ky_end = std::min(in_height - y0, filter_height);
      float* out_row =
          output + (static_cast<ptrdiff_t>(b) * out_height + oy) * out_width * out_depth;
      // Columns whose 3x3 windows lie wholly inside the input take the register path; the
      // others, and other windows, go position by position below.
      int inner_begin = 0, inner_end = 0;
      if (multiplier == 1 && filter_height == 3 && filter_width == 3 && ky_begin == 0 &&
          ky_end == 3) {
        // ox * stride - pad_width >= 0 and ox * stride - pad_width + 3 <= in_width.
        const int last = in_width - 3 + pad_width;
        inner_begin = std::min(pad_width > 0 ? (pad_width + stride - 1) / stride : 0, out_width);
        inner_end = std::max(inner_begin, std::min(last < 0 ? 0 : last / stride + 1, out_width));
        Row3x3(in_batch + y0 * row_step, row_step, filter, in_depth, stride, pad_width, inner_begin,
               inner_end, out_row);
      }
      for (int ox = 0; ox < out_width; ++ox) {
        if (ox == inner_begin && inner_end > inner_begin) {
          ox = inner_end - 1;
          continue;
        }
        float* out = out_row + ox * out_depth;
        const int x0 = ox * stride - pad_width;
        const int kx_begin = std::max(-x0, 0);
        const int kx_end = std::min(in_width - x0, filter_width);
        if (kx_begin >= kx_end || ky_begin >= ky_end) {
          std::fill(out, out + out_depth, 0.0f);  // the window lies wholly outside the input
          continue;
        }
        const int rows = ky_end - ky_begin;
        const int taps = kx_end - kx_begin;
        // The first tap inside the input of the first window row inside, and its weights.
        const float* in_first = in_batch + (y0 + ky_begin) * row_step +
                                static_cast<ptrdiff_t>(x0 + kx_begin) * in_depth;
        const float* filter_first =
            filter + (static_cast<ptrdiff_t>(ky_begin) * filter_width + kx_begin) * out_depth;
        if (multiplier == 1) {
          PositionDepth1(in_first, row_step, filter_first, filter_row_step, rows, taps, in_depth,
                         out);
        } else {
          std::fill(out, out + out_depth, 0.0f);
          for (int r = 0; r < rows; ++r) {
            AccumulateRowMultiplier(in_first + r * row_step, filter_first + r * filter_row_step,
                                    in_depth, multiplier, taps, out);
          }
        }
      }
    }
  }
}

}  // namespace

const DepthwiseConvKernels kDepthwiseConvKernels = {&DepthwiseConv};

TARVEX_END_KERNEL_COPY
