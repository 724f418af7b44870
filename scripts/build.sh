#!/usr/bin/env bash
# Configures and builds one configuration into build/<name>.
#   scripts/build.sh <name> [extra cmake arguments...]
# A name starting with release, asan (ASan + UBSan + unsigned char) or tsan picks that
# configuration; any other name gets CMake's defaults plus the extra arguments.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
name=${1:?configuration name}
shift

case "$name" in
  release*) preset=(-DCMAKE_BUILD_TYPE=Release) ;;
  asan*) preset=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMENTA_SANITIZE=address,undefined
                -DLUMENTA_UNSIGNED_CHAR=ON) ;;
  tsan*) preset=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMENTA_SANITIZE=thread) ;;
  *) preset=() ;;
esac

generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi

cmake -S "$root" -B "$root/build/$name" "${generator[@]}" "${preset[@]}" "$@" >/dev/null
cmake --build "$root/build/$name" --parallel "$(nproc)"
