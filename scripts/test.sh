#!/usr/bin/env bash
# Installs what is missing, checks the formatting and the layers, builds the
# release and the sanitizer (ASan+UBSan) builds, and runs every test in both;
# then runs each fuzz target briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
echo "== formatting"
scripts/check-format.sh
echo "== layers"
scripts/check-layers.sh
export QUELLAR_STRICT=ON
scripts/build.sh release
scripts/build.sh asan
export OPENBLAS_NUM_THREADS=1
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
echo "== sanitizer build (ASan+UBSan)"
ctest --test-dir build-asan --output-on-failure -j "$(nproc)"
echo "== release build"
ctest --test-dir build --output-on-failure -j "$(nproc)"
echo "== fuzz targets (about 15 s each)"
scripts/fuzz.sh 15
