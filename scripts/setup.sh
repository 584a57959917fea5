#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those missing) and builds it into
# $MORVANE_BUILD_DIR (build/ by default).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(python3-torch libtorch-dev pybind11-dev python3-pybind11 python3-pytest python3-numpy
          python3-hypothesis libboost-context-dev libgtest-dev cmake g++ qemu-user)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
fi

build="${MORVANE_BUILD_DIR:-build}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="${MORVANE_BUILD_TYPE:-Release}" ${MORVANE_CMAKE_ARGS:-}
cmake --build "$build" -j "$(nproc)"
