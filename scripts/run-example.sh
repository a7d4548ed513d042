#!/usr/bin/env bash
# Installs what is missing, builds, and fine-maps the shipped example regions.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh release
./quellar --sss --in-files example/data "$@"
