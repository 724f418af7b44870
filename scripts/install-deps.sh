#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, fuzz and run the example.
# Packages already present are left alone; nothing is downloaded outside apt.
#   scripts/install-deps.sh [--arm64]
# --arm64 adds what the 64-bit ARM cross build (preset aarch64, scripts/test-arm64.sh) needs:
# the arm64 architecture in dpkg, the cross toolchain, qemu-user and the arm64 packages of the
# libraries the library and its tests link (header-only and architecture-independent packages
# are the host's).
set -euo pipefail

arm64=false
for arg in "$@"; do
  case "$arg" in
    --arm64) arm64=true ;;
    *) echo "install-deps: unknown argument $arg (usage: install-deps.sh [--arm64])" >&2; exit 2 ;;
  esac
done

packages=(
  build-essential cmake ninja-build pkg-config ccache
  clang libclang-rt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libprotobuf-dev protobuf-compiler libprotobuf-java
  libre2-dev libleveldb-dev libsnappy-dev
  libeigen3-dev libgemmlowp-dev libblas-dev libopenblas-dev
  default-jdk-headless junit4
  clang-format
  libbsd-dev libicu-dev python3 python3-dev python3-protobuf unicode-data
  libtorch-dev
  iso-codes tzdata libc-bin locales
)
arm64_packages=(
  crossbuild-essential-arm64 qemu-user-static
  libstdc++-12-dev:arm64
  libgtest-dev:arm64 libgmock-dev:arm64
  libprotobuf-dev:arm64 libre2-dev:arm64 libleveldb-dev:arm64 libsnappy-dev:arm64
  libbsd-dev:arm64 libicu-dev:arm64 libblas-dev:arm64
)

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
