#!/usr/bin/env bash
# Fails when clang-format would change a C++ file of the tree, tracked or new
# and not ignored, so a file is checked before it is first added (tables sit
# between "clang-format off/on" markers).
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z --cached --others --exclude-standard '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
