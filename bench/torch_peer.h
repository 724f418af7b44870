// libtorch (ATen) as a benchmark peer, called in this process on one thread. Every ATen call
// lives in torch_peer.cc, the only unit that includes ATen's headers, so that the benchmark
// programs compile quickly; this header shows no ATen type.
//
// Thread safety: call from the benchmark's thread only (ATen's thread count is process-wide).
#ifndef BENCH_TORCH_PEER_H_
#define BENCH_TORCH_PEER_H_

#include <functional>
#include <string>

namespace lumenta_bench {

// True when the program was built with libtorch (LUMENTA_HAVE_TORCH); the other functions
// must only be called then.
bool TorchAvailable();

// The instruction sets torch runs on this CPU, for the benchmark's label: ATen's own kernel
// level ("CPU capability usage" of at::show_config) and whether convolutions go through
// oneDNN (which picks its own kernels for the CPU).
std::string TorchInstructionSets();

// Each factory sets ATen to one thread, makes its inputs once (random values) and returns a
// call that runs the operation once on them.

// at::conv2d of a 1 x depth x height x width input with `filters` filters of
// window x window x depth/groups, padding window/2 (our SAME at stride 1), stride 1, with a
// bias when `bias`. `channels_last` stores input and filters in torch's channels-last memory
// format (NHWC, ours), else in its default NCHW.
std::function<void()> TorchConv2d(int height, int width, int depth, int filters, int window,
                                  int groups, bool bias, bool channels_last);

// at::lstm_cell of one batch row: `inputs` inputs, `cells` cells, both biases, no peepholes.
std::function<void()> TorchLstmCell(int inputs, int cells);

enum class TorchPool { kMax, kAverage, kL2 };
// Pooling over the 1 x height x width x depth values at `nhwc` (copied once, channels-last),
// window x window with `stride`, no padding; ceil_mode keeps a partial last window. kL2 is
// torch.nn.functional.lp_pool2d's composition with norm 2. `nhwc` is read only by the
// factory.
std::function<void()> TorchPool2d(TorchPool kind, const float* nhwc, int height, int width,
                                  int depth, int window, int stride, bool ceil_mode);

}  // namespace lumenta_bench

#endif  // BENCH_TORCH_PEER_H_
