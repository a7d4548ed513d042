#!/usr/bin/env bash
# Configures and builds one build folder: scripts/build.sh [release|asan|bench|fuzz]
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-release}"
case "$kind" in
  release) dir=build;       opts=() ;;
  asan)    dir=build-asan;  opts=(-DQUELLAR_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  bench)   dir=build-bench; opts=(-DQUELLAR_BENCH=ON) ;;
  # the fuzz targets need clang's libFuzzer; the GCC builds stay as they are
  fuzz)    dir=build-fuzz;  opts=(-DQUELLAR_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++
                                  -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  *) echo "usage: scripts/build.sh [release|asan|bench|fuzz]" >&2; exit 2 ;;
esac
# QUELLAR_STRICT=ON (the test command sets it) turns every warning into an error,
# GCC's and clang's (fuzz)
opts+=(-DQUELLAR_STRICT="${QUELLAR_STRICT:-OFF}")
cmake -S . -B "$dir" "${opts[@]}" > /dev/null
# the load limit keeps several builds on one machine from exhausting its memory
cmake --build "$dir" -j "$(nproc)" -- -l "$(nproc)"
