#!/usr/bin/env bash
# Configures and builds one build folder: scripts/build.sh [release|asan|bench]
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-release}"
case "$kind" in
  release) dir=build;       opts=() ;;
  asan)    dir=build-asan;  opts=(-DQUELLAR_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  bench)   dir=build-bench; opts=(-DQUELLAR_BENCH=ON) ;;
  *) echo "usage: scripts/build.sh [release|asan|bench]" >&2; exit 2 ;;
esac
# QUELLAR_STRICT=ON (the test command sets it) turns every warning into an error
opts+=(-DQUELLAR_STRICT="${QUELLAR_STRICT:-OFF}")
cmake -S . -B "$dir" "${opts[@]}" > /dev/null
# the load limit keeps several builds on one machine from exhausting its memory
cmake --build "$dir" -j "$(nproc)" -- -l "$(nproc)"
