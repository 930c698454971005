#!/usr/bin/env bash
# Builds the lab in release mode and runs the main job: sigweave-lab demo (PNGs in build/demo).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
sigweave_ensure_packages
cmake --preset native-release >/dev/null
cmake --build --preset native-release -j "$(nproc 2>/dev/null || echo 2)" --target sigweave-lab >/dev/null
exec build/native-release/bin/sigweave-lab demo --out build/demo "$@"
