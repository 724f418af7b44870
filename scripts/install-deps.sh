#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, fuzz and run the example.
# Packages already present are left alone; nothing is downloaded outside apt.
set -euo pipefail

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
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
