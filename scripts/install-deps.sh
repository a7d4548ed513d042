#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; skips what is already there.
set -euo pipefail
pkgs=(g++ cmake make libeigen3-dev libboost-dev libboost-math-dev libopenblas-dev
      libsqlite3-dev zlib1g-dev libzstd-dev libgtest-dev libbenchmark-dev clang-format
      clang libclang-rt-dev libomp-dev)  # clang, its fuzzer runtime and OpenMP: fuzz targets
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
