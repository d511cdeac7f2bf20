#!/usr/bin/env bash
# The main job: builds everything and runs the demo under a temporary root.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
echo "Built. The round-trip demo (hubsim, helper and agent) is not assembled yet."
