#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs one or all of them.
#   scripts/fuzz.sh [target] [seconds per target, default 300]
# Not part of the default test run. Corpora are kept in build/fuzz/corpus/<target>.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
target=${1:-all}
seconds=${2:-300}

CC=clang CXX=clang++ bash "$root/scripts/build.sh" fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUMENTA_BUILD_FUZZ=ON -DLUMENTA_BUILD_TESTS=OFF -DLUMENTA_SANITIZE=address,undefined \
  -DLUMENTA_UNSIGNED_CHAR=ON

if [ "$target" = all ]; then
  targets=$(find "$root/build/fuzz/fuzz" -maxdepth 1 -type f -executable -name '*_fuzzer' -printf '%f\n' | sort)
else
  targets=$target
fi
for t in $targets; do
  corpus="$root/build/fuzz/corpus/$t"
  mkdir -p "$corpus"
  echo "=== $t: ${seconds}s"
  "$root/build/fuzz/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 "$corpus"
done
