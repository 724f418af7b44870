// The locally connected layer's kernel, compiled once per instruction set (kernel_copy.h).

#include "learning/tarvex/locally_connected_kernels.h"

#include "learning/tarvex/vector_ops.h"

TARVEX_BEGIN_KERNEL_COPY
namespace {

// Each output element is computed on its own and stored once, so the output buffer needs no
// clearing beforehand. Window taps that fall outside the input are skipped, which makes padding
// count as zeros, and only the first batch·OH·OW·K floats of output are written.
void LocallyConnected(const float* input, int batch, int in_height, int in_width, int depth,
                      const float* filters, int filter_height, int filter_width, int stride,
                      int pad_height, int pad_width, const float* bias, float* output,
                      int out_height, int out_width, int out_depth) {
  // This is the number of floats per filter. It is widened before multiplying so that n *
  // filter_size, the offset of a late filter, cannot overflow int.
  const ptrdiff_t filter_size = static_cast<ptrdiff_t>(filter_height) * filter_width * depth;
  for (int b = 0; b < batch; ++b) {
    for (int oy = 0; oy < out_height; ++oy) {
      for (int ox = 0; ox < out_width; ++ox) {
        const ptrdiff_t position = static_cast<ptrdiff_t>(oy) * out_width + ox;
        for (int k = 0; k < out_depth; ++k) {
          const ptrdiff_t n = position * out_depth + k;
          const float* filter = filters + n * filter_size;
          float acc = 0.0f;
          for (int i = 0; i < filter_height; ++i) {
            // With stride 1 and pad_height 1, oy = 0 and i = 0 give iy = -1, so that row of taps
            // is skipped.
            const int iy = oy * stride - pad_height + i;
            if (iy < 0 || iy >= in_height) continue;
            for (int j = 0; j < filter_width; ++j) {
              const int ix = ox * stride - pad_width + j;
              if (ix < 0 || ix >= in_width) continue;
              const float* x =
                  input + ((static_cast<ptrdiff_t>(b) * in_height + iy) * in_width + ix) * depth;
              const float* w = filter + (static_cast<ptrdiff_t>(i) * filter_width + j) * depth;
              int c = 0;
              // This branch is taken only when at least one full vector fits. For example, depth
              // 19 with kLanes 8 gives two vectors over channels 0..15, then c = 16 and three
              // scalar steps.
              if (depth >= kLanes) {
                Vec partial = Splat(0.0f);
                for (; c + kLanes <= depth; c += kLanes) {
                  partial = Fma(Load(w + c), Load(x + c), partial);
                }
                // The partial sums are folded into acc after each tap. Rounding therefore depends
                // on kLanes, and copies with different widths can differ in the last bits.
                acc += SumLanes(partial);
              }
              for (; c < depth; ++c) acc = Fma(w[c], x[c], acc);
            }
          }
          output[((static_cast<ptrdiff_t>(b) * out_height + oy) * out_width + ox) * out_depth + k] =
              acc + bias[n];
        }
      }
    }
  }
}

}  // namespace

// This enforces the bound on `lanes` that the header states.
static_assert(kLanes <= 8, "the reference kernel keeps at most 8 partial sums");
const LocallyConnectedKernels kLocallyConnectedKernels = {&LocallyConnected, kLanes};

TARVEX_END_KERNEL_COPY
