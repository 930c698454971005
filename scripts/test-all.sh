#!/usr/bin/env bash
# Runs every test tier: native (ASan + UBSan), shaders (HLSL on lavapipe), wine (the cross-built DLL and exe,
# the shaders compiled by a real HLSL compiler, scripts/hlsl-compiler.sh).
# As root it installs what is missing with apt-get; otherwise it prints the apt-get line and stops.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
sigweave_ensure_packages

jobs=$(nproc 2>/dev/null || echo 2)

echo "== HLSL compiler for the wine tier =="
# The Wine tier compiles the real shaders with Debian 13's d3dcompiler_47 (vkd3d-shader); without it the
# tier cannot show them, so a missing package stops the run here.
scripts/hlsl-compiler.sh fetch || { echo "the HLSL compiler for the Wine tier cannot be had" >&2; exit 1; }

echo "== native tier (+ shaders) =="
cmake --preset native
cmake --build --preset native -j "$jobs"
ctest --preset native -j "$jobs"

echo "== windows build + wine tier =="
cmake --preset windows
cmake --build --preset windows -j "$jobs"
ctest --preset windows

echo "== benchmarks build (not run) =="
cmake --preset native-release
cmake --build --preset native-release -j "$jobs"

echo "all test tiers passed"
