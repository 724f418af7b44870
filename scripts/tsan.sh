#!/usr/bin/env bash
# Races on the process-wide locks, once-initialisation, condition waits, the GEMM worker
# threads, the reference counts of shared Cord trees and the tensor buffer pool shared by
# threads under ThreadSanitizer.
# Not part of the default test run; CI-independent, run by hand or before touching locks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" tsan
ctest --test-dir "$root/build/tsan" --output-on-failure --parallel "$(nproc)" -R \
  'Mutex|Once|Logging|RunGemm|DispatchGemm|GemmThreadCount|Condition|CondVar|BlockingCounter|Barrier|Synchronization|CordThreads|TensorBufferPoolThreads'
