#!/usr/bin/env bash
# Installs what is missing, builds the library and runs the example.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" example -DCMAKE_BUILD_TYPE=Release -DLUMENTA_BUILD_TESTS=OFF
ANDROID_LOG_FILE=/dev/null "$root/build/example/examples/base_tour" "$@"
