#!/usr/bin/env bash
# Configures and builds one configuration into build/<name>.
#   scripts/build.sh <name> [extra cmake arguments...]
# A name starting with release, asan (ASan + UBSan + unsigned char), tsan or aarch64 (the
# 64-bit ARM cross build, see scripts/test-arm64.sh) configures with that preset of
# CMakePresets.json; any other name gets CMake's defaults plus the extra arguments. CI adds
# -DLUMENTA_WERROR=ON (see scripts/test.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
name=${1:?configuration name}
shift

case "$name" in
  release-bench*) preset=(--preset release-bench) ;;
  release*) preset=(--preset release) ;;
  asan*) preset=(--preset asan) ;;
  tsan*) preset=(--preset tsan) ;;
  aarch64*) preset=(--preset aarch64) ;;
  *) preset=() ;;
esac

generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi

cmake -S "$root" "${preset[@]}" -B "$root/build/$name" "${generator[@]}" "$@" >/dev/null
cmake --build "$root/build/$name" --parallel "$(nproc)"
