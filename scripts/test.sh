#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test in the two configurations CI
# checks: the optimised build, and AddressSanitizer + UndefinedBehaviorSanitizer with
# unsigned char (as on the 64-bit ARM target).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"

for config in release asan; do
  echo "=== $config: build"
  bash "$root/scripts/build.sh" "$config"
  echo "=== $config: test"
  ctest --test-dir "$root/build/$config" --output-on-failure --parallel "$(nproc)"
done
