// torch as a benchmark peer, called in-process through an embedded Python interpreter (built
// only when Python's development files are found: LUMENTA_BENCH_TORCH).
#ifndef BENCH_TORCH_PEER_H_
#define BENCH_TORCH_PEER_H_

#include <string>

#include "benchmark/benchmark.h"

namespace lumenta_bench {

// Runs `setup` once in the interpreter's __main__ module (after "import torch" with one
// thread and autograd off), then, per benchmark, calls the Python function `factory` with the
// benchmark's arguments (state.range(0), state.range(1), ...) to get a callable of no
// arguments, and times calls of that callable. Skips the benchmark with an error when the
// setup or the factory fails.
void RunTorchPeer(benchmark::State& state, const std::string& setup, const char* factory,
                  int num_args);

}  // namespace lumenta_bench

#endif  // BENCH_TORCH_PEER_H_
