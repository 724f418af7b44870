#!/usr/bin/env bash
# Installs what is missing (the 64-bit ARM cross build's packages too), checks that the C and
# C++ sources are formatted with the repo's .clang-format, then builds (warnings as errors) and
# runs every test in the configurations CI checks: the optimised build (which also compiles
# the benchmark programs, without running them), AddressSanitizer + UndefinedBehaviorSanitizer
# with unsigned char (as on the 64-bit ARM target), and last the 64-bit ARM cross build with
# its C++ tests under qemu-user (scripts/test-arm64.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh" --arm64

echo "=== format"
# Every committed C/C++ source but the generated tables (whose generators write them as they
# are); nothing in build trees is committed.
generated='^(annotation/zephyl/normalization-table\.cc|util/utf8/internal/utf8statetable_data\.cc)$'
unformatted=()
while IFS= read -r -d '' file; do
  [[ "$file" =~ $generated ]] && continue
  if ! clang-format --style=file "$root/$file" | cmp -s - "$root/$file"; then
    unformatted+=("$file")
  fi
done < <(git -C "$root" ls-files -z -- '*.c' '*.cc' '*.h')
if [ ${#unformatted[@]} -ne 0 ]; then
  echo "Not formatted with .clang-format (run clang-format -i on them):"
  printf '  %s\n' "${unformatted[@]}"
  exit 1
fi

for config in release asan; do
  echo "=== $config: build"
  # The optimised build also compiles every benchmark program (CI does not run them), so that
  # none can stop compiling unnoticed.
  extra=()
  if [ "$config" = release ]; then extra=(-DLUMENTA_BUILD_BENCH=ON); fi
  bash "$root/scripts/build.sh" "$config" -DLUMENTA_WERROR=ON "${extra[@]}"
  echo "=== $config: test"
  ctest --test-dir "$root/build/$config" --output-on-failure --parallel "$(nproc)"
done

bash "$root/scripts/test-arm64.sh"
