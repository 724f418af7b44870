#!/usr/bin/env bash
# Builds the 64-bit ARM cross configuration into build/aarch64 (Debian's cross toolchain
# against Debian's arm64 packages, warnings as errors) and runs its C++ tests under qemu-user.
#   scripts/test-arm64.sh [--subset] [ctest arguments...]
# Every test program found by CTest runs, as natively; the tests that load the library into a
# JVM are reported as skipped, since the host's JVM cannot load an arm64 library. --subset runs
# only the tests of the base, strings, Unicode, engine and neural-net folders.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh" --arm64

dirs=(.)
if [ "${1:-}" = "--subset" ]; then
  shift
  dirs=(base util strings util/utf8 annotation learning/tarvex)
fi

echo "=== aarch64: build"
bash "$root/scripts/build.sh" aarch64 -DLUMENTA_WERROR=ON
echo "=== aarch64: test under qemu-user"
# qemu-user writes a core file of its own into the working directory of every target program
# that aborts, and death tests abort on purpose.
ulimit -c 0
status=0
for dir in "${dirs[@]}"; do
  [ -d "$root/build/aarch64/$dir" ] || continue
  ctest --test-dir "$root/build/aarch64/$dir" --output-on-failure --parallel "$(nproc)" "$@" ||
    status=1
done
exit $status
