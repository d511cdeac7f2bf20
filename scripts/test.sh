#!/usr/bin/env bash
# Builds and runs the test suite of each preset given (default: default and asan).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(default asan)
jobs=$(nproc)
for p in "${presets[@]}"; do
  cmake --preset "$p"
  cmake --build --preset "$p" -j "$jobs"
  QT_QPA_PLATFORM=offscreen ctest --preset "$p" -j "$jobs"
done
