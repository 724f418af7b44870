#!/usr/bin/env bash
# Installs the Debian packages the project needs. Packages already present are left alone;
# nothing is downloaded outside apt. The lists below are the only ones; every script installs
# through this one.
#   scripts/install-deps.sh [--example] [--arm64]
# With no flag: everything to build, test, benchmark and fuzz (what scripts/test.sh needs).
# --example: only what scripts/example.sh needs to build the library, the Java classes and the
# example's entity tables and to run the example (no test, reference or analysis packages).
# --arm64 adds what the 64-bit ARM cross build (preset aarch64, scripts/test-arm64.sh) needs:
# the arm64 architecture in dpkg, the cross toolchain, qemu-user and the arm64 packages of the
# libraries the library and its tests link (header-only and architecture-independent packages
# are the host's).
set -euo pipefail

example_only=false
arm64=false
for arg in "$@"; do
  case "$arg" in
    --example) example_only=true ;;
    --arm64) arm64=true ;;
    *)
      echo "install-deps: unknown argument $arg (usage: install-deps.sh [--example] [--arm64])" >&2
      exit 2
      ;;
  esac
done

# The example: compiler and CMake, the libraries the JNI library links (protobuf, RE2,
# LevelDB with the Snappy its CMake package names, Eigen, gemmlowp, Android's log library),
# protoc and protobuf's Java runtime, a JDK, and Python with iso-codes and tzdata, from which
# the build writes the example's entity tables.
example_packages=(
  build-essential cmake pkg-config
  libprotobuf-dev protobuf-compiler libprotobuf-java
  libre2-dev libleveldb-dev libsnappy-dev
  libeigen3-dev libgemmlowp-dev
  android-liblog-dev
  default-jdk-headless
  python3 iso-codes tzdata
)
# The rest: Ninja and ccache, clang (fuzzing, format check) with libc++ (one test built as on
# Android), GoogleTest and Google Benchmark, the reference BLAS and OpenBLAS, JUnit, the
# references and inputs of the tests (libbsd, ICU, Python's protobuf, numpy, scipy and torch,
# libtorch, the Unicode data, locales).
test_packages=(
  ninja-build ccache
  clang libclang-rt-dev clang-format libc++-dev libc++abi-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libblas-dev libopenblas-dev
  junit4
  libbsd-dev libicu-dev python3-dev python3-protobuf unicode-data
  python3-numpy python3-scipy python3-torch libtorch-dev
  libc-bin locales
)
arm64_packages=(
  crossbuild-essential-arm64 qemu-user-static
  libstdc++-12-dev:arm64
  libgtest-dev:arm64 libgmock-dev:arm64
  libprotobuf-dev:arm64 libre2-dev:arm64 libleveldb-dev:arm64 libsnappy-dev:arm64
  libbsd-dev:arm64 libicu-dev:arm64 libblas-dev:arm64
  android-liblog-dev:arm64
)

packages=("${example_packages[@]}")
$example_only || packages+=("${test_packages[@]}")

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
updated=false
if $arm64; then
  packages+=("${arm64_packages[@]}")
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    echo "install-deps: adding the arm64 architecture"
    "${sudo_cmd[@]}" dpkg --add-architecture arm64
    "${sudo_cmd[@]}" apt-get update -qq
    updated=true
  fi
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
$updated || "${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
