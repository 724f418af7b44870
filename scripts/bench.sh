#!/usr/bin/env bash
# Installs what is missing, builds the benchmark programs in the optimised configuration
# (build/release-bench) and runs every one of them. Each program prints Google Benchmark's
# table and then "| case | ours | peer | ratio |" (ratio = our CPU time / the peer's; below 1
# is faster). Arguments go to every program, e.g.
#   bash scripts/bench.sh --benchmark_filter=Varint --benchmark_repetitions=5
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/release-bench"
bash "$root/scripts/install-deps.sh" >&2

generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
cmake -S "$root" --preset release-bench "${generator[@]}" >&2
# Only the benchmark programs (and what they link), not the whole tree.
cmake --build "$build" --target lumenta_benchmarks --parallel "$(nproc)" >&2

# Libraries pick their own kernels for this CPU: a core type or cache size set for other
# programs (OpenBLAS reads OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE) would hold a peer back.
unset OPENBLAS_CORETYPE OPENBLAS_L2_SIZE

for program in "$build"/bench/*_bench; do
  [ -x "$program" ] || continue
  echo "=== $(basename "$program")"
  "$program" "$@"
done
