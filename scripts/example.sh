#!/usr/bin/env bash
# Installs what is missing, builds the library and runs the example.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" release -DLUMENTA_BUILD_TESTS=OFF
"$root/build/release-example/base_tour" "$@" 2>/dev/null || true
