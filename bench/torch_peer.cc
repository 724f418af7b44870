// libtorch as a benchmark peer: the only unit that includes ATen's headers (the per-operator
// ones, not ATen/ATen.h, which would pull in every operator).

#include "bench/torch_peer.h"

#if defined(LUMENTA_HAVE_TORCH)
#include <ATen/Context.h>
#include <ATen/Parallel.h>
#include <ATen/Version.h>
#include <ATen/core/Tensor.h>
#include <ATen/ops/avg_pool2d.h>
#include <ATen/ops/conv2d.h>
#include <ATen/ops/from_blob.h>
#include <ATen/ops/lstm_cell.h>
#include <ATen/ops/max_pool2d.h>
#include <ATen/ops/randn.h>
#endif

#include <stdlib.h>

namespace lumenta_bench {

#if defined(LUMENTA_HAVE_TORCH)

// Built with LUMENTA_HAVE_TORCH; the #else branch further down gives the same functions that
// report no torch and return null calls.
bool TorchAvailable() { return true; }

std::string TorchInstructionSets() {
  // show_config() holds a line "CPU capability usage: AVX2" (or AVX512, DEFAULT).
  const std::string config = at::show_config();
  const std::string key = "CPU capability usage: ";
  std::string aten = "unknown";
  // Example: with a line "CPU capability usage: AVX2", the text after the 22-character key up to
  // the newline is "AVX2". If the key is absent, aten stays "unknown".
  const size_t at = config.find(key);
  if (at != std::string::npos) {
    // If the line is the last one with no newline, end is npos and the length passed to substr is
    // huge; substr clamps it to the rest of the string.
    const size_t end = config.find('\n', at);
    aten = config.substr(at + key.size(), end - at - key.size());
  }
  // The label is, for example, "ATen AVX2, conv2d through oneDNN (its own CPU choice)" when ATen
  // has MKLDNN, and just "ATen AVX2" otherwise.
  return "ATen " + aten + (at::hasMKLDNN() ? ", conv2d through oneDNN (its own CPU choice)" : "");
}

std::function<void()> TorchConv2d(int height, int width, int depth, int filters, int window,
                                  int groups, bool bias, bool channels_last) {
  // The thread count is process-wide, so each factory sets it again before building its inputs,
  // whatever an earlier caller chose.
  at::set_num_threads(1);
  const auto format = channels_last ? at::MemoryFormat::ChannelsLast : at::MemoryFormat::Contiguous;
  // The shape stays logically NCHW. contiguous(format) only reorders memory, so with ChannelsLast
  // the channel stride becomes 1 and the input is laid out as NHWC.
  at::Tensor x = at::randn({1, depth, height, width}).contiguous(format);
  // depth / groups is integer division. conv2d needs this dimension times groups to equal depth,
  // so depth must be a multiple of groups.
  at::Tensor w = at::randn({filters, depth / groups, window, window}).contiguous(format);
  // An undefined tensor is passed to conv2d as no bias.
  at::Tensor b = bias ? at::randn({filters}) : at::Tensor();
  // For odd windows this keeps the output size: window 3 gives pad 1, and height 10 stays 10. An
  // even window 4 gives pad 2 and an output of 11 rows.
  const int64_t pad = window / 2;
  // Tensors are captured as handles to the same storage, so every call reuses the one set of
  // inputs and allocates only its output.
  return [x, w, b, pad, groups] {
    at::Tensor y = at::conv2d(x, w, b, {1, 1}, {pad, pad}, {1, 1}, groups);
    // Checking the result gives the output a use; an undefined tensor ends the process.
    if (!y.defined()) abort();
  };
}

std::function<void()> TorchLstmCell(int inputs, int cells) {
  at::set_num_threads(1);
  at::Tensor x = at::randn({1, inputs}), h = at::randn({1, cells}), c = at::randn({1, cells});
  // The four LSTM gates are stacked along the first dimension, so there are 4 * cells rows. For
  // example, inputs 16 and cells 8 give w_ih 32 x 16 and w_hh 32 x 8.
  at::Tensor w_ih = at::randn({4 * cells, inputs}), w_hh = at::randn({4 * cells, cells});
  at::Tensor b_ih = at::randn({4 * cells}), b_hh = at::randn({4 * cells});
  return [=] {
    auto out = at::lstm_cell(x, {h, c}, w_ih, w_hh, b_ih, b_hh);
    // lstm_cell returns the new hidden and cell states as a tuple; only the hidden state is
    // checked.
    if (!std::get<0>(out).defined()) abort();
  };
}

std::function<void()> TorchPool2d(TorchPool kind, const float* nhwc, int height, int width,
                                  int depth, int window, int stride, bool ceil_mode) {
  at::set_num_threads(1);
  // from_blob wraps the caller's memory without copying, as 1 x H x W x C. permute gives the
  // logical NCHW view that ATen's pooling expects, and clone to ChannelsLast makes an owned copy
  // laid out as NHWC, so `nhwc` is no longer touched after this line.
  const at::Tensor x = at::from_blob(const_cast<float*>(nhwc), {1, height, width, depth})
                           .permute({0, 3, 1, 2})
                           .clone(at::MemoryFormat::ChannelsLast);
  const int64_t k = window, s = stride;
  return [x, kind, k, s, ceil_mode] {
    at::Tensor y;
    switch (kind) {
      case TorchPool::kMax:
        y = at::max_pool2d(x, {k, k}, {s, s}, {0, 0}, {1, 1}, ceil_mode);
        break;
      case TorchPool::kAverage:
        y = at::avg_pool2d(x, {k, k}, {s, s}, {0, 0}, ceil_mode);
        break;
      case TorchPool::kL2:
        // The average of the squares times k*k is their sum; its square root is the L2 norm.
        // Example with k 2 over 1, 2, 2, 4: the squares average 6.25, times 4 is 25, and the root
        // is 5.
        y = at::avg_pool2d(x.pow(2), {k, k}, {s, s}, {0, 0}, ceil_mode).mul(k * k).pow(0.5);
        break;
    }
    // y stays undefined only if kind is none of the three enumerators.
    if (!y.defined()) abort();
  };
}

#else

bool TorchAvailable() { return false; }
std::string TorchInstructionSets() { return ""; }
// A null std::function throws std::bad_function_call if invoked, so callers check TorchAvailable
// first.
std::function<void()> TorchConv2d(int, int, int, int, int, int, bool, bool) { return nullptr; }
std::function<void()> TorchLstmCell(int, int) { return nullptr; }
std::function<void()> TorchPool2d(TorchPool, const float*, int, int, int, int, int, bool) {
  return nullptr;
}

#endif

}  // namespace lumenta_bench
