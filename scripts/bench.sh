#!/usr/bin/env bash
# Installs what is missing, builds the optimised configuration with the benchmarks
# (build/release-bench) and runs every benchmark program in it. Each program prints Google
# Benchmark's table and then "| case | ours | peer | ratio |" (ratio = our CPU time / the
# peer's; below 1 is faster). Arguments go to every program, e.g.
#   bash scripts/bench.sh --benchmark_filter=Varint --benchmark_repetitions=5
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh" >&2
bash "$root/scripts/build.sh" release-bench -DLUMENTA_BUILD_BENCH=ON -DLUMENTA_BUILD_TESTS=OFF >&2

for program in "$root"/build/release-bench/bench/*_bench; do
  [ -x "$program" ] || continue
  echo "=== $(basename "$program")"
  "$program" "$@"
done
